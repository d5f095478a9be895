/*
 * Tests ASINetworkQueue against a local DevService: each test builds requests for the service's
 * paths, adds them to the queue, starts it with go() and pumps the run loop until the queue
 * reports it has finished. QueueDelegate turns every callback into a text event under a mutex,
 * because callbacks may come from other threads, and remembers whether any came off the main
 * thread. Fractions keeps each progress value it is given. SetUp starts the service, clears
 * cookies and the shared session, and wires the delegate and its finish and fail selectors.
 * TearDown releases stalled connections, cancels and runs what remains, and waits until the queue
 * is empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devservice/DevService.h"
#include "devservice/ScriptedEndpoints.h"
#include "foundation/ASIHTTPRequest.h"
#include "foundation/ASINetworkQueue.h"
#include "platform/Foundation/NSBlockOperation.h"
#include "platform/Foundation/NSException.h"
#include "platform/Foundation/NSHTTPCookieStorage.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/Settings.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using test::runUntil;

// Records what the queue sends its delegate, in order.
class QueueDelegate : public ASINetworkQueueDelegate {
 public:
  // With the default empty set, respondsToSelector answers false for every selector, so the queue
  // treats this delegate as answering none of the optional questions.
  explicit QueueDelegate(std::set<ASISelector> answers = {}) : answers_(std::move(answers)) {}

  bool respondsToSelector(ASISelector selector) const override {
    return answers_.count(selector) > 0;
  }
  void requestStarted(ASIHTTPRequest& request) override { add("started " + path(request)); }
  void requestDidReceiveResponseHeaders(ASIHTTPRequest& request, const HTTPHeaders&) override {
    add("headers " + path(request));
  }
  // Calling redirectToURL confirms the redirect through the request; the test for redirects relies
  // on this to reach the new location.
  void requestWillRedirectToURL(ASIHTTPRequest& request, const NSURL& newURL) override {
    add("will redirect " + path(request));
    request.redirectToURL(newURL);
  }
  void requestFinished(ASIHTTPRequest& request) override { add("finished " + path(request)); }
  void requestFailed(ASIHTTPRequest& request) override {
    // The error code is added after the path so tests can match one failure kind by prefix, as in
    // "failed /bytes/10 4".
    add("failed " + path(request) + " " + std::to_string(request.error()->code));
  }
  void queueFinished(ASINetworkQueue&) override { add("queue finished"); }

  // Returns a copy taken under the lock, so callers can read it while queue threads go on
  // appending.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Matches by prefix: "finished" counts every "finished <path>" but not "queue finished", and
  // "failed" counts failures of every path.
  std::size_t count(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(),
                      [&](const std::string& e) { return e.starts_with(prefix); }));
  }
  // Once any event arrives off the main thread, this stays true for the delegate's lifetime.
  bool offMain() const {
    std::lock_guard lock(mutex_);
    return offMain_;
  }

 private:
  static std::string path(ASIHTTPRequest& request) {
    // A request without a URL records an empty path rather than failing.
    return request.url() ? request.url()->percentEncodedPath() : "";
  }
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    if (!NSThread::isMainThread()) offMain_ = true;
    events_.push_back(std::move(event));
  }

  std::set<ASISelector> answers_;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  bool offMain_ = false;
};

class Fractions : public ASIProgressDelegate {
 public:
  bool respondsToSelector(ASISelector selector) const override {
    return selector == ASISelector::setProgress;
  }
  void setProgress(float progress) override { values.push_back(progress); }
  // Only setProgress writes here, and the tests read it inside runUntil on the main thread, so no
  // lock is needed.
  std::vector<float> values;  // written and read on the main thread only
};

class ASINetworkQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failing ASSERT in SetUp ends the test before the body runs, with the service's error text.
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    // Cookies and the shared session are cleared so that state from one test cannot reach the
    // next.
    NSHTTPCookieStorage::sharedHTTPCookieStorage().resetForTesting();
    ASIHTTPRequest::clearSession();
    queue->setDelegate(delegate);
    queue->setRequestDidFinishSelector(ASISelector::requestFinished);
    queue->setRequestDidFailSelector(ASISelector::requestFailed);
    queue->setQueueDidFinishSelector(ASISelector::queueFinished);
  }
  void TearDown() override {
    // Stalls are released first so stalled connections can end; otherwise cancelled requests could
    // be left waiting on the service.
    service.releaseStalls();
    // Whatever is left runs to its end so that no request keeps the queue alive.
    queue->cancelAllOperations();
    // go() is needed because a queue that was never started holds its cancelled requests without
    // reporting them; the suspended-queue test shows the failures arrive only after go().
    queue->go();
    runUntil([&] { return queue->operationCount() == 0; });
    Settings::clearOverrides();
  }

  std::shared_ptr<ASIHTTPRequest> request(std::string_view path) {
    return ASIHTTPRequest::requestWithURL(NSURL::URLWithString(service.url(path)));
  }
  bool waitForQueueFinished() {
    return runUntil([&] { return delegate->count("queue finished") > 0; });
  }

  // Members are destroyed in reverse order, so the queue and delegate go before the service they
  // talk to, and the sandbox goes last.
  test::TempSandbox sandbox;
  DevService service;
  Error error;
  std::shared_ptr<ASINetworkQueue> queue = ASINetworkQueue::queue();
  std::shared_ptr<QueueDelegate> delegate = std::make_shared<QueueDelegate>();
};

// Adding anything but an ASIHTTPRequest throws, and the rejected operation is counted nowhere.
TEST_F(ASINetworkQueueTest, OnlyRequestsMayBeAdded) {
  auto operation = std::make_shared<NSBlockOperation>([] {});
  try {
    queue->addOperation(operation);
    FAIL() << "no exception";
  } catch (const NSException& e) {
    EXPECT_EQ(e.name(), "AttemptToAddInvalidRequest");
    EXPECT_EQ(e.reason(),
              "Attempted to add an object that was not an ASIHTTPRequest to an ASINetworkQueue");
  }
  EXPECT_EQ(queue->requestsCount(), 0);
  EXPECT_EQ(queue->operationCount(), 0u);
}

// With showAccurateProgress set before the queue runs, each GET gets a HEAD request as its only
// dependency so the queue learns sizes first; the POST is left alone.
TEST_F(ASINetworkQueueTest, AccurateProgressMeasuresGETsWithHEADRequestsFirst) {
  queue->showAccurateProgress = true;
  auto fractions = std::make_shared<Fractions>();
  queue->setDownloadProgressDelegate(fractions);
  std::vector<std::shared_ptr<ASIHTTPRequest>> gets;
  for (const char* path : {"/bytes/1000", "/bytes/2000", "/bytes/3000"}) {
    gets.push_back(request(path));
    queue->addOperation(gets.back());
  }
  auto post = request("/echo/body");
  post->appendPostData(Data(500, 'x'));
  queue->addOperation(post);

  // Three HEAD requests, each run before its GET; the POST gets none.
  const std::vector<std::shared_ptr<NSOperation>> operations = queue->operations();
  // Seven operations: three GETs, their three HEAD requests and the POST.
  ASSERT_EQ(operations.size(), 7u);
  for (const auto& get : gets) {
    ASSERT_EQ(get->dependencies().size(), 1u);
    auto head = std::dynamic_pointer_cast<ASIHTTPRequest>(get->dependencies().front());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->requestMethod(), "HEAD");
    EXPECT_EQ(head->mainRequest.lock(), get);
    // The HEAD request's higher priority lets it run ahead of other waiting work, not just ahead
    // of its own GET.
    EXPECT_GT(head->queuePriority(), get->queuePriority());
    EXPECT_NE(std::find(operations.begin(), operations.end(), head), operations.end());
    EXPECT_FALSE(get->shouldResetDownloadProgress);
  }
  EXPECT_TRUE(post->dependencies().empty());
  EXPECT_EQ(post->requestMethod(), "POST");
  EXPECT_EQ(queue->requestsCount(), 4);
  // The upload size is known as soon as the POST is added, from its 500 bytes of body.
  EXPECT_EQ(queue->totalBytesToUpload(), 500u);

  queue->go();
  ASSERT_TRUE(waitForQueueFinished());
  EXPECT_EQ(delegate->count("finished"), 4u);
  EXPECT_EQ(delegate->count("queue finished"), 1u);
  EXPECT_FALSE(delegate->offMain());
  EXPECT_EQ(queue->requestsCount(), 0);
  // Each size was announced once, by its HEAD request (the echo's reply adds its own 500).
  EXPECT_EQ(queue->totalBytesToDownload(), 6500u);
  EXPECT_EQ(queue->bytesDownloadedSoFar(), 6500u);
  EXPECT_EQ(queue->bytesUploadedSoFar(), queue->totalBytesToUpload());
  ASSERT_TRUE(
      runUntil([&] { return !fractions->values.empty() && fractions->values.back() == 1; }));
  EXPECT_EQ(fractions->values.front(), 0);
  // Served twice, once for the HEAD request and once for the GET.
  EXPECT_EQ(service.requestsServed("/bytes/2000"), 2u);
  EXPECT_EQ(gets[1]->responseData(), ScriptedEndpoints::pattern(0, 2000));

  // Requests added once the queue runs get no HEAD request.
  auto late = request("/bytes/400");
  queue->addOperation(late);
  ASSERT_TRUE(runUntil([&] { return delegate->count("finished /bytes/400") == 1; }));
  EXPECT_TRUE(late->dependencies().empty());
  EXPECT_EQ(service.requestsServed("/bytes/400"), 1u);
  // 6500 plus 400 from the late request gives 6900, and draining again produces a second "queue
  // finished".
  EXPECT_EQ(queue->totalBytesToDownload(), 6900u);
  EXPECT_EQ(delegate->count("queue finished"), 2u);
}

// Without accurate progress each request adds 1 to the totals, so three requests give 3, not 60
// bytes.
TEST_F(ASINetworkQueueTest, WithoutAccurateProgressEachRequestCountsOne) {
  auto fractions = std::make_shared<Fractions>();
  queue->setDownloadProgressDelegate(fractions);
  for (const char* path : {"/bytes/10", "/bytes/20", "/bytes/30"})
    queue->addOperation(request(path));
  EXPECT_EQ(queue->operationCount(), 3u);
  EXPECT_EQ(queue->totalBytesToDownload(), 3u);
  queue->go();
  ASSERT_TRUE(waitForQueueFinished());
  EXPECT_EQ(queue->bytesDownloadedSoFar(), 3u);
  ASSERT_TRUE(
      runUntil([&] { return !fractions->values.empty() && fractions->values.back() == 1; }));
  EXPECT_EQ(service.requestsServed("/bytes/10"), 1u);
}

// Runs once with cancelOthers on and once off, with a fresh delegate each time so counts start
// from zero.
TEST_F(ASINetworkQueueTest, AFailureCancelsTheRestByDefault) {
  for (bool cancelOthers : {true, false}) {
    SCOPED_TRACE(cancelOthers);
    delegate = std::make_shared<QueueDelegate>();
    queue->setDelegate(delegate);
    queue->shouldCancelAllRequestsOnFailure = cancelOthers;
    queue->go();
    queue->addOperation(request("/bytes/10?stall=30000"));
    queue->addOperation(request("/bytes/20?stall=30000"));
    // Both stalled requests must be held by the service before the failing one is added, so the
    // failure lands while they are still running.
    ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 2; }, 30));
    // A reset on both attempts: the lost connection is retried once, then the request fails.
    queue->addOperation(request("/bytes/30?reset=before"));
    ASSERT_TRUE(runUntil([&] { return delegate->count("failed /bytes/30") == 1; }));
    // With cancellation off, the stalled requests must be released to finish on their own.
    if (!cancelOthers) service.releaseStalls();
    ASSERT_TRUE(waitForQueueFinished());
    EXPECT_EQ(delegate->count("queue finished"), 1u);
    EXPECT_EQ(delegate->events().back(), "queue finished");
    // On: the reset request plus the two it cancelled fail, 3 in all. Off: only the reset request
    // fails and the other two finish.
    EXPECT_EQ(delegate->count("failed"), cancelOthers ? 3u : 1u);
    EXPECT_EQ(delegate->count("failed /bytes/10 4"), cancelOthers ? 1u : 0u);
    EXPECT_EQ(delegate->count("finished"), cancelOthers ? 0u : 2u);
    EXPECT_EQ(queue->requestsCount(), 0);
    // A cancelled request leaves its connection stalled on the service's side: the next round
    // must not count those as its own.
    service.releaseStalls();
    ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 0; }, 30));
  }
}

TEST_F(ASINetworkQueueTest, ASuspendedQueueRunsNothingAndCancelsWhatItHolds) {
  std::vector<std::shared_ptr<ASIHTTPRequest>> requests = {request("/bytes/10"),
                                                           request("/bytes/20")};
  for (const auto& r : requests) queue->addOperation(r);
  // A queue that was never started stays suspended: pending work runs but no request starts.
  test::runPendingWork();
  EXPECT_TRUE(queue->isSuspended());
  // Each of the two requests counts 1 in the total; cancelling zeroes both totals.
  EXPECT_EQ(queue->totalBytesToDownload(), 2u);
  for (const auto& r : requests) EXPECT_FALSE(r->isExecuting() || r->isFinished());

  queue->cancelAllOperations();
  EXPECT_EQ(queue->totalBytesToDownload(), 0u);
  EXPECT_EQ(queue->totalBytesToUpload(), 0u);
  queue->go();
  ASSERT_TRUE(waitForQueueFinished());
  EXPECT_EQ(delegate->count("failed /bytes/10 4"), 1u);
  EXPECT_EQ(delegate->count("failed /bytes/20 4"), 1u);
  EXPECT_EQ(delegate->count("queue finished"), 1u);
  // Cancelled before go(), neither request ever reached the service.
  EXPECT_EQ(service.requestsServed(), 0u);
}

TEST_F(ASINetworkQueueTest, CancellingAMeasuredRequestReportsItOnce) {
  queue->showAccurateProgress = true;
  std::vector<std::shared_ptr<ASIHTTPRequest>> gets = {request("/bytes/10"), request("/bytes/20")};
  for (const auto& get : gets) queue->addOperation(get);
  // The GETs end before their HEAD requests, then the HEAD requests (in the order added).
  for (const auto& get : gets) get->cancel();
  queue->cancelAllOperations();
  queue->go();
  ASSERT_TRUE(waitForQueueFinished());
  // A HEAD request and its GET both end cancelled; the pair is reported once.
  ASSERT_TRUE(runUntil([&] { return queue->operationCount() == 0; }));
  // Pending callbacks are flushed before counting so a second report for a pair would show up
  // here.
  test::runPendingWork();
  // Two failures, one per HEAD and GET pair.
  EXPECT_EQ(delegate->count("failed"), 2u);
  EXPECT_EQ(delegate->count("queue finished"), 1u);
  EXPECT_EQ(queue->requestsCount(), 0);
}

TEST_F(ASINetworkQueueTest, AsksAboutCredentialsAndRedirectsOnlyWhatTheDelegateAnswers) {
  auto answering = std::make_shared<QueueDelegate>(std::set<ASISelector>{
      ASISelector::authenticationNeededForRequest, ASISelector::requestWillRedirectToURL});
  queue->setDelegate(answering);
  // The queue answers authentication because the delegate does, and proxy authentication because
  // the delegate does not.
  EXPECT_TRUE(queue->respondsToSelector(ASISelector::authenticationNeededForRequest));
  EXPECT_FALSE(queue->respondsToSelector(ASISelector::proxyAuthenticationNeededForRequest));
  // The delegate answers the redirect question, but the queue still answers false until a redirect
  // selector is set on it.
  EXPECT_FALSE(queue->respondsToSelector(ASISelector::requestWillRedirectToURL));
  // requestFinished is answered although this delegate does not list it, while
  // requestDidReceiveData is not.
  EXPECT_TRUE(queue->respondsToSelector(ASISelector::requestFinished));
  EXPECT_FALSE(queue->respondsToSelector(ASISelector::requestDidReceiveData));

  queue->setRequestWillRedirectSelector(ASISelector::requestWillRedirectToURL);
  EXPECT_TRUE(queue->respondsToSelector(ASISelector::requestWillRedirectToURL));

  // The delegate confirms the redirect through the queue.
  service.handle("GET", "/moved", [](const DevRequest&, DevResponse& response) {
    response.setStatus(302);
    response.setHeader("Location", "/bytes/20");
  });
  auto moved = request("/moved");
  queue->addOperation(moved);
  queue->go();
  ASSERT_TRUE(runUntil([&] { return answering->count("finished") == 1; }));
  EXPECT_EQ(answering->count("will redirect /moved"), 1u);
  // The body matches /bytes/20, so the request followed the Location header after the delegate
  // confirmed it.
  EXPECT_EQ(moved->responseData(), ScriptedEndpoints::pattern(0, 20));

  // The copy keeps the delegate and redirect selector, starts suspended and reports a maximum of 4
  // concurrent operations.
  auto copy = queue->copyWithZone();
  EXPECT_EQ(copy->delegate(), answering);
  EXPECT_EQ(copy->requestWillRedirectSelector(), ASISelector::requestWillRedirectToURL);
  EXPECT_TRUE(copy->isSuspended());
  EXPECT_EQ(copy->maxConcurrentOperationCount(), 4);

  // reset() clears the delegate and the finish selectors but keeps the redirect selector; with no
  // delegate, authentication is no longer answered.
  queue->reset();
  EXPECT_TRUE(queue->isSuspended());
  EXPECT_FALSE(queue->delegate());
  EXPECT_FALSE(queue->requestDidFinishSelector());
  EXPECT_FALSE(queue->queueDidFinishSelector());
  EXPECT_EQ(queue->requestWillRedirectSelector(), ASISelector::requestWillRedirectToURL);
  EXPECT_FALSE(queue->respondsToSelector(ASISelector::authenticationNeededForRequest));
}

}  // namespace
}  // namespace lumra
