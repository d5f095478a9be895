/*
 * Checks LumraEncode: upper-case MD5, raw HMAC-SHA1 digests, Base64, and percent-encoding of text
 * as UTF-8 or after conversion to another CoreFoundation string encoding. Unlike Hash, its text
 * overloads keep bytes after a NUL; URLEncodedStringWithCFStringEncoding returns nullopt when the
 * text cannot be converted or the encoding is unknown.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "foundation/Hash.h"
#include "foundation/LumraEncode.h"

namespace lumra {
namespace {

using namespace std::string_literals;

// Lower-case hex of raw bytes, so a 20-byte digest prints as 40 characters for comparison with a
// known value.
std::string Hex(const Data& data) {
  std::string hex;
  for (std::uint8_t b : data) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 0x0f];
  }
  return hex;
}

TEST(LumraEncodeTest, Md5IsUpperCaseAndTakesEveryByte) {
  EXPECT_EQ(LumraEncode::MD5EncodedString("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(LumraEncode::MD5EncodedString(DataFromString("abc")),
            "900150983CD24FB0D6963F7D28E17F72");
  // Unlike Hash::md5WithString, text is not cut at a NUL.
  EXPECT_EQ(LumraEncode::MD5EncodedString("ab\0cd"s),
            LumraEncode::MD5EncodedString(DataFromString("ab\0cd"s)));
  // A hash of the cut text would make these equal, so this shows the whole string is hashed.
  EXPECT_NE(LumraEncode::MD5EncodedString("ab\0cd"s), LumraEncode::MD5EncodedString("ab"));
}

TEST(LumraEncodeTest, HmacSha1IsTheRawDigestUnderTheWholeKey) {
  // RFC 2202 case 2.
  const Data mac = LumraEncode::HMACSHA1EncodedDataWithKey("what do ya want for nothing?", "Jefe");
  EXPECT_EQ(Hex(mac), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(LumraEncode::HMACSHA1EncodedDataWithKey(DataFromString("what do ya want for nothing?"),
                                                    "Jefe"),
            mac);
  EXPECT_NE(LumraEncode::HMACSHA1EncodedDataWithKey("what do ya want for nothing?", "Jefe\0x"s),
            mac);
  // The token-swap header form: Base64 of the raw digest.
  EXPECT_EQ(LumraEncode::base64EncodedString(mac), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
}

// Padding follows input length: six bytes need none, five bytes end in one =, and empty input
// gives an empty string.
TEST(LumraEncodeTest, Base64OfTextIsBase64OfItsBytes) {
  EXPECT_EQ(LumraEncode::base64EncodedString("foobar"), "Zm9vYmFy");
  EXPECT_EQ(LumraEncode::base64EncodedString(DataFromString("fooba")), "Zm9vYmE=");
  EXPECT_EQ(LumraEncode::base64EncodedString(""), "");
}

TEST(LumraEncodeTest, UrlEncodingKeepsOnlyUnreservedAscii) {
  // Space, plus and slash are escaped; ~ _ . - pass. Each byte of a multi-byte UTF-8 character is
  // escaped separately as % and two upper-case hex digits, and so is NUL.
  EXPECT_EQ(LumraEncode::URLEncodedString(" +/~_.-"), "%20%2B%2F~_.-");
  EXPECT_EQ(LumraEncode::URLEncodedString("caf\xc3\xa9"), "caf%C3%A9");
  EXPECT_EQ(LumraEncode::URLEncodedString("\xe4\xb8\xad"), "%E4%B8%AD");
  EXPECT_EQ(LumraEncode::URLEncodedString("\xef\xbf\xbc"), "%EF%BF%BC");  // U+FFFC
  EXPECT_EQ(LumraEncode::URLEncodedString("a\0b"s), "a%00b");
  // Bytes that are not UTF-8 are escaped as they are.
  EXPECT_EQ(LumraEncode::URLEncodedString("\xff"), "%FF");

  // Sweeps all 128 ASCII codes against the rule; for example c = 32 expects %20 and c = 65 expects
  // A.
  for (int c = 0; c < 128; ++c) {
    const std::string one(1, static_cast<char>(c));
    const bool passes = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
    EXPECT_EQ(LumraEncode::URLEncodedString(one), passes ? one : std::string(escaped)) << c;
  }
}

TEST(LumraEncodeTest, UrlEncodingInOtherEncodings) {
  // The UTF-8 input is converted before escaping, so each two-byte character becomes one Latin-1
  // byte: é to %E9 and the no-break space to %A0.
  EXPECT_EQ(LumraEncode::URLEncodedStringWithCFStringEncoding("\xc3\xa9 \xc3\xbc\xc2\xa0",
                                                              kCFStringEncodingISOLatin1),
            "%E9%20%FC%A0");
  EXPECT_EQ(LumraEncode::URLEncodedStringWithCFStringEncoding("a/b", kCFStringEncodingUTF8),
            "a%2Fb");
  // Characters Latin-1 lacks, and text that is not UTF-8.
  for (const char* text : {"\xe4\xb8\xad", "\xc3", "\xc3(", "\xc1\x81", "\xff"}) {
    EXPECT_EQ(LumraEncode::URLEncodedStringWithCFStringEncoding(text, kCFStringEncodingISOLatin1),
              std::nullopt)
        << text;
  }
  // GB 18030 gives two bytes for the one character; ~ still passes and + is still escaped, the
  // same unreserved set as for UTF-8.
  EXPECT_EQ(LumraEncode::URLEncodedStringWithCFStringEncoding("\xe4\xb8\xad~+",
                                                              kCFStringEncodingGB_18030_2000),
            "%D6%D0~%2B");
  // A number that names no encoding.
  EXPECT_EQ(LumraEncode::URLEncodedStringWithCFStringEncoding("a b", 0x7777), std::nullopt);
}

}  // namespace
}  // namespace lumra
