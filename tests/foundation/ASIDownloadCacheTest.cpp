/*
 * Checks ASIDownloadCache against a local DevService whose CacheEndpoints serve configurable
 * resources and count full and not-modified replies. The tests cover where entries are stored and
 * how they are named, which replies are stored, and how each cache policy answers a second
 * request. They also cover expiry under a virtual clock, downloads to files, and failures to
 * create folders. Before each test, the fixture clears cookies, the request session and the shared
 * cache, so a test never sees entries or cookies from another test. fetch sends a synchronous GET
 * through the shared cache, and storedExpiry reads back what the cache stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "devservice/CacheEndpoints.h"
#include "devservice/DevService.h"
#include "foundation/ASIDownloadCache.h"
#include "foundation/ASIHTTPRequest.h"
#include "foundation/LumraEncode.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSException.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSHTTPCookieStorage.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/Settings.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using Resource = CacheEndpoints::Resource;

// An Expires date in the past makes a stored entry stale as soon as it is written.
constexpr const char* kLongAgo = "Thu, 01 Jan 2015 00:00:00 GMT";

// Only the body is filled in. Status, validators and cache headers keep the defaults from
// Resource.
Resource resource(std::string_view body) {
  Resource made;
  made.body = DataFromString(body);
  return made;
}

// "/cache/" and the case name, spaces made dashes.
std::string pathFor(std::string name) {
  // Spaces become dashes so a case name can serve as a path segment: "no-cache list" becomes
  // "/cache/no-cache-list".
  std::replace(name.begin(), name.end(), ' ', '-');
  return "/cache/" + name;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

void cacheWriteFile(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Installs a virtual clock that starts at a given time, then puts the system clock back.
class ClockAt {
 public:
  // The destructor restores the system clock by passing nullptr. Copying is deleted so the clock
  // is restored exactly once.
  explicit ClockAt(TimeInterval secondsSince1970) {
    Clock::setShared(std::make_shared<VirtualClock>(secondsSince1970));
  }
  ~ClockAt() { Clock::setShared(nullptr); }
  ClockAt(const ClockAt&) = delete;
  ClockAt& operator=(const ClockAt&) = delete;
};

class ASIDownloadCacheTest : public ::testing::Test {
 protected:
  // The endpoints are added after the service starts. The shared cache is fetched only after the
  // reset, so the test holds the fresh instance.
  void SetUp() override {
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    service.addModule(endpoints);
    NSHTTPCookieStorage::sharedHTTPCookieStorage().resetForTesting();
    ASIHTTPRequest::clearSession();
    ASIDownloadCache::resetSharedCacheForTesting();
    cache = ASIDownloadCache::sharedCache();
  }
  // Resetting here too keeps cache entries from one test out of the next, and clearing the
  // overrides undoes any Settings a test changed.
  void TearDown() override {
    ASIDownloadCache::resetSharedCacheForTesting();
    Settings::clearOverrides();
  }

  // The root is the first user caches folder plus ASIHTTPRequestCache. The tests compare stored
  // file paths against it.
  std::string root() const {
    return NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true).front() +
           "/ASIHTTPRequestCache";
  }
  NSURL url(const std::string& path) const { return *NSURL::URLWithString(service.url(path)); }

  // A synchronous GET of path through the cache.
  std::shared_ptr<ASIHTTPRequest> fetch(const std::string& path, int policy = 0,
                                        int storagePolicy = 1) {
    // Policy 0 leaves the cache's default policy in effect. Storage policy 1 stores under
    // PermanentStore, while 0 stores under SessionStore, as the session test shows.
    auto request = ASIHTTPRequest::requestWithURLUsingCacheAndCachePolicy(url(path), cache, policy);
    request->cacheStoragePolicy = storagePolicy;
    request->startSynchronous();
    return request;
  }

  // The stored expiry of path's entry, in seconds since 1970 (0 when none).
  double storedExpiry(const std::string& path) {
    std::optional<Value::Dictionary> headers = cache->cachedResponseHeadersForURL(url(path));
    // The cache stores the expiry as a number of seconds since 1970 under ASICachedExpiresHeader.
    return headers ? (*headers)[ASICachedExpiresHeader].doubleValue() : 0;
  }

  test::TempSandbox sandbox;
  DevService service;
  std::shared_ptr<CacheEndpoints> endpoints = std::make_shared<CacheEndpoints>();
  std::shared_ptr<ASIDownloadCache> cache;
  Error error;
};

TEST_F(ASIDownloadCacheTest, StoresTheReplyInTheCachesFolderAndAnswersFromIt) {
  Resource page = resource("first");
  page.etag = "\"v1\"";
  page.cacheControl = "max-age=3600";
  endpoints->setResource("/cache/page.php", page);
  // The time is taken before the request, so with max-age=3600 the stored expiry lands near before
  // + 3600, allowing 5 seconds of slack.
  const double before = Date::now().secondsSince1970;
  auto first = fetch("/cache/page.php");
  ASSERT_FALSE(first->error());
  EXPECT_FALSE(first->didUseCachedResponse());

  // An entry's files are named by the MD5 of the full URL string. A .php path gets an .html body
  // file.
  const std::string key = LumraEncode::MD5EncodedString(service.url("/cache/page.php"));
  const std::string headersFile = root() + "/PermanentStore/" + key + ".cachedheaders";
  ASSERT_TRUE(exists(headersFile));
  EXPECT_EQ(DataWithContentsOfFile(root() + "/PermanentStore/" + key + ".html"),
            DataFromString("first"));
  std::optional<Value> stored =
      NSPropertyListSerialization::propertyListWithContentsOfFile(headersFile);
  ASSERT_TRUE(stored && stored->isDictionary());
  EXPECT_EQ((*stored)["ETag"].stringValue(), "\"v1\"");
  EXPECT_EQ((*stored)[ASICachedStatusCodeHeader].int64Value(), 200);
  EXPECT_NEAR((*stored)[ASICachedExpiresHeader].doubleValue(), before + 3600, 5);

  // Current, so the server is not asked again.
  endpoints->setResource("/cache/page.php", resource("second"));
  auto second = fetch("/cache/page.php");
  ASSERT_FALSE(second->error());
  EXPECT_TRUE(second->didUseCachedResponse());
  EXPECT_EQ(second->responseStatusCode(), 200);
  EXPECT_EQ(second->responseData(), DataFromString("first"));
  // The header is looked up as "etag" but was stored as "ETag", so cached headers are matched
  // without regard to case.
  EXPECT_EQ(second->responseHeaders()->value("etag"), "\"v1\"");
  EXPECT_EQ(endpoints->fullReplies("/cache/page.php"), 1u);
}

TEST_F(ASIDownloadCacheTest, SessionEntriesGoWhenARootIsSetPermanentOnesStay) {
  for (const char* path : {"/cache/session.txt", "/cache/permanent.txt"}) {
    Resource entry = resource(path);
    entry.cacheControl = "max-age=3600";
    endpoints->setResource(path, entry);
  }
  fetch("/cache/session.txt", 0, 0);
  fetch("/cache/permanent.txt", 0, 1);
  EXPECT_EQ(StringByDeletingLastPathComponent(
                *cache->pathToCachedResponseDataForURL(url("/cache/session.txt"))),
            root() + "/SessionStore");
  ASSERT_TRUE(cache->cachedResponseDataForURL(url("/cache/permanent.txt")));

  // Setting the storage path, even to the current root, removes session entries and keeps
  // permanent ones.
  cache->setStoragePath(root());
  EXPECT_FALSE(cache->cachedResponseHeadersForURL(url("/cache/session.txt")));
  EXPECT_EQ(cache->cachedResponseDataForURL(url("/cache/permanent.txt")),
            DataFromString("/cache/permanent.txt"));

  // Removing an entry deletes both its headers file and its body file.
  cache->removeCachedDataForURL(url("/cache/permanent.txt"));
  EXPECT_FALSE(cache->pathToCachedResponseHeadersForURL(url("/cache/permanent.txt")));
  EXPECT_FALSE(cache->pathToCachedResponseDataForURL(url("/cache/permanent.txt")));
}

TEST_F(ASIDownloadCacheTest, KeysAndBodyFileNames) {
  EXPECT_EQ(ASIDownloadCache::keyForURL(*NSURL::URLWithString("http://h/dir/")),
            LumraEncode::MD5EncodedString(std::string_view("http://h/dir")));
  EXPECT_EQ(ASIDownloadCache::keyForURL(*NSURL::URLWithString("http://h/dir/")),
            ASIDownloadCache::keyForURL(*NSURL::URLWithString("http://h/dir")));

  const struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"/a.png", "png"},
      {"/a.tar.gz", "gz"},
      {"/a", "html"},
      {"/a.PHP", "html"},
      {"/a.cgi", "html"},
      {"/a.b%00c", "html"},
      {"/x%2F..%2F..%2Fevil.sh", "sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto request = ASIHTTPRequest::requestWithURL(url(c.path));
    request->cacheStoragePolicy = 1;
    std::optional<std::string> path = cache->pathToStoreCachedResponseDataForRequest(*request);
    ASSERT_TRUE(path);
    EXPECT_EQ(PathExtension(*path), c.extension);
    EXPECT_EQ(StringByDeletingLastPathComponent(*path), root() + "/PermanentStore");
    // The headers file and the body file share one base name and differ only in extension.
    EXPECT_EQ(
        StringByDeletingPathExtension(*cache->pathToStoreCachedResponseHeadersForRequest(*request)),
        StringByDeletingPathExtension(*path));
  }

  // A cache with no storage path set has nowhere to store, so it gives no paths and no data.
  ASIDownloadCache rootless;
  auto request = ASIHTTPRequest::requestWithURL(url("/a.png"));
  EXPECT_FALSE(rootless.pathToStoreCachedResponseDataForRequest(*request));
  EXPECT_FALSE(rootless.cachedResponseDataForURL(url("/a.png")));
}

TEST_F(ASIDownloadCacheTest, StoresOnlyWhatTheServerAndThePolicyAllow) {
  const struct {
    const char* name;
    int status;
    const char* cacheControl;
    const char* pragma;
    int policy;
    bool respectHeaders;
    bool stored;
  } cases[] = {
      {"plain", 200, nullptr, nullptr, 0, true, true},
      {"no-store", 200, "no-store", nullptr, 0, true, false},
      {"no-cache list", 200, "private, No-Cache", nullptr, 0, true, false},
      {"pragma", 200, nullptr, "no-cache", 0, true, false},
      {"not found", 404, nullptr, nullptr, 0, true, false},
      {"moved", 301, nullptr, nullptr, 0, true, true},
      {"do not write", 200, nullptr, nullptr,
       ASICachePolicyDoNotWrite | ASICachePolicyAskServerIfStale, true, false},
      {"headers ignored", 200, "no-store", nullptr, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = pathFor(c.name);
    Resource entry = resource("body");
    entry.status = c.status;
    if (c.cacheControl) entry.cacheControl = c.cacheControl;
    if (c.pragma) entry.pragma = c.pragma;
    endpoints->setResource(path, entry);
    // The flag is set on every pass because the cache object is shared by all the cases.
    cache->shouldRespectCacheControlHeaders = c.respectHeaders;
    auto request = fetch(path, c.policy);
    ASSERT_FALSE(request->error());
    EXPECT_EQ(cache->cachedResponseHeadersForURL(url(path)).has_value(), c.stored);
  }
}

// What a second request gets, by policy, after the first one stored a reply with ETag "v1".
TEST_F(ASIDownloadCacheTest, PoliciesRevalidateWithTheETag) {
  // kDown sets the resource's reset flag, so the second load fails and only the fall-back policy
  // can still answer.
  enum class Server { kUnchanged, kChanged, kDown };
  const struct {
    const char* name;
    bool storedCurrent;
    Server server;
    int policy;
    bool fromCache;
    const char* body;
    std::uint64_t fullReplies;  // after the first request's one
    std::uint64_t notModifiedReplies;
  } cases[] = {
      {"current entry", true, Server::kChanged, ASICachePolicyAskServerIfStale, true, "v1", 0, 0},
      {"stale, not modified", false, Server::kUnchanged, ASICachePolicyAskServerIfStale, true, "v1",
       0, 1},
      {"stale, modified", false, Server::kChanged, ASICachePolicyAskServerIfStale, false, "v2", 1,
       0},
      {"ask, not modified", true, Server::kUnchanged, ASICachePolicyAskServer, true, "v1", 0, 1},
      {"ask, modified", true, Server::kChanged, ASICachePolicyAskServer, false, "v2", 1, 0},
      {"any stored", false, Server::kChanged, ASICachePolicyUseAnyStored, true, "v1", 0, 0},
      {"do not read", true, Server::kUnchanged, ASICachePolicyDoNotRead, false, "v1", 1, 0},
      {"fall back", false, Server::kDown, ASICachePolicyFallBackIfLoadFails, true, "v1", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = pathFor(c.name);
    Resource original = resource("v1");
    original.etag = "\"v1\"";
    // A current entry gets max-age=3600; a stale one gets the past Expires date.
    if (c.storedCurrent) {
      original.cacheControl = "max-age=3600";
    } else {
      original.expires = kLongAgo;
    }
    endpoints->setResource(path, original);
    // The first fetch always receives a full reply, so each case starts with one full reply and
    // one stored "v1" entry.
    ASSERT_FALSE(fetch(path)->didUseCachedResponse());

    // The second version drops Expires and is current for an hour. kChanged also changes the body
    // and the ETag to v2.
    Resource now = original;
    now.cacheControl = "max-age=3600";
    now.expires.reset();
    if (c.server == Server::kChanged) {
      now.body = DataFromString("v2");
      now.etag = "\"v2\"";
    }
    now.reset = c.server == Server::kDown;
    endpoints->setResource(path, now);

    auto second = fetch(path, c.policy);
    ASSERT_FALSE(second->error()) << second->error()->localizedDescription();
    EXPECT_EQ(second->didUseCachedResponse(), c.fromCache);
    EXPECT_EQ(second->responseStatusCode(), 200);
    EXPECT_EQ(second->responseData(), DataFromString(c.body));
    // In "do not read", the cache is bypassed and a full reply arrives with the unchanged body
    // "v1", so the stored data stays "v1".
    EXPECT_EQ(endpoints->fullReplies(path), 1 + c.fullReplies);
    EXPECT_EQ(endpoints->notModifiedReplies(path), c.notModifiedReplies);
    // A changed reply replaces the stored one.
    EXPECT_EQ(cache->cachedResponseDataForURL(url(path)),
              DataFromString(c.fromCache ? "v1" : c.body));
  }
}

TEST_F(ASIDownloadCacheTest, ABodyTakenByTheDelegateIsNotStored) {
  const std::string path = "/cache/streamed.txt";
  Resource entry = resource("streamed");
  entry.cacheControl = "max-age=60";
  endpoints->setResource(path, entry);
  auto request = ASIHTTPRequest::requestWithURLUsingCache(url(path), cache);
  // With a data-received block set, the body goes to the block rather than to the request, so the
  // reply is neither stored nor its headers kept.
  request->setDataReceivedBlock([](const Data&) {});
  request->startSynchronous();
  ASSERT_FALSE(request->error());
  EXPECT_FALSE(cache->cachedResponseHeadersForURL(url(path)));
  EXPECT_FALSE(cache->cachedResponseDataForURL(url(path)));
}

TEST_F(ASIDownloadCacheTest, ANotModifiedReplyRenewsTheExpiry) {
  const std::string path = "/cache/renewed.txt";
  Resource entry = resource("kept");
  // The reply carries Last-Modified but no ETag, so revalidation depends on the Last-Modified
  // date. The past Expires date makes the entry stale at once.
  entry.lastModified = "Wed, 01 Jan 2025 00:00:00 GMT";
  entry.expires = kLongAgo;
  endpoints->setResource(path, entry);
  fetch(path);
  EXPECT_LT(storedExpiry(path), Date::now().secondsSince1970);

  entry.expires.reset();
  entry.cacheControl = "max-age=600";
  endpoints->setResource(path, entry);
  const double before = Date::now().secondsSince1970;
  auto revalidated = fetch(path);
  EXPECT_TRUE(revalidated->didUseCachedResponse());
  EXPECT_EQ(endpoints->notModifiedReplies(path), 1u);
  // The not-modified reply carries max-age=600, and the cache rewrites the stored expiry from it
  // to about now plus 600 seconds.
  EXPECT_NEAR(storedExpiry(path), before + 600, 5);

  // The renewed entry is current, so the third fetch asks the server nothing: the counts stay at
  // one full reply and one not-modified reply.
  auto third = fetch(path);
  EXPECT_TRUE(third->didUseCachedResponse());
  EXPECT_EQ(third->responseData(), DataFromString("kept"));
  EXPECT_EQ(endpoints->notModifiedReplies(path), 1u);
  EXPECT_EQ(endpoints->fullReplies(path), 1u);
}

TEST_F(ASIDownloadCacheTest, AnEntryStopsBeingCurrentWhenItExpires) {
  const std::string path = "/cache/expiring.txt";
  Resource entry = resource("x");
  entry.cacheControl = "max-age=60";
  endpoints->setResource(path, entry);
  // The time is taken before the fetch, so the expiry is at least stored + 60. At stored + 30 the
  // entry is current; at stored + 120 it has expired.
  const double stored = Date::now().secondsSince1970;
  fetch(path);
  auto request = ASIHTTPRequest::requestWithURL(url(path));
  {
    ClockAt clock(stored + 30);
    EXPECT_TRUE(cache->isCachedDataCurrentForRequest(*request));
  }
  {
    ClockAt clock(stored + 120);
    EXPECT_FALSE(cache->isCachedDataCurrentForRequest(*request));
    // With cache headers ignored, the expired entry counts as current again.
    cache->shouldRespectCacheControlHeaders = false;
    EXPECT_TRUE(cache->isCachedDataCurrentForRequest(*request));
  }
}

TEST_F(ASIDownloadCacheTest, AFileDownloadIsStoredAndAnsweredFromTheStoredFile) {
  const std::string path = "/cache/file.bin";
  Resource entry = resource("on disk");
  entry.cacheControl = "max-age=60";
  endpoints->setResource(path, entry);
  auto first = ASIHTTPRequest::requestWithURLUsingCache(url(path), cache);
  // With a destination path set, the body goes to that file, and the cache still stores the same
  // bytes.
  first->downloadDestinationPath = sandbox.root() + "/file.bin";
  first->startSynchronous();
  ASSERT_FALSE(first->error());
  EXPECT_EQ(cache->cachedResponseDataForURL(url(path)), DataFromString("on disk"));

  auto second = ASIHTTPRequest::requestWithURLUsingCache(url(path), cache);
  second->downloadDestinationPath = sandbox.root() + "/other.bin";
  second->startSynchronous();
  EXPECT_TRUE(second->didUseCachedResponse());
  // A cached answer points the request's destination at the cache's own body file, not at
  // other.bin.
  EXPECT_EQ(second->downloadDestinationPath, cache->pathToCachedResponseDataForURL(url(path)));
}

TEST_F(ASIDownloadCacheTest, DirectoryFailuresRaise) {
  test::TempDir dir;
  cacheWriteFile(dir.file("file"), "x");
  ASIDownloadCache blocked;
  try {
    // A plain file where the cache folder should be makes setStoragePath raise an NSException
    // whose name and reason are checked.
    blocked.setStoragePath(dir.file("file"));
    FAIL() << "no exception";
  } catch (const NSException& e) {
    EXPECT_EQ(e.name(), "FileExistsAtCachePath");
    EXPECT_EQ(e.reason(), "Cannot create a directory for the cache at '" + dir.file("file") +
                              "', because a file already exists");
  }

  std::filesystem::create_directories(dir.file("root"));
  // A file named PermanentStore inside an existing root also prevents the store folders from being
  // created.
  cacheWriteFile(dir.file("root/PermanentStore"), "x");
  EXPECT_THROW(blocked.setStoragePath(dir.file("root")), NSException);

  ASIDownloadCache fresh;
  // Missing parent folders are created, along with both store folders.
  fresh.setStoragePath(dir.file("made/on/demand"));
  EXPECT_TRUE(exists(dir.file("made/on/demand/SessionStore")));
  EXPECT_TRUE(exists(dir.file("made/on/demand/PermanentStore")));
  // Setting policy 0 gives ASICachePolicyAskServerIfStale as the default.
  fresh.setDefaultCachePolicy(0);
  EXPECT_EQ(fresh.defaultCachePolicy(), ASICachePolicyAskServerIfStale);
}

}  // namespace
}  // namespace lumra
