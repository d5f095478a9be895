#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/NetworkNamespace.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/wifi/UpnpTestSupport.h"
#include "wifi/upnp/CgUpnpControlPoint.h"
#include "wifi/upnp/CgUpnpDevice.h"
#include "wifi/upnp/CgUpnpSSDP.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra::upnp {
namespace {

using namespace std::chrono_literals;
using lumra::test::NetnsScope;

constexpr const char* kDiscoveryUdn = "uuid:0a1b2c3d-0000-4000-8000-00000000a001";

// The ids of the process's threads. Threads of other tests' pools may end meanwhile, so a
// check compares sets: a thread born after a snapshot must be gone again, not the count equal.
std::set<std::string> threadIds() {
  std::set<std::string> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ids.insert(entry->d_name);
    }
    closedir(dir);
  }
  return ids;
}

// The threads alive now that were not alive at `before`.
std::set<std::string> threadsBornSince(const std::set<std::string>& before) {
  std::set<std::string> born;
  for (const std::string& id : threadIds()) {
    if (!before.count(id)) born.insert(id);
  }
  return born;
}

// Takes every connection at address:port and closes it unanswered, as a server at its
// connection cap does. Counts what it took.
class FullServer {
 public:
  bool open(const std::string& address, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd_ < 0 || inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
      return false;
    thread_ = std::thread([this] {
      while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        ::close(client);
        ++taken_;
      }
    });
    return true;
  }
  // Stops taking: later connections are refused.
  void close() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ~FullServer() { close(); }
  int taken() const { return taken_; }

 private:
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> taken_{0};
  std::thread thread_;
};

// A device in namespace A and a control point in namespace B, joined by one veth pair.
class UpnpDiscoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lab.ok()) << lab.error();
    controlPoint = std::make_unique<CgUpnpControlPoint>();
    controlPoint->setDeviceListener([this](const std::string& u, int s) { reports.record(u, s); });
  }

  void TearDown() override {
    if (device) {
      NetnsScope a(lab.name(0));
      device->stop();
    }
    if (controlPoint) {
      NetnsScope b(lab.name(1));
      controlPoint->stop();
    }
  }

  std::shared_ptr<CgUpnpDevice> makeDevice(const std::string& udn = kDiscoveryUdn) {
    auto d = CgUpnpDevice::create();
    EXPECT_TRUE(d->parseDescription(fixture::deviceDescription(udn)));
    for (const auto& s : d->services())
      EXPECT_TRUE(s->parseDescription(fixture::serviceDescription()));
    return d;
  }

  bool startDevice() {
    NetnsScope a(lab.name(0));
    return a.entered() && device->start();
  }

  // Opens `server` on A's address, as a peer's own server.
  bool openInA(fixture::StaticServer& server) {
    NetnsScope a(lab.name(0));
    return server.open(lab.address(0));
  }

  bool startControlPoint() {
    NetnsScope b(lab.name(1));
    return b.entered() && controlPoint->start();
  }

  // Sends one alive NOTIFY for kDiscoveryUdn from A's address, as a peer device would.
  void announceFromA(const std::string& location, int maxAge) {
    NetnsScope a(lab.name(0));
    std::string text =
        ssdpAliveMessage({"upnp:rootdevice", std::string(kDiscoveryUdn) + "::upnp:rootdevice"},
                         location, maxAge, lab.address(0));
    ASSERT_TRUE(ssdpSendFrom(lab.address(0), kSSDPAddressV4, kSSDPPort, {text}, 1, 0));
  }

  // Starts the device in A and the control point in B, which finds it and subscribes (from B)
  // to its service; the events B receives land in `events`. Null when a step failed.
  std::shared_ptr<CgUpnpService> subscribeFromB(int timeoutSeconds) {
    controlPoint->addEventListener([this](const CgUpnpProperty& p) {
      std::lock_guard lock(eventsMutex);
      events.push_back(p);
      eventTimes.push_back(std::chrono::steady_clock::now());
    });
    device = makeDevice();
    if (!startDevice() || !startControlPoint()) return nullptr;
    controlPoint->search("upnp:rootdevice");
    if (!reports.waitFor(kDiscoveryUdn, kUpnpDeviceAdded)) return nullptr;
    auto service = controlPoint->deviceByUDN(kDiscoveryUdn)->services()[0];
    NetnsScope b(lab.name(1));
    subscribeAsked = std::chrono::steady_clock::now();
    return controlPoint->subscribe(service, timeoutSeconds) ? service : nullptr;
  }

  std::vector<CgUpnpProperty> receivedEvents() {
    std::lock_guard lock(eventsMutex);
    return events;
  }

  lumra::test::NetworkNamespaceLab lab;
  fixture::DeviceReports reports;
  std::unique_ptr<CgUpnpControlPoint> controlPoint;
  std::shared_ptr<CgUpnpDevice> device;
  std::mutex eventsMutex;
  std::vector<CgUpnpProperty> events;
  std::vector<std::chrono::steady_clock::time_point> eventTimes;  // when each event came
  std::chrono::steady_clock::time_point subscribeAsked;
};

