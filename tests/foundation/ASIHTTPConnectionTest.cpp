// Connection reuse, redirects, retries, resumed downloads, progress, authentication and proxies
// of ASIHTTPRequest, against the devservice.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "devservice/ConnectionEndpoints.h"
#include "devservice/DevForwardProxy.h"
#include "devservice/DevService.h"
#include "devservice/ScriptedEndpoints.h"
#include "foundation/ASIHTTPRequest.h"
#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/CFNetwork/CFProxySupport.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSHTTPCookieStorage.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/Settings.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using test::runUntil;

std::string connectionFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void connectionWriteFile(const std::string& path, const Data& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string text(const Data& data) { return StringFromData(data); }

std::string connectionBodyText(const ASIHTTPRequest& request) {
  return StringFromData(request.responseData().value_or(Data()));
}

// Sums of the amounts a queue is told, and whether every report came on the main thread.
class ProgressQueue : public ASIRequestQueue {
 public:
  bool respondsToSelector(ASISelector selector) const override {
    return selector == ASISelector::requestDidReceiveBytes ||
           selector == ASISelector::requestDidSendBytes ||
           selector == ASISelector::requestIncrementDownloadSizeBy ||
           selector == ASISelector::requestIncrementUploadSizeBy ||
           selector == ASISelector::requestFinished || selector == ASISelector::requestFailed;
  }
  void requestDidReceiveBytes(ASIHTTPRequest&, std::int64_t bytes) override {
    note();
    received += bytes;
    ++receivedReports;
  }
  void requestDidSendBytes(ASIHTTPRequest&, std::int64_t bytes) override {
    note();
    sent += bytes;
  }
  void requestIncrementDownloadSizeBy(ASIHTTPRequest&, std::int64_t length) override {
    note();
    downloadSize += length;
  }
  void requestIncrementUploadSizeBy(ASIHTTPRequest&, std::int64_t length) override {
    note();
    uploadSize += length;
  }
  void requestFinished(ASIHTTPRequest&) override { ended = true; }
  void requestFailed(ASIHTTPRequest&) override { ended = true; }

  std::int64_t received = 0, sent = 0, downloadSize = 0, uploadSize = 0;
  int receivedReports = 0;
  bool offMain = false;
  std::atomic<bool> ended{false};

 private:
  void note() {
    if (!NSThread::isMainThread()) offMain = true;
  }
};

class ConnectionFractions : public ASIProgressDelegate {
 public:
  bool respondsToSelector(ASISelector selector) const override {
    return selector == ASISelector::setProgress;
  }
  void setProgress(float progress) override {
    if (!NSThread::isMainThread()) offMain = true;
    values.push_back(progress);
  }
  std::vector<float> values;
  bool offMain = false;
};

class ASIHTTPConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    service.setTrustedCAOverride();
    // The connection number of each request; the query adds reply headers, closes the
    // connection or answers in HTTP/1.0.
    service.handle("", "/conn", [](const DevRequest& request, DevResponse& response) {
      for (const std::string& line : request.queryValues("header")) {
        const std::size_t colon = line.find(':');
        response.setHeader(line.substr(0, colon), line.substr(colon + 1));
      }
      if (request.queryValue("close")) response.setKeepAlive(false);
      if (request.queryValue("version")) response.setVersion("HTTP/1.0");
      response.setBody(std::to_string(request.connectionId));
    });
    NSHTTPCookieStorage::sharedHTTPCookieStorage().resetForTesting();
    ASIHTTPRequest::clearSession();
  }
  void TearDown() override {
    service.releaseStalls();
    Settings::clearOverrides();
    ASIHTTPRequest::clearSession();
  }

  std::shared_ptr<ASIHTTPRequest> request(std::string_view path, bool tls = false) {
    auto r = ASIHTTPRequest::requestWithURL(
        NSURL::URLWithString(tls ? service.httpsUrl(path) : service.url(path)));
    r->timeOutSeconds = test::kPatientRequestTimeOut;
    return r;
  }
  // The devservice connection that carried a /conn request.
  std::string connectionOf(const std::string& path) {
    auto r = request(path);
    r->startSynchronous();
    EXPECT_FALSE(r->error()) << path;
    return connectionBodyText(*r);
  }

  test::TempSandbox sandbox;
  DevService service;
  Error error;
};

