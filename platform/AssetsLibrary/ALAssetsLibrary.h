#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AssetsLibrary/ALAssetsGroup.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// The photo library as a folder of real files: the library root (a setting; by default
// Library/PhotoLibrary in the sandbox) holds one folder per album, "Saved Photos" first and the
// others by name. The files of an album folder are its assets: photos (jpg, jpeg, png, gif) or
// videos (mov, mp4, m4v) by extension, dated by their modification time, oldest first (names
// order assets of the same time); other files are not assets. An asset's id is made from its album
// and file name, so it stays the same across launches; its URL is
// "assets-library://asset/asset.<EXT>?id=<id>&ext=<EXT>" with EXT the upper-case extension.
inline constexpr SettingKey kAssetsLibraryRootSetting{"assets.library_root", "", false};
// When on, the library refuses the app as a user who denied it access does.
inline constexpr SettingKey kAssetsLibraryDeniedSetting{"assets.library_denied", "0", false};

inline constexpr const char* ALAssetsGroupSavedPhotosName = "Saved Photos";
inline constexpr const char* ALAssetPropertyType = "ALAssetPropertyType";
inline constexpr const char* ALAssetPropertyDate = "ALAssetPropertyDate";
inline constexpr const char* ALAssetPropertyURLs = "ALAssetPropertyURLs";
inline constexpr const char* ALAssetTypePhoto = "ALAssetTypePhoto";
inline constexpr const char* ALAssetTypeVideo = "ALAssetTypeVideo";
inline constexpr const char* ALAssetsLibraryErrorDomain = "ALAssetsLibraryErrorDomain";
// The asset's file cannot be read.
inline constexpr long ALAssetsLibraryDataUnavailableError = -3110;
// The user denied the app access to the library.
inline constexpr long ALAssetsLibraryAccessUserDeniedError = -3311;
// A new asset could not be written.
inline constexpr long ALAssetsLibraryWriteFailedError = -3301;
// What was to be written is no picture.
inline constexpr long ALAssetsLibraryWriteInvalidDataError = -3303;

// The bytes of one asset: its file, read in pieces from any thread.
class ALAssetRepresentation {
 public:
  ALAssetRepresentation(std::string path, std::string filename, std::uint64_t size, NSURL url);

  std::uint64_t size() const { return size_; }
  const std::string& filename() const { return filename_; }
  const NSURL& url() const { return url_; }
  const std::string& path() const { return path_; }

  // Copies up to length bytes starting at offset into buffer; the number copied, 0 at the end.
  // A file that cannot be read answers 0 with error set (ALAssetsLibraryDataUnavailableError).
  std::size_t getBytes(std::uint8_t* buffer, std::uint64_t offset, std::size_t length,
                       Error* error) const;

  // Test hook: a read of the named file at an offset for which fault answers true fails.
  using ReadFault = std::function<bool(const std::string& filename, std::uint64_t offset)>;
  static void setReadFaultForTesting(ReadFault fault);

 private:
  std::string path_;
  std::string filename_;
  std::uint64_t size_;
  NSURL url_;
};

// One photo or video of the library.
class ALAsset {
 public:
  ALAsset(std::string album, std::string path, std::string filename, std::string type, Date date,
          std::uint64_t size, NSURL url);

  // ALAssetPropertyType (ALAssetTypePhoto / ALAssetTypeVideo), ALAssetPropertyDate (a date),
  // ALAssetPropertyURLs ({"<uti>": url}); null for any other name.
  Value valueForProperty(const std::string& name) const;
  std::shared_ptr<ALAssetRepresentation> defaultRepresentation() const { return representation_; }
  const std::string& album() const { return album_; }
  const std::string& type() const { return type_; }
  Date date() const { return date_; }
  const NSURL& url() const { return representation_->url(); }
  // A 75 x 75 square: the centre of a photo, decoded at a reduced scale; for a video, a frame
  // drawn from its name. A photo that cannot be decoded gives a grey square. Its origin is
  // "thumbnail of <file name>".
  CGImageRef thumbnail() const;

 private:
  std::string album_;
  std::string type_;
  Date date_;
  std::shared_ptr<ALAssetRepresentation> representation_;
};

class ALAssetsLibrary {
 public:
  using ResultBlock = std::function<void(std::shared_ptr<ALAsset> asset)>;
  using FailureBlock = std::function<void(const Error& error)>;
  using GroupBlock = std::function<void(const std::shared_ptr<ALAssetsGroup>& group, bool* stop)>;

  // Delivers the albums whose type is in `types` (ALAssetsGroupSavedPhotos for "Saved Photos",
  // ALAssetsGroupAlbum for the others), "Saved Photos" first, on a later turn of the main run
  // loop, then once more with nullptr for the end. A library that refuses access (the denied
  // setting) or cannot be read calls the failure block instead.
  void enumerateGroupsWithTypes(unsigned types, GroupBlock groupBlock,
                                FailureBlock failureBlock) const;

  // Looks the asset up and answers on the main thread, on a later turn of its run loop: the
  // result block with the asset, or with nullptr when the library holds no asset of that URL (as
  // the platform does); the failure block when the library folder cannot be read.
  void assetForURL(const NSURL& url, ResultBlock resultBlock, FailureBlock failureBlock) const;

  // The library folder in force.
  static std::string libraryRoot();
  // The album names, "Saved Photos" first.
  static std::vector<std::string> albumNames();
  // The assets of one album, in file-name order.
  static std::vector<std::shared_ptr<ALAsset>> assetsInAlbum(const std::string& album);
  // The asset of a URL, looked up at once on the calling thread.
  static std::shared_ptr<ALAsset> assetAtURL(const NSURL& url);
  // The id of an album.
  static std::string groupId(const std::string& album);
  // The id of the asset that file `filename` of `album` is.
  static std::string assetId(const std::string& album, const std::string& filename);
  // Test hook: while held, assetForURL never answers (a library that hangs).
  static void setAnswersHeldForTesting(bool held);
};

}  // namespace lumra
