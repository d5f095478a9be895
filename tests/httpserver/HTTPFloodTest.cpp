#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpServer/HTTP/WebSocket.h"
#include "tests/httpserver/HTTPTestSupport.h"
#include "tests/httpserver/SocketTestSupport.h"
#include "tests/httpserver/TestConnections.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestCertificates.h"

namespace lumra {
namespace {

using test::RunCommand;
using test::ServerFixture;
using test::ShellQuote;
using test::WriteFile;

// Ends the process with a failure when it is not dismissed within `seconds`: a server that hangs
// for good fails its test instead of hanging the suite.
class HangWatchdog {
 public:
  explicit HangWatchdog(int seconds)
      : thread_([this, seconds] {
          std::unique_lock lock(mutex_);
          if (cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) return;
          std::fprintf(stderr, "The server hung: no progress within %d s\n", seconds);
          std::_Exit(1);
        }) {}
  ~HangWatchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  HangWatchdog(const HangWatchdog&) = delete;
  HangWatchdog& operator=(const HangWatchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The first bytes of a ClientHello, and no more.
const std::string kFloodHalfClientHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);

// Serves over TLS with an identity of the test CA when `secure()` is set, else in the clear, and
// remembers the queue of the last connection that began, so that a test can wait until a
// connection's start has run.
class FloodConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  static std::atomic<bool>& secure() {
    static std::atomic<bool> value{false};
    return value;
  }
  static TLSIdentity& identity() {
    static TLSIdentity id;
    return id;
  }
  static std::atomic<int>& started() {
    static std::atomic<int> count{0};
    return count;
  }
  static dispatch_queue_t& queue() {
    static dispatch_queue_t q;
    return q;
  }
  bool isSecureServer() override {
    queue() = connectionQueue();
    ++started();
    return secure();
  }
  std::vector<TLSIdentity> sslIdentityAndCertificates() override { return {identity()}; }
};

// A test CA, FloodConnection set up for plain or TLS service, and a server of it; the class's
// switches are put back when it goes.
class FloodServer {
 public:
  explicit FloodServer(bool secure) : ca_(certs_.path(), "Lumra Flood Test CA") {
    auto leaf = ca_.issue("server", {"localhost"}, {"127.0.0.1"});
    FloodConnection::identity() = {test::ReadFile(leaf.certificateFile),
                                   test::ReadFile(leaf.keyFile)};
    FloodConnection::secure() = secure;
    FloodConnection::started() = 0;
    fixture_.emplace(HTTPServer::connectionClassOf<FloodConnection>());
    WriteFile(fixture_->file("f"), "served");
    url_ = std::string(secure ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(fixture_->port()) + "/f";
  }
  ~FloodServer() {
    fixture_.reset();
    FloodConnection::secure() = false;
    FloodConnection::queue() = nullptr;
  }

  ServerFixture& operator*() { return *fixture_; }
  ServerFixture* operator->() { return &*fixture_; }
  // A GET of "/f" with curl (trusting the test CA); its body.
  std::string get() {
    return RunCommand("curl -s --max-time 10 --cacert " + ShellQuote(ca_.certificateFile()) + " " +
                      ShellQuote(url_))
        .output;
  }

 private:
  test::TempDir certs_;
  test::TestCertificateAuthority ca_;
  std::optional<ServerFixture> fixture_;
  std::string url_;
};

// A handshake that never finishes holds its connection no longer than a request header may
// take: a client that sends nothing and one that stops inside its ClientHello both close at the
// deadline, and a real client is served after them.
TEST(HTTPFloodTest, UnfinishedTLSHandshakesCloseAtTheHeaderDeadline) {
  test::ScopedVirtualClock clock;
  FloodServer f(true);
  int silent = test::ConnectClient(f->port());
  int half = test::ConnectClient(f->port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(half, 0);
  test::SendAll(half, kFloodHalfClientHello);
  ASSERT_TRUE(test::runUntil([] { return FloodConnection::started() == 2; }));
  // The deadline is set right after the start asks whether to speak TLS; a look at the shared
  // connection queue waits until both starts have finished.
  dispatch_sync(FloodConnection::queue(), [] {});
  clock.advance(59);
  EXPECT_FALSE(test::ClosedByPeer(silent, 100));
  EXPECT_FALSE(test::ClosedByPeer(half, 100));
  clock.advance(2);
  EXPECT_TRUE(test::ClosedByPeer(silent));
  EXPECT_TRUE(test::ClosedByPeer(half));
  EXPECT_TRUE(test::runUntil([&] { return f->server().numberOfHTTPConnections() == 0; }));
  ::close(silent);
  ::close(half);
  // openssl's client finishes its handshake and asks for the file.
  auto reply = RunCommand(
      "printf 'GET /f HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n' | "
      "timeout 10 openssl s_client -quiet -connect 127.0.0.1:" +
      std::to_string(f->port()) + " 2>/dev/null");
  EXPECT_NE(reply.output.find("\r\n\r\nserved"), std::string::npos) << reply.output;
  EXPECT_EQ(f.get(), "served");
}

// At the cap a new client is served at once: the connections that have not sent a whole
// request header yet (a TLS handshake included) make room, oldest first, and they are taken from
// the host that holds most of them, so another host's idle connection stays.
TEST(HTTPFloodTest, AtTheCapTheFloodingHostLosesItsOldestIdleConnections) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "TLS" : "plain");
    test::ScopedSetting cap("httpserver.max_connections", "20");
    FloodServer f(secure);
    int bystander = test::ConnectClientFrom("127.0.0.3", f->port());
    ASSERT_GE(bystander, 0);
    ASSERT_TRUE(test::runUntil([&] { return f->server().numberOfHTTPConnections() == 1; }));
    std::vector<int> flood;
    for (int i = 0; i < 40; ++i) {
      int fd = test::ConnectClientFrom("127.0.0.2", f->port());
      ASSERT_GE(fd, 0) << i;
      if (secure) test::SendAll(fd, kFloodHalfClientHello);
      flood.push_back(fd);
    }
    // The bystander and 19 of the flood fill the cap; each later one closes the oldest.
    for (std::size_t i = 0; i <= 20; ++i) EXPECT_TRUE(test::ClosedByPeer(flood[i])) << i;
    ASSERT_TRUE(test::runUntil([&] { return f->server().numberOfHTTPConnections() == 20; }));
    for (std::size_t i = 21; i < flood.size(); ++i) {
      EXPECT_FALSE(test::ClosedByPeer(flood[i], 0)) << i;
    }
    EXPECT_EQ(f.get(), "served");
    EXPECT_TRUE(test::ClosedByPeer(flood[21]));
    EXPECT_FALSE(test::ClosedByPeer(bystander, 100));
    if (!secure) {
      test::SendAll(bystander, "GET /f HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      char buffer[256] = {};
      ASSERT_GT(::recv(bystander, buffer, sizeof buffer - 1, 0), 0);
      EXPECT_EQ(std::string(buffer).rfind("HTTP/1.1 200", 0), 0u) << buffer;
    }
    for (int fd : flood) ::close(fd);
    ::close(bystander);
  }
}

// Reports each read that took bytes and then had to wait: a request whose body is on its way.
class FloodBusyConnection : public test::EchoConnection {
 public:
  using EchoConnection::EchoConnection;
  static std::atomic<int>& partialReads() {
    static std::atomic<int> count{0};
    return count;
  }
  void socketDidReadPartialDataOfLengthTag(const std::shared_ptr<GCDAsyncSocket>&, std::size_t,
                                           long) override {
    ++partialReads();
  }
};

// When every connection is in the middle of a request there is nothing to make room with: a
// connection past the cap is closed at once, and served again once there is room.
TEST(HTTPFloodTest, PastTheCapWithEveryConnectionBusyANewOneIsClosed) {
  test::ScopedSetting cap("httpserver.max_connections", "2");
  FloodBusyConnection::partialReads() = 0;
  ServerFixture f(HTTPServer::connectionClassOf<FloodBusyConnection>());
  WriteFile(f.file("f"), "x");
  std::vector<int> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(test::ConnectClient(f.port()));
    test::SendAll(busy.back(), "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhalf");
  }
  ASSERT_TRUE(test::runUntil([] { return FloodBusyConnection::partialReads() == 2; }));
  int third = test::ConnectClient(f.port());
  EXPECT_TRUE(test::ClosedByPeer(third));
  EXPECT_EQ(f.server().numberOfHTTPConnections(), 2u);
  ::close(third);
  for (int fd : busy) ::close(fd);
  ASSERT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() == 0; }));
  EXPECT_EQ(RunCommand("curl -s --max-time 10 " + ShellQuote(f.url("/f"))).output, "x");
}

