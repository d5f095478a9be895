#pragma once

// Keyed digests (HMAC, RFC 2104) with the platform's names (CommonCrypto's CommonHMAC), computed
// by OpenSSL's libcrypto.

#include <cstddef>
#include <cstdint>

namespace lumra {

// The platform's algorithm numbers.
using CCHmacAlgorithm = std::uint32_t;
enum : CCHmacAlgorithm {
  kCCHmacAlgSHA1 = 0,
  kCCHmacAlgMD5 = 1,
  kCCHmacAlgSHA256 = 2,
  kCCHmacAlgSHA384 = 3,
  kCCHmacAlgSHA512 = 4,
  kCCHmacAlgSHA224 = 5,
};

// The MAC length in bytes of an algorithm (its digest length); 0 for a number not listed above.
std::size_t CCHmacOutputLength(CCHmacAlgorithm algorithm);

// Writes the HMAC of data under key into macOut, which must hold CCHmacOutputLength(algorithm)
// bytes. key and data may be null when their length is 0. Unlike the platform, an unknown
// algorithm number is not undefined: nothing is written and the answer is false, as for a key
// of 2 GiB or more (more than libcrypto takes) and a libcrypto failure.
bool CCHmac(CCHmacAlgorithm algorithm, const void* key, std::size_t keyLength, const void* data,
            std::size_t dataLength, void* macOut);

}  // namespace lumra
