/*
 * Checks the digest and HMAC functions against known-answer vectors, both in one call and streamed
 * in pieces, which must agree. The helpers turn each output into lowercase hex, and the one-call
 * digests are also checked to return the output buffer they were given. The context tests
 * establish the order of calls: Update and Final succeed only between Init and Final, and Init
 * starts over from any state. An unknown HMAC algorithm reports an output length of zero and
 * leaves the caller's buffer unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/CommonCrypto/CommonHMAC.h"

namespace lumra {
namespace {

std::string Hex(const unsigned char* bytes, std::size_t length) {
  // The high nibble comes first, so byte 0xab becomes "ab".
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0f];
  }
  return hex;
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Both ends are inclusive. The unsigned counter lets a range ending at 0xff stop after 256 instead
// of wrapping back to zero.
std::string Sequence(unsigned char from, unsigned char to) {
  std::string s;
  for (unsigned c = from; c <= to; ++c) s += static_cast<char>(c);
  return s;
}

std::string Md5(const std::string& s) {
  unsigned char md[CC_MD5_DIGEST_LENGTH];
  // The one-call digest must return the same buffer it wrote into.
  EXPECT_EQ(CC_MD5(s.data(), s.size(), md), md);
  return Hex(md, sizeof md);
}

std::string Sha1(const std::string& s) {
  unsigned char md[CC_SHA1_DIGEST_LENGTH];
  EXPECT_EQ(CC_SHA1(s.data(), s.size(), md), md);
  return Hex(md, sizeof md);
}

std::string Hmac(CCHmacAlgorithm algorithm, const std::string& key, const std::string& data) {
  // Sized by the algorithm's own output length, so each HMAC fits, from 16 bytes for MD5 up to 64
  // for SHA-512.
  std::vector<unsigned char> mac(CCHmacOutputLength(algorithm));
  EXPECT_TRUE(CCHmac(algorithm, key.data(), key.size(), data.data(), data.size(), mac.data()));
  return Hex(mac.data(), mac.size());
}

TEST(CommonDigestTest, Md5TestSuiteOfRfc1321) {
  struct Row {
    const char* message;
    const char* digest;
  } rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Md5(r.message), r.digest) << r.message;

    // The same digest when fed in uneven pieces.
    std::string message = r.message;
    CC_MD5_CTX ctx;
    ASSERT_EQ(CC_MD5_Init(&ctx), 1);
    // The pieces grow as 1, 3, 5 and so on, clipped at the end. For the 26 letters this gives
    // pieces of 1, 3, 5, 7 and 9, then 1. An empty message skips the loop, so Final alone must
    // give the empty digest.
    for (std::size_t i = 0, step = 1; i < message.size(); i += step, step += 2) {
      ASSERT_EQ(CC_MD5_Update(&ctx, message.data() + i, std::min(step, message.size() - i)), 1);
    }
    unsigned char md[CC_MD5_DIGEST_LENGTH];
    ASSERT_EQ(CC_MD5_Final(md, &ctx), 1);
    EXPECT_EQ(Hex(md, sizeof md), r.digest) << r.message;
  }
}

TEST(CommonDigestTest, Sha1VectorsOfFips180) {
  EXPECT_EQ(Sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");

  // A million "a", streamed.
  CC_SHA1_CTX ctx;
  ASSERT_EQ(CC_SHA1_Init(&ctx), 1);
  const std::string thousand = Repeat('a', 1000);
  // A thousand updates of a thousand bytes feed one million bytes, crossing many block boundaries.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(CC_SHA1_Update(&ctx, thousand.data(), 1000), 1);
  unsigned char md[CC_SHA1_DIGEST_LENGTH];
  ASSERT_EQ(CC_SHA1_Final(md, &ctx), 1);
  EXPECT_EQ(Hex(md, sizeof md), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(CommonDigestTest, Sha256Vectors) {
  unsigned char md[CC_SHA256_DIGEST_LENGTH];
  ASSERT_EQ(CC_SHA256("abc", 3, md), md);
  EXPECT_EQ(Hex(md, sizeof md), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A null pointer with zero length is accepted and hashes the empty input.
  ASSERT_EQ(CC_SHA256(nullptr, 0, md), md);
  EXPECT_EQ(Hex(md, sizeof md), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // A million "a", streamed.
  CC_SHA256_CTX ctx;
  ASSERT_EQ(CC_SHA256_Init(&ctx), 1);
  const std::string thousand = Repeat('a', 1000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(CC_SHA256_Update(&ctx, thousand.data(), 1000), 1);
  ASSERT_EQ(CC_SHA256_Final(md, &ctx), 1);
  EXPECT_EQ(Hex(md, sizeof md), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(CommonDigestTest, ContextOnlyWorksBetweenInitAndFinal) {
  unsigned char md[CC_MD5_DIGEST_LENGTH];
  CC_MD5_CTX ctx;
  // A context that was never initialised is refused with 0, by both Update and Final.
  EXPECT_EQ(CC_MD5_Update(&ctx, "a", 1), 0);
  EXPECT_EQ(CC_MD5_Final(md, &ctx), 0);

  ASSERT_EQ(CC_MD5_Init(&ctx), 1);
  ASSERT_EQ(CC_MD5_Update(&ctx, "a", 1), 1);
  ASSERT_EQ(CC_MD5_Final(md, &ctx), 1);
  // After Final, Update is refused again until the next Init.
  EXPECT_EQ(CC_MD5_Update(&ctx, "a", 1), 0);

  // Init starts over, also on a context left half-way.
  ASSERT_EQ(CC_MD5_Init(&ctx), 1);
  ASSERT_EQ(CC_MD5_Update(&ctx, "xyz", 3), 1);
  ASSERT_EQ(CC_MD5_Init(&ctx), 1);
  ASSERT_EQ(CC_MD5_Update(&ctx, "abc", 3), 1);
  ASSERT_EQ(CC_MD5_Final(md, &ctx), 1);
  // This is the "abc" digest from the MD5 table, showing that the earlier "xyz" was discarded by
  // the second Init.
  EXPECT_EQ(Hex(md, sizeof md), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(CommonHMACTest, HmacMd5AndSha1VectorsOfRfc2202) {
  const std::string largerKeyData = "Test Using Larger Than Block-Size Key - Hash Key First";
  const std::string largerKeyAndData =
      "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
  struct Row {
    std::string key;
    std::string data;
    const char* md5;
    const char* sha1;
  } rows[] = {
      {Repeat(0x0b, 20), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d",
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Repeat('\xaa', 20), Repeat('\xdd', 50), "56be34521d144c88dbb8c733f0e8b3f6",
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {Sequence(0x01, 0x19), Repeat('\xcd', 50), "697eaf0aca3a3aea3a75164746ffaa79",
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Repeat(0x0c, 20), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c",
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {Repeat('\xaa', 80), largerKeyData, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Repeat('\xaa', 80), largerKeyAndData, "6f630fad67cda0ee1fb1f562db3aa53e",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& r : rows) {
    // The MD5 cases of cases 1, 3 and 5 use 16-byte keys.
    std::string md5Key = r.key.size() == 20 ? r.key.substr(0, 16) : r.key;
    // The MD5 key comes from md5Key, while SHA-1 always gets the full key.
    EXPECT_EQ(Hmac(kCCHmacAlgMD5, md5Key, r.data), r.md5) << r.data;
    EXPECT_EQ(Hmac(kCCHmacAlgSHA1, r.key, r.data), r.sha1) << r.data;
  }
}

TEST(CommonHMACTest, HmacSha2VectorsOfRfc4231) {
  struct Row {
    const char* name;
    std::string key;
    std::string data;
    const char* sha224;
    const char* sha256;
    const char* sha384;
    const char* sha512;
  } rows[] = {
      {"case 1", Repeat(0x0b, 20), "Hi There",
       "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2f"
       "a9c"
       "b6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea"
       "3f4"
       "e4be9d914eeb61f1702e696c203a126854"},
      {"case 2", "Jefe", "what do ya want for nothing?",
       "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab"
       "216"
       "49",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f"
       "0e6"
       "fdcaeab1a34d4a6b4b636e070a38bce737"},
      {"case 3", Repeat('\xaa', 20), Repeat('\xdd', 50),
       "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea",
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a"
       "34f"
       "27",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e6"
       "7c8"
       "07b946a337bee8942674278859e13292fb"},
      {"case 4", Sequence(0x01, 0x19), Repeat('\xcd', 50),
       "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a",
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c67"
       "4cf"
       "fb",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc57"
       "880"
       "63a5f19741120c4f2de2adebeb10a298dd"},
      {"case 6", Repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f"
       "449"
       "52",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6"
       "a1e"
       "5295e64f73f63f0aec8b915a985d786598"},
      {"case 7", Repeat('\xaa', 131),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c4"
       "652"
       "3e",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e"
       "4de"
       "15134676fb6de0446065c97440fa8c6a58"},
  };
  for (const auto& r : rows) {
    // Each row is checked under all four SHA-2 sizes with the same key and data.
    EXPECT_EQ(Hmac(kCCHmacAlgSHA224, r.key, r.data), r.sha224) << r.name;
    EXPECT_EQ(Hmac(kCCHmacAlgSHA256, r.key, r.data), r.sha256) << r.name;
    EXPECT_EQ(Hmac(kCCHmacAlgSHA384, r.key, r.data), r.sha384) << r.name;
    EXPECT_EQ(Hmac(kCCHmacAlgSHA512, r.key, r.data), r.sha512) << r.name;
  }
}

TEST(CommonHMACTest, EmptyKeyAndData) {
  unsigned char mac[CC_SHA256_DIGEST_LENGTH];
  // Null key and data with zero lengths are accepted and give the HMAC of empty input under an
  // empty key.
  ASSERT_TRUE(CCHmac(kCCHmacAlgSHA256, nullptr, 0, nullptr, 0, mac));
  EXPECT_EQ(Hex(mac, sizeof mac),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(CommonHMACTest, UnknownAlgorithmWritesNothing) {
  EXPECT_EQ(CCHmacOutputLength(kCCHmacAlgSHA1), CC_SHA1_DIGEST_LENGTH);
  EXPECT_EQ(CCHmacOutputLength(kCCHmacAlgSHA224), CC_SHA224_DIGEST_LENGTH);
  // None of these values names an algorithm this code knows.
  for (CCHmacAlgorithm algorithm : {6u, 7u, 0xffffffffu}) {
    EXPECT_EQ(CCHmacOutputLength(algorithm), 0u);
    unsigned char mac[4] = {1, 2, 3, 4};
    EXPECT_FALSE(CCHmac(algorithm, "k", 1, "d", 1, mac));
    // The failed call left all four bytes as they were set.
    EXPECT_EQ(Hex(mac, sizeof mac), "01020304");
  }
}

}  // namespace
}  // namespace lumra