TEST_F(UpnpDiscoveryTest, FoundByAnnouncementThenBySearchAfterAClear) {
  device = makeDevice();
  ASSERT_TRUE(startControlPoint());
  ASSERT_TRUE(startDevice());
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceAdded));
  auto found = controlPoint->deviceByUDN(kDiscoveryUdn);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->location(), "http://10.203.0.1:38400/description.xml");
  EXPECT_EQ(found->urlBase(), "http://10.203.0.1:38400");
  ASSERT_EQ(found->services().size(), 1u);
  EXPECT_EQ(found->services()[0]->actions().size(), 3u);
  EXPECT_FALSE(controlPoint->deviceByUDN(fixture::toUpper(kDiscoveryUdn)));

  // After a clear, a search finds it again (its announcement is long over).
  controlPoint->clearDeviceList();
  EXPECT_TRUE(controlPoint->devices().empty());
  int addedBefore = reports.count(kDiscoveryUdn, kUpnpDeviceAdded);
  EXPECT_TRUE(controlPoint->search("upnp:rootdevice"));
  ASSERT_TRUE(fixture::eventually(
      [&] { return reports.count(kDiscoveryUdn, kUpnpDeviceAdded) > addedBefore; }));
  EXPECT_TRUE(controlPoint->deviceByUDN(kDiscoveryUdn));
}

TEST_F(UpnpDiscoveryTest, ByebyeAndAnExpiredMaxAgeRemoveTheDevice) {
  device = makeDevice();
  ASSERT_TRUE(startDevice());
  ASSERT_TRUE(startControlPoint());
  controlPoint->search("upnp:rootdevice");
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceAdded));
  {
    NetnsScope a(lab.name(0));
    device->stop();
  }
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceRemoved));
  EXPECT_TRUE(fixture::eventually([&] { return controlPoint->devices().empty(); }));

  // A peer announced with max-age 2 that falls silent is dropped when the age runs out.
  fixture::StaticServer server;
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(server.open(lab.address(0)));
  }
  server.serve("/d.xml", fixture::deviceDescription(kDiscoveryUdn));
  server.serve("/service_description.xml", fixture::serviceDescription());
  fixture::DeviceReports later;
  controlPoint->setDeviceListener([&](const std::string& u, int s) { later.record(u, s); });
  announceFromA(server.url("/d.xml"), 2);
  ASSERT_TRUE(later.waitFor(kDiscoveryUdn, kUpnpDeviceAdded));
  EXPECT_TRUE(later.waitFor(kDiscoveryUdn, kUpnpDeviceRemoved, 6s));
  // Reported while still listed, dropped right after.
  EXPECT_TRUE(fixture::eventually([&] { return controlPoint->devices().empty(); }));
}

TEST_F(UpnpDiscoveryTest, OneFetchPerLocationNewLocationReloadsFailingOneInvalidates) {
  fixture::StaticServer first, second;
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(first.open(lab.address(0)));
    ASSERT_TRUE(second.open(lab.address(0)));
  }
  for (auto* s : {&first, &second}) {
    s->serve("/d.xml", fixture::deviceDescription(kDiscoveryUdn));
    s->serve("/service_description.xml", fixture::serviceDescription());
  }
  ASSERT_TRUE(startControlPoint());
  announceFromA(first.url("/d.xml"), 1800);
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceAdded));
  announceFromA(first.url("/d.xml"), 1800);
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceUpdated));
  EXPECT_EQ(first.hits("/d.xml"), 1);
  EXPECT_EQ(first.hits("/service_description.xml"), 1);

  announceFromA(second.url("/d.xml"), 1800);
  ASSERT_TRUE(fixture::eventually([&] { return second.hits("/service_description.xml") == 1; }));
  ASSERT_TRUE(fixture::eventually([&] {
    auto d = controlPoint->deviceByUDN(kDiscoveryUdn);
    return d && d->location() == second.url("/d.xml");
  }));

  announceFromA("http://10.203.0.1:1/d.xml", 1800);  // nothing listens there
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceInvalid));
  EXPECT_TRUE(controlPoint->devices().empty());

  // A Location on another host than the sender is never fetched.
  announceFromA("http://10.203.0.2:" + std::to_string(first.port()) + "/d.xml", 1800);
  EXPECT_TRUE(
      fixture::eventually([&] { return reports.count(kDiscoveryUdn, kUpnpDeviceInvalid) == 2; }));
}

