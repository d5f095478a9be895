/*
 * Runs the HTTP read stream end to end against loopback servers that live inside the test. Each
 * test builds a request, usually runs it on the current thread's run loop through RunToEnd, and
 * then checks the body, the response header, the error domain and code, or what the server
 * received and how many connections it accepted. Server handlers run once per accepted connection,
 * so they share state with the test only through mutexes, atomics or a condition variable.
 * TearDown closes every connection parked in the shared registry and clears setting overrides, so
 * reuse and TLS trust from one test never carry into the next.
 */
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/CFNetwork/CFReadStream.h"
#include "platform/CFNetwork/HTTPConnectionRegistry.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSStream.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Covers all three events that can occur while reading, so RunToEnd's callback sees every way a
// run can finish.
constexpr unsigned long kAllEvents =
    kCFStreamEventHasBytesAvailable | kCFStreamEventErrorOccurred | kCFStreamEventEndEncountered;

// Headers passed in must each end in CRLF, because only the blank line is appended after them.
// Example: Reply("hello") declares Content-Length: 5 and then sends "hello".
std::string Reply(const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
         "\r\n" + body;
}

// Answers every request on a connection with the same reply, keeping the connection open.
test::LoopbackServer::Handler KeepAlive(std::string reply) {
  // The reply is captured by value, so the handler stays valid after KeepAlive returns. The loop
  // ends when readRequest fails because the client has gone, or when a write fails.
  return [reply](test::ServerConnection& c) {
    while (c.readRequest()) {
      if (!c.write(reply)) return;
    }
  };
}

// The request carries no body; streams that send one are built in the request-body tests.
CFReadStreamRef Stream(const std::string& url, const std::string& method = "GET") {
  CFHTTPMessageRef message = CFHTTPMessageCreateRequest(method, url, kCFHTTPVersion1_1);
  return CFReadStreamCreateForHTTPRequest(message);
}

std::string URL(const test::LoopbackServer& server, const std::string& path = "/",
                const std::string& scheme = "http", const std::string& host = "127.0.0.1") {
  // The port comes from the running server. The host defaults to a literal address, so a name
  // look-up happens only when a test passes a name.
  return scheme + "://" + host + ":" + std::to_string(server.port()) + path;
}

// What a client saw of one stream run to its end on the main loop.
struct Outcome {
  std::string body;
  // Copied only after the run ends, so replies that never raise a bytes event still have a status
  // to check.
  CFHTTPMessageRef header;
  std::optional<Error> error;
  // Counts HasBytesAvailable callbacks. Bodyless replies must leave it at zero.
  int bytesEvents = 0;
  int endEvents = 0;
  // Stays true only if the response header could be copied at every bytes event.
  bool headerBeforeBytes = true;
};

// Runs stream on the main loop until End or Error, reading readSize bytes per event.
Outcome RunToEnd(const CFReadStreamRef& stream, long readSize = 65536, bool close = true) {
  // These are shared pointers captured by value, so the callback stays valid however long the
  // stream keeps it, including when close is skipped and the stream outlives this call.
  auto outcome = std::make_shared<Outcome>();
  auto done = std::make_shared<bool>(false);
  stream->setClient(kAllEvents, [=](const CFReadStreamRef& s, CFStreamEventType event) {
    if (event == kCFStreamEventHasBytesAvailable) {
      ++outcome->bytesEvents;
      if (!s->copyResponseHeader()) outcome->headerBeforeBytes = false;
      // A fresh buffer of readSize bytes is used per event. A read of zero or less appends
      // nothing.
      std::vector<std::uint8_t> buf(static_cast<std::size_t>(readSize));
      long n = s->read(buf.data(), readSize);
      if (n > 0)
        outcome->body.append(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(n));
    } else if (event == kCFStreamEventErrorOccurred) {
      outcome->error = s->getError();
      *done = true;
    } else {
      ++outcome->endEvents;
      *done = true;
    }
  });
  stream->scheduleWithRunLoop(NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode);
  EXPECT_TRUE(stream->open());
  // The EXPECT fails if neither End nor Error arrives within a limit of 20.
  EXPECT_TRUE(test::runUntil([&] { return *done; }, 20));
  outcome->header = stream->copyResponseHeader();
  // Passing close=false leaves the stream open. The persistent-connection tests need this, because
  // the client keeps a finished stream until the next stream with its identifier has opened.
  if (close) stream->close();
  return *outcome;
}

class CFReadStreamTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Without this, a connection parked by one test could be handed to a stream in a later test.
    HTTPConnectionRegistry::shared().closeAll();
    Settings::clearOverrides();
  }
};

