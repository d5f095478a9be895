/*
 * Exercises a local HTTP and HTTPS test service end to end over real sockets. Each case starts a
 * DevService, opens TestClient connections to its plain or TLS port and writes raw request bytes.
 * It then checks the parsed replies and the service's own counters. Handlers added with handle,
 * handlePrefix and streamBodies receive the parsed DevRequest, while the scripted paths such as
 * /status, /bytes, /gzip and /echo read query options that shape framing, compression, stalls,
 * resets and hang-ups. Some cases build their own service from Options, stop it under load, or
 * spawn the service executable as a child process and read the URLs it prints.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>

#include "devservice/DevCompression.h"
#include "devservice/DevService.h"
#include "devservice/ScriptedEndpoints.h"
#include "platform/Foundation/Settings.h"
#include "tests/devservice/TestClient.h"
#include "tests/support/TempSandbox.h"

// Declared so posix_spawn can pass the test's own environment to the spawned service executable.
extern char** environ;

namespace lumra {
namespace {

using test::TestClient;

// Turns received bytes into a std::string so bodies and raw requests can be compared with string
// literals.
std::string text(const Data& d) { return StringFromData(d); }

// gtest builds a new fixture for every test, so each case gets its own freshly started service;
// the ASSERT in SetUp ends the case with the service's error text if start fails.
class DevServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.start(&error)) << error.localizedDescription(); }

  // One request on a new connection.
  TestClient::Response fetch(std::string_view method, std::string_view target,
                             std::string_view extraHeaders = "") {
    TestClient client(service.port());
    EXPECT_TRUE(client.sendRequest(method, target, extraHeaders));
    // A HEAD reply announces a length but carries no body, so the client is told not to wait for
    // those bytes.
    return client.readResponse(method == "HEAD");
  }

  DevService service;
  Error error;
};

TEST_F(DevServiceTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestClient client(service.port());
  ASSERT_TRUE(client.sendRequest("GET", "/status/201"));
  TestClient::Response first = client.readResponse();
  ASSERT_TRUE(first.complete);
  EXPECT_EQ(first.head->responseStatusCode(), 201);
  EXPECT_EQ(text(first.body), "201 Created\n");
  // An HTTP/1.1 reply with no Connection header leaves the connection open, which the next two
  // requests on this same client rely on.
  EXPECT_FALSE(first.head->copyHeaderFieldValue("Connection"));

  ASSERT_TRUE(client.sendRequest("HEAD", "/bytes/5000"));
  // Content-Length still reports the 5000 bytes a GET would send, though none follow.
  TestClient::Response head = client.readResponse(true);
  ASSERT_TRUE(head.head);
  EXPECT_EQ(head.head->copyHeaderFieldValue("Content-Length"), "5000");

  ASSERT_TRUE(client.sendRequest("GET", "/status/200", "Connection: close\r\n"));
  TestClient::Response last = client.readResponse();
  ASSERT_TRUE(last.complete);
  EXPECT_EQ(last.head->copyHeaderFieldValue("Connection"), "close");
  // After Connection: close nothing more arrives, and a zero lastError means the server closed in
  // order rather than resetting.
  EXPECT_TRUE(client.readToEnd().empty());
  EXPECT_EQ(client.lastError(), 0);

  // Three requests were served over one accepted connection; the per-path counters are keyed by
  // path alone.
  EXPECT_EQ(service.connectionsAccepted(), 1u);
  EXPECT_EQ(service.requestsServed(), 3u);
  EXPECT_EQ(service.requestsServed("/status/201"), 1u);
  EXPECT_EQ(service.requestsServed("/bytes/5000"), 1u);

  // HTTP/1.0 closes unless it asks to be kept alive.
  TestClient old(service.port());
  ASSERT_TRUE(old.send("GET /status/200 HTTP/1.0\r\n\r\n"));
  TestClient::Response closed = old.readResponse();
  EXPECT_EQ(closed.head->copyHeaderFieldValue("Connection"), "close");
  EXPECT_TRUE(old.readToEnd().empty());
  TestClient kept(service.port());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(kept.send("GET /status/200 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    EXPECT_TRUE(kept.readResponse().complete);
  }
  // One keep-alive client, one closed HTTP/1.0 client and one kept HTTP/1.0 client make three
  // connections in all.
  EXPECT_EQ(service.connectionsAccepted(), 3u);

  // resetCounters clears the total and the per-path counts alike.
  service.resetCounters();
  EXPECT_EQ(service.requestsServed(), 0u);
  EXPECT_EQ(service.requestsServed("/status/200"), 0u);
}

TEST_F(DevServiceTest, EchoReturnsTheRawRequestBytes) {
  // A chunk extension, a trailer and a header value with extra spaces are all included, so the
  // echo has to return the bytes exactly as received, not a rebuilt request.
  const std::string request =
      "POST /echo?x=1 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nX-A:  1 \r\n\r\n"
      "3;ext=1\r\nabc\r\n0\r\nTrailer: t\r\n\r\n";
  TestClient client(service.port());
  // Sending the request twice on one connection shows that the body framing ended exactly at the
  // end of the terminating chunk and trailer.
  for (int i = 0; i < 2; ++i) {  // the second copy proves the first body was framed exactly
    ASSERT_TRUE(client.send(request));
    TestClient::Response response = client.readResponse();
    ASSERT_TRUE(response.complete);
    EXPECT_EQ(text(response.body), request);
  }
}

TEST_F(DevServiceTest, HandlersReceiveTheParsedRequest) {
  std::mutex mutex;
  // Copies of each request are kept under the mutex so the checks after the loop can inspect
  // exactly what the handler was given.
  std::vector<DevRequest> seen;
  service.handle("POST", "/api/upload", [&](const DevRequest& request, DevResponse& response) {
    std::lock_guard lock(mutex);
    seen.push_back(request);
    response.setStatus(201);
    response.addHeader("Set-Cookie", "a=1");
    response.addHeader("Set-Cookie", "b=2");
  });
  const Data plain = DataFromString("form=data&more=1");
  const Data gzipped = DevCompression::compress(plain);
  // The query has a percent-encoded value, a repeated key and a key with no value, and the gzip
  // body is framed by its compressed size.
  const std::string first =
      "POST /api/upload?name=a%20b&name=c&flag HTTP/1.1\r\nHost: h\r\n"
      "Content-Encoding: gzip\r\nContent-Length: " +
      std::to_string(gzipped.size()) + "\r\n\r\n" + text(gzipped);
  // A chunked body whose two chunks join to "hello world", plus one header name given twice in
  // different case.
  const std::string second =
      "POST /api/upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\nX-Dup: 1\r\nx-dup: 2\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  TestClient client(service.port());
  for (const std::string& request : {first, second}) {
    ASSERT_TRUE(client.send(request));
    TestClient::Response response = client.readResponse();
    ASSERT_TRUE(response.complete);
    EXPECT_EQ(response.head->responseStatusCode(), 201);
    EXPECT_EQ(response.head->headerValues("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  }

  ASSERT_EQ(seen.size(), 2u);
  const DevRequest& a = seen[0];
  EXPECT_EQ(a.method, "POST");
  EXPECT_EQ(a.path, "/api/upload");
  EXPECT_EQ(a.query, "name=a%20b&name=c&flag");
  // queryValues percent-decodes each value in order; a bare key yields an empty string, and an
  // absent key yields nullopt.
  EXPECT_EQ(a.queryValues("name"), (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(a.queryValue("flag"), "");
  EXPECT_EQ(a.queryValue("missing"), std::nullopt);
  EXPECT_EQ(a.header("content-encoding"), "gzip");
  // body keeps the bytes as sent, still compressed; decodedBody inflates them but gives nullopt
  // once the output would pass the limit given.
  EXPECT_EQ(a.body, gzipped);
  EXPECT_EQ(a.decodedBody(1024), plain);
  EXPECT_EQ(a.decodedBody(plain.size() - 1), std::nullopt);  // inflating past the limit
  EXPECT_EQ(text(a.raw), first);
  EXPECT_FALSE(a.tls);
  EXPECT_EQ(a.indexOnConnection, 0u);

  const DevRequest& b = seen[1];
  EXPECT_EQ(text(b.body), "hello world");
  EXPECT_EQ(text(b.raw), second);
  // Header lookup ignores case and joins repeated fields with ", ".
  EXPECT_EQ(b.header("X-DUP"), "1, 2");
  // indexOnConnection counts from zero on each connection, and both requests report the same
  // connectionId.
  EXPECT_EQ(b.indexOnConnection, 1u);
  EXPECT_EQ(b.connectionId, a.connectionId);
}

// Keeps what a streamed body brought, and how many pieces it came in.
struct RecordingSink : DevBodySink {
  // Appends each delivered piece and counts the calls, so a test can tell whether a body arrived
  // whole or in several writes; the lock guards both fields.
  void write(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex);
    received.insert(received.end(), bytes.begin(), bytes.end());
    ++writes;
  }
  std::mutex mutex;
  Data received;
  int writes = 0;
};

TEST_F(DevServiceTest, StreamedBodiesReachTheirSinkPieceByPieceAndTheConnectionGoesOn) {
  struct Seen {
    std::shared_ptr<RecordingSink> sink;
    std::size_t bodySize;
    std::string raw;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  // The factory gives each matching PUT request its own sink, and the body is sent there instead
  // of being collected in request.body.
  service.streamBodies("PUT", "/in/",
                       [](const DevRequest&) { return std::make_shared<RecordingSink>(); });
  service.handlePrefix("PUT", "/in/", [&](const DevRequest& request, DevResponse& response) {
    std::lock_guard lock(mutex);
    // bodySink holds the RecordingSink the factory made, so the cast recovers it for the checks
    // after the replies.
    seen.push_back({std::static_pointer_cast<RecordingSink>(request.bodySink), request.body.size(),
                    text(request.raw)});
    response.setBody("stored");
  });
  const std::size_t size = 300000;
  const Data large = ScriptedEndpoints::pattern(0, size);
  const std::string firstHead =
      "PUT /in/a HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  const std::string secondHead =
      "PUT /in/b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Both requests and a GET in one send: what follows a streamed body starts the next request.
  TestClient client(service.port());
  // Everything goes out in one send, so the server has to find where each streamed body ends from
  // its own framing before it can parse the next request.
  ASSERT_TRUE(client.send(firstHead + text(large) + secondHead +
                          "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n" +
                          "GET /bytes/10 HTTP/1.1\r\nHost: h\r\n\r\n"));
  for (const char* body : {"stored", "stored"}) {
    TestClient::Response response = client.readResponse();
    ASSERT_TRUE(response.complete);
    EXPECT_EQ(response.head->responseStatusCode(), 200);
    EXPECT_EQ(text(response.body), body);
  }
  TestClient::Response after = client.readResponse();
  ASSERT_TRUE(after.complete);
  // The trailing GET is answered correctly only if neither streamed body took any of its bytes.
  EXPECT_EQ(after.body, ScriptedEndpoints::pattern(0, 10));

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_TRUE(seen[0].sink);
  EXPECT_EQ(seen[0].sink->received, large);
  EXPECT_GT(seen[0].sink->writes, 1);  // taken as it came, never held whole
  // A streamed body leaves request.body empty, and raw holds only the request head.
  EXPECT_EQ(seen[0].bodySize, 0u);
  EXPECT_EQ(seen[0].raw, firstHead);
  ASSERT_TRUE(seen[1].sink);
  EXPECT_EQ(text(seen[1].sink->received), "hello world");
  EXPECT_EQ(seen[1].bodySize, 0u);
  EXPECT_EQ(seen[1].raw, secondHead);
}

TEST_F(DevServiceTest, RoutesPreferExactPathsLongerPrefixesAndTheirOwnMethod) {
  // Builds a handler that answers with a fixed body, so each reply names the route that took the
  // request.
  auto answer = [](std::string body) {
    return [body](const DevRequest&, DevResponse& response) { response.setBody(body); };
  };
  // An empty method registers a route for every method.
  service.handlePrefix("", "/r/", answer("prefix"));
  service.handlePrefix("", "/r/deep/", answer("deeper prefix"));
  service.handle("", "/r/x", answer("exact, any method"));
  service.handle("GET", "/r/x", answer("old"));
  service.handle("GET", "/r/x", answer("exact GET"));  // replaces the one before
  // A handler that throws becomes a 500 whose body carries the exception's message (last case
  // below).
  service.handle("", "/boom", [](const DevRequest&, DevResponse&) {
    throw std::runtime_error("broken handler");
  });
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  };
  // Traced: "/r/x?q=1" ignores the query and takes the exact GET route over the any-method one;
  // DELETE falls back to the exact any-method route; "/r/y" takes the /r/ prefix; "/r/deep/z"
  // takes the longer prefix; an unmatched path gets 404.
  const Case cases[] = {
      {"GET", "/r/x?q=1", 200, "exact GET"},
      {"DELETE", "/r/x", 200, "exact, any method"},
      {"GET", "/r/y", 200, "prefix"},
      {"GET", "/r/deep/z", 200, "deeper prefix"},
      {"GET", "/nothing", 404, "no handler for GET /nothing\n"},
      {"GET", "/boom", 500, "handler failed: broken handler\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TestClient::Response response = fetch(c.method, c.target);
    ASSERT_TRUE(response.complete);
    EXPECT_EQ(response.head->responseStatusCode(), c.status);
    EXPECT_EQ(text(response.body), c.body);
  }
}

TEST_F(DevServiceTest, ChunkedAndGzipBodiesDecode) {
  TestClient::Response chunked = fetch("GET", "/bytes/100000?framing=chunked&chunk=777");
  ASSERT_TRUE(chunked.complete);
  EXPECT_EQ(chunked.head->copyHeaderFieldValue("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(chunked.head->copyHeaderFieldValue("Content-Length"));
  EXPECT_EQ(chunked.body, ScriptedEndpoints::pattern(0, 100000));

  // Chunk sizes follow the option: 777 bytes is "309" in hex.
  TestClient raw(service.port());
  ASSERT_TRUE(
      raw.sendRequest("GET", "/bytes/1000?framing=chunked&chunk=777", "Connection: close\r\n"));
  std::string wire = text(raw.readToEnd());
  // 1000 bytes in chunks of 777 gives a first chunk of 777 (hex 309) right after the blank line
  // that ends the head, then 223 (hex df).
  EXPECT_NE(wire.find("\r\n\r\n309\r\n"), std::string::npos);
  EXPECT_NE(wire.find("\r\ndf\r\n"), std::string::npos);
  // The body ends with the zero-size last chunk and no trailer.
  EXPECT_TRUE(wire.ends_with("\r\n0\r\n\r\n"));

  TestClient::Response gzip = fetch("GET", "/gzip/50000");
  ASSERT_TRUE(gzip.complete);
  EXPECT_EQ(gzip.head->copyHeaderFieldValue("Content-Encoding"), "gzip");
  ASSERT_GT(gzip.body.size(), 2u);
  // Being shorter than the 50000 pattern bytes shows the body really was compressed; 0x1f 0x8b is
  // the gzip magic number.
  EXPECT_LT(gzip.body.size(), 50000u);
  EXPECT_EQ(gzip.body[0], 0x1f);
  EXPECT_EQ(gzip.body[1], 0x8b);
  // Inflate is capped at 1 << 20 bytes, which is well above the 50000 expected.
  EXPECT_EQ(DevCompression::inflate(gzip.body, 1 << 20), ScriptedEndpoints::pattern(0, 50000));

  TestClient::Response zlib = fetch("GET", "/gzip/3000?format=zlib&framing=chunked&chunk=10");
  ASSERT_TRUE(zlib.complete);
  EXPECT_EQ(zlib.head->copyHeaderFieldValue("Content-Encoding"), "deflate");
  ASSERT_FALSE(zlib.body.empty());
  // 0x78 is the usual first byte of a zlib stream, so format=zlib yields a zlib wrapper and not
  // gzip, even though the header says deflate.
  EXPECT_EQ(zlib.body[0], 0x78);
  EXPECT_EQ(DevCompression::inflate(zlib.body, 1 << 20), ScriptedEndpoints::pattern(0, 3000));

  // Request bodies: chunked and gzip-encoded, inflated for /echo/body.
  const Data plain = ScriptedEndpoints::pattern(7, 20000);
  const std::string packed = text(DevCompression::compress(plain));
  TestClient upload(service.port());
  std::string request =
      "POST /echo/body HTTP/1.1\r\nContent-Type: text/x-test\r\nContent-Encoding: gzip\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  // The compressed bytes go out in chunks of up to 1000 bytes, each prefixed by its size in hex
  // from %zx; the last piece may be shorter.
  for (std::size_t at = 0; at < packed.size(); at += 1000) {
    std::string piece = packed.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    request += size + piece + "\r\n";
  }
  ASSERT_TRUE(upload.send(request + "0\r\n\r\n"));
  TestClient::Response echoed = upload.readResponse();
  ASSERT_TRUE(echoed.complete);
  // /echo/body returns the inflated body under the request's own Content-Type.
  EXPECT_EQ(echoed.head->copyHeaderFieldValue("Content-Type"), "text/x-test");
  EXPECT_EQ(echoed.body, plain);

  // "nope" is not a gzip stream, so the body cannot be decoded and the reply is 400.
  ASSERT_TRUE(upload.send(
      "POST /echo/body HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nnope"));
  EXPECT_EQ(upload.readResponse().head->responseStatusCode(), 400);
}

TEST_F(DevServiceTest, LargeBodiesAreStreamed) {
  // (8 << 20) + 3 is 8388611 bytes, three past 8 MiB.
  const std::uint64_t length = (8 << 20) + 3;
  TestClient client(service.port());
  ASSERT_TRUE(client.sendRequest("GET", "/bytes/" + std::to_string(length)));
  TestClient::Response response = client.readResponse();
  ASSERT_TRUE(response.complete);
  ASSERT_EQ(response.body.size(), length);
  EXPECT_EQ(response.body, ScriptedEndpoints::pattern(0, length));
}

TEST_F(DevServiceTest, TLSHandshakeSucceedsWithTheWrittenCAAndFailsWithoutIt) {
  // The certificate has to verify both for a host name and for a literal IP address.
  for (const char* name : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(name);
    TestClient client(service.tlsPort(), service.caFile(), name);
    ASSERT_TRUE(client.secured());
    EXPECT_EQ(client.verifyResult(), X509_V_OK);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(client.sendRequest("GET", "/bytes/70000"));
      TestClient::Response response = client.readResponse();
      ASSERT_TRUE(response.complete);
      EXPECT_EQ(response.body, ScriptedEndpoints::pattern(0, 70000));
    }
  }
  // One TLS connection per name, each reused for two requests, makes two.
  EXPECT_EQ(service.connectionsAccepted(), 2u);

  // With no CA file the client cannot build a chain to the service's issuer.
  TestClient untrusted(service.tlsPort(), "", "localhost");
  EXPECT_FALSE(untrusted.secured());
  EXPECT_EQ(untrusted.verifyResult(), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  // With the right CA but another host name, verification fails on the name alone.
  TestClient wrongName(service.tlsPort(), service.caFile(), "example.com");
  EXPECT_FALSE(wrongName.secured());
  EXPECT_EQ(wrongName.verifyResult(), X509_V_ERR_HOSTNAME_MISMATCH);

  // The written file is the CA itself, not the server's certificate.
  FILE* file = std::fopen(service.caFile().c_str(), "r");
  ASSERT_TRUE(file);
  X509* ca = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  ASSERT_TRUE(ca);
  // X509_check_ca returns 1 for a certificate that is marked as a CA in its basic constraints.
  EXPECT_EQ(X509_check_ca(ca), 1);
  X509_free(ca);
}

TEST(DevServiceCATest, CAFileGoesWhereAskedAndTheSettingFollowsTheService) {
  // The key reads as "" when the setting is not set.
  const SettingKey caSetting{DevService::kCAFileSettingName, ""};
  test::TempDir dir;
  DevService::Options options;
  options.caDirectory = dir.path();
  std::string privateFolder;
  {
    // With caDirectory set, the CA file is written under that directory with the fixed name
    // kCAFileName.
    DevService inFolder(options);
    ASSERT_TRUE(inFolder.start());
    EXPECT_EQ(inFolder.caFile(), dir.file(DevService::kCAFileName));
    EXPECT_TRUE(std::filesystem::exists(inFolder.caFile()));

    DevService ownFolder;
    ASSERT_TRUE(ownFolder.start());
    // The folder is saved now because after the scope ends the test checks that it was removed.
    privateFolder = std::filesystem::path(ownFolder.caFile()).parent_path();
    EXPECT_TRUE(std::filesystem::exists(ownFolder.caFile()));
    // Two services can run at once and each gets its own port.
    EXPECT_NE(ownFolder.port(), inFolder.port());

    inFolder.setTrustedCAOverride();
    EXPECT_EQ(Settings::value(caSetting), inFolder.caFile());
  }
  // Once both services are destroyed, the setting is back to empty and the service's own folder is
  // gone, but the file written to the requested directory stays.
  EXPECT_EQ(Settings::value(caSetting), "");
  EXPECT_FALSE(std::filesystem::exists(privateFolder));
  EXPECT_TRUE(std::filesystem::exists(dir.file(DevService::kCAFileName)));
}

TEST_F(DevServiceTest, ResetAndHangupEndTheConnection) {
  struct Case {
    const char* target;
    bool expectHeader;
    std::size_t maxBody;
    int error;
  };
  // reset gives ECONNRESET and may lose bytes already sent, so only an upper bound on the body
  // holds; hangup closes in order, so exactly that many body bytes arrive. hangup=10 on a chunked
  // 10-byte body withholds the last chunk, so the reply stays incomplete.
  const Case cases[] = {
      {"/bytes/1000?reset=before", false, 0, ECONNRESET},
      {"/bytes/100000?reset=300", true, 300, ECONNRESET},
      {"/bytes/1000?hangup=before", false, 0, 0},
      {"/bytes/100000?hangup=300", true, 300, 0},
      {"/bytes/1000?hangup=0", true, 0, 0},
      {"/bytes/10?framing=chunked&hangup=10", true, 10, 0},
      {"/status/200?stall=1&reset=before", false, 0, ECONNRESET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TestClient client(service.port());
    ASSERT_TRUE(client.sendRequest("GET", c.target));
    TestClient::Response response = client.readResponse();
    EXPECT_FALSE(response.complete);
    EXPECT_EQ(response.head != nullptr, c.expectHeader);
    // For the reset cases only the upper bound is checked; the exact size check below applies when
    // the close was orderly.
    EXPECT_LE(response.body.size(), c.maxBody);
    if (c.error == 0) {
      EXPECT_EQ(response.body.size(), c.maxBody);
    }
    EXPECT_EQ(client.lastError(), c.error);
  }
  // A reset before the head also works after a completed TLS handshake.
  TestClient secure(service.tlsPort(), service.caFile(), "localhost");
  ASSERT_TRUE(secure.sendRequest("GET", "/bytes/1000?reset=before"));
  EXPECT_FALSE(secure.readResponse().head);
  EXPECT_EQ(secure.lastError(), ECONNRESET);
}

TEST_F(DevServiceTest, StallHoldsTheReplyUntilReleasedOrItsTimeIsUp) {
  TestClient client(service.port());
  ASSERT_TRUE(client.sendRequest("GET", "/status/200?stall=600000"));
  // The test waits until the service reports the request as held before releasing it, so the
  // release cannot come too early.
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  service.releaseStalls();
  TestClient::Response released = client.readResponse();
  ASSERT_TRUE(released.complete);
  EXPECT_EQ(released.head->responseStatusCode(), 200);
  EXPECT_EQ(service.stalledCount(), 0u);

  // In the middle of the body, on the same connection.
  ASSERT_TRUE(client.sendRequest("GET", "/bytes/1000?stall=600000&stall_after=400"));
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  // The head is read one byte at a time so that no body byte is consumed before the 400-byte
  // check.
  CFHTTPMessageRef head = CFHTTPMessageCreateEmpty(false);
  while (!head->isHeaderComplete()) ASSERT_TRUE(head->appendBytes(client.readExactly(1)));
  EXPECT_EQ(client.readExactly(400), ScriptedEndpoints::pattern(0, 400));
  service.releaseStalls();
  // After the release the body resumes at offset 400 with the remaining 600 bytes.
  EXPECT_EQ(client.readExactly(600), ScriptedEndpoints::pattern(400, 600));

  // A short stall ends by itself.
  ASSERT_TRUE(client.sendRequest("GET", "/status/204?stall=20"));
  TestClient::Response timed = client.readResponse();
  ASSERT_TRUE(timed.complete);
  EXPECT_EQ(timed.head->responseStatusCode(), 204);
}

TEST_F(DevServiceTest, DeliveryOptionsShapeTheReply) {
  TestClient interim(service.port());
  // Each interim value is sent as a bare 1xx reply before the final one, and connection=close lets
  // readToEnd collect the whole exchange.
  ASSERT_TRUE(interim.sendRequest("GET", "/status/200?interim=100&interim=102&connection=close"));
  std::string wire = text(interim.readToEnd());
  EXPECT_TRUE(wire.starts_with(
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\n"))
      << wire;
  EXPECT_NE(wire.find("\r\nConnection: close\r\n"), std::string::npos);

  TestClient::Response old = fetch("GET", "/status/200?version=1.0");
  EXPECT_EQ(old.head->responseStatusLine(), "HTTP/1.0 200 OK");
  // With version=1.0 the status line is HTTP/1.0 and the reply says keep-alive.
  EXPECT_EQ(old.head->copyHeaderFieldValue("Connection"), "keep-alive");

  // framing=close sends no length; the body ends when the connection closes.
  TestClient::Response untilClose = fetch("GET", "/bytes/5000?framing=close");
  ASSERT_TRUE(untilClose.complete);
  EXPECT_FALSE(untilClose.head->copyHeaderFieldValue("Content-Length"));
  EXPECT_EQ(untilClose.head->copyHeaderFieldValue("Connection"), "close");
  EXPECT_EQ(untilClose.body, ScriptedEndpoints::pattern(0, 5000));

  // Each header option is percent-decoded to Name:value, and a repeated name gives repeated header
  // lines.
  TestClient::Response headers = fetch(
      "GET", "/status/302?header=Location:%2Fnew&header=Set-Cookie:a%3D1&header=Set-Cookie:b%3D2");
  EXPECT_EQ(headers.head->responseStatusCode(), 302);
  EXPECT_EQ(headers.head->copyHeaderFieldValue("location"), "/new");
  EXPECT_EQ(headers.head->headerValues("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));

  // A lying Content-Length is sent as given.
  TestClient::Response lying =
      fetch("GET", "/status/200?header=Content-Length:100&connection=close");
  // The announced 100 bytes never come and the connection closes, so the reply cannot be complete.
  EXPECT_FALSE(lying.complete);
  EXPECT_EQ(lying.head->copyHeaderFieldValue("Content-Length"), "100");

  // Each target has an option the service refuses, such as non-numeric or out-of-range values, a
  // zero chunk size, unknown framing or reset modes, a CR LF inside a header, interim 101 or
  // version 2.0, and every one is answered with 400.
  for (const char* bad :
       {"/status/200?stall=soon", "/status/99", "/status/200x", "/bytes/abc", "/bytes/1?chunk=0",
        "/bytes/1?framing=odd", "/bytes/1?reset=later", "/status/200?header=A:1%0D%0AB:2",
        "/status/200?interim=101", "/status/200?version=2.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(fetch("GET", bad).head->responseStatusCode(), 400);
  }
}

TEST_F(DevServiceTest, ExpectContinueIsAnsweredBeforeTheBody) {
  TestClient client(service.port());
  ASSERT_TRUE(client.send(
      "POST /echo/body HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  // 25 bytes is exactly the length of the interim reply, and it arrives before any body byte is
  // sent.
  EXPECT_EQ(text(client.readExactly(25)), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send("hello"));
  TestClient::Response response = client.readResponse();
  ASSERT_TRUE(response.complete);
  EXPECT_EQ(text(response.body), "hello");
}

TEST(DevServiceLimitsTest, MalformedOrOversizedRequestsAreRefusedAndClosed) {
  DevService::Options options;
  // The 1000-byte request body limit sets the boundaries in the cases below.
  options.maxRequestBody = 1000;
  DevService service(options);
  ASSERT_TRUE(service.start());
  // A streamed body counts against the limit though it is never held.
  service.streamBodies("POST", "/streamed",
                       [](const DevRequest&) { return std::make_shared<RecordingSink>(); });
  struct Case {
    std::string request;
    int status;
  };
  // Traced: a header line longer than kMaxLineLength gets 431; Content-Length together with
  // chunked gets 400; an unknown transfer coding gets 501; a hex Content-Length gets 400; 1001
  // bytes, or a chunk size of 3e9 (1001), gets 413; two 0x200 chunks make 1024 bytes and fail at
  // the second size line; a bad chunk size or chunk data longer than its size gets 400; HTTP/2.0
  // gets 505.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(CFHTTPMessage::kMaxLineLength, 'x') + "\r\n\r\n",
       431},
      {"POST /echo HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"POST /echo HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", 400},
      {"POST /echo HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n", 413},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + std::string(512, 'a') +
           "\r\n200\r\n",
       413},
      {"POST /streamed HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413},
      {"POST /streamed HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" +
           std::string(512, 'a') + "\r\n200\r\n",
       413},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", 400},
      {"GARBAGE\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    TestClient client(service.port());
    ASSERT_TRUE(client.send(c.request));
    TestClient::Response response = client.readResponse();
    ASSERT_TRUE(response.head);
    EXPECT_EQ(response.head->responseStatusCode(), c.status);
    // Every refusal also closes the connection, and a zero lastError shows the close was orderly.
    EXPECT_EQ(response.head->copyHeaderFieldValue("Connection"), "close");
    client.readToEnd();
    EXPECT_EQ(client.lastError(), 0);
  }
  // Refused requests are not counted as served.
  EXPECT_EQ(service.requestsServed(), 0u);
}

TEST(DevServiceStopTest, StopWithOpenConnectionsIsClean) {
  DevService service;
  ASSERT_TRUE(service.start());
  TestClient idle(service.port());
  ASSERT_TRUE(idle.sendRequest("GET", "/status/200"));
  ASSERT_TRUE(idle.readResponse().complete);
  TestClient stalled(service.port());
  ASSERT_TRUE(stalled.sendRequest("GET", "/status/200?stall=600000"));
  TestClient streaming(service.port());
  // A 2^40-byte body is still being sent when stop runs.
  ASSERT_TRUE(streaming.sendRequest("GET", "/bytes/1099511627776"));
  // Plain TCP on the TLS port never sends a ClientHello, so this connection stays in the
  // handshake.
  TestClient handshaking(service.tlsPort());  // plain TCP: the server waits for a ClientHello
  TestClient secure(service.tlsPort(), service.caFile(), "localhost");
  ASSERT_TRUE(secure.secured());
  ASSERT_TRUE(service.waitUntil(
      [&] { return service.connectionsAccepted() == 5 && service.stalledCount() == 1; }, 30));
  // Reading 1 MiB shows the stream is under way before stop is called.
  EXPECT_FALSE(streaming.readExactly(1 << 20).empty());

  service.stop();
  EXPECT_FALSE(service.isRunning());
  for (TestClient* client : {&idle, &stalled, &streaming, &handshaking, &secure}) {
    client->readToEnd();
    // EAGAIN would mean the client's read timed out instead of the server ending the connection.
    EXPECT_NE(client->lastError(), EAGAIN);  // ended by the server, not by the read time-out
  }
  EXPECT_FALSE(TestClient(service.port()).connected());
  // Calling stop a second time must do nothing harmful.
  service.stop();
}

TEST(DevServiceExecutableTest, PrintsItsURLsAndServesUntilTerminated) {
  test::TempDir dir;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes its stdout into the pipe and does not keep the read end.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The path of the built executable comes from a build-time macro.
  std::string exe = LUMRA_DEVSERVICE_EXECUTABLE;
  std::string caDir = dir.path();
  char* argv[] = {exe.data(), const_cast<char*>("--ca-out"), caDir.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read returns 0 once the child's output ends.
  close(out[1]);

  std::string printed;
  char buffer[256];
  // Reading stops once the "ca:" line has appeared and the output ends in a newline, or at end of
  // file.
  while (printed.find("ca:") == std::string::npos || !printed.ends_with("\n")) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  std::size_t http = printed.find("http://127.0.0.1:");
  ASSERT_NE(http, std::string::npos) << printed;
  EXPECT_NE(printed.find("https://127.0.0.1:"), std::string::npos);
  EXPECT_NE(printed.find(dir.file(DevService::kCAFileName)), std::string::npos);
  auto port = static_cast<std::uint16_t>(std::stoi(printed.substr(http + 17)));

  TestClient client(port);
  ASSERT_TRUE(client.sendRequest("GET", "/status/200"));
  EXPECT_EQ(client.readResponse().head->responseStatusCode(), 200);

  // SIGTERM has to end the service with a normal exit and status 0.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lumra
