#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/wifiscreen/WIFITransferScreenTestSupport.h"
#include "wifi/FileReqInfo.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFITransferViewController.h"

// How long a sender waits once the peer took its offer: while the peer's user decides, as long
// as the peer is there; it gives up when the peer leaves the list, stops answering, or accepts
// and then fetches nothing, and says which.
namespace lumra::test {
namespace {

constexpr const char* kWaiting = "正在向\"Bob\"发送1个文件，等待对方接收...";

// What the peer does after it took the offer with "0", and what the sender then shows.
enum class PeerDoes { answersAfterAMinute, leaves, isKilled, acceptsAndNeverFetches };
struct WaitCase {
  const char* name;
  PeerDoes peer;
  const char* shown;
};

class WIFITransferWaitTest : public WIFITransferNegotiationTest,
                             public testing::WithParamInterface<WaitCase> {
 protected:
  // Runs the screen on the virtual clock, moving it half a second at a time, until `title`
  // shows or `limit` virtual seconds have passed; the virtual seconds that took. The clock stands
  // while a check of the peer runs: its time-out is real, and a busy machine must not see the
  // checks' schedule run ahead of their answers.
  double runClockUntilAlert(ScopedVirtualClock& clock, const std::string& title, double limit) {
    double waited = 0;
    runUntil(
        [&] {
          if (alertShown(title) || waited >= limit) return true;
          if (screen->isCheckingPeer()) return false;
          clock.advance(0.5);
          waited += 0.5;
          return false;
        },
        60);
    return waited;
  }
  // The peer's answer to the offer it holds.
  void answer(int accept) {
    FileReqInfo offered = FileReqInfo::initWithDictionary(offer().arguments);
    ASSERT_EQ(offered.files.size(), 1u);
    EXPECT_TRUE(
        postAndWait("FileShareAcceptOrDeny",
                    {{"inSeq", "123"}, {"inFiles", offered.getFilesXMLWithAcceptState(accept)}}));
  }
  WIFIIncomingAction offer() {
    for (const auto& action : peer->actions()) {
      if (action.name == "FileShareReq") return action;
    }
    return {};
  }
  // The screen is idle, serves nothing, and asks about the peer's next offer.
  void expectOffersTakenAgain() {
    EXPECT_EQ(screen->transferState, 0);
    EXPECT_FALSE(screen->isBusy);
    EXPECT_TRUE(WIFIOfferTable::sharedTable()->files().empty());
    ASSERT_TRUE(Driver::pressAlertButton("确定"));
  }
};

TEST_P(WIFITransferWaitTest, TheSenderWaitsWhileThePeerIsThere) {
  const WaitCase& c = GetParam();
  showWithPeer();
  findScreenFromPeer();
  ScopedVirtualClock clock;
  offerKeptFile();
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareReq") == 1; }, 30));
  ASSERT_TRUE(alertMessageShown(kWaiting));

  switch (c.peer) {
    case PeerDoes::answersAfterAMinute: {
      // A minute of the peer's user deciding, checks answered all along.
      runClockUntilAlert(clock, "设备无响应", 60);
      EXPECT_FALSE(alertShown("设备无响应"));
      ASSERT_TRUE(alertMessageShown(kWaiting));
      EXPECT_EQ(screen->transferState, 110);
      answer(1);
      EXPECT_FALSE(alertMessageShown(kWaiting));
      TempDir dir;
      const std::string to = dir.file("got.txt");
      std::thread fetch = fetchOffered(
          offer(), FileReqInfo::initWithDictionary(offer().arguments).files.front().wifiFileUUID,
          to);
      fetch.join();
      // Taken whole; the sender then waits for the receiver's word, on the clock.
      EXPECT_TRUE(runUntil([] { return !WIFIOfferTable::sharedTable()->isAccepted(); }, 30));
      runClockUntilAlert(clock, c.shown, WIFITransferViewController::kWIFIReceiverWordSeconds + 5);
      EXPECT_TRUE(alertShown(c.shown)) << alertsOnScreen();
      EXPECT_EQ(upnp::fixture::readFile(to), "some notes");
      EXPECT_EQ(peer->count("FileShareCancelReq"), 0);
      return;
    }
    case PeerDoes::leaves: {
      {
        NetnsScope b(lab.name(1));
        peer->device->stop();
      }
      // Its byebye checked (the checks follow the clock), it leaves the list, well before the
      // sender's own checks would find it silent.
      auto gone = [&] { return screen->upnpDevices().empty(); };
      bool left = false;
      for (int step = 0; step < 10 && !left; ++step) {
        clock.advance(0.5);
        left = runUntil(gone, 1);
      }
      ASSERT_TRUE(left || runUntil(gone, 30));
      break;
    }
    case PeerDoes::isKilled:
      // Gone without a word: no byebye, nothing answers at its address.
      ASSERT_TRUE(lab.ip(1, "link set veth0 down"));
      break;
    case PeerDoes::acceptsAndNeverFetches:
      answer(1);
      ASSERT_TRUE(WIFIOfferTable::sharedTable()->isAccepted());
      EXPECT_FALSE(alertMessageShown(kWaiting));
      EXPECT_TRUE(screen->isBusy);
      break;
  }
  double waited = runClockUntilAlert(clock, c.shown, 600);
  ASSERT_TRUE(alertShown(c.shown))
      << waited << " s; on screen: " << alertsOnScreen() << "; state " << screen->transferState;
  if (c.peer == PeerDoes::acceptsAndNeverFetches) {
    EXPECT_GE(waited, WIFITransferViewController::kWIFIRequestTimeOutSeconds);
  }
  for (const char* other : {"设备无响应", "对方设备已离开", "文件发送失败！"}) {
    if (std::string(other) != c.shown) {
      EXPECT_FALSE(alertShown(other)) << other;
    }
  }
  EXPECT_FALSE(alertMessageShown(kWaiting));
  // A peer still on the network is told the offer is withdrawn.
  if (c.peer == PeerDoes::acceptsAndNeverFetches) {
    EXPECT_TRUE(runUntil([&] { return peer->count("FileShareCancelReq") == 1; }, 30));
  }
  expectOffersTakenAgain();
  // A peer that stopped answering does not stay listed until its announcement runs out.
  if (c.peer == PeerDoes::isKilled) {
    EXPECT_TRUE(runUntil([&] { return screen->upnpDevices().empty(); }, 30));
  }
}

// The first search's answers are lost (the peer had no route then) and the peer announces only
// every quarter of an hour: the screen searches again on its own and lists it, no 刷新 pressed.
TEST_F(WIFITransferNetTest, APeerWhoseAnswersWereLostIsListedWithoutARefresh) {
  ScopedVirtualClock clock;
  ASSERT_TRUE(lab.ip(1, "link set veth0 down"));
  showScreen();
  ASSERT_TRUE(runUntil(
      [&] {
        clock.advance(0.5);
        return screen->wifiLabel->text == "没有搜索到任何设备";
      },
      30));
  ASSERT_TRUE(lab.ip(1, "link set veth0 up"));
  bool listed = false;
  for (int i = 0; i < 4 && !listed; ++i) {
    clock.advance(WIFITransferViewController::kWIFIResearchSeconds);
    listed = runUntil([&] { return screen->upnpDevices().size() == 1; }, 10);
  }
  EXPECT_TRUE(listed);
  EXPECT_FALSE(screen->tableView->hidden);
}

// Each return to the screen searches from the same port for the same target, and the peer takes
// a repeat from one sender within its duplicate window, or past its rate, for a copy and drops
// it: after many quick leaves and returns the last search goes unanswered. The screen searches
// again on its own and lists the peer, no 刷新 pressed.
TEST_F(WIFITransferNetTest, AfterManyQuickLeavesAndReturnsThePeerIsListedWithoutARefresh) {
  ScopedVirtualClock clock;
  showScreen();
  ASSERT_TRUE(runUntil([&] { return screen->upnpDevices().size() == 1; }, 30));
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(Driver::tapBarButtonItem(screen->navigationItem()->leftBarButtonItem)) << i;
    ASSERT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30)) << i;
    root->pushViewController(screen, false);
    screen->enter();
    ASSERT_TRUE(runUntil([] { return WIFITransferViewController::isOwnDeviceRunning(); }, 30)) << i;
  }
  bool listed = runUntil([&] { return screen->upnpDevices().size() == 1; }, 2);
  // The peer's duplicate window runs on its own (real) clock: a few searches may pass first.
  for (int i = 0; i < 4 && !listed; ++i) {
    clock.advance(WIFITransferViewController::kWIFIResearchSeconds);
    listed = runUntil([&] { return screen->upnpDevices().size() == 1; }, 10);
  }
  EXPECT_TRUE(listed);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, WIFITransferWaitTest,
    testing::Values(
        WaitCase{"AnswersAfterAMinute", PeerDoes::answersAfterAMinute, "文件发送成功！"},
        WaitCase{"Leaves", PeerDoes::leaves, "对方设备已离开"},
        WaitCase{"IsKilled", PeerDoes::isKilled, "设备无响应"},
        WaitCase{"AcceptsAndNeverFetches", PeerDoes::acceptsAndNeverFetches, "文件发送失败！"}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumra::test
