#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempSandbox.h"
#include "tests/wifi/UpnpTestSupport.h"
#include "wifi/upnp/CgHttp.h"
#include "wifi/upnp/CgHttpServer.h"
#include "wifi/upnp/CgNetworkInterface.h"
#include "wifi/upnp/CgSoap.h"
#include "wifi/upnp/CgSocket.h"

namespace lumra::upnp {
namespace {

using namespace std::chrono_literals;

TEST(UpnpInterfaceTest, FiltersAndChoosesBySubnet) {
  const unsigned up = IFF_UP;
  std::vector<CgInterfaceEntry> entries = {
      {"lo", "127.0.0.1", "255.0.0.0", up | IFF_LOOPBACK},
      {"eth0", "10.0.0.2", "255.0.0.0", up},
      {"eth0", "", "", up},                          // another address family
      {"down0", "172.16.0.2", "255.255.0.0", 0},     // not up
      {"pdp_ip0", "100.64.0.2", "255.192.0.0", up},  // cellular data
      {"tun0", "10.8.0.2", "255.255.255.255", up},   // point to point
      {"wlan0", "192.168.1.2", "255.255.255.0", up},
  };
  auto usable = filterUsableInterfaces(entries, {});
  ASSERT_EQ(usable.size(), 2u);
  EXPECT_EQ(usable[0].address, "10.0.0.2");
  EXPECT_EQ(usable[1].address, "192.168.1.2");
  EXPECT_EQ(filterUsableInterfaces(entries, {"wlan0"}).size(), 1u);

  EXPECT_EQ(interfaceAddressForRemote("192.168.1.9", usable), "192.168.1.2");
  EXPECT_EQ(interfaceAddressForRemote("10.200.3.4", usable), "10.0.0.2");
  EXPECT_EQ(interfaceAddressForRemote("8.8.8.8", usable), "10.0.0.2");
  EXPECT_FALSE(interfaceForRemote("8.8.8.8", usable));
  EXPECT_EQ(interfaceAddressForRemote("8.8.8.8", {}), "127.0.0.1");

  fixture::ScopedInterfaceSource installed(entries);
  EXPECT_EQ(usableInterfaces().size(), 2u);
}

TEST(UpnpHttpTest, HostHeaderAndReasonPhrases) {
  EXPECT_EQ(httpHostHeader("10.0.0.1", 80), "10.0.0.1");
  EXPECT_EQ(httpHostHeader("10.0.0.1", 38400), "10.0.0.1:38400");
  EXPECT_EQ(httpHostHeader("fe80::1", 0), "[fe80::1]");
  EXPECT_EQ(httpReasonPhrase(408), "Request Time-out");
  EXPECT_EQ(httpReasonPhrase(505), "HTTP Version not supported");
  EXPECT_EQ(httpReasonPhrase(299), "Unknown");
}

// A connection to the loopback port from `source`, one of the loopback's many addresses, with
// a receive buffer of `receiveBuffer` bytes when above 0. -1 when it fails.
int connectLoopback(int port, const char* source = nullptr, int receiveBuffer = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Before connecting, so that the window offered never grows past it.
  if (receiveBuffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (!test::ConnectFrom(fd, source ? source : "127.0.0.1", static_cast<std::uint16_t>(port))) {
    close(fd);
    return -1;
  }
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// A stack server on the loopback that answers every request with its method, URI and body.
class UpnpHttpServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.open("127.0.0.1", 0));
    server.setListener([this](CgHttpRequest& request) {
      ++calls;
      CgHttpResponse response;
      response.statusCode = 200;
      response.setBody(request.method + " " + request.uri + " " + request.body, "text/plain");
      request.postResponse(std::move(response));
    });
    ASSERT_TRUE(server.start());
    base = "http://127.0.0.1:" + std::to_string(server.port());
  }

  int connectRaw(const char* source = nullptr) { return connectLoopback(server.port(), source); }

  // Sends the text and reads until the server closes (or 10 s).
  std::string exchange(const std::string& text) {
    int fd = connectRaw();
    EXPECT_GE(fd, 0);
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, size_t(n));
    close(fd);
    return reply;
  }

  CgHttpServer server;
  std::atomic<int> calls{0};
  std::string base;
};

TEST_F(UpnpHttpServerTest, MissingHostIs400AndKeepsTheConnection) {
  auto result =
      test::runCommand("curl -s -o /dev/null -H 'Host:' -w '%{http_code} %{num_connects}\\n' " +
                       base + "/a " + base + "/b");
  EXPECT_EQ(result.output, "400 1\n400 0\n");
  EXPECT_EQ(calls, 0);
  result = test::runCommand("curl -s --http1.0 -w ' %{http_code}' " + base + "/x");
  EXPECT_EQ(result.output, "GET /x  200");
  // HTTP/1.0 closes after the answer: the read below ends without a time-out.
  std::string reply = exchange("GET /y HTTP/1.0\r\n\r\n");
  EXPECT_NE(reply.find("200 OK"), std::string::npos);
  EXPECT_NE(reply.find("GET /y"), std::string::npos);
}