TEST_F(UpnpDiscoveryTest, TakenPortsMoveTheServerAndTheSearchSocket) {
  std::vector<int> held;
  auto hold = [&](int type, const std::string& address, int port) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0) << port;
    if (type == SOCK_STREAM) listen(fd, 1);
    held.push_back(fd);
  };
  {
    NetnsScope a(lab.name(0));
    hold(SOCK_STREAM, "0.0.0.0", 38400);
  }
  {
    NetnsScope b(lab.name(1));
    for (int port = 39400; port <= 39480; ++port) hold(SOCK_DGRAM, "0.0.0.0", port);
  }
  ASSERT_TRUE(startControlPoint());  // succeeds without a search-response socket
  EXPECT_FALSE(controlPoint->search("upnp:rootdevice"));
  device = makeDevice();
  ASSERT_TRUE(startDevice());
  EXPECT_EQ(device->httpPort(), 38401);
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceAdded));  // by announcement
  EXPECT_EQ(controlPoint->deviceByUDN(kDiscoveryUdn)->location(),
            "http://10.203.0.1:38401/description.xml");
  for (int fd : held) close(fd);
}

TEST_F(UpnpDiscoveryTest, StopJoinsEveryThreadAndReportsRemovalsInListOrder) {
  std::set<std::string> before = threadIds();
  device = makeDevice();
  ASSERT_TRUE(startDevice());
  ASSERT_TRUE(startControlPoint());
  controlPoint->search("upnp:rootdevice");
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceAdded));
  EXPECT_FALSE(threadsBornSince(before).empty());
  {
    NetnsScope b(lab.name(1));
    controlPoint->stop();
  }
  EXPECT_EQ(reports.all().back(),
            std::make_pair(std::string(kDiscoveryUdn), int(kUpnpDeviceRemoved)));
  EXPECT_TRUE(controlPoint->devices().empty());
  {
    NetnsScope a(lab.name(0));
    device->stop();
  }
  EXPECT_EQ(threadsBornSince(before), std::set<std::string>{});
}

TEST_F(UpnpDiscoveryTest, ControlPointSubscribesAndReceivesTheInitialEvent) {
  auto service = subscribeFromB(1800);
  ASSERT_TRUE(service);
  EXPECT_EQ(service->subscriptionTimeout, 300);
  EXPECT_EQ(service->subscriptionSid.size(), 36u);  // the SID without "uuid:"
  ASSERT_TRUE(fixture::eventually([&] { return !receivedEvents().empty(); }));
  EXPECT_EQ(receivedEvents()[0].name, "TransferState");
  EXPECT_EQ(receivedEvents()[0].sid, service->subscriptionSid);
  EXPECT_EQ(receivedEvents()[0].seq, 0u);
  {
    // A second after the answer: a subscriber must hold its SID before the event naming it.
    std::lock_guard lock(eventsMutex);
    EXPECT_GE(eventTimes[0] - subscribeAsked, std::chrono::seconds(1));
  }
  NetnsScope b(lab.name(1));
  EXPECT_TRUE(controlPoint->renewSubscription(service, 60));
  EXPECT_EQ(service->subscriptionTimeout, 60);
  EXPECT_TRUE(controlPoint->unsubscribe(service));
  EXPECT_TRUE(service->subscriptionSid.empty());
  EXPECT_TRUE(device->services()[0]->subscribers().empty());
}

