/*
 * Keeps HTTP responses on disk under storagePath in two stores: a session store for storage policy
 * 0 and a permanent one for any other policy. Each entry is a property-list file of reply headers
 * plus a body file, both named by the MD5 of the request URL. storeResponseForRequest writes
 * entries, while canUseCachedDataForRequest and isCachedDataCurrent decide from the policy bits,
 * stored validators and stored expiry whether an entry may answer a request; the path helpers tie
 * URL, key and extension together for all of them. accessLock_ guards the path and policy, and
 * locked methods call one another while holding it, so it must let the same thread take it again.
 * sharedCache hands out one process-wide instance under a lock of its own.
 */
#include "foundation/ASIDownloadCache.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "foundation/ASIHTTPRequest.h"
#include "foundation/LumraEncode.h"
#include "platform/Foundation/NSException.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

// Store directory names under storagePath, and the extension of every headers file.
constexpr const char* kSessionStore = "SessionStore";
constexpr const char* kPermanentStore = "PermanentStore";
constexpr const char* kHeadersExtension = "cachedheaders";

// Only spaces and tabs are stripped around list items.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True when a comma-separated directive list (Cache-Control, Pragma) names directive.
bool hasDirective(const std::optional<std::string>& header, std::string_view directive) {
  if (!header) return false;
  const std::string text = ASCIILowercase(*header);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // Matching ignores case and compares whole names: each item is cut at its '=' and trimmed, so
    // "max-age=0, No-Cache" yields "max-age" and "no-cache", which matches, while "no-cache-x"
    // would not.
    item = trim(item.substr(0, item.find('=')));
    if (item == directive) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// A stored header value, looked up without regard to the case of the name, as HTTP names
// compare: servers spell "ETag" and "Etag" alike.
std::optional<std::string> storedHeader(const Value::Dictionary& headers, std::string_view name) {
  for (const auto& entry : headers) {
    // The first string-valued match wins; a non-string value under the name is passed over.
    if (HTTPHeaderNameEquals(entry.key, name) && entry.value.isString()) {
      return *entry.value.string();
    }
  }
  return std::nullopt;
}

// The body file's extension for url. It comes from outside, so one that holds a decoded NUL,
// which no file name can carry, counts as none.
std::string bodyExtension(const NSURL& url) {
  std::string extension = url.pathExtension();
  if (extension.find('\0') != std::string::npos) extension.clear();
  const std::vector<std::string>& html = ASIDownloadCache::fileExtensionsToHandleAsHTML();
  // Script extensions match without regard to case, so "/page.PHP" and "/" both give "html", while
  // "/logo.png" keeps "png".
  if (extension.empty() ||
      std::find(html.begin(), html.end(), ASCIILowercase(extension)) != html.end()) {
    return "html";
  }
  return extension;
}

// Function-local statics are built on first use, so the lock and the slot exist before any call
// needs them, whatever the order of static initialisation.
std::mutex& sharedCacheLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<ASIDownloadCache>& sharedCacheSlot() {
  static std::shared_ptr<ASIDownloadCache> cache;
  return cache;
}

}  // namespace

ASIDownloadCache::ASIDownloadCache() = default;

std::shared_ptr<ASIDownloadCache> ASIDownloadCache::sharedCache() {
  std::lock_guard lock(sharedCacheLock());
  std::shared_ptr<ASIDownloadCache>& slot = sharedCacheSlot();
  if (!slot) {
    auto cache = std::make_shared<ASIDownloadCache>();
    const std::vector<std::string> caches =
        NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
    // With no caches directory the storage path stays empty, so every entry path is nullopt and
    // nothing is stored or found.
    if (!caches.empty()) {
      // setStoragePath may throw; the slot then stays empty, lock_guard releases the lock, and the
      // next call tries again.
      cache->setStoragePath(StringByAppendingPathComponent(caches.front(), "ASIHTTPRequestCache"));
    }
    slot = std::move(cache);
  }
  return slot;
}