TEST_F(CFReadStreamTest, ReplyFramings) {
  struct Case {
    const char* name;
    const char* method;
    std::string reply;
    std::string body;
    int status;
  };
  // 300000 bytes, with every seventh byte a letter taken from the index; for example, i=7 gives
  // 'a'+7 = 'h'. A dropped or reordered piece therefore changes the content, not just the length.
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  // The chunked case carries a chunk extension and a trailer that must not reach the body. The 1xx
  // replies must be skipped before the 200. HEAD, 204 and 304 end with no body even when a
  // Content-Length is sent. The gzip bytes must pass through undecoded.
  const Case cases[] = {
      {"length", "GET", Reply("hello"), "hello", 200},
      {"large length", "GET", Reply(big), big, 200},
      {"chunked", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n1\r\n!\r\n0\r\n"
       "Trailer: y\r\n\r\n",
       "hello!", 200},
      {"to the close", "GET", "HTTP/1.0 200 OK\r\n\r\nuntil the end", "until the end", 200},
      {"interim replies skipped", "GET",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + Reply("after"), "after",
       200},
      {"HEAD", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", "", 200},
      {"204", "GET", "HTTP/1.1 204 No Content\r\n\r\n", "", 204},
      {"304", "GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", "", 304},
      {"empty", "GET", Reply(""), "", 200},
      {"gzip stays gzip", "GET", Reply("\x1f\x8b\x08", "Content-Encoding: gzip\r\n"),
       "\x1f\x8b\x08", 200},
  };
  for (const Case& c : cases) {
    std::string reply = c.reply;
    // Each case gets its own server, which answers a single request and then returns.
    test::LoopbackServer server([reply](test::ServerConnection& conn) {
      if (conn.readRequest()) conn.write(reply);
    });
    Outcome o = RunToEnd(Stream(URL(server), c.method));
    EXPECT_EQ(o.error, std::nullopt) << c.name;
    EXPECT_EQ(o.body, c.body) << c.name;
    EXPECT_EQ(o.endEvents, 1) << c.name;
    EXPECT_TRUE(o.headerBeforeBytes) << c.name;
    ASSERT_TRUE(o.header) << c.name;
    EXPECT_EQ(o.header->responseStatusCode(), c.status) << c.name;
    if (c.body.empty()) {
      // With nothing to read, the stream must go straight to End and raise no bytes event.
      EXPECT_EQ(o.bytesEvents, 0) << c.name;
    }
  }
}

TEST_F(CFReadStreamTest, EventsAreLevelTriggered) {
  std::string body(5000, 'z');
  test::LoopbackServer server(KeepAlive(Reply(body)));
  // One byte per event: every byte still buffered brings another event.
  Outcome o = RunToEnd(Stream(URL(server)), 1);
  EXPECT_EQ(o.body, body);
  // 5000 events for 5000 bytes: each one-byte read leaves bytes buffered, and each time that
  // happens another event must follow.
  EXPECT_EQ(o.bytesEvents, 5000);
  EXPECT_EQ(o.endEvents, 1);
}

TEST_F(CFReadStreamTest, LargeBodyReadInOddSizes) {
  // More than the stream buffers before it stops reading, read in pieces that never line up
  // with what it received.
  std::string body(3 * 1024 * 1024 + 17, '\0');
  // Byte i is i*31 mod 251; for example, i=9 gives 279-251 = 28. Offsets therefore differ in
  // value, and a slip in position shows up as a mismatch.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 251);
  test::LoopbackServer server(KeepAlive(Reply(body)));
  Outcome o = RunToEnd(Stream(URL(server)), 100003);
  EXPECT_EQ(o.error, std::nullopt);
  // EXPECT_TRUE on the comparison keeps gtest from printing megabytes of body on failure.
  EXPECT_TRUE(o.body == body);
}

TEST_F(CFReadStreamTest, CutOrMalformedRepliesFail) {
  struct Case {
    const char* name;
    std::string reply;
    long code;
  };
  // A clean close before the reply ends, whether before the status line or mid-body, gives the
  // HTTP connection-lost code. A bad chunk size, a hexadecimal Content-Length or a non-HTTP status
  // line gives the parse-failure code.
  const Case cases[] = {
      {"closed before the reply", "", kCFErrorHTTPConnectionLost},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       kCFErrorHTTPConnectionLost},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       kCFErrorHTTPParseFailure},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n", kCFErrorHTTPParseFailure},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", kCFErrorHTTPParseFailure},
  };
  for (const Case& c : cases) {
    std::string reply = c.reply;
    test::LoopbackServer server([reply](test::ServerConnection& conn) {
      if (conn.readRequest()) conn.write(reply);
    });
    Outcome o = RunToEnd(Stream(URL(server)));
    ASSERT_TRUE(o.error) << c.name;
    EXPECT_EQ(o.error->domain, kCFErrorDomainCFNetwork) << c.name;
    EXPECT_EQ(o.error->code, c.code) << c.name;
  }
}

TEST_F(CFReadStreamTest, ResetMapsToConnectionLost) {
  test::LoopbackServer server([](test::ServerConnection& conn) {
    if (conn.readRequest()) {
      conn.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
      // The connection is reset rather than closed cleanly, part-way through a body that promised
      // 100 bytes.
      conn.reset();
    }
  });
  Outcome o = RunToEnd(Stream(URL(server)));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->domain, kCFErrorDomainCFNetwork);
  // A reset gives the URL-level code, unlike the HTTP connection-lost code the clean cut above
  // gets.
  EXPECT_EQ(o.error->code, kCFURLErrorNetworkConnectionLost);
}

