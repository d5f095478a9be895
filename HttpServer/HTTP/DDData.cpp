/*
 * Thin wrappers over CommonCrypto digests, a lower-case hex formatter and a Base64 codec, each
 * working on a Data byte buffer; the digest functions size their output to the algorithm's fixed
 * digest length before hashing into it.
 */
#include "HttpServer/HTTP/DDData.h"

#include "foundation/Base64Codec.h"
#include "platform/CommonCrypto/CommonDigest.h"

namespace lumra::DDData {

Data md5Digest(const Data& data) {
  Data digest(CC_MD5_DIGEST_LENGTH);
  CC_MD5(data.data(), data.size(), digest.data());
  return digest;
}

Data sha1Digest(const Data& data) {
  Data digest(CC_SHA1_DIGEST_LENGTH);
  CC_SHA1(data.data(), data.size(), digest.data());
  return digest;
}

std::string hexStringValue(const Data& data) { return LowerHex(data); }

std::string base64Encoded(const Data& data) {
  std::string text(Base64Codec::EncodedLength(data.size(), true), '\0');
  std::size_t n = Base64Codec::Encode(data.data(), data.size(), text.data(), text.size(),
                                      Base64Codec::kStandardAlphabet, true);
  text.resize(n);
  return text;
}

Data base64Decoded(const std::string& text) {
  // Text from the first "=" onward is cut before decoding, so anything after the padding is
  // ignored; with no "=", npos keeps the whole string.
  std::size_t end = text.find('=');
  return Base64Codec::DecodeLenient(std::string_view(text).substr(0, end));
}

}  // namespace lumra::DDData
