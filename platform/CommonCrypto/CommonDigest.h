#pragma once

// Message digests with the platform's names (CommonCrypto's CommonDigest), computed by OpenSSL's
// libcrypto. Lengths are std::size_t rather than the platform's 32-bit CC_LONG, so inputs of 4 GiB
// and more are digested whole instead of silently truncated.

#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

namespace lumra {

// Digest sizes in bytes.
inline constexpr std::size_t CC_MD5_DIGEST_LENGTH = 16;
inline constexpr std::size_t CC_SHA1_DIGEST_LENGTH = 20;
inline constexpr std::size_t CC_SHA224_DIGEST_LENGTH = 28;
inline constexpr std::size_t CC_SHA256_DIGEST_LENGTH = 32;
inline constexpr std::size_t CC_SHA384_DIGEST_LENGTH = 48;
inline constexpr std::size_t CC_SHA512_DIGEST_LENGTH = 64;

// One-shot digests: write the digest of len bytes at data into md, which must hold the digest
// length above, and return md; nullptr if libcrypto fails. data may be null when len is 0.
unsigned char* CC_MD5(const void* data, std::size_t len, unsigned char* md);
unsigned char* CC_SHA1(const void* data, std::size_t len, unsigned char* md);
unsigned char* CC_SHA256(const void* data, std::size_t len, unsigned char* md);

namespace detail {
struct EvpMdCtxFree {
  void operator()(evp_md_ctx_st* ctx) const;
};
using EvpMdCtxPtr = std::unique_ptr<evp_md_ctx_st, EvpMdCtxFree>;
}  // namespace detail

// A running digest. Unlike the platform's plain struct it owns a libcrypto context: it can be
// moved but not copied, and frees itself. Use: Init, any number of Update, Final. Final ends the
// run; a later Update fails until the next Init.
struct CC_MD5_CTX {
  detail::EvpMdCtxPtr ctx;
};
struct CC_SHA1_CTX {
  detail::EvpMdCtxPtr ctx;
};
struct CC_SHA256_CTX {
  detail::EvpMdCtxPtr ctx;
};

// Each returns 1 on success and 0 on failure (a context that was not initialised, or a libcrypto
// error), as the platform's do.
int CC_MD5_Init(CC_MD5_CTX* c);
int CC_MD5_Update(CC_MD5_CTX* c, const void* data, std::size_t len);
int CC_MD5_Final(unsigned char* md, CC_MD5_CTX* c);

int CC_SHA1_Init(CC_SHA1_CTX* c);
int CC_SHA1_Update(CC_SHA1_CTX* c, const void* data, std::size_t len);
int CC_SHA1_Final(unsigned char* md, CC_SHA1_CTX* c);

int CC_SHA256_Init(CC_SHA256_CTX* c);
int CC_SHA256_Update(CC_SHA256_CTX* c, const void* data, std::size_t len);
int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* c);

}  // namespace lumra