TEST_F(UpnpDiscoveryTest, OnlyTheAnnouncingAddressKeepsOrTakesBackADevice) {
  ASSERT_TRUE(startControlPoint());
  CgUpnpSSDPNotify root{"upnp:rootdevice", std::string(kDiscoveryUdn) + "::upnp:rootdevice"};
  auto sendFromB = [&](const std::vector<std::string>& messages) {
    NetnsScope b(lab.name(1));
    ASSERT_TRUE(ssdpSendFrom(lab.address(1), kSSDPAddressV4, kSSDPPort, messages, 1, 0));
  };
  // Before A announces, B names A's device twice: at A's Location (never fetched: it is not
  // B's) and at a server of B's that accepts and keeps silent. Neither holds A back.
  int silent = -1;
  {
    NetnsScope b(lab.name(1));
    silent = socket(AF_INET, SOCK_STREAM, 0);
  }
  sockaddr_in in{};
  in.sin_family = AF_INET;
  inet_pton(AF_INET, "10.203.0.2", &in.sin_addr);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  socklen_t length = sizeof in;
  getsockname(silent, reinterpret_cast<sockaddr*>(&in), &length);
  sendFromB(
      {ssdpAliveMessage(root, "http://10.203.0.1:38400/description.xml", 1800, lab.address(1))});
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceInvalid));
  sendFromB(
      {ssdpAliveMessage(root, "http://10.203.0.2:" + std::to_string(ntohs(in.sin_port)) + "/d.xml",
                        1800, lab.address(1))});
  int fetching = accept(silent, nullptr, nullptr);  // B's load now hangs
  ASSERT_GE(fetching, 0);
  device = makeDevice();
  ASSERT_TRUE(startDevice());
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceAdded));
  close(fetching);
  close(silent);
  ASSERT_TRUE(
      fixture::eventually([&] { return reports.count(kDiscoveryUdn, kUpnpDeviceInvalid) == 2; }));
  EXPECT_TRUE(controlPoint->deviceByUDN(kDiscoveryUdn));

  // B repeats A's announcement, then says byebye for it, then announces it at a Location of
  // its own that fails: none of it touches the device A announced.
  std::string location = controlPoint->deviceByUDN(kDiscoveryUdn)->location();
  sendFromB({ssdpAliveMessage(root, location, 1800, lab.address(1)),
             ssdpByebyeMessage(root, lab.address(1)),
             ssdpAliveMessage(root, "http://10.203.0.2:1/d.xml", 1800, lab.address(1))});
  // The last one handled:
  ASSERT_TRUE(
      fixture::eventually([&] { return reports.count(kDiscoveryUdn, kUpnpDeviceInvalid) == 3; }));
  EXPECT_EQ(reports.count(kDiscoveryUdn, kUpnpDeviceRemoved), 0);
  auto kept = controlPoint->deviceByUDN(kDiscoveryUdn);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->ssdpSourceAddress(), lab.address(0));
  // A's own byebye is taken.
  {
    NetnsScope a(lab.name(0));
    device->stop();
  }
  EXPECT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceRemoved));
  EXPECT_TRUE(fixture::eventually([&] { return controlPoint->devices().empty(); }));
}

TEST_F(UpnpDiscoveryTest,
       AFailedLocationIsTriedAgainAfterABackOffOrASearchAndAHostsDevicesAreCapped) {
  fixture::StaticServer server;
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(server.open(lab.address(0)));
  }
  server.serve("/service_description.xml", fixture::serviceDescription());
  controlPoint->options.maxDevicesPerHost = 3;
  ASSERT_TRUE(startControlPoint());
  auto udn = [](int n) { return "uuid:0a1b2c3d-0000-4000-8000-00000000b00" + std::to_string(n); };
  auto announce = [&](int n, const std::string& path, const std::string& cacheControl) {
    std::string text = "NOTIFY * HTTP/1.1\r\nCache-Control: " + cacheControl +
                       "\r\nLocation: " + server.url(path) +
                       "\r\nNTS: ssdp:alive\r\nNT: upnp:rootdevice\r\nUSN: " + udn(n) +
                       "::upnp:rootdevice\r\n\r\n";
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(ssdpSendFrom(lab.address(0), kSSDPAddressV4, kSSDPPort, {text}, 1, 0));
  };
  // A Location that fails (no route for a while, say) is not fetched again at once, however
  // often it is announced.
  announce(1, "/late.xml", "max-age=1800");
  ASSERT_TRUE(reports.waitFor(udn(1), kUpnpDeviceInvalid));
  for (int i = 0; i < 5; ++i) announce(1, "/late.xml", "max-age=1800");
  // Served now: a search ("刷新") gives it a fresh try at its next announcement.
  server.serve("/late.xml", fixture::deviceDescription(udn(1)));
  {
    NetnsScope b(lab.name(1));
    controlPoint->search("upnp:rootdevice");
  }
  announce(1, "/late.xml", "max-age=1800");
  ASSERT_TRUE(reports.waitFor(udn(1), kUpnpDeviceAdded));
  EXPECT_EQ(server.hits("/late.xml"), 2);
  EXPECT_EQ(reports.count(udn(1), kUpnpDeviceInvalid), 1);

  // Without a search, after a back-off far below the max-age.
  announce(4, "/later.xml", "max-age=1800");
  ASSERT_TRUE(reports.waitFor(udn(4), kUpnpDeviceInvalid));
  server.serve("/later.xml", fixture::deviceDescription(udn(4)));
  bool added = false;
  for (int i = 0; i < 60 && !added; ++i) {
    announce(4, "/later.xml", "max-age=1800");
    added = reports.waitFor(udn(4), kUpnpDeviceAdded, 250ms);
  }
  EXPECT_TRUE(added);
  EXPECT_EQ(server.hits("/later.xml"), 2);
  EXPECT_TRUE(controlPoint->deviceByUDN(udn(1)));

  // Announcements with an unreadable max-age still get a lease; past three devices of one
  // address, new ones are refused without a fetch.
  server.serve("/2.xml", fixture::deviceDescription(udn(2)));
  server.serve("/3.xml", fixture::deviceDescription(udn(3)));
  announce(2, "/2.xml", "max-age=-5");
  ASSERT_TRUE(reports.waitFor(udn(2), kUpnpDeviceAdded));
  announce(3, "/3.xml", "max-age=");
  announce(2, "/2.xml", "max-age=-5");
  ASSERT_TRUE(reports.waitFor(udn(2), kUpnpDeviceUpdated));  // the one before it, handled too
  EXPECT_EQ(server.hits("/3.xml"), 0);
  EXPECT_FALSE(controlPoint->deviceByUDN(udn(3)));
  EXPECT_EQ(controlPoint->deviceByUDN(udn(2))->ssdpPacket().maxAge(), kUpnpDefaultLeaseSeconds);
}

