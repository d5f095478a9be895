#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Static.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UINavigationController.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/wifiscreen/WIFITransferScreenTestSupport.h"
#include "wifi/WIFIHistoryViewController.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFITransferViewController.h"

// An offer whose question the receiver no longer asks: the sender's wait must not outlive it,
// and a phone must not put a question over a transfer of its own.
namespace lumra::test {
namespace {

constexpr const char* kAliceWaitsForBob = "正在向\"Bob\"发送1个文件，等待对方接收...";
constexpr const char* kAliceAskedByBob = "设备\"Bob\"给你发送了1个文件，是否接收？";

class WIFITransferLostQuestionTest : public WIFITransferNegotiationTest {};

// Bob was asked about the offer, then lost it: he no longer lists this phone and refuses the
// offer posted again with a fault, while his description answers every check. The wait ends as
// for an offer he refused at once, rather than for as long as he keeps answering the checks.
TEST_F(WIFITransferLostQuestionTest, AReceiverThatRefusesTheOfferPostedAgainEndsTheWait) {
  ScopedVirtualClock clock;
  showWithPeer();
  offerKeptFile();
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareReq") == 1; }, 30));
  ASSERT_TRUE(alertMessageShown(kAliceWaitsForBob));
  {
    std::lock_guard lock(peer->mutex);
    peer->refusedAction = "FileShareReq";
  }
  // Virtual seconds in small steps, each with real time for the checks and posts it started;
  // bounded by what an endless wait would post.
  const int endless = 1 + 3 * WIFITransferViewController::kWIFIPeerCheckMisses;
  runUntil(
      [&] {
        if (alertShown("设备无响应") || peer->count("FileShareReq") > endless) return true;
        clock.advance(0.5);
        return false;
      },
      90);
  ASSERT_TRUE(alertShown("设备无响应")) << alertsOnScreen();
  // Given up after the refusals the checks allow, not one more.
  EXPECT_LE(peer->count("FileShareReq"), 1 + WIFITransferViewController::kWIFIPeerCheckMisses);
  EXPECT_FALSE(alertMessageShown(kAliceWaitsForBob));
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
  EXPECT_TRUE(WIFIOfferTable::sharedTable()->files().empty());
  // Bob is told the offer is off, and keeps his row: he answers.
  EXPECT_TRUE(runUntil([&] { return peer->count("FileShareCancelReq") == 1; }, 30));
  EXPECT_EQ(screen->upnpDevices().size(), 1u);
  ASSERT_TRUE(Driver::pressAlertButton("确定"));
  EXPECT_TRUE(UIAlertView::visibleAlertViews().empty()) << alertsOnScreen();
}

// Alice sends Bob a received file, picked from the list, and waits for his answer; Bob offers
// her a file meanwhile. Her screen is engaged in its own offer: his offer meets "409" rather
// than a question put over her wait that would take the wait's place (and whose answer would
// go out with her own offer's files), and her wait goes on.
TEST_F(WIFITransferLostQuestionTest, AnOfferToAPhoneWaitingOnItsOwnOfferFromTheListMeetsBusy) {
  ASSERT_NE(keptWifiFile("notes.txt", "some notes"), nullptr);
  showWithPeer();
  findScreenFromPeer();
  ASSERT_TRUE(Driver::selectRow(screen->tableView, {0, 0}));
  ASSERT_TRUE(Driver::pressAlertButton("从\"收到的文件\"中选择"));
  std::shared_ptr<WIFIHistoryViewController> list;
  ASSERT_TRUE(runUntil([&] {
    auto shown = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
    list = shown ? std::dynamic_pointer_cast<WIFIHistoryViewController>(shown->topViewController())
                 : nullptr;
    return list && list->tableView()->numberOfRowsInSection(0) == 1;
  }));
  ASSERT_TRUE(Driver::selectRow(list->tableView(), {0, 0}));
  ASSERT_TRUE(Driver::tapText("发送(1)"));
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareReq") == 1; }, 30));
  ASSERT_TRUE(runUntil([&] { return root->presentedViewController() == nullptr; }));
  ASSERT_TRUE(alertMessageShown(kAliceWaitsForBob)) << alertsOnScreen();

  EXPECT_EQ(offerAnswer(kPeerUuid, "F-bob"), "409");
  runPendingWork();
  EXPECT_FALSE(alertMessageShown(kAliceAskedByBob)) << alertsOnScreen();
  EXPECT_EQ(UIAlertView::visibleAlertViews().size(), 1u) << alertsOnScreen();
  EXPECT_EQ(screen->transferState, 110);
  EXPECT_TRUE(screen->isReceiving == false && !screen->fileReqInfo);
  EXPECT_FALSE(WIFIOfferTable::sharedTable()->files().empty());
}

// Alice leaves her received files and is asked about Bob's offer while the list is still on its
// way out; Carol offers next. The list's going must not free the screen under the question:
// Carol's offer meets "409", and Bob's question stays the one shown and answered.
TEST_F(WIFITransferLostQuestionTest, AQuestionAskedAsTheReceivedFilesCloseIsNotReplaced) {
  ScopedVirtualClock clock;
  showWithPeer();
  findScreenFromPeer();
  ASSERT_NE(startOtherPhone(kCarolUuid, "Carol"), nullptr);
  ASSERT_TRUE(runUntil([&] { return screen->upnpDevices().size() == 2; }, 30));
  ASSERT_TRUE(Driver::tapText("收到的文件"));
  clock.advance(1);
  runPendingWork();
  ASSERT_NE(std::dynamic_pointer_cast<WIFIHistoryViewController>(root->topViewController()),
            nullptr);
  // Back, as the list's back button does.
  root->popViewControllerAnimated(true);
  ASSERT_EQ(root->topViewController(), screen);
  EXPECT_EQ(offerAnswer(kPeerUuid, "F-bob"), "0");
  ASSERT_TRUE(runUntil([&] { return alertMessageShown(kAliceAskedByBob); }, 10))
      << alertsOnScreen();
  // The list's slide ends.
  clock.advance(1);
  runPendingWork();

  EXPECT_EQ(offerAnswer(kCarolUuid, "F-carol"), "409");
  runPendingWork();
  EXPECT_TRUE(alertMessageShown(kAliceAskedByBob)) << alertsOnScreen();
  EXPECT_EQ(UIAlertView::visibleAlertViews().size(), 1u) << alertsOnScreen();
  ASSERT_TRUE(screen->fileReqInfo.has_value());
  EXPECT_EQ(screen->fileReqInfo->uuid, kPeerUuid);
  // Bob's offer, posted again, is still the one asked about.
  EXPECT_EQ(offerAnswer(kPeerUuid, "F-bob"), "0");
  ASSERT_TRUE(Driver::pressAlertButton("拒绝"));
  EXPECT_TRUE(runUntil([&] { return answeredAccepts("FileShareAcceptOrDeny").size() == 1; }, 30));
  EXPECT_EQ(answeredAccepts("FileShareAcceptOrDeny"), std::vector<int>{0});
}

// Alice's address changes (a DHCP renewal) while she waits for Bob's answer. Her offer names the
// old address, where it can be neither answered nor fetched, and the set-up on the new one
// forgets Bob: the offer is withdrawn, Bob told, and Alice shown it failed, rather than the wait
// standing with nothing to check on it or post it again.
TEST_F(WIFITransferLostQuestionTest, AnOfferWaitingWhenThePhoneMovesIsWithdrawn) {
  const std::string moved = "10.203.0.78";
  ScopedVirtualClock clock;
  showWithPeer();
  offerKeptFile();
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareReq") == 1; }, 30));
  ASSERT_TRUE(alertMessageShown(kAliceWaitsForBob));
  PhoneAddressMove move(lab, moved);
  ASSERT_TRUE(move.done());
  // The screen looks at its address with its searches.
  runUntil(
      [&] {
        if (alertShown("文件发送失败！") || screen->ipLabel->text == moved) return true;
        clock.advance(1);
        return false;
      },
      60);
  ASSERT_EQ(screen->ipLabel->text, moved);
  ASSERT_TRUE(runUntil([] { return alertShown("文件发送失败！"); }, 10)) << alertsOnScreen();
  EXPECT_FALSE(alertMessageShown(kAliceWaitsForBob));
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
  EXPECT_TRUE(WIFIOfferTable::sharedTable()->files().empty());
  EXPECT_TRUE(runUntil([&] { return peer->count("FileShareCancelReq") == 1; }, 30));
}

}  // namespace
}  // namespace lumra::test
