#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/wifi/UpnpTestSupport.h"
#include "wifi/upnp/CgUpnpControlPoint.h"
#include "wifi/upnp/CgUpnpDevice.h"
#include "wifi/upnp/CgUpnpSSDP.h"

namespace lumra::upnp {
namespace {

using namespace std::chrono_literals;
using lumra::test::NetnsScope;

// The transfer screen lists what its search found this long after the search: 1.5 x MX.
constexpr auto kSearchTime = 4500ms;

// One phone: its device and its control point, both in one namespace.
struct Phone {
  std::string ns;
  std::string address;
  std::string udn;
  std::shared_ptr<CgUpnpDevice> device = CgUpnpDevice::create();
  CgUpnpControlPoint controlPoint;
  fixture::DeviceReports reports;

  bool prepare() {
    controlPoint.setDeviceListener([this](const std::string& u, int s) { reports.record(u, s); });
    if (!device->parseDescription(fixture::deviceDescription(udn))) return false;
    for (const auto& s : device->services())
      if (!s->parseDescription(fixture::serviceDescription())) return false;
    return true;
  }
  bool startDevice() {
    NetnsScope in(ns);
    return in.entered() && device->start();
  }
  bool startControlPoint() {
    NetnsScope in(ns);
    return in.entered() && controlPoint.start();
  }
  void stop() {
    NetnsScope in(ns);
    controlPoint.stop();
    device->stop();
  }
  // Sends one datagram from this phone's address.
  void send(const std::string& host, int port, const std::string& data) {
    NetnsScope in(ns);
    EXPECT_TRUE(ssdpSendFrom(address, host, port, {data}, 1, 0));
  }
};

// Two phones in namespaces "a" and "b" (and, when asked, a third host in "c").
class UpnpHostileNetworkTest : public testing::Test {
 protected:
  void makeLab(int hosts) {
    lab = std::make_unique<lumra::test::NetworkNamespaceLab>(hosts);
    ASSERT_TRUE(lab->ok()) << lab->error();
    const char* udns[] = {"uuid:0a1b2c3d-0000-4000-8000-00000000c001",
                          "uuid:0a1b2c3d-0000-4000-8000-00000000c002"};
    for (int i = 0; i < 2; ++i) {
      phones.push_back(std::make_unique<Phone>());
      phones[i]->ns = lab->name(i);
      phones[i]->address = lab->address(i);
      phones[i]->udn = udns[i];
      ASSERT_TRUE(phones[i]->prepare());
    }
  }

  void TearDown() override {
    for (auto& p : phones) p->stop();
  }

  // Both control points search at once; each must then list the other phone in time. A crowded
  // network may take a second search ("刷新"), when `searches` allows it.
  // `before`: the phones' counts of "added" reports of the other phone until now.
  void searchFromBothAndExpectEachListsTheOther(const int before[2], int searches = 1) {
    auto listed = [&](int i) {
      return phones[i]->reports.count(phones[1 - i]->udn, kUpnpDeviceAdded) > before[i];
    };
    for (int search = 0; search < searches && !(listed(0) && listed(1)); ++search) {
      std::vector<std::thread> threads;
      for (auto& p : phones) {
        threads.emplace_back([&p] {
          NetnsScope in(p->ns);
          p->controlPoint.search("upnp:rootdevice");
        });
      }
      for (auto& t : threads) t.join();
      fixture::eventually([&] { return listed(0) && listed(1); }, kSearchTime);
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(listed(i)) << "phone " << i << ": "
                             << testing::PrintToString(phones[i]->reports.all());
    }
  }

