/*
 * Caches URL content in two layers. Images are kept in memory under a pixel budget, evicting the
 * oldest first. Bodies and ETags are kept as files named by the MD5 hash of the URL or key, and a
 * file's modification time tells its age. Caches come from a locked registry, with one shared
 * cache and one per name. mutex_ guards the in-memory image map, its ordered list and the pixel
 * total, and the Locked helpers expect it held. Disk access runs outside that lock.
 */
#include "photoviewer/TTURLCache.h"


#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

#include "photoviewer/NSStringAdditions.h"
#include "photoviewer/TTGlobal.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/FileReplace.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra {

// The setting is read once, when the shared cache is first created.
const SettingKey kTTImageCacheMaxPixels{"photoviewer.image_cache_max_pixels", "5000000", false};

namespace {

// Images of this many pixels or more stay out of memory unless a store is forced.
constexpr std::uint32_t kTTLargeImageSize = 600 * 400;

// Holds the shared cache and the named caches, all guarded by one mutex. Named entries are only
// ever added.
struct TTURLCacheRegistry {
  std::mutex mutex;
  std::shared_ptr<TTURLCache> shared;
  std::map<std::string, std::shared_ptr<TTURLCache>> named;
};

TTURLCacheRegistry& ttURLCacheRegistry() {
  static NoDestructor<TTURLCacheRegistry> registry;
  return *registry;
}

std::atomic<int>& ttTemporaryURLCounter() {
  static std::atomic<int> counter{0};
  return counter;
}

std::uint32_t ttPixelCount(const UIImage& image) {
  // Sizes are truncated. Zero, negative or NaN areas count as 0 pixels, and huge areas saturate at
  // the largest uint32.
  const double pixels = std::trunc(image.size.width * image.size.height);
  if (!(pixels > 0)) return 0;
  return pixels >= 4294967295.0 ? 0xffffffffu : static_cast<std::uint32_t>(pixels);
}

// The file a "bundle://" or "documents://" URL names; nullopt for other URLs.
std::optional<std::string> ttLocalPathForURL(const std::string& url) {
  if (isBundleURL(url)) return pathForBundleResource(std::string_view(url).substr(9));
  if (isDocumentsURL(url)) return pathForDocumentsResource(std::string_view(url).substr(12));
  return std::nullopt;
}

std::optional<TimeInterval> ttModificationTime(const std::string& path) {
  auto attributes = NSFileManager::defaultManager().attributesOfItemAtPath(path);
  if (!attributes) return std::nullopt;
  const Value* type = attributes->find(NSFileType);
  // A directory has no body to age, so it counts as absent.
  if (type && type->isString() && *type->string() == NSFileTypeDirectory) return std::nullopt;
  const Value* modified = attributes->find(NSFileModificationDate);
  if (!modified || !modified->date()) return std::nullopt;
  return modified->date()->secondsSince1970;
}

}  // namespace

std::shared_ptr<TTURLCache> TTURLCache::sharedCache() {
  auto& registry = ttURLCacheRegistry();
  std::lock_guard lock(registry.mutex);
  if (!registry.shared) {
    registry.shared = std::make_shared<TTURLCache>();
    const long long budget = Settings::intValue(kTTImageCacheMaxPixels);
    // The setting is clamped into uint32. A negative value therefore becomes 0, which turns off
    // eviction.
    registry.shared->setMaxPixelCount(
        static_cast<std::uint32_t>(std::clamp<long long>(budget, 0, 0xffffffffLL)));
  }
  return registry.shared;
}

void TTURLCache::setSharedCache(std::shared_ptr<TTURLCache> cache) {
  auto& registry = ttURLCacheRegistry();
  // previous is declared before the lock, so the replaced cache is destroyed after the registry
  // mutex is released.
  std::shared_ptr<TTURLCache> previous;
  std::lock_guard lock(registry.mutex);
  previous = std::exchange(registry.shared, std::move(cache));
}

std::shared_ptr<TTURLCache> TTURLCache::cacheWithName(const std::string& name) {
  auto& registry = ttURLCacheRegistry();
  std::lock_guard lock(registry.mutex);
  // There is one instance per name, created on the first request and kept for the whole process.
  auto& cache = registry.named[name];
  if (!cache) cache = std::make_shared<TTURLCache>(name);
  return cache;
}

bool TTURLCache::createPathIfNecessary(const std::string& path) {
  auto& files = NSFileManager::defaultManager();
  if (files.fileExistsAtPath(path)) return true;
  return files.createDirectoryAtPath(path, true);
}