TEST_F(CFReadStreamTest, RefusedConnectionUsesPlatformErrno) {
  int port;
  {
    // The server is destroyed at the end of this scope, so its port is known but nothing listens
    // there.
    test::LoopbackServer closed([](test::ServerConnection&) {});
    port = closed.port();
  }
  Outcome o = RunToEnd(Stream("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->domain, kCFErrorDomainPOSIX);
  EXPECT_EQ(o.error->code, 61);  // ECONNREFUSED in the platform's numbering
}

TEST_F(CFReadStreamTest, HostNamesResolveOffTheLoop) {
  // A failed look-up is a host error of the network domain.
  Error notFound = CFNetworkHostError(EAI_NONAME);
  EXPECT_EQ(notFound.domain, kCFErrorDomainCFNetwork);
  EXPECT_EQ(notFound.code, kCFHostErrorHostNotFound);

  test::LoopbackServer server(KeepAlive(Reply("named")));
  // "localhost" forces a real look-up before connecting; the body arriving shows the run completed
  // after it.
  Outcome o = RunToEnd(Stream(URL(server, "/", "http", "localhost")));
  EXPECT_EQ(o.error, std::nullopt);
  EXPECT_EQ(o.body, "named");
}

// ---- Persistent connections -------------------------------------------------------------------

CFReadStreamRef PersistentStream(const std::string& url, long id) {
  // Both properties are set before open. Only streams sharing an identifier may share a parked
  // connection.
  CFReadStreamRef s = Stream(url);
  EXPECT_TRUE(s->setProperty(kCFStreamPropertyHTTPAttemptPersistentConnection, true));
  EXPECT_TRUE(s->setProperty(kCFStreamPropertyASIStreamID, id));
  return s;
}

TEST_F(CFReadStreamTest, StreamsWithOneIdentifierShareAConnection) {
  test::LoopbackServer server(KeepAlive(Reply("again")));
  CFReadStreamRef first = PersistentStream(URL(server), 7);
  // close=false keeps first open, so its connection stays parked in the registry, as the idle
  // count of 1 shows.
  EXPECT_EQ(RunToEnd(first, 65536, false).body, "again");
  EXPECT_EQ(HTTPConnectionRegistry::shared().idleCount(), 1u);

  // As the HTTP client does: the new stream opens, then the old one is closed.
  CFReadStreamRef second = PersistentStream(URL(server), 7);
  auto done = std::make_shared<bool>(false);
  std::string body;
  // body and done are captured by reference, which holds because the loop runs only inside this
  // scope.
  second->setClient(kAllEvents, [&](const CFReadStreamRef& s, CFStreamEventType e) {
    if (e == kCFStreamEventHasBytesAvailable) {
      std::uint8_t buf[64];
      body.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(s->read(buf, 64)));
    } else {
      *done = true;
    }
  });
  second->scheduleWithRunLoop(NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode);
  ASSERT_TRUE(second->open());
  // If first were closed before second opened, its parked connection would close with it, as the
  // last lines here show, and the server would see a second connection.
  first->close();
  ASSERT_TRUE(test::runUntil([&] { return *done; }));
  EXPECT_EQ(second->getError(), std::nullopt);
  EXPECT_EQ(body, "again");
  // One accepted connection proves second reused the one first parked.
  EXPECT_EQ(server.connectionCount(), 1);

  // Another identifier gets its own connection.
  EXPECT_EQ(RunToEnd(PersistentStream(URL(server), 8)).body, "again");
  EXPECT_EQ(server.connectionCount(), 2);
  // Closing the stream that parked a connection closes it.
  EXPECT_EQ(HTTPConnectionRegistry::shared().idleCount(), 1u);
  second->close();
  EXPECT_EQ(HTTPConnectionRegistry::shared().idleCount(), 0u);
}

TEST_F(CFReadStreamTest, OnlyCleanlyEndedKeepAliveRepliesAreReused) {
  struct Case {
    const char* name;
    std::string reply;
    bool persistent;
    int connections;
  };
  // A second connection means the first was not reused. Reuse needs the persistent flag and a
  // reply that keeps the connection alive: HTTP/1.1 without Connection: close, or HTTP/1.0 with an
  // explicit Keep-Alive.
  const Case cases[] = {
      {"HTTP/1.1", Reply("x"), true, 1},
      {"not persistent", Reply("x"), false, 2},
      {"Connection: close", Reply("x", "Connection: close\r\n"), true, 2},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", true, 2},
      {"HTTP/1.0 keep-alive",
       "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nConnection: Keep-Alive\r\n\r\nx", true, 1},
  };
  for (const Case& c : cases) {
    test::LoopbackServer server(KeepAlive(c.reply));
    // The client keeps a finished stream until the next one of its identifier is open.
    std::vector<CFReadStreamRef> kept;
    for (int i = 0; i < 2; ++i) {
      CFReadStreamRef s = Stream(URL(server));
      kept.push_back(s);
      s->setProperty(kCFStreamPropertyHTTPAttemptPersistentConnection, c.persistent);
      s->setProperty(kCFStreamPropertyASIStreamID, 3);
      Outcome o = RunToEnd(s, 65536, false);
      EXPECT_EQ(o.body, "x") << c.name;
    }
    EXPECT_EQ(server.connectionCount(), c.connections) << c.name;
    // Drops the parked connection before this case's server goes away and the next case starts.
    HTTPConnectionRegistry::shared().closeAll();
  }
}

TEST_F(CFReadStreamTest, DeadIdleConnectionIsReplacedBeforeUse) {
  std::mutex mutex;
  std::condition_variable cv;
  int closedConnections = 0;
  test::LoopbackServer server([&](test::ServerConnection& c) {
    // Answers one request as if it kept the connection, then drops it.
    if (c.readRequest()) c.write(Reply("once"));
    // The reset comes after the one reply, so the connection the client parked is already dead
    // when the next stream looks for it.
    c.reset();
    std::lock_guard<std::mutex> lock(mutex);
    ++closedConnections;
    cv.notify_all();
  });
  CFReadStreamRef first = PersistentStream(URL(server), 4);
  EXPECT_EQ(RunToEnd(first, 65536, false).body, "once");
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits until the server has reset the connection, so the second stream meets a parked
    // connection that is known to be dead.
    cv.wait(lock, [&] { return closedConnections == 1; });
  }
  Outcome o = RunToEnd(PersistentStream(URL(server), 4));
  EXPECT_EQ(o.error, std::nullopt);
  EXPECT_EQ(o.body, "once");
  // The dead connection must be swapped for a fresh one without an error reaching the client.
  EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(CFReadStreamTest, ReusedConnectionClosedUnderTheRequestIsLost) {
  test::LoopbackServer server([](test::ServerConnection& c) {
    // After the first answer, the handler reads one more request and returns without replying.
    if (c.readRequest()) c.write(Reply("first"));
    // Reads the second request, then closes without an answer.
    c.readRequest();
  });
  CFReadStreamRef first = PersistentStream(URL(server), 5);
  EXPECT_EQ(RunToEnd(first, 65536, false).body, "first");
  // The second stream reuses the parked connection, which closes after its request was sent. That
  // loss must surface as the URL connection-lost error.
  Outcome o = RunToEnd(PersistentStream(URL(server), 5));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->domain, kCFErrorDomainCFNetwork);
  EXPECT_EQ(o.error->code, kCFURLErrorNetworkConnectionLost);
}

