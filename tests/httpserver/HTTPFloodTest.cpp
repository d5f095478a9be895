#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HttpServer/HTTP/HTTPServerEviction.h"
#include "HttpServer/HTTP/WebSocket.h"
#include "HttpServer/HTTPAssetsResponse.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/dispatch/DispatchReactor.h"
#include "tests/httpserver/HTTPTestSupport.h"
#include "tests/httpserver/SocketTestSupport.h"
#include "tests/httpserver/TestConnections.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedDescriptorLimit.h"
#include "tests/support/TempSandbox.h"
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

// A handshake that its client gives up on leaves nothing waiting for the deadline: a flood of
// them would otherwise keep every connection's memory for a minute after it closed.
TEST(HTTPFloodTest, AnAbandonedTLSHandshakeLeavesNoTimerBehind) {
  test::ScopedVirtualClock clock;
  FloodServer f(true);
  auto& reactor = DispatchReactor::shared();
  const std::size_t before = reactor.pendingTimers();
  int half = test::ConnectClient(f->port());
  ASSERT_GE(half, 0);
  test::SendAll(half, kFloodHalfClientHello);
  ASSERT_TRUE(test::runUntil([] { return FloodConnection::started() == 1; }));
  dispatch_sync(FloodConnection::queue(), [] {});
  EXPECT_GT(reactor.pendingTimers(), before);
  ::close(half);
  EXPECT_TRUE(test::runUntil([&] { return f->server().numberOfHTTPConnections() == 0; }));
  EXPECT_TRUE(test::runUntil([&] { return reactor.pendingTimers() <= before; }))
      << reactor.pendingTimers() - before << " more timers than before the connection";
}

// Relays a connection to the server at `server`: the client's first bytes in pieces of 3, each
// its own segment (the first record's header split too), the rest and everything back as it
// comes. Whether the server looks between two pieces is up to its threads: the handshake must
// complete either way.
test::LoopbackServer::Handler PiecemealRelayTo(std::uint16_t server) {
  return [server](test::ServerConnection& connection) {
    int client = connection.fd();
    int upstream = test::ConnectClient(server);
    int on = 1;
    ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::size_t pieces = 0;
    char buffer[4096];
    for (int round = 0; round < 100000; ++round) {
      pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(p, 2, 30000) <= 0) break;
      if (p[0].revents) {
        ssize_t n = ::recv(client, buffer, pieces < 8 ? 3 : sizeof buffer, 0);
        if (n <= 0) break;
        test::SendAll(upstream, std::string(buffer, static_cast<std::size_t>(n)));
        ++pieces;
      }
      if (p[1].revents) {
        ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        test::SendAll(client, std::string(buffer, static_cast<std::size_t>(n)));
      }
    }
    ::close(upstream);
  };
}

// The server waits for a client's first record to be whole before it starts the handshake; one
// that comes in pieces, its header split, is still answered.
TEST(HTTPFloodTest, AClientHelloArrivingInPiecesStillCompletesItsHandshake) {
  FloodServer f(true);
  test::LoopbackServer relay(PiecemealRelayTo(f->port()));
  auto reply = RunCommand(
      "printf 'GET /f HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n' | "
      "timeout 30 openssl s_client -quiet -connect 127.0.0.1:" +
      std::to_string(relay.port()) + " 2>/dev/null");
  EXPECT_NE(reply.output.find("\r\n\r\nserved"), std::string::npos) << reply.output;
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

// A host beyond its share gives up its own connections before another host's silent one past its
// grace, though that one is older: how many each host holds weighs first, as connections come.
TEST(HTTPFloodTest, AHostBeyondItsShareLosesItsOwnBeforeAnOlderSilentOne) {
  test::ScopedVirtualClock clock;
  test::ScopedSetting cap("httpserver.max_connections", "8");
  ServerFixture f;
  int silent = test::ConnectClientFrom("127.0.0.3", f.port());
  ASSERT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() == 1; }));
  clock.advance(kHTTPEvictionFirstRequestGrace + 1);
  std::vector<int> flood;
  for (int i = 0; i < 7; ++i) {
    flood.push_back(test::ConnectClientFrom("127.0.0.2", f.port()));
    ASSERT_GE(flood.back(), 0) << i;
  }
  ASSERT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() == 8; }));
  int newcomer = test::ConnectClientFrom("127.0.0.4", f.port());
  ASSERT_GE(newcomer, 0);
  EXPECT_TRUE(test::ClosedByPeer(flood[0]));
  EXPECT_FALSE(test::ClosedByPeer(silent, 100));
  for (int fd : flood) ::close(fd);
  for (int fd : {silent, newcomer}) ::close(fd);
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

// Sends a request on `fd` and reads one reply of a small body whole (until `end` shows, or with
// no `end` until the server closes): its text.
std::string FloodAsk(int fd, const std::string& request, const std::string& end = "\r\n\r\nx") {
  test::SendAll(fd, request);
  std::string reply;
  char buffer[4096];
  for (int i = 0; i < 1000 && (end.empty() || reply.find(end) == std::string::npos); ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return reply;
}

// How many of `fds` the server has closed, once at least `wanted` have been (or 30 s passed with
// nothing new). Which ones go is the server's choice among equals: a socket whose last write is
// still being counted looks quieter than one whose was, so a test names only how many.
std::size_t FloodClosedCount(const std::vector<int>& fds, std::size_t wanted) {
  std::vector<bool> closed(fds.size(), false);
  std::size_t count = 0;
  char buffer[4096];
  for (int round = 0; round < 1000; ++round) {
    std::vector<pollfd> open;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!closed[i]) open.push_back({fds[i], POLLIN, 0});
    }
    // Past `wanted` only what has already come counts: nothing more is waited for.
    if (open.empty() || ::poll(open.data(), open.size(), count >= wanted ? 0 : 30000) <= 0) break;
    for (const pollfd& p : open) {
      if (p.revents == 0) continue;
      if (::recv(p.fd, buffer, sizeof buffer, 0) > 0) continue;
      auto at = std::find(fds.begin(), fds.end(), p.fd) - fds.begin();
      closed[static_cast<std::size_t>(at)] = true;
      ++count;
    }
  }
  return count;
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
      // A WebSocket's handshake is read whole, so that all six moved the same.
      if (webSockets) {
        ASSERT_NE(FloodAsk(flood.back(), c.request, "\r\n\r\n").find(" 101 "), std::string::npos);
      } else {
        test::SendAll(flood.back(), c.request);
      }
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
    // One of the flood made room, and only one.
    EXPECT_EQ(FloodClosedCount(flood, 1), 1u);
    for (int fd : flood) ::close(fd);
  }
}

