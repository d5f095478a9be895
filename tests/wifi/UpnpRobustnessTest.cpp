#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TempSandbox.h"
#include "tests/wifi/UpnpTestSupport.h"
#include "wifi/upnp/CgSocket.h"
#include "wifi/upnp/CgUpnpControlPoint.h"
#include "wifi/upnp/CgUpnpDevice.h"

namespace lumra::upnp {
namespace {

using namespace std::chrono_literals;
using lumra::test::NetnsScope;

constexpr const char* kRobustnessUdn = "uuid:0a1b2c3d-0000-4000-8000-00000000e001";

// A control point in B hearing announcements that A sends by hand, with hostile Locations.
class UpnpRobustnessTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lab.ok()) << lab.error();
    controlPoint.setDeviceListener([this](const std::string& u, int s) { reports.record(u, s); });
    NetnsScope b(lab.name(1));
    ASSERT_TRUE(controlPoint.start());
  }

  void TearDown() override {
    NetnsScope b(lab.name(1));
    controlPoint.stop();
  }

  void announceFromA(const std::string& location) {
    NetnsScope a(lab.name(0));
    std::string text =
        ssdpAliveMessage({"upnp:rootdevice", std::string(kRobustnessUdn) + "::upnp:rootdevice"}, location,
                         1800, lab.address(0));
    ASSERT_TRUE(ssdpSendFrom(lab.address(0), kSSDPAddressV4, kSSDPPort, {text}, 1, 0));
  }

  lumra::test::NetworkNamespaceLab lab;
  fixture::DeviceReports reports;
  CgUpnpControlPoint controlPoint;
};

TEST_F(UpnpRobustnessTest, OversizedAndEntityBombDescriptionsMakeTheDeviceInvalid) {
  fixture::StaticServer server;
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(server.open(lab.address(0)));
  }
  std::string huge = fixture::deviceDescription(kRobustnessUdn);
  huge.insert(huge.find("</root>"), std::string(10 * 1024 * 1024, ' '));
  server.serve("/huge.xml", huge);
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY l0 \"ha\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><root><device><UDN>" + std::string(kRobustnessUdn) +
            "</UDN><friendlyName>&l9;</friendlyName>"
            "</device></root>";
  server.serve("/laughs.xml", laughs);
  server.serve("/ok.xml", fixture::deviceDescription(kRobustnessUdn));
  server.serve("/service_description.xml", fixture::serviceDescription());

  announceFromA(server.url("/huge.xml"));
  ASSERT_TRUE(reports.waitFor(kRobustnessUdn, kUpnpDeviceInvalid));
  announceFromA(server.url("/laughs.xml"));
  ASSERT_TRUE(fixture::eventually([&] { return reports.count(kRobustnessUdn, kUpnpDeviceInvalid) == 2; }));
  EXPECT_TRUE(controlPoint.devices().empty());
  EXPECT_EQ(server.hits("/laughs.xml"), 1);
  // The same peer with a sound description is then taken.
  announceFromA(server.url("/ok.xml"));
  EXPECT_TRUE(reports.waitFor(kRobustnessUdn, kUpnpDeviceAdded));
}

TEST_F(UpnpRobustnessTest, TheDeviceListHasACap) {
  const std::string other = "uuid:0a1b2c3d-0000-4000-8000-00000000e002";
  fixture::StaticServer server;
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(server.open(lab.address(0)));
  }
  server.serve("/a.xml", fixture::deviceDescription(kRobustnessUdn));
  server.serve("/b.xml", fixture::deviceDescription(other));
  server.serve("/service_description.xml", fixture::serviceDescription());
  controlPoint.options.maxDevices = 1;
  announceFromA(server.url("/a.xml"));
  ASSERT_TRUE(reports.waitFor(kRobustnessUdn, kUpnpDeviceAdded));
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(ssdpSendFrom(lab.address(0), kSSDPAddressV4, kSSDPPort,
                             {ssdpAliveMessage({"upnp:rootdevice", other + "::upnp:rootdevice"},
                                               server.url("/b.xml"), 1800, lab.address(0))},
                             1, 0));
  }
  ASSERT_TRUE(reports.waitFor(other, kUpnpDeviceInvalid));
  EXPECT_EQ(server.hits("/b.xml"), 0);
  EXPECT_EQ(controlPoint.devices().size(), 1u);
}

