#include "foundation/LumraEncode.h"

#include <stdexcept>

#include "foundation/Base64.h"
#include "foundation/Hash.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/CommonCrypto/CommonHMAC.h"
#include "platform/Foundation/NSURL.h"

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
  if (encoding != kCFStringEncodingUTF8) {
    // Escaped characters are converted to the encoding first; only the platform escaper knows
    // every encoding. Its RFC 2396 set plus these leave the same unreserved characters alone.
    static constexpr std::string_view kAlsoEscaped = "\xEF\xBF\xBC=,!$&'()*+;@?\n\"<>#\t :/";
    return CFURLCreateStringByAddingPercentEscapes(string, "", kAlsoEscaped, encoding);
  }
  // UTF-8 is every caller's encoding: escape byte by byte, which also keeps any byte string
  // encodable.
  std::string out;
  out.reserve(string.size() * 3);
  for (char ch : string) {
    const auto c = static_cast<unsigned char>(ch);
    if (PassesUnescaped(c)) {
      out += ch;
    } else {
      AppendEscape(out, c);
    }
  }
  return out;
}

std::string URLEncodedString(std::string_view string) {
  return *URLEncodedStringWithCFStringEncoding(string, kCFStringEncodingUTF8);
}

}  // namespace lumra::LumraEncode
