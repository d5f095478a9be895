/*
 * Implements the platform-named digest calls on libcrypto's EVP interface. The one-shot functions
 * hand the whole input to EVP_Digest. The running contexts share three helpers, each taking the
 * unique_ptr-held EVP_MD_CTX by reference. Init makes the context on first use, and Final releases
 * it, so whether a context is present is what tells Update and Final that a run is open.
 */
#include "platform/CommonCrypto/CommonDigest.h"

#include <openssl/evp.h>

namespace lumra {

// Defined here so the header needs no OpenSSL include, only the forward-declared context type.
void detail::EvpMdCtxFree::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

namespace {

// Returns md when EVP_Digest succeeds and nullptr otherwise; the written length is not asked for,
// as md is sized by the caller's choice of digest.
unsigned char* OneShot(const EVP_MD* type, const void* data, std::size_t len, unsigned char* md) {
  static const unsigned char kNothing = 0;
  if (!data) data = &kNothing;  // libcrypto wants a pointer even for zero bytes
  return EVP_Digest(data, len, md, nullptr, type, nullptr) == 1 ? md : nullptr;
}

// Reuses a context left from an earlier run, so Init in the middle of a run restarts it; on
// failure the context is dropped, making later Update and Final return 0.
int Init(detail::EvpMdCtxPtr& ctx, const EVP_MD* type) {
  if (!ctx) ctx.reset(EVP_MD_CTX_new());
  if (!ctx) return 0;
  if (EVP_DigestInit_ex(ctx.get(), type, nullptr) != 1) {
    ctx.reset();
    return 0;
  }
  return 1;
}

int Update(detail::EvpMdCtxPtr& ctx, const void* data, std::size_t len) {
  if (!ctx) return 0;
  // Returning early here lets a null data pointer with zero length pass without reaching
  // libcrypto.
  if (len == 0) return 1;
  return EVP_DigestUpdate(ctx.get(), data, len) == 1 ? 1 : 0;
}

int Final(unsigned char* md, detail::EvpMdCtxPtr& ctx) {
  if (!ctx) return 0;
  int ok = EVP_DigestFinal_ex(ctx.get(), md, nullptr) == 1 ? 1 : 0;
  // The context is released whether or not the final step succeeded.
  ctx.reset();
  return ok;
}

}  // namespace

unsigned char* CC_MD5(const void* data, std::size_t len, unsigned char* md) {
  return OneShot(EVP_md5(), data, len, md);
}
unsigned char* CC_SHA1(const void* data, std::size_t len, unsigned char* md) {
  return OneShot(EVP_sha1(), data, len, md);
}
unsigned char* CC_SHA256(const void* data, std::size_t len, unsigned char* md) {
  return OneShot(EVP_sha256(), data, len, md);
}

int CC_MD5_Init(CC_MD5_CTX* c) { return Init(c->ctx, EVP_md5()); }
int CC_MD5_Update(CC_MD5_CTX* c, const void* data, std::size_t len) {
  return Update(c->ctx, data, len);
}
int CC_MD5_Final(unsigned char* md, CC_MD5_CTX* c) { return Final(md, c->ctx); }

int CC_SHA1_Init(CC_SHA1_CTX* c) { return Init(c->ctx, EVP_sha1()); }
int CC_SHA1_Update(CC_SHA1_CTX* c, const void* data, std::size_t len) {
  return Update(c->ctx, data, len);
}
int CC_SHA1_Final(unsigned char* md, CC_SHA1_CTX* c) { return Final(md, c->ctx); }

int CC_SHA256_Init(CC_SHA256_CTX* c) { return Init(c->ctx, EVP_sha256()); }
int CC_SHA256_Update(CC_SHA256_CTX* c, const void* data, std::size_t len) {
  return Update(c->ctx, data, len);
}
int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* c) { return Final(md, c->ctx); }

}  // namespace lumra
