#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/wifiscreen/WIFITransferScreenTestSupport.h"
#include "wifi/WIFITransferViewController.h"

// Offers from phones the screen does not list, or lists elsewhere: one that reaches this phone
// right after its device started, a withdrawal from a sender whose address changed, and a new
// sender while one host fills the look-ups from several addresses of its own.
namespace lumra::test {
namespace {

class WIFITransferLookupTest : public WIFITransferNegotiationTest {
 protected:
  void TearDown() override {
    for (auto& thread : posts) thread.join();
    posts.clear();
    for (const auto& address : aliases) lab.ip(1, "addr del " + address + "/24 dev veth0");
    WIFITransferNegotiationTest::TearDown();
  }
  // Addresses added to namespace b's link, taken off at the end.
  std::vector<std::string> aliases;
};

// The screen leaves and comes back; Bob, who knows where its device answers, offers the moment
// it starts listening or a little after, before the phone announced itself or its control
// point ran. The offer waits for the look-up of its sender like any other and is asked about.
class WIFITransferEarlyOfferTest : public WIFITransferLookupTest,
                                   public testing::WithParamInterface<int> {};

TEST_P(WIFITransferEarlyOfferTest, IsAskedAboutNeverRefused) {
  const int afterMs = GetParam();
  showWithPeer();
  screen->back();
  ASSERT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
  ASSERT_EQ(devicePortTaking(lab.address(0)), 0);
  showScreen();
  int port = 0;
  ASSERT_TRUE(runUntil([&] { return (port = devicePortTaking(lab.address(0))) != 0; }, 30));
  if (afterMs > 0) runUntil([] { return false; }, afterMs / 1000.0);
  auto offer = curlOffer(lab.address(1), kPeerUuid, port);
  ASSERT_TRUE(runUntil([&] { return offer->done.load(); }, 60));
  EXPECT_EQ(offer->result(), "200");
  ASSERT_TRUE(runUntil([&] { return screen->transferState == 111; }, 30))
      << alertsOnScreen() << offer->body;
  EXPECT_TRUE(alertMessageShown("设备\"Bob\"给你发送了1个文件，是否接收？")) << alertsOnScreen();
}

INSTANTIATE_TEST_SUITE_P(AfterTheDeviceStarts, WIFITransferEarlyOfferTest,
                         testing::Values(0, 50, 150, 300),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "ms";
                         });

// Bob's offer is asked about when his address changes: he sets up again at the new one and
// withdraws the offer from there, before the screen's list follows him. The question goes, and
// the screen says why.
TEST_F(WIFITransferLookupTest, ASenderWhoseAddressChangedWithdrawsItsOffer) {
  showWithPeer();
  findScreenFromPeer();
  offerOneFile();
  ASSERT_TRUE(runUntil([&] { return screen->transferState == 111; }, 30));
  PhoneAddressMove move(lab, "10.203.0.78", 1);
  ASSERT_TRUE(move.done());
  {
    NetnsScope b(lab.name(1));
    peer->device->stop();
    ASSERT_TRUE(peer->device->start());
  }
  EXPECT_TRUE(
      postAndWait("FileShareCancelReq",
                  {{"inSeq", "123"}, {"inFiles", "<ShareFileInfoList></ShareFileInfoList>"}}));
  ASSERT_TRUE(runUntil([] { return alertMessageShown("对方已取消操作"); }, 30)) << alertsOnScreen();
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(alertMessageShown("设备\"Bob\"给你发送了1个文件，是否接收？"));
}

// One host fills every look-up from four addresses of its own, offering in the name of phones
// that never come. Carol, whose first announcements were lost, offers meanwhile and announces
// herself again: her look-up takes the place of one of theirs, lists her, and she is asked.
TEST_F(WIFITransferLookupTest, LookupsFilledFromOneHostsAddressesLeaveRoomForANewSender) {
  showWithPeer();
  ASSERT_TRUE(lab.ip(0, "link set veth0 down"));
  std::shared_ptr<CGUpnpDevice> carol = startOtherPhone(kCarolUuid, "Carol");
  ASSERT_NE(carol, nullptr);
  ASSERT_TRUE(lab.ip(0, "link set veth0 up"));
  std::vector<std::shared_ptr<Posted>> squatters;
  for (int address = 0; address < 4; ++address) {
    const std::string from = "10.203.0." + std::to_string(31 + address);
    ASSERT_TRUE(lab.ip(1, "addr add " + from + "/24 dev veth0"));
    aliases.push_back(from);
    for (int sender = 0; sender < 2; ++sender) {
      squatters.push_back(curlOffer(from, "0badc0de-000" + std::to_string(address) +
                                              "-4000-8000-00000000000" + std::to_string(sender)));
    }
  }
  // Their look-ups under way, Carol offers and announces. (Should the first of them end before
  // the last came, she offers all the same: a free look-up admits her too.)
  runUntil([] { return WIFITransferViewController::lookupsUnderWay() == 8; }, 10);
  auto offer = curlOffer(lab.address(1), kCarolUuid);
  runUntil([] { return false; }, 0.2);
  {
    NetnsScope b(lab.name(1));
    posts.emplace_back([carol] { carol->announce(); });
  }
  ASSERT_TRUE(runUntil([&] { return offer->done.load(); }, 60));
  EXPECT_EQ(offer->result(), "200");
  ASSERT_TRUE(runUntil([&] { return screen->transferState == 111; }, 30)) << alertsOnScreen();
  EXPECT_TRUE(alertMessageShown("设备\"Carol\"给你发送了1个文件，是否接收？")) << alertsOnScreen();
  // The senders nobody knows are still refused.
  for (const auto& squatter : squatters) {
    ASSERT_TRUE(runUntil([&] { return squatter->done.load(); }, 60));
    EXPECT_EQ(squatter->result(), "500");
  }
}

// A host floods cancels in the names of phones nobody lists, a round from each of eight
// addresses of its own at a time, while Bob offers. The cancels are refused at once and hold no
// look-up; Bob is asked.
TEST_F(WIFITransferLookupTest, CancelsInNewNamesHoldNothingBesideARealSender) {
  showWithPeer();
  findScreenFromPeer();
  for (int address = 0; address < 8; ++address) {
    const std::string from = "10.203.0." + std::to_string(41 + address);
    ASSERT_TRUE(lab.ip(1, "addr add " + from + "/24 dev veth0"));
    aliases.push_back(from);
  }
  std::size_t mostLookups = 0;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::shared_ptr<Posted>> flood;
    for (int address = 0; address < 8; ++address) {
      flood.push_back(curlCancel(aliases[static_cast<std::size_t>(address)],
                                 "0badc0de-00" + std::to_string(round) + std::to_string(address) +
                                     "-4000-8000-000000000000"));
    }
    if (round == 1) offerOneFile();
    auto answered = [&] {
      mostLookups = std::max(mostLookups, WIFITransferViewController::lookupsUnderWay());
      return std::all_of(flood.begin(), flood.end(),
                         [](const auto& cancel) { return cancel->done.load(); });
    };
    ASSERT_TRUE(runUntil(answered, 60));
    for (const auto& cancel : flood) EXPECT_EQ(cancel->result(), "500") << cancel->body;
  }
  EXPECT_EQ(mostLookups, 0u);
  ASSERT_TRUE(runUntil([&] { return screen->transferState == 111; }, 30)) << alertsOnScreen();
  EXPECT_TRUE(alertMessageShown("设备\"Bob\"给你发送了1个文件，是否接收？")) << alertsOnScreen();
}

}  // namespace
}  // namespace lumra::test