// ---- Scheduling and closing -------------------------------------------------------------------

TEST_F(CFReadStreamTest, EventsComeOnlyWhileScheduled) {
  std::atomic<bool> sent{false};
  test::LoopbackServer server([&](test::ServerConnection& c) {
    if (c.readRequest()) c.write(Reply("later"));
    // The reply is fully written before the flag is set. The handler then keeps the connection
    // open until the client closes, so the server closing cannot itself raise an event.
    sent = true;
    c.waitForPeerClose();
  });
  CFReadStreamRef s = Stream(URL(server));
  int events = 0;
  std::string body;
  s->setClient(kAllEvents, [&](const CFReadStreamRef& stream, CFStreamEventType e) {
    ++events;
    std::uint8_t buf[64];
    if (e == kCFStreamEventHasBytesAvailable) {
      body.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(stream->read(buf, 64)));
    }
  });
  auto loop = NSRunLoop::currentRunLoop();
  s->scheduleWithRunLoop(loop, NSDefaultRunLoopMode);
  ASSERT_TRUE(s->open());
  // The test waits until the stream is open, so the reply arrives only after the stream is
  // unscheduled.
  ASSERT_TRUE(test::runUntil([&] { return s->getStatus() == kCFStreamStatusOpen; }));
  s->unscheduleFromRunLoop(loop, NSDefaultRunLoopMode);
  // Unscheduling from a loop or mode it is not on changes nothing.
  s->unscheduleFromRunLoop(loop, "OtherMode");
  ASSERT_TRUE(test::runUntil([&] { return sent.load(); }));
  // Runs whatever the loop has pending. A queued event would be delivered here and counted.
  test::runPendingWork();
  EXPECT_EQ(events, 0);
  // In another mode, events come only while the loop runs that mode.
  s->scheduleWithRunLoop(loop, "PrivateMode");
  // Runs only the default mode, which the stream has left, so its events stay queued.
  test::runPendingWork(NSDefaultRunLoopMode);
  EXPECT_EQ(events, 0);
  // The limit is 10, and the loop runs in PrivateMode. At least a bytes event and the end event
  // must arrive.
  ASSERT_TRUE(test::runUntil([&] { return body == "later" && events >= 2; }, 10, "PrivateMode"));
  s->close();
}

