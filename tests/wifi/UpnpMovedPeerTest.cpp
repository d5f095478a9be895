#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/NetworkNamespace.h"
#include "tests/wifi/UpnpTestSupport.h"
#include "wifi/upnp/CgUpnpControlPoint.h"
#include "wifi/upnp/CgUpnpSSDP.h"

// A peer that moves keeps its row: the control point follows it to its new address or port,
// and a check of the Location it left never takes off the entry that lives at the new one.
namespace lumra::upnp {
namespace {

using lumra::test::NetnsScope;

constexpr const char* kMovingUdn = "uuid:0a1b2c3d-0000-4000-8000-00000000b0b0";

enum class Move {
  // A DHCP renewal: the same USN announced from a new address; the old one is gone.
  newAddress,
  // A peer built to the protocol's stop order, back within a second on a new port: its byebye,
  // then its announcement at the new Location; the old port stops answering.
  byebyeThenNewPort,
};
struct MoveCase {
  const char* name;
  Move move;
};

class UpnpMovedPeerTest : public testing::TestWithParam<MoveCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lab.ok()) << lab.error();
    controlPoint.setDeviceListener([this](const std::string& u, int s) { reports.record(u, s); });
  }
  void TearDown() override {
    NetnsScope b(lab.name(1));
    controlPoint.stop();
  }
  void serveBob(fixture::StaticServer& server, const std::string& address) {
    {
      NetnsScope a(lab.name(0));
      ASSERT_TRUE(server.open(address));
    }
    server.serve("/d.xml", fixture::deviceDescription(kMovingUdn));
    server.serve("/service_description.xml", fixture::serviceDescription());
  }
  void sendFromA(const std::string& source, const std::string& message) {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(ssdpSendFrom(source, kSSDPAddressV4, kSSDPPort, {message}, 1, 0));
  }

  lumra::test::NetworkNamespaceLab lab;
  fixture::DeviceReports reports;
  CgUpnpControlPoint controlPoint;
  const CgUpnpSSDPNotify root{"upnp:rootdevice", std::string(kMovingUdn) + "::upnp:rootdevice"};
};

TEST_P(UpnpMovedPeerTest, TheEntryFollowsThePeerToItsNewLocation) {
  fixture::StaticServer before, after;
  serveBob(before, lab.address(0));
  {
    NetnsScope b(lab.name(1));
    ASSERT_TRUE(controlPoint.start());
  }
  sendFromA(lab.address(0), ssdpAliveMessage(root, before.url("/d.xml"), 1800, lab.address(0)));
  ASSERT_TRUE(reports.waitFor(kMovingUdn, kUpnpDeviceAdded));

  std::string newAddress = lab.address(0);
  if (GetParam().move == Move::newAddress) {
    newAddress = "10.203.0.61";
    ASSERT_TRUE(lab.ip(0, "addr add " + newAddress + "/24 dev veth0"));
    serveBob(after, newAddress);
    before.serve("/d.xml", "gone");
    sendFromA(newAddress, ssdpAliveMessage(root, after.url("/d.xml"), 1800, newAddress));
  } else {
    serveBob(after, lab.address(0));
    sendFromA(lab.address(0), ssdpByebyeMessage(root, lab.address(0)));
    sendFromA(lab.address(0), ssdpAliveMessage(root, after.url("/d.xml"), 1800, lab.address(0)));
    before.serve("/d.xml", "gone");
  }
  // Listed at the new Location, and still there once every check of the old one is done.
  ASSERT_TRUE(fixture::eventually([&] {
    auto listed = controlPoint.deviceByUDN(kMovingUdn);
    return listed && listed->location() == after.url("/d.xml");
  }));
  // The old Location was checked, and found gone.
  ASSERT_TRUE(fixture::eventually([&] { return before.hits("/d.xml") >= 2; }));
  auto listed = controlPoint.deviceByUDN(kMovingUdn);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->location(), after.url("/d.xml"));
  EXPECT_EQ(listed->ssdpSourceAddress(), newAddress);
  EXPECT_EQ(reports.count(kMovingUdn, kUpnpDeviceRemoved), 0);
  // Its services are the new Location's: an action would go there.
  ASSERT_FALSE(listed->services().empty());
  EXPECT_EQ(listed->services()[0]->resolvedURL(listed->services()[0]->scpdURL()).port,
            after.port());
}

INSTANTIATE_TEST_SUITE_P(Moves, UpnpMovedPeerTest,
                         testing::Values(MoveCase{"NewAddress", Move::newAddress},
                                         MoveCase{"ByebyeThenNewPort", Move::byebyeThenNewPort}),
                         [](const testing::TestParamInfo<MoveCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumra::upnp