std::string TTURLCache::cachePathWithName(const std::string& name) {
  auto caches = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
  // Without a caches directory the base is empty. Directory creation failures are not reported.
  const std::string cachesPath = caches.empty() ? std::string() : caches.front();
  const std::string cachePath = StringByAppendingPathComponent(cachesPath, name);
  createPathIfNecessary(cachesPath);
  createPathIfNecessary(cachePath);
  createPathIfNecessary(StringByAppendingPathComponent(cachePath, "etag"));
  return cachePath;
}

std::string TTURLCache::doubleImageURLPath(const std::string& path) {
  if (path.starts_with('.')) return path;
  // The extension of the last component only; "bundle://" keeps its slashes as they are.
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const bool hasExtension = dot != std::string::npos &&
                            (slash == std::string::npos || dot > slash + 1) &&
                            dot + 1 < path.size();
  if (!hasExtension) return path + "@2x";
  return path.substr(0, dot) + "@2x" + path.substr(dot);
}

TTURLCache::TTURLCache(std::string name)
    : name_(std::move(name)), cachePath_(cachePathWithName(name_)) {
  // The observer is removed in the destructor, so the captured this is never called after
  // destruction.
  NSNotificationCenter::defaultCenter().addObserver(
      this, [this](const NSNotification&) { didReceiveMemoryWarning(); },
      UIApplicationDidReceiveMemoryWarningNotification, nullptr);
}

TTURLCache::~TTURLCache() { NSNotificationCenter::defaultCenter().removeObserver(this); }

std::string TTURLCache::etagCachePath() const {
  return StringByAppendingPathComponent(cachePath_, "etag");
}

std::uint32_t TTURLCache::maxPixelCount() const {
  std::lock_guard lock(mutex_);
  return maxPixelCount_;
}

void TTURLCache::setMaxPixelCount(std::uint32_t pixels) {
  std::lock_guard lock(mutex_);
  maxPixelCount_ = pixels;
}

std::uint32_t TTURLCache::totalPixelCount() const {
  std::lock_guard lock(mutex_);
  return totalPixelCount_;
}

std::vector<std::string> TTURLCache::imageSortedList() const {
  std::lock_guard lock(mutex_);
  return imageSortedList_;
}

// Every disk file is named by this hash, so two URLs share a file only if their hashes collide.
std::string TTURLCache::keyForURL(const std::string& url) const { return Additions::md5Hash(url); }

std::string TTURLCache::cachePathForURL(const std::string& url) const {
  return cachePathForKey(keyForURL(url));
}

std::string TTURLCache::cachePathForKey(const std::string& key) const {
  return StringByAppendingPathComponent(cachePath_, key);
}

std::string TTURLCache::etagCachePathForKey(const std::string& key) const {
  return StringByAppendingPathComponent(etagCachePath(), key);
}

bool TTURLCache::hasDataForKey(const std::string& key, TimeInterval expires) const {
  auto modified = ttModificationTime(cachePathForKey(key));
  // A body is fresh while age <= expires. For example, a file modified 100 s ago with expires = 60
  // gives -100 < -60, so it is stale.
  return modified && !(*modified - Clock::shared().now() < -expires);
}

std::optional<Data> TTURLCache::dataForKey(const std::string& key, TimeInterval expires,
                                           Date* timestamp) const {
  const std::string path = cachePathForKey(key);
  auto modified = ttModificationTime(path);
  // The timestamp is written only when the body was read.
  if (!modified || *modified - Clock::shared().now() < -expires) return std::nullopt;
  auto data = DataWithContentsOfFile(path);
  if (data && timestamp) *timestamp = Date{*modified};
  return data;
}

bool TTURLCache::hasDataForURL(const std::string& url) const {
  // Unlike dataForURL, this checks only that the file exists and ignores its age.
  return NSFileManager::defaultManager().fileExistsAtPath(cachePathForURL(url));
}

std::optional<Data> TTURLCache::dataForURL(const std::string& url) const {
  return dataForURLExpiresTimestamp(url, kTTCacheExpirationAgeNever, nullptr);
}

std::optional<Data> TTURLCache::dataForURLExpiresTimestamp(const std::string& url,
                                                           TimeInterval expires,
                                                           Date* timestamp) const {
  return dataForKey(keyForURL(url), expires, timestamp);
}

void TTURLCache::setModificationDate(const std::string& path, TimeInterval when) const {
  Value::Dictionary attributes;
  attributes.set(NSFileModificationDate, Date{when});
  NSFileManager::defaultManager().setAttributes(attributes, path);
}

bool TTURLCache::writeBody(const Data& data, const std::string& path) const {
  // A reader sees the old body or the whole new one, never a torn file that would then pass
  // for a fresh entry; the time stamp is on the file before it appears. A body lost with the
  // machine is fetched again, so nothing waits for the disk.
  return ReplaceFileContents(
      path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
      FileReplaceOptions{0666, FileSync::kNo, Clock::shared().now()});
}

