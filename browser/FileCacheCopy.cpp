/*
 * Describes one cached copy of a file: its path, the length it must reach and the listing MD5 when
 * that MD5 is well-formed. isWhole accepts a copy of the exact length and then checks its digest.
 * A passing check is cached in an extended attribute tied to the digest, length and modification
 * time, so later checks skip the hashing. The removal helpers ignore errors, so removing files
 * that are already gone is harmless.
 */
#include "browser/FileCacheCopy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "core/File.h"
#include "core/Static.h"
#include "foundation/Hash.h"
#include "platform/CFNetwork/HTTPHeaders.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSString.h"

namespace lumra {
namespace {

// Missing paths, directories and stat errors all give nullopt rather than a size.
std::optional<std::uint64_t> regularFileSize(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

void removeIfThere(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Where a copy keeps the record of its verified digest.
constexpr const char* kDigestAttribute = "lumra.md5";

}  // namespace

// A missing header, text without leading digits or a value too large for 64 bits gives 0; "123abc"
// gives 123.
std::uint64_t fetchContentLength(const HTTPHeaders& headers) {
  std::optional<std::string> text = headers.value("Content-Length");
  if (!text) return 0;
  std::uint64_t value = 0;
  std::from_chars(text->data(), text->data() + text->size(), value);
  return value;
}

std::optional<std::string> listingMD5(const std::optional<std::string>& text) {
  // Only 32 hex digits pass, lowercased so later comparisons ignore case; anything else counts as
  // no digest.
  if (!text || text->size() != 32) return std::nullopt;
  if (!std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isxdigit(c); })) {
    return std::nullopt;
  }
  return ASCIILowercase(*text);
}

std::optional<FileCacheCopy> FileCacheCopy::of(File& file) {
  std::optional<std::string> path = file.fileCachePath();
  // No cache path, or an empty one, means there is no copy to check.
  if (!path || path->empty()) return std::nullopt;
  return FileCacheCopy(std::move(*path), file.fileLength, file.fileMD5);
}

FileCacheCopy::FileCacheCopy(std::string path, std::uint64_t length,
                             const std::optional<std::string>& md5)
    : path_(std::move(path)), length_(length), md5_(listingMD5(md5)) {}

std::optional<std::uint64_t> FileCacheCopy::copySize() const { return regularFileSize(path_); }

std::optional<std::uint64_t> FileCacheCopy::partialSize() const {
  return regularFileSize(partialPath());
}

// A missing copy compares unequal to any length, so it is never complete.
bool FileCacheCopy::isComplete() const { return copySize() == length_; }

// Dereferences md5_, so callers must have one; isWhole checks first. The record has the form
// "<md5> <length> <write-time ticks>", so rewriting the file changes the ticks and voids an old
// record.
std::optional<std::string> FileCacheCopy::digestRecord() const {
  std::error_code error;
  const std::filesystem::file_time_type written = std::filesystem::last_write_time(path_, error);
  if (error) return std::nullopt;
  return *md5_ + " " + std::to_string(length_) + " " +
         std::to_string(written.time_since_epoch().count());
}

bool FileCacheCopy::isWhole() const {
  if (!isComplete()) return false;
  // Without a usable listing digest, the length alone decides.
  if (!md5_) return true;
  NSFileManager& files = NSFileManager::defaultManager();
  // Taken before the read: a copy changed while it is hashed no longer matches its record.
  const std::optional<std::string> record = digestRecord();
  if (record && files.extendedAttributeOfItemAtPath(path_, kDigestAttribute) == record) {
    return true;
  }
  const std::optional<std::string> digest = Hash::fileMD5HashCreateWithPath(path_, 0);
  // The length is checked again after hashing, so a copy that changed size during the read fails.
  if (!digest || *digest != *md5_ || !isComplete()) return false;
  // Without a record (a file system that keeps none) the copy is hashed at each look.
  if (record) files.setExtendedAttributeOfItemAtPath(path_, kDigestAttribute, *record);
  return true;
}

void FileCacheCopy::removeCopyAndPartial() const {
  // The partial file goes first, then the copy.
  removePartial();
  removeCopy();
}

void FileCacheCopy::removeCopy() const { removeIfThere(path_); }

void FileCacheCopy::removePartial() const { removeIfThere(partialPath()); }

void FileCacheCopy::discard() const {
  removeCopyAndPartial();
  // Also removes the files kept beside the copy at its path plus each of these suffixes.
  for (const char* suffix : {Static::kSmallPicSuffix, Static::kOldSmallPicSuffix,
                             Static::kThumbSuffix, Static::kIconSuffix}) {
    removeIfThere(path_ + suffix);
  }
}

}  // namespace lumra
