/*
 * Tests the URL cache's two levels. One is an in-memory image store kept oldest first under an
 * optional pixel budget. The other is a disk store of bodies and ETags named by the MD5 of the URL
 * and aged by file modification time. Each test gets a fresh cache inside a temporary sandbox with
 * a virtual clock, so expiry is driven by advancing the clock rather than by waiting. Further
 * tests cover local bundle and documents URLs, the @2x path rule, clearing, memory warnings,
 * temporary entries, and clearing from another thread while the main thread stores and reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "photoviewer/NSStringAdditions.h"
#include "photoviewer/TTURLCache.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/Driver.h"
#include "tests/photoviewer/PhotoTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

// Builds an image from a name and size only, so memory-level tests need no encoded pixel data.
std::shared_ptr<UIImage> Picture(double width, double height) {
  return UIImage::imageWithNameSize("picture", {width, height});
}

class TTURLCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { cache_ = std::make_unique<TTURLCache>(); }
  // The cache is destroyed before the shared instance and the setting overrides are cleared, so no
  // test leaves a budget or bundle path behind.
  void TearDown() override {
    cache_.reset();
    TTURLCache::setSharedCache(nullptr);
    Settings::clearOverrides();
  }

  std::string caches() const {
    return NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true).front();
  }
  // Reads the file's modification date as seconds since 1970, the value that disk expiry compares
  // against the clock.
  TimeInterval mtime(const std::string& path) const {
    auto attributes = NSFileManager::defaultManager().attributesOfItemAtPath(path);
    return attributes->find(NSFileModificationDate)->date()->secondsSince1970;
  }
  // An absent folder counts as empty instead of failing.
  std::vector<std::string> entries(const std::string& folder) const {
    return NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder).value_or(
        std::vector<std::string>{});
  }

  test::TempSandbox sandbox_;
  test::ScopedVirtualClock clock_;
  std::unique_ptr<TTURLCache> cache_;
};

TEST_F(TTURLCacheTest, LaysOutItsFolderUnderCachesWithMd5Names) {
  EXPECT_EQ(cache_->cachePath(), caches() + "/Three20");
  EXPECT_EQ(cache_->etagCachePath(), caches() + "/Three20/etag");
  EXPECT_TRUE(fs::is_directory(cache_->etagCachePath()));

  // The key is the MD5 of the whole URL including its query, so URLs that differ only in a query
  // parameter get separate files.
  const std::string url = "http://thumb.example/a.jpg?size=75";
  const std::string key = cache_->keyForURL(url);
  EXPECT_EQ(key, Additions::md5Hash(url));
  cache_->storeDataForURL(DataFromString("body bytes"), url);
  cache_->storeEtag("\"v1\"", key);

  // Exactly the body as received, the ETag with its quotes, and nothing else (no index, no
  // temporary files left behind).
  EXPECT_EQ(StringFromData(*DataWithContentsOfFile(caches() + "/Three20/" + key)), "body bytes");
  EXPECT_EQ(StringFromData(*DataWithContentsOfFile(caches() + "/Three20/etag/" + key)), "\"v1\"");
  // The folder listing holds exactly the body file and the etag folder.
  EXPECT_EQ(entries(cache_->cachePath()), (std::vector<std::string>{key, "etag"}));
  EXPECT_EQ(cache_->etagForKey(key), "\"v1\"");
  EXPECT_EQ(cache_->etagForKey(cache_->keyForURL("other")), std::nullopt);
}

TEST_F(TTURLCacheTest, HoldsOnlyImagesBelowTheLargeSizeUnlessForced) {
  // The size limit falls between 599 and 600 points wide at 400 high. The 600×400 image is dropped
  // and the 599×400 one is held, giving a total of 599×400 = 239,600.
  cache_->storeImageForURL(Picture(600, 400), "big");
  cache_->storeImageForURL(Picture(599, 400), "small");
  EXPECT_EQ(cache_->imageForURLFromDisk("big", false), nullptr);
  EXPECT_NE(cache_->imageForURLFromDisk("small", false), nullptr);
  EXPECT_EQ(cache_->totalPixelCount(), 599u * 400u);

  // Forcing stores the image regardless of that limit.
  cache_->storeImageForURLForce(Picture(600, 400), "big", true);
  EXPECT_TRUE(cache_->hasImageForURL("big", false));

  cache_->disableImageCache = true;
  cache_->storeImageForURL(Picture(10, 10), "ignored");
  EXPECT_FALSE(cache_->hasImageForURL("ignored", false));
}

TEST_F(TTURLCacheTest, ReplacingAnImageFixesTheTotalAndMovesItToNewest) {
  // Replacing "a" subtracts its old 10,000 and adds 20×30 = 600, so the total is 100 + 600. "a"
  // also moves behind "b" as the newest.
  cache_->storeImageForURL(Picture(100, 100), "a");
  cache_->storeImageForURL(Picture(10, 10), "b");
  cache_->storeImageForURL(Picture(20, 30), "a");
  EXPECT_EQ(cache_->totalPixelCount(), 100u + 600u);
  EXPECT_EQ(cache_->imageSortedList(), (std::vector<std::string>{"b", "a"}));
  // Points, each product truncated.
  cache_->storeImageForURL(Picture(62.5, 100.9), "c");
  // 62.5 × 100.9 = 6306.25, counted as 6306.
  EXPECT_EQ(cache_->totalPixelCount(), 100u + 600u + 6306u);
}

TEST_F(TTURLCacheTest, BudgetEvictsOldestFirstAndNeverTheImageBeingStored) {
  // A budget of 0 means unlimited: twenty 400×500 images, 4,000,000 pixels in all, stay held.
  EXPECT_EQ(cache_->maxPixelCount(), 0u);
  for (int i = 0; i < 20; ++i) cache_->storeImageForURL(Picture(400, 500), std::to_string(i));
  EXPECT_EQ(cache_->imageSortedList().size(), 20u) << "no budget, no eviction";

  cache_->removeAll(false);
  cache_->setMaxPixelCount(30'000);
  cache_->storeImageForURL(Picture(100, 100), "a");
  cache_->storeImageForURL(Picture(100, 100), "b");
  EXPECT_NE(cache_->imageForURLFromDisk("a", false), nullptr) << "lookups do not refresh";
  // With a 30,000 budget, the fourth 10,000-pixel image pushes the total to 40,000. "a" is evicted
  // because it is the oldest, even though it was just looked up.
  cache_->storeImageForURL(Picture(100, 100), "c");
  cache_->storeImageForURL(Picture(100, 100), "d");
  EXPECT_EQ(cache_->imageSortedList(), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(cache_->totalPixelCount(), 30'000u);

  // 300×200 = 60,000 exceeds the budget by itself. Every older image is evicted but the new one
  // stays, leaving the total above the budget.
  cache_->storeImageForURLForce(Picture(300, 200), "huge", true);
  EXPECT_EQ(cache_->imageSortedList(), (std::vector<std::string>{"huge"}));
  EXPECT_EQ(cache_->totalPixelCount(), 60'000u);
}

TEST_F(TTURLCacheTest, SharedCacheHasTheConfiguredBudget) {
  // The shared instance is created once with a default budget of 5,000,000. After it is cleared,
  // the next access builds a new one from the current setting.
  EXPECT_EQ(TTURLCache::sharedCache()->maxPixelCount(), 5'000'000u);
  EXPECT_EQ(TTURLCache::sharedCache(), TTURLCache::sharedCache());
  TTURLCache::setSharedCache(nullptr);
  Settings::setOverride(kTTImageCacheMaxPixels.name, "1234");
  EXPECT_EQ(TTURLCache::sharedCache()->maxPixelCount(), 1234u);
}

TEST_F(TTURLCacheTest, DiskBodiesExpireByTheClock) {
  const std::string key = cache_->keyForURL("http://h/x");
  // The file's modification time is the clock's time at storing.
  const TimeInterval storedAt = clock_.clock().now();
  cache_->storeDataForKey(DataFromString("x"), key);
  EXPECT_EQ(mtime(cache_->cachePathForKey(key)), storedAt);

  // 604,800 seconds is seven days, and at exactly that age the body still counts as fresh. One
  // second later it has expired for that limit, but the never-expire age and the lookup by URL
  // still find it.
  clock_.advance(604'800);
  Date timestamp;
  EXPECT_TRUE(cache_->hasDataForKey(key, 604'800));
  ASSERT_TRUE(cache_->dataForKey(key, 604'800, &timestamp));
  EXPECT_EQ(timestamp.secondsSince1970, storedAt);
  clock_.advance(1);
  EXPECT_FALSE(cache_->hasDataForKey(key, 604'800));
  EXPECT_FALSE(cache_->dataForKey(key, 604'800));
  EXPECT_TRUE(cache_->dataForKey(key, kTTCacheExpirationAgeNever));
  EXPECT_TRUE(cache_->dataForURL("http://h/x"));

  // Stored afresh, then invalidated: a day back, so a shorter expiry misses.
  cache_->storeDataForKey(DataFromString("y"), key);
  EXPECT_TRUE(cache_->hasDataForKey(key, 3600));
  // Invalidation backdates the file by one day, 86,400 seconds. A limit one second shorter misses,
  // while a limit of exactly a day still hits.
  cache_->invalidateKey(key);
  EXPECT_FALSE(cache_->hasDataForKey(key, 86'399));
  EXPECT_TRUE(cache_->hasDataForKey(key, 86'400));

  // With the disk level disabled, stores are dropped rather than written.
  cache_->disableDiskCache = true;
  cache_->storeDataForURL(DataFromString("z"), "http://h/other");
  EXPECT_FALSE(cache_->hasDataForURL("http://h/other"));
}

TEST_F(TTURLCacheTest, NetworkUrlsAreNeverImagesFromDisk) {
  // Even a valid PNG stored as the body of an http URL is not turned into an image by the cache,
  // and the disk check reports no image.
  cache_->storeDataForURL(test::SolidPNG(4, 4, 1, 2, 3), "http://h/p.png");
  EXPECT_EQ(cache_->imageForURL("http://h/p.png"), nullptr);
  EXPECT_FALSE(cache_->hasImageForURL("http://h/p.png", true));
}

TEST_F(TTURLCacheTest, LocalUrlsLoadFromTheBundleAndDocuments) {
  test::TempDir bundle;
  Settings::setOverride(kBundlePath.name, bundle.path());
  test::WriteFileMakingFolders(bundle.file("photoDefault.png"), test::SolidPNG(40, 30, 0, 0, 255));
  test::WriteFileMakingFolders(bundle.file("sub/only@2x.png"), test::SolidPNG(8, 8, 0, 0, 0));
  const std::string documents =
      NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true).front();
  test::WriteFileMakingFolders(documents + "/userdata/7/cache/files/s/a.jpg.thumb.png",
                               test::SolidPNG(100, 75, 255, 0, 0));
  test::WriteFileMakingFolders(caches() + "/escaped.png", test::SolidPNG(5, 5, 0, 0, 0));

  auto image = cache_->imageForURL("bundle://photoDefault.png");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->size.width, 40);
  EXPECT_EQ(image->size.height, 30);
  // The first load keeps the decoded image in memory, so a memory lookup returns the same object.
  EXPECT_EQ(cache_->imageForURLFromDisk("bundle://photoDefault.png", false), image) << "held";

  auto thumb = cache_->imageForURL("documents://userdata/7/cache/files/s/a.jpg.thumb.png");
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->size.width, 100);

  // The disk check falls back to the @2x file when the plain name is missing. The memory check
  // finds nothing because nothing was loaded.
  EXPECT_TRUE(cache_->hasImageForURL("bundle://sub/only.png", true)) << "@2x variant";
  EXPECT_FALSE(cache_->hasImageForURL("bundle://sub/only.png", false));
  EXPECT_FALSE(cache_->hasImageForURL("bundle://missing.png", true));
  // Paths from server replies stay inside their folder.
  EXPECT_EQ(cache_->imageForURL("documents://../Library/Caches/escaped.png"), nullptr);
  // Neither the image lookup nor the disk check serves a path whose ../ segment leads into the
  // caches folder.
  EXPECT_FALSE(cache_->hasImageForURL("documents://../Library/Caches/escaped.png", true));
  // Exact prefixes only.
  EXPECT_EQ(cache_->imageForURL("bundle:/photoDefault.png"), nullptr);
}

// @2x goes before the last extension of the last path component, and a dot in a folder name does
// not count. A name without an extension gets @2x appended, and a name starting with a dot is
// returned unchanged.
TEST(TTURLCacheNamesTest, DoubleImagePathInsertsBeforeTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"bundle://photoDefault.png", "bundle://photoDefault@2x.png"},
      {"a/b.c/name", "a/b.c/name@2x"},
      {"name", "name@2x"},
      {".hidden.png", ".hidden.png"},
      {"dir/archive.tar.gz", "dir/archive.tar@2x.gz"},
  };
  for (auto [path, expected] : cases) {
    EXPECT_EQ(TTURLCache::doubleImageURLPath(path), expected) << path;
  }
}

TEST_F(TTURLCacheTest, RemoveAllKeepsOrEmptiesTheDisk) {
  const std::string key = cache_->keyForURL("http://h/x");
  cache_->storeDataForKey(DataFromString("x"), key);
  cache_->storeImageForURL(Picture(10, 10), "m");

  // Clearing without the disk flag empties the memory images and the pixel total but leaves bodies
  // on disk.
  cache_->removeAll(false);
  EXPECT_FALSE(cache_->hasImageForURL("m", false));
  EXPECT_EQ(cache_->totalPixelCount(), 0u);
  EXPECT_TRUE(cache_->hasDataForURL("http://h/x"));

  cache_->storeEtag("\"e\"", key);
  // Clearing with the disk flag deletes all bodies and ETags but leaves the empty etag folder in
  // place.
  cache_->removeAll(true);
  EXPECT_EQ(entries(cache_->cachePath()), (std::vector<std::string>{"etag"}));
  EXPECT_TRUE(entries(cache_->etagCachePath()).empty());
  cache_->storeEtag("\"f\"", key);
  EXPECT_EQ(cache_->etagForKey(key), "\"f\"") << "ETags can be stored right after a clearing";
}

TEST_F(TTURLCacheTest, MemoryWarningEmptiesTheMemoryLevel) {
  cache_->storeImageForURL(Picture(10, 10), "m");
  // The cache hears the warning without the test wiring it up, and the warning drops the held
  // image.
  Driver::receiveMemoryWarning();
  EXPECT_FALSE(cache_->hasImageForURL("m", false));
  cache_.reset();
  // A cache that went away hears no more warnings.
  Driver::receiveMemoryWarning();
}

TEST_F(TTURLCacheTest, TemporaryEntriesAndMoves) {
  // Temporary entries get temp: URLs that differ on each call. Their data is read back through the
  // same URL lookup as any other entry.
  const std::string first = cache_->storeTemporaryData(DataFromString("t"));
  const std::string second = cache_->createUniqueTemporaryURL();
  EXPECT_TRUE(first.starts_with("temp:"));
  EXPECT_NE(first, second);
  EXPECT_EQ(StringFromData(*cache_->dataForURL(first)), "t");

  // Moving renames the entry, so the old URL no longer has data.
  cache_->moveDataForURL(first, "http://h/moved");
  EXPECT_FALSE(cache_->hasDataForURL(first));
  EXPECT_EQ(StringFromData(*cache_->dataForURL("http://h/moved")), "t");

  test::TempDir outside;
  test::WriteFileMakingFolders(outside.file("f.bin"), DataFromString("file"));
  auto taken = cache_->storeTemporaryFile("file://" + outside.file("f.bin"));
  ASSERT_TRUE(taken);
  EXPECT_FALSE(fs::exists(outside.file("f.bin")));
  EXPECT_EQ(StringFromData(*cache_->dataForURL(*taken)), "file");
  EXPECT_EQ(cache_->storeTemporaryFile(outside.file("f.bin")), std::nullopt) << "not a file URL";
  EXPECT_EQ(cache_->storeTemporaryFile("file://" + outside.file("gone")), std::nullopt);

  cache_->storeImageForURL(Picture(10, 10), "m");
  cache_->storeDataForURL(DataFromString("m"), "m");
  // Removing by URL with the disk flag drops both the memory image and the disk body, and
  // subtracts the image from the pixel total.
  cache_->removeURL("m", true);
  EXPECT_FALSE(cache_->hasImageForURL("m", false));
  EXPECT_FALSE(cache_->hasDataForURL("m"));
  EXPECT_EQ(cache_->totalPixelCount(), 0u);
}

TEST_F(TTURLCacheTest, ClearingFromAWorkerWhileTheMainThreadUsesTheCache) {
  std::atomic<bool> done{false};
  // The worker clears 50 times and also empties the disk on every fifth pass. Meanwhile the main
  // thread stores and reads 40 URLs with heights 10 to 16, until the worker ends or 2000 rounds
  // pass.
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) cache_->removeAll(i % 5 == 0);
    done = true;
  });
  for (int i = 0; i < 2000 && !done; ++i) {
    const std::string url = "u" + std::to_string(i % 40);
    cache_->storeImageForURL(Picture(10, 10 + i % 7), url);
    cache_->imageForURLFromDisk(url, false);
    cache_->storeDataForURL(DataFromString("d"), url);
    cache_->dataForURL(url);
  }
  worker.join();
  // The invariants hold once the dust settles.
  std::uint32_t total = 0;
  // Every listed image must still be found, the pixel total must equal the sum of their sizes, and
  // the etag folder must exist despite the disk clears.
  for (const std::string& url : cache_->imageSortedList()) {
    auto image = cache_->imageForURLFromDisk(url, false);
    ASSERT_NE(image, nullptr);
    total += static_cast<std::uint32_t>(image->size.width * image->size.height);
  }
  EXPECT_EQ(cache_->totalPixelCount(), total);
  EXPECT_TRUE(fs::is_directory(cache_->etagCachePath()));
}

}  // namespace
}  // namespace lumra