TEST_F(CFReadStreamTest, CloseFromAnotherThreadDuringACallbackDoesNotWait) {
  test::LoopbackServer server(KeepAlive(Reply(std::string(100000, 'q'))));
  CFReadStreamRef s = Stream(URL(server));
  struct Client {};
  auto client = std::make_shared<Client>();
  std::weak_ptr<Client> weakClient = client;
  // Both counters are atomic because close runs on the closer thread while the callback is still
  // in flight.
  std::atomic<int> callbacks{0};
  std::atomic<int> callbacksAfterClose{0};
  std::atomic<bool> closeReturned{false};
  std::thread closer;
  s->setClient(kAllEvents, [&, client](const CFReadStreamRef& stream, CFStreamEventType) {
    if (closeReturned) ++callbacksAfterClose;
    // Only the first callback starts the closer thread. Any later one would only be counted.
    if (++callbacks > 1) return;
    std::uint8_t buf[10];
    stream->read(buf, sizeof buf);
    // close() runs on another thread while this callback is in flight; it must return without
    // waiting for it.
    closer = std::thread([&] {
      stream->close();
      closeReturned = true;
    });
    while (!closeReturned) std::this_thread::yield();
  });
  client.reset();
  s->scheduleWithRunLoop(NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode);
  ASSERT_TRUE(s->open());
  ASSERT_TRUE(test::runUntil([&] { return closeReturned.load(); }));
  // closer is assigned inside the callback and captured by reference, so it is joined only after
  // closeReturned shows it was started.
  closer.join();
  test::runPendingWork();
  EXPECT_EQ(callbacks, 1);
  // No event may be delivered after close returns, even though unread body bytes remain.
  EXPECT_EQ(callbacksAfterClose, 0);
  EXPECT_EQ(s->getStatus(), kCFStreamStatusClosed);
  // The client was kept alive by the callback only while it ran.
  EXPECT_TRUE(weakClient.expired());
}

TEST_F(CFReadStreamTest, CloseInsideTheCallbackStopsEvents) {
  test::LoopbackServer server(KeepAlive(Reply(std::string(1000, 'q'))));
  CFReadStreamRef s = Stream(URL(server));
  int callbacks = 0;
  s->setClient(kAllEvents, [&](const CFReadStreamRef& stream, CFStreamEventType) {
    ++callbacks;
    // Closing here leaves bytes unread and End pending. Neither may bring another callback.
    stream->close();
  });
  s->scheduleWithRunLoop(NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode);
  ASSERT_TRUE(s->open());
  ASSERT_TRUE(test::runUntil([&] { return callbacks > 0; }));
  test::runPendingWork();
  EXPECT_EQ(callbacks, 1);
}

// ---- Request bodies ---------------------------------------------------------------------------

// A body stream that hands out its bytes a few at a time, as a throttled or decorated stream may.
class TrickleStream : public NSInputStream {
 public:
  // Takes the bytes by value and hands them out from offset_ onward.
  explicit TrickleStream(std::string bytes) : bytes_(std::move(bytes)) {}
  void open() override { status_ = NSStreamStatusOpen; }
  void close() override { status_ = NSStreamStatusClosed; }
  NSStreamStatus streamStatus() const override { return status_; }
  std::optional<Error> streamError() const override { return std::nullopt; }
  // No properties are supported: every lookup returns an empty Value, and every set is refused.
  Value propertyForKey(std::string_view) const override { return Value(); }
  bool setPropertyForKey(const Value&, std::string_view) override { return false; }
  // Each call returns at most 7 bytes, and 0 once everything has been handed out; for example, 20
  // bytes come as 7, 7 and 6. A stream that is not open returns -1.
  ssize_t read(std::uint8_t* buffer, std::size_t maxLength) override {
    if (status_ != NSStreamStatusOpen) return -1;
    std::size_t n = std::min({maxLength, bytes_.size() - offset_, std::size_t{7}});
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }
  // Stays true until every byte has been read; it is not tied to status_.
  bool hasBytesAvailable() const override { return offset_ < bytes_.size(); }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
  NSStreamStatus status_ = NSStreamStatusNotOpen;
};

// Answers the one request of a connection with reply and keeps what it received.
class RecordingServer {
 public:
  // The handler captures this, so the object must not be copied or moved while the server runs.
  explicit RecordingServer(std::string reply)
      : server_([this, reply](test::ServerConnection& c) {
          // The request is stored even if reading failed, and the reply is written either way.
          auto request = c.readRequest();
          {
            std::lock_guard<std::mutex> lock(mutex_);
            received_ = std::move(request);
          }
          c.write(reply);
        }) {}

  const test::LoopbackServer& server() const { return server_; }
  // Returns a copy under the lock, since the handler writes the slot from the server's thread.
  std::optional<test::ServerConnection::Request> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::optional<test::ServerConnection::Request> received_;
  // Declared last, so it is constructed after, and destroyed before, the mutex and slot its
  // handler uses.
  test::LoopbackServer server_;
};

