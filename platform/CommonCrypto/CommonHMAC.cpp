/*
 * Maps the platform's HMAC algorithm numbers onto libcrypto digests and computes each MAC in a
 * single HMAC call, checking the written length against the table.
 */
#include "platform/CommonCrypto/CommonHMAC.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/CommonCrypto/LibcryptoSetup.h"

namespace lumra {

namespace {

// type is called on each use to get the digest, and length is both the reported output length and
// the size the result must have.
struct Algorithm {
  const EVP_MD* (*type)();
  std::size_t length;
};

// Indexed by the algorithm number.
constexpr Algorithm kAlgorithms[] = {
    {EVP_sha1, CC_SHA1_DIGEST_LENGTH},     {EVP_md5, CC_MD5_DIGEST_LENGTH},
    {EVP_sha256, CC_SHA256_DIGEST_LENGTH}, {EVP_sha384, CC_SHA384_DIGEST_LENGTH},
    {EVP_sha512, CC_SHA512_DIGEST_LENGTH}, {EVP_sha224, CC_SHA224_DIGEST_LENGTH},
};

// The number is unsigned, so one comparison rejects every value past the table: 6 or 0xFFFFFFFF
// both give nullptr.
const Algorithm* Find(CCHmacAlgorithm algorithm) {
  if (algorithm >= std::size(kAlgorithms)) return nullptr;
  return &kAlgorithms[algorithm];
}

}  // namespace

std::size_t CCHmacOutputLength(CCHmacAlgorithm algorithm) {
  const Algorithm* a = Find(algorithm);
  return a ? a->length : 0;
}

bool CCHmac(CCHmacAlgorithm algorithm, const void* key, std::size_t keyLength, const void* data,
            std::size_t dataLength, void* macOut) {
  const Algorithm* a = Find(algorithm);
  // Runs before any libcrypto use, including on calls that are then refused.
  LibcryptoSetUp();
  // libcrypto takes the key length as an int.
  if (!a || keyLength > INT_MAX) return false;
  // libcrypto refuses a null key even when it is empty.
  static const unsigned char kNothing = 0;
  if (!key) key = &kNothing;
  if (!data) data = &kNothing;
  unsigned int written = 0;
  if (!HMAC(a->type(), key, static_cast<int>(keyLength), static_cast<const unsigned char*>(data),
            dataLength, static_cast<unsigned char*>(macOut), &written)) {
    return false;
  }
  // A length other than the table's counts as a failure.
  return written == a->length;
}

}  // namespace lumra