// ---- Persistent connections ----

TEST_F(ASIHTTPConnectionTest, RequestsInARowShareTheConnectionUntilTheServerClosesIt) {
  auto first = request("/conn");
  first->startSynchronous();
  auto second = request("/conn?close=1");
  second->startSynchronous();
  ASSERT_FALSE(second->error());
  EXPECT_EQ(connectionBodyText(*first), connectionBodyText(*second));
  EXPECT_EQ(first->connectionID(), second->connectionID());

  // The server closed it after the second reply: a POST that asks for reuse goes out once, on a
  // new connection.
  auto post = request("/echo/body");
  post->appendPostData(DataFromString("payload"));
  post->shouldAttemptPersistentConnection = true;
  post->startSynchronous();
  ASSERT_FALSE(post->error());
  EXPECT_EQ(connectionBodyText(*post), "payload");
  EXPECT_EQ(post->retryCount(), 0);
  EXPECT_EQ(service.requestsServed("/echo/body"), 1u);
  EXPECT_EQ(service.connectionsAccepted(), 2u);
}

TEST_F(ASIHTTPConnectionTest, KeepAliveNeedsAMaxOfSixOrMore) {
  struct Case {
    std::string replyOptions;
    bool reused;
  };
  const Case cases[] = {
      {"", true},
      {"?header=Keep-Alive:timeout=5,%20max=5", false},
      {"?header=Keep-Alive:timeout=5,%20max=6", true},
      {"?header=Keep-Alive:timeout=5", false},
      {"?header=Connection:close", false},
      // HTTP/1.0 keeps a connection only when it says so.
      {"?version=1.0", true},
      {"?version=1.0&header=Connection:x-other", false},
  };
  for (const Case& c : cases) {
    ASIHTTPRequest::expirePersistentConnections();
    const std::string before = connectionOf("/conn" + c.replyOptions);
    const std::string after = connectionOf("/conn");
    EXPECT_EQ(before == after, c.reused) << c.replyOptions;
    // Do not let this case's kept connection carry the next case's first request.
    auto closer = request("/conn?close=1");
    closer->startSynchronous();
  }
}

TEST_F(ASIHTTPConnectionTest, ARequestLostAfterItWentOutIsRepeatedOnlyWhenRepeatingIsHarmless) {
  struct Case {
    std::string method;
    std::uint64_t served;
    int retries;
  };
  for (const Case& c : {Case{"GET", 2, 1}, Case{"PUT", 2, 1}, Case{"POST", 1, 0}}) {
    service.resetCounters();
    // A kept connection for the request to go out on; the server takes the request and hangs up.
    connectionOf("/conn");
    auto r = request("/echo/body?hangup=before");
    r->setRequestMethod(c.method);
    if (c.method != "GET") r->appendPostData(DataFromString("once"));
    r->shouldAttemptPersistentConnection = true;
    r->startSynchronous();
    ASSERT_TRUE(r->error()) << c.method;
    EXPECT_EQ(r->error()->code, ASIConnectionFailureErrorType) << c.method;
    EXPECT_EQ(service.requestsServed("/echo/body"), c.served) << c.method;
    EXPECT_EQ(r->retryCount(), c.retries) << c.method;
  }
}

TEST_F(ASIHTTPConnectionTest,
       AServerThatHangsUpDuringTheTLSHandshakeFailsTheRequestAsAnSSLProblem) {
  // Reads the client's hello in full and hangs up, as a server past its handshake deadline does.
  // With the hello read the close is a plain end of stream, not a reset over unread bytes.
  test::LoopbackServer server([](test::ServerConnection& conn) {
    const std::string header = conn.readBytes(5);
    if (header.size() == 5) {
      conn.readBytes(static_cast<std::uint8_t>(header[3]) * 256u +
                     static_cast<std::uint8_t>(header[4]));
    }
  });
  auto r = ASIHTTPRequest::requestWithURL(
      NSURL::URLWithString("https://127.0.0.1:" + std::to_string(server.port()) + "/echo"));
  r->timeOutSeconds = test::kPatientRequestTimeOut;
  r->startSynchronous();
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->code, ASIConnectionFailureErrorType);
  EXPECT_NE(r->error()->localizedDescription().find("SSL problem"), std::string::npos);
  ASSERT_TRUE(r->error()->underlying);
  EXPECT_EQ(r->error()->underlying->domain, kCFErrorDomainOSStatus);
  EXPECT_EQ(r->error()->underlying->code, errSSLClosedAbort);
  // Not a lost connection: the request is not tried again.
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_EQ(r->retryCount(), 0);
}

