/*
 * Serves the photo library from real folders. Album names are the subfolders of the library root,
 * and assets are built from the files in them each time they are asked for. Ids and URLs are
 * derived from an MD5 of album and file name, so a lookup by URL walks the albums again. Bytes are
 * read on demand through the representation, and thumbnails are decoded or drawn into a 75 by 75
 * bitmap. The asynchronous calls post their answers to the main thread, and two process-wide
 * hooks, a read-fault function behind a mutex and an atomic hold flag, are shared by every
 * instance.
 */
#include "platform/AssetsLibrary/ALAssetsLibrary.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/CoreGraphics/CGContext.h"
#include "platform/CoreGraphics/CGImageSource.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSThread.h"

namespace lumra {
namespace {

// Guards the read-fault hook, which getBytes may consult from any thread while
// setReadFaultForTesting replaces it.
std::mutex& assetsReadFaultMutex() {
  static std::mutex mutex;
  return mutex;
}

ALAssetRepresentation::ReadFault& assetsReadFault() {
  static ALAssetRepresentation::ReadFault fault;
  return fault;
}

std::atomic<bool>& assetsAnswersHeld() {
  static std::atomic<bool> held{false};
  return held;
}

std::string assetsUpper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The asset type of a file extension; empty for files that are no assets.
std::string assetsTypeOf(const std::string& extension) {
  std::string ext = assetsUpper(extension);
  if (ext == "JPG" || ext == "JPEG" || ext == "PNG" || ext == "GIF") return ALAssetTypePhoto;
  if (ext == "MOV" || ext == "MP4" || ext == "M4V") return ALAssetTypeVideo;
  return "";
}

std::string assetsQueryValue(const NSURL& url, const std::string& name) {
  std::string query = url.query().value_or("");
  std::size_t start = 0;
  // Walks the &-separated pairs, and the loop runs while start <= size so the last pair, with no
  // '&' after it, is still read. For "id=AB&ext=JPG" and the name "ext", the pair "id=AB" fails,
  // start moves to 6, and "ext=JPG" matches and gives "JPG". An absent query or name gives "".
  while (start <= query.size()) {
    std::size_t end = std::min(query.find('&', start), query.size());
    std::string pair = query.substr(start, end - start);
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return "";
}

std::shared_ptr<ALAsset> assetsMake(const std::string& album,
                                    const std::filesystem::directory_entry& entry) {
  std::string filename = entry.path().filename().string();
  std::string extension = PathExtension(filename);
  std::string type = assetsTypeOf(extension);
  std::error_code ec;
  // Files whose extension is no asset type, and folders or other entries that are not regular
  // files, give no asset.
  if (type.empty() || !entry.is_regular_file(ec)) return nullptr;
  std::uint64_t size = entry.file_size(ec);
  // Gone since the folder was read: file_size's error value would pass for a huge photo.
  if (ec) return nullptr;
  struct stat info {};
  // The modification time with its nanoseconds, in seconds since 1970; a failed stat dates the
  // asset 0, which puts it first in its album.
  TimeInterval modified = ::stat(entry.path().c_str(), &info) == 0
                              ? static_cast<TimeInterval>(info.st_mtim.tv_sec) +
                                    static_cast<TimeInterval>(info.st_mtim.tv_nsec) / 1e9
                              : 0;
  std::string ext = assetsUpper(extension);
  std::optional<NSURL> url =
      NSURL::URLWithString("assets-library://asset/asset." + ext +
                           "?id=" + ALAssetsLibrary::assetId(album, filename) + "&ext=" + ext);
  // A file whose name cannot make a valid URL is left out rather than given an asset without one.
  if (!url) return nullptr;
  return std::make_shared<ALAsset>(album, entry.path().string(), filename, type, Date{modified},
                                   size, *url);
}

}  // namespace

ALAssetRepresentation::ALAssetRepresentation(std::string path, std::string filename,
                                             std::uint64_t size, NSURL url)
    : path_(std::move(path)), filename_(std::move(filename)), size_(size), url_(std::move(url)) {}

std::size_t ALAssetRepresentation::getBytes(std::uint8_t* buffer, std::uint64_t offset,
                                            std::size_t length, Error* error) const {
  // Returns 0 in every failure and sets error only when the caller passed one.
  auto fail = [&] {
    if (error) {
      *error =
          Error::withDescription(ALAssetsLibraryErrorDomain, ALAssetsLibraryDataUnavailableError,
                                 "The asset's data is unavailable: " + filename_);
    }
    return std::size_t{0};
  };
  {
    std::lock_guard lock(assetsReadFaultMutex());
    // The hook is consulted under the lock and before the file is opened, so a read of any chosen
    // offset of a readable file can be made to fail.
    if (assetsReadFault() && assetsReadFault()(filename_, offset)) return fail();
  }
  std::ifstream in(path_, std::ios::binary);
  // A file that cannot be opened is an error at any offset, even one past the end, because this
  // check comes before the offset check.
  if (!in) return fail();
  // At or past the size recorded when the asset was made, the answer is 0 with no error, meaning
  // the end.
  if (offset >= size_) return 0;
  in.seekg(static_cast<std::streamoff>(offset));
  // The read is clamped to what remains of the recorded size: with size 1000, offset 900 and
  // length 500, at most 100 bytes are read. A file that has shrunk since gives fewer, counted by
  // gcount, and reaching its end sets only eofbit and failbit, not badbit, so it is no error.
  in.read(reinterpret_cast<char*>(buffer),
          static_cast<std::streamsize>(std::min<std::uint64_t>(length, size_ - offset)));
  if (in.bad()) return fail();
  return static_cast<std::size_t>(in.gcount());
}

void ALAssetRepresentation::setReadFaultForTesting(ReadFault fault) {
  std::lock_guard lock(assetsReadFaultMutex());
  assetsReadFault() = std::move(fault);
}

ALAsset::ALAsset(std::string album, std::string path, std::string filename, std::string type,
                 Date date, std::uint64_t size, NSURL url)
    : album_(std::move(album)),
      type_(std::move(type)),
      date_(date),
      representation_(std::make_shared<ALAssetRepresentation>(std::move(path), std::move(filename),
                                                              size, std::move(url))) {}

CGImageRef ALAsset::thumbnail() const {
  constexpr std::size_t kSide = 75;
  std::unique_ptr<CGContext> context = CGContext::createBitmap(kSide, kSide, 1, true);
  if (!context) return nullptr;
  const std::string& path = representation_->path();
  const std::string origin = "thumbnail of " + representation_->filename();
  if (type_ == ALAssetTypeVideo) {
    // No decoder for movies: a dark frame tinted by the file's name, with a lighter band.
    unsigned char digest[CC_MD5_DIGEST_LENGTH];
    // Each of the first three digest bytes divided by 510 gives a channel from 0 to 0.5, so the
    // frame is dark and the same path always gets the same colour.
    CC_MD5(path.data(), path.size(), digest);
    context->setRGBFillColor(digest[0] / 510.0, digest[1] / 510.0, digest[2] / 510.0, 1);
    context->fillRect(CGRectMake(0, 0, kSide, kSide));
    context->setRGBFillColor(0.8, 0.8, 0.8, 1);
    // A band 25 high across the full width, from y 25 to 50.
    context->fillRect(CGRectMake(0, 25, kSide, 25));
    return context->createImage(origin);
  }
  CGImageRef picture;
  std::error_code ec;
  std::uint64_t size = std::filesystem::file_size(path, ec);
  // The size is checked before reading, so a file larger than CGImageSource::kMaxEncodedBytes is
  // never loaded into memory and gets the grey square.
  if (!ec && size <= CGImageSource::kMaxEncodedBytes) {
    std::ifstream in(path, std::ios::binary);
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto source = CGImageSource::createWithData(std::move(bytes))) {
      picture = source->createImageAtLeast(kSide, kSide);
    }
  }
  if (!picture) {
    context->setRGBFillColor(0.6, 0.6, 0.6, 1);
    context->fillRect(CGRectMake(0, 0, kSide, kSide));
    return context->createImage(origin);
  }
  const CGFloat width = static_cast<CGFloat>(picture->width());
  const CGFloat height = static_cast<CGFloat>(picture->height());
  // The largest centred square: a 400 by 300 photo has side 300 and is cropped at (50, 0), then
  // drawn into the 75 by 75 bitmap.
  const CGFloat side = std::min(width, height);
  CGImageRef square = CGImage::createWithImageInRect(
      *picture, CGRectMake((width - side) / 2, (height - side) / 2, side, side));
  context->drawImage(CGRectMake(0, 0, kSide, kSide), square ? *square : *picture);
  return context->createImage(origin);
}

Value ALAsset::valueForProperty(const std::string& name) const {
  if (name == ALAssetPropertyType) return Value(type_);
  if (name == ALAssetPropertyDate) return Value(date_);
  if (name == ALAssetPropertyURLs) {
    std::string uti = type_ == ALAssetTypePhoto ? "public.image" : "public.movie";
    Value::Dictionary urls;
    urls.set(uti, Value(url().absoluteString()));
    return Value(std::move(urls));
  }
  return Value();
}

std::string ALAssetsLibrary::libraryRoot() {
  std::string root = Settings::value(kAssetsLibraryRootSetting);
  return root.empty() ? NSHomeDirectory() + "/Library/PhotoLibrary" : root;
}

std::vector<std::string> ALAssetsLibrary::albumNames() {
  std::vector<std::string> names;
  std::error_code ec;
  // The error-code form makes a missing or unreadable root give no names instead of throwing;
  // plain files beside the folders are skipped.
  for (const auto& entry : std::filesystem::directory_iterator(libraryRoot(), ec)) {
    if (entry.is_directory(ec)) names.push_back(entry.path().filename().string());
  }
  // Saved Photos sorts before everything else and the rest compare by bytes, so {"Trips", "Saved
  // Photos", "Art"} becomes "Saved Photos", "Art", "Trips", and upper case sorts before lower.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    bool savedA = a == ALAssetsGroupSavedPhotosName, savedB = b == ALAssetsGroupSavedPhotosName;
    return savedA != savedB ? savedA : a < b;
  });
  return names;
}