void ASIDownloadCache::resetSharedCacheForTesting() {
  std::lock_guard lock(sharedCacheLock());
  // Holders of the old instance keep it alive through their shared_ptr; the next sharedCache call
  // builds a new one.
  sharedCacheSlot().reset();
}

std::optional<std::string> ASIDownloadCache::keyForURL(const NSURL& url) {
  std::string_view text = url.absoluteString();
  if (text.empty()) return std::nullopt;
  if (text.back() == '/') text.remove_suffix(1);
  return LumraEncode::MD5EncodedString(text);
}

bool ASIDownloadCache::serverAllowsResponseCachingForRequest(const ASIHTTPRequest& request) {
  const std::optional<HTTPHeaders> headers = request.responseHeaders();
  // A request with no reply headers has nothing that forbids storing it.
  if (!headers) return true;
  const std::optional<std::string> cacheControl = headers->value("Cache-Control");
  if (hasDirective(cacheControl, "no-store") || hasDirective(cacheControl, "no-cache")) {
    return false;
  }
  return !hasDirective(headers->value("Pragma"), "no-cache");
}

const std::vector<std::string>& ASIDownloadCache::fileExtensionsToHandleAsHTML() {
  static const std::vector<std::string> extensions = {"asp", "aspx", "jsp", "php",
                                                      "rb",  "py",   "pl",  "cgi"};
  return extensions;
}

std::string ASIDownloadCache::storagePath() const {
  std::lock_guard lock(accessLock_);
  return storagePath_;
}

void ASIDownloadCache::setStoragePath(const std::string& path) {
  std::lock_guard lock(accessLock_);
  // The old location's session store is emptied before the path moves away from it, and the new
  // one's is emptied at the end, so session entries never outlive a change of path.
  if (!storagePath_.empty()) clearCachedResponsesForStoragePolicy(0);
  storagePath_ = path;
  NSFileManager& files = NSFileManager::defaultManager();
  // The root comes first so that it exists before the two stores are made inside it;
  // storeDirectory takes accessLock_ again while it is already held here.
  for (const std::string& directory : {storagePath_, storeDirectory(0), storeDirectory(1)}) {
    bool isDirectory = false;
    const bool exists = files.fileExistsAtPathIsDirectory(directory, &isDirectory);
    if (exists && !isDirectory) {
      throw NSException("FileExistsAtCachePath", "Cannot create a directory for the cache at '" +
                                                     directory +
                                                     "', because a file already exists");
    }
    if (!exists) {
      files.createDirectoryAtPath(directory, true);
      // The directory's presence afterwards decides success, not the result of
      // createDirectoryAtPath.
      if (!files.fileExistsAtPath(directory)) {
        throw NSException("FailedToCreateCacheDirectory",
                          "Failed to create a directory for the cache at '" + directory + "'");
      }
    }
  }
  clearCachedResponsesForStoragePolicy(0);
}

int ASIDownloadCache::defaultCachePolicy() {
  std::lock_guard lock(accessLock_);
  return defaultCachePolicy_;
}

void ASIDownloadCache::setDefaultCachePolicy(int policy) {
  std::lock_guard lock(accessLock_);
  // 0 stands for no policy, so it never becomes the default; a request whose own policy is 0 falls
  // back to this value through policyOf.
  defaultCachePolicy_ = policy == 0 ? ASICachePolicyAskServerIfStale : policy;
}

std::optional<Date> ASIDownloadCache::expiryDateForRequest(ASIHTTPRequest& request,
                                                           TimeInterval maxAge) {
  return ASIHTTPRequest::expiryDateForRequest(request, maxAge);
}

std::string ASIDownloadCache::storeDirectory(int storagePolicy) const {
  std::lock_guard lock(accessLock_);
  // With no storage path there is no store, and callers read the empty string that way; any policy
  // other than 0, such as 2, picks the permanent store.
  if (storagePath_.empty()) return {};
  return StringByAppendingPathComponent(storagePath_,
                                        storagePolicy == 0 ? kSessionStore : kPermanentStore);
}

