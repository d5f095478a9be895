#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "tests/httpserver/HTTPTestSupport.h"
#include "tests/httpserver/SocketTestSupport.h"
#include "tests/httpserver/TestConnections.h"

namespace lumra {
namespace {

// While a test holds one, every accept of this process fails as it does when the process has
// no descriptor left. Running the process itself out of descriptors would starve every thread,
// the sanitizers' own checks included (their test of whether memory is readable needs a pipe,
// and without one they report whatever object they look at as having an invalid vptr).
struct AcceptOutOfDescriptors {
  static std::atomic<bool>& active() {
    static std::atomic<bool> value{false};
    return value;
  }
  static std::atomic<int>& refusals() {
    static std::atomic<int> count{0};
    return count;
  }
};

class ScopedAcceptOutOfDescriptors {
 public:
  ScopedAcceptOutOfDescriptors() {
    AcceptOutOfDescriptors::refusals() = 0;
    AcceptOutOfDescriptors::active() = true;
  }
  ~ScopedAcceptOutOfDescriptors() { AcceptOutOfDescriptors::active() = false; }
  ScopedAcceptOutOfDescriptors(const ScopedAcceptOutOfDescriptors&) = delete;
  ScopedAcceptOutOfDescriptors& operator=(const ScopedAcceptOutOfDescriptors&) = delete;
};

}  // namespace
}  // namespace lumra

// The process's accept4, in front of the C library's.
extern "C" int accept4(int fd, sockaddr* __restrict address, socklen_t* __restrict length,
                       int flags) {
  using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
  static const auto next = reinterpret_cast<Accept4>(::dlsym(RTLD_NEXT, "accept4"));
  if (lumra::AcceptOutOfDescriptors::active()) {
    ++lumra::AcceptOutOfDescriptors::refusals();
    errno = EMFILE;
    return -1;
  }
  return next(fd, address, length, flags);
}

namespace lumra {
namespace {

using test::RunCommand;
using test::ServerFixture;
using test::ShellQuote;
using test::WriteFile;

TEST(HTTPRobustnessTest, StalledAndMalformedClientsDoNotStopService) {
  // Room for a few hundred clients and their server ends in this one process.
  test::ScopedDescriptorLimit limit;
  limit.raiseTo(4096);
  test::ScopedVirtualClock clock;
  ServerFixture f;
  const std::string content = test::PatternBytes(100000);
  WriteFile(f.file("f"), content);

  // 500 clients send half a header and stall.
  std::vector<int> stalled;
  for (int i = 0; i < 500; ++i) {
    int fd = test::ConnectClient(f.port());
    ASSERT_GE(fd, 0) << i;
    test::SendAll(fd, "GET /f HTTP/1.1\r\nHost: x\r\nX-Half: ");
    stalled.push_back(fd);
  }
  // Malformed requests, each on its own connection.
  const std::string malformed[] = {
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),  // a TLS hello
      std::string("GET /\0 HTTP/1.1\r\n\r\n", 20),
      "GET / HTTP/1.1\nHost: x\n\n",                                       // bare LF
      "GET /" + std::string(60 * 1024, 'a') + " HTTP/1.1\r\n\r\n",         // 60 KiB line
      "GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'b') + "\r\n\r\n",  // past 64 KiB
      "\r\n\r\n\r\n",
      "GET / HTTP/1.1\r\n: empty-name\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
  };
  std::vector<int> odd;
  for (const std::string& request : malformed) {
    int fd = test::ConnectClient(f.port());
    ASSERT_GE(fd, 0);
    test::SendAll(fd, request);
    odd.push_back(fd);
  }
  // Meanwhile files keep coming.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(RunCommand("curl -s --max-time 10 " + ShellQuote(f.url("/f"))).output, content) << i;
  }
  // Every malformed request is answered or dropped; none hangs on anything but the clock.
  ASSERT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() >= 500; }));

  // The stalled ones close at their line deadline.
  clock.advance(29);
  for (int i = 0; i < 20; ++i) {
    pollfd p{stalled[static_cast<std::size_t>(i)], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
  }
  clock.advance(2);
  EXPECT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() == 0; }, 30));
  for (int fd : stalled) {
    EXPECT_TRUE(test::ClosedByPeer(fd));
    ::close(fd);
  }
  for (int fd : odd) {
    EXPECT_TRUE(test::ClosedByPeer(fd));
    ::close(fd);
  }
  EXPECT_EQ(RunCommand("curl -s --max-time 10 " + ShellQuote(f.url("/f"))).output, content);
}

