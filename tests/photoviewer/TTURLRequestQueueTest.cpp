/*
 * Drives the shared request queue against a local scripted HTTP service whose endpoints can stall,
 * return a set number of bytes, statuses and headers, and serve thumbnails from a disk module.
 * Each request carries a delegate that logs every callback, and optionally a response object that
 * processes the body. In these tests, send returns true just when a cache answered at once. Tests
 * cover the five-connection limit, one shared load per URL, disk freshness and ETag revalidation,
 * suspension, data URLs, failure reporting, host lookup retries and answers from the memory level.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "foundation/Base64.h"
#include "photoviewer/TTRequestLoader.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLImageResponse.h"
#include "photoviewer/TTURLRequest.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "platform/CFNetwork/HostResolver.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSURLAuthenticationChallenge.h"
#include "platform/Foundation/NSURLConnection.h"
#include "tests/photoviewer/PhotoTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Writes what each request hears, tagged with the delegate's name, into one shared log.
class RecordingDelegate : public TTURLRequestDelegate {
 public:
  // The log is held by reference, so it must outlive the delegate. Entries read "name:event", and
  // failures add the error's domain and code.
  RecordingDelegate(std::string name, std::vector<std::string>& log) : name_(name), log_(log) {}
  void requestDidStartLoad(TTURLRequest&) override { log_.push_back(name_ + ":start"); }
  void requestDidFinishLoad(TTURLRequest&) override { log_.push_back(name_ + ":finish"); }
  void requestDidFailLoadWithError(TTURLRequest&, const Error& error) override {
    log_.push_back(name_ + ":fail:" + error.domain + ":" + std::to_string(error.code));
    // Only the most recent failure is kept, for tests that check codes after a load ends.
    lastError = error;
  }
  void requestDidCancelLoad(TTURLRequest&) override { log_.push_back(name_ + ":cancel"); }
  void requestDidReceiveAuthenticationChallenge(TTURLRequest&,
                                                const NSURLAuthenticationChallenge& c) override {
    log_.push_back(name_ + ":challenge:" + c.protectionSpace.realm().value_or(""));
  }
  Error lastError;

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

// Keeps the body as it arrived.
class BodyResponse : public TTURLResponse {
 public:
  // Captures the body only when the data arrives as raw bytes, leaving it unchanged for other
  // forms. Returning no error lets the load finish.
  std::optional<Error> requestProcessResponseData(TTURLRequest&, const NSHTTPURLResponse*,
                                                  const TTURLResponseData& data) override {
    if (const Data* bytes = std::get_if<Data>(&data)) body = StringFromData(*bytes);
    return std::nullopt;
  }
  std::string body;
};

class TTURLRequestQueueTest : public ::testing::Test {
 protected:
  // Clearing the shared cache and queue first keeps state from earlier tests out. The service must
  // start or the test stops here.
  void SetUp() override {
    TTURLCache::setSharedCache(nullptr);
    TTURLRequestQueue::resetMainQueueForTesting();
    disk_ = std::make_shared<DiskService>();
    service_.addModule(disk_);
    ASSERT_TRUE(service_.start());
  }
  // Resetting the queue first drops any loads before their stalled replies are released and the
  // service stops.
  void TearDown() override {
    TTURLRequestQueue::resetMainQueueForTesting();
    service_.releaseStalls();
    service_.stop();
    TTURLCache::setSharedCache(nullptr);
    HostResolver::setTestTable(std::nullopt);
  }

  TTURLRequestQueue& queue() { return TTURLRequestQueue::mainQueue(); }
  std::shared_ptr<TTURLCache> cache() { return TTURLCache::sharedCache(); }

  std::shared_ptr<TTURLRequest> request(const std::string& url, TTURLRequestDelegate* delegate,
                                        std::shared_ptr<TTURLResponse> response = nullptr) {
    auto r = TTURLRequest::requestWithURL(url, delegate);
    r->response = std::move(response);
    return r;
  }
  bool waitFor(const std::function<bool()>& condition) { return test::runUntil(condition, 20); }
  bool logHas(const std::string& entry) const {
    return std::find(log_.begin(), log_.end(), entry) != log_.end();
  }
  // A stalled URL of the scripted endpoints, distinct per index.
  std::string stalled(int index) const {
    // The n parameter makes each URL distinct, because requests for the same URL share one load.
    return service_.url("/bytes/10?stall=60000&n=" + std::to_string(index));
  }

  test::TempSandbox sandbox_;
  DevService service_;
  std::shared_ptr<DiskService> disk_;
  std::vector<std::string> log_;
};

TEST_F(TTURLRequestQueueTest, SixUrlsFiveConnectTheSixthOnEachKindOfRelease) {
  enum Release { kFinish, kFail, kCancel };
  // For each way of ending the first load, six distinct stalled URLs are sent: five connect and
  // the sixth waits for a free slot. Offsetting URLs by 10 × the release kind keeps passes from
  // reusing a URL.
  for (Release release : {kFinish, kFail, kCancel}) {
    SCOPED_TRACE(release);
    TTURLRequestQueue::resetMainQueueForTesting();
    // Stalls left by the previous pass are released and awaited before the counters reset, so
    // counts start from zero.
    service_.releaseStalls();
    ASSERT_TRUE(waitFor([&] { return service_.stalledCount() == 0; }));
    service_.resetCounters();
    log_.clear();
    std::vector<std::unique_ptr<RecordingDelegate>> delegates;
    std::vector<std::shared_ptr<TTURLRequest>> requests;
    for (int i = 0; i < 6; ++i) {
      delegates.push_back(std::make_unique<RecordingDelegate>(std::to_string(i), log_));
      requests.push_back(request(stalled(i + 10 * release), delegates.back().get()));
      // Only the first request of the fail pass gets a 0.5-second timeout, which ends it with code
      // −1001.
      if (i == 0 && release == kFail) requests.back()->timeoutInterval = 0.5;
      EXPECT_FALSE(requests.back()->send());
    }
    EXPECT_EQ(queue().totalLoading(), 5);
    EXPECT_EQ(queue().waitingCount(), 1u);
    ASSERT_TRUE(waitFor([&] { return service_.stalledCount() == 5; }));
    EXPECT_EQ(service_.requestsServed(), 5u);

    if (release == kFinish) service_.releaseStalls();
    if (release == kCancel) requests[0]->cancel();
    // The sixth request reaches the server only once a slot frees, making 6 served.
    ASSERT_TRUE(waitFor([&] { return service_.requestsServed() == 6; }));
    EXPECT_EQ(queue().waitingCount(), 0u);
    // Indexed by the enum, so this order must match kFinish, kFail, kCancel.
    const char* const expected[] = {"0:finish", "0:fail:NSURLErrorDomain:-1001", "0:cancel"};
    EXPECT_TRUE(waitFor([&] { return logHas(expected[release]); }));
    TTURLRequestQueue::resetMainQueueForTesting();
  }
}

TEST_F(TTURLRequestQueueTest, OneUrlSharesOneLoadInJoinOrder) {
  RecordingDelegate a("a", log_), b("b", log_), c("c", log_);
  const std::string url = service_.url("/bytes/20?stall=60000");
  // Three requests for one URL start a single connection and occupy one slot.
  const int connections = TTRequestLoader::connectionsStarted();
  auto ra = request(url, &a), rb = request(url, &b), rc = request(url, &c);
  EXPECT_FALSE(ra->send());
  EXPECT_FALSE(rb->send());
  EXPECT_FALSE(rc->send());
  EXPECT_EQ(TTRequestLoader::connectionsStarted(), connections + 1);
  EXPECT_EQ(queue().totalLoading(), 1);
  ASSERT_TRUE(waitFor([&] { return service_.stalledCount() == 1; }));

  // Cancelling by delegate removes only b's request. The shared load keeps running and finishes a
  // and c in join order after the stall is released, with the server hit once.
  queue().cancelRequestsWithDelegate(&b);
  EXPECT_FALSE(rb->isLoading);
  EXPECT_TRUE(ra->isLoading);
  service_.releaseStalls();
  ASSERT_TRUE(waitFor([&] { return !ra->isLoading && !rc->isLoading; }));
  EXPECT_EQ(log_, (std::vector<std::string>{"a:start", "b:start", "c:start", "b:cancel", "a:finish",
                                            "c:finish"}));
  EXPECT_EQ(service_.requestsServed(), 1u);
  EXPECT_EQ(queue().totalLoading(), 0);
}

TEST_F(TTURLRequestQueueTest, DiskBodiesAnswerWhileFreshAndAreFetchedWhenOld) {
  RecordingDelegate d("d", log_);
  const std::string url = service_.url("/bytes/7");
  // A fresh body on disk answers send at once, without contacting the server.
  cache()->storeDataForURL(DataFromString("cached"), url);
  auto body = std::make_shared<BodyResponse>();
  auto fresh = request(url, &d, body);
  EXPECT_TRUE(fresh->send());
  EXPECT_EQ(body->body, "cached");
  EXPECT_TRUE(fresh->respondedFromCache);
  EXPECT_EQ(service_.requestsServed(), 0u);

  // Eight days old: fetched again and overwritten.
  Value::Dictionary old;
  // Backdating the file by eight days makes it too old for the request's default age. Send then
  // goes to the network, and the 7-byte reply replaces the cached body.
  old.set(NSFileModificationDate, Date::now().addingTimeInterval(-8 * 86'400));
  NSFileManager::defaultManager().setAttributes(old, cache()->cachePathForURL(url));
  auto stale = request(url, &d, body);
  EXPECT_FALSE(stale->send());
  ASSERT_TRUE(waitFor([&] { return !stale->isLoading; }));
  EXPECT_EQ(service_.requestsServed(), 1u);
  EXPECT_EQ(body->body.size(), 7u);
  EXPECT_EQ(cache()->dataForURL(url)->size(), 7u);
  EXPECT_TRUE(cache()->hasDataForKey(cache()->keyForURL(url), 60));
}

TEST_F(TTURLRequestQueueTest, ADamagedDiskBodyIsDroppedAndLoadedAgain) {
  RecordingDelegate d("d", log_);
  const Data png = test::SolidPNG(12, 8, 0, 0, 255);
  const std::string url = "data:image/png;base64," + Base64::base64EncodedString(png);
  // The stored body does not decode as a PNG, so that cached answer is dropped and the data URL is
  // loaded again. The real bytes then replace it, and the delegate hears no failure.
  cache()->storeDataForURL(DataFromString("truncated"), url);
  auto response = std::make_shared<TTURLImageResponse>();
  auto r = request(url, &d, response);
  EXPECT_FALSE(r->send()) << "the stored body is no picture";
  ASSERT_TRUE(waitFor([&] { return !r->isLoading; }));
  ASSERT_NE(response->image(), nullptr);
  EXPECT_EQ(response->image()->size.width, 12);
  EXPECT_EQ(*cache()->dataForURL(url), png);
  EXPECT_EQ(log_, (std::vector<std::string>{"d:start", "d:finish"}));
}

TEST_F(TTURLRequestQueueTest, CancellingAPendingDataAnswerFreesItsSlot) {
  test::ScopedVirtualClock clock;
  RecordingDelegate d("d", log_);
  // A data URL holds a slot until its delayed answer, and cancel frees that slot at once.
  auto pending = request("data:,later", &d);
  pending->send();
  EXPECT_EQ(queue().totalLoading(), 1);
  pending->cancel();
  EXPECT_EQ(queue().totalLoading(), 0);
  // Its 0.1 s answer is gone too.
  clock.advance(1);
  test::runPendingWork();
  EXPECT_EQ(log_, (std::vector<std::string>{"d:start", "d:cancel"}));
}

TEST_F(TTURLRequestQueueTest, WhileSuspendedADiskOnlyUrlWaitsThenComesFromDisk) {
  RecordingDelegate d("d", log_);
  const std::string url = service_.url("/bytes/7");
  cache()->storeDataForURL(DataFromString("cached"), url);
  // While the queue is suspended, even a URL with a fresh disk body waits, and running pending
  // work does not release it.
  queue().setSuspended(true);
  auto body = std::make_shared<BodyResponse>();
  auto r = request(url, &d, body);
  EXPECT_FALSE(r->send());
  EXPECT_EQ(queue().waitingCount(), 1u);
  test::runPendingWork();
  EXPECT_TRUE(r->isLoading);

  const int connections = TTRequestLoader::connectionsStarted();
  // Resuming answers the request from disk within setSuspended itself and starts no connection.
  queue().setSuspended(false);
  EXPECT_FALSE(r->isLoading);
  EXPECT_EQ(body->body, "cached");
  EXPECT_EQ(log_, (std::vector<std::string>{"d:start", "d:finish"}));
  EXPECT_EQ(TTRequestLoader::connectionsStarted(), connections);
  EXPECT_EQ(queue().totalLoading(), 0);
}

TEST_F(TTURLRequestQueueTest, EtagRevalidationAnswersA304FromTheStoredBody) {
  const Data png = test::SolidPNG(40, 20, 0, 255, 0);
  // The disk module serves the PNG as a thumbnail addressed by its SHA-1, and size=10 asks for a
  // 10-wide version.
  disk_->addFile("10001", 0, "pic.png", png);
  const std::string url = service_.url("/thumb/" + test::Sha1Hex(png) + "?size=10");
  RecordingDelegate d("d", log_);

  auto first = request(url, &d, std::make_shared<TTURLImageResponse>());
  first->cachePolicy = TTURLRequestCachePolicyEtag | TTURLRequestCachePolicyDisk;
  EXPECT_FALSE(first->send());
  ASSERT_TRUE(waitFor([&] { return !first->isLoading; }));
  const std::string key = cache()->keyForURL(url);
  // The stored ETag is the server's quoted value: the SHA-1 plus "-10".
  EXPECT_EQ(cache()->etagForKey(key), "\"" + test::Sha1Hex(png) + "-10\"");
  ASSERT_TRUE(cache()->hasDataForURL(url));
  const Data stored = *cache()->dataForURL(url);

  // Clearing only memory keeps the body and ETag on disk, so the second load revalidates with the
  // server. The 304 is answered from the stored body, which stays unchanged, and the server counts
  // two hits.
  cache()->removeAll(false);
  auto response = std::make_shared<TTURLImageResponse>();
  auto second = request(url, &d, response);
  second->cachePolicy = TTURLRequestCachePolicyEtag | TTURLRequestCachePolicyDisk;
  EXPECT_FALSE(second->send()) << "revalidated, never answered at send";
  ASSERT_TRUE(waitFor([&] { return !second->isLoading; }));
  EXPECT_TRUE(second->respondedFromCache);
  ASSERT_NE(response->image(), nullptr);
  EXPECT_EQ(response->image()->size.width, 10);
  EXPECT_EQ(*cache()->dataForURL(url), stored);
  EXPECT_EQ(service_.requestsServed("/thumb/" + test::Sha1Hex(png)), 2u);

  // A 304 whose body went away in the meantime fails instead of leaving the request waiting.
  service_.scriptNextReply("/thumb/", DevFault::stall());
  auto third = request(url, &d);
  third->cachePolicy = TTURLRequestCachePolicyEtag | TTURLRequestCachePolicyDisk;
  third->send();
  ASSERT_TRUE(waitFor([&] { return service_.stalledCount() == 1; }));
  // Dropping both the memory image and the disk key while the reply stalls leaves the 304 with no
  // body to serve.
  cache()->removeAll(false);
  cache()->removeKey(key);
  service_.releaseStalls();
  ASSERT_TRUE(waitFor([&] { return !third->isLoading; }));
  EXPECT_EQ(d.lastError.code, NSURLErrorResourceUnavailable);
  EXPECT_EQ(queue().totalLoading(), 0);
}

TEST_F(TTURLRequestQueueTest, EtagsAreStoredQuotedAndOnlyWithTwoQuotes) {
  // Header values are URL-encoded, with %2F for "/" and %22 for a double quote. A weak W/ prefix
  // is dropped, a quoted value is kept with its quotes, and an unquoted value is not stored. The
  // body is stored in every case.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"W%2F%22weak%22", "\"weak\""},
      {"%22strong%22", "\"strong\""},
      {"unquoted", std::nullopt},
  };
  for (const auto& [header, stored] : cases) {
    const std::string url = service_.url(std::string("/bytes/3?header=ETag:") + header);
    auto r = request(url, nullptr);
    r->cachePolicy = TTURLRequestCachePolicyEtag | TTURLRequestCachePolicyDisk;
    r->send();
    ASSERT_TRUE(waitFor([&] { return !r->isLoading; }));
    EXPECT_EQ(cache()->etagForKey(cache()->keyForURL(url)), stored) << header;
    EXPECT_TRUE(cache()->hasDataForURL(url));
  }
}

TEST_F(TTURLRequestQueueTest, FailuresStoreNothing) {
  RecordingDelegate d("d", log_);
  // A 404 fails in the URL error domain with the status as its code and the reply body in
  // userInfo. Nothing is written to disk.
  const std::string missing = service_.url("/status/404");
  auto notFound = request(missing, &d, std::make_shared<TTURLImageResponse>());
  notFound->send();
  ASSERT_TRUE(waitFor([&] { return !notFound->isLoading; }));
  EXPECT_EQ(d.lastError.domain, NSURLErrorDomain);
  EXPECT_EQ(d.lastError.code, 404);
  EXPECT_TRUE(d.lastError.userInfo.find("responsedata"));
  EXPECT_FALSE(cache()->hasDataForURL(missing));

  // Sixty-four bytes that do not decode as an image fail with code 100 and are stored at neither
  // level.
  const std::string notImage = service_.url("/bytes/64");
  auto garbage = request(notImage, &d, std::make_shared<TTURLImageResponse>());
  garbage->send();
  ASSERT_TRUE(waitFor([&] { return !garbage->isLoading; }));
  EXPECT_EQ(d.lastError.domain, "three20.network");
  EXPECT_EQ(d.lastError.code, 100);
  EXPECT_FALSE(cache()->hasDataForURL(notImage));
  EXPECT_FALSE(cache()->hasImageForURL(notImage, false));

  // Bodies past 16 MiB are refused, whatever the server announced.
  const std::string huge = service_.url("/bytes/16777217");
  // The URL asks for 16,777,217 bytes, one more than 16 MiB.
  auto tooLarge = request(huge, &d);
  tooLarge->send();
  ASSERT_TRUE(waitFor([&] { return !tooLarge->isLoading; }));
  EXPECT_EQ(d.lastError.code, NSURLErrorDataLengthExceedsMaximum);
  EXPECT_FALSE(cache()->hasDataForURL(huge));

  // Challenges are passed on, never answered: the load ends with its 401.
  auto guarded =
      request(service_.url("/status/401?header=WWW-Authenticate:Basic%20realm%3D%22photos%22"), &d);
  // The realm from the WWW-Authenticate header reaches the delegate as the challenge's realm.
  guarded->send();
  ASSERT_TRUE(waitFor([&] { return !guarded->isLoading; }));
  EXPECT_TRUE(logHas("d:challenge:photos"));
  EXPECT_EQ(d.lastError.code, 401);
  EXPECT_EQ(queue().totalLoading(), 0);
}

TEST_F(TTURLRequestQueueTest, HostNotFoundIsRetriedTwice) {
  // The test table resolves only pictures.test, so nowhere.test fails lookup. Three connections
  // are started, the first try plus two retries, before the error reaches the delegate.
  HostResolver::setTestTable(
      std::map<std::string, std::vector<std::string>>{{"pictures.test", {"127.0.0.1"}}});
  RecordingDelegate d("d", log_);
  const int before = TTRequestLoader::connectionsStarted();
  auto lost = request("http://nowhere.test:" + std::to_string(service_.port()) + "/bytes/3", &d);
  lost->send();
  ASSERT_TRUE(waitFor([&] { return !lost->isLoading; }));
  EXPECT_EQ(d.lastError.domain, NSURLErrorDomain);
  EXPECT_EQ(d.lastError.code, NSURLErrorCannotFindHost);
  EXPECT_EQ(TTRequestLoader::connectionsStarted(), before + 3);

  // The same port under a name in the table loads normally.
  auto found = request("http://pictures.test:" + std::to_string(service_.port()) + "/bytes/3", &d);
  found->send();
  ASSERT_TRUE(waitFor([&] { return !found->isLoading; }));
  EXPECT_TRUE(logHas("d:finish"));
}

TEST_F(TTURLRequestQueueTest, DataUrlsAreAnsweredWithoutAConnection) {
  RecordingDelegate d("d", log_);
  const int before = TTRequestLoader::connectionsStarted();
  auto text = std::make_shared<BodyResponse>();
  // Data URLs are decoded locally: Base64 text, a Base64 PNG, and a URL with no comma that fails
  // with −1000. None starts a connection, and each gives its slot back.
  auto plain = request("data:text/plain;base64,aGVsbG8=", &d, text);
  EXPECT_FALSE(plain->send());
  const std::string png =
      "data:image/png;base64," + Base64::base64EncodedString(test::SolidPNG(3, 2, 9, 9, 9));
  auto image = std::make_shared<TTURLImageResponse>();
  auto picture = request(png, &d, image);
  picture->send();
  auto malformed = request("data:no-comma-here", &d);
  malformed->send();
  ASSERT_TRUE(
      waitFor([&] { return !plain->isLoading && !picture->isLoading && !malformed->isLoading; }));
  EXPECT_EQ(text->body, "hello");
  ASSERT_NE(image->image(), nullptr);
  EXPECT_EQ(image->image()->size.width, 3);
  EXPECT_TRUE(logHas("d:fail:NSURLErrorDomain:-1000"));
  EXPECT_EQ(TTRequestLoader::connectionsStarted(), before);
  EXPECT_EQ(queue().totalLoading(), 0) << "the malformed URL gave its slot back";

  // The synchronous form runs the loop itself and holds a slot meanwhile.
  auto inline_ = std::make_shared<BodyResponse>();
  // sendSynchronously returns false here even though the body arrived, and it releases the slot
  // before it returns.
  auto sync = request("data:,abc", &d, inline_);
  EXPECT_FALSE(sync->sendSynchronously());
  EXPECT_EQ(inline_->body, "abc");
  EXPECT_FALSE(sync->isLoading);
  EXPECT_EQ(queue().totalLoading(), 0);
}

TEST_F(TTURLRequestQueueTest, MemoryAnswersAreNotDecodedOrStoredAgain) {
  RecordingDelegate d("d", log_);
  auto held = UIImage::imageWithNameSize("held", {10, 10});
  // An image held in memory answers send at once with the same object and is not added to the list
  // again. The request still gets the cache key, and the log shows only finish, with no start.
  cache()->storeImageForURL(held, "http://h/held.png");
  auto response = std::make_shared<TTURLImageResponse>();
  auto r = request("http://h/held.png", &d, response);
  EXPECT_TRUE(r->send());
  EXPECT_EQ(response->image(), held);
  EXPECT_EQ(cache()->imageSortedList(), (std::vector<std::string>{"http://h/held.png"}));
  EXPECT_EQ(r->cacheKey(), cache()->keyForURL("http://h/held.png"));
  EXPECT_EQ(log_, (std::vector<std::string>{"d:finish"}));

  // An empty URL fails with −1000 instead of being sent.
  auto empty = request("", &d);
  EXPECT_FALSE(empty->send());
  EXPECT_TRUE(logHas("d:fail:NSURLErrorDomain:-1000"));
}

}  // namespace
}  // namespace lumra
