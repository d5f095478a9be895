#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/UIKit/UIAlertView.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/wifiscreen/WIFITransferScreenTestSupport.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFITransferViewController.h"

// Phones found and lost as the network and the peers change under the screen: a lost arrival,
// a peer that stopped answering, an offer right after its sender appeared, a receiver that no
// longer asks about an offer.
namespace lumra::test {
namespace {

class WIFITransferDiscoveryTest : public WIFITransferNegotiationTest {
 protected:
  void TearDown() override {
    // Its posts end before the host that made them stops.
    for (auto& thread : posts) thread.join();
    posts.clear();
    if (otherHost) {
      NetnsScope b(lab.name(1));
      otherHost->stop();
    }
    WIFITransferNegotiationTest::TearDown();
  }
  // A second phone, Carol, started in namespace b.
  void startCarol() { ASSERT_NE(startOtherPhone(kCarolUuid, "Carol"), nullptr); }
  // Another host in namespace b whose control point found the screen: its posts are its own,
  // not queued behind the peer's on one action.
  void findScreenFromAnotherHost() { findScreenFrom(otherHost); }
  // Posts a one-file offer to the screen from namespace b in the name of `uuid`, through the
  // peer's control point or `from`; `posted` becomes 1 when the screen answered it, 0 when it
  // refused it.
  void offerAs(const std::string& uuid, std::shared_ptr<std::atomic<int>> posted,
               CGUpnpControlPoint* from = nullptr) {
    NetnsScope b(lab.name(1));
    auto device = (from ? from : peerPoint.get())->deviceForUDN("uuid:" + Static::generateUuid());
    ASSERT_NE(device, nullptr);
    std::map<std::string, std::string> arguments = oneFileOffer(uuid, "F-" + uuid);
    posts.emplace_back([device, arguments, posted] {
      *posted = postToScreen(device, "FileShareReq", arguments) ? 1 : 0;
    });
  }
  std::unique_ptr<CGUpnpControlPoint> otherHost;
};

// Carol arrives while the screen's link is down: her announcements are lost, and Bob is listed.
// The screen searches again within its interval whatever its list holds, and lists her.
TEST_F(WIFITransferDiscoveryTest, AnArrivalLostWhileAPeerIsListedIsFoundByTheNextSearch) {
  ScopedVirtualClock clock;
  showWithPeer();
  ASSERT_TRUE(lab.ip(0, "link set veth0 down"));
  startCarol();
  ASSERT_TRUE(lab.ip(0, "link set veth0 up"));
  // The screen's timers move in steps of virtual seconds; within one search interval it searches
  // again. An answer counts only inside its search's window on that clock, which a busy machine
  // can let the steps close first: the search of the interval after it lists her then. Then the
  // last search made has (real) time to be answered and loaded.
  double waited = 0;
  bool listed = false;
  while (!listed && waited < 3 * WIFITransferViewController::kWIFIResearchSeconds) {
    clock.advance(5);
    waited += 5;
    listed = runUntil([&] { return screen->upnpDevices().size() == 2; }, 0.2);
  }
  listed = listed || runUntil([&] { return screen->upnpDevices().size() == 2; }, 30);
  ASSERT_TRUE(listed);
  // Where a person sees them: both rows on the table, Bob's first.
  EXPECT_FALSE(screen->tableView->hidden);
  EXPECT_EQ(screen->tableViewNumberOfRowsInSection(*screen->tableView, 0), 2);
  EXPECT_EQ(screen->upnpDevices()[1]->friendlyName().value_or(""), "Carol");
}

// Bob leaves (his device stops, saying byebye) while the screen's link is down: nothing of it
// arrives. The screen's next search does not hear him; he is checked, does not answer, and his
// row goes.
TEST_F(WIFITransferDiscoveryTest, APhoneThatLeftDuringAGlitchLeavesTheListAfterIt) {
  ScopedVirtualClock clock;
  showWithPeer();
  ASSERT_TRUE(lab.ip(0, "link set veth0 down"));
  {
    NetnsScope b(lab.name(1));
    peer->device->stop();
  }
  ASSERT_TRUE(lab.ip(0, "link set veth0 up"));
  double waited = 0;
  bool gone = false;
  while (!gone && waited < 2 * WIFITransferViewController::kWIFIResearchSeconds) {
    clock.advance(5);
    waited += 5;
    gone = runUntil([&] { return screen->upnpDevices().empty(); }, 0.5);
  }
  gone = gone || runUntil([&] { return screen->upnpDevices().empty(); }, 30);
  ASSERT_TRUE(gone) << waited << " s";
  EXPECT_TRUE(screen->tableView->hidden);
  EXPECT_EQ(screen->wifiLabel->text, "没有搜索到任何设备");
}

// Bob is gone without a word (his link went down): an offer to him says "设备无响应", and his
// row goes, since he answers no check.
TEST_F(WIFITransferDiscoveryTest, APeerThatDoesNotRespondLosesItsRow) {
  showWithPeer();
  ASSERT_TRUE(lab.ip(1, "link set veth0 down"));
  offerKeptFile();
  ASSERT_TRUE(runUntil([] { return alertShown("设备无响应"); }, 90)) << alertsOnScreen();
  ASSERT_TRUE(runUntil([&] { return screen->upnpDevices().empty(); }, 60));
  EXPECT_TRUE(screen->tableView->hidden);
  EXPECT_EQ(screen->wifiLabel->text, "没有搜索到任何设备");
  ASSERT_TRUE(Driver::pressAlertButton("确定"));
  EXPECT_EQ(screen->transferState, 0);
}

// Another host holds a look-up of a sender that never comes; Carol appears and offers at once,
// before the screen listed her (her announcements were lost). Her offer waits for her own
// look-up to find her and is asked about while the other look-up still waits.
TEST_F(WIFITransferDiscoveryTest, AnOfferRightAfterItsSenderAppearedIsAskedAbout) {
  showWithPeer();
  findScreenFromPeer();
  findScreenFromAnotherHost();
  ASSERT_TRUE(lab.ip(0, "link set veth0 down"));
  startCarol();
  ASSERT_TRUE(lab.ip(0, "link set veth0 up"));
  auto nobody = std::make_shared<std::atomic<int>>(-1);
  offerAs("0badc0de-0000-4000-8000-000000000000", nobody, otherHost.get());
  // Its look-up under way (a moment for its request to arrive), Carol offers.
  runUntil([] { return false; }, 0.3);
  auto fromCarol = std::make_shared<std::atomic<int>>(-1);
  offerAs(kCarolUuid, fromCarol);
  ASSERT_TRUE(runUntil([&] { return screen->transferState == 111; }, 30)) << alertsOnScreen();
  EXPECT_EQ(nobody->load(), -1) << "the other look-up held Carol's offer back";
  EXPECT_TRUE(alertMessageShown("设备\"Carol\"给你发送了1个文件，是否接收？")) << alertsOnScreen();
  ASSERT_TRUE(runUntil([&] { return fromCarol->load() >= 0; }, 30));
  EXPECT_EQ(fromCarol->load(), 1);
  // The sender nobody knows is still refused.
  ASSERT_TRUE(runUntil([&] { return nobody->load() >= 0; }, 30));
  EXPECT_EQ(nobody->load(), 0);
}

// Bob took the offer, then lost the question. While the sender waits it posts the offer to him
// again: answered "0", he is asked again; answered "409" (a phone that answers every offer so
// while its user decides cannot tell this one from another), the wait goes on.
class WIFITransferOfferPostedAgainTest : public WIFITransferDiscoveryTest,
                                         public testing::WithParamInterface<const char*> {};

TEST_P(WIFITransferOfferPostedAgainTest, TheWaitGoesOnWhateverTheReceiverAnswers) {
  const char* answer = GetParam();
  {
    ScopedVirtualClock clock;
    showWithPeer();
    offerKeptFile();
    ASSERT_TRUE(runUntil([&] { return peer->count("FileShareReq") == 1; }, 30));
    ASSERT_TRUE(alertMessageShown("正在向\"Bob\"发送1个文件，等待对方接收..."));
    {
      std::lock_guard lock(peer->mutex);
      peer->offerAnswer = answer;
    }
    // The clock moves only between checks: a check runs in real time, and a check whose time
    // came while the one before still ran is skipped. On a busy machine the virtual seconds
    // would otherwise run past checks that, at a real pace, end well within their interval.
    double waited = 0;
    runUntil(
        [&] {
          if (peer->count("FileShareReq") >= 3 || waited >= 120) return true;
          if (screen->isCheckingPeer()) return false;
          clock.advance(0.5);
          waited += 0.5;
          return false;
        },
        120);
    // Posted again every third check, while the wait and its offer stand.
    EXPECT_GE(peer->count("FileShareReq"), 3) << waited << " s; " << alertsOnScreen();
    EXPECT_LE(waited, WIFITransferViewController::kWIFIPeerCheckSeconds *
                          (2 * WIFITransferViewController::kWIFIPeerAskAgainChecks + 1));
    EXPECT_FALSE(alertShown("对方正忙，请稍后重试！")) << alertsOnScreen();
    EXPECT_TRUE(alertMessageShown("正在向\"Bob\"发送1个文件，等待对方接收..."));
    EXPECT_FALSE(WIFIOfferTable::sharedTable()->files().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, WIFITransferOfferPostedAgainTest, testing::Values("0", "409"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "0" ? std::string("Asked")
                                                                 : std::string("Busy");
                         });

// The receiver's side of that check: the offer it asks about, posted again, is answered "0"
// and asked once; another offer meanwhile meets "409".
TEST_F(WIFITransferDiscoveryTest, TheOfferAskedAboutPostedAgainIsStillAskedOnce) {
  showWithPeer();
  findScreenFromPeer();
  offerOneFile();
  ASSERT_TRUE(runUntil([&] { return screen->transferState == 111; }, 30));
  ASSERT_EQ(UIAlertView::visibleAlertViews().size(), 1u);
  EXPECT_EQ(offerAnswer(kPeerUuid, "F-1"), "0");  // the offer of offerOneFile
  EXPECT_EQ(offerAnswer(kPeerUuid, "F-2"), "409");
  EXPECT_EQ(screen->transferState, 111);
  EXPECT_EQ(UIAlertView::visibleAlertViews().size(), 1u);
  EXPECT_EQ(screen->fileReqInfo->files.front().wifiFileUUID, "F-1");
}

// The phone's address changes under the screen (a DHCP renewal): it announces itself again at
// the new one, and the peer's list follows it there.
TEST_F(WIFITransferDiscoveryTest, APhoneWhoseAddressChangesIsListedAtTheNewOne) {
  const std::string moved = "10.203.0.77";
  showWithPeer();
  findScreenFromPeer();
  const std::string own = "uuid:" + Static::generateUuid();
  PhoneAddressMove move(lab, moved);
  ASSERT_TRUE(move.done());
  ASSERT_TRUE(runUntil(
      [&] {
        NetnsScope b(lab.name(1));
        auto listed = peerPoint->deviceForUDN(own);
        return listed && listed->ipaddress() == moved;
      },
      60));
  // The screen shows the new address and lists the peer again.
  EXPECT_EQ(screen->ipLabel->text, moved);
  EXPECT_TRUE(runUntil([&] { return screen->upnpDevices().size() == 1; }, 30));
}

// The screen is left while its set-up searches, and the stack has not stopped yet: what the
// search found lists nobody, however long the screen's timers run.
TEST_F(WIFITransferDiscoveryTest, ASearchOfAScreenLeftListsNobody) {
  ScopedVirtualClock clock;
  showScreen();
  // After the set-up (its search handed to the main thread), before the stop of back().
  StackWorkGate gate;
  screen->back();
  ASSERT_TRUE(runUntil([&] { return gate.reached(); }, 60));
  for (int step = 0; step < 20; ++step) {
    clock.advance(1);
    runUntil([&] { return !screen->upnpDevices().empty(); }, 0.1);
  }
  EXPECT_TRUE(screen->upnpDevices().empty());
  EXPECT_TRUE(screen->tableView->hidden);
  gate.release();
  EXPECT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
  EXPECT_TRUE(screen->upnpDevices().empty());
}

}  // namespace
}  // namespace lumra::test