// With one connection per address, the flood's connections that sent nothing in their grace
// make room before a client whose request header is arriving, and before its kept-alive
// connections between requests.
TEST(HTTPFloodTest, AtTheCapASlowClientOutlastsAFloodFromManyAddresses) {
  test::ScopedVirtualClock clock;
  test::ScopedSetting cap("httpserver.max_connections", "20");
  ServerFixture f;
  WriteFile(f.file("f"), "x");
  std::vector<int> keptAlive;
  for (int i = 0; i < 3; ++i) {
    keptAlive.push_back(test::ConnectClientFrom("127.0.0.5", f.port()));
    ASSERT_NE(FloodAsk(keptAlive.back(), "GET /f HTTP/1.1\r\nHost: x\r\n\r\n").find("\r\n\r\nx"),
              std::string::npos);
  }
  std::vector<int> flood;
  auto openFlood = [&](int count) {
    for (int i = 0; i < count; ++i) {
      flood.push_back(
          test::ConnectClientFrom("127.0.1." + std::to_string(flood.size() + 1), f.port()));
      ASSERT_GE(flood.back(), 0) << flood.size();
    }
  };
  openFlood(16);
  ASSERT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() == 19; }));
  clock.advance(kHTTPEvictionFirstRequestGrace + 1);
  int slow = test::ConnectClientFrom("127.0.0.5", f.port());
  test::SendAll(slow, "GET /f HTTP/1.1\r\nHost: x\r\n");
  // Its first lines are read before the flood comes: unread, they would count as nothing sent.
  ASSERT_TRUE(test::runUntil([&] {
    return f.server().numberOfHTTPConnections() == 20 && test::ServerEndHasReadAll(slow);
  }));
  // The first 16 of the flood, past their grace, make room for the next 16.
  openFlood(16);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_TRUE(test::ClosedByPeer(flood[i])) << i;
  EXPECT_NE(FloodAsk(slow, "\r\n").find("HTTP/1.1 200"), std::string::npos);
  for (int fd : keptAlive) {
    EXPECT_NE(FloodAsk(fd, "GET /f HTTP/1.1\r\nHost: x\r\n\r\n").find("HTTP/1.1 200"),
              std::string::npos);
  }
  for (int fd : flood) ::close(fd);
  for (int fd : keptAlive) ::close(fd);
  ::close(slow);
}

// A new connection has the time a first request needs before it is worth less than idle and
// stalled ones: a client that sends its request a second after connecting is served though
// newcomers keep coming at a small cap, and a client that opens six connections at once beside a
// full cap of idle kept-alive connections has all six served, its newcomers not pushing out each
// other.
TEST(HTTPFloodTest, ANewConnectionHasItsGraceBeforeIdleAndStalledOnes) {
  struct Case {
    const char* name;
    std::size_t cap;
    int idle;
    int stalled;
    int clients;
    // Connections of other hosts that come after the clients, each needing room.
    int newcomers;
  };
  for (const Case& c : {Case{"a late first request", 8, 4, 3, 1, 6},
                        Case{"a burst of six connections", 12, 12, 0, 6, 0}}) {
    SCOPED_TRACE(c.name);
    test::ScopedVirtualClock clock;
    test::ScopedSetting cap("httpserver.max_connections", std::to_string(c.cap));
    ServerFixture f;
    WriteFile(f.file("f"), "x");
    std::vector<int> others;
    for (int i = 0; i < c.idle + c.stalled; ++i) {
      others.push_back(test::ConnectClientFrom("127.0.4." + std::to_string(i + 1), f.port()));
      ASSERT_GE(others.back(), 0);
      if (i < c.idle) {
        ASSERT_NE(FloodAsk(others.back(), "GET /f HTTP/1.1\r\nHost: x\r\n\r\n").find("\r\n\r\nx"),
                  std::string::npos);
      } else {
        test::SendAll(others.back(), "GET /f HTTP/1.1\r\nHost: x\r\n");
        ASSERT_TRUE(test::runUntil([&] { return test::ServerEndHasReadAll(others.back()); }));
      }
    }
    ASSERT_TRUE(test::runUntil([&] {
      return f.server().numberOfHTTPConnections() == static_cast<std::size_t>(others.size());
    }));
    clock.advance(kHTTPEvictionFirstRequestGrace + 2);
    std::vector<int> clients;
    for (int i = 0; i < c.clients; ++i) {
      clients.push_back(test::ConnectClientFrom("127.0.0.9", f.port()));
      ASSERT_GE(clients.back(), 0);
    }
    std::vector<int> newcomers;
    for (int i = 0; i < c.newcomers; ++i) {
      newcomers.push_back(test::ConnectClientFrom("127.0.5." + std::to_string(i + 1), f.port()));
      ASSERT_GE(newcomers.back(), 0);
    }
    // Each connection past the cap has made room before the clients send.
    std::vector<int> everyone = others;
    everyone.insert(everyone.end(), clients.begin(), clients.end());
    everyone.insert(everyone.end(), newcomers.begin(), newcomers.end());
    std::size_t past = everyone.size() - c.cap;
    ASSERT_EQ(FloodClosedCount(everyone, past), past);
    clock.advance(1);
    for (int fd : clients) {
      EXPECT_NE(FloodAsk(fd, "GET /f HTTP/1.1\r\nHost: x\r\n\r\n").find("\r\n\r\nx"),
                std::string::npos);
    }
    for (int fd : clients) ::close(fd);
    for (int fd : newcomers) ::close(fd);
    for (int fd : others) ::close(fd);
  }
}

// A body of a gigabyte handed out only while the gate is open, as by a server that falls behind
// its reader (its queue busy with a flood, or its data late).
class HeldResponse : public HTTPResponse {
 public:
  static std::atomic<bool>& open() {
    static std::atomic<bool> value{true};
    return value;
  }
  static std::atomic<std::uint64_t>& handedOut() {
    static std::atomic<std::uint64_t> value{0};
    return value;
  }
  std::uint64_t contentLength() override { return std::uint64_t{1} << 30; }
  std::uint64_t offset() override { return offset_; }
  void setOffset(std::uint64_t offset) override { offset_ = offset; }
  std::shared_ptr<const Data> readDataOfLength(std::size_t length) override {
    if (!open()) return nullptr;
    offset_ += length;
    handedOut() += length;
    return std::make_shared<const Data>(length, 'h');
  }
  bool isDone() override { return offset_ >= contentLength(); }

 private:
  std::uint64_t offset_ = 0;
};

