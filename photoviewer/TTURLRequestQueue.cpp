/*
 * Runs picture requests. A request is first answered from the shared TTURLCache when its policy
 * allows. Otherwise it gets a loader keyed by its cache key: a GET joins a loader already running
 * for that key, while POST and PUT always make a new one. Loaders start when slots_ lets them;
 * each finished, failed or cancelled load leaves loaders_, frees its slot and calls
 * loadNextInQueue, which starts waiting loaders or schedules a recheck. The loader callbacks store
 * bodies and ETags, and an unmodified reply is served from the stored body. loaders_, slots_ and
 * the timer are used without a lock, so all calls belong on one thread.
 */
#include "photoviewer/TTURLRequestQueue.h"

#include <algorithm>
#include <vector>

#include "photoviewer/TTGlobal.h"
#include "photoviewer/TTRequestLoader.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLRequest.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

// Seconds before loadNextInQueue runs again when slots_.endRefill asks for a later pass.
constexpr TimeInterval kTTLoaderQueueRecheck = 0.3;

bool ttQueueIsPostOrPut(const TTURLRequest& request) {
  return request.httpMethod == "POST" || request.httpMethod == "PUT";
}

std::unique_ptr<TTURLRequestQueue>& ttMainQueueHolder() {
  // Never destroyed: loaders may still be answering when the process ends.
  static NoDestructor<std::unique_ptr<TTURLRequestQueue>> queue;
  return *queue;
}

// The file a local URL names, or nullopt (also for a path that leaves its folder).
std::optional<std::string> ttQueueLocalPath(const std::string& url) {
  if (isBundleURL(url)) return pathForBundleResource(std::string_view(url).substr(9));
  if (isDocumentsURL(url)) return pathForDocumentsResource(std::string_view(url).substr(12));
  return std::nullopt;
}

void ttQueueTellFinished(TTURLRequest& request) {
  // The delegate list is copied first, because a delegate told here may cancel or detach itself,
  // which would change request.delegates mid-loop.
  const auto delegates = request.delegates;
  for (TTURLRequestDelegate* delegate : delegates) delegate->requestDidFinishLoad(request);
}

void ttQueueTellFailed(TTURLRequest& request, const Error& error) {
  const auto delegates = request.delegates;
  for (TTURLRequestDelegate* delegate : delegates) {
    delegate->requestDidFailLoadWithError(request, error);
  }
}

}  // namespace

// The queue is made lazily on first use, and again after resetMainQueueForTesting.
TTURLRequestQueue& TTURLRequestQueue::mainQueue() {
  auto& queue = ttMainQueueHolder();
  if (!queue) queue = std::make_unique<TTURLRequestQueue>();
  return *queue;
}

void TTURLRequestQueue::resetMainQueueForTesting() {
  auto& queue = ttMainQueueHolder();
  if (queue) {
    // Silently: the test's delegates may be gone already.
    for (const auto& [key, loader] : queue->loaders_) {
      for (const auto& request : loader->requests()) request->delegates.clear();
    }
    // Each loader is cancelled and its slot forgotten before the queue itself is destroyed.
    queue->cancelAllRequests();
  }
  queue.reset();
}

TTURLRequestQueue::TTURLRequestQueue() = default;

// The recheck timer's callback captures this, so it must not fire once the queue is gone.
TTURLRequestQueue::~TTURLRequestQueue() {
  if (loaderQueueTimer_) loaderQueueTimer_->invalidate();
}

// Shared start of both send paths. It returns true when a cache answered (the delegates were told
// already), false when an empty URL failed at once, and nullopt when a loader must be made.
// requestDidStartLoad goes out only after the cache missed.
std::optional<bool> TTURLRequestQueue::beginSending(TTURLRequest& request) {
  if (loadRequestFromCache(request)) return true;
  const auto delegates = request.delegates;
  for (TTURLRequestDelegate* delegate : delegates) delegate->requestDidStartLoad(request);
  if (request.urlPath.empty()) {
    ttQueueTellFailed(
        request, Error::withDescription(NSURLErrorDomain, NSURLErrorBadURL, "The URL is empty."));
    return false;
  }
  request.isLoading = true;
  return std::nullopt;
}