// With no descriptor left the server cannot take a waiting connection; it pauses accepting and
// takes it once descriptors are free again, instead of dropping it or giving up listening.
TEST(HTTPRobustnessTest, AcceptingResumesAfterDescriptorsRanOut) {
  ServerFixture f;
  WriteFile(f.file("f"), "served");
  int client = -1;
  {
    ScopedAcceptOutOfDescriptors outOfDescriptors;
    client = test::ConnectClient(f.port());
    ASSERT_GE(client, 0);
    EXPECT_TRUE(test::runUntil([] { return AcceptOutOfDescriptors::refusals() >= 2; }));
    EXPECT_EQ(f.server().numberOfHTTPConnections(), 0u);
  }
  test::SendAll(client, "GET /f HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string reply;
  char buffer[4096];
  for (int i = 0; i < 100; ++i) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(client);
  EXPECT_EQ(reply.compare(0, 15, "HTTP/1.1 200 OK"), 0) << reply;
  EXPECT_NE(reply.find("\r\n\r\nserved"), std::string::npos) << reply;
}

// Reports how far the server got with a request: the reads it completed and the reads that
// took bytes and then had to wait. A virtual-clock test moves the clock only once the read it
// means has started its time-out, however late a loaded machine gets to it. The reports run on
// the connection queue, which the socket shares, so the time-out is armed by then.
class ProgressConnection : public test::EchoConnection {
 public:
  using EchoConnection::EchoConnection;
  static std::atomic<int>& reads() {
    static std::atomic<int> count{0};
    return count;
  }
  static std::atomic<int>& partialReads() {
    static std::atomic<int> count{0};
    return count;
  }
  static void reset() { reads() = partialReads() = 0; }
  void socketDidReadDataWithTag(const std::shared_ptr<GCDAsyncSocket>& sock, const Data& data,
                                long tag) override {
    EchoConnection::socketDidReadDataWithTag(sock, data, tag);
    ++reads();
  }
  void socketDidReadPartialDataOfLengthTag(const std::shared_ptr<GCDAsyncSocket>&, std::size_t,
                                           long) override {
    ++partialReads();
  }
};

TEST(HTTPRobustnessTest, TricklingHeaderClosesAtItsWholeHeaderDeadline) {
  test::ScopedVirtualClock clock;
  ProgressConnection::reset();
  ServerFixture f(HTTPServer::connectionClassOf<ProgressConnection>());
  WriteFile(f.file("f"), "x");
  int fd = test::ConnectClient(f.port());
  test::SendAll(fd, "GET /f HTTP/1.1\r\n");
  ASSERT_TRUE(test::runUntil([] { return ProgressConnection::reads() == 1; }));
  // A line every 25 s stays inside the per-line limit, but not inside the 60 s for the header.
  for (int i = 0; i < 2; ++i) {
    clock.advance(25);
    test::SendAll(fd, "X-Slow: " + std::to_string(i) + "\r\n");
    ASSERT_TRUE(test::runUntil([&] { return ProgressConnection::reads() == i + 2; }));
    ASSERT_FALSE(test::ClosedByPeer(fd, 100));
  }
  clock.advance(11);
  EXPECT_TRUE(test::ClosedByPeer(fd));
  ::close(fd);
}

// A body that stops arriving: each body read has 30 s, so the connection goes at the first
// read that gets nothing in that time, however much came before.
TEST(HTTPRobustnessTest, StalledBodyClosesAtItsReadTimeout) {
  test::ScopedVirtualClock clock;
  ProgressConnection::reset();
  ServerFixture f(HTTPServer::connectionClassOf<ProgressConnection>());
  int fd = test::ConnectClient(f.port());
  test::SendAll(fd, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhalf");
  ASSERT_TRUE(test::runUntil([] { return ProgressConnection::partialReads() > 0; }));
  clock.advance(29);
  ASSERT_FALSE(test::ClosedByPeer(fd, 100));
  clock.advance(2);
  EXPECT_TRUE(test::ClosedByPeer(fd));
  ::close(fd);
}

TEST(HTTPRobustnessTest, ClientThatNeverReadsClosesAtWriteTimeout) {
  test::ScopedVirtualClock clock;
  ServerFixture f;
  {
    std::string block(1 << 20, 'z');
    std::ofstream out(f.file("big"), std::ios::binary);
    for (int i = 0; i < 64; ++i) out << block;
  }
  int small = 4096;
  int fd = test::ConnectClient(f.port());
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  test::SendAll(fd, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() == 1; }));
  // Each advance passes the time-out of whatever write is current; the reply stalls at once, so
  // a few rounds at most are needed.
  bool closed = false;
  for (int round = 0; round < 20 && !closed; ++round) {
    clock.advance(31);
    closed = test::runUntil([&] { return f.server().numberOfHTTPConnections() == 0; }, 0.5);
  }
  EXPECT_TRUE(closed);
  ::close(fd);
}

}  // namespace
}  // namespace lumra