// ---- Redirects ----

TEST_F(ASIHTTPConnectionTest, FollowsFiveRedirectsAndFailsOnTheSixth) {
  for (int code : {301, 302, 303, 307}) {
    auto five = request("/redirect/5?code=" + std::to_string(code));
    five->startSynchronous();
    ASSERT_FALSE(five->error()) << code;
    EXPECT_EQ(five->redirectCount(), 5);
    EXPECT_EQ(five->url()->path(), "/echo");
    EXPECT_EQ(five->responseStatusCode(), 200);
  }
  auto six = request("/redirect/6");
  six->startSynchronous();
  EXPECT_EQ(six->error(), ASIHTTPRequest::tooMuchRedirectionError());
  EXPECT_EQ(six->redirectCount(), 6);
}

TEST_F(ASIHTTPConnectionTest, A302TurnsAPostIntoABodilessGetAndA307KeepsIt) {
  for (bool keep : {false, true}) {
    auto r = request(keep ? "/redirect/1?code=307" : "/redirect/1?code=302");
    r->shouldStreamPostDataFromDisk = true;
    r->appendPostData(DataFromString("staged body"));
    const std::string staged = *r->postBodyFilePath();
    r->addRequestHeader("X-Custom", "1");
    r->addRequestHeader("Accept", "text/plain");
    r->userAgent = "agent/1";
    r->startSynchronous();
    ASSERT_FALSE(r->error());
    const std::string echoed = connectionBodyText(*r);
    EXPECT_EQ(echoed.rfind(keep ? "POST /echo " : "GET /echo ", 0), 0u) << echoed;
    EXPECT_NE(echoed.find("User-Agent: agent/1"), std::string::npos);
    EXPECT_NE(echoed.find("Accept: text/plain"), std::string::npos);
    EXPECT_NE(echoed.find("Accept-Encoding: gzip"), std::string::npos);
    EXPECT_EQ(echoed.find("X-Custom") != std::string::npos, keep) << echoed;
    EXPECT_EQ(echoed.find("Content-Length") != std::string::npos, keep) << echoed;
    EXPECT_EQ(echoed.find("staged body") != std::string::npos, keep) << echoed;
    EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(staged));
  }
}

TEST_F(ASIHTTPConnectionTest, CredentialsAndCookiesStayWithTheirOrigin) {
  struct Case {
    std::string to;
    bool keeps;
  };
  const std::string port = std::to_string(service.port());
  const Case cases[] = {
      {"/echo", true}, {"http://localhost:" + port + "/echo", false},  // another host
  };
  for (const Case& c : cases) {
    auto r = request("/redirect/1?code=307&to=" + c.to);
    r->addRequestHeader("Authorization", "Bearer secret");
    r->username = "user";
    r->password = "pass";
    Value::Dictionary cookie;
    cookie.set(NSHTTPCookieName, "session");
    cookie.set(NSHTTPCookieValue, "s1");
    cookie.set(NSHTTPCookieDomain, "127.0.0.1");
    cookie.set(NSHTTPCookiePath, "/");
    r->requestCookies.push_back(*NSHTTPCookie::cookieWithProperties(cookie));
    r->startSynchronous();
    ASSERT_FALSE(r->error()) << c.to;
    const std::string echoed = connectionBodyText(*r);
    EXPECT_EQ(echoed.find("Bearer secret") != std::string::npos, c.keeps) << echoed;
    EXPECT_EQ(echoed.find("session=s1") != std::string::npos, c.keeps) << echoed;
    EXPECT_EQ(r->username.has_value(), c.keeps);
  }
}

// ---- Time-outs and resumed downloads ----