std::optional<std::string> ASIDownloadCache::entryPath(int storagePolicy, const NSURL& url,
                                                       const std::string& extension) const {
  const std::string directory = storeDirectory(storagePolicy);
  const std::optional<std::string> key = keyForURL(url);
  if (directory.empty() || !key) return std::nullopt;
  std::string path = StringByAppendingPathComponent(directory, *key + "." + extension);
  // A file name that PathStaysInside does not place inside the store directory gives no path at
  // all.
  if (!PathStaysInside(directory, path)) return std::nullopt;
  return path;
}

std::optional<std::string> ASIDownloadCache::existingEntryPath(const NSURL& url,
                                                               const std::string& extension) const {
  std::lock_guard lock(accessLock_);
  // The session store is searched first, so a URL stored in both stores is served from the session
  // store.
  for (int storagePolicy : {0, 1}) {
    std::optional<std::string> path = entryPath(storagePolicy, url, extension);
    if (path && NSFileManager::defaultManager().fileExistsAtPath(*path)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> ASIDownloadCache::pathToCachedResponseDataForURL(const NSURL& url) {
  return existingEntryPath(url, bodyExtension(url));
}

std::optional<std::string> ASIDownloadCache::pathToCachedResponseHeadersForURL(const NSURL& url) {
  return existingEntryPath(url, kHeadersExtension);
}

std::optional<std::string> ASIDownloadCache::pathToStoreCachedResponseHeadersForRequest(
    ASIHTTPRequest& request) {
  const std::optional<NSURL> url = request.url();
  if (!url) return std::nullopt;
  // Paths for storing follow the request's own cacheStoragePolicy and need not exist yet.
  return entryPath(request.cacheStoragePolicy, *url, kHeadersExtension);
}

std::optional<std::string> ASIDownloadCache::pathToStoreCachedResponseDataForRequest(
    ASIHTTPRequest& request) {
  const std::optional<NSURL> url = request.url();
  if (!url) return std::nullopt;
  return entryPath(request.cacheStoragePolicy, *url, bodyExtension(*url));
}

std::optional<Value::Dictionary> ASIDownloadCache::cachedResponseHeadersForURL(const NSURL& url) {
  std::lock_guard lock(accessLock_);
  const std::optional<std::string> path = pathToCachedResponseHeadersForURL(url);
  if (!path) return std::nullopt;
  std::optional<Value> plist = NSPropertyListSerialization::propertyListWithContentsOfFile(*path);
  // A file that is missing, unreadable or not a dictionary counts as no headers.
  if (!plist || !plist->isDictionary()) return std::nullopt;
  return *plist->dictionary();
}

std::optional<Data> ASIDownloadCache::cachedResponseDataForURL(const NSURL& url) {
  std::lock_guard lock(accessLock_);
  const std::optional<std::string> path = pathToCachedResponseDataForURL(url);
  if (!path) return std::nullopt;
  return DataWithContentsOfFile(*path);
}

int ASIDownloadCache::policyOf(const ASIHTTPRequest& request) const {
  return request.cachePolicy != 0 ? request.cachePolicy : defaultCachePolicy_;
}

void ASIDownloadCache::storeResponseForRequest(ASIHTTPRequest& request, TimeInterval maxAge) {
  // Everything the entry needs is read from the request before the cache lock is taken, so a
  // request thread that holds its own lock and waits for the cache cannot deadlock with us.
  const std::optional<NSURL> url = request.url();
  const std::optional<HTTPHeaders> replyHeaders = request.responseHeaders();
  const int status = request.responseStatusCode();
  if (request.error() || !replyHeaders || !url) return;
  const bool compressed = request.isResponseCompressed();
  const std::optional<std::string> downloadedFile = request.downloadDestinationPath;
  // A body that was already written to downloadDestinationPath is copied from that file; otherwise
  // the in-memory body is written.
  const std::optional<Data> body = downloadedFile ? std::nullopt : request.responseData();
  // A body handed to the delegate as it arrived is held nowhere: there is nothing to store, and
  // new headers beside an older body file would misdescribe it.
  if (!downloadedFile && (!body || (body->empty() && request.totalBytesRead() > 0))) return;
  const std::optional<Date> expires = expiryDateForRequest(request, maxAge);
  const bool allowed = serverAllowsResponseCachingForRequest(request);

  std::lock_guard lock(accessLock_);
  // The checks that need the cache's state run under the lock: first the policy bits, then the
  // status, which must be 200 or the redirect 301, 302, 303 or 307, and then the server's
  // directives when shouldRespectCacheControlHeaders is set.
  if (policyOf(request) & ASICachePolicyDoNotWrite) return;
  if (status != 200 && status != 301 && status != 302 && status != 303 && status != 307) return;
  if (shouldRespectCacheControlHeaders && !allowed) return;

  const std::optional<std::string> headersPath =
      pathToStoreCachedResponseHeadersForRequest(request);
  const std::optional<std::string> dataPath = pathToStoreCachedResponseDataForRequest(request);
  if (!headersPath || !dataPath) return;

  Value::Dictionary stored;
  for (const auto& [name, value] : *replyHeaders) {
    if (compressed && HTTPHeaderNameEquals(name, "Content-Encoding")) continue;
    stored.set(name, value);
  }
  // An entry stored without an expiry is never current later while Cache-Control is respected.
  if (expires) stored.set(ASICachedExpiresHeader, expires->secondsSince1970);
  stored.set(ASICachedStatusCodeHeader, status);

  NSFileManager& files = NSFileManager::defaultManager();
  // The headers are written before the body; if either write fails, both files are removed below.
  bool written = NSPropertyListSerialization::writePropertyList(
      Value(std::move(stored)), *headersPath, NSPropertyListXMLFormat_v1_0, true);
  if (written) {
    if (body) {
      written = DataWriteToFile(*body, *dataPath, true);
    } else if (downloadedFile && *downloadedFile != *dataPath) {
      files.removeItemAtPath(*dataPath);
      written = files.copyItemAtPath(*downloadedFile, *dataPath);
    }
  }
  if (!written) {
    // Half an entry would pair these headers with an older body.
    files.removeItemAtPath(*headersPath);
    files.removeItemAtPath(*dataPath);
  }
}

void ASIDownloadCache::updateExpiryForRequest(ASIHTTPRequest& request, TimeInterval maxAge) {
  const std::optional<NSURL> url = request.url();
  const std::optional<Date> expires = expiryDateForRequest(request, maxAge);
  if (!url || !expires) return;
  std::lock_guard lock(accessLock_);
  const std::optional<std::string> path = pathToCachedResponseHeadersForURL(*url);
  if (!path) return;
  // The path and the headers come from the same lookup, session store first, so the expiry is
  // rewritten into the file it was read from; a failed write goes unreported.
  std::optional<Value::Dictionary> headers = cachedResponseHeadersForURL(*url);
  if (!headers) return;
  headers->set(ASICachedExpiresHeader, expires->secondsSince1970);
  NSPropertyListSerialization::writePropertyList(Value(std::move(*headers)), *path,
                                                 NSPropertyListXMLFormat_v1_0, true);
}

bool ASIDownloadCache::canUseCachedDataForRequest(ASIHTTPRequest& request) {
  const std::optional<NSURL> url = request.url();
  const bool complete = request.complete();
  const bool answered = request.responseHeaders().has_value();
  std::lock_guard lock(accessLock_);
  const int policy = policyOf(request);
  // Bits are tried in order: DoNotRead refuses even when an entry exists, and UseWithoutCheck
  // accepts even when none does; every later bit needs both the headers file and the body file.
  if (policy & ASICachePolicyDoNotRead) return false;
  if (policy & ASICachePolicyUseWithoutCheck) return true;
  if (!url || !pathToCachedResponseHeadersForURL(*url) || !pathToCachedResponseDataForURL(*url)) {
    return false;
  }
  if ((policy & ASICachePolicyUseAnyStored) ||
      ((policy & ASICachePolicyFallBackIfLoadFails) && complete)) {
    return true;
  }
  if ((policy & ASICachePolicyAskServerIfStale) ||
      ((policy & ASICachePolicyAskServer) && answered)) {
    return isCachedDataCurrent(request, *url);
  }
  return false;
}

bool ASIDownloadCache::isCachedDataCurrentForRequest(ASIHTTPRequest& request) {
  const std::optional<NSURL> url = request.url();
  if (!url) return false;
  return isCachedDataCurrent(request, *url);
}

bool ASIDownloadCache::isCachedDataCurrent(ASIHTTPRequest& request, const NSURL& url) {
  const std::optional<HTTPHeaders> replyHeaders = request.responseHeaders();
  const int status = request.responseStatusCode();
  std::lock_guard lock(accessLock_);
  const std::optional<Value::Dictionary> stored = cachedResponseHeadersForURL(url);
  if (!stored || !pathToCachedResponseDataForURL(url)) return false;
  // A 304 reply confirms the entry whatever its stored expiry.
  if (status == 304) return true;
  if (replyHeaders) {
    // A full reply is the stored one only when its validators say so: every validator that
    // either side has must be on both and equal, and at least one must be there.
    bool compared = false;
    // For example, a stored and a replied Etag "a" with Last-Modified on neither side passes; a
    // stored Etag with none in the reply, or no validator on either side, fails.
    for (const char* validator : {"Etag", "Last-Modified"}) {
      const std::optional<std::string> storedValue = storedHeader(*stored, validator);
      const std::optional<std::string> replyValue = replyHeaders->value(validator);
      if (!storedValue && !replyValue) continue;
      if (storedValue != replyValue) return false;
      compared = true;
    }
    if (!compared) return false;
  }
  // Without respect for Cache-Control, an entry that passed the checks above is current however
  // old it is; otherwise its stored expiry must be a number no earlier than now.
  if (!shouldRespectCacheControlHeaders) return true;
  const Value* expires = stored->find(ASICachedExpiresHeader);
  if (!expires || !expires->isNumber()) return false;
  return expires->doubleValue() >= Date::now().secondsSince1970;
}

void ASIDownloadCache::removeCachedDataForRequest(ASIHTTPRequest& request) {
  if (const std::optional<NSURL> url = request.url()) removeCachedDataForURL(*url);
}

void ASIDownloadCache::removeCachedDataForURL(const NSURL& url) {
  std::lock_guard lock(accessLock_);
  for (int storagePolicy : {0, 1}) {
    // Both files are removed from both stores without first checking which of them exist.
    for (const std::string& extension : {std::string(kHeadersExtension), bodyExtension(url)}) {
      if (std::optional<std::string> path = entryPath(storagePolicy, url, extension)) {
        NSFileManager::defaultManager().removeItemAtPath(*path);
      }
    }
  }
}

void ASIDownloadCache::clearCachedResponsesForStoragePolicy(int storagePolicy) {
  std::lock_guard lock(accessLock_);
  const std::string directory = storeDirectory(storagePolicy);
  NSFileManager& files = NSFileManager::defaultManager();
  bool isDirectory = false;
  // A store that is absent, or a plain file in its place, leaves nothing to clear.
  if (directory.empty() || !files.fileExistsAtPathIsDirectory(directory, &isDirectory) ||
      !isDirectory) {
    return;
  }
  // Everything listed in the store is removed, not only cache entries; the first failure to list
  // or remove throws and leaves the later names in place.
  const std::optional<std::vector<std::string>> names = files.contentsOfDirectoryAtPath(directory);
  if (!names) {
    throw NSException("FailedToTraverseCacheDirectory",
                      "Listing cache directory failed at path '" + directory + "'");
  }
  for (const std::string& name : *names) {
    const std::string path = StringByAppendingPathComponent(directory, name);
    if (!files.removeItemAtPath(path)) {
      throw NSException("FailedToRemoveCacheFile",
                        "Failed to remove cached data at path '" + path + "'");
    }
  }
}

}  // namespace lumra
