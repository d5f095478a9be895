#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumra {

class File;
class HTTPHeaders;

// The "Content-Length" of a storage reply, as a fetch compares it with the file's length: the
// leading decimal digits of the header, 0 when there are none or no header.
std::uint64_t fetchContentLength(const HTTPHeaders& headers);

// The MD5 a listing gives a file, as 32 lower-case hex digits; nullopt for anything else (an
// empty or malformed field), in which case a copy is judged by its length alone.
std::optional<std::string> listingMD5(const std::optional<std::string>& text);

// The local copy of a server file and its partial download, with the rules every fetch of a
// file body follows: the copy lives at the file's cache path, the body being fetched beside it
// with ".download" appended, and only a copy of exactly the file's length stays at the cache
// path; where the listing gives the file's MD5, only a copy with that digest is whole.
class FileCacheCopy {
 public:
  // The copy of file; nothing when the file has no usable cache path (a SHA-1 or name that may
  // not name a path). Reading the cache path makes its folder.
  static std::optional<FileCacheCopy> of(File& file);
  // `md5` is the listing's text as given; see listingMD5.
  FileCacheCopy(std::string path, std::uint64_t length,
                const std::optional<std::string>& md5 = std::nullopt);

  const std::string& path() const { return path_; }
  std::string partialPath() const { return path_ + ".download"; }
  std::uint64_t length() const { return length_; }

  // The size of the file at the cache path or of the partial file; nothing when none is there.
  std::optional<std::uint64_t> copySize() const;
  std::optional<std::uint64_t> partialSize() const;
  // True when the copy at the cache path has exactly the file's length.
  bool isComplete() const;
  // True when the copy is complete and, where the listing gave an MD5, has that digest. The
  // digest costs one read of the copy: a match is recorded on the copy itself, so a later look
  // at the same unchanged copy costs a stat. Safe on any thread; a large copy is best judged
  // off the main one.
  bool isWhole() const;
  // Removes the copy and the partial file; missing ones are no error.
  void removeCopyAndPartial() const;
  void removeCopy() const;
  void removePartial() const;
  // Removes the copy, the partial file and the pictures made from the copy (its display copy,
  // thumbnail and icon): what a copy that is not the file leaves behind.
  void discard() const;

 private:
  // The record of a verified digest for the copy as it is now (its size and time stamp).
  std::optional<std::string> digestRecord() const;

  std::string path_;
  std::uint64_t length_;
  std::optional<std::string> md5_;
};

}  // namespace lumra
