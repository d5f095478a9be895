#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "photoviewer/TTURLRequestDelegate.h"
#include "photoviewer/TTURLResponse.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Cache policy bits of a picture request.
enum TTURLRequestCachePolicy : std::int32_t {
  TTURLRequestCachePolicyNone = 0,
  TTURLRequestCachePolicyMemory = 1,
  TTURLRequestCachePolicyDisk = 2,
  TTURLRequestCachePolicyNetwork = 4,
  TTURLRequestCachePolicyNoCache = 8,
  // Revalidation with the stored ETag; only together with the disk bit.
  TTURLRequestCachePolicyEtag = 16,
  TTURLRequestCachePolicyLocal = 3,
  TTURLRequestCachePolicyDefault = 7,
};

inline constexpr TimeInterval kTTDefaultCacheExpirationAge = 604'800;

// One picture fetch handed to the shared TTURLRequestQueue: the URL, the HTTP details, how the
// caches may answer, progress counters and the delegates told about its fate. Main thread.
class TTURLRequest : public std::enable_shared_from_this<TTURLRequest> {
 public:
  static std::shared_ptr<TTURLRequest> requestWithURL(std::string url,
                                                      TTURLRequestDelegate* delegate = nullptr);
  TTURLRequest() = default;
  TTURLRequest(std::string url, TTURLRequestDelegate* delegate);

  std::string urlPath;
  // A second URL text that loading does not read.
  std::string URL;
  // Empty means GET; "POST" and "PUT" change the key and never share a load.
  std::string httpMethod;
  std::shared_ptr<TTURLResponse> response;
  Data httpBody;
  std::string contentType;
  // Body parameters (part of the key of POST and PUT) and extra header fields.
  Value::Dictionary parameters;
  Value::Dictionary headers;
  std::int32_t cachePolicy = TTURLRequestCachePolicyDefault;
  TimeInterval cacheExpirationAge = kTTDefaultCacheExpirationAge;
  Value userInfo;
  // When the answer was produced (network) or stored (cache).
  std::optional<Date> timestamp;
  bool isLoading = false;
  bool shouldHandleCookies = true;
  std::int32_t totalBytesLoaded = 0;
  std::int32_t totalBytesExpected = 0;
  std::int32_t totalBytesDownloaded = 0;
  std::int32_t totalContentLength = 0;
  // Negative: the queue's default.
  TimeInterval timeoutInterval = -1;
  bool respondedFromCache = false;
  bool filterPasswordLogging = false;
  std::uint32_t charsetForMultipart = 4;
  bool multiPartForm = true;
  // Not owned: a delegate cancels its requests (cancelRequestsWithDelegate) before it goes.
  std::vector<TTURLRequestDelegate*> delegates;

  // The stored key, else the generated one, kept from then on.
  const std::string& cacheKey();
  void setCacheKey(std::string key) { cacheKey_ = std::move(key); }
  bool hasCacheKey() const { return !cacheKey_.empty(); }
  // MD5 of urlPath; for POST and PUT the string parameters are appended as key=value.
  std::string generateCacheKey() const;

  // Hands the request to the shared queue: true when a cache answered at once (the delegates
  // were told already).
  bool send();
  void cancel();
  bool sendSynchronously();
  std::string description() const;

 private:
  std::string cacheKey_;
};

}  // namespace lumra
