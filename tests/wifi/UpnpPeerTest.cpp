/*
 * Checks the app's UPnP device and control point against independent peers in two network
 * namespaces: the lab's namespace 0 (A) holds the app's side, and namespace 1 (B) runs Python peer
 * scripts and tshark through lab.exec. SetUp builds the device from the fixture descriptions, but
 * nothing starts until a test calls startDevice, so its sockets open inside A. Peers report back
 * as key=value lines read by parseCounts, and tshark's capture comes back as tab-separated field
 * lines decoded by parseDissected.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/wifi/UpnpTestSupport.h"
#include "wifi/upnp/CgUpnpControlPoint.h"
#include "wifi/upnp/CgUpnpDevice.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra::upnp {
namespace {

using namespace std::chrono_literals;
using lumra::test::NetnsScope;

constexpr const char* kPeerUdn = "uuid:0a1b2c3d-0000-4000-8000-00000000d001";
constexpr const char* kDeviceType = "urn:schemas-upnp-org:device:LumraWifiTransfer:1";
constexpr const char* kPeerServiceType = "urn:schemas-upnp-org:service:LumraWifiTransfer:1";

// Joins the name to the directory given by LUMRA_WIFI_PEERS_DIR at build time.
std::string peerScript(const std::string& name) {
  return std::string(LUMRA_WIFI_PEERS_DIR) + "/" + name;
}

// Splits each line at its first '=', so "all=12" gives counts["all"] = 12. Lines without '=' are
// skipped, a repeated name keeps its last value, and a value std::stoi cannot read throws out of
// the test.
std::map<std::string, int> parseCounts(const std::string& output) {
  std::map<std::string, int> counts;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      counts[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
  }
  return counts;
}

// The app's device in namespace A; independent peers in namespace B.
class UpnpPeerTest : public testing::Test {
 protected:
  // An ASSERT here ends the test before its body runs. Each service gets the same fixture
  // description.
  void SetUp() override {
    ASSERT_TRUE(lab.ok()) << lab.error();
    device = CgUpnpDevice::create();
    ASSERT_TRUE(device->parseDescription(fixture::deviceDescription(kPeerUdn)));
    for (const auto& s : device->services())
      ASSERT_TRUE(s->parseDescription(fixture::serviceDescription()));
  }

  // Runs inside A like startDevice, and even when the test never started the device.
  void TearDown() override {
    NetnsScope a(lab.name(0));
    device->stop();
  }

  // The scope moves this thread into A only until start returns, so the device's sockets belong to
  // A.
  bool startDevice() {
    NetnsScope a(lab.name(0));
    return device->start();
  }

  lumra::test::NetworkNamespaceLab lab;
  std::shared_ptr<CgUpnpDevice> device;
};

TEST_F(UpnpPeerTest, RawSearchesAreFilteredCountedAndDeduplicated) {
  // A sender outside every subnet of A, whose datagrams A does not drop on reverse-path checks.
  ASSERT_TRUE(lab.ip(1, "addr add 10.203.9.2/24 dev veth0"));
  ASSERT_EQ(lumra::test::runCommand(lab.exec(0) + "sysctl -qw net.ipv4.conf.all.rp_filter=0 "
                                                  "net.ipv4.conf.veth0.rp_filter=0")
                .status,
            0);
  // The same 300 ms as the window argument passed to the script below.
  device->options.duplicateWindowMs = 300;
  // Every search of the script counted, however fast they come.
  device->options.searchBurst = 1000;
  ASSERT_TRUE(startDevice());
  auto result = lumra::test::runCommand(
      lab.exec(1) + "/usr/bin/python3 " + peerScript("ssdp_search.py") +
          " 10.203.0.2 10.203.9.2 300 " + kPeerUdn + " " + kDeviceType + " " + kPeerServiceType,
      60s);
  ASSERT_EQ(result.status, 0) << result.output;
  auto counts = parseCounts(result.output);
  EXPECT_EQ(counts["mx-3a"], 0);
  EXPECT_EQ(counts["mx-empty"], 0);
  EXPECT_EQ(counts["man-unquoted"], 0);
  EXPECT_EQ(counts["all"], 12);  // rootdevice, device type, UDN and the service, three times each
  EXPECT_EQ(counts["cut-at-512"], 0);
  EXPECT_EQ(counts["whole-in-512"], 3);
  EXPECT_EQ(counts["twice-in-window"], 3);
  EXPECT_EQ(counts["after-window"], 3);
  EXPECT_EQ(counts["off-subnet"], 0);
  // The operator[] reads above have inserted all nine names by now, so this fails only on extra
  // names the script printed. A name the script never printed reads as 0.
  EXPECT_EQ(counts.size(), 9u) << result.output;
}

// One datagram as tshark's own SSDP dissector read it.
struct DissectedDatagram {
  std::string source;
  std::string destination;
  // UDP length minus the 8-byte UDP header.
  int payloadBytes = 0;
  std::string method;
  std::string status;
  // Kept in arrival order with repeats, while headers keeps only the last value of each name.
  std::vector<std::string> headerNames;
  std::map<std::string, std::string> headers;
};

std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline drops a trailing empty field: "a\t\t" gives "a" and "", and this adds the third "".
  // Empty text gives no parts.
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// Fields: source, destination, UDP length, request method, response code (both from tshark's
// dissector) and the payload in hex, whose lines give the header order.
DissectedDatagram parseDissected(const std::string& line) {
  DissectedDatagram d;
  auto fields = splitOn(line, '\t');
  // Pads to six fields so a line with fields missing still indexes safely. Fields past the sixth
  // are dropped.
  fields.resize(6);
  d.source = fields[0];
  d.destination = fields[1];
  // "156" gives 148 payload bytes; an empty field gives 0.
  d.payloadBytes = fields[2].empty() ? 0 : std::stoi(fields[2]) - 8;
  d.method = fields[3];
  d.status = fields[4];
  std::string payload;
  // Two hex digits per byte. An odd trailing digit is ignored.
  for (std::size_t i = 0; i + 1 < fields[5].size(); i += 2)
    payload += static_cast<char>(std::stoi(fields[5].substr(i, 2), nullptr, 16));
  std::istringstream lines(payload);
  std::string text;
  std::getline(lines, text);  // the request or status line
  while (std::getline(lines, text)) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::size_t colon = text.find(':');
    // The blank line that ends the headers has no colon and is skipped. Any body line with a colon
    // would be read as a header.
    if (colon == std::string::npos) continue;
    std::string name = text.substr(0, colon);
    d.headerNames.push_back(name);
    // Splits at the first colon, so a Location keeps the colons of its URL. One space after the
    // colon is dropped: "EXT:" gives "" and "NTS: ssdp:alive" gives "ssdp:alive".
    d.headers[name] = text.substr(colon + 1 + (text.size() > colon + 1 && text[colon + 1] == ' '));
  }
  return d;
}

TEST_F(UpnpPeerTest, TsharkDissectsEveryMessageWithItsHeadersInOrder) {
  ASSERT_TRUE(lab.ip(1, "addr add 10.203.9.2/24 dev veth0"));
  lumra::test::TempDir dir;
  // -d decodes both ports as SSDP, -l flushes each line as it comes, and stderr goes to the log
  // that started() searches for "Capturing on".
  lumra::test::ChildProcess capture(
      lab.exec(0) +
      "tshark -i veth0 -l -n -p -d udp.port==37493,ssdp -d udp.port==39400,ssdp -Y ssdp "
      "-T fields -e ip.src -e ip.dst -e udp.length -e http.request.method -e http.response.code "
      "-e udp.payload -E separator=/t 2>" +
      dir.file("tshark.log"));
  // tshark loads every dissector before it captures, and dissects its first datagrams slowly: on
  // a busy machine both take long, so each wait lasts while tshark works.
  const auto tsharkWorks = [&] { return std::to_string(capture.cpuTicks()); };
  const auto started = [&] {
    return fixture::readFile(dir.file("tshark.log")).find("Capturing on") != std::string::npos;
  };
  // capture.wait(0ms) also ends the wait once tshark has exited, so a tshark that fails at start
  // is reported by the assertion below.
  lumra::test::runUntilProgressing([&] { return started() || capture.wait(0ms); }, tsharkWorks);
  ASSERT_TRUE(started()) << "tshark did not start";
  // The capture is live once a marker datagram sent from A shows up in it.
  bool live = false;
  // Each round sends a fresh marker and then drains lines until 200 ms pass with none, so a marker
  // that was not captured is simply tried again.
  lumra::test::runUntilProgressing(
      [&] {
        if (live) return true;
        {
          NetnsScope a(lab.name(0));
          ssdpSendFrom(lab.address(0), kSSDPAddressV4, kSSDPPort,
                       {"NOTIFY * HTTP/1.1\r\nNT: lumra:marker\r\n\r\n"}, 1, 0);
        }
        while (auto line = capture.readLine(200ms))
          if (parseDissected(*line).headers["NT"] == "lumra:marker") live = true;
        return live;
      },
      tsharkWorks);
  ASSERT_TRUE(live) << "tshark captured nothing";
  CgUpnpControlPoint controlPoint;
  {
    NetnsScope b(lab.name(1));
    ASSERT_TRUE(controlPoint.start());
  }
  ASSERT_TRUE(startDevice());
  // The control point has listed the device before the search, so the device's alive announcements
  // are already in the capture.
  ASSERT_TRUE(fixture::eventually([&] { return controlPoint.deviceByUDN(kPeerUdn) != nullptr; }));
  // Every datagram the capture shows from here on, the live-check markers left out.
  std::vector<DissectedDatagram> seen;
  // Skips output without a tab and the markers. The pointer it returns points into seen and lasts
  // only until the next push_back, which is why each caller uses it before calling again.
  auto readDatagram = [&]() -> const DissectedDatagram* {
    while (auto line = capture.readLine(10s)) {
      if (line->find('\t') == std::string::npos) continue;
      DissectedDatagram d = parseDissected(*line);
      if (d.headers["NT"] == "lumra:marker") continue;
      seen.push_back(std::move(d));
      return &seen.back();
    }
    return nullptr;
  };
  controlPoint.search("upnp:rootdevice");
  // The device answers after a random share of MX: it must not stop before it has.
  bool answered = false;
  // A null from readDatagram means 10 s without a line, which ends the wait and fails the
  // assertion below.
  while (!answered) {
    const DissectedDatagram* d = readDatagram();
    if (!d) break;
    answered = d->status == "200";
  }
  ASSERT_TRUE(answered) << "the device never answered the search";
  // Three broadcast searches for ssdp:all from B's address outside A's subnet, with MX 0. The loop
  // below counts them as offSubnet.
  ASSERT_EQ(lumra::test::runCommand(
                lab.exec(1) +
                "/usr/bin/python3 -c \"import socket; "
                "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                "s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1); "
                "s.bind(('10.203.9.2', 0)); "
                "m = b'M-SEARCH * HTTP/1.1\\r\\nHOST: 255.255.255.255:37493"
                "\\r\\nMAN: \\\"ssdp:discover\\\"\\r\\nMX: 0\\r\\nST: ssdp:all\\r\\n\\r\\n'; "
                "[s.sendto(m, ('255.255.255.255', 37493)) for _ in range(3)]\"")
                .status,
            0);
  {
    NetnsScope a(lab.name(0));
    // Stopping the device sends its byebyes. Both sides stop before reading on, so the rest of the
    // capture is finite.
    device->stop();
  }
  {
    NetnsScope b(lab.name(1));
    controlPoint.stop();
  }
  // Read until the byebye of every target has been seen (a capture may miss a repeat).
  std::set<std::string> byebyeTargets;
  // Four targets: rootdevice, device type, UDN and service type. The same four are expected in
  // aliveTargets.
  while (byebyeTargets.size() < 4) {
    const DissectedDatagram* d = readDatagram();
    if (!d) break;
    auto nts = d->headers.find("NTS");
    if (nts != d->headers.end() && nts->second == "ssdp:byebye") {
      byebyeTargets.insert(d->headers.at("NT"));
    }
  }
  // Ended before the assertion, so a failed assertion does not leave tshark running.
  capture.terminate();
  ASSERT_EQ(byebyeTargets.size(), 4u);

  using Names = std::vector<std::string>;
  // The exact order of header names per message kind. headerNames keeps repeats, so a duplicated
  // header fails the comparison too.
  const Names alive = {
      "Content-Length", "Server", "Cache-Control", "Location", "NTS", "NT", "USN", "HOST"};
  const Names byebye = {"Content-Length", "NTS", "NT", "USN", "HOST"};
  const Names search = {"Content-Length", "ST", "MX", "MAN", "HOST"};
  const Names answer = {"Cache-Control", "Date", "ST", "EXT", "SERVER", "USN", "Location"};
  std::set<std::string> aliveTargets;
  int searches = 0, answers = 0, offSubnet = 0;
  for (const DissectedDatagram& d : seen) {
    // Each SSDP payload must fit in 512 bytes.
    EXPECT_LE(d.payloadBytes, 512);
    EXPECT_NE(d.destination, "10.203.9.2");  // the off-subnet search got no answer
    if (d.method == "NOTIFY") {
      EXPECT_EQ(d.source, "10.203.0.1");
      EXPECT_EQ(d.destination, "255.255.255.255");
      bool isAlive = d.headers.at("NTS") == "ssdp:alive";
      EXPECT_EQ(d.headerNames, isAlive ? alive : byebye);
      if (isAlive) {
        aliveTargets.insert(d.headers.at("NT"));
        EXPECT_EQ(d.headers.at("Location"), "http://10.203.0.1:38400/description.xml");
        EXPECT_EQ(d.headers.at("Cache-Control"), "max-age=1800");
      }
    } else if (d.method == "M-SEARCH") {
      if (d.source == "10.203.9.2") {  // B's second address searches too, off A's subnet
        // The bool adds 1 for each search with ST ssdp:all.
        offSubnet += d.headers.at("ST") == "ssdp:all";
        continue;
      }
      ++searches;
      EXPECT_EQ(d.source, "10.203.0.2");
      EXPECT_EQ(d.headerNames, search);
      EXPECT_EQ(d.headers.at("MAN"), "\"ssdp:discover\"");
    } else if (d.status == "200") {
      ++answers;
      EXPECT_EQ(d.source, "10.203.0.1");
      EXPECT_EQ(d.headerNames, answer);
      // EXT must be present with an empty value, as in "EXT:".
      EXPECT_EQ(d.headers.at("EXT"), "");
    } else {
      ADD_FAILURE() << "unexpected datagram from " << d.source;
    }
  }
  EXPECT_EQ(aliveTargets,
            (std::set<std::string>{"upnp:rootdevice", kDeviceType, kPeerUdn, kPeerServiceType}));
  // Exact counts are the raw search test's business; a busy capture may miss a repeat.
  EXPECT_GE(searches, 1);
  EXPECT_GE(answers, 1);
  // Three is the most, one for each of the three search repeats.
  EXPECT_LE(answers, 3);    // the repeats of one search fall in the duplicate window
  EXPECT_GE(offSubnet, 1);  // it reached A, and went unanswered
}

TEST_F(UpnpPeerTest, GupnpControlPointCallsOurDevice) {
  // The listener runs on the device's own thread, so received is only touched under this mutex.
  std::mutex mutex;
  std::map<std::string, std::string> received;
  auto action = device->services()[0]->actionByName("FileShareReq");
  action->listener = [&](CgUpnpAction& a) {
    std::lock_guard lock(mutex);
    // Records every argument of the call. The "<&>" in inFiles checks that markup in a value comes
    // through unchanged.
    for (const auto& argument : a.arguments) received[argument.name()] = argument.value;
    a.setArgumentValue("outRetCode", "7");
    return true;
  };
  ASSERT_TRUE(startDevice());
  auto result = lumra::test::runCommand(
      lab.exec(1) + "/usr/bin/python3 " + peerScript("gupnp_control_point.py") +
          " veth0 http://10.203.0.1:38400/description.xml " + kPeerUdn + " " + kPeerServiceType +
          " '<ShareFileInfoList><&></ShareFileInfoList>' 2>/dev/null",
      60s);
  EXPECT_EQ(result.output, "outRetCode=7\n");
  std::lock_guard lock(mutex);
  EXPECT_EQ(received["inUuid"], "gupnp-peer");
  EXPECT_EQ(received["inFiles"], "<ShareFileInfoList><&></ShareFileInfoList>");
}

TEST_F(UpnpPeerTest, GupnpSubscriberReceivesOurEventsUntilItsSubscriptionRunsOut) {
  ASSERT_TRUE(startDevice());
  lumra::test::ChildProcess peer(lab.exec(1) + "/usr/bin/python3 " +
                                 peerScript("gupnp_subscriber.py") +
                                 " veth0 http://10.203.0.1:38400/description.xml " + kPeerUdn +
                                 " " + kPeerServiceType + " TransferState 2 2>/dev/null");
  // The script's first line once its subscription is in place.
  ASSERT_EQ(peer.readLine(30s).value_or(""), "subscribed");
  auto service = device->services()[0];
  ASSERT_TRUE(fixture::eventually([&] { return service->subscribers().size() == 1; }));
  EXPECT_EQ(peer.readLine(15s).value_or(""), "TransferState=");  // the initial event: unset
  // Stays in A until the test ends, so the event deliveries below run there.
  NetnsScope a(lab.name(0));
  service->stateVariableByName("TransferState")->setValue("sending");
  EXPECT_EQ(peer.readLine(15s).value_or(""), "TransferState=sending");
  // Once its time is over the subscriber is dropped by the next event and hears nothing more.
  ASSERT_EQ(peer.wait(15s), 0);  // it ends after two events, without unsubscribing
  ASSERT_EQ(service->subscribers().size(), 1u);
  // A one-second subscription counted from ten seconds ago has already run out. The event sent
  // next must drop it, as the check right after expects.
  ASSERT_TRUE(service->renewSubscriber(service->subscribers()[0].sid, 1, nowSeconds() - 10));
  service->stateVariableByName("TransferState")->setValue("idle");
  EXPECT_TRUE(service->subscribers().empty());
}

TEST_F(UpnpPeerTest, OurControlPointCallsAGupnpDevice) {
  // A different UDN from the app's own device.
  const std::string peerUdn = "uuid:0a1b2c3d-0000-4000-8000-00000000d002";
  lumra::test::TempDir folder;
  lumra::test::writeTextFile(folder.file("description.xml"), fixture::deviceDescription(peerUdn));
  lumra::test::writeTextFile(folder.file("service_description.xml"), fixture::serviceDescription());
  fixture::DeviceReports reports;
  CgUpnpControlPoint controlPoint;
  controlPoint.setDeviceListener([&](const std::string& u, int s) { reports.record(u, s); });
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(controlPoint.start());
  }
  // The peer gets A's address and the control point's search response port as arguments.
  lumra::test::ChildProcess peer(
      lab.exec(1) + "/usr/bin/python3 " + peerScript("gupnp_root_device.py") +
      " veth0 10.203.0.2 " + folder.path() + " 10.203.0.1 " +
      std::to_string(controlPoint.searchResponsePort()) + " 2>/dev/null");
  auto ready = peer.readLine(30s);
  // rfind from position 0 is a prefix test on the peer's ready line.
  ASSERT_TRUE(ready && ready->rfind("ready=http://10.203.0.2:", 0) == 0) << ready.value_or("");
  ASSERT_TRUE(reports.waitFor(peerUdn, kUpnpDeviceAdded));
  auto found = controlPoint.deviceByUDN(peerUdn);
  ASSERT_TRUE(found);
  auto service = found->serviceByType(kPeerServiceType);
  ASSERT_TRUE(service);
  auto action = service->actionByName("FileShareReq");
  ASSERT_TRUE(action);
  // The action is posted from A, where the control point was started.
  NetnsScope a(lab.name(0));
  action->setArgumentValue("inUuid", "me");
  ASSERT_TRUE(action->post());
  EXPECT_EQ(action->argument("outRetCode")->value, "gupnp-ok");
  // With inUuid set to "fault", the test expects the post to fail with status 402 and "Invalid
  // Args".
  action->setArgumentValue("inUuid", "fault");
  EXPECT_FALSE(action->post());
  EXPECT_EQ(action->status.code, 402);
  EXPECT_EQ(action->status.description, "Invalid Args");
  controlPoint.stop();
}

}  // namespace
}  // namespace lumra::upnp
