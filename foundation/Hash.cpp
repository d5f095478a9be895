/*
 * Computes MD5 and HMAC digests of text or bytes held in memory, and MD5 or SHA-1 digests of whole
 * files, all returned as hex text. Text inputs are cut at their first NUL before hashing, while
 * Data is hashed whole. Every file method wraps its path or paths in a span and passes it to
 * DigestFiles. DigestFiles streams each file's content, one file after another, into one running
 * digest, so several files hash as their concatenation would. File failures answer nullopt, but
 * MD5 of memory throws instead.
 */
#include "foundation/Hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "foundation/FileDescriptor.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/Foundation/Data.h"

namespace lumra {

namespace {

// 256 KiB, used whenever a caller passes a chunk size of 0.
constexpr std::size_t kDefaultChunkSize = 262144;

std::string Md5Hex(const void* bytes, std::size_t length) {
  unsigned char digest[CC_MD5_DIGEST_LENGTH];
  // Only a libcrypto set up without MD5 (a FIPS-only configuration) fails here: a setup fault.
  if (!CC_MD5(bytes, length, digest)) throw std::runtime_error("libcrypto cannot compute MD5");
  return LowerHex(digest, sizeof digest);
}

// When there is no NUL, find answers npos and substr(0, npos) keeps the whole text.
std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// Feeds the files, one after another, to a running digest one chunk at a time through one reused
// buffer.
template <typename Context, std::size_t kLength>
std::optional<std::string> DigestFiles(std::span<const std::string> paths, std::size_t chunkSize,
                                       int (*init)(Context*),
                                       int (*update)(Context*, const void*, std::size_t),
                                       int (*final)(unsigned char*, Context*)) {
  if (chunkSize == 0) chunkSize = kDefaultChunkSize;
  // Allocated once and reused for every read of every file.
  std::vector<std::uint8_t> buffer(chunkSize);
  Context context;
  if (!init(&context)) return std::nullopt;
  for (const std::string& path : paths) {
    // A path cannot hold a NUL; cutting it there would digest some other file.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    // O_CLOEXEC keeps the descriptor from passing into any program this process executes.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
      ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
      if (n < 0) {
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      // End of file: an empty file adds no bytes, so one empty path gives the digest of zero
      // bytes.
      if (n == 0) break;
      if (!update(&context, buffer.data(), static_cast<std::size_t>(n))) return std::nullopt;
    }
  }
  unsigned char digest[kLength];
  if (!final(digest, &context)) return std::nullopt;
  return LowerHex(digest, kLength);
}

}  // namespace

std::string Hash::md5WithString(std::string_view string) {
  string = UpToNul(string);
  return Md5Hex(string.data(), string.size());
}

std::string Hash::md5WithData(const Data& data) { return Md5Hex(data.data(), data.size()); }

std::optional<std::string> Hash::hmacWithAlgo(CCHmacAlgorithm algorithm, std::string_view data,
                                              std::string_view key) {
  // An algorithm number the library does not know has output length 0 and answers nil.
  const std::size_t length = CCHmacOutputLength(algorithm);
  if (length == 0) return std::nullopt;
  data = UpToNul(data);
  key = UpToNul(key);
  // Sized for the largest output, SHA-512's 64 bytes; only the first length bytes are written out
  // as hex.
  unsigned char mac[CC_SHA512_DIGEST_LENGTH];
  if (!CCHmac(algorithm, key.data(), key.size(), data.data(), data.size(), mac)) {
    return std::nullopt;
  }
  return LowerHex(mac, length);
}

std::optional<std::string> Hash::fileMD5HashCreateWithPath(const std::string& path,
                                                           std::size_t chunkSize) {
  // A one-element span over the path, so one file hashes exactly as a list holding only that file.
  return filesMD5Hash(std::span(&path, 1), chunkSize);
}

std::optional<std::string> Hash::fileSHA1HashCreateWithPath(const std::string& path,
                                                            std::size_t chunkSize) {
  return filesSHA1Hash(std::span(&path, 1), chunkSize);
}

std::optional<std::string> Hash::filesMD5Hash(std::span<const std::string> paths,
                                              std::size_t chunkSize) {
  return DigestFiles<CC_MD5_CTX, CC_MD5_DIGEST_LENGTH>(paths, chunkSize, CC_MD5_Init, CC_MD5_Update,
                                                       CC_MD5_Final);
}

std::optional<std::string> Hash::filesSHA1Hash(std::span<const std::string> paths,
                                               std::size_t chunkSize) {
  return DigestFiles<CC_SHA1_CTX, CC_SHA1_DIGEST_LENGTH>(paths, chunkSize, CC_SHA1_Init,
                                                         CC_SHA1_Update, CC_SHA1_Final);
}

}  // namespace lumra
