#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIImage.h"

namespace lumra {

// An expiry that never passes.
inline constexpr TimeInterval kTTCacheExpirationAgeNever = std::numeric_limits<double>::infinity();

// The memory budget of the shared cache in pixels (points): a Linux process gets no memory
// warnings, so decoded pictures are bounded here instead. 0 means no budget.
extern const SettingKey kTTImageCacheMaxPixels;

// Pictures and reply bodies by URL, in two levels. Memory: decoded images below 240,000 pixels
// (unless forced), oldest first, optionally under a pixel budget. Disk: <Caches>/<name>/<key>
// holds a body exactly as received, its modification time (from the shared Clock) being its only
// timestamp, and <Caches>/<name>/etag/<key> its ETag with the quotes; <key> is the MD5 of the URL.
// "bundle://" and "documents://" URLs are read from the bundle or Documents.
//
// Meant for the main thread; every method is also safe from another thread (the cache clearing
// empties it from a worker), since one lock guards the memory level and disk bodies are written
// to a temporary file and renamed.
class TTURLCache {
 public:
  // The process-wide cache "Three20", made at first use with the memory budget of
  // kTTImageCacheMaxPixels. setSharedCache replaces it (nullptr: a new one is made next time).
  static std::shared_ptr<TTURLCache> sharedCache();
  static void setSharedCache(std::shared_ptr<TTURLCache> cache);
  // One cache per name for the process, made on first request.
  static std::shared_ptr<TTURLCache> cacheWithName(const std::string& name);
  // Makes <Caches>, <Caches>/<name> and <Caches>/<name>/etag and returns <Caches>/<name>.
  static std::string cachePathWithName(const std::string& name);
  // True when path exists or could be made with its parents.
  static bool createPathIfNecessary(const std::string& path);
  // The "@2x" form of a path: "a/b.png" -> "a/b@2x.png", "b" -> "b@2x"; a path starting with "."
  // is returned unchanged.
  static std::string doubleImageURLPath(const std::string& path);

  explicit TTURLCache(std::string name = "Three20");
  ~TTURLCache();
  TTURLCache(const TTURLCache&) = delete;
  TTURLCache& operator=(const TTURLCache&) = delete;

  const std::string& name() const { return name_; }
  const std::string& cachePath() const { return cachePath_; }
  std::string etagCachePath() const;

  // Memory budget in pixels (0: none); seconds an invalidated body is set back; switches that
  // turn off disk writes (and ETags) and unforced image stores.
  std::uint32_t maxPixelCount() const;
  void setMaxPixelCount(std::uint32_t pixels);
  TimeInterval invalidationAge = 86'400;
  bool disableDiskCache = false;
  bool disableImageCache = false;

  // Sum of width x height (points, each truncated) of the images held.
  std::uint32_t totalPixelCount() const;
  // URLs held in memory, oldest first.
  std::vector<std::string> imageSortedList() const;

  std::string keyForURL(const std::string& url) const;
  std::string cachePathForURL(const std::string& url) const;
  std::string cachePathForKey(const std::string& key) const;
  std::string etagCachePathForKey(const std::string& key) const;

  // Disk bodies. A body older than `expires` seconds reads as missing (exactly `expires` old
  // passes); the timestamp out-argument gets the body's modification date.
  bool hasDataForKey(const std::string& key, TimeInterval expires) const;
  std::optional<Data> dataForKey(const std::string& key, TimeInterval expires,
                                 Date* timestamp = nullptr) const;
  bool hasDataForURL(const std::string& url) const;
  std::optional<Data> dataForURL(const std::string& url) const;
  std::optional<Data> dataForURLExpiresTimestamp(const std::string& url, TimeInterval expires,
                                                 Date* timestamp = nullptr) const;
  // Writes the body (replacing one) stamped with the clock's now; nothing when disableDiskCache.
  void storeDataForKey(const Data& data, const std::string& key);
  void storeDataForURL(const Data& data, const std::string& url);
  void removeKey(const std::string& key);

  // The stored ETag text, or nullopt without one.
  std::optional<std::string> etagForKey(const std::string& key) const;
  void storeEtag(const std::string& etag, const std::string& key);

  // Images. Memory first; with fromDisk also "bundle://" and "documents://" files, which are
  // then offered to the memory level (unforced). Other URLs are never read from disk here.
  std::shared_ptr<UIImage> imageForURL(const std::string& url);
  std::shared_ptr<UIImage> imageForURLFromDisk(const std::string& url, bool fromDisk);
  // Memory hit, or with fromDisk a local file that exists, also in its "@2x" form.
  bool hasImageForURL(const std::string& url, bool fromDisk) const;
  void storeImageForURL(std::shared_ptr<UIImage> image, const std::string& url);
  void storeImageForURLForce(std::shared_ptr<UIImage> image, const std::string& url, bool force);

  // Moves and temporary entries ("temp:%d" URLs).
  void moveDataForURL(const std::string& oldURL, const std::string& newURL);
  void moveDataFromPath(const std::string& path, const std::string& newURL);
  std::optional<std::string> moveDataFromPathToTemporaryURL(const std::string& path);
  std::string createTemporaryURL();
  std::string createUniqueTemporaryURL();
  std::string storeTemporaryData(const Data& data);
  // Takes a "file://" URL of an existing file and moves the file in; nullopt otherwise.
  std::optional<std::string> storeTemporaryFile(const std::string& fileURL);
  // Stores the image in memory (forced) and as PNG on disk; `toDisk` is not consulted.
  std::string storeTemporaryImage(std::shared_ptr<UIImage> image, bool toDisk);

  void removeURL(const std::string& url, bool fromDisk);
  // Sets a body's modification time invalidationAge into the past.
  void invalidateURL(const std::string& url);
  void invalidateKey(const std::string& key);
  // The same for every file under the cache folder, ETags included.
  void invalidateAll();
  // Has no visible effect.
  void logMemoryUsage() const;

  // Empties the memory level; with fromDisk also the folder, which is made again with its etag
  // sub-folder at once.
  void removeAll(bool fromDisk);
  void didReceiveMemoryWarning();

 private:
  void storeImageLocked(std::shared_ptr<UIImage> image, const std::string& url, bool force);
  void removeImageLocked(const std::string& url);
  void expireImagesFromMemoryLocked();
  bool writeBody(const Data& data, const std::string& path) const;
  void setModificationDate(const std::string& path, TimeInterval when) const;

  std::string name_;
  std::string cachePath_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<UIImage>> imageCache_;
  std::vector<std::string> imageSortedList_;
  std::uint32_t totalPixelCount_ = 0;
  std::uint32_t maxPixelCount_ = 0;
};

}  // namespace lumra