TEST_F(CFReadStreamTest, BodyStreamWithoutLengthGoesChunked) {
  std::string payload;
  // Builds "0,1,...,1999,", which is 20+270+3600+5000 = 8890 bytes. The trickle hands it out in
  // 1270 reads.
  for (int i = 0; i < 2000; ++i) payload += std::to_string(i) + ",";
  RecordingServer server(Reply("thanks"));
  CFHTTPMessageRef message =
      CFHTTPMessageCreateRequest("POST", URL(server.server(), "/up"), kCFHTTPVersion1_1);
  CFReadStreamRef s =
      CFReadStreamCreateForStreamedHTTPRequest(message, std::make_shared<TrickleStream>(payload));
  Outcome o = RunToEnd(s, 65536, false);
  EXPECT_EQ(o.body, "thanks");
  std::optional<test::ServerConnection::Request> received = server.received();
  ASSERT_TRUE(received);
  // No Content-Length is set on an HTTP/1.1 request with an unknown-length body, so chunked
  // framing is expected. received->body holds the body after the chunks are joined.
  EXPECT_NE(received->header.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(received->body, payload);
  // Only body bytes count as written, not the header or the chunk framing.
  EXPECT_EQ(s->copyProperty(kCFStreamPropertyHTTPRequestBytesWrittenCount).uint64Value(),
            payload.size());
  s->close();
}

TEST_F(CFReadStreamTest, BodyStreamWithLengthIsSentAsIs) {
  std::string payload(200000, 'b');
  RecordingServer server(Reply("ok"));
  CFHTTPMessageRef message =
      CFHTTPMessageCreateRequest("PUT", URL(server.server()), kCFHTTPVersion1_1);
  // With the length given up front, the body must go out raw, with no chunk framing.
  message->setHeaderFieldValue("Content-Length", std::to_string(payload.size()));
  CFReadStreamRef s = CFReadStreamCreateForStreamedHTTPRequest(
      message, NSInputStream::inputStreamWithData(DataFromString(payload)));
  EXPECT_EQ(RunToEnd(s, 65536, false).body, "ok");
  std::optional<test::ServerConnection::Request> received = server.received();
  ASSERT_TRUE(received);
  // The raw request must end with the blank line followed directly by the payload, with nothing
  // after it.
  EXPECT_TRUE(received->raw.ends_with("\r\n\r\n" + payload));
  EXPECT_EQ(received->raw.find("Transfer-Encoding"), std::string::npos);
  EXPECT_EQ(s->copyProperty(kCFStreamPropertyHTTPRequestBytesWrittenCount).uint64Value(),
            payload.size());
  s->close();
}

TEST_F(CFReadStreamTest, BodiesOfKnownLengthArriveWholeAndCountOnlyTheirBytes) {
  // Small ones go out with the head, larger ones after it; in memory or streamed.
  for (bool streamed : {false, true}) {
    // The sizes run from a single byte to 200000 and straddle 16 KiB by one byte on each side.
    for (std::size_t size : {1ul, 300ul, 16ul * 1024, 16ul * 1024 + 1, 200000ul}) {
      SCOPED_TRACE(testing::Message() << (streamed ? "streamed " : "in memory ") << size);
      std::string payload(size, '\0');
      for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + i % 26);
      RecordingServer server(Reply("ok"));
      CFHTTPMessageRef message =
          CFHTTPMessageCreateRequest("POST", URL(server.server(), "/form"), kCFHTTPVersion1_1);
      CFReadStreamRef s;
      if (streamed) {
        message->setHeaderFieldValue("Content-Length", std::to_string(size));
        s = CFReadStreamCreateForStreamedHTTPRequest(
            message, NSInputStream::inputStreamWithData(DataFromString(payload)));
      } else {
        // No Content-Length is set for the in-memory body, so the header check below shows the
        // stream adds one itself.
        message->setBody(DataFromString(payload));
        s = CFReadStreamCreateForHTTPRequest(message);
      }
      EXPECT_EQ(RunToEnd(s, 65536, false).body, "ok");
      std::optional<test::ServerConnection::Request> received = server.received();
      ASSERT_TRUE(received);
      EXPECT_TRUE(received->body == payload);
      EXPECT_NE(received->header.find("Content-Length: " + std::to_string(size) + "\r\n"),
                std::string::npos);
      // In both forms, the count must equal the body size alone, whichever path the bytes took.
      EXPECT_EQ(s->copyProperty(kCFStreamPropertyHTTPRequestBytesWrittenCount).uint64Value(), size);
      s->close();
    }
  }
}

TEST_F(CFReadStreamTest, OpenRefusesWhatItCannotSend) {
  // An HTTP/1.0 request with a streamed body of unknown length: the body could be neither chunked
  // nor sized, so open must fail with an error.
  CFHTTPMessageRef old =
      CFHTTPMessageCreateRequest("POST", "http://127.0.0.1:9/", kCFHTTPVersion1_0);
  CFReadStreamRef unknownLength =
      CFReadStreamCreateForStreamedHTTPRequest(old, NSInputStream::inputStreamWithData(Data{1}));
  EXPECT_FALSE(unknownLength->open());
  EXPECT_TRUE(unknownLength->getError());

  // A SOCKS4 proxy, which this stream does not speak: it never goes out directly instead.
  CFReadStreamRef socks = Stream("http://127.0.0.1:9/");
  Value::Dictionary proxy;
  proxy.set(kCFStreamPropertySOCKSProxyHost, "127.0.0.1");
  proxy.set(kCFStreamPropertySOCKSProxyPort, 1080);
  proxy.set(kCFStreamPropertySOCKSVersion, kCFStreamSocketSOCKSVersion4);
  // setProperty refuses the SOCKS4 settings, and open must then fail rather than connect without
  // the proxy.
  EXPECT_FALSE(socks->setProperty(kCFStreamPropertySOCKSProxy, Value(proxy)));
  EXPECT_FALSE(socks->open());
  EXPECT_EQ(socks->getStatus(), kCFStreamStatusError);
}

// ---- TLS ---------------------------------------------------------------------------------------

class CFReadStreamTLSTest : public CFReadStreamTest {
 protected:
  // Members are initialized in declaration order: the directory first, then the CA inside it, then
  // the leaf it issues for both the name localhost and the address 127.0.0.1.
  test::TempDir dir_;
  test::TestCertificateAuthority ca_{dir_.path(), "stream-ca"};
  test::TestCertificateAuthority::Leaf leaf_ = ca_.issue("localhost", {"localhost"}, {"127.0.0.1"});
};