// Also serves WebSockets at "/ws".
class FloodWebSocketConnection : public FloodBusyConnection {
 public:
  using FloodBusyConnection::FloodBusyConnection;
  std::shared_ptr<WebSocket> webSocketForURI(const std::string& path) override {
    if (path != "/ws") return nullptr;
    return WebSocket::create(*request, asyncSocket);
  }
};

// Sends a request on `fd` and reads one reply of a small body whole: its text.
std::string FloodAsk(int fd, const std::string& request) {
  test::SendAll(fd, request);
  std::string reply;
  char buffer[4096];
  for (int i = 0; i < 100 && reply.find("\r\n\r\nx") == std::string::npos; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return reply;
}

// A host that fills the cap with WebSockets or with requests whose bodies are on their way
// locks nobody out: what it holds beyond its share makes room for a client of another host.
TEST(HTTPFloodTest, AHostHoldingTheCapWithBusyConnectionsMakesRoomForAnother) {
  struct Case {
    const char* name;
    std::string request;
  };
  for (const Case& c :
       {Case{"WebSockets",
             "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"},
        Case{"request bodies on their way",
             "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhalf"}}) {
    SCOPED_TRACE(c.name);
    test::ScopedSetting cap("httpserver.max_connections", "6");
    FloodBusyConnection::partialReads() = 0;
    ServerFixture f(HTTPServer::connectionClassOf<FloodWebSocketConnection>());
    WriteFile(f.file("f"), "x");
    bool webSockets = c.request.find("Upgrade") != std::string::npos;
    std::vector<int> flood;
    for (int i = 0; i < 6; ++i) {
      flood.push_back(test::ConnectClientFrom("127.0.0.2", f.port()));
      ASSERT_GE(flood.back(), 0);
      test::SendAll(flood.back(), c.request);
    }
    ASSERT_TRUE(test::runUntil([&] {
      return webSockets ? f.server().numberOfWebSocketConnections() == 6
                        : FloodBusyConnection::partialReads() == 6;
    }));
    // More of the same host is refused: it holds its share and more.
    int more = test::ConnectClientFrom("127.0.0.2", f.port());
    EXPECT_TRUE(test::ClosedByPeer(more));
    ::close(more);
    int client = test::ConnectClientFrom("127.0.0.1", f.port());
    ASSERT_GE(client, 0);
    EXPECT_NE(FloodAsk(client, "GET /f HTTP/1.1\r\nHost: x\r\n\r\n").find("\r\n\r\nx"),
              std::string::npos);
    ::close(client);
    // The one quiet the longest, the first, made room.
    EXPECT_TRUE(test::ClosedByPeer(flood[0]));
    for (int fd : flood) ::close(fd);
  }
}

// With one connection per address, the flood's silent connections make room before a client
// whose request header is arriving, and before its kept-alive connections between requests.
TEST(HTTPFloodTest, AtTheCapASlowClientOutlastsAFloodFromManyAddresses) {
  test::ScopedSetting cap("httpserver.max_connections", "20");
  ServerFixture f;
  WriteFile(f.file("f"), "x");
  std::vector<int> keptAlive;
  for (int i = 0; i < 3; ++i) {
    keptAlive.push_back(test::ConnectClientFrom("127.0.0.5", f.port()));
    ASSERT_NE(FloodAsk(keptAlive.back(), "GET /f HTTP/1.1\r\nHost: x\r\n\r\n").find("\r\n\r\nx"),
              std::string::npos);
  }
  int slow = test::ConnectClientFrom("127.0.0.5", f.port());
  test::SendAll(slow, "GET /f HTTP/1.1\r\nHost: x\r\n");
  ASSERT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() == 4; }));
  std::vector<int> flood;
  for (int i = 0; i < 40; ++i) {
    flood.push_back(test::ConnectClientFrom("127.0.1." + std::to_string(i + 1), f.port()));
    ASSERT_GE(flood.back(), 0) << i;
  }
  // 16 of the flood fill the cap; each of the 24 after closes the oldest silent one.
  for (std::size_t i = 0; i < 24; ++i) EXPECT_TRUE(test::ClosedByPeer(flood[i])) << i;
  EXPECT_NE(FloodAsk(slow, "\r\n").find("HTTP/1.1 200"), std::string::npos);
  for (int fd : keptAlive) {
    EXPECT_NE(FloodAsk(fd, "GET /f HTTP/1.1\r\nHost: x\r\n\r\n").find("HTTP/1.1 200"),
              std::string::npos);
  }
  for (int fd : flood) ::close(fd);
  for (int fd : keptAlive) ::close(fd);
  ::close(slow);
}