TEST_F(UpnpHttpServerTest, OversizedOrTruncatedInputIsRefused) {
  std::string headers;
  for (int i = 0; i < 70; ++i) headers += "X-" + std::to_string(i) + ": v\r\n";
  struct Case {
    std::string text;
    const char* expect;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nHOST: h\r\nContent-Length: 300000\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nHOST: h\r\n" + headers + "\r\n", "400 Bad Request"},
      // A chunked body cut short is not handed on.
      {"POST / HTTP/1.1\r\nHOST: h\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc",
       "400 Bad Request"},
      {"BROKEN\r\n\r\n", "400 Bad Request"},
  };
  for (const Case& c : cases) {
    int fd = connectRaw();
    send(fd, c.text.data(), c.text.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, size_t(n));
    close(fd);
    EXPECT_NE(reply.find(c.expect), std::string::npos) << c.text.substr(0, 40);
  }
  EXPECT_EQ(calls, 0);
  std::string chunked = exchange(
      "POST /c HTTP/1.1\r\nHOST: h\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_NE(chunked.find("POST /c abcde"), std::string::npos);
}

TEST_F(UpnpHttpServerTest, CapsConnectionsAndStopJoinsThemAll) {
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i) fds.push_back(connectRaw());
  // Past the cap each new connection takes the place of the oldest idle one: 4 are closed, and
  // 16 stay open.
  std::vector<bool> closed(fds.size(), false);
  int closedByServer = 0;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline &&
         (closedByServer < 4 || server.connectionCount() < 16)) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      char c;
      if (!closed[i] && recv(fds[i], &c, 1, MSG_DONTWAIT) == 0) {
        closed[i] = true;
        ++closedByServer;
      }
    }
    usleep(1000);  // the server closes the extra connections from its accept thread
  }
  EXPECT_EQ(closedByServer, 4);
  EXPECT_EQ(server.connectionCount(), 16u);
  server.stop();  // returns only after every connection thread has ended
  EXPECT_EQ(server.connectionCount(), 0u);
  for (int fd : fds) close(fd);
}

// One host's idle kept-alive connections fill the server: another host is still served, in the
// place of the oldest of them, and only a host with nothing idle to give up is turned away.
TEST_F(UpnpHttpServerTest, AtItsCapTheServerMakesRoomFromTheHostHoldingMost) {
  std::vector<int> held;
  for (int i = 0; i < 16; ++i) held.push_back(connectRaw("127.0.0.2"));
  ASSERT_TRUE(fixture::eventually([&] { return server.connectionCount() == 16; }));
  int other = connectRaw("127.0.0.3");
  ASSERT_GE(other, 0);
  const std::string request = "GET /check HTTP/1.1\r\nHOST: h\r\n\r\n";
  send(other, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[4096];
  ssize_t n = recv(other, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buffer, size_t(n)).find("GET /check"), std::string::npos);
  char c;
  EXPECT_EQ(recv(held[0], &c, 1, 0), 0);  // the oldest of the crowd was closed
  EXPECT_EQ(server.connectionCount(), 16u);
  close(other);
  for (int fd : held) close(fd);
}

// Sixteen connections from one address, each pipelining 400 requests and never reading an
// answer, against a server whose 32 KB answers soon fill what both kernels hold: every
// connection thread ends up in a send that makes no progress.
class UpnpHttpStalledReaderTest : public testing::Test {
 protected:
  void startServer(int timeoutSeconds) {
    CgHttpServerLimits limits;
    limits.socketTimeoutSeconds = timeoutSeconds;
    server.setLimits(limits);
    ASSERT_TRUE(server.open("127.0.0.1", 0));
    server.setListener([](CgHttpRequest& request) {
      CgHttpResponse response;
      response.statusCode = 200;
      response.setBody(std::string(32 * 1024, 'x'), "text/plain");
      request.postResponse(std::move(response));
    });
    ASSERT_TRUE(server.start());
    std::string pipeline;
    for (int i = 0; i < 400; ++i) pipeline += "GET /description.xml HTTP/1.1\r\nHOST: h\r\n\r\n";
    for (int i = 0; i < 16; ++i) {
      int fd = connectLoopback(server.port(), "127.0.0.2", 4096);
      ASSERT_GE(fd, 0);
      readers.push_back(fd);
      // What the kernels take now is plenty: the answers to it already fill them.
      ASSERT_GT(send(fd, pipeline.data(), pipeline.size(), MSG_NOSIGNAL | MSG_DONTWAIT), 0);
    }
    ASSERT_TRUE(fixture::eventually([&] { return server.connectionCount() == 16; }));
  }

  void TearDown() override {
    server.stop();
    for (int fd : readers) close(fd);
  }

