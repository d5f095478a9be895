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
// Chunks read ahead of the helper's MD5s: two parts' worth, so that while the reader makes the
// MD5 of a part itself the helper still has parts to digest.
constexpr std::size_t kDigestSlots = 2 * UploadPartsManager::kPartSize / kDigestChunk;
// The reader takes a part's MD5 itself when this many chunks wait for the helper: it would soon
// wait for room, and the helper has more than a part to digest while the reader makes one.
constexpr std::size_t kReaderTakesAt = kDigestSlots - 2;

int openForReading(const std::string& path) {
  // A path cannot hold a NUL; cutting it there would read some other file.
  if (path.find('\0') != std::string::npos) return -1;
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// The MD5 of one part, made as its bytes come.
class PartMD5 {
 public:
  bool start(const UploadPartsManager::Part& part) {
    part_ = part;
    added_ = 0;
    return CC_MD5_Init(&md5_);
  }
  bool add(const std::uint8_t* bytes, std::size_t length) {
    added_ += length;
    return CC_MD5_Update(&md5_, bytes, length);
  }
  std::uint64_t index() const { return part_.index; }
  bool complete() const { return added_ == part_.length; }
  std::optional<std::string> finish() {
    unsigned char digest[CC_MD5_DIGEST_LENGTH];
    if (!CC_MD5_Final(digest, &md5_)) return std::nullopt;
    return LowerHex(digest, sizeof digest);
  }

 private:
  UploadPartsManager::Part part_;
  std::uint64_t added_ = 0;
  CC_MD5_CTX md5_;
};

// One pass over a file: the chunks the reader (which makes the SHA-1) hands to the helper for
// their parts' MD5s, and the MD5s of every part, each made by one of the two.
struct DigestPass {
  struct Chunk {
    std::uint64_t part = 0;
    std::size_t length = 0;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kDigestSlots * kDigestChunk);
  std::array<Chunk, kDigestSlots> chunks{};
  std::uint64_t filled = 0;
  std::uint64_t hashed = 0;
  bool ended = false;
  bool readerFailed = false;
  bool helperStopped = false;
  // Each written by the thread that made it, read once both are done.
  std::vector<std::optional<std::string>> md5s;

  std::uint8_t* slot(std::uint64_t chunk) {
    return bytes.data() + (chunk % kDigestSlots) * kDigestChunk;
  }
  std::size_t waiting() const { return static_cast<std::size_t>(filled - hashed); }
};

// The helper's side: the MD5s of the parts in the chunks handed over, as they come; false when a
// digest fails or cancelled() says so at a part's end.
bool digestHandedParts(DigestPass& pass, std::uint64_t fileSize,
                       const std::function<bool()>& cancelled) {
  PartMD5 md5;
  bool started = false;
  bool ok = true;
  for (std::uint64_t chunk = 0; ok; ++chunk) {
    DigestPass::Chunk next;
    {
      std::unique_lock lock(pass.mutex);
      pass.changed.wait(lock, [&] { return pass.filled > chunk || pass.ended; });
      if (pass.filled <= chunk || pass.readerFailed) break;
      next = pass.chunks[chunk % kDigestSlots];
    }
    if (!started || md5.index() != next.part) {
      started = true;
      ok =
          md5.start(UploadPartsManager::partAt(fileSize, UploadPartsManager::kPartSize, next.part));
    }
    ok = ok && md5.add(pass.slot(chunk), next.length);
    if (ok && md5.complete()) {
      pass.md5s[next.part] = md5.finish();
      ok = pass.md5s[next.part] && !cancelled();
    }
    {
      std::lock_guard lock(pass.mutex);
      ++pass.hashed;
    }
    pass.changed.notify_all();
  }
  {
    std::lock_guard lock(pass.mutex);
    pass.helperStopped = true;
  }
  pass.changed.notify_all();
  return ok;
}

}  // namespace

std::optional<UploadFileReader::FileDigests> UploadFileReader::digest(
    const std::string& path, std::uint64_t fileSize, const std::function<bool()>& cancelled) {
  FileDescriptor file(openForReading(path));
  if (file.get() < 0) return std::nullopt;
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  CC_SHA1_CTX sha1;
  if (!CC_SHA1_Init(&sha1)) return std::nullopt;

  const std::uint64_t parts = UploadPartsManager::partCount(fileSize);
  DigestPass pass;
  pass.md5s.resize(static_cast<std::size_t>(parts));
  // An empty file's one part has no bytes to wait for.
  if (fileSize == 0) pass.md5s[0] = Hash::md5WithData(Data());
  // The MD5s take longer than the SHA-1: the helper makes them, and the reader takes a part of
  // them whenever the helper falls behind, so that neither thread waits on the other for long.
  std::future<bool> helper = std::async(std::launch::async, [&pass, fileSize, &cancelled] {
    return digestHandedParts(pass, fileSize, cancelled);
  });
  std::vector<std::uint8_t> own(kDigestChunk);
  PartMD5 ownMD5;
  bool mine = false;
  bool ok = true;
  for (std::uint64_t offset = 0;;) {
    // A read never crosses into the next part, so that each chunk is of one part; bytes past
    // fileSize (the file grew since) count for the SHA-1 alone.
    const bool inParts = offset < fileSize;
    const UploadPartsManager::Part part = UploadPartsManager::partAt(
        fileSize, UploadPartsManager::kPartSize, offset / UploadPartsManager::kPartSize);
    const std::size_t want = inParts ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                           kDigestChunk, part.offset + part.length - offset))
                                     : kDigestChunk;
    std::uint8_t* into = own.data();
    {
      std::unique_lock lock(pass.mutex);
      if (inParts && offset == part.offset) {
        mine = pass.waiting() >= kReaderTakesAt;
        if (mine && !ownMD5.start(part)) {
          ok = false;
          break;
        }
      }
      if (inParts && !mine) {
        pass.changed.wait(lock,
                          [&] { return pass.waiting() < kDigestSlots || pass.helperStopped; });
        if (pass.helperStopped) break;
        into = pass.slot(pass.filled);
      }
    }
    ssize_t n;
    do {
      n = ::read(file.get(), into, want);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    const auto length = static_cast<std::size_t>(n);
    if (inParts && !mine) {
      {
        std::lock_guard lock(pass.mutex);
        pass.chunks[pass.filled % kDigestSlots] = {part.index, length};
        ++pass.filled;
      }
      pass.changed.notify_all();
    }
    if (!CC_SHA1_Update(&sha1, into, length)) {
      ok = false;
      break;
    }
    if (inParts && mine) {
      if (!ownMD5.add(into, length)) {
        ok = false;
        break;
      }
      if (ownMD5.complete()) {
        pass.md5s[part.index] = ownMD5.finish();
        if (!pass.md5s[part.index] || cancelled()) {
          ok = false;
          break;
        }
      }
    }
    offset += length;
  }
  {
    std::lock_guard lock(pass.mutex);
    pass.ended = true;
    pass.readerFailed = !ok;
  }
  pass.changed.notify_all();
  const bool helperOk = helper.get();
  unsigned char digest[CC_SHA1_DIGEST_LENGTH];
  if (!ok || !helperOk || !CC_SHA1_Final(digest, &sha1)) return std::nullopt;
  // The parts the file held whole, in order.
  std::vector<std::string> partMD5s;
  for (std::optional<std::string>& md5 : pass.md5s) {
    if (!md5) break;
    partMD5s.push_back(std::move(*md5));
  }
  return FileDigests{LowerHex(digest, sizeof digest), std::move(partMD5s)};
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
