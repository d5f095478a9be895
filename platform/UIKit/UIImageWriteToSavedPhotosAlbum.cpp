/*
 * Saves an image to the saved-photos album folder as a JPEG at quality 0.9, named one past the
 * highest IMG_ number already there. savePhoto does the work synchronously on the caller's thread
 * and returns an error or nothing; UIImageWriteToSavedPhotosAlbum then hands that outcome to the
 * completion on the main thread.
 */
#include "platform/UIKit/UIImageWriteToSavedPhotosAlbum.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra {
namespace {

// Camera-roll quality: the album keeps JPEGs.
constexpr double kSavedPhotoQuality = 0.9;

// The number of a name "IMG_<digits>.JPG" (any case), else nothing.
std::optional<unsigned long> savedPhotoNumber(const std::string& name) {
  // Nine characters is the shortest match: "IMG_" plus one digit plus ".JPG".
  if (name.size() < 9 || name.compare(0, 4, "IMG_") != 0) return std::nullopt;
  const std::string extension = name.substr(name.size() - 4);
  if (extension != ".JPG" && extension != ".jpg") return std::nullopt;
  const std::string digits = name.substr(4, name.size() - 8);
  // At most nine digits keeps stoul in range; "IMG_0042.JPG" gives 42.
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoul(digits);
}

std::optional<Error> savePhoto(const std::shared_ptr<const UIImage>& image) {
  // A denied album fails before any encoding is done.
  if (Settings::boolValue(kAssetsLibraryDeniedSetting)) {
    return Error::withDescription(ALAssetsLibraryErrorDomain, ALAssetsLibraryAccessUserDeniedError,
                                  "User denied access");
  }
  std::optional<Data> jpeg;
  // An image without contents, or whose decode fails, yields the invalid-data error.
  if (image && image->contents) {
    jpeg = UIImageJPEGRepresentation(*image->contents, kSavedPhotoQuality);
  }
  if (!jpeg) {
    return Error::withDescription(ALAssetsLibraryErrorDomain, ALAssetsLibraryWriteInvalidDataError,
                                  "The image has no picture data");
  }
  // Two saves at once must not pick the same number.
  static std::mutex mutex;
  // The lock covers both the scan and the write, so the chosen number is still unused when the
  // file is written.
  std::lock_guard lock(mutex);
  const std::filesystem::path album =
      std::filesystem::path(ALAssetsLibrary::libraryRoot()) / ALAssetsGroupSavedPhotosName;
  std::error_code ec;
  std::filesystem::create_directories(album, ec);
  unsigned long last = 0;
  // Other files count as 0 and gaps are not reused: IMG_0001 and IMG_0007 lead to IMG_0008.
  for (const auto& entry : std::filesystem::directory_iterator(album, ec)) {
    last = std::max(last, savedPhotoNumber(entry.path().filename().string()).value_or(0));
  }
  char name[32];
  // Padded to four digits; past 9999 the name just grows, as in IMG_10000.JPG.
  std::snprintf(name, sizeof name, "IMG_%04lu.JPG", last + 1);
  Error error;
  // A directory error or a failed write both give the write-failed error.
  if (ec || !DataWriteToFile(*jpeg, (album / name).string(), true, &error)) {
    return Error::withDescription(ALAssetsLibraryErrorDomain, ALAssetsLibraryWriteFailedError,
                                  "The photo could not be written");
  }
  return std::nullopt;
}

}  // namespace

void UIImageWriteToSavedPhotosAlbum(const std::shared_ptr<const UIImage>& image,
                                    UIImageSavedCompletion completion) {
  std::optional<Error> error = savePhoto(image);
  if (!completion) return;
  performOnMainThread(
      [error = std::move(error), completion = std::move(completion)] {
        // The completion gets a null pointer on success.
        completion(error ? &*error : nullptr);
      },
      false);
}

}  // namespace lumra