  // Connections the server has dropped, as their clients see it (reset or closed).
  int droppedReaders() const {
    int dropped = 0;
    for (int fd : readers) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP))) ++dropped;
    }
    return dropped;
  }

  // A request from another address (127.0.0.1), answered in full.
  bool probeServed() {
    CgHttpRequest request;
    request.method = "GET";
    request.uri = "/probe";
    request.timeoutSeconds = 5;
    CgHttpResponse response = postHttpRequest(request, "127.0.0.1", server.port());
    return response.statusCode == 200 && response.body.size() == 32 * 1024;
  }

  CgHttpServer server;
  std::vector<int> readers;
};

// With a time-out far longer than the test, only making room at the cap can serve the probe.
TEST_F(UpnpHttpStalledReaderTest, AtTheCapAReaderThatTakesNothingGivesWayFirst) {
  startServer(600);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(fixture::eventually([&] { return probeServed(); }));
  // The one that made room is reset a moment after its thread lets go.
  EXPECT_TRUE(fixture::eventually([&] { return droppedReaders() >= 1; }));
  // Stopping wakes the sends still blocked, without waiting out their time-out.
  server.stop();
  EXPECT_EQ(server.connectionCount(), 0u);
}

// A send that makes no progress for the time-out ends its connection, whatever is still queued.
TEST_F(UpnpHttpStalledReaderTest, ReadersThatTakeNothingAreDroppedAfterTheTimeOut) {
  startServer(1);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(fixture::eventually([&] { return droppedReaders() == 16; }))
      << droppedReaders() << " of 16 dropped";
  EXPECT_EQ(server.connectionCount(), 0u);
  EXPECT_TRUE(probeServed());
}

TEST(UpnpSoapClientTest, RetriesAsMPostAfter405AndJoinsChunks) {
  // A fake peer: 405 to the first request, then a chunked SOAP answer to the second, printing
  // the second request's method and headers.
  const char* script = R"PY(
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
print(s.getsockname()[1], flush=True)
def read_request(c):
    data = b""
    while b"\r\n\r\n" not in data:
        data += c.recv(4096)
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length": length = int(v)
    while len(body) < length: body += c.recv(4096)
    return head.decode()
c, _ = s.accept(); read_request(c)
c.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n"); c.close()
c, _ = s.accept(); head = read_request(c)
for line in head.split("\r\n"): print(line, flush=True)
body = b'<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><u:XResponse xmlns:u="urn:t"><out>ok</out></u:XResponse></s:Body></s:Envelope>'
c.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + b"%x\r\n" % 20 + body[:20] + b"\r\n" + b"%x\r\n" % (len(body) - 20) + body[20:] + b"\r\n0\r\n\r\n")
c.close()
)PY";
  test::TempDir dir;
  test::writeTextFile(dir.file("peer.py"), script);
  test::ChildProcess peer("/usr/bin/python3 " + dir.file("peer.py"));
  auto port = peer.readLine(10s);
  ASSERT_TRUE(port);
  CgHttpRequest request;
  request.method = "POST";
  request.uri = "/control";
  request.headers.set("Content-Type", kSoapContentType);
  request.headers.set("SOAPACTION", "\"urn:t#X\"");
  request.body = "<x/>";
  request.headers.setInt("Content-Length", 4);
  std::unique_ptr<CgXmlNode> envelope;
  CgHttpResponse response = soapPost(request, "127.0.0.1", std::stoi(*port), envelope);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.headers.intValue("Content-Length"),
            static_cast<long long>(response.body.size()));
  ASSERT_TRUE(envelope);
  ASSERT_TRUE(soapResponseBodyElement(*envelope));
  EXPECT_EQ(soapResponseBodyElement(*envelope)->childValue("out"), "ok");
  std::string seen = peer.readAll(10s);
  EXPECT_NE(seen.find("M-POST /control HTTP/1.1"), std::string::npos) << seen;
  EXPECT_NE(seen.find("MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01"),
            std::string::npos);
  EXPECT_NE(seen.find("01-SOAPACTION: \"urn:t#X\""), std::string::npos);
  EXPECT_EQ(seen.find("\nSOAPACTION"), std::string::npos);
}

TEST(UpnpSoapTest, FaultRoundTripAndBodyLookup) {
  CgHttpResponse fault = soapFault(401, "Invalid Action");
  EXPECT_EQ(fault.statusCode, 500);
  auto envelope = parseXml(fault.body);
  ASSERT_TRUE(envelope);
  int code = 0;
  std::string description;
  ASSERT_TRUE(soapReadFault(*envelope, code, description));
  EXPECT_EQ(code, 401);
  EXPECT_EQ(description, "Invalid Action");
  auto request = parseXml(
      "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><u:A/></e:Body>"
      "</e:Envelope>");
  ASSERT_TRUE(soapRequestBody(*request));
  auto foreign = parseXml("<e:Envelope xmlns:e=\"urn:other\"><e:Body/></e:Envelope>");
  EXPECT_FALSE(soapRequestBody(*foreign));
}

}  // namespace
}  // namespace lumra::upnp