void TTURLCache::storeDataForKey(const Data& data, const std::string& key) {
  // disableDiskCache covers bodies only, because storeEtag writes even when it is set.
  if (disableDiskCache) return;
  writeBody(data, cachePathForKey(key));
}

void TTURLCache::storeDataForURL(const Data& data, const std::string& url) {
  storeDataForKey(data, keyForURL(url));
}

void TTURLCache::removeKey(const std::string& key) {
  const std::string path = cachePathForKey(key);
  auto& files = NSFileManager::defaultManager();
  if (files.fileExistsAtPath(path)) files.removeItemAtPath(path);
}

std::optional<std::string> TTURLCache::etagForKey(const std::string& key) const {
  auto data = DataWithContentsOfFile(etagCachePathForKey(key));
  // A missing ETag file gives nullopt.
  if (!data) return std::nullopt;
  return StringFromData(*data);
}

void TTURLCache::storeEtag(const std::string& etag, const std::string& key) {
  writeBody(DataFromString(etag), etagCachePathForKey(key));
}

std::shared_ptr<UIImage> TTURLCache::imageForURL(const std::string& url) {
  return imageForURLFromDisk(url, true);
}

std::shared_ptr<UIImage> TTURLCache::imageForURLFromDisk(const std::string& url, bool fromDisk) {
  {
    std::lock_guard lock(mutex_);
    if (auto hit = imageCache_.find(url); hit != imageCache_.end()) return hit->second;
  }
  if (!fromDisk) return nullptr;
  // On a miss only bundle and documents URLs are read from disk. A loaded image is stored so the
  // next lookup hits memory, unless it is too large.
  auto path = ttLocalPathForURL(url);
  if (!path) return nullptr;
  auto image = UIImage::imageWithContents(UIImageContents::imageWithContentsOfFile(*path), url);
  if (image) storeImageForURL(image, url);
  return image;
}

bool TTURLCache::hasImageForURL(const std::string& url, bool fromDisk) const {
  {
    std::lock_guard lock(mutex_);
    if (imageCache_.contains(url)) return true;
  }
  if (!fromDisk) return false;
  auto& files = NSFileManager::defaultManager();
  for (const std::string& candidate : {url, doubleImageURLPath(url)}) {
    auto path = ttLocalPathForURL(candidate);
    // A URL that names no local file ends the search with false.
    if (!path) return false;
    if (files.fileExistsAtPath(*path)) return true;
  }
  return false;
}

void TTURLCache::storeImageForURL(std::shared_ptr<UIImage> image, const std::string& url) {
  storeImageForURLForce(std::move(image), url, false);
}

void TTURLCache::storeImageForURLForce(std::shared_ptr<UIImage> image, const std::string& url,
                                       bool force) {
  std::lock_guard lock(mutex_);
  storeImageLocked(std::move(image), url, force);
}

void TTURLCache::storeImageLocked(std::shared_ptr<UIImage> image, const std::string& url,
                                  bool force) {
  if (!image) return;
  if (!force && disableImageCache) return;
  const std::uint32_t pixels = ttPixelCount(*image);
  // Large images stay out of memory unless forced. For example, 600 × 400 = 240000 is exactly at
  // the limit, so it is left out.
  if (!force && pixels >= kTTLargeImageSize) return;
  // Removing any old entry first keeps the total from counting the same URL twice.
  removeImageLocked(url);
  totalPixelCount_ += pixels;
  // Expiry runs before the new entry is listed, so a store never evicts its own image.
  if (maxPixelCount_ != 0 && totalPixelCount_ > maxPixelCount_) expireImagesFromMemoryLocked();
  imageSortedList_.push_back(url);
  imageCache_[url] = std::move(image);
}

void TTURLCache::removeImageLocked(const std::string& url) {
  auto held = imageCache_.find(url);
  if (held == imageCache_.end()) return;
  totalPixelCount_ -= ttPixelCount(*held->second);
  imageCache_.erase(held);
  std::erase(imageSortedList_, url);
}

void TTURLCache::expireImagesFromMemoryLocked() {
  while (!imageSortedList_.empty()) {
    // The front is copied, because removeImageLocked erases it from the list and a reference would
    // dangle.
    const std::string oldest = imageSortedList_.front();
    removeImageLocked(oldest);
    // The loop stops as soon as the total fits, or when the list is empty even if the total still
    // exceeds the budget.
    if (maxPixelCount_ >= totalPixelCount_) break;
  }
}

