#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "photoviewer/TTRequestSlots.h"
#include "photoviewer/TTURLResponse.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSURLRequest.h"

namespace lumra {

class NSTimer;
class TTRequestLoader;
class TTURLRequest;
class TTURLRequestDelegate;
struct NSHTTPURLResponse;
struct NSURLAuthenticationChallenge;

// Reply bodies larger than this fail with NSURLErrorDomain -1103 and are not stored.
inline constexpr std::size_t kTTMaxResponseBytes = 16 * 1024 * 1024;

// Runs the picture requests: answers from the shared TTURLCache when it may, merges GETs with
// one cache key into one TTRequestLoader, connects at most five loaders at once in first-come
// order (re-checking every 0.3 s while loaders wait), revalidates with ETags on request, stores
// bodies on disk and tells every request's delegates the outcome. Main thread only.
class TTURLRequestQueue {
 public:
  static TTURLRequestQueue& mainQueue();
  // Test hook: cancels every load and starts the shared queue afresh.
  static void resetMainQueueForTesting();

  TTURLRequestQueue();
  ~TTURLRequestQueue();
  TTURLRequestQueue(const TTURLRequestQueue&) = delete;
  TTURLRequestQueue& operator=(const TTURLRequestQueue&) = delete;

  // True when a cache answered at once (the delegates were told before it returns).
  bool sendRequest(const std::shared_ptr<TTURLRequest>& request);
  // Loads on the calling thread's run loop until the request ends; returns false.
  bool sendSynchronousRequest(const std::shared_ptr<TTURLRequest>& request);
  void cancelRequest(const std::shared_ptr<TTURLRequest>& request);
  // Every request whose delegates include this object (by identity).
  void cancelRequestsWithDelegate(const TTURLRequestDelegate* delegate);
  void cancelAllRequests();

  // While suspended new loaders wait, no re-check runs and only the memory cache answers at
  // send time. A loader that ends meanwhile still starts waiting loaders (the refill does not
  // look at the flag). Resuming refills at once.
  bool suspended() const { return slots_.suspended(); }
  void setSuspended(bool suspended);

  // The network request for a request (or for url alone).
  NSURLRequest createNSURLRequest(TTURLRequest* request, const std::optional<NSURL>& url);

  std::uint32_t maxContentLength = 150'000;
  std::string userAgent;
  float imageCompressionQuality = 0.75f;
  TimeInterval defaultTimeout = 300;

  // Loaders holding a slot, and loaders waiting for one.
  int totalLoading() const { return slots_.totalLoading(); }
  std::size_t waitingCount() const { return slots_.waiting().size(); }

  // Called by loaders. response is null for "data:" answers.
  void loaderDidLoadResponseData(TTRequestLoader& loader, const NSHTTPURLResponse* response,
                                 const Data& data);
  void loaderDidLoadUnmodifiedResponse(TTRequestLoader& loader, const NSHTTPURLResponse& response);
  void loaderDidReceiveAuthenticationChallenge(TTRequestLoader& loader,
                                               const NSURLAuthenticationChallenge& challenge);
  void loaderDidFailLoadWithError(TTRequestLoader& loader, const Error& error);
  void loaderDidCancel(TTRequestLoader& loader, bool wasLoading);

 private:
  struct CacheAnswer {
    TTURLResponseData data;
    std::optional<Error> error;
    std::optional<Date> timestamp;
    // A body file of the disk cache (not an image, a bundle or a documents file).
    bool diskBody = false;
  };

  // The common start of a send: true when a cache answered, false when the request failed at
  // once, nullopt to go on loading.
  std::optional<bool> beginSending(TTURLRequest& request);
  void startLoader(const std::shared_ptr<TTRequestLoader>& loader, bool synchronously);
  bool loadRequestFromCache(TTURLRequest& request);
  std::optional<CacheAnswer> loadFromCache(const std::string& url, const std::string& cacheKey,
                                           TimeInterval expires, bool fromDisk);
  bool cacheDataExists(const std::string& url, const std::string& cacheKey, TimeInterval expires,
                       bool fromDisk);
  void executeLoader(const std::shared_ptr<TTRequestLoader>& loader);
  void loadNextInQueueDelayed();
  void loadNextInQueue();
  void removeLoader(TTRequestLoader& loader);
  void forgetLoader(TTRequestLoader& loader);

  std::map<std::string, std::shared_ptr<TTRequestLoader>> loaders_;
  TTRequestSlots<std::shared_ptr<TTRequestLoader>> slots_;
  std::shared_ptr<NSTimer> loaderQueueTimer_;
};

}  // namespace lumra