void TTURLRequestQueue::startLoader(const std::shared_ptr<TTRequestLoader>& loader,
                                    bool synchronously) {
  // An unparsable URL fails like a network error: removeLoader frees a slot, the delegates get a
  // bad-URL error, and the next loader may start.
  auto url = NSURL::URLWithString(loader->urlPath());
  if (!url) {
    loaderDidFailLoadWithError(
        *loader, Error::withDescription(NSURLErrorDomain, NSURLErrorBadURL, "bad URL"));
  } else if (synchronously) {
    loader->loadSynchronously(*url);
  } else {
    loader->load(*url);
  }
}

bool TTURLRequestQueue::sendRequest(const std::shared_ptr<TTURLRequest>& request) {
  if (auto answered = beginSending(*request)) return *answered;
  // loadRequestFromCache inside beginSending has already set the key, so this returns the stored
  // key.
  const std::string& key = request->cacheKey();
  if (!ttQueueIsPostOrPut(*request)) {
    // A GET for a key that is already loading joins that loader and is told along with the others,
    // with no new connection.
    if (auto found = loaders_.find(key); found != loaders_.end()) {
      found->second->addRequest(request);
      return false;
    }
  }
  auto loader = std::make_shared<TTRequestLoader>(request, this);
  loaders_[key] = loader;
  // A loader that slots_ does not admit is not started here. A later loadNextInQueue pass takes it
  // from slots_.nextToExecute.
  if (slots_.admit(loader)) startLoader(loader, false);
  return false;
}

bool TTURLRequestQueue::sendSynchronousRequest(const std::shared_ptr<TTURLRequest>& request) {
  if (auto answered = beginSending(*request)) return *answered;
  auto loader = std::make_shared<TTRequestLoader>(request, this);
  // Outside `loaders`, but holding a slot like any load; its end releases it.
  slots_.didConnect();
  // There is no executeLoader cache check here, because beginSending already tried the caches.
  startLoader(loader, true);
  return false;
}

void TTURLRequestQueue::cancelRequest(const std::shared_ptr<TTURLRequest>& request) {
  if (!request) return;
  // Requests whose key has no loader are ignored, for example ones already finished or answered
  // from the cache.
  auto found = loaders_.find(request->cacheKey());
  if (found == loaders_.end()) return;
  std::shared_ptr<TTRequestLoader> loader = found->second;
  if (!loader->cancel(*request)) slots_.forget(loader);
}

void TTURLRequestQueue::cancelRequestsWithDelegate(const TTURLRequestDelegate* delegate) {
  // Matches are collected before any cancel, since cancelling may change loaders_ while it is
  // being walked.
  std::vector<std::shared_ptr<TTURLRequest>> matching;
  for (const auto& [key, loader] : loaders_) {
    for (const auto& request : loader->requests()) {
      if (std::find(request->delegates.begin(), request->delegates.end(), delegate) !=
          request->delegates.end()) {
        matching.push_back(request);
      }
    }
  }
  for (const auto& request : matching) cancelRequest(request);
}

void TTURLRequestQueue::cancelAllRequests() {
  // The loaders are copied first for the same reason: cancelling may erase entries from loaders_.
  std::vector<std::shared_ptr<TTRequestLoader>> all;
  for (const auto& [key, loader] : loaders_) all.push_back(loader);
  for (const auto& loader : all) {
    loader->cancel();
    slots_.forget(loader);
  }
}

// Suspending drops a pending recheck, and resuming runs a pass at once. While suspended, the cache
// lookups below also skip the disk.
void TTURLRequestQueue::setSuspended(bool suspended) {
  slots_.setSuspended(suspended);
  if (suspended) {
    if (loaderQueueTimer_) {
      loaderQueueTimer_->invalidate();
      loaderQueueTimer_.reset();
    }
  } else {
    loadNextInQueue();
  }
}