// SSDP carries no proof of its sender: a byebye, or an announcement of another USN at a listed
// device's Location, with the device's own address forged, leaves the device listed while it
// still answers at its Location.
TEST_F(UpnpDiscoveryTest, AForgedByebyeOrAnnouncementDropsNoDeviceThatStillAnswers) {
  fixture::StaticServer bob;
  ASSERT_TRUE(openInA(bob));
  const std::string other = "uuid:0a1b2c3d-0000-4000-8000-00000000a0f0";
  bob.serve("/d.xml", fixture::deviceDescription(kDiscoveryUdn));
  bob.serve("/other.xml", fixture::deviceDescription(other));
  bob.serve("/service_description.xml", fixture::serviceDescription());
  ASSERT_TRUE(startControlPoint());
  CgUpnpSSDPNotify root{"upnp:rootdevice", std::string(kDiscoveryUdn) + "::upnp:rootdevice"};
  CgUpnpSSDPNotify otherRoot{"upnp:rootdevice", other + "::upnp:rootdevice"};
  auto sendFromA = [&](const std::vector<std::string>& messages) {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(ssdpSendFrom(lab.address(0), kSSDPAddressV4, kSSDPPort, messages, 1, 0));
  };
  sendFromA({ssdpAliveMessage(root, bob.url("/d.xml"), 1800, lab.address(0))});
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceAdded));

  // The forged byebye, then an announcement under another USN at Bob's Location; then a device
  // of the same address, loaded only once the address's checks and loads before it ended.
  sendFromA({ssdpByebyeMessage(root, lab.address(0)),
             ssdpAliveMessage({"upnp:rootdevice", "uuid:forged::upnp:rootdevice"},
                              bob.url("/d.xml"), 1800, lab.address(0))});
  ASSERT_TRUE(fixture::eventually([&] { return bob.hits("/d.xml") >= 2; }));
  sendFromA({ssdpAliveMessage(otherRoot, bob.url("/other.xml"), 1800, lab.address(0))});
  ASSERT_TRUE(reports.waitFor(other, kUpnpDeviceAdded));
  EXPECT_EQ(reports.count(kDiscoveryUdn, kUpnpDeviceRemoved), 0);
  ASSERT_TRUE(controlPoint->deviceByUDN(kDiscoveryUdn));
  EXPECT_EQ(controlPoint->deviceByUDN(kDiscoveryUdn)->location(), bob.url("/d.xml"));
  EXPECT_FALSE(controlPoint->deviceByUDN("uuid:forged"));

  // Forgotten (a new network, say), Bob is listed again at his next announcement: the forged
  // USN's failure at his Location does not bar him.
  controlPoint->clearDeviceList();
  sendFromA({ssdpAliveMessage(root, bob.url("/d.xml"), 1800, lab.address(0))});
  EXPECT_TRUE(
      fixture::eventually([&] { return reports.count(kDiscoveryUdn, kUpnpDeviceAdded) == 2; }));

  // Once Bob no longer answers there, his byebye takes him off: reported while still listed,
  // dropped right after.
  bob.serve("/d.xml", "gone");
  sendFromA({ssdpByebyeMessage(root, lab.address(0))});
  EXPECT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceRemoved));
  EXPECT_TRUE(fixture::eventually([&] { return !controlPoint->deviceByUDN(kDiscoveryUdn); }));
}