TEST_F(UpnpRobustnessTest, ALocationThatNeverAnswersLeavesTheListReadable) {
  int silent = -1;
  {
    NetnsScope a(lab.name(0));
    silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, "10.203.0.1", &in.sin_addr);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    ASSERT_EQ(listen(silent, 4), 0);
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(silent, reinterpret_cast<sockaddr*>(&bound), &length);
  // An announcement is one datagram, which a busy machine may drop: it is sent again until the
  // control point comes to fetch, within a bound, rather than waited for on accept for ever.
  int connection = -1;
  for (int round = 0; round < 10 && connection < 0; ++round) {
    announceFromA("http://10.203.0.1:" + std::to_string(ntohs(bound.sin_port)) + "/d.xml");
    pollfd ready{silent, POLLIN, 0};
    if (poll(&ready, 1, 3000) == 1) connection = accept(silent, nullptr, nullptr);
  }
  ASSERT_GE(connection, 0) << "the control point never came to fetch";  // it is fetching now
  // The fetch holds no lock: the list answers while the peer keeps silent.
  EXPECT_TRUE(controlPoint.devices().empty());
  EXPECT_FALSE(controlPoint.deviceByUDN(kRobustnessUdn));
  EXPECT_EQ(reports.count(kRobustnessUdn, kUpnpDeviceInvalid), 0);
  // The fetch gives up on its own time-out.
  EXPECT_TRUE(reports.waitFor(kRobustnessUdn, kUpnpDeviceInvalid, 15s));
  close(connection);
  close(silent);
}

TEST_F(UpnpRobustnessTest, ATricklingLocationIsGivenUpAfterTheFetchTime) {
  // Each byte comes well within the per-read time-out; only the whole-fetch limit ends it.
  const char* script = R"PY(
import socket, time
s = socket.socket(); s.bind(("10.203.0.1", 0)); s.listen(4)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
for _ in range(200):
    c.sendall(b" "); time.sleep(0.25)
)PY";
  lumra::test::TempDir dir;
  lumra::test::writeTextFile(dir.file("trickle.py"), script);
  lumra::test::ChildProcess trickle(lab.exec(0) + "/usr/bin/python3 " + dir.file("trickle.py"));
  auto port = trickle.readLine(10s);
  ASSERT_TRUE(port);
  controlPoint.options.fetchTimeoutSeconds = 2;
  announceFromA("http://10.203.0.1:" + *port + "/d.xml");
  EXPECT_TRUE(reports.waitFor(kRobustnessUdn, kUpnpDeviceInvalid, 10s));
}

TEST_F(UpnpRobustnessTest, AHundredConnectionsAtOnceLeaveTheDeviceServing) {
  auto device = CgUpnpDevice::create();
  ASSERT_TRUE(device->parseDescription(fixture::deviceDescription(kRobustnessUdn)));
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(device->start());
  }
  std::vector<std::unique_ptr<CgSocket>> clients;
  {
    NetnsScope b(lab.name(1));
    for (int i = 0; i < 100; ++i) {
      auto client = std::make_unique<CgSocket>(CgSocket::Type::stream);
      if (client->connect("10.203.0.1", 38400, 5)) clients.push_back(std::move(client));
    }
  }
  EXPECT_EQ(clients.size(), 100u);
  // Each half-sent request holds a connection thread until the server's time-out; the rest are
  // closed at accept. Then every client hangs up and the device answers a normal request.
  for (auto& c : clients) c->sendAll("GET /description.xml HTTP/1.1\r\nHOST: x\r\n");
  clients.clear();
  NetnsScope b(lab.name(1));
  CgHttpRequest request;
  request.method = "GET";
  request.uri = "/description.xml";
  CgHttpResponse response;
  // The connection threads notice the hang-ups a moment later; until then new ones are closed.
  EXPECT_TRUE(fixture::eventually([&] {
    response = postHttpRequest(request, "10.203.0.1", 38400);
    return response.statusCode == 200;
  }));
  EXPECT_NE(response.body.find(kRobustnessUdn), std::string::npos);
  // A body far beyond the limit is refused with 400 before it is read.
  CgHttpRequest big;
  big.method = "POST";
  big.uri = "/wifi-transfer/control";
  big.headers.set("SOAPACTION", "\"x#y\"");
  big.body.assign(10 * 1024 * 1024, 'x');
  big.headers.setInt("Content-Length", static_cast<long long>(big.body.size()));
  EXPECT_NE(postHttpRequest(big, "10.203.0.1", 38400).statusCode, 200);
  NetnsScope a(lab.name(0));
  device->stop();
}

}  // namespace
}  // namespace lumra::upnp