// Serves "/held" with a HeldResponse, and files.
class HeldConnection : public FloodConnection {
 public:
  using FloodConnection::FloodConnection;
  std::shared_ptr<HTTPResponse> httpResponseForMethodURI(const std::string& method,
                                                         const std::string& path) override {
    if (path == "/held") return std::make_shared<HeldResponse>();
    return FloodConnection::httpResponseForMethodURI(method, path);
  }
};

// Lets the connection queue finish what the bytes a connection has read lead to: each header
// line read is a hop on it.
void FloodSettle() {
  for (int hop = 0; hop < 4; ++hop) dispatch_sync(FloodConnection::queue(), [] {});
}

// From each of `count` addresses, the first two lines of a request, read by the server.
std::vector<int> FloodHalfHeaders(std::uint16_t port, int count) {
  std::vector<int> flood;
  for (int i = 0; i < count; ++i) {
    int fd = test::ConnectClientFrom("127.1.0." + std::to_string(i + 1), port);
    if (fd < 0) break;
    test::SendAll(fd, "GET /f HTTP/1.1\r\nHost: x\r\n");
    flood.push_back(fd);
    if (!test::runUntil([fd] { return test::ServerEndHasReadAll(fd); })) break;
    FloodSettle();
  }
  return flood;
}

// Reads a reply on `fd` until its body has reached `bytes` (or nothing came for 30 s): the body
// bytes read. `body` counts across calls; the header is skipped.
std::uint64_t FloodReadBody(int fd, std::uint64_t bytes, std::uint64_t body = 0,
                            bool inBody = true) {
  std::string head;
  std::vector<char> buffer(1 << 16);
  for (int round = 0; round < 100000 && body < bytes; ++round) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    std::size_t want = std::min<std::uint64_t>(buffer.size(), bytes - body + (inBody ? 0 : 4096));
    ssize_t n = ::recv(fd, buffer.data(), want, 0);
    if (n <= 0) break;
    if (inBody) {
      body += static_cast<std::uint64_t>(n);
      continue;
    }
    head.append(buffer.data(), static_cast<std::size_t>(n));
    auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    inBody = true;
    body += head.size() - end - 4;
  }
  return body;
}

// The bytes the server's end of `clientFd`'s connection holds that the client has not taken;
// -1 while no such socket is open.
int ServerEndUnsent(int clientFd) {
  int fd = test::ServerEndOf(clientFd);
  int queued = 0;
  return fd >= 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// Whether the server's end of `clientFd`'s connection has bytes queued and no room for more.
bool ServerEndWaitsForRoom(int clientFd) {
  int fd = test::ServerEndOf(clientFd);
  pollfd p{fd, POLLOUT, 0};
  return fd >= 0 && ServerEndUnsent(clientFd) > 0 && ::poll(&p, 1, 0) == 0;
}

// Seconds since the server's end of `clientFd`'s connection last sent its peer new bytes, as
// the kernel tells; -1 while no such socket is open.
double ServerEndQuietFor(int clientFd) {
  int fd = test::ServerEndOf(clientFd);
  tcp_info info{};
  socklen_t length = sizeof info;
  if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  return info.tcpi_last_data_sent / 1000.0;
}

// A host's downloads read at a modest pace outlast a flood of half-sent first requests from many
// addresses: behind a deep socket queue the server writes seconds apart, while its peer takes
// bytes all along.
TEST(HTTPFloodTest, AHostsSlowDownloadsOutlastAHalfHeaderFlood) {
  test::ScopedVirtualClock clock;
  test::ScopedSetting cap("httpserver.max_connections", "8");
  ServerFixture f(HTTPServer::connectionClassOf<FloodConnection>());
  WriteFile(f.file("f"), "x");
  WriteFile(f.file("big"), std::string(std::size_t{24} << 20, 'b'));
  std::vector<int> downloads;
  for (int i = 0; i < 3; ++i) {
    downloads.push_back(test::ConnectClientFrom("127.0.0.8", f.port()));
    ASSERT_GE(downloads.back(), 0);
    test::SendAll(downloads.back(), "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_GE(FloodReadBody(downloads.back(), 1 << 16, 0, false), 1u << 16);
  }
  // The server has filled whatever queue the kernel gives each, and waits for room.
  for (int fd : downloads) {
    EXPECT_TRUE(test::runUntil([fd] { return ServerEndWaitsForRoom(fd); }));
  }
  clock.advance(10);
  // The reader takes a little of each, far less than would make room for the server's next
  // write.
  for (int fd : downloads) EXPECT_EQ(FloodReadBody(fd, 1 << 17), 1u << 17);
  // Five of the flood fill the cap; each of the three after makes room with one of them.
  std::vector<int> flood = FloodHalfHeaders(f.port(), 8);
  ASSERT_EQ(flood.size(), 8u);
  EXPECT_EQ(FloodClosedCount(flood, 3), 3u);
  for (int fd : flood) ::close(fd);
  for (int fd : downloads) ::close(fd);
}

// A download read at full speed whose server falls behind (its queue busy with a flood, or its
// data late) waits on the server, not on its peer. Judged by when the server last wrote, it
// looked stalled once its peer had taken all that the socket's queue held and the server's next
// write was two seconds late: beside connections in their grace it was the one to go, cut after
// what the queue had held (4 MB and more).
TEST(HTTPFloodTest, AFullSpeedDownloadTheServerFallsBehindOnIsNotCut) {
  test::ScopedVirtualClock clock;
  test::ScopedSetting cap("httpserver.max_connections", "6");
  HeldResponse::open() = true;
  HeldResponse::handedOut() = 0;
  ServerFixture f(HTTPServer::connectionClassOf<HeldConnection>());
  WriteFile(f.file("f"), "x");
  int download = test::ConnectClientFrom("127.0.0.8", f.port());
  ASSERT_GE(download, 0);
  test::SendAll(download, "GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
  std::uint64_t body = FloodReadBody(download, 4 << 20, 0, false);
  ASSERT_GE(body, 4u << 20);
  HeldResponse::open() = false;
  // No piece is being handed out any more: the reader takes all there was.
  dispatch_sync(FloodConnection::queue(), [] {});
  EXPECT_EQ(FloodReadBody(download, HeldResponse::handedOut(), body), HeldResponse::handedOut());
  clock.advance(2 * kHTTPEvictionMovingQuiet);
  // Five of the flood fill the cap; each of the two after makes room with one of them.
  std::vector<int> flood = FloodHalfHeaders(f.port(), 7);
  ASSERT_EQ(flood.size(), 7u);
  EXPECT_EQ(FloodClosedCount(flood, 2), 2u);
  EXPECT_FALSE(test::ClosedByPeer(download, 100));
  for (int fd : flood) ::close(fd);
  ::close(download);
  HeldResponse::open() = true;
}

// A phone whose Wi-Fi stalls for three seconds in the middle of a download keeps it beside a
// flood of connections that have not sent a whole request: it was closed for one of them once
// its peer had taken nothing for two seconds.
TEST(HTTPFloodTest, ADownloadPausedForThreeSecondsIsNeverClosedForANewcomer) {
  for (bool halfHeaders : {false, true}) {
    SCOPED_TRACE(halfHeaders ? "half headers" : "silent");
    test::ScopedVirtualClock clock;
    test::ScopedSetting cap("httpserver.max_connections", "8");
    ServerFixture f(HTTPServer::connectionClassOf<FloodConnection>());
    WriteFile(f.file("f"), "x");
    constexpr std::uint64_t kSize = 10 << 20;
    WriteFile(f.file("big"), std::string(kSize, 'b'));
    int download = test::ConnectClientFrom("127.0.0.8", f.port());
    ASSERT_GE(download, 0);
    test::SendAll(download, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    std::uint64_t body = FloodReadBody(download, 1 << 20, 0, false);
    ASSERT_GE(body, 1u << 20);
    // The reader stops: the kernel sends it nothing more once its window is full.
    ASSERT_TRUE(test::runUntil([download] { return ServerEndQuietFor(download) >= 2.2; }));
    clock.advance(2.5);
    std::vector<int> flood;
    if (halfHeaders) {
      flood = FloodHalfHeaders(f.port(), 10);
    } else {
      for (int i = 0; i < 10; ++i) {
        flood.push_back(test::ConnectClientFrom("127.1.0." + std::to_string(i + 1), f.port()));
        ASSERT_GE(flood.back(), 0);
      }
    }
    ASSERT_EQ(flood.size(), 10u);
    // Seven of the flood fill the cap; each of the three after makes room with one of them.
    EXPECT_EQ(FloodClosedCount(flood, 3), 3u);
    clock.advance(0.5);
    EXPECT_EQ(FloodReadBody(download, kSize, body), kSize);
    for (int fd : flood) ::close(fd);
    ::close(download);
  }
}

// Slow readers whose replies have just begun keep no newcomer out at the cap: judged by what their
// peers took of the megabytes written, they are no transfers, and while their replies are in the
// grace a new connection gets they go after those in theirs, not never. Counted as transfers for
// their first seconds, they filled the cap and a new client was refused.
TEST(HTTPFloodTest, SlowReadersJustBegunMakeRoomForNewcomers) {
  test::ScopedVirtualClock clock;
  test::ScopedSetting cap("httpserver.max_connections", "6");
  ServerFixture f(HTTPServer::connectionClassOf<FloodConnection>());
  WriteFile(f.file("f"), "x");
  WriteFile(f.file("big"), std::string(std::size_t{8} << 20, 'b'));
  std::vector<int> readers;
  // A reader from an address of its own, with the least receive buffer, that reads nothing: the
  // server fills its queue and waits for room.
  auto openReader = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int least = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &least, sizeof least);
    if (!test::ConnectFrom(fd, "127.1.0." + std::to_string(readers.size() + 1), f.port())) {
      ::close(fd);
      return false;
    }
    readers.push_back(fd);
    test::SendAll(fd, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    return test::runUntil([fd] { return ServerEndWaitsForRoom(fd); });
  };
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(openReader()) << i;
  // Ten newcomers, each beside a cap of readers whose replies began just now (the clock stands
  // still): each makes room with one of them and is served.
  int served = 0;
  for (int round = 0; round < 10; ++round) {
    int client = test::ConnectClientFrom("127.0.0.1", f.port());
    ASSERT_GE(client, 0);
    served += FloodAsk(client, "GET /f HTTP/1.1\r\nHost: x\r\n\r\n").find("\r\n\r\nx") !=
              std::string::npos;
    ::close(client);
    ASSERT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() < 6; }));
    ASSERT_TRUE(openReader()) << round;
  }
  EXPECT_EQ(served, 10);
  // One reader made room for each.
  auto closedReaders = [&] {
    return std::count_if(readers.begin(), readers.end(),
                         [](int fd) { return test::ServerEndOf(fd) < 0; });
  };
  EXPECT_TRUE(test::runUntil([&] { return closedReaders() == 10; })) << closedReaders();
  for (int fd : readers) ::close(fd);
}

