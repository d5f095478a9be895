#include "upload/UploadFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "foundation/FileDescriptor.h"
#include "foundation/Hash.h"
#include "platform/CommonCrypto/CommonDigest.h"

namespace lumra {
namespace {

constexpr std::size_t kDigestChunk = 262144;
// Chunks read ahead of the MD5s: the reader and the SHA-1 wait for them only when this many
// are pending.
constexpr std::size_t kDigestSlots = 8;

int openForReading(const std::string& path) {
  // A path cannot hold a NUL; cutting it there would read some other file.
  if (path.find('\0') != std::string::npos) return -1;
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// The chunks of one pass over a file, handed from the thread that reads them (and makes the
// SHA-1) to the one that makes the part MD5s.
struct DigestRing {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kDigestSlots * kDigestChunk);
  std::array<std::size_t, kDigestSlots> lengths{};
  std::uint64_t filled = 0;
  std::uint64_t hashed = 0;
  bool ended = false;
  bool md5Stopped = false;

  std::uint8_t* slot(std::uint64_t chunk) {
    return bytes.data() + (chunk % kDigestSlots) * kDigestChunk;
  }
};

// The part MD5s of the chunks in ring, as they come; nothing when a digest fails or
// cancelled() says so at a part's end.
std::optional<std::vector<std::string>> digestParts(DigestRing& ring, std::uint64_t fileSize,
                                                    const std::function<bool()>& cancelled) {
  const std::uint64_t parts = UploadPartsManager::partCount(fileSize);
  std::vector<std::string> md5s;
  CC_MD5_CTX md5;
  UploadPartsManager::Part part =
      UploadPartsManager::partAt(fileSize, UploadPartsManager::kPartSize, 0);
  std::uint64_t inPart = 0;
  // Closes every part that the bytes so far complete (an empty one at once).
  auto closeParts = [&]() -> bool {
    while (md5s.size() < parts && inPart == part.length) {
      unsigned char digest[CC_MD5_DIGEST_LENGTH];
      if (!CC_MD5_Final(digest, &md5) || !CC_MD5_Init(&md5)) return false;
      md5s.push_back(LowerHex(digest, sizeof digest));
      if (cancelled()) return false;
      part = UploadPartsManager::partAt(fileSize, UploadPartsManager::kPartSize, part.index + 1);
      inPart = 0;
    }
    return true;
  };
  bool ok = CC_MD5_Init(&md5) && closeParts();
  for (std::uint64_t chunk = 0; ok; ++chunk) {
    std::size_t length;
    {
      std::unique_lock lock(ring.mutex);
      ring.changed.wait(lock, [&] { return ring.filled > chunk || ring.ended; });
      if (ring.filled <= chunk) break;
      length = ring.lengths[chunk % kDigestSlots];
    }
    const std::uint8_t* bytes = ring.slot(chunk);
    // Bytes past fileSize (the file grew since) count for the SHA-1 alone.
    while (ok && length > 0 && md5s.size() < parts) {
      const auto take =
          static_cast<std::size_t>(std::min<std::uint64_t>(length, part.length - inPart));
      ok = CC_MD5_Update(&md5, bytes, take);
      bytes += take;
      length -= take;
      inPart += take;
      ok = ok && closeParts();
    }
    {
      std::lock_guard lock(ring.mutex);
      ++ring.hashed;
    }
    ring.changed.notify_all();
  }
  {
    std::lock_guard lock(ring.mutex);
    ring.md5Stopped = true;
  }
  ring.changed.notify_all();
  if (!ok) return std::nullopt;
  return md5s;
}

}  // namespace

std::optional<UploadFileReader::FileDigests> UploadFileReader::digest(
    const std::string& path, std::uint64_t fileSize, const std::function<bool()>& cancelled) {
  FileDescriptor file(openForReading(path));
  if (file.get() < 0) return std::nullopt;
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  CC_SHA1_CTX sha1;
  if (!CC_SHA1_Init(&sha1)) return std::nullopt;

  // The MD5s take longer than the SHA-1: on a thread of their own they cost no time of the pass.
  DigestRing ring;
  std::future<std::optional<std::vector<std::string>>> md5s =
      std::async(std::launch::async,
                 [&ring, fileSize, &cancelled] { return digestParts(ring, fileSize, cancelled); });
  bool ok = true;
  for (std::uint64_t chunk = 0;; ++chunk) {
    {
      std::unique_lock lock(ring.mutex);
      ring.changed.wait(
          lock, [&] { return ring.filled - ring.hashed < kDigestSlots || ring.md5Stopped; });
      if (ring.md5Stopped) break;
    }
    std::uint8_t* slot = ring.slot(chunk);
    ssize_t n;
    do {
      n = ::read(file.get(), slot, kDigestChunk);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    {
      std::lock_guard lock(ring.mutex);
      ring.lengths[chunk % kDigestSlots] = static_cast<std::size_t>(n);
      ++ring.filled;
    }
    ring.changed.notify_all();
    if (!CC_SHA1_Update(&sha1, slot, static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  {
    std::lock_guard lock(ring.mutex);
    ring.ended = true;
  }
  ring.changed.notify_all();
  std::optional<std::vector<std::string>> partMD5s = md5s.get();
  unsigned char digest[CC_SHA1_DIGEST_LENGTH];
  if (!ok || !partMD5s || !CC_SHA1_Final(digest, &sha1)) return std::nullopt;
  return FileDigests{LowerHex(digest, sizeof digest), std::move(*partMD5s)};
}

std::optional<UploadFileReader::PartBytes> UploadFileReader::read(
    const std::string& path, const UploadPartsManager::Part& part, Data room) {
  FileDescriptor file(openForReading(path));
  if (file.get() < 0) return std::nullopt;
  PartBytes read{std::move(room), {}};
  // Grows only the first time: a part's room is not zero-filled again for every part.
  read.bytes.resize(static_cast<std::size_t>(part.length));
  for (std::size_t done = 0; done < read.bytes.size();) {
    ssize_t n = ::pread(file.get(), read.bytes.data() + done, read.bytes.size() - done,
                        static_cast<off_t>(part.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  read.md5 = Hash::md5WithData(read.bytes);
  return read;
}

std::optional<UploadFileReader::Stamp> UploadFileReader::stampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  auto nanoseconds = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return Stamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
               static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
               nanoseconds(info.st_ctim)};
}

std::optional<UploadFileReader::PartBytes> UploadFileReader::take(
    const std::string& path, const UploadPartsManager::Part& part) {
  // A file written to since the read ahead began is read again: the check of a part against its
  // digest is of the bytes as they are when it goes.
  if (ahead_ && ahead_->path == path && ahead_->offset == part.offset &&
      ahead_->length == part.length && ahead_->stamp && stampOf(path) == ahead_->stamp) {
    std::optional<PartBytes> read = ahead_->result.get();
    ahead_.reset();
    return read;
  }
  dropAhead();
  return read(path, part, std::move(spare_));
}

void UploadFileReader::readAhead(const std::string& path, const UploadPartsManager::Part& part) {
  dropAhead();
  std::optional<Stamp> stamp = stampOf(path);
  ahead_ =
      Ahead{path, part.offset, part.length, stamp,
            std::async(std::launch::async, &UploadFileReader::read, path, part, std::move(spare_))};
}

void UploadFileReader::giveBack(Data bytes) {
  if (bytes.capacity() > spare_.capacity()) spare_ = std::move(bytes);
}

void UploadFileReader::clear() {
  dropAhead();
  spare_ = Data();
}

void UploadFileReader::dropAhead() {
  if (!ahead_) return;
  std::optional<PartBytes> read = ahead_->result.get();
  ahead_.reset();
  if (read) giveBack(std::move(read->bytes));
}

}  // namespace lumra