TEST_F(ASIHTTPConnectionTest, ATimedOutResumableDownloadContinuesFromWhatItHas) {
  struct Case {
    std::string query;
    int status;
  };
  // The retry asks for the rest; a server that sends the whole body again starts the file anew.
  for (const Case& c : {Case{"", 206}, Case{"&mode=full", 200}}) {
    test::TempDir dir;
    auto r = request("/range/5000?first_stall_after=1200" + c.query);
    r->downloadDestinationPath = dir.file("file");
    r->setTemporaryFileDownloadPath(dir.file("file.download"));
    r->allowResumeForFileDownloads = true;
    r->timeOutSeconds = 1;
    r->numberOfTimesToRetryOnTimeout = 1;
    r->startSynchronous();
    ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
    EXPECT_EQ(r->retryCount(), 1);
    EXPECT_EQ(r->responseStatusCode(), c.status);
    EXPECT_EQ(r->partialDownloadSize(), c.status == 206 ? 1200u : 0u);
    EXPECT_EQ(connectionFileText(dir.file("file")), text(ScriptedEndpoints::pattern(0, 5000)))
        << c.query;
  }
}

TEST_F(ASIHTTPConnectionTest, AResumedDownloadAppendsOnlyTheRestOfItsFile) {
  const Data whole = ScriptedEndpoints::pattern(0, 1000);
  const Data prefix(whole.begin(), whole.begin() + 400);
  struct Case {
    const char* name;
    Data partial;
    std::string query;
    int status;
    std::uint64_t served;
  };
  const Case cases[] = {
      {"206 from the partial size", prefix, "", 206, 1},
      {"200 with the whole body", Data(400, 'x'), "?mode=full", 200, 1},
      {"206 from elsewhere", Data(400, 'x'), "?start=300", 200, 2},
      {"416 for a partial file that is whole", whole, "", 416, 1},
      {"416 for a partial file longer than the body", Data(1200, 'x'), "", 200, 2},
  };
  for (const Case& c : cases) {
    service.resetCounters();
    test::TempDir dir;
    connectionWriteFile(dir.file("file.download"), c.partial);
    auto r = request("/range/1000" + c.query);
    r->downloadDestinationPath = dir.file("file");
    r->setTemporaryFileDownloadPath(dir.file("file.download"));
    r->allowResumeForFileDownloads = true;
    r->startSynchronous();
    ASSERT_FALSE(r->error()) << c.name;
    EXPECT_EQ(r->responseStatusCode(), c.status) << c.name;
    EXPECT_EQ(service.requestsServed("/range/1000"), c.served) << c.name;
    EXPECT_EQ(connectionFileText(dir.file("file")), text(whole)) << c.name;
    EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(dir.file("file.download")));
  }
}

TEST_F(ASIHTTPConnectionTest, ACancelledResumableDownloadKeepsItsPartialFile) {
  test::TempDir dir;
  auto r = request("/range/5000?first_stall_after=700");
  r->downloadDestinationPath = dir.file("file");
  r->setTemporaryFileDownloadPath(dir.file("file.download"));
  r->allowResumeForFileDownloads = true;
  r->startAsynchronous();
  ASSERT_TRUE(runUntil([&] { return r->totalBytesRead() == 700; }));
  r->cancel();
  ASSERT_TRUE(runUntil([&] { return r->isFinished(); }));
  EXPECT_EQ(connectionFileText(dir.file("file.download")),
            text(ScriptedEndpoints::pattern(0, 700)));

  auto resumed = request("/range/5000");
  resumed->downloadDestinationPath = dir.file("file");
  resumed->setTemporaryFileDownloadPath(dir.file("file.download"));
  resumed->allowResumeForFileDownloads = true;
  resumed->startSynchronous();
  ASSERT_FALSE(resumed->error());
  EXPECT_EQ(resumed->partialDownloadSize(), 700u);
  EXPECT_EQ(connectionFileText(dir.file("file")), text(ScriptedEndpoints::pattern(0, 5000)));
}

// ---- Progress ----

