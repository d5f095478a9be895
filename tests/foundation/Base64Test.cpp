/*
 * Tests three Base64 front ends against fixed vectors and random data: Base64 (lenient decoding
 * that skips anything outside the alphabet), LumraEncode, and GTMBase64 (strict decoding with
 * standard and web-safe alphabets, and nullopt for empty input). The rows pin down padding rules,
 * which whitespace the strict decoder skips, how a NUL or non-ASCII text is treated, and that the
 * low-level routines refuse buffers that are too small rather than writing past them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "foundation/Base64.h"
#include "foundation/Base64Codec.h"
#include "foundation/GTMBase64.h"
#include "foundation/LumraEncode.h"

namespace lumra {
namespace {

using namespace std::string_literals;

// Wraps the converted text in an optional so rows can compare it directly with GTMBase64 results.
std::optional<Data> Bytes(const char* text) { return DataFromString(text); }

// The test vectors from RFC 4648, checked through every encoder and decoder.
TEST(Base64Test, VectorsOfRfc4648) {
  struct Row {
    const char* plain;
    const char* encoded;
  } rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& r : rows) {
    const Data plain = DataFromString(r.plain);
    // GTMBase64 answers nullopt for empty input in both directions, so the empty row expects
    // nullopt there instead of "".
    const bool empty = plain.empty();
    EXPECT_EQ(Base64::base64EncodedString(plain), r.encoded);
    EXPECT_EQ(LumraEncode::base64EncodedString(r.plain), r.encoded);
    EXPECT_EQ(Base64::dataFromBase64String(r.encoded), plain) << r.encoded;
    // GTMBase64 answers nil where nothing comes out.
    EXPECT_EQ(GTMBase64::stringByEncodingData(plain),
              empty ? std::nullopt : std::optional<std::string>(r.encoded));
    EXPECT_EQ(GTMBase64::decodeString(r.encoded), empty ? std::nullopt : Bytes(r.plain));
    EXPECT_EQ(GTMBase64::webSafeDecodeString(r.encoded), empty ? std::nullopt : Bytes(r.plain));
  }
}

TEST(Base64Test, EncodingIsOneLineWithPadding) {
  const Data hundred(100, 0x5a);
  const std::string text = Base64::base64EncodedString(hundred);
  // 100 bytes are 33 full groups plus one byte: 34 groups of 4 give 136 characters, and the lone
  // last byte leaves "==".
  EXPECT_EQ(text.size(), 136u);
  EXPECT_EQ(text.substr(134), "==");
  EXPECT_EQ(Base64::base64EncodedString(Data(3000, 0xff)).find_first_of("\r\n"), std::string::npos);
}

// Characters outside the standard alphabet, padding included, are dropped before decoding;
// leftover bits that do not make a whole byte are discarded.
TEST(Base64Test, LenientDecoderSkipsWhatIsNotBase64) {
  struct Row {
    std::string text;
    const char* plain;
  } rows[] = {
      {"QUJD\n", "ABC"},
      {"QU JD", "ABC"},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"Q", ""},
      {"QR==", "A"},               // set trailing bits are not checked
      {"QQ==QUJD", "A\x04\x14$"},  // padding is skipped too, not a group boundary
      {"Zm9v\r\nYmFy", "foobar"},
      {"*Zm9v*\0YmFy"s, "foobar"},
      {"", ""},
      {"=!\n", ""},
      {"-_8=", ""},  // web-safe characters are not in the alphabet
      // Text that is not ASCII does not convert, and decodes as empty.
      {"QUJD\xc3\xa9", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Base64::dataFromBase64String(r.text), DataFromString(r.plain)) << r.text;
  }
}

// The standard decoder needs correct padding; the web-safe one also takes text without padding,
// but both reject padding that is wrong or followed by more data.
TEST(Base64Test, StrictDecodersFollowThePadding) {
  struct Row {
    std::string text;
    std::optional<Data> standard;
    std::optional<Data> webSafe;
  } rows[] = {
      {"QQ", std::nullopt, Bytes("A")},
      {"QQ=", std::nullopt, std::nullopt},
      {"QQ==", Bytes("A"), Bytes("A")},
      {"QQ== \n\t", Bytes("A"), Bytes("A")},
      {"QQ= =", Bytes("A"), Bytes("A")},
      {"Q Q\r\n==", Bytes("A"), Bytes("A")},
      {"QR==", std::nullopt, std::nullopt},  // set bits past the data
      {"QR", std::nullopt, std::nullopt},
      {"QQ==Q", std::nullopt, std::nullopt},
      {"QQ= Q", std::nullopt, std::nullopt},
      {"QUI=", Bytes("AB"), Bytes("AB")},
      {"QUI= ", Bytes("AB"), Bytes("AB")},
      {"QUI==", std::nullopt, std::nullopt},
      {"QUI", std::nullopt, Bytes("AB")},
      {"QUJ=", std::nullopt, std::nullopt},
      {"Q", std::nullopt, std::nullopt},
      {"Q===", std::nullopt, std::nullopt},
      {"=", std::nullopt, std::nullopt},
      {"QUJD", Bytes("ABC"), Bytes("ABC")},
      {"QUJD=", std::nullopt, std::nullopt},
      {"QU*D", std::nullopt, std::nullopt},
      {" \n", std::nullopt, std::nullopt},
      // A NUL ends the text.
      {"QUJD\0QQ"s, Bytes("ABC"), Bytes("ABC")},
      {"QQ==\0junk"s, Bytes("A"), Bytes("A")},
      {"QQ=\0="s, std::nullopt, std::nullopt},
      // Each decoder takes only its own alphabet.
      {"+/8=", Data{0xfb, 0xff}, std::nullopt},
      {"-_8=", std::nullopt, Data{0xfb, 0xff}},
      {"-_8", std::nullopt, Data{0xfb, 0xff}},
      // Text that is not ASCII.
      {"QUJD\xc3\xa9", std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(GTMBase64::decodeString(r.text), r.standard) << "standard: " << r.text;
    EXPECT_EQ(GTMBase64::webSafeDecodeString(r.text), r.webSafe) << "web-safe: " << r.text;
    const Data bytes = DataFromString(r.text);
    // The byte-array forms are checked only for rows without the non-ASCII byte, whose result
    // comes from the string conversion.
    if (r.text.find('\xc3') == std::string::npos) {
      EXPECT_EQ(GTMBase64::decodeData(bytes), r.standard) << r.text;
      EXPECT_EQ(GTMBase64::webSafeDecodeData(bytes), r.webSafe) << r.text;
    }
  }
}

// The strict decoder skips exactly the listed byte values wherever they occur; the neighbouring
// values in the second list make decoding fail.
TEST(Base64Test, StrictDecoderWhiteSpaceIsAFixedByteSet) {
  for (unsigned char space : {9, 10, 11, 12, 13, 32, 160, 255}) {
    const std::string text = "QU"s + static_cast<char>(space) + "JD" + static_cast<char>(space);
    EXPECT_EQ(GTMBase64::decodeBytes(text.data(), text.size()), Bytes("ABC")) << int(space);
  }
  for (unsigned char other : {0x08, 0x0e, 0x1f, 0x7f, 0x80, 0x85, 0xfe}) {
    const std::string text = "QU"s + static_cast<char>(other) + "JD";
    EXPECT_EQ(GTMBase64::decodeBytes(text.data(), text.size()), std::nullopt) << int(other);
  }
}

TEST(Base64Test, GtmEncoders) {
  const Data a = DataFromString("A");
  // The bool chooses padding: "A" encodes as "QQ" without it and "QQ==" with it.
  EXPECT_EQ(GTMBase64::stringByWebSafeEncodingData(a, false), "QQ");
  EXPECT_EQ(GTMBase64::stringByWebSafeEncodingData(a, true), "QQ==");
  EXPECT_EQ(GTMBase64::webSafeEncodeData(a, false), Bytes("QQ"));
  EXPECT_EQ(GTMBase64::encodeData(a), Bytes("QQ=="));
  // Bytes fb ff show the alphabets differ in the last two characters: "+/" standard, "-_"
  // web-safe.
  EXPECT_EQ(GTMBase64::stringByEncodingBytes("\xfb\xff", 2), "+/8=");
  EXPECT_EQ(GTMBase64::stringByWebSafeEncodingBytes("\xfb\xff", 2, false), "-_8");
  EXPECT_EQ(GTMBase64::webSafeEncodeBytes("\xfb\xff", 2, true), Bytes("-_8="));
  EXPECT_EQ(GTMBase64::encodeBytes("\xfb\xef\xff", 3), Bytes("++//"));

  // Empty input is nil, whatever the form.
  EXPECT_EQ(GTMBase64::stringByEncodingData({}), std::nullopt);
  EXPECT_EQ(GTMBase64::encodeData({}), std::nullopt);
  EXPECT_EQ(GTMBase64::webSafeEncodeData({}, true), std::nullopt);
  EXPECT_EQ(GTMBase64::stringByWebSafeEncodingBytes(nullptr, 0, false), std::nullopt);
  EXPECT_EQ(GTMBase64::decodeString(""), std::nullopt);
  EXPECT_EQ(GTMBase64::webSafeDecodeBytes(nullptr, 0), std::nullopt);
}

// Lengths 0 to 64 cover every remainder modulo 3 many times; GTMBase64 skips length 0 because it
// encodes empty input as nullopt.
TEST(Base64Test, EveryLengthRoundTrips) {
  std::mt19937 gen(42);
  for (std::size_t n = 0; n <= 64; ++n) {
    Data data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(gen());
    EXPECT_EQ(Base64::dataFromBase64String(Base64::base64EncodedString(data)), data) << n;
    if (n == 0) continue;
    EXPECT_EQ(GTMBase64::decodeData(*GTMBase64::encodeData(data)), data) << n;
    for (bool padded : {false, true}) {
      const std::optional<Data> text = GTMBase64::webSafeEncodeData(data, padded);
      ASSERT_TRUE(text.has_value());
      // One character per 6 bits, rounded up: n = 4 gives 37 / 6 = 6 characters, padded up to 8.
      const std::size_t unpadded = (8 * n + 5) / 6;
      EXPECT_EQ(text->size(), padded ? (unpadded + 3) / 4 * 4 : unpadded) << n;
      EXPECT_EQ(GTMBase64::webSafeDecodeData(*text), data) << n;
    }
  }
}

TEST(Base64Test, CoreRoutinesNeverWritePastTheirBuffers) {
  char out[8] = "xxxxxxx";
  // "ABCD" needs 8 characters padded.
  EXPECT_EQ(GTMBase64::baseEncodeSrcLenDestBytesDestLenCharsetPadded(
                "ABCD", 4, out, 7, Base64Codec::kStandardAlphabet, true),
            0u);
  EXPECT_EQ(std::string(out), "xxxxxxx");
  // Unpadded "ABCD" needs exactly 6 characters, so 6 fits.
  EXPECT_EQ(GTMBase64::baseEncodeSrcLenDestBytesDestLenCharsetPadded(
                "ABCD", 4, out, 6, Base64Codec::kStandardAlphabet, false),
            6u);
  EXPECT_EQ(std::string(out, 6), "QUJDRA");

  char bytes[3] = {};
  // Three decoded bytes do not fit in 2, so the call returns 0; with 3 it writes "ABC".
  EXPECT_EQ(GTMBase64::baseDecodeSrcLenDestBytesDestLenCharsetRequirePadding(
                "QUJD", 4, bytes, 2, Base64Codec::kStandardDecodeTable, true),
            0u);
  EXPECT_EQ(GTMBase64::baseDecodeSrcLenDestBytesDestLenCharsetRequirePadding(
                "QUJD", 4, bytes, 3, Base64Codec::kStandardDecodeTable, true),
            3u);
  EXPECT_EQ(std::string(bytes, 3), "ABC");

  EXPECT_EQ(GTMBase64::baseEncodeLengthCharsetPadded("A", 1, Base64Codec::kWebSafeAlphabet, false),
            Bytes("QQ"));
  // "QQ" lacks padding, so requiring padding makes decoding fail.
  EXPECT_EQ(GTMBase64::baseDecodeLengthCharsetRequirePadding(
                "QQ", 2, Base64Codec::kWebSafeDecodeTable, true),
            std::nullopt);
}

}  // namespace
}  // namespace lumra
