#pragma once

// Digests as lower-case hexadecimal text: MD5 of text or bytes, HMAC of text under a text key,
// and MD5 or SHA-1 of a whole file read in chunks.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/CommonCrypto/CommonHMAC.h"
#include "platform/Foundation/Data.h"

namespace lumra {

class Hash {
 public:
  Hash() = delete;

  // MD5 of the text's bytes up to its first NUL: 32 hex digits.
  static std::string md5WithString(std::string_view string);
  // MD5 of all the bytes: 32 hex digits.
  static std::string md5WithData(const Data& data);

  // HMAC of data keyed with key, each taken up to its first NUL, with the algorithm numbered as
  // CCHmacAlgorithm (0 SHA-1, 1 MD5, 2 SHA-256, 3 SHA-384, 4 SHA-512, 5 SHA-224): twice the
  // digest length in hex digits. nil for any other number.
  static std::optional<std::string> hmacWithAlgo(CCHmacAlgorithm algorithm, std::string_view data,
                                                 std::string_view key);

  // MD5 (32 hex digits) or SHA-1 (40) of the file's content, read chunkSize bytes at a time
  // (0 means 262,144). An empty file gives the digest of zero bytes. nil when the file cannot be
  // opened or a read fails; the file is closed in every case.
  static std::optional<std::string> fileMD5HashCreateWithPath(const std::string& path,
                                                              std::size_t chunkSize);
  static std::optional<std::string> fileSHA1HashCreateWithPath(const std::string& path,
                                                               std::size_t chunkSize);
  // The same over files read one after another, as of one file: nil when one cannot be read.
  static std::optional<std::string> filesMD5Hash(std::span<const std::string> paths,
                                                 std::size_t chunkSize);
  static std::optional<std::string> filesSHA1Hash(std::span<const std::string> paths,
                                                  std::size_t chunkSize);
};

}  // namespace lumra