// A listed device's USN announced from another address, with a description naming its UDN:
// the listed device is checked and stays while it answers, so its own byebye still counts.
TEST_F(UpnpDiscoveryTest, TheSameUsnFromAnotherAddressLeavesTheListedDeviceWhileItAnswers) {
  const std::string otherAddress = "10.203.0.50";
  ASSERT_TRUE(lab.ip(0, "addr add " + otherAddress + "/24 dev veth0"));
  fixture::StaticServer bob, other;
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(bob.open(lab.address(0)));
    ASSERT_TRUE(other.open(otherAddress));
  }
  for (auto* server : {&bob, &other}) {
    server->serve("/d.xml", fixture::deviceDescription(kDiscoveryUdn));
    server->serve("/service_description.xml", fixture::serviceDescription());
  }
  ASSERT_TRUE(startControlPoint());
  announceFromA(bob.url("/d.xml"), 1800);
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceAdded));
  CgUpnpSSDPNotify root{"upnp:rootdevice", std::string(kDiscoveryUdn) + "::upnp:rootdevice"};
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(ssdpSendFrom(otherAddress, kSSDPAddressV4, kSSDPPort,
                             {ssdpAliveMessage(root, other.url("/d.xml"), 1800, otherAddress)}, 1,
                             0));
  }
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceInvalid));
  ASSERT_TRUE(fixture::eventually([&] { return bob.hits("/d.xml") >= 2; }));  // checked
  auto listed = controlPoint->deviceByUDN(kDiscoveryUdn);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->ssdpSourceAddress(), lab.address(0));
  EXPECT_EQ(listed->location(), bob.url("/d.xml"));
  EXPECT_EQ(reports.count(kDiscoveryUdn, kUpnpDeviceUpdated), 0);

  // Bob leaves: his byebye takes the row, which the other address did not take over.
  bob.serve("/d.xml", "gone");
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(ssdpSendFrom(lab.address(0), kSSDPAddressV4, kSSDPPort,
                             {ssdpByebyeMessage(root, lab.address(0))}, 1, 0));
  }
  EXPECT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceRemoved));
  EXPECT_TRUE(fixture::eventually([&] { return controlPoint->devices().empty(); }));
}

// A peer whose description could not be fetched while it arrived (no route for a while, or a
// peer that came and went) is listed once it answers, without another datagram from anyone.
TEST_F(UpnpDiscoveryTest, AFailedLoadIsTriedAgainOnItsOwnUntilThePeerAnswers) {
  fixture::StaticServer bob;
  ASSERT_TRUE(openInA(bob));
  bob.serve("/service_description.xml", fixture::serviceDescription());
  controlPoint->options.retryBackoffSeconds = 1;
  controlPoint->options.maxRetryBackoffSeconds = 2;
  ASSERT_TRUE(startControlPoint());
  CgUpnpSSDPNotify root{"upnp:rootdevice", std::string(kDiscoveryUdn) + "::upnp:rootdevice"};
  auto sendFromA = [&](const std::string& message) {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(ssdpSendFrom(lab.address(0), kSSDPAddressV4, kSSDPPort, {message}, 1, 0));
  };
  // It flaps: every announcement's fetch fails, and each byebye ends the tries of the one before.
  for (int flap = 0; flap < 3; ++flap) {
    sendFromA(ssdpAliveMessage(root, bob.url("/d.xml"), 1800, lab.address(0)));
    ASSERT_TRUE(fixture::eventually(
        [&] { return reports.count(kDiscoveryUdn, kUpnpDeviceInvalid) > flap; }));
    if (flap < 2) sendFromA(ssdpByebyeMessage(root, lab.address(0)));
  }
  // Still failing, it is tried again on the back-off, not only once.
  ASSERT_TRUE(fixture::eventually([&] { return bob.hits("/d.xml") >= 4; }));
  EXPECT_TRUE(controlPoint->devices().empty());
  // It settles and answers: listed with nothing more sent.
  bob.serve("/d.xml", fixture::deviceDescription(kDiscoveryUdn));
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceAdded));
  ASSERT_TRUE(controlPoint->deviceByUDN(kDiscoveryUdn));
  // Listed, it is fetched no more: no failure is left to retry.
  EXPECT_FALSE(controlPoint->hasFailedLoads());
}