// Builds the HTTP request for a loader; url, when given, takes the place of request->urlPath. With
// no request, only the timeout and User-Agent apply. The platform's local cache is ignored, since
// bodies live in TTURLCache.
NSURLRequest TTURLRequestQueue::createNSURLRequest(TTURLRequest* request,
                                                   const std::optional<NSURL>& url) {
  std::optional<NSURL> target = url;
  if (!target && request) target = NSURL::URLWithString(request->urlPath);
  TimeInterval timeout = defaultTimeout;
  // A negative timeoutInterval means the queue's defaultTimeout. A value of 0 is kept as given.
  if (request && request->timeoutInterval >= 0) timeout = request->timeoutInterval;
  // A URL that cannot be parsed becomes about:blank.
  NSURLRequest out(target.value_or(*NSURL::URLWithString("about:blank")),
                   NSURLRequestReloadIgnoringLocalCacheData, timeout);
  if (!userAgent.empty()) out.setValueForHTTPHeaderField(userAgent, "User-Agent");
  if (!request) return out;

  out.HTTPShouldHandleCookies = request->shouldHandleCookies;
  if (!request->httpMethod.empty()) out.HTTPMethod = request->httpMethod;
  if (!request->contentType.empty()) {
    out.setValueForHTTPHeaderField(request->contentType, "Content-Type");
  }
  if (!request->httpBody.empty()) out.HTTPBody = request->httpBody;
  for (const auto& [field, value] : request->headers) {
    out.setValueForHTTPHeaderField(value.stringValue(), field);
  }

  auto cache = TTURLCache::sharedCache();
  const std::int32_t etagAndDisk = TTURLRequestCachePolicyEtag | TTURLRequestCachePolicyDisk;
  // If-None-Match is sent only when all of these hold: the ETag and disk bits are both set, disk
  // writes are on, the stored ETag is non-empty and a usable body still exists. That way an
  // unmodified reply has a body to serve.
  if (!cache->disableDiskCache && (request->cachePolicy & etagAndDisk) == etagAndDisk) {
    auto etag = cache->etagForKey(request->cacheKey());
    // While suspended only the memory level counts, so a body held only on disk sends no
    // If-None-Match.
    const bool fromDisk = (request->cachePolicy & TTURLRequestCachePolicyDisk) && !suspended();
    if (etag && !etag->empty() &&
        cacheDataExists(request->urlPath, request->cacheKey(), request->cacheExpirationAge,
                        fromDisk)) {
      out.setValueForHTTPHeaderField(*etag, "If-None-Match");
    }
  }
  return out;
}

bool TTURLRequestQueue::loadRequestFromCache(TTURLRequest& request) {
  auto cache = TTURLCache::sharedCache();
  if (!request.hasCacheKey()) request.setCacheKey(cache->keyForURL(request.urlPath));
  const std::int32_t policy = request.cachePolicy;
  const std::int32_t etagAndDisk = TTURLRequestCachePolicyEtag | TTURLRequestCachePolicyDisk;
  // With ETag revalidation the cache never answers directly. The request goes to the server, and
  // the stored body is used only on an unmodified reply.
  if ((policy & etagAndDisk) == etagAndDisk) return false;
  // Policies with neither the memory nor the disk bit skip the caches, for example Network (4) or
  // NoCache (8).
  if (!(policy & (TTURLRequestCachePolicyMemory | TTURLRequestCachePolicyDisk))) return false;

  // A suspended queue skips disk reads here, but memory can still answer.
  const bool fromDisk = (policy & TTURLRequestCachePolicyDisk) && !suspended();
  auto answer =
      loadFromCache(request.urlPath, request.cacheKey(), request.cacheExpirationAge, fromDisk);
  if (!answer) return false;

  std::optional<Error> error = answer->error;
  // The response object decodes the cached data. A request without one finishes on the data
  // undecoded.
  if (!error && request.response) {
    error = request.response->requestProcessResponseData(request, nullptr, answer->data);
  }
  if (error && answer->diskBody) {
    // A damaged body would block the picture until it expires: drop it and load again.
    cache->removeKey(request.cacheKey());
    return false;
  }
  request.isLoading = false;
  if (!error) {
    // Answers from memory or from a local file carry no timestamp, so now is used.
    request.timestamp = answer->timestamp.value_or(Date::now());
    request.respondedFromCache = true;
    ttQueueTellFinished(request);
  } else {
    ttQueueTellFailed(request, *error);
  }
  return true;
}

