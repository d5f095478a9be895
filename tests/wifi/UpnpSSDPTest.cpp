/*
 * Checks what the SSDP layer does with what it hears and sends: header parsing, the device key and
 * lease taken from a packet, the duplicate filter for searches, the size limit on the stack's own
 * messages, and how two servers bound to one port share incoming datagrams. The parsing and filter
 * tests feed fixed strings and fixed millisecond times, so nothing in them waits on the network.
 * The last test runs real listeners on loopback and steps through them with a mutex and condition
 * variable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "wifi/upnp/CgUpnpSSDP.h"

namespace lumra::upnp {
namespace {

using namespace std::chrono_literals;

TEST(UpnpSSDPTest, HeaderParsingTable) {
  CgUpnpSSDPPacket packet;
  // A blank line follows the first line, yet the headers after it are still expected to be read;
  // the line with an empty name is expected to be dropped, which leaves the six entries counted
  // below.
  packet.datagram.data =
      "NOTIFY * HTTP/1.1\r\n\r\nCache-Control:  max-age = 5 \r\nusn: uuid:abc::upnp:rootdevice\r\n"
      "NT:upnp:rootdevice::\r\n: no name\r\nEXT:\r\nLocation: http://10.0.0.1:1/d.xml\r\n"
      "NT: second\r\n";
  packet.parse();
  EXPECT_EQ(packet.firstLine, "NOTIFY * HTTP/1.1");
  EXPECT_EQ(packet.header("USN"), "uuid:abc::upnp:rootdevice");  // names ignore case
  EXPECT_EQ(packet.header("NT"), "upnp:rootdevice");  // trailing ':' cut, the first one wins
  EXPECT_EQ(packet.header("EXT"), "");
  EXPECT_TRUE(packet.headers.has("EXT"));
  EXPECT_EQ(packet.location(), "http://10.0.0.1:1/d.xml");
  // Spaces around and inside "max-age = 5" do not stop the number being read.
  EXPECT_EQ(packet.maxAge(), 5);
  EXPECT_EQ(packet.deviceKey(), "uuid:abc");
  EXPECT_EQ(packet.headers.entries.size(), 6u);

  struct Case {
    const char* usn;
    std::string key;
  };
  // The key is the USN up to "::", with trailing spaces cut. A null usn builds a 300-character
  // USN, whose key is expected to be cut to its first 127 characters.
  const Case keys[] = {{"uuid:x", "uuid:x"},
                       {"uuid:x  ::urn:a", "uuid:x"},
                       {"", ""},
                       {nullptr, std::string(127, 'k')}};
  for (const Case& c : keys) {
    CgUpnpSSDPPacket p;
    p.datagram.data = std::string("NOTIFY * HTTP/1.1\r\nUSN: ") +
                      (c.usn ? c.usn : std::string(300, 'k')) + "\r\n\r\n";
    p.parse();
    EXPECT_EQ(p.deviceKey(), c.key);
  }
}

TEST(UpnpSSDPTest, MaxAgeWithoutAReadableNumberIsTheDefaultLease) {
  // A number that is missing, empty, negative or unreadable gives 1800, zero is kept, and one too
  // large is capped at a year in seconds.
  const std::pair<const char*, int> cases[] = {
      {"max-age=5", 5},      {"max-age = +7", 7}, {"no-cache", 1800},
      {"max-age", 1800},     {"max-age=", 1800},  {"max-age=-5", 1800},
      {"max-age=abc", 1800}, {"max-age=0", 0},    {"max-age=99999999999", 86400 * 365}};
  for (const auto& [control, age] : cases) {
    CgUpnpSSDPPacket p;
    p.datagram.data = std::string("NOTIFY * HTTP/1.1\r\nCache-Control: ") + control + "\r\n\r\n";
    p.parse();
    EXPECT_EQ(p.maxAge(), age) << control;
  }
  CgUpnpSSDPPacket none;
  none.datagram.data = "NOTIFY * HTTP/1.1\r\n\r\n";
  none.parse();
  EXPECT_EQ(none.maxAge(), kUpnpDefaultLeaseSeconds);
}

TEST(UpnpSSDPTest, DuplicateWindow) {
  // The window is 2000 ms: a repeat 40 ms after the first is dropped, while 12100 is 2100 ms after
  // it and so is admitted.
  CgUpnpSSDPDuplicateFilter filter(2000);
  EXPECT_TRUE(filter.admit("10.0.0.2", 39400, "upnp:rootdevice", 10000));
  EXPECT_FALSE(filter.admit("10.0.0.2", 39400, "upnp:rootdevice", 10040));  // a repeat
  EXPECT_TRUE(filter.admit("10.0.0.2", 39400, "upnp:rootdevice", 12100));   // a new search
  EXPECT_TRUE(filter.admit("10.0.0.3", 39400, "upnp:rootdevice", 12100));
  // Searchers whose address, port and ST bytes add up alike are still two searchers.
  EXPECT_TRUE(filter.admit("10.203.0.12", 39400, "upnp:rootdevice", 20000));
  EXPECT_TRUE(filter.admit("10.203.0.21", 39400, "upnp:rootdevice", 20010));
  EXPECT_TRUE(filter.admit("10.203.0.1", 39402, "upnp:rootdevice", 20020));
  EXPECT_TRUE(filter.admit("10.203.0.1", 39420, "upnp:rootdevice", 20030));
  // This matches the exact searcher admitted at 20010, 30 ms earlier, so it is dropped; the four
  // above differ only in how their digits are arranged.
  EXPECT_FALSE(filter.admit("10.203.0.21", 39400, "upnp:rootdevice", 20040));
}

TEST(UpnpSSDPTest, DuplicateFilterForgetsItsOldestPastItsSize) {
  // The 60 s window is long enough that no entry ages out during the test, so only the size limit
  // can make the filter forget.
  CgUpnpSSDPDuplicateFilter filter(60000);
  const std::size_t many = CgUpnpSSDPDuplicateFilter::kMaxEntries + 10;
  for (std::size_t i = 0; i < many; ++i)
    EXPECT_TRUE(filter.admit("10.0.0.2", static_cast<int>(1000 + i), "ssdp:all", 1000));
  // Port 1000 was the first entry, so it was evicted once the count passed kMaxEntries; the newest
  // port is still held and stays rejected.
  EXPECT_TRUE(filter.admit("10.0.0.2", 1000, "ssdp:all", 1001));  // forgotten
  EXPECT_FALSE(filter.admit("10.0.0.2", static_cast<int>(1000 + many - 1), "ssdp:all", 1002));
}

TEST(UpnpSSDPTest, OwnMessagesFitIn512BytesAndLongerOnesAreNotSent) {
  const std::string udn = "uuid:0a1b2c3d-0000-4000-8000-00000000f001";
  const std::string type = "urn:schemas-upnp-org:service:LumraWifiTransfer:1";
  // The longest dotted address and port make these messages as long as these fields can make them.
  const std::string location = "http://255.255.255.254:65535/description.xml";
  for (const std::string& text :
       {ssdpAliveMessage({type, udn + "::" + type}, location, 1800, "255.255.255.254"),
        ssdpByebyeMessage({type, udn + "::" + type}, "255.255.255.254"),
        ssdpSearchMessage(type, 3, "255.255.255.254"),
        ssdpSearchResponse(type, udn + "::" + type, location, 1800)}) {
    EXPECT_LE(text.size(), kSSDPMaxMessageBytes) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
  }
  // A 600-byte search target pushes the message past kSSDPMaxMessageBytes, so the send is expected
  // to fail rather than go out.
  std::string tooLong = ssdpSearchMessage(std::string(600, 's'), 3, "127.0.0.1");
  EXPECT_FALSE(ssdpSendFrom("127.0.0.1", "127.0.0.1", 9, {tooLong}, 1, 0));
}

// Two listeners on one port, as a phone's device and control point are: datagrams sent straight
// to the port reach both, and one that takes only searches keeps room for them whatever floods
// the other.
TEST(UpnpSSDPListenerTest, EveryListenerOfAPortHearsEachDatagramAndAFloodCrowdsNoSearchOut) {
  const CgNetworkInterface loopback{"lo", "127.0.0.1", "255.0.0.0"};
  int port = 0;
  {
    // Binding to port 0 gets a free port; the probe closes at the end of the scope so both servers
    // can then open it.
    CgSocket probe(CgSocket::Type::datagram);
    ASSERT_TRUE(probe.bind(0, "127.0.0.1", true, false));
    port = probe.localPort();
  }
  CgUpnpSSDPServer searches(loopback), everything(loopback);
  ASSERT_TRUE(searches.openListener(port));
  ASSERT_TRUE(everything.openListener(port));
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> searched;
  int heard = 0;
  bool released = false;
  // Held on the first search until released, as a slow listener would be.
  searches.start(
      [&](CgUpnpSSDPPacket& packet, CgUpnpSSDPServer&) {
        std::unique_lock lock(mutex);
        searched.push_back(packet.header("ST"));
        changed.notify_all();
        // wait_for releases the mutex while it blocks, so the other listener keeps counting while
        // this handler stays stuck on the first search.
        changed.wait_for(lock, 30s, [&] { return released; });
      },
      ssdpIsSearch);
  everything.start([&](CgUpnpSSDPPacket&, CgUpnpSSDPServer&) {
    std::lock_guard lock(mutex);
    ++heard;
    changed.notify_all();
  });
  // Each datagram is waited for until the other listener has counted it, so the flood never
  // outruns delivery.
  auto sendAndWait = [&](const std::string& text, int heardAfter) {
    EXPECT_TRUE(ssdpSendFrom("127.0.0.1", "127.0.0.1", port, {text}, 1, 0));
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return heard >= heardAfter; });
  };
  ASSERT_TRUE(sendAndWait(ssdpSearchMessage("first", 1, "127.0.0.1"), 1));
  const std::string alive = ssdpAliveMessage({"upnp:rootdevice", "uuid:flood::upnp:rootdevice"},
                                             "http://127.0.0.1:1/d.xml", 1800, "127.0.0.1");
  // More announcements than a listener holds, each heard before the next goes.
  const int flood = static_cast<int>(CgUpnpSSDPServer::kMaxQueuedDatagrams) + 50;
  for (int i = 0; i < flood; ++i) ASSERT_TRUE(sendAndWait(alive, 2 + i));
  // The first search made heard 1 and the flood made it flood + 1, so the last search brings it to
  // flood + 2.
  ASSERT_TRUE(sendAndWait(ssdpSearchMessage("last", 1, "127.0.0.1"), flood + 2));
  {
    std::unique_lock lock(mutex);
    // Releasing lets the stuck handler return, so the queued "last" search can be handled.
    released = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return searched.size() == 2; }));
    EXPECT_EQ(searched, (std::vector<std::string>{"first", "last"}));
  }
  searches.stop();
  everything.stop();
}

}  // namespace
}  // namespace lumra::upnp