// A peer built to the protocol's order says byebye first and stops its servers a moment later:
// it still answers the first check, and goes at a later one.
TEST_F(UpnpDiscoveryTest, APeerThatStopsItsServersAfterItsByebyeLeavesWithinSeconds) {
  fixture::StaticServer bob;
  ASSERT_TRUE(openInA(bob));
  bob.serve("/d.xml", fixture::deviceDescription(kDiscoveryUdn));
  bob.serve("/service_description.xml", fixture::serviceDescription());
  ASSERT_TRUE(startControlPoint());
  CgUpnpSSDPNotify root{"upnp:rootdevice", std::string(kDiscoveryUdn) + "::upnp:rootdevice"};
  announceFromA(bob.url("/d.xml"), 1800);
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceAdded));
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(ssdpSendFrom(lab.address(0), kSSDPAddressV4, kSSDPPort,
                             {ssdpByebyeMessage(root, lab.address(0))}, 1, 0));
  }
  // It answers the first check, and stops its servers only after that.
  ASSERT_TRUE(fixture::eventually([&] { return bob.hits("/d.xml") >= 2; }));
  bob.serve("/d.xml", "gone");
  EXPECT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceRemoved));
  EXPECT_TRUE(fixture::eventually([&] { return controlPoint->devices().empty(); }));
}

// A failed load's retry and a byebye's checks wait on the platform clock: minutes of back-off
// and check times pass when a virtual clock moves, not in real time.
TEST_F(UpnpDiscoveryTest, RetriesAndByebyeChecksComeDueByTheClock) {
  lumra::test::ScopedVirtualClock clock;
  fixture::StaticServer bob;
  ASSERT_TRUE(openInA(bob));
  bob.serve("/service_description.xml", fixture::serviceDescription());
  controlPoint->options.retryBackoffSeconds = 60;
  controlPoint->options.maxRetryBackoffSeconds = 60;
  controlPoint->options.byebyeCheckDelaysMs = {60000, 120000, 180000};
  ASSERT_TRUE(startControlPoint());
  // Its description cannot be had yet: the load fails, and is tried again a minute later.
  announceFromA(bob.url("/d.xml"), 1800);
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceInvalid));
  bob.serve("/d.xml", fixture::deviceDescription(kDiscoveryUdn));
  clock.advance(60);
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceAdded));
  // It says byebye and answers the first two checks, a minute apart; then its server goes. A
  // second device announced behind the byebye tells when the byebye was heard: one listener
  // reads both, in order.
  const std::string other = "uuid:0a1b2c3d-0000-4000-8000-00000000a002";
  bob.serve("/e.xml", fixture::deviceDescription(other));
  const int loads = bob.hits("/d.xml");
  {
    NetnsScope a(lab.name(0));
    CgUpnpSSDPNotify root{"upnp:rootdevice", std::string(kDiscoveryUdn) + "::upnp:rootdevice"};
    CgUpnpSSDPNotify otherRoot{"upnp:rootdevice", other + "::upnp:rootdevice"};
    ASSERT_TRUE(ssdpSendFrom(lab.address(0), kSSDPAddressV4, kSSDPPort,
                             {ssdpByebyeMessage(root, lab.address(0)),
                              ssdpAliveMessage(otherRoot, bob.url("/e.xml"), 1800, lab.address(0))},
                             1, 0));
  }
  ASSERT_TRUE(reports.waitFor(other, kUpnpDeviceAdded));
  for (int check = 1; check <= 2; ++check) {
    clock.advance(60);
    ASSERT_TRUE(fixture::eventually([&] { return bob.hits("/d.xml") >= loads + check; })) << check;
  }
  bob.serve("/d.xml", "gone");
  EXPECT_EQ(reports.count(kDiscoveryUdn, kUpnpDeviceRemoved), 0);
  clock.advance(60);
  EXPECT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceRemoved));
  EXPECT_TRUE(
      fixture::eventually([&] { return controlPoint->deviceByUDN(kDiscoveryUdn) == nullptr; }));
}

