#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Data.h"
#include "upload/UploadPartsManager.h"

namespace lumra {

// The reads of a large upload's work file: one pass for the SHA-1 of the whole file and the MD5
// of every part, on two threads, then each part into memory that is reused from part to part,
// the next one read and digested on a helper thread while the current one is being sent.
class UploadFileReader {
 public:
  struct FileDigests {
    std::string sha1;
    // The MD5 of each part (laid out over the file size given) that the file held whole; fewer
    // than the parts when it ended early.
    std::vector<std::string> partMD5s;
  };
  struct PartBytes {
    Data bytes;
    std::string md5;
  };

  // Reads the file at path in 256 KiB chunks for its SHA-1 (bytes past fileSize too) and the MD5
  // of each part of fileSize: a helper makes the MD5s from the first part on beside the SHA-1,
  // and the calling thread, its SHA-1 done, makes those of the last parts left. Nothing when the
  // file cannot be opened or read, or when cancelled() (asked on either thread) says so at a
  // part's end.
  static std::optional<FileDigests> digest(const std::string& path, std::uint64_t fileSize,
                                           const std::function<bool()>& cancelled);

  UploadFileReader() = default;
  // Waits for a read in flight.
  ~UploadFileReader() { clear(); }
  UploadFileReader(const UploadFileReader&) = delete;
  UploadFileReader& operator=(const UploadFileReader&) = delete;

  // The bytes of part of the file at path with their MD5: the read ahead when it was of this
  // part and the file has not changed since it began, else read now. Nothing when they cannot
  // all be read.
  std::optional<PartBytes> take(const std::string& path, const UploadPartsManager::Part& part);
  // Starts reading part on a helper thread, for the next take().
  void readAhead(const std::string& path, const UploadPartsManager::Part& part);
  // The room of bytes taken before, for a later read.
  void giveBack(Data bytes);
  // Waits for a read in flight and frees the room.
  void clear();

 private:
  // What tells a file changed: its identity, size and change times.
  struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Ahead {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::optional<Stamp> stamp;
    std::future<std::optional<PartBytes>> result;
  };

  static std::optional<Stamp> stampOf(const std::string& path);
  static std::optional<PartBytes> read(const std::string& path,
                                       const UploadPartsManager::Part& part, Data room);
  // The room of the read ahead, once it ended.
  void dropAhead();

  std::optional<Ahead> ahead_;
  Data spare_;
};

}  // namespace lumra
