#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class ASIHTTPRequest;

// Bits of a request's cache policy (cachePolicy) and of a cache's default policy.
enum ASICachePolicy : int {
  // Never answer from the cache.
  ASICachePolicyDoNotRead = 1,
  // Never store the reply.
  ASICachePolicyDoNotWrite = 2,
  // Use a stored reply while it is current; ask the server otherwise.
  ASICachePolicyAskServerIfStale = 4,
  // After the server answered, use the stored reply when it is still current.
  ASICachePolicyAskServer = 8,
  // Use any stored reply without asking.
  ASICachePolicyUseAnyStored = 16,
  // Use the cache without any check.
  ASICachePolicyUseWithoutCheck = 32,
  // Once the load failed, use any stored reply.
  ASICachePolicyFallBackIfLoadFails = 64,
};

// The stored-header fields a cache adds to a reply's headers.
inline constexpr const char* ASICachedExpiresHeader = "X-ASIHTTPRequest-Expires";
inline constexpr const char* ASICachedStatusCodeHeader = "X-ASIHTTPRequest-Response-Status-Code";

// What a request asks of a response cache (the cache protocol). Stored headers are the reply's
// header fields plus the two fields above. Implementations must be safe to call from any
// thread: requests consult the cache from the network thread and from synchronous callers.
class ASICacheDelegate {
 public:
  virtual ~ASICacheDelegate() = default;

  virtual int defaultCachePolicy() = 0;
  // When a reply to request stops being current (maxAge 0: from the reply's own headers).
  virtual std::optional<Date> expiryDateForRequest(ASIHTTPRequest& request,
                                                   TimeInterval maxAge) = 0;
  // Renews the stored expiry of request's entry.
  virtual void updateExpiryForRequest(ASIHTTPRequest& request, TimeInterval maxAge) = 0;
  // True when the stored reply may answer request now under its policy.
  virtual bool canUseCachedDataForRequest(ASIHTTPRequest& request) = 0;
  virtual void removeCachedDataForRequest(ASIHTTPRequest& request) = 0;
  virtual bool isCachedDataCurrentForRequest(ASIHTTPRequest& request) = 0;
  // Stores request's reply (headers and body).
  virtual void storeResponseForRequest(ASIHTTPRequest& request, TimeInterval maxAge) = 0;
  virtual void removeCachedDataForURL(const NSURL& url) = 0;
  virtual std::optional<Value::Dictionary> cachedResponseHeadersForURL(const NSURL& url) = 0;
  virtual std::optional<Data> cachedResponseDataForURL(const NSURL& url) = 0;
  virtual std::optional<std::string> pathToCachedResponseDataForURL(const NSURL& url) = 0;
  virtual std::optional<std::string> pathToCachedResponseHeadersForURL(const NSURL& url) = 0;
  virtual std::optional<std::string> pathToStoreCachedResponseHeadersForRequest(
      ASIHTTPRequest& request) = 0;
  virtual std::optional<std::string> pathToStoreCachedResponseDataForRequest(
      ASIHTTPRequest& request) = 0;
  // Empties the session store (policy 0) or the permanent store (any other value).
  virtual void clearCachedResponsesForStoragePolicy(int storagePolicy) = 0;
};

}  // namespace lumra