void TTURLCache::moveDataForURL(const std::string& oldURL, const std::string& newURL) {
  // imageForURL takes the lock itself, so the lock here is taken only after it returns. The image
  // is re-stored unforced, so a large one is dropped from memory.
  if (auto image = imageForURL(oldURL)) {
    std::lock_guard lock(mutex_);
    removeImageLocked(oldURL);
    storeImageLocked(image, newURL, false);
  }
  const std::string oldPath = cachePathForURL(oldURL);
  auto& files = NSFileManager::defaultManager();
  if (files.fileExistsAtPath(oldPath)) {
    const std::string newPath = cachePathForURL(newURL);
    std::error_code error;
    // Rename failures are put in error and otherwise ignored, so no exception escapes.
    std::filesystem::rename(oldPath, newPath, error);
  }
}

void TTURLCache::moveDataFromPath(const std::string& path, const std::string& newURL) {
  if (!NSFileManager::defaultManager().fileExistsAtPath(path)) return;
  std::error_code error;
  std::filesystem::rename(path, cachePathForURL(newURL), error);
}

std::optional<std::string> TTURLCache::moveDataFromPathToTemporaryURL(const std::string& path) {
  std::string url = createUniqueTemporaryURL();
  moveDataFromPath(path, url);
  return url;
}

std::string TTURLCache::createTemporaryURL() {
  // fetch_add makes each number distinct within the process, and the first URL is "temp:1".
  return "temp:" + std::to_string(ttTemporaryURLCounter().fetch_add(1) + 1);
}

std::string TTURLCache::createUniqueTemporaryURL() {
  auto& files = NSFileManager::defaultManager();
  std::string url = createTemporaryURL();
  while (files.fileExistsAtPath(cachePathForURL(url))) url = createTemporaryURL();
  return url;
}

std::string TTURLCache::storeTemporaryData(const Data& data) {
  std::string url = createUniqueTemporaryURL();
  storeDataForURL(data, url);
  return url;
}

std::optional<std::string> TTURLCache::storeTemporaryFile(const std::string& fileURL) {
  static constexpr std::string_view kFileScheme = "file://";
  if (!std::string_view(fileURL).starts_with(kFileScheme)) return std::nullopt;
  const std::string path = fileURL.substr(kFileScheme.size());
  auto& files = NSFileManager::defaultManager();
  if (!files.fileExistsAtPath(path)) return std::nullopt;
  std::string url = createUniqueTemporaryURL();
  // The file is moved, not copied, so the caller's file is gone on success.
  if (!files.moveItemAtPath(path, cachePathForURL(url))) return std::nullopt;
  return url;
}

std::string TTURLCache::storeTemporaryImage(std::shared_ptr<UIImage> image, bool /*toDisk*/) {
  std::string url = createUniqueTemporaryURL();
  // Only images with contents get a PNG on disk. The memory store is forced, so it ignores
  // disableImageCache and the size limit.
  if (image && image->contents) {
    if (auto png = UIImagePNGRepresentation(*image->contents)) storeDataForURL(*png, url);
  }
  storeImageForURLForce(std::move(image), url, true);
  return url;
}

void TTURLCache::removeURL(const std::string& url, bool fromDisk) {
  {
    std::lock_guard lock(mutex_);
    removeImageLocked(url);
  }
  // The disk file is removed outside the memory lock.
  if (fromDisk) removeKey(keyForURL(url));
}

void TTURLCache::invalidateURL(const std::string& url) { invalidateKey(keyForURL(url)); }

void TTURLCache::invalidateKey(const std::string& key) {
  const std::string path = cachePathForKey(key);
  if (NSFileManager::defaultManager().fileExistsAtPath(path)) {
    // The file is backdated by invalidationAge, so reads with an expiry shorter than that age see
    // it as stale. The body itself is kept.
    setModificationDate(path, Clock::shared().now() - invalidationAge);
  }
}

void TTURLCache::invalidateAll() {
  const TimeInterval stale = Clock::shared().now() - invalidationAge;
  std::error_code error;
  // The walk covers the etag folder too, and stops at the first iteration error.
  for (auto it = std::filesystem::recursive_directory_iterator(cachePath_, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    setModificationDate(it->path().string(), stale);
  }
}

// Kept for the cache's interface; it reports nowhere in this build.
void TTURLCache::logMemoryUsage() const {}

void TTURLCache::removeAll(bool fromDisk) {
  std::lock_guard lock(mutex_);
  imageCache_.clear();
  imageSortedList_.clear();
  totalPixelCount_ = 0;
  if (fromDisk) {
    // The whole folder is removed while the memory lock is held, then recreated.
    NSFileManager::defaultManager().removeItemAtPath(cachePath_);
    createPathIfNecessary(cachePath_);
    // ETags stored after the clearing need their folder too.
    createPathIfNecessary(etagCachePath());
  }
}

// A memory warning clears memory only and leaves disk files in place.
void TTURLCache::didReceiveMemoryWarning() { removeAll(false); }

}  // namespace lumra