// Two phones reading a reply steadily, with a phone's receive buffer, beside a flood of new
// connections in their grace: neither phone is closed to make room. Once a reply was written whole
// into the socket's queue, its connection counted as idle between requests while its peer still
// had the rest of it to take, and went before every newcomer: phones reading alike lost their
// connections together, at the end of their replies.
TEST(HTTPFloodTest, SteadyDownloadsOutlastASilentChurnThatKeepsItsGrace) {
  test::ScopedVirtualClock clock;
  test::ScopedSetting cap("httpserver.max_connections", "8");
  ServerFixture f(HTTPServer::connectionClassOf<FloodConnection>());
  WriteFile(f.file("f"), "x");
  constexpr std::uint64_t kSize = 1 << 20;
  WriteFile(f.file("big"), std::string(kSize, 'b'));
  struct Phone {
    int fd;
    std::uint64_t body;
  };
  std::vector<Phone> phones;
  for (const char* source : {"127.0.0.8", "127.0.0.9"}) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A receive buffer of a phone's size: the rest of a reply waits in the server's queue.
    int phone = 64 << 10;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &phone, sizeof phone);
    ASSERT_TRUE(test::ConnectFrom(fd, source, f.port()));
    test::SendAll(fd, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    phones.push_back({fd, FloodReadBody(fd, 16 << 10, 0, false)});
  }
  // Each phone takes a little at a time, a tenth of a second apart, until the server has written
  // the last of its reply while some of it still waits in the socket's queue.
  auto writtenWhole = [](const Phone& p) {
    int unread = 0;
    const int unsent = ServerEndUnsent(p.fd);
    return ::ioctl(p.fd, FIONREAD, &unread) == 0 && unsent > 0 &&
           p.body + static_cast<std::uint64_t>(unread) + static_cast<std::uint64_t>(unsent) >=
               kSize;
  };
  for (int round = 0; round < 200; ++round) {
    bool whole = true;
    for (Phone& p : phones) {
      if (test::runUntil([&] { return writtenWhole(p); }, 0.2)) continue;
      whole = false;
      p.body = FloodReadBody(p.fd, p.body + (16 << 10), p.body);
    }
    if (whole) break;
    clock.advance(0.1);
  }
  for (const Phone& p : phones) ASSERT_TRUE(writtenWhole(p)) << p.body;
  FloodSettle();
  clock.advance(0.1);
  // Newcomers from more addresses than the cap holds, each in its grace: those beyond the cap
  // make room with one another, never with a phone.
  std::vector<int> flood;
  for (int i = 0; i < 10; ++i) {
    flood.push_back(test::ConnectClientFrom("127.3.0." + std::to_string(i + 1), f.port()));
    ASSERT_GE(flood.back(), 0);
  }
  EXPECT_EQ(FloodClosedCount(flood, 4), 4u);
  for (const Phone& p : phones) {
    EXPECT_EQ(FloodReadBody(p.fd, kSize, p.body), kSize);
    ::close(p.fd);
  }
  for (int fd : flood) ::close(fd);
}