std::optional<TTURLRequestQueue::CacheAnswer> TTURLRequestQueue::loadFromCache(
    const std::string& url, const std::string& cacheKey, TimeInterval expires, bool fromDisk) {
  auto cache = TTURLCache::sharedCache();
  // Lookup order: a decoded image from memory (plus bundle and documents images when fromDisk),
  // then the raw local file, then the disk body by key.
  if (auto image = cache->imageForURLFromDisk(url, fromDisk)) {
    CacheAnswer answer;
    answer.data = std::move(image);
    return answer;
  }
  if (!fromDisk) return std::nullopt;
  // A local URL always gives an answer, either its bytes or a no-such-file error, and never falls
  // through to the disk cache. diskBody stays false, so such an error is reported rather than
  // retried.
  if (isBundleURL(url) || isDocumentsURL(url)) {
    CacheAnswer answer;
    auto path = ttQueueLocalPath(url);
    auto data = path ? DataWithContentsOfFile(*path) : std::nullopt;
    if (data) {
      answer.data = std::move(*data);
    } else {
      answer.error = Error::withDescription(NSCocoaErrorDomain, NSFileReadNoSuchFileError,
                                            "The file does not exist.");
    }
    return answer;
  }
  Date timestamp;
  // expires is the request's cacheExpirationAge. With the default of 604,800 seconds, a body
  // written 8 days ago reads as missing. diskBody marks it so that a failed decode deletes it.
  if (auto data = cache->dataForKey(cacheKey, expires, &timestamp)) {
    CacheAnswer answer;
    answer.data = std::move(*data);
    answer.timestamp = timestamp;
    answer.diskBody = true;
    return answer;
  }
  return std::nullopt;
}

// Answers the same question as loadFromCache without reading or decoding. It is true for a memory
// hit, an existing local file or an unexpired disk body.
bool TTURLRequestQueue::cacheDataExists(const std::string& url, const std::string& cacheKey,
                                        TimeInterval expires, bool fromDisk) {
  auto cache = TTURLCache::sharedCache();
  if (cache->hasImageForURL(url, fromDisk)) return true;
  if (!fromDisk) return false;
  if (isBundleURL(url) || isDocumentsURL(url)) {
    auto path = ttQueueLocalPath(url);
    return path && NSFileManager::defaultManager().fileExistsAtPath(*path);
  }
  return cache->hasDataForKey(cacheKey, expires);
}

// Runs a loader taken from slots_, trying the caches again since another load may have filled them
// meanwhile. A damaged disk body is removed and the loader goes to the network. Any other cache
// answer is dispatched with no connection.
void TTURLRequestQueue::executeLoader(const std::shared_ptr<TTRequestLoader>& loader) {
  const std::int32_t policy = loader->cachePolicy();
  if (policy & (TTURLRequestCachePolicyMemory | TTURLRequestCachePolicyDisk)) {
    const bool fromDisk = policy & TTURLRequestCachePolicyDisk;
    auto answer = loadFromCache(loader->urlPath(), loader->cacheKey(), loader->cacheExpirationAge(),
                                fromDisk);
    if (answer) {
      std::optional<Error> error = answer->error;
      if (!error) error = loader->processResponseData(nullptr, answer->data);
      if (error && answer->diskBody) {
        TTURLCache::sharedCache()->removeKey(loader->cacheKey());
      } else {
        forgetLoader(*loader);
        if (!error) {
          loader->dispatchLoaded(answer->timestamp.value_or(Date::now()));
        } else {
          loader->dispatchError(*error);
        }
        return;
      }
    }
  }
  // The loader is counted as connected before it starts, and removeLoader releases it when the
  // load ends.
  slots_.didConnect();
  startLoader(loader, false);
}

void TTURLRequestQueue::loadNextInQueueDelayed() {
  // Only one recheck timer exists at a time; further calls while it is pending do nothing.
  if (loaderQueueTimer_) return;
  loaderQueueTimer_ =
      NSTimer::timerWithTimeInterval(kTTLoaderQueueRecheck, false, [this](NSTimer&) {
        // The timer is reset first, so that the pass can schedule a fresh timer if it needs one.
        loaderQueueTimer_.reset();
        loadNextInQueue();
      });
  NSRunLoop::currentRunLoop()->addTimer(loaderQueueTimer_, NSDefaultRunLoopMode);
}

void TTURLRequestQueue::loadNextInQueue() {
  if (loaderQueueTimer_) {
    loaderQueueTimer_->invalidate();
    loaderQueueTimer_.reset();
  }
  // Loaders are executed until slots_ yields none. endRefill returning true asks for another pass
  // after kTTLoaderQueueRecheck.
  slots_.beginRefill();
  while (auto next = slots_.nextToExecute()) executeLoader(*next);
  if (slots_.endRefill()) loadNextInQueueDelayed();
}

void TTURLRequestQueue::forgetLoader(TTRequestLoader& loader) {
  auto found = loaders_.find(loader.cacheKey());
  // The entry is erased only when it is this loader, since a newer loader may have taken the same
  // key.
  if (found != loaders_.end() && found->second.get() == &loader) loaders_.erase(found);
}

