/*
 * Exercises ASIHTTPRequest against a local DevService that scripts its replies. The tests cover
 * synchronous and asynchronous runs, the order and thread of delegate, block and queue callbacks,
 * request bodies, cookies, downloads to files, gzip, throttling, redirects, proxies, TLS trust,
 * cancellation and each error code. Every case gets a fresh fixture. SetUp starts the service,
 * trusts its CA and empties the shared cookie, session and bandwidth-throttle state; TearDown
 * releases stalled replies and drops settings overrides. The recorder classes collect what
 * callbacks report, and asynchronous tests pump the main run loop with runUntil until an expected
 * event has been logged.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "devservice/DevService.h"
#include "devservice/ScriptedEndpoints.h"
#include "foundation/ASIBandwidthThrottle.h"
#include "foundation/ASIDataCompressor.h"
#include "foundation/ASIHTTPRequest.h"
#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/CFNetwork/CFProxySupport.h"
#include "platform/CFNetwork/TLSClient.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSHTTPCookieStorage.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/Settings.h"
#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using test::runUntil;

// Everything the callbacks of one test say, in order, and whether each came on the main thread.
class EventLog {
 public:
  // Sets offMain_ as soon as any event arrives off the main thread. The flag is never reset, so
  // one stray callback makes offMain() true for the rest of the test.
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    if (!NSThread::isMainThread()) offMain_ = true;
    events_.push_back(std::move(event));
  }
  // Returns a copy taken under the lock, so a test can compare it while callbacks may still be
  // appending.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Counts exact matches only. TheFifthAsynchronousRequestWaitsForASlot uses this to wait for five
  // identical finish events.
  std::size_t count(const std::string& event) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
  }
  bool contains(const std::string& event) const { return count(event) > 0; }
  bool offMain() const {
    std::lock_guard lock(mutex_);
    return offMain_;
  }

 private:
  // Mutable so the const readers can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  bool offMain_ = false;
};

// Delegate that reports true only for the selectors in answers_, so a test can choose which
// callbacks the request may send. Lifecycle events go to the shared EventLog, while body chunks
// are kept here apart from the event order.
class RecordingDelegate : public ASIHTTPRequestDelegate {
 public:
  explicit RecordingDelegate(
      EventLog& log,
      std::set<ASISelector> answers = {ASISelector::requestStarted,
                                       ASISelector::requestDidReceiveResponseHeaders,
                                       ASISelector::requestFinished, ASISelector::requestFailed})
      : log_(log), answers_(std::move(answers)) {}

  // The default set leaves out requestRedirected and requestDidReceiveData. Tests that need those
  // callbacks pass their own set.
  bool respondsToSelector(ASISelector selector) const override {
    return answers_.count(selector) > 0;
  }
  void requestStarted(ASIHTTPRequest&) override { log_.add("delegate:started"); }
  void requestDidReceiveResponseHeaders(ASIHTTPRequest&, const HTTPHeaders&) override {
    log_.add("delegate:headers");
  }
  void requestFinished(ASIHTTPRequest&) override { log_.add("delegate:finished"); }
  // Appends the error code so a test can wait for a specific failure, for example
  // "delegate:failed:4" after a cancel. A 0 means the request had no error object.
  void requestFailed(ASIHTTPRequest& request) override {
    log_.add("delegate:failed:" + std::to_string(request.error() ? request.error()->code : 0));
  }
  void requestRedirected(ASIHTTPRequest&) override { log_.add("delegate:redirected"); }
  // Guarded by this object's own mutex_ rather than the log's, because chunks are counted but not
  // logged as events.
  void requestDidReceiveData(ASIHTTPRequest&, const Data& data) override {
    std::lock_guard lock(mutex_);
    received_.insert(received_.end(), data.begin(), data.end());
    ++chunks_;
  }
  Data received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
  }

 private:
  EventLog& log_;
  std::set<ASISelector> answers_;
  mutable std::mutex mutex_;
  Data received_;
  int chunks_ = 0;
};

class RecordingQueue : public ASIRequestQueue {
 public:
  explicit RecordingQueue(EventLog& log) : log_(log) {}
  bool respondsToSelector(ASISelector selector) const override {
    return selector == ASISelector::requestStarted ||
           selector == ASISelector::requestDidReceiveResponseHeaders ||
           selector == ASISelector::requestFinished || selector == ASISelector::requestFailed ||
           selector == ASISelector::requestDidReceiveBytes ||
           selector == ASISelector::requestIncrementDownloadSizeBy;
  }
  void requestStarted(ASIHTTPRequest&) override { log_.add("queue:started"); }
  void requestDidReceiveResponseHeaders(ASIHTTPRequest&, const HTTPHeaders&) override {
    log_.add("queue:headers");
  }
  void requestFinished(ASIHTTPRequest&) override { log_.add("queue:finished"); }
  void requestFailed(ASIHTTPRequest&) override { log_.add("queue:failed"); }
  void requestDidReceiveBytes(ASIHTTPRequest&, std::int64_t bytes) override { received += bytes; }
  void requestIncrementDownloadSizeBy(ASIHTTPRequest&, std::int64_t length) override {
    expected += length;
  }
  std::int64_t received = 0;
  std::int64_t expected = 0;

 private:
  EventLog& log_;
};

// Keeps every progress fraction in order. A reply with no known length, or an empty one, yields
// exactly {0, 1}.
class RecordingProgress : public ASIProgressDelegate {
 public:
  bool respondsToSelector(ASISelector selector) const override {
    return selector == ASISelector::setProgress;
  }
  void setProgress(float progress) override { fractions.push_back(progress); }
  std::vector<float> fractions;
};

// The blocks capture log by reference, so the log must outlive any block the request may still
// call.
void recordBlocks(ASIHTTPRequest& request, EventLog& log) {
  request.setStartedBlock([&log] { log.add("block:started"); });
  request.setHeadersReceivedBlock([&log](const HTTPHeaders&) { log.add("block:headers"); });
  request.setCompletionBlock([&log] { log.add("block:finished"); });
  request.setFailedBlock([&log] { log.add("block:failed"); });
}

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, which
// the byte comparisons then reject.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Data fileData(const std::string& path) { return DataFromString(fileText(path)); }

// Returns an empty string when the request kept no body in memory, as happens when it downloads to
// a file.
std::string bodyText(const ASIHTTPRequest& request) {
  return StringFromData(request.responseData().value_or(Data()));
}

class ASIHTTPRequestTest : public ::testing::Test {
 protected:
  // An ASSERT failure here stops the case before its body runs. The CA override makes the
  // service's HTTPS certificate trusted; the TLS test clears it to see the untrusted path.
  void SetUp() override {
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    service.setTrustedCAOverride();
    // Cookie storage and the session are process-wide, so stale cookies from an earlier case would
    // otherwise be sent by this one.
    NSHTTPCookieStorage::sharedHTTPCookieStorage().resetForTesting();
    ASIHTTPRequest::clearSession();
    // Bytes that earlier cases moved unthrottled count against a limit set in this one.
    ASIBandwidthThrottle::shared().resetForTesting();
  }
  // Lets go of replies still held by a stall parameter, so a case that failed mid-stall leaves
  // nothing waiting. It then drops proxy and TLS settings overrides and the shared cookie and
  // session state.
  void TearDown() override {
    service.releaseStalls();
    Settings::clearOverrides();
    NSHTTPCookieStorage::sharedHTTPCookieStorage().resetForTesting();
    ASIHTTPRequest::clearSession();
  }

  // Points at the service's plain or HTTPS URL. It uses the patient timeout, so only tests that
  // set timeOutSeconds themselves expect a timeout.
  std::shared_ptr<ASIHTTPRequest> request(std::string_view path, bool tls = false) {
    auto r = ASIHTTPRequest::requestWithURL(
        NSURL::URLWithString(tls ? service.httpsUrl(path) : service.url(path)));
    r->timeOutSeconds = test::kPatientRequestTimeOut;
    return r;
  }
  // Pumps the main loop until the log holds event (the end of an asynchronous request).
  bool waitFor(const EventLog& log, const std::string& event, TimeInterval timeout = 30) {
    return runUntil([&] { return log.contains(event); }, timeout);
  }

  // Declared before service, so it is constructed first and destroyed last.
  test::TempSandbox sandbox;
  DevService service;
  Error error;
};

// Runs the same checks once over plain HTTP and once over TLS. responseStatusMessage is the whole
// status line, not only the reason phrase.
TEST_F(ASIHTTPRequestTest, SynchronousGetOverHTTPAndHTTPS) {
  for (bool tls : {false, true}) {
    auto r = request("/bytes/1000", tls);
    r->startSynchronous();
    ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
    EXPECT_EQ(r->responseStatusCode(), 200);
    EXPECT_EQ(r->responseStatusMessage(), "HTTP/1.1 200 OK");
    EXPECT_EQ(r->responseHeaders()->value("content-length"), "1000");
    EXPECT_EQ(r->responseData(), ScriptedEndpoints::pattern(0, 1000));
    // contentLength comes from the header and totalBytesRead from the bytes actually read; both
    // are 1000 for this reply.
    EXPECT_EQ(r->contentLength(), 1000u);
    EXPECT_EQ(r->totalBytesRead(), 1000u);
    EXPECT_TRUE(r->complete());
    EXPECT_TRUE(r->isFinished());
    EXPECT_FALSE(r->inProgress());
  }
}

// For each stage the delegate hears first, then the block, then the queue; the stages run started,
// headers, finished.
TEST_F(ASIHTTPRequestTest, AsynchronousCallbacksRunOnTheMainThreadInOrder) {
  EventLog log;
  auto delegate = std::make_shared<RecordingDelegate>(log);
  auto queue = std::make_shared<RecordingQueue>(log);
  auto r = request("/bytes/3000");
  r->setDelegate(delegate);
  r->setQueue(queue);
  recordBlocks(*r, log);
  r->startAsynchronous();
  ASSERT_TRUE(waitFor(log, "queue:finished"));
  EXPECT_EQ(log.events(),
            (std::vector<std::string>{"delegate:started", "block:started", "queue:started",
                                      "delegate:headers", "block:headers", "queue:headers",
                                      "delegate:finished", "block:finished", "queue:finished"}));
  // Every callback ran on the main thread, as delivered through the pumped main loop.
  EXPECT_FALSE(log.offMain());
  // Both queue counters add up to the 3000-byte body.
  EXPECT_EQ(queue->expected, 3000);
  EXPECT_EQ(queue->received, 3000);
  EXPECT_EQ(r->responseData(), ScriptedEndpoints::pattern(0, 3000));
}

// A synchronous run on a worker still reports on the main thread. The main thread pumps its loop
// with waitFor before joining the worker, because that is where the callbacks are delivered.
TEST_F(ASIHTTPRequestTest, SynchronousRequestOnAWorkerThreadReportsOnTheMainThread) {
  EventLog log;
  auto delegate = std::make_shared<RecordingDelegate>(log);
  auto r = request("/status/404");
  r->setDelegate(delegate);
  std::thread worker([r] { r->startSynchronous(); });
  ASSERT_TRUE(waitFor(log, "delegate:finished"));
  worker.join();
  EXPECT_EQ(log.events(), (std::vector<std::string>{"delegate:started", "delegate:headers",
                                                    "delegate:finished"}));
  EXPECT_FALSE(log.offMain());
  EXPECT_EQ(r->responseStatusCode(), 404);  // any status finishes; judging it is the caller's
  EXPECT_EQ(bodyText(*r), "404 Not Found\n");
}

// Two addRequestHeader calls with the same name leave only the second value. A postBody on a
// request with the default method turns it into a POST and clears
// shouldAttemptPersistentConnection.
TEST_F(ASIHTTPRequestTest, SendsItsHeadersAndTurnsAGetWithABodyIntoAPost) {
  auto r = request("/echo");
  r->addRequestHeader("X-Custom", "one");
  r->addRequestHeader("X-Custom", "two");
  r->userAgent = "TestAgent/1";
  r->postBody = DataFromString("hello");
  r->startSynchronous();
  const std::string echoed = bodyText(*r);
  // rfind with position 0 checks that the echoed text starts with this request line.
  EXPECT_EQ(echoed.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << echoed;
  EXPECT_NE(echoed.find("\r\nContent-Length: 5\r\n"), std::string::npos);
  EXPECT_NE(echoed.find("\r\nX-Custom: two\r\n"), std::string::npos);
  EXPECT_EQ(echoed.find("X-Custom: one"), std::string::npos);
  EXPECT_NE(echoed.find("\r\nUser-Agent: TestAgent/1\r\n"), std::string::npos);
  // Accept-Encoding: gzip is sent by default while allowCompressedResponse is left true.
  EXPECT_NE(echoed.find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos);
  // The echo ends with the blank-line CRLF followed by the 5-byte body, which makes 7 characters.
  EXPECT_EQ(echoed.substr(echoed.size() - 7), "\r\nhello");
  EXPECT_EQ(r->requestMethod(), "POST");
  EXPECT_FALSE(r->shouldAttemptPersistentConnection);

  // A DELETE with no body sends no Content-Length, and turning off allowCompressedResponse drops
  // Accept-Encoding.
  auto plain = request("/echo");
  plain->setRequestMethod("DELETE");
  plain->allowCompressedResponse = false;
  plain->startSynchronous();
  const std::string text = bodyText(*plain);
  EXPECT_EQ(text.rfind("DELETE /echo HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(text.find("Content-Length"), std::string::npos);
  EXPECT_EQ(text.find("Accept-Encoding"), std::string::npos);
}

// With shouldStreamPostDataFromDisk, appended bytes and an appended file are staged into one file
// at postBodyFilePath before the start. Sending the request then deletes that staged file.
TEST_F(ASIHTTPRequestTest, StagedFileBodyIsSentAndItsFileRemoved) {
  auto r = request("/echo/body");
  r->shouldStreamPostDataFromDisk = true;
  test::TempDir dir;
  const Data content = ScriptedEndpoints::pattern(0, 300000);
  ASSERT_TRUE(DataWriteToFile(content, dir.file("part"), false));
  r->appendPostData(DataFromString("head:"));
  r->appendPostDataFromFile(dir.file("part"));
  const std::string staged = r->postBodyFilePath().value_or("");
  ASSERT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(staged));
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  Data expected = DataFromString("head:");
  expected.insert(expected.end(), content.begin(), content.end());
  EXPECT_EQ(r->responseData(), expected);
  // postLength is 5 prefix bytes plus 300000 file bytes, which gives 300005.
  EXPECT_EQ(r->postLength(), expected.size());
  EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(staged));
}

// With shouldCompressRequestBody the body goes out compressed and the server inflates it before
// echoing. postLength therefore counts the smaller compressed size.
TEST_F(ASIHTTPRequestTest, CompressedRequestBodyIsInflatedByTheServer) {
  auto r = request("/echo/body");
  r->shouldCompressRequestBody = true;
  r->appendPostData(ScriptedEndpoints::pattern(0, 50000));
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  EXPECT_EQ(r->responseData(), ScriptedEndpoints::pattern(0, 50000));
  EXPECT_LT(r->postLength(), 50000u);
}

// The second request reuses the first one's kept-alive connection, so both show the same
// connectionID and the service accepted only one connection.
TEST_F(ASIHTTPRequestTest, KeptAliveConnectionCarriesTheNextRequest) {
  auto first = request("/bytes/10");
  first->startSynchronous();
  auto second = request("/bytes/20");
  second->startSynchronous();
  ASSERT_FALSE(second->error());
  EXPECT_EQ(second->responseData(), ScriptedEndpoints::pattern(0, 20));
  EXPECT_EQ(first->connectionID(), second->connectionID());
  EXPECT_EQ(service.connectionsAccepted(), 1u);

  // A reply that closes the connection leaves nothing to reuse.
  auto closing = request("/bytes/10?connection=close");
  closing->startSynchronous();
  auto after = request("/bytes/10");
  after->startSynchronous();
  ASSERT_FALSE(after->error());
  // closing still rides the kept connection (count stays 1), and its Connection: close reply ends
  // it, so after has to open a second one.
  EXPECT_EQ(service.connectionsAccepted(), 2u);
}

// The handler sends two Set-Cookie headers. The second one carries an Expires date, to check that
// clearSession removes dated cookies too.
TEST_F(ASIHTTPRequestTest, CookiesFromRepliesAreStoredAndSentBack) {
  service.handle("GET", "/login", [](const DevRequest&, DevResponse& response) {
    response.addHeader("Set-Cookie", "sid=s1; Path=/");
    response.addHeader("Set-Cookie", "pref=p1; Path=/; Expires=Sun, 06 Nov 2044 08:49:37 GMT");
    response.setBody("ok");
  });
  auto login = request("/login");
  login->startSynchronous();
  // Both cookies land on the response, in the shared cookie storage and in the session list.
  ASSERT_EQ(login->responseCookies().size(), 2u);
  EXPECT_EQ(NSHTTPCookieStorage::sharedHTTPCookieStorage().cookies().size(), 2u);
  EXPECT_EQ(ASIHTTPRequest::sessionCookies().size(), 2u);

  auto next = request("/echo");
  next->requestCookies = NSHTTPCookie::cookiesWithSetCookieHeaders(
      {"manual=m"}, *NSURL::URLWithString(service.url("/")));
  next->startSynchronous();
  // Cookies set in requestCookies come first in the Cookie header, followed by the stored ones in
  // the order they were received.
  EXPECT_NE(bodyText(*next).find("\r\nCookie: manual=m; sid=s1; pref=p1\r\n"), std::string::npos)
      << bodyText(*next);

  auto without = request("/echo");
  // With useCookiePersistence off, no stored cookie is sent.
  without->useCookiePersistence = false;
  without->startSynchronous();
  EXPECT_EQ(bodyText(*without).find("Cookie:"), std::string::npos);

  ASIHTTPRequest::clearSession();
  EXPECT_TRUE(NSHTTPCookieStorage::sharedHTTPCookieStorage().cookies().empty());
}

// Downloading to an existing file replaces its old content. The body is not also kept in memory,
// and the temporary path is cleared once the run finishes.
TEST_F(ASIHTTPRequestTest, BodyToAFileReplacesTheDestination) {
  test::TempDir dir;
  const std::string destination = dir.file("file.bin");
  ASSERT_TRUE(DataWriteToFile(DataFromString("old content"), destination, false));
  auto r = request("/bytes/200000");
  r->downloadDestinationPath = destination;
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  EXPECT_EQ(fileData(destination), ScriptedEndpoints::pattern(0, 200000));
  EXPECT_EQ(r->responseData(), std::nullopt);
  EXPECT_EQ(r->temporaryFileDownloadPath(), std::nullopt);
}

// A zero-length body still overwrites the old file with an empty one. This holds whether the
// request picks its own partial file or uses one named by the caller, and the named ".download"
// file is gone afterwards.
TEST_F(ASIHTTPRequestTest, AnEmptyBodyToAFileLeavesAnEmptyFile) {
  test::TempDir dir;
  for (bool namedPartial : {false, true}) {
    SCOPED_TRACE(namedPartial ? "named partial file" : "own partial file");
    const std::string destination = dir.file(namedPartial ? "named.bin" : "own.bin");
    ASSERT_TRUE(DataWriteToFile(DataFromString("old content"), destination, false));
    auto r = request("/bytes/0");
    r->downloadDestinationPath = destination;
    if (namedPartial) r->setTemporaryFileDownloadPath(destination + ".download");
    r->startSynchronous();
    ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
    EXPECT_EQ(fileData(destination), Data());
    EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(destination + ".download"));
  }
}

TEST_F(ASIHTTPRequestTest, ThePartialFileIsTheCallersWhenNamed) {
  test::TempDir dir;
  const std::string destination = dir.file("file.bin");
  // stall_after=5000 holds the reply after 5000 bytes, so the partial file exists at the named
  // path while the test looks for it.
  auto r = request("/bytes/20000?stall=20000&stall_after=5000");
  r->downloadDestinationPath = destination;
  r->setTemporaryFileDownloadPath(destination + ".download");
  r->startAsynchronous();
  // service.waitUntil polls the service's own state, while runUntil pumps the main loop so file
  // writes driven from there can progress.
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  ASSERT_TRUE(runUntil(
      [&] { return NSFileManager::defaultManager().fileExistsAtPath(destination + ".download"); }));
  service.releaseStalls();
  // Blocks until the request ends; the stall was released just before, so the rest of the body
  // arrives.
  r->waitUntilFinished();
  ASSERT_FALSE(r->error());
  // The partial file was moved onto the destination, so only the destination remains.
  EXPECT_EQ(fileData(destination), ScriptedEndpoints::pattern(0, 20000));
  EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(destination + ".download"));
}

TEST_F(ASIHTTPRequestTest, ThrottledTransfersStillComplete) {
  // Traffic of earlier tests in this process must not count against the limit.
  ASIBandwidthThrottle::shared().resetForTesting();
  // At 400000 bytes a second, each 150000-byte transfer must be paced but should still finish well
  // within the patient timeout.
  ASIHTTPRequest::setMaxBandwidthPerSecond(400000);
  auto upload = request("/echo/body");
  upload->appendPostData(ScriptedEndpoints::pattern(0, 150000));
  upload->startSynchronous();
  auto download = request("/bytes/150000");
  download->startSynchronous();
  // Reset straight after the transfers, before an ASSERT could leave the case early with the limit
  // still set.
  ASIBandwidthThrottle::shared().resetForTesting();
  ASSERT_FALSE(upload->error()) << upload->error()->localizedDescription();
  EXPECT_EQ(upload->responseData(), ScriptedEndpoints::pattern(0, 150000));
  ASSERT_FALSE(download->error());
  EXPECT_EQ(download->responseData(), ScriptedEndpoints::pattern(0, 150000));
}

// Because the delegate answers requestDidReceiveData, the body is handed over chunk by chunk. The
// request keeps an empty Data rather than no data at all.
TEST_F(ASIHTTPRequestTest, BodyToTheDelegateChunkByChunk) {
  EventLog log;
  auto delegate = std::make_shared<RecordingDelegate>(
      log, std::set<ASISelector>{ASISelector::requestDidReceiveData, ASISelector::requestFinished});
  auto r = request("/bytes/300000");
  r->setDelegate(delegate);
  r->startAsynchronous();
  ASSERT_TRUE(waitFor(log, "delegate:finished"));
  EXPECT_EQ(delegate->received(), ScriptedEndpoints::pattern(0, 300000));
  // 300000 bytes arrive in more than one read, so the delegate must be called more than once.
  EXPECT_GT(delegate->chunks(), 1);
  EXPECT_EQ(r->responseData(), Data());  // the request keeps nothing
}

// Runs each case with shouldWaitToInflateCompressedResponses on and off, for a chunked in-memory
// reply and a reply saved to a file. The inflated result must equal the plain pattern either way.
TEST_F(ASIHTTPRequestTest, GzipRepliesAreInflatedInMemoryAndInFiles) {
  const Data plain = ScriptedEndpoints::pattern(0, 150000);
  test::TempDir dir;
  for (bool wait : {true, false}) {
    auto memory = request("/gzip/150000?framing=chunked&chunk=7000");
    memory->shouldWaitToInflateCompressedResponses = wait;
    memory->startSynchronous();
    ASSERT_FALSE(memory->error()) << memory->error()->localizedDescription();
    EXPECT_TRUE(memory->isResponseCompressed());
    EXPECT_EQ(memory->responseData(), plain) << "wait " << wait;
    // When waiting, rawResponseData holds the compressed bytes, which are smaller than 150000.
    // When inflating as the data arrives, it is not smaller.
    EXPECT_EQ(memory->rawResponseData()->size() < plain.size(), wait);

    const std::string destination = dir.file(wait ? "waited" : "streamed");
    auto file = request("/gzip/150000");
    file->shouldWaitToInflateCompressedResponses = wait;
    file->downloadDestinationPath = destination;
    file->startSynchronous();
    ASSERT_FALSE(file->error()) << file->error()->localizedDescription();
    EXPECT_EQ(fileData(destination), plain) << "wait " << wait;
  }
  auto contents = NSFileManager::defaultManager().contentsOfDirectoryAtPath(dir.path());
  // Only the two destinations, "waited" and "streamed", remain in the folder.
  EXPECT_EQ(contents->size(), 2u);  // no staging files left next to the destinations
}

// A chunked reply has no Content-Length, so progress can only jump from 0 to 1. contentLength is
// filled in with the 70000 bytes read, and showAccurateProgress ends false.
TEST_F(ASIHTTPRequestTest, ChunkedReplyWithoutALengthIsReadWhole) {
  auto progress = std::make_shared<RecordingProgress>();
  auto r = request("/bytes/70000?framing=chunked&chunk=1000");
  r->setDownloadProgressDelegate(progress);
  r->startSynchronous();
  EXPECT_EQ(r->responseData(), ScriptedEndpoints::pattern(0, 70000));
  EXPECT_EQ(r->contentLength(), 70000u);
  EXPECT_FALSE(r->showAccurateProgress);
  EXPECT_EQ(progress->fractions, (std::vector<float>{0.0f, 1.0f}));
}

// With a length of 0, progress still ends at 1 instead of staying at 0.
TEST_F(ASIHTTPRequestTest, EmptyReplyReportsFullProgress) {
  auto progress = std::make_shared<RecordingProgress>();
  auto r = request("/bytes/0");
  r->setDownloadProgressDelegate(progress);
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  EXPECT_EQ(progress->fractions, (std::vector<float>{0.0f, 1.0f}));
}

TEST_F(ASIHTTPRequestTest, ExpiryFromMaxAgeOrExpiresUnlessTheCallerGivesOne) {
  // The header is URL-encoded; it spells Max-Age in mixed case and puts spaces around the equals
  // sign.
  auto cached = request("/bytes/1?header=Cache-Control:public,%20Max-Age%20=%2060");
  cached->startSynchronous();
  auto dated = request("/bytes/1?header=Expires:Sun,%2006%20Nov%202044%2008:49:37%20GMT");
  dated->startSynchronous();
  auto plain = request("/bytes/1");
  plain->startSynchronous();
  ASSERT_TRUE(cached->responseHeaders() && dated->responseHeaders() && plain->responseHeaders());

  // Made before now is read, so Date::now() inside expiryDateForRequest matches now and the
  // equality checks are exact.
  test::ScopedVirtualClock clock;
  const Date now = Date::now();
  // A maxAge of 0 defers to the header's 60 seconds, while a nonzero maxAge, such as 30, wins over
  // the header.
  EXPECT_EQ(ASIHTTPRequest::expiryDateForRequest(*cached, 0), now.addingTimeInterval(60));
  EXPECT_EQ(ASIHTTPRequest::expiryDateForRequest(*cached, 30), now.addingTimeInterval(30));
  // The Expires header is parsed into this Date; a caller's maxAge of 5 still wins on the next
  // line.
  EXPECT_EQ(ASIHTTPRequest::expiryDateForRequest(*dated, 0), Date{2362034977});
  EXPECT_EQ(ASIHTTPRequest::expiryDateForRequest(*dated, 5), now.addingTimeInterval(5));
  // A reply with neither header has no expiry date.
  EXPECT_EQ(ASIHTTPRequest::expiryDateForRequest(*plain, 0), std::nullopt);
}

// The Latin-1 body has no charset and falls back to Latin-1, and its one-byte character comes back
// as two UTF-8 bytes. The UTF-8 body is declared and returned unchanged.
TEST_F(ASIHTTPRequestTest, ResponseStringUsesTheCharsetOrLatin1) {
  service.handle("GET", "/latin1", [](const DevRequest&, DevResponse& response) {
    response.setHeader("Content-Type", "text/plain");
    response.setBody(std::string_view("caf\xe9", 4));
  });
  service.handle("GET", "/utf8", [](const DevRequest&, DevResponse& response) {
    response.setHeader("Content-Type", "text/plain; charset=utf-8");
    response.setBody("caf\xc3\xa9");
  });
  auto latin = request("/latin1");
  latin->startSynchronous();
  EXPECT_EQ(latin->responseEncoding(), NSISOLatin1StringEncoding);
  EXPECT_EQ(latin->responseString(), "caf\xc3\xa9");
  auto utf8 = request("/utf8");
  utf8->startSynchronous();
  EXPECT_EQ(utf8->responseEncoding(), NSUTF8StringEncoding);
  EXPECT_EQ(utf8->responseString(), "caf\xc3\xa9");
}

// A 0.3-second timeout with two retries makes three attempts, so the path is served 3 times and
// retryCount ends at 2.
TEST_F(ASIHTTPRequestTest, TimesOutAfterItsRetries) {
  auto r = request("/bytes/10?stall=20000");
  r->timeOutSeconds = 0.3;
  r->numberOfTimesToRetryOnTimeout = 2;
  r->startSynchronous();
  ASSERT_TRUE(r->error());
  // The pointers compare equal, so the error is the shared object that requestTimedOutError
  // returns.
  EXPECT_EQ(r->error(), ASIHTTPRequest::requestTimedOutError());
  EXPECT_EQ(r->error()->localizedDescription(), "The request timed out");
  EXPECT_EQ(r->retryCount(), 2);
  EXPECT_EQ(service.requestsServed("/bytes/10"), 3u);
}

// Cancelling a request stalled on the server reports failure code 4 exactly once. A second cancel
// and the later release of the stall add nothing to the log.
TEST_F(ASIHTTPRequestTest, CancelReportsCodeFourOnceAndNothingLater) {
  EventLog log;
  auto delegate = std::make_shared<RecordingDelegate>(log);
  auto r = request("/bytes/10?stall=20000");
  r->setDelegate(delegate);
  r->startAsynchronous();
  ASSERT_TRUE(waitFor(log, "delegate:started"));
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  r->cancel();
  ASSERT_TRUE(waitFor(log, "delegate:failed:4"));
  ASSERT_TRUE(runUntil([&] { return r->isFinished(); }));
  EXPECT_TRUE(r->isCancelled());
  EXPECT_EQ(r->error(), ASIHTTPRequest::requestCancelledError());
  r->cancel();  // cancelling an ended request does nothing
  service.releaseStalls();
  // Runs queued work and then idles the loop for 0.2 seconds, giving any late report time to show
  // up before the log is checked.
  test::runPendingWork();
  runUntil([] { return false; }, 0.2);
  EXPECT_EQ(log.events(), (std::vector<std::string>{"delegate:started", "delegate:failed:4"}));
}

// A cancel from the main thread ends a synchronous run blocked on a worker, so startSynchronous
// returns and the request is finished, not in progress.
TEST_F(ASIHTTPRequestTest, CancellingASynchronousRunEndsIt) {
  auto r = request("/bytes/10?stall=20000");
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    r->startSynchronous();
    returned = true;
  });
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  r->clearDelegatesAndCancel();
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(r->error(), ASIHTTPRequest::requestCancelledError());
  EXPECT_TRUE(r->isFinished());
  EXPECT_FALSE(r->inProgress());
}

// Cancelling before any start reports code 4 right away but leaves isFinished false. A later
// startAsynchronous then only ends the request, without another report or any network traffic.
TEST_F(ASIHTTPRequestTest, CancelBeforeStartReportsOnceAndTheQueueEndsIt) {
  EventLog log;
  auto delegate = std::make_shared<RecordingDelegate>(log);
  auto r = request("/bytes/10");
  r->setDelegate(delegate);
  r->cancel();
  ASSERT_TRUE(waitFor(log, "delegate:failed:4"));
  EXPECT_FALSE(r->isFinished());  // it never started
  r->startAsynchronous();
  ASSERT_TRUE(runUntil([&] { return r->isFinished(); }));
  runUntil([] { return false; }, 0.1);
  EXPECT_EQ(log.events(), (std::vector<std::string>{"delegate:failed:4"}));
  EXPECT_EQ(service.requestsServed(), 0u);
}

// waitUntilFinished blocks the main thread without pumping it, so every report is still queued
// when clearDelegatesAndCancel runs. None of them may reach the delegate, blocks, queue or
// progress delegate.
TEST_F(ASIHTTPRequestTest, ClearDelegatesAndCancelDeliversNothingAlreadyOnItsWay) {
  EventLog log;
  auto delegate = std::make_shared<RecordingDelegate>(log);
  auto progress = std::make_shared<RecordingProgress>();
  auto queue = std::make_shared<RecordingQueue>(log);
  auto r = request("/bytes/5000");
  r->setDelegate(delegate);
  r->setQueue(queue);
  r->setDownloadProgressDelegate(progress);
  recordBlocks(*r, log);
  r->startAsynchronous();
  // The request ends on the network thread while every report still waits for the main loop.
  r->waitUntilFinished();
  r->clearDelegatesAndCancel();
  test::runPendingWork();
  runUntil([] { return false; }, 0.2);
  EXPECT_TRUE(log.events().empty());
  EXPECT_TRUE(progress->fractions.empty());
  EXPECT_EQ(queue->received, 0);
}

// Started events had already arrived, but after clearDelegatesAndCancel no failure is reported,
// even though the request still ends with the cancelled error.
TEST_F(ASIHTTPRequestTest, ClearDelegatesAndCancelStopsARunningRequestSilently) {
  EventLog log;
  auto delegate = std::make_shared<RecordingDelegate>(log);
  auto r = request("/bytes/10?stall=20000");
  r->setDelegate(delegate);
  recordBlocks(*r, log);
  r->startAsynchronous();
  ASSERT_TRUE(waitFor(log, "block:started"));
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  r->clearDelegatesAndCancel();
  ASSERT_TRUE(runUntil([&] { return r->isFinished(); }));
  runUntil([] { return false; }, 0.2);
  EXPECT_EQ(log.events(), (std::vector<std::string>{"delegate:started", "block:started"}));
  EXPECT_EQ(r->error(), ASIHTTPRequest::requestCancelledError());
}

// All five requests stall on the server. Only four get a slot, so the fifth stays unstarted until
// a slot frees up.
TEST_F(ASIHTTPRequestTest, TheFifthAsynchronousRequestWaitsForASlot) {
  EventLog log;
  auto delegate =
      std::make_shared<RecordingDelegate>(log, std::set<ASISelector>{ASISelector::requestFinished});
  std::vector<std::shared_ptr<ASIHTTPRequest>> requests;
  for (int i = 0; i < 5; ++i) {
    auto r = request("/bytes/10?stall=20000&n=" + std::to_string(i));
    r->setDelegate(delegate);
    r->startAsynchronous();
    requests.push_back(r);
  }
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 4; }, 30));
  // Expected to time out: for half a second no fifth request reaches the server.
  EXPECT_FALSE(service.waitUntil([&] { return service.stalledCount() > 4; }, 0.5));
  EXPECT_FALSE(requests[4]->isExecuting());
  service.releaseStalls();
  // The fifth starts once a slot is free, and stalls in its turn.
  ASSERT_TRUE(service.waitUntil([&] { return service.requestsServed() == 5; }, 30));
  // releaseStalls runs on each pass because the fifth request stalls only after it starts.
  // Releasing repeatedly lets it finish too.
  ASSERT_TRUE(runUntil([&] {
    service.releaseStalls();
    return log.count("delegate:finished") == 5;
  }));
  for (const auto& r : requests) EXPECT_EQ(r->responseData(), ScriptedEndpoints::pattern(0, 10));
}

// The relative Location is resolved against the service. url moves to the target while originalURL
// keeps the first address, and the delegate hears redirected and then finished.
TEST_F(ASIHTTPRequestTest, FollowsARedirect) {
  service.handle("GET", "/moved", [](const DevRequest&, DevResponse& response) {
    response.setStatus(302);
    response.setHeader("Location", "/bytes/20");
  });
  EventLog log;
  auto delegate = std::make_shared<RecordingDelegate>(
      log, std::set<ASISelector>{ASISelector::requestRedirected, ASISelector::requestFinished});
  auto r = request("/moved");
  r->setDelegate(delegate);
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  EXPECT_EQ(r->responseData(), ScriptedEndpoints::pattern(0, 20));
  EXPECT_EQ(r->redirectCount(), 1);
  EXPECT_EQ(r->originalURL()->absoluteString(), service.url("/moved"));
  EXPECT_EQ(r->url()->absoluteString(), service.url("/bytes/20"));
  // startSynchronous has already returned, but the delegate reports still come through the main
  // loop, so it must be pumped here.
  ASSERT_TRUE(waitFor(log, "delegate:finished"));
  EXPECT_EQ(log.events(), (std::vector<std::string>{"delegate:redirected", "delegate:finished"}));
}

TEST_F(ASIHTTPRequestTest, GoesThroughTheProxyOfTheSettingsOrOfTheRequest) {
  // The devservice stands in for a forward proxy: it answers with the target it was sent.
  service.handlePrefix("GET", "http://", [](const DevRequest& request, DevResponse& response) {
    response.setBody(request.target);
  });
  // The proxy setting takes host:port. The request copies the host into proxyHost and sets an HTTP
  // proxy type.
  Settings::setOverride(kProxyHTTPSetting.name, "127.0.0.1:" + std::to_string(service.port()));
  auto viaSettings = ASIHTTPRequest::requestWithURL(NSURL::URLWithString("http://origin.test/a"));
  viaSettings->startSynchronous();
  ASSERT_FALSE(viaSettings->error());
  EXPECT_EQ(bodyText(*viaSettings), "http://origin.test/a");
  EXPECT_EQ(viaSettings->proxyHost, "127.0.0.1");
  EXPECT_EQ(viaSettings->proxyType, kCFProxyTypeHTTP);
  // Cleared so the second request goes through only the proxy set on its own fields.
  Settings::clearOverride(kProxyHTTPSetting.name);

  auto viaRequest = ASIHTTPRequest::requestWithURL(NSURL::URLWithString("http://origin.test/b"));
  viaRequest->proxyHost = "127.0.0.1";
  viaRequest->proxyPort = service.port();
  viaRequest->startSynchronous();
  ASSERT_FALSE(viaRequest->error());
  EXPECT_EQ(bodyText(*viaRequest), "http://origin.test/b");
}

TEST_F(ASIHTTPRequestTest, TLSFailsAgainstAnUntrustedCertificateUnlessItsCAIsTrusted) {
  // Without the CA override, the service's certificate is untrusted, and the handshake fails as a
  // connection failure with the SSL wording and an OSStatus-domain underlying error.
  Settings::clearOverride(DevService::kCAFileSettingName);
  auto untrusted = request("/bytes/10", true);
  untrusted->startSynchronous();
  ASSERT_TRUE(untrusted->error());
  EXPECT_EQ(untrusted->error()->code, ASIConnectionFailureErrorType);
  EXPECT_EQ(untrusted->error()->localizedDescription(),
            "A connection failure occurred: SSL problem (Possible causes may include a "
            "bad/expired/self-signed certificate, clock set to wrong date)");
  ASSERT_TRUE(untrusted->error()->underlying);
  EXPECT_EQ(untrusted->error()->underlying->domain, kCFErrorDomainOSStatus);

  // Asking not to validate changes nothing while the insecure setting is off.
  auto relaxed = request("/bytes/10", true);
  relaxed->validatesSecureCertificate = false;
  relaxed->startSynchronous();
  ASSERT_TRUE(relaxed->error());
  EXPECT_EQ(relaxed->error()->code, ASIConnectionFailureErrorType);

  // Only the insecure setting together with validatesSecureCertificate = false skips certificate
  // validation.
  Settings::setOverride(kTLSAllowInsecureSetting.name, "1");
  auto allowed = request("/bytes/10", true);
  allowed->validatesSecureCertificate = false;
  allowed->startSynchronous();
  EXPECT_FALSE(allowed->error());
  Settings::clearOverride(kTLSAllowInsecureSetting.name);

  // Restoring the CA override makes an ordinary validating request succeed.
  service.setTrustedCAOverride();
  auto trusted = request("/bytes/10", true);
  trusted->startSynchronous();
  EXPECT_FALSE(trusted->error());
  EXPECT_EQ(trusted->responseData(), ScriptedEndpoints::pattern(0, 10));
}

// One row per code of the error table that can come up on this platform.
class ASIHTTPRequestErrorTableTest : public ASIHTTPRequestTest {
 protected:
  // Runs the request synchronously and returns whatever error it ended with, or none.
  std::shared_ptr<const Error> run(const std::shared_ptr<ASIHTTPRequest>& r) {
    r->startSynchronous();
    return r->error();
  }
};

TEST_F(ASIHTTPRequestErrorTableTest, ConnectionFailure) {
  // A port that nothing listens on.
  const std::uint16_t port = test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  auto r = ASIHTTPRequest::requestWithURL(
      NSURL::URLWithString("http://127.0.0.1:" + std::to_string(port) + "/"));
  auto e = run(r);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->domain, ASIHTTPRequestErrorDomain);
  EXPECT_EQ(e->code, ASIConnectionFailureErrorType);
  EXPECT_EQ(e->localizedDescription(), "A connection failure occurred");
  EXPECT_TRUE(e->underlying);
}

TEST_F(ASIHTTPRequestErrorTableTest, LostConnectionIsRetriedOnceThenFails) {
  // reset=before drops the connection before any reply. The loss is retried once, so the path is
  // served twice and retryCount is 1.
  auto r = request("/bytes/10?reset=before");
  auto e = run(r);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, ASIConnectionFailureErrorType);
  EXPECT_EQ(r->retryCount(), 1);
  EXPECT_EQ(service.requestsServed("/bytes/10"), 2u);
}

TEST_F(ASIHTTPRequestErrorTableTest, NoURL) {
  // A request with no URL fails with the shared unableToCreateRequestError object.
  auto e = run(ASIHTTPRequest::requestWithURL(std::nullopt));
  EXPECT_EQ(e, ASIHTTPRequest::unableToCreateRequestError());
  EXPECT_EQ(e->code, ASIUnableToCreateRequestErrorType);
  EXPECT_EQ(e->localizedDescription(), "Unable to create request (bad url?)");
}

TEST_F(ASIHTTPRequestErrorTableTest, HeaderValuesThatWouldForgeLinesAreRefused) {
  auto r = request("/echo");
  // A CR LF inside a header value is refused while the request is being built, before anything is
  // sent, so the service serves nothing.
  r->addRequestHeader("X-Name", "value\r\nX-Forged: 1");
  auto e = run(r);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, ASIInternalErrorWhileBuildingRequestType);
  EXPECT_EQ(service.requestsServed(), 0u);
}

TEST_F(ASIHTTPRequestErrorTableTest, ChallengesAreNotFinished) {
  // Both 401 and 407 fail with the credentials error, and the delegate sees that same code, 7,
  // with no finish report.
  for (int status : {401, 407}) {
    EventLog log;
    auto delegate = std::make_shared<RecordingDelegate>(log);
    auto r = request("/status/" + std::to_string(status));
    r->setDelegate(delegate);
    auto e = run(r);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, ASIInternalErrorWhileApplyingCredentialsType);
    EXPECT_EQ(e->localizedDescription(),
              "Failed to get authentication object from response headers");
    ASSERT_TRUE(waitFor(log, "delegate:failed:7"));
    EXPECT_FALSE(log.contains("delegate:finished"));
  }
}

TEST_F(ASIHTTPRequestErrorTableTest, FileManagement) {
  test::TempDir dir;
  auto move = request("/bytes/10");
  // The destination folder does not exist, so moving the finished download there fails with a
  // file-management error that carries an underlying error.
  move->downloadDestinationPath = dir.file("missing-folder/file");
  auto e = run(move);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, ASIFileManagementError);
  EXPECT_EQ(e->localizedDescription().rfind("Failed to move file from '", 0), 0u);
  EXPECT_TRUE(e->underlying);

  auto staged = request("/echo/body");
  staged->shouldStreamPostDataFromDisk = true;
  staged->appendPostData(DataFromString("abc"));
  // Deleting the staged body file before the start makes reading its attributes fail, and the
  // message names that path.
  ASSERT_TRUE(NSFileManager::defaultManager().removeItemAtPath(*staged->postBodyFilePath()));
  e = run(staged);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, ASIFileManagementError);
  EXPECT_EQ(e->localizedDescription(),
            "Failed to get attributes for file at path '" + *staged->postBodyFilePath() + "'");
}

TEST_F(ASIHTTPRequestErrorTableTest, TooManyRedirects) {
  service.handle("GET", "/loop", [](const DevRequest&, DevResponse& response) {
    response.setStatus(302);
    response.setHeader("Location", "/loop");
  });
  auto e = run(request("/loop"));
  EXPECT_EQ(e, ASIHTTPRequest::tooMuchRedirectionError());
  // The first request plus five followed redirects make six visits; the sixth Location is refused
  // with the shared tooMuchRedirectionError.
  EXPECT_EQ(service.requestsServed("/loop"), 6u);
}

TEST_F(ASIHTTPRequestErrorTableTest, CorruptGzipBody) {
  // The body claims gzip but is plain bytes. Inflating as the data arrives then fails with
  // ASICompressionError.
  auto r = request("/bytes/100?header=Content-Encoding:gzip");
  r->shouldWaitToInflateCompressedResponses = false;
  auto e = run(r);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, ASICompressionError);
  EXPECT_EQ(e->localizedDescription().rfind("Decompression of data failed with code", 0), 0u);
}

}  // namespace
}  // namespace lumra