// Connections that reopen the moment the server closes them are always new: a client's request
// sent in two parts a second apart, and one sent a second after connecting, are served beside
// them all the same, and so is a browser's reconnect after its idle spares made room. A host the
// server has just closed twice over before its request was whole gets no grace for its next
// connection, whether it sent nothing or a request line, and a request arriving in part outranks
// every connection that has sent nothing.
TEST(HTTPFloodTest, ConnectionsReopeningAtOnceChurnOnlyThemselves) {
  for (const std::string& opening :
       {std::string(), std::string("GET /f HTTP/1.1\r\nHost: x\r\n")}) {
    SCOPED_TRACE(opening.empty() ? "silent" : "request line");
    test::ScopedVirtualClock clock;
    test::ScopedSetting cap("httpserver.max_connections", "8");
    ServerFixture f;
    WriteFile(f.file("f"), "x");
    std::vector<std::string> sources;
    std::vector<int> flood;
    auto open = [&](const std::string& source) {
      int fd = test::ConnectClientFrom(source, f.port());
      if (fd >= 0) test::SendAll(fd, opening);
      return fd;
    };
    for (int i = 0; i < 10; ++i) {
      sources.push_back("127.1.1." + std::to_string(i + 1));
      flood.push_back(open(sources.back()));
      ASSERT_GE(flood.back(), 0);
    }
    // Waits for the server to close some of the flood and opens each again at once, `rounds`
    // times, a twentieth of a second apart: false when nothing was closed.
    auto churn = [&](int rounds) {
      for (int round = 0; round < rounds; ++round) {
        std::vector<pollfd> polled;
        for (int fd : flood) polled.push_back({fd, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), 30000) <= 0) return false;
        for (std::size_t i = 0; i < polled.size(); ++i) {
          if (polled[i].revents == 0) continue;
          ::close(flood[i]);
          flood[i] = open(sources[i]);
          if (flood[i] < 0) return false;
        }
        clock.advance(0.05);
      }
      return true;
    };
    ASSERT_TRUE(churn(40));
    struct Try {
      const char* name;
      std::string first;
      std::string rest;
    };
    for (const Try& t : {Try{"two parts", "GET /f HTTP/1.1\r\nHost: x\r\n", "\r\n"},
                         Try{"late", "", "GET /f HTTP/1.1\r\nHost: x\r\n\r\n"}}) {
      std::size_t served = 0;
      for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(std::string(t.name) + " " + std::to_string(i));
        int client = test::ConnectClientFrom("127.0.0.6", f.port());
        ASSERT_GE(client, 0);
        test::SendAll(client, t.first);
        ASSERT_TRUE(test::runUntil([client] { return test::ServerEndHasReadAll(client); }));
        ASSERT_TRUE(churn(20));
        served += FloodAsk(client, t.rest).find("\r\n\r\nx") != std::string::npos;
        ::close(client);
      }
      EXPECT_EQ(served, 5u) << t.name;
    }
    // A browser's spare connections, idle past their grace, make room; it reconnects the moment
    // it needs one, and its request, not read before the flood's next connections come, is
    // served: one reconnect at once after such a close keeps its grace.
    auto closedByServer = [](int fd) {
      pollfd p{fd, POLLIN, 0};
      char byte;
      return ::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    };
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("browser " + std::to_string(i));
      std::vector<int> spares;
      for (int s = 0; s < 2; ++s) {
        spares.push_back(test::ConnectClientFrom("127.0.0.7", f.port()));
        ASSERT_GE(spares.back(), 0);
      }
      // They pass their grace while the flood goes on (a twentieth of a second each round), so
      // that the flood's hosts keep reconnecting at once throughout, as a real flood does.
      for (int round = 0; round < 400 && !std::all_of(spares.begin(), spares.end(), closedByServer);
           ++round) {
        ASSERT_TRUE(churn(1));
      }
      int client = test::ConnectClientFrom("127.0.0.7", f.port());
      ASSERT_GE(client, 0);
      ASSERT_TRUE(churn(20));
      EXPECT_NE(FloodAsk(client, "GET /f HTTP/1.1\r\nHost: x\r\n\r\n").find("\r\n\r\nx"),
                std::string::npos);
      ::close(client);
      for (int fd : spares) ::close(fd);
    }
    for (int fd : flood) ::close(fd);
  }
}

// A host holding the whole cap with idle connections, silent or served once, is not locked out
// by them: its new client takes the place of one of them.
TEST(HTTPFloodTest, AHostHoldingTheWholeCapWithIdleConnectionsGetsANewOneIn) {
  for (bool served : {false, true}) {
    SCOPED_TRACE(served ? "served once" : "silent");
    test::ScopedSetting cap("httpserver.max_connections", "8");
    ServerFixture f;
    WriteFile(f.file("f"), "x");
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) {
      idle.push_back(test::ConnectClientFrom("127.0.0.2", f.port()));
      ASSERT_GE(idle.back(), 0);
      if (served) {
        ASSERT_NE(FloodAsk(idle.back(), "GET /f HTTP/1.1\r\nHost: x\r\n\r\n").find("\r\n\r\nx"),
                  std::string::npos);
      }
    }
    ASSERT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() == 8; }));
    int client = test::ConnectClientFrom("127.0.0.2", f.port());
    ASSERT_GE(client, 0);
    EXPECT_NE(FloodAsk(client, "GET /f HTTP/1.1\r\nHost: x\r\n\r\n").find("\r\n\r\nx"),
              std::string::npos);
    EXPECT_EQ(FloodClosedCount(idle, 1), 1u);
    ::close(client);
    for (int fd : idle) ::close(fd);
  }
}

