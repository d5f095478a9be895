#include <gtest/gtest.h>

#include <string>

#include "platform/UIKit/Driver.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/wifiscreen/WIFITransferScreenTestSupport.h"
#include "wifi/FileReqInfo.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFITransferViewController.h"

// How long a sender waits for a peer that neither answers nor fetches: the waiting alert, or an
// accepted offer nobody fetches, ends, the peer is told, and the screen takes offers again.
namespace lumra::test {
namespace {

constexpr const char* kWaiting = "正在向\"Bob\"发送1个文件，等待对方接收...";

class WIFITransferWaitTest : public WIFITransferNegotiationTest {
 protected:
  // Runs the screen on the virtual clock, moving it half a second at a time, until `title`
  // shows; the virtual seconds that took, or -1 when it never showed.
  double secondsUntilAlert(ScopedVirtualClock& clock, const std::string& title) {
    double waited = 0;
    bool shown = runUntil(
        [&] {
          if (alertShown(title)) return true;
          clock.advance(0.5);
          waited += 0.5;
          return false;
        },
        30);
    return shown ? waited : -1;
  }
  // The screen is idle, serves nothing, and asks about the peer's next offer.
  void expectOffersTakenAgain() {
    EXPECT_EQ(screen->transferState, 0);
    EXPECT_FALSE(screen->isBusy);
    EXPECT_TRUE(WIFIOfferTable::sharedTable()->files().empty());
    ASSERT_TRUE(Driver::pressAlertButton("确定"));
    offerOneFile();
    EXPECT_TRUE(
        runUntil([] { return alertMessageShown("设备\"Bob\"给你发送了1个文件，是否接收？"); }, 30));
  }
};

TEST_F(WIFITransferWaitTest, TheWaitingAlertEndsWhenThePeerLeavesTheList) {
  showWithPeer();
  offerKeptFile();
  ASSERT_TRUE(runUntil([&] { return alertMessageShown(kWaiting); }, 30));
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareReq") == 1; }, 30));
  {
    NetnsScope b(lab.name(1));
    peer->device->stop();
  }
  ASSERT_TRUE(runUntil([] { return alertShown("设备无响应"); }, 30));
  EXPECT_FALSE(alertMessageShown(kWaiting));
  EXPECT_TRUE(screen->upnpDevices().empty());
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
  EXPECT_TRUE(WIFIOfferTable::sharedTable()->files().empty());
}

// A peer that takes the offer with "0" and never answers, or with a return code the sender does
// not know, is waited for as long as a request may take, then given up.
TEST_F(WIFITransferWaitTest, TheWaitingAlertEndsWhenThePeerDoesNotAnswerInTime) {
  showWithPeer();
  findScreenFromPeer();
  for (const char* answer : {"0", "garbage"}) {
    SCOPED_TRACE(answer);
    const int offers = peer->count("FileShareReq");
    const int cancels = peer->count("FileShareCancelReq");
    peer->offerAnswer = answer;
    ScopedVirtualClock clock;
    offerKeptFile();
    ASSERT_TRUE(runUntil([&] { return peer->count("FileShareReq") == offers + 1; }, 30));
    ASSERT_TRUE(alertMessageShown(kWaiting));
    double waited = secondsUntilAlert(clock, "设备无响应");
    EXPECT_GE(waited, WIFITransferViewController::kWIFIRequestTimeOutSeconds);
    EXPECT_FALSE(alertMessageShown(kWaiting));
    EXPECT_TRUE(runUntil([&] { return peer->count("FileShareCancelReq") == cancels + 1; }, 30));
    expectOffersTakenAgain();
    ASSERT_TRUE(Driver::pressAlertButton("拒绝"));
    ASSERT_TRUE(runUntil([&] { return !screen->isBusy; }, 30));
  }
}

// The receiver accepted and then fetched nothing (it failed or was killed): the sender does not
// stay busy for good.
TEST_F(WIFITransferWaitTest, AnAcceptedOfferNobodyFetchesIsGivenUpAndOffersAreTakenAgain) {
  showWithPeer();
  findScreenFromPeer();
  ScopedVirtualClock clock;
  offerKeptFile();
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareReq") == 1; }, 30));
  FileReqInfo offered = FileReqInfo::initWithDictionary(peer->actions().back().arguments);
  ASSERT_EQ(offered.files.size(), 1u);
  EXPECT_TRUE(postAndWait("FileShareAcceptOrDeny",
                          {{"inSeq", "123"}, {"inFiles", offered.getFilesXMLWithAcceptState(1)}}));
  ASSERT_TRUE(WIFIOfferTable::sharedTable()->isAccepted());
  EXPECT_FALSE(alertMessageShown(kWaiting));
  EXPECT_TRUE(screen->isBusy);

  double waited = secondsUntilAlert(clock, "文件发送失败！");
  EXPECT_GE(waited, WIFITransferViewController::kWIFIRequestTimeOutSeconds);
  EXPECT_FALSE(WIFIOfferTable::sharedTable()->isAccepted());
  EXPECT_TRUE(runUntil([&] { return peer->count("FileShareCancelReq") == 1; }, 30));
  expectOffersTakenAgain();
}

}  // namespace
}  // namespace lumra::test