TEST_F(CFReadStreamTLSTest, HTTPSWithTheTrustedTestCA) {
  // Trusting the test CA for this test only; TearDown clears the override.
  Settings::setOverride(kTLSCAFileSetting.name, ca_.certificateFile());
  test::LoopbackServer server(KeepAlive(Reply("secret")), leaf_.certificateFile, leaf_.keyFile);
  Outcome o = RunToEnd(Stream(URL(server, "/", "https", "localhost")));
  EXPECT_EQ(o.error, std::nullopt);
  EXPECT_EQ(o.body, "secret");
}

TEST_F(CFReadStreamTLSTest, LargeBodyArrivesWhole) {
  // Hundreds of records, several taken per read: none may wait in the TLS layer unread.
  Settings::setOverride(kTLSCAFileSetting.name, ca_.certificateFile());
  std::string body(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 251);
  test::LoopbackServer server(KeepAlive(Reply(body)), leaf_.certificateFile, leaf_.keyFile);
  // The odd read size of 100003 means reads never line up with TLS record boundaries.
  Outcome o = RunToEnd(Stream(URL(server, "/", "https", "localhost")), 100003);
  EXPECT_EQ(o.error, std::nullopt);
  EXPECT_TRUE(o.body == body);
}

TEST_F(CFReadStreamTLSTest, BytesReadAheadPastTheReplyKeepTheConnectionFromReuse) {
  // A stray reply in a record of its own right behind the answer: the TLS layer may have read
  // it already, where the socket no longer shows it.
  Settings::setOverride(kTLSCAFileSetting.name, ca_.certificateFile());
  test::LoopbackServer server(
      [](test::ServerConnection& c) {
        if (!c.readRequest()) return;
        // Both records leave in one segment: sent apart, the stray one could come after the
        // client finished the answer, and reusing the connection would then be right.
        auto cork = [&](int on) { setsockopt(c.fd(), IPPROTO_TCP, TCP_CORK, &on, sizeof on); };
        // TCP_CORK holds both writes until uncorked, so the answer and the stray reply leave in
        // the same segment.
        cork(1);
        bool sent = c.write(Reply("one")) && c.write(Reply("stray"));
        cork(0);
        if (!sent) return;
        // On later connections the handler answers normally and sends nothing stray.
        while (c.readRequest()) {
          if (!c.write(Reply("one"))) return;
        }
      },
      leaf_.certificateFile, leaf_.keyFile);
  CFReadStreamRef first = PersistentStream(URL(server, "/", "https", "localhost"), 6);
  EXPECT_EQ(RunToEnd(first, 65536, false).body, "one");
  // The second stream would reuse the first connection if the stray bytes went unnoticed, and
  // would then read "stray" instead of "one".
  Outcome o = RunToEnd(PersistentStream(URL(server, "/", "https", "localhost"), 6));
  // first is closed only after the second stream has run, as the HTTP client does.
  first->close();
  EXPECT_EQ(o.error, std::nullopt);
  EXPECT_EQ(o.body, "one");
  // Two connections show the connection that had bytes read ahead was not reused.
  EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(CFReadStreamTLSTest, UntrustedCertificateFailsWithSSLStatus) {
  // No CA override is set here, so the leaf's chain cannot be trusted.
  test::LoopbackServer server(KeepAlive(Reply("secret")), leaf_.certificateFile, leaf_.keyFile);
  Outcome o = RunToEnd(Stream(URL(server, "/", "https", "localhost")));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->domain, kCFErrorDomainOSStatus);
  EXPECT_EQ(o.error->code, errSSLNoRootCert);
}

TEST_F(CFReadStreamTLSTest, RequestForNoValidationIsHonouredOnlyWithTheSwitch) {
  test::LoopbackServer server(KeepAlive(Reply("secret")), leaf_.certificateFile, leaf_.keyFile);
  // Each call builds a new stream that asks to skip validation. setProperty must accept the
  // settings either way; only the global switch decides whether they take effect.
  auto relaxed = [&] {
    CFReadStreamRef s = Stream(URL(server, "/", "https", "localhost"));
    Value::Dictionary ssl;
    ssl.set(kCFStreamSSLAllowsExpiredCertificates, true);
    ssl.set(kCFStreamSSLAllowsAnyRoot, true);
    ssl.set(kCFStreamSSLValidatesCertificateChain, false);
    ssl.set(kCFStreamSSLPeerName, Value());
    EXPECT_TRUE(s->setProperty(kCFStreamPropertySSLSettings, Value(ssl)));
    return s;
  };
  Outcome refused = RunToEnd(relaxed());
  ASSERT_TRUE(refused.error);
  // Without the switch, the relaxed settings are ignored and the chain check still fails.
  EXPECT_EQ(refused.error->domain, kCFErrorDomainOSStatus);

  Settings::setOverride(kTLSAllowInsecureSetting.name, "on");
  Outcome allowed = RunToEnd(relaxed());
  EXPECT_EQ(allowed.error, std::nullopt);
  EXPECT_EQ(allowed.body, "secret");
}

