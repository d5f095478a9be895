/*
 * Checks the Hash helpers: MD5 of text and bytes, HMAC selected by an algorithm number, and MD5
 * and SHA-1 of files read in chunks. Expected values are fixed digests or, for large random
 * content, digests computed in memory by Hash::md5WithData and a CommonCrypto SHA-1 helper, so
 * chunked file hashing is compared with one-shot hashing. Text arguments end at the first NUL
 * while Data arguments keep every byte.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "foundation/Hash.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using namespace std::string_literals;

// Digests of zero bytes, shared by the string, data and empty-file tests.
constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
constexpr const char* kEmptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// A fixed seed gives the same bytes on every run so failures reproduce; each byte keeps the low 8
// bits of a 32-bit draw.
Data RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Data data(n);
  for (auto& b : data) b = static_cast<std::uint8_t>(gen());
  return data;
}

// Binary mode writes the bytes unchanged; the file is closed when out leaves scope, before any
// hash reads it.
void hashWriteFile(const std::string& path, const Data& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Lower-case hex of a one-shot SHA-1, the reference for chunked file digests; each byte gives its
// high nibble then its low nibble, so 0x3a becomes 3 then a.
std::string Sha1Hex(const Data& data) {
  unsigned char md[CC_SHA1_DIGEST_LENGTH];
  CC_SHA1(data.data(), data.size(), md);
  std::string hex;
  for (unsigned char b : md) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 0x0f];
  }
  return hex;
}

TEST(HashTest, Md5OfTextAndBytes) {
  EXPECT_EQ(Hash::md5WithString("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Hash::md5WithData(DataFromString("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Hash::md5WithString(""), kEmptyMd5);
  EXPECT_EQ(Hash::md5WithData({}), kEmptyMd5);
  // UTF-8 bytes of "é".
  EXPECT_EQ(Hash::md5WithString("\xc3\xa9"), Hash::md5WithData({0xc3, 0xa9}));
}

TEST(HashTest, TextStopsAtTheFirstNulButBytesDoNot) {
  // The s suffix keeps all five bytes in the std::string, yet md5WithString still hashes only ab,
  // while DataFromString keeps the NUL and the rest.
  const std::string withNul = "ab\0cd"s;
  EXPECT_EQ(Hash::md5WithString(withNul), Hash::md5WithString("ab"));
  EXPECT_NE(Hash::md5WithData(DataFromString(withNul)), Hash::md5WithString("ab"));
}

TEST(HashTest, HmacWithEachAlgorithmNumber) {
  // RFC 2202 case 2 for SHA-1 and MD5, RFC 4231 case 2 for the SHA-2 family.
  struct Row {
    CCHmacAlgorithm algorithm;
    const char* mac;
  } rows[] = {
      {0, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {1, "750c783e6ab0b503eaa86e310a5db738"},
      {2, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {3,
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab"
       "216"
       "49"},
      {4,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f"
       "0e6"
       "fdcaeab1a34d4a6b4b636e070a38bce737"},
      {5, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
  };
  for (const auto& r : rows) {
    // The digest lengths follow the CommonCrypto numbering: 0 SHA-1, 1 MD5, 2 SHA-256, 3 SHA-384,
    // 4 SHA-512, 5 SHA-224.
    EXPECT_EQ(Hash::hmacWithAlgo(r.algorithm, "what do ya want for nothing?", "Jefe"), r.mac)
        << r.algorithm;
  }
}

TEST(HashTest, HmacDataAndKeyStopAtTheFirstNul) {
  // Both the message and the key are cut at the NUL, so the result equals the SHA-256 row of the
  // table above.
  EXPECT_EQ(
      Hash::hmacWithAlgo(kCCHmacAlgSHA256, "what do ya want for nothing?\0tail"s, "Jefe\0tail"s),
      "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(HashTest, HmacWithAnUnknownAlgorithmIsNil) {
  // Any number past the six known algorithms gives nullopt rather than a digest, up to the largest
  // 32-bit value.
  for (CCHmacAlgorithm algorithm : {6u, 7u, 1000u, 0xffffffffu}) {
    EXPECT_EQ(Hash::hmacWithAlgo(algorithm, "data", "key"), std::nullopt) << algorithm;
  }
}

TEST(HashTest, FileDigestsOfAnEmptyFile) {
  test::TempDir dir;
  hashWriteFile(dir.file("empty"), {});
  // A chunk size of 0 is accepted as well as 262144.
  EXPECT_EQ(Hash::fileMD5HashCreateWithPath(dir.file("empty"), 262144), kEmptyMd5);
  EXPECT_EQ(Hash::fileSHA1HashCreateWithPath(dir.file("empty"), 0), kEmptySha1);
}

TEST(HashTest, FileDigestsAreNilForWhatCannotBeRead) {
  test::TempDir dir;
  hashWriteFile(dir.file("present"), DataFromString("abc"));
  // A missing file, a directory, an empty path and a path with an embedded NUL all give nullopt;
  // the last would name the existing file if cut at the NUL, so the path is not truncated.
  const std::string unreadable[] = {dir.file("missing"), dir.path(), "", dir.file("present\0x"s)};
  for (const auto& path : unreadable) {
    EXPECT_EQ(Hash::fileMD5HashCreateWithPath(path, 0), std::nullopt) << path;
    EXPECT_EQ(Hash::fileSHA1HashCreateWithPath(path, 0), std::nullopt) << path;
  }
}

TEST(HashTest, FileDigestsDoNotDependOnTheChunkSize) {
  test::TempDir dir;
  // Larger than two default chunks, with a partial last one.
  const Data content = RandomBytes(2 * 262144 + 1001, 7);
  hashWriteFile(dir.file("big"), content);
  const std::string md5 = Hash::md5WithData(content);
  const std::string sha1 = Sha1Hex(content);
  // Sizes 0, 1000, the default, the exact file size and one past it all must match, covering
  // partial last chunks and a chunk larger than the file.
  for (std::size_t chunk : {std::size_t{0}, std::size_t{1000}, std::size_t{262144}, content.size(),
                            content.size() + 1}) {
    EXPECT_EQ(Hash::fileMD5HashCreateWithPath(dir.file("big"), chunk), md5) << chunk;
    EXPECT_EQ(Hash::fileSHA1HashCreateWithPath(dir.file("big"), chunk), sha1) << chunk;
  }
}

}  // namespace
}  // namespace lumra