std::vector<std::shared_ptr<ALAsset>> ALAssetsLibrary::assetsInAlbum(const std::string& album) {
  std::vector<std::shared_ptr<ALAsset>> assets;
  // Names that are empty, hold a '/' or are "." or ".." are refused, so the folder read below
  // stays one level under the root.
  if (album.empty() || album.find('/') != std::string::npos || album == "." || album == "..") {
    return assets;
  }
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> entries;
  for (const auto& entry : std::filesystem::directory_iterator(libraryRoot() + "/" + album, ec)) {
    entries.push_back(entry);
  }
  // Entries are sorted by path first, so the stable sort by date below keeps file-name order among
  // files with the same modification time.
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    if (auto asset = assetsMake(album, entry)) assets.push_back(std::move(asset));
  }
  std::stable_sort(assets.begin(), assets.end(), [](const auto& a, const auto& b) {
    return a->date().secondsSince1970 < b->date().secondsSince1970;
  });
  return assets;
}

// The empty file name makes the hashed key "<album>/".
std::string ALAssetsLibrary::groupId(const std::string& album) { return assetId(album, ""); }

std::string ALAssetsLibrary::assetId(const std::string& album, const std::string& filename) {
  std::string key = album + "/" + filename;
  unsigned char digest[CC_MD5_DIGEST_LENGTH];
  CC_MD5(key.data(), key.size(), digest);
  // 16 digest bytes give 32 upper-case hex digits, split 8-4-4-4-12 (8 + 4 + 4 + 4 + 12 = 32) in
  // the shape of a UUID.
  std::string hex = assetsUpper(LowerHex(digest, sizeof digest));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::shared_ptr<ALAsset> ALAssetsLibrary::assetAtURL(const NSURL& url) {
  // Only assets-library URLs with a non-empty id are looked up, and each lookup lists every album
  // and builds all its assets again.
  if (url.scheme().value_or("") != "assets-library") return nullptr;
  std::string id = assetsQueryValue(url, "id");
  if (id.empty()) return nullptr;
  for (const std::string& album : albumNames()) {
    for (auto& asset : assetsInAlbum(album)) {
      if (assetsQueryValue(asset->url(), "id") == id) return asset;
    }
  }
  return nullptr;
}

void ALAssetsLibrary::setAnswersHeldForTesting(bool held) { assetsAnswersHeld() = held; }

void ALAssetsLibrary::assetForURL(const NSURL& url, ResultBlock resultBlock,
                                  FailureBlock failureBlock) const {
  // While held, neither block is ever called.
  if (assetsAnswersHeld()) return;
  std::error_code ec;
  // The lookup runs on the calling thread before the post, and the main-thread block sees only the
  // captured flag and asset. A root that exists but is not a folder counts as unreadable.
  bool readable = std::filesystem::is_directory(libraryRoot(), ec);
  std::shared_ptr<ALAsset> asset = readable ? assetAtURL(url) : nullptr;
  performOnMainThread(
      [readable, asset, resultBlock = std::move(resultBlock),
       failureBlock = std::move(failureBlock)] {
        if (readable) {
          if (resultBlock) resultBlock(asset);
        } else if (failureBlock) {
          failureBlock(Error::withDescription(ALAssetsLibraryErrorDomain,
                                              ALAssetsLibraryDataUnavailableError,
                                              "The photo library cannot be read"));
        }
      },
      false);
}

void ALAssetsLibrary::enumerateGroupsWithTypes(unsigned types, GroupBlock groupBlock,
                                               FailureBlock failureBlock) const {
  performOnMainThread(
      [types, groupBlock = std::move(groupBlock), failureBlock = std::move(failureBlock)] {
        std::error_code ec;
        // The denied setting and the folder are checked when the block runs on the main thread,
        // not when the call is made.
        const bool denied = Settings::boolValue(kAssetsLibraryDeniedSetting);
        // Denied is reported even when the folder is readable, and its error code takes precedence
        // over the unavailable one.
        if (denied || !std::filesystem::is_directory(libraryRoot(), ec)) {
          if (failureBlock) {
            failureBlock(denied ? Error::withDescription(ALAssetsLibraryErrorDomain,
                                                         ALAssetsLibraryAccessUserDeniedError,
                                                         "User denied access")
                                : Error::withDescription(ALAssetsLibraryErrorDomain,
                                                         ALAssetsLibraryDataUnavailableError,
                                                         "The photo library cannot be read"));
          }
          return;
        }
        if (!groupBlock) return;
        bool stop = false;
        for (const std::string& album : albumNames()) {
          unsigned type =
              album == ALAssetsGroupSavedPhotosName ? ALAssetsGroupSavedPhotos : ALAssetsGroupAlbum;
          // A bit test on the album's type: with types set to ALAssetsGroupSavedPhotos (16),
          // ordinary albums (type 2) are skipped, while ALAssetsGroupAll passes both.
          if ((types & type) == 0) continue;
          // A group's assets are read as it is delivered, so each group reflects its folder at
          // that moment.
          groupBlock(std::make_shared<ALAssetsGroup>(album, type, assetsInAlbum(album)), &stop);
          if (stop) return;
        }
        // The nullptr end call is made only when the block never set stop.
        groupBlock(nullptr, &stop);
      },
      false);
}

}  // namespace lumra