// Without a cap the server takes descriptor room as for the default cap, not as far as the
// descriptor limit goes (a million in many containers, hundreds of megabytes of room).
TEST(HTTPFloodTest, WithoutACapTheDescriptorRoomTakenAheadIsBounded) {
  test::ScopedSetting cap("httpserver.max_connections", "-1");
  test::ScopedDescriptorLimit limit;
  limit.raiseTo(1 << 20);
  constexpr std::size_t kDefaultCapRoom = 1024 + 1024 / 8;
  rlimit now{};
  getrlimit(RLIMIT_NOFILE, &now);
  if (now.rlim_cur <= 2 * kDefaultCapRoom) GTEST_SKIP() << "the descriptor limit is that low";
  DispatchReactor& reactor = DispatchReactor::shared();
  std::size_t before = reactor.reservedDescriptors();
  ServerFixture f;
  // The reactor runs what is posted to it in turn: a timer due now fires after the reservation.
  std::promise<void> reserved;
  reactor.scheduleTimer(0, [&] { reserved.set_value(); });
  ASSERT_EQ(reserved.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_LE(reactor.reservedDescriptors(), std::max(before, kDefaultCapRoom));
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
  // A client that arrives while the flood's last connections still wait to be accepted is one
  // more of the same host that has sent nothing yet, and may make room for them; once they have
  // gone, it is served.
  std::string got;
  EXPECT_TRUE(test::runUntil(
      [&] {
        return (got = RunCommand("curl -s --max-time 10 " + ShellQuote(f.url("/f"))).output) == "x";
      },
      60))
      << got;
  f.server().stop();
  EXPECT_FALSE(f.server().isRunning());
}

// With one WebSocket per address filling the cap, each holds no more than its share, yet a new
// client gets in: WebSockets that have moved next to nothing lately make room, whatever their
// addresses.
TEST(HTTPFloodTest, AtTheCapStalledWebSocketsFromManyAddressesMakeRoom) {
  test::ScopedSetting cap("httpserver.max_connections", "6");
  ServerFixture f(HTTPServer::connectionClassOf<FloodWebSocketConnection>());
  WriteFile(f.file("f"), "x");
  std::vector<int> flood;
  for (int i = 0; i < 6; ++i) {
    flood.push_back(test::ConnectClientFrom("127.0.2." + std::to_string(i + 1), f.port()));
    ASSERT_GE(flood.back(), 0);
    ASSERT_NE(
        FloodAsk(flood.back(),
                 "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
                 "\r\n\r\n")
            .find(" 101 "),
        std::string::npos);
  }
  ASSERT_TRUE(test::runUntil([&] { return f.server().numberOfWebSocketConnections() == 6; }));
  for (int i = 0; i < 3; ++i) {
    // Each from an address of its own: a host's connection that was just served may still count.
    int client = test::ConnectClientFrom("127.0.3." + std::to_string(i + 1), f.port());
    ASSERT_GE(client, 0);
    EXPECT_NE(FloodAsk(client, "GET /f HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                  .find("\r\n\r\nx"),
              std::string::npos)
        << i;
    ::close(client);
  }
  // The first client at least took the place of one of the flood (a later one finds the place
  // of a client served before it, once that one has gone).
  EXPECT_GE(FloodClosedCount(flood, 1), 1u);
  for (int fd : flood) ::close(fd);
}

// Whether thread `tid` of this process sleeps (state 'S' in /proc): one that called a blocking
// wait is in it.
bool FloodThreadSleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto name = text.rfind(')');
  return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
}

// The connections the kernel holds for the listeners on `port` until they accept them, or -1
// when no listener is there.
int FloodListenBacklog(std::uint16_t port) {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  int waiting = -1;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      if (state != "0A" || !local.ends_with(suffix)) continue;
      waiting = std::max(waiting, 0) + std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
  }
  return waiting;
}

// A connection accepted while stop() waits for the server's queue is closed when its turn comes
// after stop(), never started.
TEST(HTTPFloodTest, AConnectionAcceptedJustBeforeStopIsNotStartedAfterIt) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int made = 0;
  };
  auto gate = std::make_shared<Gate>();
  auto openGate = [gate] {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->cv.notify_all();
  };
  ServerFixture f(
      [gate](std::shared_ptr<GCDAsyncSocket> socket, std::shared_ptr<HTTPConfig> config) {
        std::unique_lock lock(gate->mutex);
        ++gate->made;
        gate->cv.notify_all();
        // The first accept holds the server's queue until the test lets it go.
        gate->cv.wait(lock, [&] { return gate->open; });
        return HTTPConnection::create<HTTPConnection>(std::move(socket), std::move(config));
      });
  WriteFile(f.file("f"), "x");
  int first = test::ConnectClient(f.port());
  {
    std::unique_lock lock(gate->mutex);
    bool held = gate->cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate->made == 1; });
    lock.unlock();
    if (!held) openGate();
    ASSERT_TRUE(held);
  }
  std::atomic<pid_t> stopper{0};
  auto stopping = std::async(std::launch::async, [&] {
    stopper = static_cast<pid_t>(::syscall(SYS_gettid));
    f.server().stop();
  });
  // stop() waits behind the held accept: its thread sleeps there.
  ASSERT_TRUE(test::runUntil([&] { return stopper && FloodThreadSleeps(stopper); }));
  // The listener, on a queue of its own, accepts the second client while stop() waits.
  int second = test::ConnectClient(f.port());
  ASSERT_TRUE(test::runUntil([&] { return FloodListenBacklog(f.port()) == 0; }));
  openGate();
  ASSERT_EQ(stopping.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(FloodAsk(second, "GET /f HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", ""), "");
  EXPECT_EQ(gate->made, 1);
  EXPECT_EQ(f.server().numberOfHTTPConnections(), 0u);
  ::close(first);
  ::close(second);
}

// While one host opens and closes WebSockets as fast as it can at the cap, a client of another
// host is served every time.
TEST(HTTPFloodTest, DuringWebSocketChurnAnotherHostAlwaysGetsIn) {
  test::ScopedSetting cap("httpserver.max_connections", "4");
  ServerFixture f(HTTPServer::connectionClassOf<FloodWebSocketConnection>());
  WriteFile(f.file("f"), "x");
  const std::string upgrade =
      "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  std::atomic<bool> done{false};
  std::vector<std::thread> churn;
  for (int t = 0; t < 3; ++t) {
    churn.emplace_back([&] {
      for (int i = 0; i < 2000 && !done; ++i) {
        int fd = test::ConnectClientFrom("127.0.0.2", f.port());
        if (fd < 0) continue;
        test::SendAll(fd, upgrade);
        char buffer[512];
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) > 0) (void)::recv(fd, buffer, sizeof buffer, 0);
        ::close(fd);
      }
    });
  }
  int served = 0;
  for (int i = 0; i < 40; ++i) {
    int fd = test::ConnectClientFrom("127.0.0.1", f.port());
    ASSERT_GE(fd, 0);
    if (FloodAsk(fd, "GET /f HTTP/1.1\r\nHost: x\r\n\r\n").find("\r\n\r\nx") != std::string::npos) {
      ++served;
    }
    ::close(fd);
  }
  done = true;
  for (auto& t : churn) t.join();
  EXPECT_EQ(served, 40);
}