// Refusals at a cap full of busy connections, while some of those connections die at the same
// moment, never hang the server: it answers once there is room, and stops.
TEST(HTTPFloodTest, RefusingAtAFullCapWhileConnectionsDieNeverHangs) {
  HangWatchdog watchdog(90);
  test::ScopedSetting cap("httpserver.max_connections", "8");
  FloodBusyConnection::partialReads() = 0;
  ServerFixture f(HTTPServer::connectionClassOf<FloodBusyConnection>());
  WriteFile(f.file("f"), "x");
  auto openBusy = [&f] {
    int fd = test::ConnectClient(f.port());
    test::SendAll(fd, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhalf");
    return fd;
  };
  std::vector<int> busy;
  for (int i = 0; i < 8; ++i) busy.push_back(openBusy());
  ASSERT_TRUE(test::runUntil([] { return FloodBusyConnection::partialReads() >= 8; }));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  for (int round = 0; round < 4000 && std::chrono::steady_clock::now() < until; ++round) {
    for (int i = 0; i < 2; ++i) ::close(test::ConnectClient(f.port()));
    std::size_t slot = static_cast<std::size_t>(round) % busy.size();
    ::close(busy[slot]);
    busy[slot] = openBusy();
  }
  for (int fd : busy) ::close(fd);
  ASSERT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() == 0; }));
  EXPECT_EQ(RunCommand("curl -s --max-time 10 " + ShellQuote(f.url("/f"))).output, "x");
  f.server().stop();
  EXPECT_FALSE(f.server().isRunning());
}

}  // namespace
}  // namespace lumra
