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

// The local copy of a server file and its partial download, with the rules every fetch of a
// file body follows: the copy lives at the file's cache path, the body being fetched beside it
// with ".download" appended, and only a copy of exactly the file's length stays at the cache
// path.
class FileCacheCopy {
 public:
  // The copy of file; nothing when the file has no usable cache path (a SHA-1 or name that may
  // not name a path). Reading the cache path makes its folder.
  static std::optional<FileCacheCopy> of(File& file);
  FileCacheCopy(std::string path, std::uint64_t length);

  const std::string& path() const { return path_; }
  std::string partialPath() const { return path_ + ".download"; }
  std::uint64_t length() const { return length_; }

  // The size of the file at the cache path or of the partial file; nothing when none is there.
  std::optional<std::uint64_t> copySize() const;
  std::optional<std::uint64_t> partialSize() const;
  // True when the copy at the cache path has exactly the file's length.
  bool isComplete() const;
  // Removes the copy and the partial file; missing ones are no error.
  void removeCopyAndPartial() const;
  void removeCopy() const;
  void removePartial() const;

 private:
  std::string path_;
  std::uint64_t length_;
};

}  // namespace lumra