// A count that another thread can wait on without running the main loop.
class FloodEventCount {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  void reset() {
    std::lock_guard lock(mutex_);
    count_ = 0;
  }
  int value() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Waits until the count reaches `n`; false when it does not within a bound far beyond what it
  // takes on a loaded machine.
  bool waitFor(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Serves "/asset" from the photo library, whose answers come on the main thread, and counts the
// connections made and the asset replies begun.
class FloodAssetConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  static std::string& assetURL() {
    static std::string url;
    return url;
  }
  static FloodEventCount& made() {
    static FloodEventCount count;
    return count;
  }
  static FloodEventCount& replies() {
    static FloodEventCount count;
    return count;
  }
  static HTTPServer::ConnectionClass connectionClass() {
    return [](std::shared_ptr<GCDAsyncSocket> socket, std::shared_ptr<HTTPConfig> config) {
      made().add();
      return HTTPConnection::create<FloodAssetConnection>(std::move(socket), std::move(config));
    };
  }
  std::shared_ptr<HTTPResponse> httpResponseForMethodURI(const std::string& method,
                                                         const std::string& path) override {
    if (path != "/asset") return HTTPConnection::httpResponseForMethodURI(method, path);
    // The lookup follows in this same block: from here the connection queue waits for main.
    replies().add();
    return HTTPAssetsResponse::initWithAssetsLibraryURLFileLengthForConnection(assetURL(), 100000,
                                                                               shared_from_this());
  }
};

// The bytes of the one photo the asset tests put in the library.
std::string FloodPhoto() { return test::PatternBytes(100000); }

// Puts the photo in the (sandboxed) library and points FloodAssetConnection at it; its bytes.
std::string PutOnePhotoInTheLibrary() {
  std::string album = ALAssetsLibrary::libraryRoot() + "/" + ALAssetsGroupSavedPhotosName;
  std::filesystem::create_directories(album);
  std::string photo = FloodPhoto();
  WriteFile(album + "/p.jpg", photo);
  auto assets = ALAssetsLibrary::assetsInAlbum(ALAssetsGroupSavedPhotosName);
  if (assets.size() != 1) return "";
  FloodAssetConnection::assetURL() = assets[0]->url().absoluteString();
  return photo;
}

// Asks for "/asset" on a connection from `source`; the whole reply.
std::string FloodAskForTheAsset(std::uint16_t port, const char* source) {
  int fd = test::ConnectClientFrom(source, port);
  std::string reply =
      FloodAsk(fd, "GET /asset HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "");
  ::close(fd);
  return reply;
}

// Whether `reply` is a 200 whose body is `photo`.
bool FloodRepliedWith(const std::string& reply, const std::string& photo) {
  auto body = reply.find("\r\n\r\n");
  return reply.rfind("HTTP/1.1 200", 0) == 0 && body != std::string::npos &&
         reply.compare(body + 4, std::string::npos, photo) == 0;
}

// The main thread asks the server whether it runs while the connection queue waits for main to
// answer an asset lookup: neither the question nor a new client (one that makes room at the cap,
// one below it) waits on that queue, and every asset reply arrives whole.
TEST(HTTPFloodTest, AssetRepliesNeverWaitOnAMainThreadThatPollsTheServer) {
  HangWatchdog watchdog(240);
  test::TempSandbox sandbox;
  std::string photo = PutOnePhotoInTheLibrary();
  ASSERT_FALSE(photo.empty());
  struct Case {
    const char* cap;
    int moreClients;
  };
  for (const Case& c : {Case{"2", 0}, Case{"100", 4}}) {
    SCOPED_TRACE(std::string("cap ") + c.cap);
    test::ScopedSetting cap("httpserver.max_connections", c.cap);
    FloodAssetConnection::made().reset();
    FloodAssetConnection::replies().reset();
    ServerFixture f(FloodAssetConnection::connectionClass());
    // An idle client, which a new one from a third address pushes out at a cap of two.
    int idle = test::ConnectClientFrom("127.0.0.7", f.port());
    ASSERT_TRUE(FloodAssetConnection::made().waitFor(1));
    auto exchange = [port = f.port()](const char* source) {
      return std::async(std::launch::async, FloodAskForTheAsset, port, source);
    };
    auto first = exchange("127.0.0.1");
    ASSERT_TRUE(FloodAssetConnection::replies().waitFor(1));
    // The connection queue now waits for main, which does not run its loop until the server has
    // taken the next client.
    auto second = exchange("127.0.0.8");
    EXPECT_TRUE(FloodAssetConnection::made().waitFor(3));
    EXPECT_TRUE(f.server().isRunning());
    // Main polls the server while it answers the lookups.
    std::vector<std::future<std::string>> more;
    for (int i = 0; i < c.moreClients; ++i) {
      more.push_back(exchange("127.0.0.1"));
    }
    more.push_back(std::move(first));
    more.push_back(std::move(second));
    EXPECT_TRUE(test::runUntil(
        [&] {
          bool ready = f.server().isRunning();
          for (auto& reply : more) {
            ready = ready && reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
          }
          return ready;
        },
        120));
    for (auto& reply : more) {
      std::string text = reply.get();
      EXPECT_TRUE(FloodRepliedWith(text, photo)) << text.substr(0, 80);
    }
    ::close(idle);
  }
}

// Counts the connections it makes; once armed, the next header line read holds the connection
// queue, on which every socket of the server reads, until let go.
class FloodHeldConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool open = false;
  };
  static Gate& gate() {
    static Gate gate;
    return gate;
  }
  static FloodEventCount& made() {
    static FloodEventCount count;
    return count;
  }
  static FloodEventCount& held() {
    static FloodEventCount count;
    return count;
  }
  // Counts from nothing, with the gate shut and not armed.
  static void reset() {
    made().reset();
    held().reset();
    std::lock_guard lock(gate().mutex);
    gate().armed = false;
    gate().open = false;
  }
  // The next header line read holds the connection queue.
  static void arm() {
    std::lock_guard lock(gate().mutex);
    gate().armed = true;
  }
  // Lets the held line go on.
  static void letGo() {
    std::lock_guard lock(gate().mutex);
    gate().open = true;
    gate().changed.notify_all();
  }
  static HTTPServer::ConnectionClass connectionClass() {
    return [](std::shared_ptr<GCDAsyncSocket> socket, std::shared_ptr<HTTPConfig> config) {
      made().add();
      return HTTPConnection::create<FloodHeldConnection>(std::move(socket), std::move(config));
    };
  }
  void socketDidReadDataWithTag(const std::shared_ptr<GCDAsyncSocket>& sock, const Data& data,
                                long tag) override {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    if (std::exchange(g.armed, false)) {
      held().add();
      g.changed.wait_for(lock, std::chrono::seconds(60), [&g] { return g.open; });
    }
    lock.unlock();
    HTTPConnection::socketDidReadDataWithTag(sock, data, tag);
  }
};

