#include "upload/UploadFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "foundation/FileDescriptor.h"
#include "foundation/Hash.h"
#include "platform/CommonCrypto/CommonDigest.h"

namespace lumra {
namespace {

constexpr std::size_t kDigestChunk = 262144;

int openForReading(const std::string& path) {
  // A path cannot hold a NUL; cutting it there would read some other file.
  if (path.find('\0') != std::string::npos) return -1;
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// The parts whose MD5s are still to be made, handed out from the first on to the helper and
// from the last on to the thread whose SHA-1 is done, until they meet.
class PartClaims {
 public:
  explicit PartClaims(std::uint64_t parts) : back_(parts) {}
  std::optional<std::uint64_t> take(bool fromBack) {
    std::lock_guard lock(mutex_);
    if (front_ >= back_) return std::nullopt;
    return fromBack ? --back_ : front_++;
  }

 private:
  std::mutex mutex_;
  std::uint64_t front_ = 0;
  std::uint64_t back_;
};

// What the threads of one pass share: the MD5 of each part that the file held whole (each
// written by the thread that claimed the part), and whether the pass has failed or was
// cancelled.
struct PartDigests {
  explicit PartDigests(std::uint64_t fileSize)
      : fileSize(fileSize),
        claims(UploadPartsManager::partCount(fileSize)),
        md5s(UploadPartsManager::partCount(fileSize)) {}
  const std::uint64_t fileSize;
  PartClaims claims;
  std::vector<std::optional<std::string>> md5s;
  std::atomic<bool> failed{false};
};

// Makes the MD5s of the parts claimed from one end, each read with pread from file, until none
// is left; a read error or cancelled() at a part's end fails the pass.
void digestClaimedParts(int file, PartDigests& digests, bool fromBack,
                        const std::function<bool()>& cancelled) {
  std::vector<std::uint8_t> chunk(kDigestChunk);
  while (!digests.failed) {
    std::optional<std::uint64_t> index = digests.claims.take(fromBack);
    if (!index) return;
    const UploadPartsManager::Part part =
        UploadPartsManager::partAt(digests.fileSize, UploadPartsManager::kPartSize, *index);
    CC_MD5_CTX md5;
    bool ok = CC_MD5_Init(&md5);
    std::uint64_t done = 0;
    while (ok && done < part.length) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), part.length - done));
      ssize_t n;
      do {
        n = ::pread(file, chunk.data(), want, static_cast<off_t>(part.offset + done));
      } while (n < 0 && errno == EINTR);
      // The file ended early: this part is not whole, and counts for nothing.
      if (n == 0) break;
      ok = n > 0 && CC_MD5_Update(&md5, chunk.data(), static_cast<std::size_t>(n));
      if (ok) done += static_cast<std::uint64_t>(n);
    }
    unsigned char digest[CC_MD5_DIGEST_LENGTH];
    if (!ok || !CC_MD5_Final(digest, &md5) || cancelled()) {
      digests.failed = true;
      return;
    }
    if (done == part.length) digests.md5s[*index] = LowerHex(digest, sizeof digest);
  }
}

}  // namespace

std::optional<UploadFileReader::FileDigests> UploadFileReader::digest(
    const std::string& path, std::uint64_t fileSize, const std::function<bool()>& cancelled) {
  FileDescriptor file(openForReading(path));
  if (file.get() < 0) return std::nullopt;
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  CC_SHA1_CTX sha1;
  if (!CC_SHA1_Init(&sha1)) return std::nullopt;

  // The MD5s take longer than the SHA-1. A helper makes them from the first part on while this
  // thread makes the SHA-1, then this thread makes those of the last parts left: the pass ends
  // when both threads are done rather than when the MD5s alone would be. The parts are read
  // again for their MD5s, close behind the SHA-1's reading, from the page cache.
  PartDigests digests(fileSize);
  std::future<void> helper = std::async(std::launch::async, [&file, &digests, &cancelled] {
    digestClaimedParts(file.get(), digests, false, cancelled);
  });
  std::vector<std::uint8_t> chunk(kDigestChunk);
  bool ok = true;
  while (!digests.failed) {
    ssize_t n;
    do {
      n = ::read(file.get(), chunk.data(), chunk.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!CC_SHA1_Update(&sha1, chunk.data(), static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  if (!ok) digests.failed = true;
  digestClaimedParts(file.get(), digests, true, cancelled);
  helper.get();
  unsigned char digest[CC_SHA1_DIGEST_LENGTH];
  if (digests.failed || !CC_SHA1_Final(digest, &sha1)) return std::nullopt;
  FileDigests result{LowerHex(digest, sizeof digest), {}};
  // The parts the file held whole, up to the first it did not (it ended early).
  for (std::optional<std::string>& md5 : digests.md5s) {
    if (!md5) break;
    result.partMD5s.push_back(std::move(*md5));
  }
  return result;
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