TEST_F(ASIHTTPConnectionTest, DownloadProgressAddsUpToTheBody) {
  struct Case {
    std::string path;
    std::int64_t received;
    std::vector<float> fractions;
  };
  const Case cases[] = {
      {"/bytes/1000", 1000, {0.0f, 1.0f}},
      // Without a length there is one report at the end: an amount of 1 and the whole.
      {"/bytes/1000?framing=chunked", 1, {0.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    auto queue = std::make_shared<ProgressQueue>();
    auto fractions = std::make_shared<ConnectionFractions>();
    auto r = request(c.path);
    r->setQueue(queue);
    r->setDownloadProgressDelegate(fractions);
    r->startAsynchronous();
    ASSERT_TRUE(runUntil([&] { return queue->ended.load(); })) << c.path;
    ASSERT_TRUE(runUntil([&] { return queue->received == c.received; })) << c.path;
    test::runPendingWork();
    EXPECT_EQ(queue->downloadSize, c.received) << c.path;
    EXPECT_EQ(fractions->values, c.fractions) << c.path;
    EXPECT_FALSE(queue->offMain || fractions->offMain);
  }
}

TEST_F(ASIHTTPConnectionTest, AResumedDownloadCountsWhatWasOnDisk) {
  test::TempDir dir;
  connectionWriteFile(dir.file("file.download"), ScriptedEndpoints::pattern(0, 400));
  auto queue = std::make_shared<ProgressQueue>();
  auto fractions = std::make_shared<ConnectionFractions>();
  auto r = request("/range/1000");
  r->downloadDestinationPath = dir.file("file");
  r->setTemporaryFileDownloadPath(dir.file("file.download"));
  r->allowResumeForFileDownloads = true;
  r->setQueue(queue);
  r->setDownloadProgressDelegate(fractions);
  r->startAsynchronous();
  ASSERT_TRUE(runUntil([&] { return queue->ended.load() && queue->received == 1000; }));
  test::runPendingWork();
  ASSERT_FALSE(fractions->values.empty());
  EXPECT_GE(fractions->values.front(), 0.4f);
  EXPECT_EQ(fractions->values.back(), 1.0f);
  EXPECT_EQ(queue->downloadSize, 1000);
}

TEST_F(ASIHTTPConnectionTest, UploadProgressAddsUpToTheBody) {
  for (std::size_t size : {std::size_t{1000}, std::size_t{4} << 20}) {
    auto queue = std::make_shared<ProgressQueue>();
    auto fractions = std::make_shared<ConnectionFractions>();
    auto r = request("/echo/body");
    r->appendPostData(ScriptedEndpoints::pattern(0, size));
    r->setQueue(queue);
    r->setUploadProgressDelegate(fractions);
    r->startAsynchronous();
    ASSERT_TRUE(runUntil([&] { return queue->ended.load(); }));
    ASSERT_TRUE(runUntil([&] { return queue->sent == queue->uploadSize && queue->sent > 0; }))
        << size << ": sent " << queue->sent << " of " << queue->uploadSize;
    test::runPendingWork();
    ASSERT_FALSE(fractions->values.empty());
    EXPECT_EQ(fractions->values.back(), 1.0f);
    EXPECT_FALSE(queue->offMain || fractions->offMain);
    EXPECT_EQ(r->responseData(), ScriptedEndpoints::pattern(0, size));
  }
}

// ---- Authentication ----

class CredentialsDelegate : public ASIHTTPRequestDelegate {
 public:
  bool respondsToSelector(ASISelector selector) const override {
    return selector == ASISelector::authenticationNeededForRequest ||
           selector == ASISelector::requestFinished || selector == ASISelector::requestFailed;
  }
  void authenticationNeededForRequest(ASIHTTPRequest& request) override {
    ++asked;
    request.username = "alice";
    request.password = "wonderland";
    request.retryUsingSuppliedCredentials();
  }
  void requestFinished(ASIHTTPRequest&) override { ended = true; }
  void requestFailed(ASIHTTPRequest&) override { ended = true; }
  int asked = 0;
  bool ended = false;
};

TEST_F(ASIHTTPConnectionTest, BasicAndDigestChallengesAreAnsweredAndRememberedForTheSession) {
  for (const std::string scheme : {"basic", "digest"}) {
    ASIHTTPRequest::clearSession();
    service.resetCounters();
    const std::string path = "/auth/" + scheme + "?user=alice&pass=wonderland";
    auto first = request(path);
    first->username = "alice";
    first->password = "wonderland";
    first->startSynchronous();
    ASSERT_FALSE(first->error()) << scheme;
    EXPECT_EQ(first->responseStatusCode(), 200);
    EXPECT_EQ(connectionBodyText(*first), "authenticated\n");
    EXPECT_EQ(service.requestsServed("/auth/" + scheme), 2u);
    EXPECT_EQ(first->authenticationRealm, scheme == "basic" ? ConnectionEndpoints::kBasicRealm
                                                            : ConnectionEndpoints::kDigestRealm);

    // The session store sends them at once to the same place.
    auto later = request(path);
    later->startSynchronous();
    ASSERT_FALSE(later->error()) << scheme;
    EXPECT_EQ(later->responseStatusCode(), 200) << scheme;
    EXPECT_EQ(service.requestsServed("/auth/" + scheme), 3u) << scheme;
  }
}

TEST_F(ASIHTTPConnectionTest, AWrongPasswordEndsWithCodeThreeAndIsForgotten) {
  for (const std::string scheme : {"basic", "digest"}) {
    service.resetCounters();
    auto r = request("/auth/" + scheme + "?user=alice&pass=wonderland");
    r->username = "alice";
    r->password = "looking-glass";
    r->startSynchronous();
    EXPECT_EQ(r->error(), ASIHTTPRequest::authenticationError()) << scheme;
    EXPECT_EQ(service.requestsServed("/auth/" + scheme), 2u) << scheme;
    EXPECT_TRUE(ASIHTTPRequest::sessionCredentialsStore().empty());
  }
}

TEST_F(ASIHTTPConnectionTest, ChallengesThatCannotBeAnswered) {
  struct Case {
    std::string path;
    long code;
    std::string description;
  };
  const Case cases[] = {
      {"/auth/basic?user=a&pass=b", ASIAuthenticationErrorType, "Authentication needed"},
      {"/auth/offer?scheme=NTLM", ASIInternalErrorWhileApplyingCredentialsType,
       "Failed to get authentication object from response headers"},
      {"/auth/offer?scheme=Negotiate", ASIInternalErrorWhileApplyingCredentialsType,
       "Failed to get authentication object from response headers"},
  };
  for (const Case& c : cases) {
    auto r = request(c.path);
    // A synchronous request never asks its delegate.
    auto delegate = std::make_shared<CredentialsDelegate>();
    r->setDelegate(delegate);
    r->username =
        c.path.find("offer") != std::string::npos ? std::optional<std::string>("a") : std::nullopt;
    r->password = r->username;
    r->startSynchronous();
    ASSERT_TRUE(r->error()) << c.path;
    EXPECT_EQ(r->error()->code, c.code) << c.path;
    EXPECT_EQ(r->error()->localizedDescription(), c.description);
    test::runPendingWork();
    EXPECT_EQ(delegate->asked, 0);
  }
}

TEST_F(ASIHTTPConnectionTest, AnAsynchronousRequestAsksItsDelegate) {
  auto delegate = std::make_shared<CredentialsDelegate>();
  auto r = request("/auth/digest?user=alice&pass=wonderland");
  r->setDelegate(delegate);
  r->startAsynchronous();
  ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
  ASSERT_FALSE(r->error());
  EXPECT_EQ(delegate->asked, 1);
  EXPECT_EQ(connectionBodyText(*r), "authenticated\n");
}

TEST_F(ASIHTTPConnectionTest, StoredAndURLCredentialsAreFound) {
  ASIHTTPRequest::saveCredentialsForHostPortProtocolRealm(
      NSURLCredential("alice", "wonderland", NSURLCredentialPersistencePermanent), "127.0.0.1",
      service.port(), "http", std::string(ConnectionEndpoints::kBasicRealm));
  auto stored = request("/auth/basic?user=alice&pass=wonderland");
  stored->useKeychainPersistence = true;
  stored->useSessionPersistence = false;
  stored->startSynchronous();
  ASSERT_FALSE(stored->error());
  EXPECT_EQ(stored->responseStatusCode(), 200);
  ASIHTTPRequest::removeCredentialsForHostPortProtocolRealm(
      "127.0.0.1", service.port(), "http", std::string(ConnectionEndpoints::kBasicRealm));

  auto inURL = ASIHTTPRequest::requestWithURL(
      NSURL::URLWithString("http://bob:builder@127.0.0.1:" + std::to_string(service.port()) +
                           "/auth/digest?user=bob&pass=builder"));
  inURL->useSessionPersistence = false;
  inURL->startSynchronous();
  ASSERT_FALSE(inURL->error());
  EXPECT_EQ(inURL->responseStatusCode(), 200);
}

// ---- Proxies ----

class ASIHTTPProxyTest : public ASIHTTPConnectionTest {
 protected:
  void SetUp() override {
    ASIHTTPConnectionTest::SetUp();
    ASSERT_TRUE(proxy.start(&error));
  }
  void TearDown() override {
    proxy.stop();
    ASIHTTPConnectionTest::TearDown();
  }
  DevForwardProxy proxy;
};

TEST_F(ASIHTTPProxyTest, HTTPSGoesThroughACONNECTTunnelAndHTTPInAbsoluteForm) {
  auto secure = request("/bytes/100", true);
  secure->proxyHost = "127.0.0.1";
  secure->proxyPort = proxy.port();
  secure->startSynchronous();
  ASSERT_FALSE(secure->error()) << secure->error()->localizedDescription();
  EXPECT_EQ(secure->responseData(), ScriptedEndpoints::pattern(0, 100));
  EXPECT_EQ(proxy.tunnels(), 1);

  // The proxy of the settings, for plain http (whatever the environment says).
  Settings::setOverride(kProxyHTTPSetting.name, "127.0.0.1:" + std::to_string(proxy.port()));
  Settings::setOverride(kProxyNoProxySetting.name, "example.invalid");
  auto plain = request("/bytes/50");
  plain->startSynchronous();
  ASSERT_FALSE(plain->error());
  EXPECT_EQ(plain->responseData(), ScriptedEndpoints::pattern(0, 50));
  EXPECT_EQ(proxy.forwarded(), 1);
  EXPECT_EQ(proxy.targets(),
            (std::vector<std::string>{"127.0.0.1:" + std::to_string(service.tlsPort()),
                                      service.url("/bytes/50")}));
}

TEST_F(ASIHTTPProxyTest, AProxyChallengeIsAnsweredWithTheProxyCredentials) {
  DevForwardProxy guarded;
  guarded.requireCredentials("carol", "secret");
  ASSERT_TRUE(guarded.start(&error));
  for (bool tls : {false, true}) {
    auto r = request("/bytes/10", tls);
    r->proxyHost = "127.0.0.1";
    r->proxyPort = guarded.port();
    r->proxyUsername = "carol";
    r->proxyPassword = "secret";
    r->useSessionPersistence = false;
    r->startSynchronous();
    ASSERT_FALSE(r->error()) << tls;
    EXPECT_EQ(r->responseData(), ScriptedEndpoints::pattern(0, 10));
    EXPECT_EQ(r->proxyAuthenticationScheme, kCFHTTPAuthenticationSchemeBasic);
  }
  EXPECT_EQ(guarded.challenged(), 2);

  auto refused = request("/bytes/10");
  refused->proxyHost = "127.0.0.1";
  refused->proxyPort = guarded.port();
  refused->proxyUsername = "carol";
  refused->proxyPassword = "wrong";
  refused->useSessionPersistence = false;
  refused->startSynchronous();
  EXPECT_EQ(refused->error(), ASIHTTPRequest::authenticationError());
  guarded.stop();
}

TEST_F(ASIHTTPProxyTest, AProxyScriptIsNotRunAndTheRequestGoesDirect) {
  test::TempDir dir;
  connectionWriteFile(dir.file("proxy.pac"),
                      DataFromString("function FindProxyForURL(u, h) { return \"PROXY 127.0.0.1:" +
                                     std::to_string(proxy.port()) + "\"; }"));
  auto r = request("/bytes/10");
  r->PACurl = NSURL::fileURLWithPath(dir.file("proxy.pac"));
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  EXPECT_FALSE(r->proxyHost);
  EXPECT_EQ(proxy.forwarded() + proxy.tunnels(), 0);
}

}  // namespace
}  // namespace lumra