// A request line the socket has read but its connection has not parsed yet (the connection queue
// is busy) has been sent: at a full cap the idle client makes room for a newcomer, not the asker.
TEST(HTTPFloodTest, ARequestReadButNotYetParsedOutlastsAnIdleClientAtTheCap) {
  test::ScopedSetting cap("httpserver.max_connections", "2");
  FloodHeldConnection::reset();
  ServerFixture f(FloodHeldConnection::connectionClass());
  WriteFile(f.file("f"), "x");
  int idle = test::ConnectClientFrom("127.0.0.7", f.port());
  ASSERT_TRUE(FloodHeldConnection::made().waitFor(1));
  int asker = test::ConnectClientFrom("127.0.0.8", f.port());
  ASSERT_TRUE(FloodHeldConnection::made().waitFor(2));
  FloodHeldConnection::arm();
  test::SendAll(asker, "GET /f HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(FloodHeldConnection::held().waitFor(1));
  // The newcomer's place is chosen when it is accepted, while the asker's line waits.
  int newcomer = test::ConnectClientFrom("127.0.0.9", f.port());
  bool accepted = FloodHeldConnection::made().waitFor(3);
  FloodHeldConnection::letGo();
  ASSERT_TRUE(accepted);
  EXPECT_NE(FloodAsk(asker, "", "").find("\r\n\r\nx"), std::string::npos);
  EXPECT_TRUE(test::ClosedByPeer(idle));
  ::close(newcomer);
  ::close(asker);
  ::close(idle);
}

// A whole request the kernel holds because the busy server has not read it yet has been sent: at
// a full cap a younger connection that sent nothing makes room for a newcomer, not the asker.
TEST(HTTPFloodTest, ARequestTheKernelHoldsUnreadIsNoSilentConnection) {
  test::ScopedVirtualClock clock;
  test::ScopedSetting cap("httpserver.max_connections", "3");
  FloodHeldConnection::reset();
  ServerFixture f(FloodHeldConnection::connectionClass());
  WriteFile(f.file("f"), "x");
  int asker = test::ConnectClientFrom("127.0.0.5", f.port());
  ASSERT_TRUE(FloodHeldConnection::made().waitFor(1));
  // A line of another client holds the connection queue, after the asker's socket was set up.
  int holder = test::ConnectClientFrom("127.0.0.4", f.port());
  ASSERT_TRUE(FloodHeldConnection::made().waitFor(2));
  FloodHeldConnection::arm();
  test::SendAll(holder, "GET /f HTTP/1.1\r\n");
  ASSERT_TRUE(FloodHeldConnection::held().waitFor(1));
  clock.advance(0.5);
  test::SendAll(asker, "GET /f HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(test::runUntil([asker] { return !test::ServerEndHasReadAll(asker); }));
  int silent = test::ConnectClientFrom("127.0.0.6", f.port());
  ASSERT_TRUE(FloodHeldConnection::made().waitFor(3));
  clock.advance(0.5);
  // The newcomer's place is chosen when it is accepted, while the asker's request waits unread.
  int newcomer = test::ConnectClientFrom("127.0.0.7", f.port());
  bool accepted = FloodHeldConnection::made().waitFor(4);
  FloodHeldConnection::letGo();
  ASSERT_TRUE(accepted);
  EXPECT_NE(FloodAsk(asker, "", "").find("\r\n\r\nx"), std::string::npos);
  EXPECT_TRUE(test::ClosedByPeer(silent));
  for (int fd : {newcomer, asker, silent, holder}) ::close(fd);
}

constexpr const char* kAssetServerChild = "LUMRA_ASSET_SERVER_CHILD";

// The program of the test below: serves the photo at the cap it is given while its main thread
// polls the server, until it is stopped (or ten minutes have passed).
TEST(HTTPFloodChild, ServesAssetsWhileMainPollsTheServer) {
  const char* cap = std::getenv(kAssetServerChild);
  if (!cap) GTEST_SKIP() << "runs only as the asset server of the SIGTERM test";
  test::TempSandbox sandbox;
  ASSERT_FALSE(PutOnePhotoInTheLibrary().empty());
  test::ScopedSetting setting("httpserver.max_connections", cap);
  ServerFixture f(FloodAssetConnection::connectionClass());
  std::printf("port=%u\n", static_cast<unsigned>(f.port()));
  std::fflush(stdout);
  test::runUntil([&] { return !f.server().isRunning(); }, 600);
}

// A whole process serving photo-library assets while its main thread polls the server, below and
// at the cap: every reply arrives, and SIGTERM ends it.
TEST(HTTPFloodTest, AnAssetServerWhoseMainThreadPollsItStopsOnSigterm) {
  std::string photo = FloodPhoto();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  struct Case {
    const char* cap;
    std::vector<const char*> clients;
  };
  for (const Case& c : {Case{"100", {"127.0.0.1", "127.0.0.1", "127.0.0.8", "127.0.0.9"}},
                        Case{"2", {"127.0.0.1", "127.0.0.8"}}}) {
    SCOPED_TRACE(std::string("cap ") + c.cap);
    test::ChildProcess child(std::string(kAssetServerChild) + "=" + c.cap + " exec " +
                             ShellQuote(self) +
                             " --gtest_filter=HTTPFloodChild.ServesAssetsWhileMainPollsTheServer");
    ASSERT_TRUE(child.started());
    std::uint16_t port = 0;
    for (int line = 0; line < 100 && port == 0; ++line) {
      auto text = child.readLine(std::chrono::seconds(60));
      if (!text) break;
      if (text->rfind("port=", 0) == 0)
        port = static_cast<std::uint16_t>(std::stoi(text->substr(5)));
    }
    ASSERT_NE(port, 0);
    // An idle client, which a new one pushes out at a cap of two, then clients asking at once.
    int idle = test::ConnectClientFrom("127.0.0.7", port);
    std::vector<std::future<std::string>> replies;
    for (const char* source : c.clients) {
      replies.push_back(std::async(std::launch::async, FloodAskForTheAsset, port, source));
    }
    for (auto& reply : replies) {
      std::string text = reply.get();
      EXPECT_TRUE(FloodRepliedWith(text, photo)) << text.substr(0, 80);
    }
    ::close(idle);
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 128 + SIGTERM);
  }
}

}  // namespace
}  // namespace lumra
