#include "foundation/LumraEncode.h"

#include <stdexcept>

#include "foundation/Base64.h"
#include "foundation/Hash.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/CommonCrypto/CommonHMAC.h"

namespace lumra::LumraEncode {

namespace {

bool PassesUnescaped(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void AppendEscape(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0f];
}

}  // namespace

std::string MD5EncodedString(const Data& data) {
  std::string hex = Hash::md5WithData(data);
  for (char& c : hex) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return hex;
}

std::string MD5EncodedString(std::string_view string) {
  return MD5EncodedString(DataFromString(string));
}

Data HMACSHA1EncodedDataWithKey(const Data& data, std::string_view key) {
  Data mac(CC_SHA1_DIGEST_LENGTH);
  // Only a broken libcrypto fails here: a setup fault.
  if (!CCHmac(kCCHmacAlgSHA1, key.data(), key.size(), data.data(), data.size(), mac.data())) {
    throw std::runtime_error("libcrypto cannot compute HMAC-SHA1");
  }
  return mac;
}

Data HMACSHA1EncodedDataWithKey(std::string_view string, std::string_view key) {
  return HMACSHA1EncodedDataWithKey(DataFromString(string), key);
}

std::string base64EncodedString(const Data& data) { return Base64::base64EncodedString(data); }

std::string base64EncodedString(std::string_view string) {
  return Base64::base64EncodedString(DataFromString(string));
}

std::optional<std::string> URLEncodedStringWithCFStringEncoding(std::string_view string,
                                                                CFStringEncoding encoding) {
  if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingISOLatin1) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(string.size() * 3);
  for (std::size_t i = 0; i < string.size(); ++i) {
    const auto c = static_cast<unsigned char>(string[i]);
    if (PassesUnescaped(c)) {
      out += static_cast<char>(c);
    } else if (c < 0x80 || encoding == kCFStringEncodingUTF8) {
      AppendEscape(out, c);
    } else {
      // Latin-1 holds U+0080..U+00FF, whose UTF-8 forms are C2 or C3 and one continuation byte;
      // any other sequence is a character Latin-1 lacks, or not UTF-8 at all.
      if ((c != 0xC2 && c != 0xC3) || i + 1 >= string.size()) return std::nullopt;
      const auto next = static_cast<unsigned char>(string[i + 1]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      AppendEscape(out, static_cast<unsigned char>(((c & 0x1F) << 6) | (next & 0x3F)));
      ++i;
    }
  }
  return out;
}

std::string URLEncodedString(std::string_view string) {
  return *URLEncodedStringWithCFStringEncoding(string, kCFStringEncodingUTF8);
}

}  // namespace lumra::LumraEncode