  std::unique_ptr<lumra::test::NetworkNamespaceLab> lab;
  std::vector<std::unique_ptr<Phone>> phones;
};

TEST_F(UpnpHostileNetworkTest, EmptyDatagramsAndCollidingSearchersLeaveBothPhonesFinding) {
  makeLab(2);
  // The bytes of "10.203.0.12" and "10.203.0.21" add up alike: with the same port and ST, a
  // filter keyed on their sum takes one phone's search for a repeat of the other's.
  const char* addresses[] = {"10.203.0.12", "10.203.0.21"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(lab->ip(i, "addr flush dev veth0"));
    ASSERT_TRUE(lab->ip(i, std::string("addr add ") + addresses[i] + "/24 dev veth0"));
    phones[i]->address = addresses[i];
  }
  // The devices announce before the control points listen: only the search can find them.
  for (auto& p : phones) ASSERT_TRUE(p->startDevice());
  for (auto& p : phones) ASSERT_TRUE(p->startControlPoint());

  // Empty datagrams on the SSDP port (every device and control point listener) and on each
  // search-response port.
  for (auto& from : phones) {
    from->send(kSSDPAddressV4, kSSDPPort, "");
    for (auto& to : phones) from->send(to->address, to->controlPoint.searchResponsePort(), "");
  }
  // The announcement listeners still hear.
  for (int i = 0; i < 2; ++i) {
    Phone& self = *phones[i];
    {
      NetnsScope in(self.ns);
      self.device->announce();
    }
    EXPECT_TRUE(phones[1 - i]->reports.waitFor(self.udn, kUpnpDeviceAdded, kSearchTime));
  }
  // The device listeners and the search-response listeners too.
  for (auto& p : phones) p->controlPoint.clearDeviceList();
  int before[] = {phones[0]->reports.count(phones[1]->udn, kUpnpDeviceAdded),
                  phones[1]->reports.count(phones[0]->udn, kUpnpDeviceAdded)};
  searchFromBothAndExpectEachListsTheOther(before);
}

// The device and the control point of a phone share the SSDP port; a search sent straight to
// the phone's address reaches one socket only, yet every one is answered. Each comes from a port
// of its own, as the kernel spreads such datagrams by their ports.
TEST_F(UpnpHostileNetworkTest, EverySearchSentStraightToAPhoneIsAnswered) {
  makeLab(2);
  Phone& phone = *phones[0];
  phone.device->options.searchBurst = 100;  // all sixteen from one sender answered at once
  ASSERT_TRUE(phone.startDevice());
  ASSERT_TRUE(phone.startControlPoint());
  NetnsScope other(phones[1]->ns);
  const std::string search = ssdpSearchMessage("upnp:rootdevice", 1, phones[1]->address);
  std::vector<std::unique_ptr<CgSocket>> searchers;
  for (int i = 0; i < 16; ++i) {
    searchers.push_back(std::make_unique<CgSocket>(CgSocket::Type::datagram));
    ASSERT_TRUE(searchers.back()->bind(0, phones[1]->address, true, false));
    ASSERT_EQ(searchers.back()->sendDatagram(phone.address, kSSDPPort, search),
              static_cast<ssize_t>(search.size()));
  }
  std::vector<bool> answered(searchers.size(), false);
  auto allAnswered = [&] {
    for (std::size_t i = 0; i < searchers.size(); ++i) {
      char buffer[kSSDPMaxMessageBytes];
      ssize_t n = recv(searchers[i]->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0 && std::string(buffer, std::size_t(n)).find(phone.udn) != std::string::npos)
        answered[i] = true;
    }
    return std::count(answered.begin(), answered.end(), true) == 16;
  };
  EXPECT_TRUE(fixture::eventually(allAnswered, 10s))
      << std::count(answered.begin(), answered.end(), true) << " of 16 answered";
}

TEST_F(UpnpHostileNetworkTest, AFloodingHostWithADrippingServerAndFakesCostsTheOthersNothing) {
  makeLab(3);
  for (auto& p : phones) ASSERT_TRUE(p->startControlPoint());
  // 63 fakes and a phone's own device would fill its list of 64.
  lumra::test::ChildProcess flood(lab->exec(2) + "/usr/bin/python3 " +
                                  std::string(LUMRA_WIFI_PEERS_DIR) + "/ssdp_flood.py " +
                                  lab->address(2) + " 63 10000 60");
  ASSERT_EQ(flood.readLine(20s).value_or(""), "ready");
  ASSERT_EQ(flood.readLine(30s).value_or(""), "round=1");  // every announcement went out once
  for (auto& p : phones) ASSERT_TRUE(p->startDevice());
  const int none[] = {0, 0};
  // While the flood goes on. On a busy machine the listeners fall behind it and a search's
  // datagrams may be lost: the user's second search (刷新) is allowed, as on a crowded network.
  searchFromBothAndExpectEachListsTheOther(none, 2);
  for (auto& p : phones) {
    int fromFlooder = 0;
    for (const auto& d : p->controlPoint.devices())
      fromFlooder += d->ssdpSourceAddress() == lab->address(2) ? 1 : 0;
    EXPECT_LE(fromFlooder, static_cast<int>(p->controlPoint.options.maxDevicesPerHost));
  }
}

// Many hosts on the network, each from an address of its own in namespace "c", doing one thing:
// serving fakes that fill the list, dripping descriptions, descriptions of 300 slow services,
// or searching without end. Each phone must still list the other within a search's time.
struct CrowdCase {
  const char* name;
  const char* mode;  // of ssdp_hosts.py
  int hosts;
  // The phones leave and enter the screen (control point stopped and started) meanwhile.
  bool restart = false;
  // The phones arrive while the crowd is at it: each must list the other from its
  // announcement alone.
  bool arrive = false;
};

class UpnpCrowdedNetworkTest : public UpnpHostileNetworkTest,
                               public testing::WithParamInterface<CrowdCase> {
 protected:
  // Reads the flood's lines until it reports round `n`.
  static bool waitForRound(lumra::test::ChildProcess& hosts, int n) {
    const std::string wanted = "round=" + std::to_string(n);
    for (int lines = 0; lines < 10000; ++lines) {
      auto line = hosts.readLine(30s);
      if (!line) return false;
      if (*line == wanted) return true;
    }
    return false;
  }
};

TEST_P(UpnpCrowdedNetworkTest, EachPhoneStillListsTheOther) {
  const CrowdCase& c = GetParam();
  makeLab(3);
  std::string addresses = lab->address(2);
  for (int i = 1; i < c.hosts; ++i) {
    std::string address = "10.203.0." + std::to_string(100 + i);
    ASSERT_TRUE(lab->ip(2, "addr add " + address + "/24 dev veth0"));
    addresses += " " + address;
  }
  // The devices announce before the control points listen: only the search can find them.
  if (!c.arrive) {
    for (auto& p : phones) ASSERT_TRUE(p->startDevice());
  }
  lumra::test::ChildProcess hosts(lab->exec(2) + "/usr/bin/python3 " +
                                  std::string(LUMRA_WIFI_PEERS_DIR) + "/ssdp_hosts.py " + c.mode +
                                  " 90 " + addresses);
  ASSERT_EQ(hosts.readLine(20s).value_or(""), "ready");
  ASSERT_TRUE(waitForRound(hosts, 1));
  for (auto& p : phones) ASSERT_TRUE(p->startControlPoint());
  ASSERT_TRUE(waitForRound(hosts, 10));
  if (c.arrive) {
    for (auto& p : phones) ASSERT_TRUE(p->startDevice());
    for (int i = 0; i < 2; ++i)
      EXPECT_TRUE(phones[i]->reports.waitFor(phones[1 - i]->udn, kUpnpDeviceAdded, 2 * kSearchTime))
          << "phone " << i;
    return;
  }
  if (std::string(c.mode) == "fakes" || std::string(c.mode) == "answers") {
    // Every fake listed: the lists are full.
    for (auto& p : phones) {
      EXPECT_TRUE(fixture::eventually(
          [&] { return p->controlPoint.devices().size() == p->controlPoint.options.maxDevices; },
          30s));
    }
  }
  if (c.restart) {
    for (auto& p : phones) {
      // A stop that waited for the slow loads would hold the phone for minutes.
      std::atomic<bool> stopped{false};
      std::thread stop([&] {
        NetnsScope in(p->ns);
        p->controlPoint.stop();
        stopped = true;
      });
      bool inTime = fixture::eventually([&] { return stopped.load(); }, 15s);
      EXPECT_TRUE(inTime) << "the stop waits for a load";
      if (!inTime) {
        stop.detach();
        return;
      }
      stop.join();
      ASSERT_TRUE(p->startControlPoint());
    }
    ASSERT_TRUE(waitForRound(hosts, 20));
  }
  int before[] = {phones[0]->reports.count(phones[1]->udn, kUpnpDeviceAdded),
                  phones[1]->reports.count(phones[0]->udn, kUpnpDeviceAdded)};
  // Two searches at most: 9 s, where a crowd that held the loads took half a minute or more.
  searchFromBothAndExpectEachListsTheOther(before, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, UpnpCrowdedNetworkTest,
    testing::Values(CrowdCase{"EightHostsOfEightFakes", "fakes", 8},
                    CrowdCase{"TenDrippingHosts", "drip", 10},
                    CrowdCase{"ThirtyTwoDrippingHosts", "drip", 32},
                    CrowdCase{"OneHostOfSlowServicesAndARestart", "slow", 1, true},
                    // Twelve services: past the whole load's deadline, within the cap.
                    CrowdCase{"FourHostsOfSlowServicesAndARestart", "slow12", 4, true},
                    CrowdCase{"OneHostSearchingTwentyTimesASecond", "msearch", 1},
                    // Loads of many addresses take turns: checks of their byebyes hold no
                    // other address's load back.
                    CrowdCase{"EightHostsSayingByebyeForSlowDevicesAsPhonesArrive", "byebye", 8,
                              false, true},
                    // Unasked answers count as announcements, and no address keeps more than
                    // its share of a full list.
                    CrowdCase{"EightHostsOfEightUnaskedAnswers", "answers", 8},
                    // Answers wait on timers, not on the listener.
                    CrowdCase{"ThirtyTwoHostsSearchingOnceASecond", "msearch1", 32}),
    [](const testing::TestParamInfo<CrowdCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumra::upnp
