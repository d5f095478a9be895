/*
 * Integration tests for the asynchronous socket over real loopback connections. The fixture
 * listens, connects a plain client descriptor and hands back the accepted child. A recording
 * delegate logs each callback as text such as "read 7 xyz" or "disconnect 4", and the tests drive
 * the child's queued reads and writes and then compare that log in order. Timeout tests install a
 * virtual clock, so time moves only when a test advances it. The TLS tests issue a throwaway
 * certificate authority and leaf, and one of them drives an openssl client process.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "HttpServer/HTTP/GCDAsyncSocket.h"
#include "platform/Foundation/Settings.h"
#include "tests/httpserver/HTTPTestSupport.h"
#include "tests/httpserver/SocketTestSupport.h"
#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/TestCertificates.h"

namespace lumra {
namespace {

using test::ConnectClient;
using test::RecordingSocketDelegate;
using test::runUntil;
using test::SendAll;

class GCDAsyncSocketTest : public ::testing::Test {
 protected:
  // A fresh delegate, queue and listener for each test; tests that loop recreate them.
  void SetUp() override {
    delegate = std::make_shared<RecordingSocketDelegate>();
    queue = dispatch_queue_create("test.delegate", nullptr);
    listener = GCDAsyncSocket::create(delegate, queue);
  }
  // Client descriptors are closed first, then the listener and every child the delegate recorded.
  void TearDown() override {
    for (int fd : clients) ::close(fd);
    listener->disconnect();
    for (auto& c : delegate->children) c->disconnect();
  }
  // Listens on loopback, connects one client and answers the accepted child.
  std::shared_ptr<GCDAsyncSocket> acceptOne() {
    Error error;
    // Port 0 lets the system choose a port; localPort then reports it for the client to connect
    // to.
    EXPECT_TRUE(listener->acceptOnInterface(&loopback, 0, &error)) << error.localizedDescription();
    int fd = ConnectClient(listener->localPort());
    EXPECT_GE(fd, 0);
    clients.push_back(fd);
    EXPECT_TRUE(delegate->waitFor("accept"));
    return delegate->child();
  }

  // acceptOnInterface takes a pointer, so the interface name is kept as a member.
  std::string loopback = "localhost";
  std::shared_ptr<RecordingSocketDelegate> delegate;
  dispatch_queue_t queue;
  std::shared_ptr<GCDAsyncSocket> listener;
  std::vector<int> clients;
};

TEST_F(GCDAsyncSocketTest, PortZeroListensOnOnePortForIPv4AndIPv6) {
  Error error;
  ASSERT_TRUE(listener->acceptOnPort(0, &error)) << error.localizedDescription();
  std::uint16_t port4 = 0, port6 = 0;
  // The per-family ports are read through performBlock rather than called directly from the test
  // thread.
  listener->performBlock([&] {
    port4 = listener->localPort4();
    port6 = listener->localPort6();
  });
  EXPECT_NE(port4, 0);
  EXPECT_EQ(port4, port6);
  EXPECT_EQ(listener->localPort(), port4);
  int v4 = ConnectClient(port4);
  int v6 = ConnectClient(port6, true);
  ASSERT_GE(v4, 0);
  ASSERT_GE(v6, 0);
  clients = {v4, v6};
  // Both clients must be accepted, one per address family, on the single shared port.
  ASSERT_TRUE(delegate->waitFor("accept", 2));
  EXPECT_TRUE(delegate->child(0)->isConnected());
}

TEST_F(GCDAsyncSocketTest, InterfaceDescriptionNamesInterfaceAndPort) {
  struct Case {
    std::string description;
    std::uint16_t argument;
    bool expectExact;
  };
  std::uint16_t port = 0;
  for (const Case& c :
       {Case{"lo:", 0, true}, Case{"127.0.0.1:", 0, true}, Case{"lo:70000", 0, false}}) {
    SCOPED_TRACE(c.description);
    // A port that was free just before; the listener must then bind exactly that port.
    port = test::FreeLoopbackPort();
    std::string description = c.expectExact ? c.description + std::to_string(port) : c.description;
    Error error;
    ASSERT_TRUE(listener->acceptOnInterface(&description, c.argument, &error))
        << error.localizedDescription();
    if (c.expectExact) {
      EXPECT_EQ(listener->localPort(), port);
    } else {
      EXPECT_NE(listener->localPort(), 0);  // out of range: the system chooses
    }
    // The loopback interface and its address both end up bound to 127.0.0.1.
    EXPECT_EQ(listener->localHost(), "127.0.0.1");
    listener->disconnect();
  }
  std::string unknown = "nosuchif0";
  Error error;
  EXPECT_FALSE(listener->acceptOnInterface(&unknown, 0, &error));
  // An interface that does not exist is a bad parameter, not a configuration error.
  EXPECT_EQ(error.code, GCDAsyncSocketBadParamError);
}

TEST_F(GCDAsyncSocketTest, SecondAcceptFailsUntilDisconnected) {
  ASSERT_TRUE(listener->acceptOnPort(0));
  Error error;
  // A listener that is already accepting refuses a second accept with a configuration error.
  EXPECT_FALSE(listener->acceptOnPort(0, &error));
  EXPECT_EQ(error.domain, GCDAsyncSocketErrorDomain);
  EXPECT_EQ(error.code, GCDAsyncSocketBadConfigError);
  EXPECT_EQ(error.localizedDescription(),
            "Attempting to accept while connected or accepting connections. Disconnect first.");
  listener->disconnect();
  EXPECT_TRUE(listener->acceptOnPort(0));

  // A socket created without a delegate cannot accept either.
  auto lonely = GCDAsyncSocket::create();
  EXPECT_FALSE(lonely->acceptOnPort(0, &error));
  EXPECT_EQ(error.code, GCDAsyncSocketBadConfigError);
}

// Nobody could take over a connection accepted while no delegate queue is set: it is closed
// rather than left open.
TEST_F(GCDAsyncSocketTest, ConnectionAcceptedWithoutDelegateQueueIsClosed) {
  Error error;
  ASSERT_TRUE(listener->acceptOnInterface(&loopback, 0, &error)) << error.localizedDescription();
  // The queue is cleared synchronously, so it is already gone when the client below connects.
  listener->synchronouslySetDelegateQueue(nullptr);
  int fd = ConnectClient(listener->localPort());
  ASSERT_GE(fd, 0);
  clients.push_back(fd);
  pollfd p{fd, POLLIN, 0};
  // Waits up to 10 s for the server side to close; recv returning 0 is that orderly close.
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
  EXPECT_EQ(delegate->count("accept"), 0u);
}

TEST_F(GCDAsyncSocketTest, DisconnectVariantsReportOnceAndInOrder) {
  // Idle: nothing happens.
  auto idle = GCDAsyncSocket::create(delegate, queue);
  // Disconnecting a socket that never started reports nothing, so the log below shows a single
  // disconnect at that point.
  idle->disconnect();

  auto child = acceptOne();
  ASSERT_TRUE(child);
  // The descriptor is only handed out on the socket queue; from the test thread it reads as -1.
  EXPECT_EQ(child->socketFD(), -1);  // not on the socket queue
  child->writeData(Data{'a', 'b'}, 5, 1);
  child->writeData(Data{'c'}, 5, 2);
  // Writes 1 and 2 go out before the close; anything queued after this call is dropped.
  child->disconnectAfterWriting();
  child->writeData(Data{'x'}, 5, 3);    // dropped
  child->readDataWithTimeoutTag(5, 4);  // dropped
  ASSERT_TRUE(delegate->waitFor("disconnect"));
  child->disconnect();  // already closed: no second report
  std::string received(8, '\0');
  // MSG_WAITALL asks for 8 bytes but returns early at the peer's close, leaving just the 3 that
  // were sent.
  ssize_t n = ::recv(clients[0], received.data(), received.size(), MSG_WAITALL);
  EXPECT_EQ(std::string(received.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "abc");
  std::vector<std::string> expected = {"accept", "write 1", "write 2", "disconnect nil"};
  EXPECT_EQ(delegate->log.events(), expected);

  // disconnect on a started socket: one report with no error.
  listener->disconnect();
  ASSERT_TRUE(delegate->waitFor("disconnect", 2));
  EXPECT_EQ(delegate->count("disconnect"), 2u);
}

TEST_F(GCDAsyncSocketTest, DisconnectAfterReadingWaitsForQueuedReads) {
  auto child = acceptOne();
  // Read 7 takes exactly 3 bytes; the fourth byte is sent but never reported, because the socket
  // closes once read 7 completes.
  child->readDataToLengthWithTimeoutTag(3, 5, 7);
  child->disconnectAfterReading();
  child->readDataToLengthWithTimeoutTag(1, 5, 8);  // dropped
  SendAll(clients[0], "xyz!");
  ASSERT_TRUE(delegate->waitFor("disconnect"));
  std::vector<std::string> expected = {"accept", "read 7 xyz", "disconnect nil"};
  EXPECT_EQ(delegate->log.events(), expected);
}

// Reads over a real connection, segment by segment.
TEST_F(GCDAsyncSocketTest, TerminatorReadsAcrossSegmentsAndPreBuffer) {
  auto child = acceptOne();
  int fd = clients[0];
  const Data crlf = GCDAsyncSocket::CRLFData();

  // CR in one segment, LF in the next: the read completes with both.
  child->readDataToDataWithTimeoutMaxLengthTag(crlf, 5, 100, 1);
  SendAll(fd, "GET / HTTP/1.1\r");
  ASSERT_TRUE(delegate->waitFor("partial 1"));
  SendAll(fd, "\n");
  ASSERT_TRUE(delegate->waitFor("read 1"));
  EXPECT_EQ(delegate->log.events().back(), "read 1 GET / HTTP/1.1\r\n");

  // Two lines in one segment: the second comes from the pre-buffer.
  SendAll(fd, "one\r\ntwo\r\n");
  child->readDataToDataWithTimeoutTag(crlf, 5, 2);
  ASSERT_TRUE(delegate->waitFor("read 2"));
  child->readDataToDataWithTimeoutTag(crlf, 5, 3);
  ASSERT_TRUE(delegate->waitFor("read 3"));
  auto events = delegate->log.events();
  EXPECT_EQ(events[events.size() - 2], "read 2 one\r\n");
  EXPECT_EQ(events.back(), "read 3 two\r\n");

  // A maximum of 1 cannot hold a two-byte terminator: the request is dropped.
  child->readDataToDataWithTimeoutMaxLengthTag(crlf, 5, 1, 4);
  // A read queued behind the dropped one shows the queue moves on: it takes "ok".
  child->readDataToLengthWithTimeoutTag(2, 5, 5);
  SendAll(fd, "ok");
  ASSERT_TRUE(delegate->waitFor("read 5"));
  EXPECT_EQ(delegate->count("read 4"), 0u);
  // Length 0 and empty writes give no callback either.
  child->readDataToLengthWithTimeoutTag(0, 5, 6);
  child->writeData(Data{}, 5, 7);
  child->writeData(Data{'!'}, 5, 8);
  ASSERT_TRUE(delegate->waitFor("write 8"));
  EXPECT_EQ(delegate->count("read 6") + delegate->count("write 7"), 0u);
}

TEST_F(GCDAsyncSocketTest, LineMaximumCountsTheTerminator) {
  struct Case {
    std::size_t bytes;
    bool withCRLF;
    bool completes;
  };
  // The 8190 maximum includes the CRLF: 8188 + 2 fits exactly, 8189 + 2 is one byte too many, and
  // 8190 bytes without CRLF fill it with no terminator. Both failing cases disconnect with code 6.
  for (const Case& c :
       {Case{8188, true, true}, Case{8189, true, false}, Case{8190, false, false}}) {
    SCOPED_TRACE(c.bytes);
    // A fresh delegate and listener for each case, so each log and child list starts empty.
    delegate = std::make_shared<RecordingSocketDelegate>();
    listener = GCDAsyncSocket::create(delegate, queue);
    auto child = acceptOne();
    child->readDataToDataWithTimeoutMaxLengthTag(GCDAsyncSocket::CRLFData(), 5, 8190, 10);
    SendAll(clients.back(), std::string(c.bytes, 'a') + (c.withCRLF ? "\r\n" : ""));
    if (c.completes) {
      ASSERT_TRUE(delegate->waitFor("read 10"));
      // The completed read holds all 8190 bytes, CRLF included.
      EXPECT_EQ(delegate->log.events().back().size(), std::string("read 10 ").size() + 8190);
    } else {
      ASSERT_TRUE(delegate->waitFor("disconnect"));
      EXPECT_EQ(delegate->log.events().back(), "disconnect 6");
    }
    listener->disconnect();
  }
}

TEST_F(GCDAsyncSocketTest, PeerCloseServesPreBufferedBytesFirst) {
  auto child = acceptOne();
  SendAll(clients[0], "first\r\nsecond\r\n");
  ::shutdown(clients[0], SHUT_WR);
  child->readDataToDataWithTimeoutTag(GCDAsyncSocket::CRLFData(), 5, 1);
  ASSERT_TRUE(delegate->waitFor("read 1"));
  child->readDataToDataWithTimeoutTag(GCDAsyncSocket::CRLFData(), 5, 2);
  ASSERT_TRUE(delegate->waitFor("read 2"));
  // The third read finds no more lines and a closed peer, so the socket disconnects with code 7
  // instead.
  child->readDataToDataWithTimeoutTag(GCDAsyncSocket::CRLFData(), 5, 3);
  ASSERT_TRUE(delegate->waitFor("disconnect"));
  std::vector<std::string> expected = {"accept", "read 1 first\r\n", "read 2 second\r\n",
                                       "disconnect 7"};
  EXPECT_EQ(delegate->log.events(), expected);
}

TEST_F(GCDAsyncSocketTest, LargeWriteToSlowReaderCompletesOnce) {
  auto child = acceptOne();
  int fd = clients[0];
  int small = 32768;
  // A small receive buffer keeps the kernel from absorbing the 1 MiB payload, so the write has to
  // go out in many pieces while the reader drains.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::size_t total = 1 << 20;
  Data payload(total);
  // The pattern i * 7 wraps modulo 256, so out-of-order or repeated pieces would show up in the
  // comparison.
  for (std::size_t i = 0; i < total; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  child->writeData(payload, 30, 9);
  // The reader drains slowly, in small pieces.
  Data received;
  std::uint8_t piece[8192];
  while (received.size() < total) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 10000), 0);
    ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    ASSERT_GT(n, 0);
    received.insert(received.end(), piece, piece + n);
  }
  ASSERT_TRUE(delegate->waitFor("write 9"));
  EXPECT_EQ(received, payload);
  // The whole write gets exactly one completion and no disconnect.
  EXPECT_EQ(delegate->count("write 9"), 1u);
  EXPECT_EQ(delegate->count("disconnect"), 0u);
}

TEST_F(GCDAsyncSocketTest, ReadTimeoutExtendedOnceEndsAtForty) {
  test::ScopedVirtualClock clock;
  auto child = acceptOne();
  // The delegate grants one 10 s extension and then none.
  delegate->extensions = {10};
  child->readDataToDataWithTimeoutTag(GCDAsyncSocket::CRLFData(), 30, 1);
  // Let the read start before time moves.
  ASSERT_TRUE(runUntil([&] {
    long tag = 0;
    child->progressOfReadReturningTagBytesDoneTotal(&tag, nullptr, nullptr);
    return tag == 1;
  }));
  // 30.1 s pass in two steps: the delegate is asked at 30 s and extends the read to 40 s.
  clock.advance(29.9);
  clock.advance(0.2);
  ASSERT_TRUE(delegate->waitFor("timeout? 30"));
  // The answer travels back to the socket queue before time moves again.
  ASSERT_TRUE(runUntil([&] { return !(child->flags() & GCDAsyncSocket::kReadsPaused); }));
  // At 39.9 s no second question comes within 0.2 s of waiting. The next 0.2 s passes 40 s, where
  // no extension is left and the socket disconnects with code 4.
  clock.advance(9.8);
  EXPECT_FALSE(delegate->waitFor("timeout? 40", 1, 0.2));
  clock.advance(0.2);
  ASSERT_TRUE(delegate->waitFor("disconnect"));
  std::vector<std::string> expected = {"accept", "timeout? 30", "timeout? 40", "disconnect 4"};
  EXPECT_EQ(delegate->log.events(), expected);
}

// One timer serves every read of a kept-alive socket: each read still ends at its own deadline,
// whether it is later than the one the timer was set for or earlier.
TEST_F(GCDAsyncSocketTest, EachReadEndsAtItsOwnDeadline) {
  test::ScopedVirtualClock clock;
  auto child = acceptOne();
  auto readStarted = [&](long expected) {
    return runUntil([&] {
      long tag = 0;
      child->progressOfReadReturningTagBytesDoneTotal(&tag, nullptr, nullptr);
      return tag == expected;
    });
  };
  // The first read waits, so the timer is set 30 s out, then is served at once.
  child->readDataToDataWithTimeoutTag(GCDAsyncSocket::CRLFData(), 30, 1);
  ASSERT_TRUE(readStarted(1));
  SendAll(clients[0], "one\r\n");
  ASSERT_TRUE(delegate->waitFor("read 1"));
  // A later read with the same time-out, 20 s on: due at 50, not when the timer first fires.
  clock.advance(20);
  child->readDataToDataWithTimeoutTag(GCDAsyncSocket::CRLFData(), 30, 2);
  ASSERT_TRUE(readStarted(2));
  clock.advance(10.5);
  EXPECT_FALSE(delegate->waitFor("timeout?", 1, 0.2));
  SendAll(clients[0], "two\r\n");
  ASSERT_TRUE(delegate->waitFor("read 2"));
  // A shorter time-out than the timer's pending firing still ends on time.
  child->readDataToDataWithTimeoutTag(GCDAsyncSocket::CRLFData(), 5, 3);
  ASSERT_TRUE(readStarted(3));
  clock.advance(4.8);
  EXPECT_FALSE(delegate->waitFor("timeout?", 1, 0.2));
  clock.advance(0.4);
  ASSERT_TRUE(delegate->waitFor("disconnect"));
  std::vector<std::string> expected = {"accept", "read 1 one\r\n", "read 2 two\r\n", "timeout? 5",
                                       "disconnect 4"};
  EXPECT_EQ(delegate->log.events(), expected);
}

// Reads a whole file as raw bytes, used here for the PEM certificate and key text.
std::string SocketTestReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(GCDAsyncSocketTest, ConnectAndStartTLSInBothRoles) {
  test::TempDir certs;
  test::TestCertificateAuthority ca(certs.path(), "Socket Test CA");
  auto leaf = ca.issue("server", {"localhost"}, {"127.0.0.1"});
  GCDAsyncSocketTLSSettings serverSettings;
  serverSettings.isServer = true;
  serverSettings.certificates = {
      {SocketTestReadFile(leaf.certificateFile), SocketTestReadFile(leaf.keyFile)}};
  ASSERT_TRUE(listener->acceptOnInterface(&loopback, 0));
  const std::uint16_t port = listener->localPort();

  struct Case {
    bool trustsCA;
    bool secured;
  };
  std::size_t accepts = 0;
  // Runs once with the CA trusted through the tls.ca_file setting and once without; the untrusted
  // client must close without ever reporting secure.
  for (const Case& c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.trustsCA);
    std::optional<test::ScopedSetting> trust;
    // The scoped setting lasts only this iteration, so the second case runs untrusted.
    if (c.trustsCA) trust.emplace("tls.ca_file", ca.certificateFile());
    auto clientDelegate = std::make_shared<RecordingSocketDelegate>();
    auto client = GCDAsyncSocket::create(clientDelegate, queue);
    Error error;
    ASSERT_TRUE(client->connectToHostOnPortWithTimeoutError("localhost", port, 5, &error))
        << error.localizedDescription();
    ASSERT_TRUE(clientDelegate->waitFor("connect"));
    // accepts counts the children so far; the newest one is at index accepts - 1.
    ASSERT_TRUE(delegate->waitFor("accept", ++accepts));
    auto child = delegate->child(accepts - 1);
    child->startTLS(serverSettings);
    GCDAsyncSocketTLSSettings clientSettings;
    clientSettings.peerName = "localhost";
    client->startTLS(clientSettings);
    if (!c.secured) {
      ASSERT_TRUE(clientDelegate->waitFor("disconnect"));
      EXPECT_EQ(clientDelegate->count("secure"), 0u);
      child->disconnect();
      continue;
    }
    // Reads and writes queued behind the TLS start are served once it is up.
    child->readDataToDataWithTimeoutTag(GCDAsyncSocket::CRLFData(), 5, 1);
    client->writeData(Data{'h', 'i', '\r', '\n'}, 5, 2);
    Data big(100000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
    child->writeData(big, 5, 3);
    auto received = std::make_shared<Data>();
    client->readDataToLengthWithTimeoutBufferBufferOffsetTag(big.size(), 5, received, 0, 4);
    ASSERT_TRUE(delegate->waitFor("read 1 hi"));
    ASSERT_TRUE(clientDelegate->waitFor("read 4"));
    EXPECT_EQ(*received, big);
    EXPECT_TRUE(client->isSecure());
    EXPECT_GE(clientDelegate->count("secure"), 1u);
    client->disconnect();
  }
}

// Sessions are TLS 1.2 or later: a level or version range that allows only older protocols
// closes the socket instead of starting TLS.
TEST_F(GCDAsyncSocketTest, OldProtocolRangesAreRefused) {
  struct Case {
    const char* what;
    const char* level;
    std::optional<SSLProtocol> min, max;
  };
  // Two levels allow only SSL, one range tops out at TLS 1.1, and one has a minimum above its
  // maximum.
  const Case cases[] = {
      {"SSLv2 level", kCFStreamSocketSecurityLevelSSLv2, std::nullopt, std::nullopt},
      {"SSLv3 level", kCFStreamSocketSecurityLevelSSLv3, std::nullopt, std::nullopt},
      {"TLS 1.1 at most", kCFStreamSocketSecurityLevelNegotiatedSSL, std::nullopt,
       SSLProtocol::kTLSProtocol11},
      {"empty range", kCFStreamSocketSecurityLevelNegotiatedSSL, SSLProtocol::kTLSProtocol13,
       SSLProtocol::kTLSProtocol12},
  };
  // The first case uses this child; each later case connects a new client.
  acceptOne();
  std::size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (index > 0) {
      int fd = ConnectClient(listener->localPort());
      ASSERT_GE(fd, 0);
      clients.push_back(fd);
      ASSERT_TRUE(delegate->waitFor("accept", index + 1));
    }
    GCDAsyncSocketTLSSettings settings;
    settings.peerName = "localhost";
    settings.level = c.level;
    settings.protocolVersionMin = c.min;
    settings.protocolVersionMax = c.max;
    delegate->child(index)->startTLS(settings);
    ++index;
    // Each refusal adds one disconnect with code 8, and the count must reach index.
    ASSERT_TRUE(delegate->waitFor("disconnect 8", index));
  }
  EXPECT_EQ(delegate->count("secure"), 0u);
}

// The version keys and the cipher suites narrow what a server session speaks; suites the TLS
// library does not know are passed over, and when none is known the socket does not start TLS.
TEST_F(GCDAsyncSocketTest, VersionKeysAndCipherSuitesNarrowTheSession) {
  test::TempDir certs;
  test::TestCertificateAuthority ca(certs.path(), "Socket Test CA");
  auto leaf = ca.issue("server", {"localhost"}, {"127.0.0.1"});
  Error error;
  ASSERT_TRUE(listener->acceptOnInterface(&loopback, 0, &error)) << error.localizedDescription();
  struct Case {
    const char* what;
    std::optional<SSLProtocol> max;
    std::vector<std::uint16_t> suites;
    // What the client reports of the session; empty when the server refuses to start.
    std::string session;
  };
  // The first case only caps the version, so any cipher may follow the expected prefix; each
  // session text is looked for in the openssl client's output.
  const Case cases[] = {
      {"TLS 1.2 at most", SSLProtocol::kTLSProtocol12, {}, "New, TLSv1.2, Cipher is "},
      {"one TLS 1.3 suite", std::nullopt, {0x1301}, "New, TLSv1.3, Cipher is TLS_AES_128_GCM_SHA256"},
      {"an unknown and a TLS 1.2 suite", std::nullopt, {0xFFFF, 0xC02B},
       "New, TLSv1.2, Cipher is ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"no known suite", std::nullopt, {0xFFFF}, ""},
  };
  std::size_t accepts = 0;
  std::size_t refusals = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // openssl s_client runs as a separate process bounded to 10 s, with empty input so it ends on
    // its own; stderr is merged into the output read below.
    const std::string command = "timeout 10 openssl s_client -connect 127.0.0.1:" +
                                std::to_string(listener->localPort()) + " -CAfile " +
                                test::ShellQuote(ca.certificateFile()) + " </dev/null 2>&1";
    FILE* client = ::popen(command.c_str(), "r");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(delegate->waitFor("accept", ++accepts));
    GCDAsyncSocketTLSSettings settings;
    settings.isServer = true;
    settings.certificates = {
        {SocketTestReadFile(leaf.certificateFile), SocketTestReadFile(leaf.keyFile)}};
    settings.protocolVersionMax = c.max;
    settings.cipherSuites = c.suites;
    delegate->child(accepts - 1)->startTLS(settings);
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, client)) output += line;
    ::pclose(client);
    if (c.session.empty()) {
      EXPECT_TRUE(delegate->waitFor("disconnect 8", ++refusals));
      EXPECT_EQ(output.find("New, TLS"), std::string::npos) << output;
    } else {
      EXPECT_NE(output.find(c.session), std::string::npos) << output;
    }
  }
}

TEST(GCDAsyncSocketAddressTest, HostAndPortFromAddressBytes) {
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_port = htons(9009);
  inet_pton(AF_INET, "10.1.2.3", &a4.sin_addr);
  // Views the sockaddr structs as raw bytes, the form the address helpers take.
  const auto* b4 = reinterpret_cast<const std::uint8_t*>(&a4);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(80);
  a6.sin6_addr = in6addr_loopback;
  const auto* b6 = reinterpret_cast<const std::uint8_t*>(&a6);

  EXPECT_EQ(GCDAsyncSocket::hostFromAddress(Data(b4, b4 + sizeof a4)), "10.1.2.3");
  EXPECT_EQ(GCDAsyncSocket::portFromAddress(Data(b4, b4 + sizeof a4)), 9009);
  EXPECT_EQ(GCDAsyncSocket::hostFromAddress(Data(b6, b6 + sizeof a6)), "::1");
  EXPECT_EQ(GCDAsyncSocket::portFromAddress(Data(b6, b6 + sizeof a6)), 80);
  // 15 bytes is shorter than a sockaddr_in, so no host can be read.
  EXPECT_EQ(GCDAsyncSocket::hostFromAddress(Data(b4, b4 + 15)), std::nullopt);
  // ZeroData is a single zero byte.
  EXPECT_EQ(GCDAsyncSocket::ZeroData(), Data{0});
}

}  // namespace
}  // namespace lumra
