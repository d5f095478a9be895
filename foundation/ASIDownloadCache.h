#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ASICacheDelegate.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// An on-disk response cache for HTTP requests. Entries live under storagePath in two stores:
// "SessionStore" (emptied whenever a root is set, for replies of this run) and "PermanentStore".
// A request whose cacheStoragePolicy is 0 stores into the session store, any other value into the
// permanent one; look-ups try the session store first.
//
// An entry of a URL is two files named by keyForURL: "<key>.cachedheaders", an XML property list
// of the reply's header fields plus ASICachedExpiresHeader (seconds since 1970, when the reply
// gave an expiry) and ASICachedStatusCodeHeader; and "<key>.<ext>" with the body, ext being the
// URL path's extension (see fileExtensionsToHandleAsHTML).
//
// Every operation holds one recursive lock, so the cache may be used from any thread. Without a
// root (storagePath empty) look-ups give nothing and changes do nothing. Directory failures raise
// NSException: "FileExistsAtCachePath", "FailedToCreateCacheDirectory" (setStoragePath),
// "FailedToTraverseCacheDirectory" and "FailedToRemoveCacheFile" (clearing a store).
class ASIDownloadCache : public ASICacheDelegate {
 public:
  // A cache without a root; its default policy is ASICachePolicyAskServerIfStale.
  ASIDownloadCache();

  // The cache rooted at "ASIHTTPRequestCache" in the sandbox's Caches folder, made on first use.
  static std::shared_ptr<ASIDownloadCache> sharedCache();
  // Forgets the shared cache so the next sharedCache() makes one for the current sandbox.
  static void resetSharedCacheForTesting();

  // 32 upper-case hex digits of the MD5 of the URL's text without one trailing "/"; absent for
  // an empty URL text.
  static std::optional<std::string> keyForURL(const NSURL& url);
  // False when the reply's Cache-Control carries no-store or no-cache, or its Pragma no-cache.
  static bool serverAllowsResponseCachingForRequest(const ASIHTTPRequest& request);
  // Extensions (lower case) whose bodies are stored under "html", like an empty extension.
  static const std::vector<std::string>& fileExtensionsToHandleAsHTML();

  std::string storagePath() const;
  // Empties the old root's session store, takes path as the root, makes the root and both
  // stores where missing and empties the new session store. Throws NSException (see above).
  void setStoragePath(const std::string& path);

  // Setting 0 keeps ASICachePolicyAskServerIfStale.
  void setDefaultCachePolicy(int policy);

  // Honour the server's caching headers (Cache-Control, Pragma) and the stored expiry.
  std::atomic<bool> shouldRespectCacheControlHeaders{true};

  // ASICacheDelegate.
  int defaultCachePolicy() override;
  std::optional<Date> expiryDateForRequest(ASIHTTPRequest& request, TimeInterval maxAge) override;
  // Rewrites the stored expiry from request's reply (a revalidation); no expiry computable from
  // it leaves the stored one as it is.
  void updateExpiryForRequest(ASIHTTPRequest& request, TimeInterval maxAge) override;
  // In order: DoNotRead no; UseWithoutCheck yes; no stored headers or body no; UseAnyStored, or
  // FallBackIfLoadFails once the request completed, yes; AskServerIfStale, or AskServer once the
  // server answered, when the entry is current; otherwise no.
  bool canUseCachedDataForRequest(ASIHTTPRequest& request) override;
  void removeCachedDataForRequest(ASIHTTPRequest& request) override;
  // Current: a 304 reply; or a reply whose validators (Etag, Last-Modified) match the stored ones
  // and, when respecting the caching headers, a stored expiry that has not passed. Before the
  // server answered only the expiry counts.
  bool isCachedDataCurrentForRequest(ASIHTTPRequest& request) override;
  // Stores a reply of status 200, 301, 302, 303 or 307 without an error, unless the policy has
  // DoNotWrite or the server forbids caching. The stored body is the inflated one; a body that
  // went to the delegate as it arrived is held nowhere, so such a reply is not stored.
  void storeResponseForRequest(ASIHTTPRequest& request, TimeInterval maxAge) override;
  // Removes the URL's entry from both stores.
  void removeCachedDataForURL(const NSURL& url) override;
  std::optional<Value::Dictionary> cachedResponseHeadersForURL(const NSURL& url) override;
  std::optional<Data> cachedResponseDataForURL(const NSURL& url) override;
  // Paths of existing entry files, session store first.
  std::optional<std::string> pathToCachedResponseDataForURL(const NSURL& url) override;
  std::optional<std::string> pathToCachedResponseHeadersForURL(const NSURL& url) override;
  // Where request's reply would be stored (by its cacheStoragePolicy).
  std::optional<std::string> pathToStoreCachedResponseHeadersForRequest(
      ASIHTTPRequest& request) override;
  std::optional<std::string> pathToStoreCachedResponseDataForRequest(
      ASIHTTPRequest& request) override;
  void clearCachedResponsesForStoragePolicy(int storagePolicy) override;

 private:
  // The store folder for a storage policy; empty without a root.
  std::string storeDirectory(int storagePolicy) const;
  // The entry file of url with the given extension in a store; absent without a root or key.
  std::optional<std::string> entryPath(int storagePolicy, const NSURL& url,
                                       const std::string& extension) const;
  // The first existing entry file, session store first.
  std::optional<std::string> existingEntryPath(const NSURL& url,
                                               const std::string& extension) const;
  int policyOf(const ASIHTTPRequest& request) const;
  bool isCachedDataCurrent(ASIHTTPRequest& request, const NSURL& url);

  mutable std::recursive_mutex accessLock_;
  std::string storagePath_;
  int defaultCachePolicy_ = ASICachePolicyAskServerIfStale;
};

}  // namespace lumra