// ---- Proxies -----------------------------------------------------------------------------------

TEST_F(CFReadStreamTest, PlainHTTPGoesThroughTheProxyInAbsoluteForm) {
  std::mutex mutex;
  std::string requestLine;
  test::LoopbackServer proxy([&](test::ServerConnection& c) {
    auto request = c.readRequest();
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Keeps only the request line, which is everything before the first CRLF.
      if (request) requestLine = request->header.substr(0, request->header.find("\r\n"));
    }
    c.write(Reply("proxied"));
  });
  CFReadStreamRef s = Stream("http://origin.example:8080/path?q=1");
  Value::Dictionary settings;
  settings.set(kCFStreamPropertyHTTPProxyHost, "127.0.0.1");
  settings.set(kCFStreamPropertyHTTPProxyPort, proxy.port());
  ASSERT_TRUE(s->setProperty(kCFStreamPropertyHTTPProxy, Value(settings)));
  Outcome o = RunToEnd(s);
  EXPECT_EQ(o.body, "proxied");
  std::lock_guard<std::mutex> lock(mutex);
  // The stream connects to the proxy, and the request line keeps the full URL, including its port
  // and query.
  EXPECT_EQ(requestLine, "GET http://origin.example:8080/path?q=1 HTTP/1.1");
}

// Relays bytes both ways between a and b until either side closes.
void Relay(int a, int b) {
  // Watches both sockets for readable data or a hang-up.
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[16384];
  // poll's timeout is in milliseconds, so the relay also stops after 10 seconds with no traffic.
  while (::poll(fds, 2, 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. The relay ends on EOF, on a recv
      // error, or on a short send.
      if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
        return;
    }
  }
}

TEST_F(CFReadStreamTLSTest, HTTPSGoesThroughAConnectTunnel) {
  Settings::setOverride(kTLSCAFileSetting.name, ca_.certificateFile());
  test::LoopbackServer origin(KeepAlive(Reply("tunnelled")), leaf_.certificateFile, leaf_.keyFile);
  std::mutex mutex;
  std::string connectHeader;
  int originPort = origin.port();
  test::LoopbackServer proxy([&](test::ServerConnection& c) {
    auto request = c.readRequest();
    if (!request) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      connectHeader = request->header;
    }
    // Connects to the origin on the loopback address, using the port captured before the proxy
    // started.
    int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(originPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // After this reply, every byte is relayed unchanged, so TLS runs between the client and the
    // origin and the proxy sees none of the plaintext.
    c.write("HTTP/1.1 200 Connection established\r\n\r\n");
    Relay(c.fd(), upstream);
    ::close(upstream);
  });
  CFHTTPMessageRef message = CFHTTPMessageCreateRequest(
      "GET", "https://localhost:" + std::to_string(originPort) + "/", kCFHTTPVersion1_1);
  // The header is set on the message itself. The last check shows it is sent on the CONNECT
  // request to the proxy.
  message->setHeaderFieldValue("Proxy-Authorization", "Basic cHJveHk6cHc=");
  CFReadStreamRef s = CFReadStreamCreateForHTTPRequest(message);
  Value::Dictionary settings;
  settings.set(kCFStreamPropertyHTTPSProxyHost, "127.0.0.1");
  settings.set(kCFStreamPropertyHTTPSProxyPort, proxy.port());
  ASSERT_TRUE(s->setProperty(kCFStreamPropertyHTTPProxy, Value(settings)));
  Outcome o = RunToEnd(s);
  EXPECT_EQ(o.error, std::nullopt);
  EXPECT_EQ(o.body, "tunnelled");
  std::lock_guard<std::mutex> lock(mutex);
  // The CONNECT target is host and port only, not a URL.
  EXPECT_TRUE(connectHeader.starts_with("CONNECT localhost:" + std::to_string(originPort) +
                                        " HTTP/1.1\r\n"));
  EXPECT_NE(connectHeader.find("Proxy-Authorization: Basic cHJveHk6cHc=\r\n"), std::string::npos);
}

TEST_F(CFReadStreamTest, RefusedTunnelIsTheReply) {
  test::LoopbackServer proxy([](test::ServerConnection& c) {
    if (c.readRequest()) {
      c.write(
          "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
          "realm=\"p\"\r\nContent-Length: 4\r\n\r\nnope");
    }
  });
  // Only the proxy is ever contacted; it refuses the tunnel.
  CFReadStreamRef s = Stream("https://origin.example/");
  Value::Dictionary settings;
  settings.set(kCFStreamPropertyHTTPSProxyHost, "127.0.0.1");
  settings.set(kCFStreamPropertyHTTPSProxyPort, proxy.port());
  ASSERT_TRUE(s->setProperty(kCFStreamPropertyHTTPProxy, Value(settings)));
  Outcome o = RunToEnd(s);
  // A refused tunnel is not an error. The proxy's reply is delivered as the response, with its
  // status and body.
  EXPECT_EQ(o.error, std::nullopt);
  ASSERT_TRUE(o.header);
  EXPECT_EQ(o.header->responseStatusCode(), 407);
  EXPECT_EQ(o.body, "nope");
}

}  // namespace
}  // namespace lumra