// For loaders that held a connection: frees the slot, then the map entry.
void TTURLRequestQueue::removeLoader(TTRequestLoader& loader) {
  slots_.release();
  forgetLoader(loader);
}

void TTURLRequestQueue::loaderDidLoadResponseData(TTRequestLoader& loader,
                                                  const NSHTTPURLResponse* response,
                                                  const Data& data) {
  // held keeps the loader alive, because removeLoader may drop its last owner in loaders_ while it
  // is still used below.
  auto held = loader.shared_from_this();
  removeLoader(loader);
  // The body is decoded first, and only a body that decodes is stored, so a body that fails never
  // reaches the disk.
  if (auto error = loader.processResponseData(response, data)) {
    loader.dispatchError(*error);
  } else {
    auto cache = TTURLCache::sharedCache();
    const std::int32_t policy = loader.cachePolicy();
    if (!(policy & TTURLRequestCachePolicyNoCache)) {
      const std::int32_t etagAndDisk = TTURLRequestCachePolicyEtag | TTURLRequestCachePolicyDisk;
      if (!cache->disableDiskCache && (policy & etagAndDisk) == etagAndDisk && response) {
        auto etag = response->valueForHTTPHeaderField("ETag");
        if (!etag) etag = response->valueForHTTPHeaderField("Etag");
        if (etag) {
          // Keeps the text from the first quote to the next, quotes included: W/"abc" is stored as
          // "abc". An ETag without two quotes is not stored.
          const std::size_t first = etag->find('"');
          const std::size_t second =
              first == std::string::npos ? std::string::npos : etag->find('"', first + 1);
          if (second != std::string::npos) {
            cache->storeEtag(etag->substr(first, second - first + 1), loader.cacheKey());
          }
        }
      }
      cache->storeDataForKey(data, loader.cacheKey());
    }
    // Network answers are stamped with now.
    loader.dispatchLoaded(Date::now());
  }
  loadNextInQueue();
}

void TTURLRequestQueue::loaderDidLoadUnmodifiedResponse(TTRequestLoader& loader,
                                                        const NSHTTPURLResponse& response) {
  auto held = loader.shared_from_this();
  removeLoader(loader);
  const bool fromDisk = (loader.cachePolicy() & TTURLRequestCachePolicyDisk) && !suspended();
  // The body is read with no expiry, since the server has just vouched for it however old it is.
  auto answer =
      loadFromCache(loader.urlPath(), loader.cacheKey(), kTTCacheExpirationAgeNever, fromDisk);
  if (!answer) {
    // The body this reply vouches for is gone: say so rather than leave the requests waiting.
    loader.dispatchError(Error::withDescription(NSURLErrorDomain, NSURLErrorResourceUnavailable,
                                                "The cached body is gone."));
  } else if (answer->error) {
    loader.dispatchError(*answer->error);
  } else if (auto error = loader.processResponseData(&response, answer->data)) {
    loader.dispatchError(*error);
  } else {
    // Requests served from the stored body are marked as cache answers, so TTURLImageResponse does
    // not file the image again.
    for (const auto& request : loader.requests()) request->respondedFromCache = true;
    loader.dispatchLoaded(Date::now());
  }
  loadNextInQueue();
}

void TTURLRequestQueue::loaderDidReceiveAuthenticationChallenge(
    TTRequestLoader& loader, const NSURLAuthenticationChallenge& challenge) {
  // The challenge passes straight to the loader's delegates, with no change to the slots or
  // loaders_.
  loader.dispatchAuthenticationChallenge(challenge);
}

void TTURLRequestQueue::loaderDidFailLoadWithError(TTRequestLoader& loader, const Error& error) {
  auto held = loader.shared_from_this();
  removeLoader(loader);
  loader.dispatchError(error);
  loadNextInQueue();
}

void TTURLRequestQueue::loaderDidCancel(TTRequestLoader& loader, bool wasLoading) {
  auto held = loader.shared_from_this();
  // A loader that was loading frees its slot and lets the next one start. One that never connected
  // holds no slot, so only its map entry goes.
  if (wasLoading) {
    removeLoader(loader);
    loadNextInQueue();
  } else {
    forgetLoader(loader);
  }
}

}  // namespace lumra