// A peer whose server is at its cap takes a check's connection and closes it unanswered: it is
// there, so neither its byebye's checks nor a liveness check take it off; refused, it goes.
TEST_F(UpnpDiscoveryTest, ACheckClosedUnansweredAtAFullServerKeepsThePeer) {
  std::optional<fixture::StaticServer> bob(std::in_place);
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(bob->open(lab.address(0)));
  }
  bob->serve("/d.xml", fixture::deviceDescription(kDiscoveryUdn));
  bob->serve("/service_description.xml", fixture::serviceDescription());
  const int port = bob->port();
  const std::string location = bob->url("/d.xml");
  controlPoint->options.byebyeCheckDelaysMs = {50, 100, 150};
  ASSERT_TRUE(startControlPoint());
  announceFromA(location, 1800);
  ASSERT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceAdded));

  // Bob's server fills up.
  bob.reset();
  FullServer full;
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(full.open(lab.address(0), port));
  }
  auto listed = controlPoint->deviceByUDN(kDiscoveryUdn);
  ASSERT_TRUE(listed);
  {
    NetnsScope b(lab.name(1));
    EXPECT_TRUE(deviceAnswersAtLocation(*listed, 5));
  }
  CgUpnpSSDPNotify root{"upnp:rootdevice", std::string(kDiscoveryUdn) + "::upnp:rootdevice"};
  auto byebyeFromA = [&] {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(ssdpSendFrom(lab.address(0), kSSDPAddressV4, kSSDPPort,
                             {ssdpByebyeMessage(root, lab.address(0))}, 1, 0));
  };
  // A forged byebye, say: every one of its checks is closed unanswered, and the peer stays.
  int before = full.taken();
  byebyeFromA();
  ASSERT_TRUE(fixture::eventually([&] { return full.taken() >= before + 3; }));
  EXPECT_EQ(reports.count(kDiscoveryUdn, kUpnpDeviceRemoved), 0);

  // Its servers closed, the peer is refused: its byebye takes it off.
  full.close();
  {
    NetnsScope b(lab.name(1));
    EXPECT_FALSE(deviceAnswersAtLocation(*listed, 5));
  }
  byebyeFromA();
  EXPECT_TRUE(reports.waitFor(kDiscoveryUdn, kUpnpDeviceRemoved));
  EXPECT_TRUE(fixture::eventually([&] { return controlPoint->devices().empty(); }));
  EXPECT_EQ(reports.count(kDiscoveryUdn, kUpnpDeviceRemoved), 1);
}

TEST_F(UpnpDiscoveryTest, SettingAnEventedVariableNotifiesAndAnExpiredSubscriberIsDropped) {
  auto peerService = subscribeFromB(300);
  ASSERT_TRUE(peerService);
  ASSERT_TRUE(fixture::eventually([&] { return receivedEvents().size() == 1; }));  // initial
  auto own = device->services()[0];
  auto seen = [&](const char* name) { return peerService->stateVariableByName(name)->value; };
  NetnsScope a(lab.name(0));
  // Delivered before setValue returns; the peer has stored the value before it answered.
  own->stateVariableByName("TransferState")->setValue("sending");
  EXPECT_EQ(seen("TransferState"), "sending");
  ASSERT_TRUE(fixture::eventually([&] { return receivedEvents().size() == 2; }));
  EXPECT_EQ(receivedEvents()[1].name, "TransferState");
  EXPECT_EQ(receivedEvents()[1].value, "sending");
  EXPECT_EQ(receivedEvents()[1].seq, 1u);
  // A variable that sends no events notifies nobody.
  own->stateVariableByName("A_ARG_TYPE_String")->setValue("quiet");
  EXPECT_EQ(seen("A_ARG_TYPE_String"), "");
  // A subscription that ran out is dropped by the next event, which it does not receive.
  ASSERT_EQ(own->subscribers().size(), 1u);
  ASSERT_TRUE(own->renewSubscriber(own->subscribers()[0].sid, 1, nowSeconds() - 10));
  own->stateVariableByName("TransferState")->setValue("idle");
  EXPECT_TRUE(own->subscribers().empty());
  EXPECT_EQ(seen("TransferState"), "sending");
}

TEST(UpnpStartTest, NoUsableInterfaceFailsAtOnce) {
  fixture::ScopedInterfaceSource none({});
  auto device = CgUpnpDevice::create();
  ASSERT_TRUE(device->parseDescription(fixture::deviceDescription(kDiscoveryUdn)));
  EXPECT_FALSE(device->start());
  EXPECT_FALSE(device->isRunning());
  CgUpnpControlPoint controlPoint;
  EXPECT_FALSE(controlPoint.start());
  EXPECT_FALSE(controlPoint.isRunning());
}

}  // namespace
}  // namespace lumra::upnp
