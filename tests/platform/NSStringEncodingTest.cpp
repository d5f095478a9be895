/*
 * Tests encoding conversion in three parts: mapping between CF and NS encoding numbers, lookup by
 * IANA charset name, and converting UTF-8 text to bytes and back with DataUsingEncoding and
 * StringWithData. Both conversions return an optional. It is empty when the bytes are not valid in
 * the source encoding, when the text has no form in the target encoding, or when the encoding is
 * not one the system converts. The GBK and GB 18030 numbers are computed once at namespace scope
 * from their CF constants and reused across the tests.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Foundation/NSStringEncoding.h"

namespace lumra {
namespace {

// Short wrapper that keeps the expected byte values in the tables readable.
Data bytes(std::string_view s) { return DataFromString(s); }

const NSStringEncoding kGBK = CFStringConvertEncodingToNSStringEncoding(kCFStringEncodingGBK_95);
const NSStringEncoding kGB18030 =
    CFStringConvertEncodingToNSStringEncoding(kCFStringEncodingGB_18030_2000);

TEST(NSStringEncodingTest, NumbersMatchThePlatform) {
  // The conversion must give exactly these fixed numbers, not merely some pair that round-trips.
  EXPECT_EQ(kGBK, 0x80000631u);
  EXPECT_EQ(kGB18030, 0x80000632u);
  struct Row {
    CFStringEncoding cf;
    NSStringEncoding ns;
  } rows[] = {
      {kCFStringEncodingASCII, 1},
      {kCFStringEncodingUTF8, 4},
      {kCFStringEncodingISOLatin1, 5},
      {kCFStringEncodingUnicode, 10},
      {kCFStringEncodingWindowsLatin1, 12},
      {kCFStringEncodingUTF16BE, 0x90000100},
      {kCFStringEncodingUTF16LE, 0x94000100},
      {kCFStringEncodingEUC_CN, 0x80000930},
      {kCFStringEncodingInvalidId, kCFStringEncodingInvalidId},
  };
  // Each row is checked in both directions, so the mapping is one-to-one for these encodings; the
  // invalid id maps to itself either way.
  for (const auto& r : rows) {
    EXPECT_EQ(CFStringConvertEncodingToNSStringEncoding(r.cf), r.ns) << std::hex << r.cf;
    EXPECT_EQ(CFStringConvertNSStringEncodingToEncoding(r.ns), r.cf) << std::hex << r.ns;
  }
  // Numbers of encodings this system cannot convert.
  EXPECT_EQ(CFStringConvertNSStringEncodingToEncoding(3), kCFStringEncodingInvalidId);
  EXPECT_EQ(CFStringConvertNSStringEncodingToEncoding(0x80000A01), kCFStringEncodingInvalidId);
}

TEST(NSStringEncodingTest, IANACharsetNames) {
  struct Row {
    const char* name;
    CFStringEncoding cf;
  } rows[] = {
      {"utf-8", kCFStringEncodingUTF8},
      {"UTF-8", kCFStringEncodingUTF8},
      {"iso-8859-1", kCFStringEncodingISOLatin1},
      {"Latin1", kCFStringEncodingISOLatin1},
      {"us-ascii", kCFStringEncodingASCII},
      {"utf-16", kCFStringEncodingUnicode},
      {"UTF-16LE", kCFStringEncodingUTF16LE},
      {"windows-1252", kCFStringEncodingWindowsLatin1},
      {"GBK", kCFStringEncodingGBK_95},
      {"cp936", kCFStringEncodingGBK_95},
      {"gb18030", kCFStringEncodingGB_18030_2000},
      {"gb2312", kCFStringEncodingEUC_CN},
      {"utf8x", kCFStringEncodingInvalidId},
      {"\"utf-8\"", kCFStringEncodingInvalidId},
      {"", kCFStringEncodingInvalidId},
  };
  // Lookup ignores case (UTF-8 and utf-8) and accepts aliases such as Latin1 and cp936. It rejects
  // near misses, a quoted name and the empty string.
  for (const auto& r : rows)
    EXPECT_EQ(CFStringConvertIANACharSetNameToEncoding(r.name), r.cf) << r.name;

  // Going back from an encoding gives one lowercase name, and the invalid id gives nullopt rather
  // than an empty string.
  EXPECT_EQ(CFStringConvertEncodingToIANACharSetName(
                CFStringConvertNSStringEncodingToEncoding(NSUTF8StringEncoding)),
            "utf-8");
  EXPECT_EQ(CFStringConvertEncodingToIANACharSetName(kCFStringEncodingGB_18030_2000), "gb18030");
  EXPECT_EQ(CFStringConvertEncodingToIANACharSetName(kCFStringEncodingInvalidId), std::nullopt);
}

TEST(NSStringEncodingTest, ChineseTextRoundTripsThroughGBKAndGB18030) {
  const std::string zhongwen = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
  // GBK and GB 18030 agree on these two characters, giving two bytes for each.
  EXPECT_EQ(DataUsingEncoding(zhongwen, kGBK), bytes("\xD6\xD0\xCE\xC4"));
  EXPECT_EQ(DataUsingEncoding(zhongwen, kGB18030), bytes("\xD6\xD0\xCE\xC4"));
  EXPECT_EQ(StringWithData(bytes("\xD6\xD0\xCE\xC4"), kGBK), zhongwen);

  // 文件名：测试 (Chinese with a full-width colon) and ASCII mixed in.
  const std::string text =
      "a1 \xE6\x96\x87\xE4\xBB\xB6\xE5\x90\x8D\xEF\xBC\x9A\xE6\xB5\x8B\xE8\xAF\x95.txt";
  // The third entry is built from the CF constant with the top bit set, not through the conversion
  // function. Each encoding must round-trip the mixed text unchanged.
  for (NSStringEncoding enc : {kGBK, kGB18030, kCFStringEncodingEUC_CN | 0x80000000u}) {
    std::optional<Data> encoded = DataUsingEncoding(text, enc);
    ASSERT_TRUE(encoded) << std::hex << enc;
    EXPECT_EQ(StringWithData(*encoded, enc), text) << std::hex << enc;
  }

  // Outside the Basic Multilingual Plane only GB 18030 has a form (a four-byte sequence).
  const std::string grinning = "\xF0\x9F\x98\x80";  // U+1F600
  EXPECT_EQ(DataUsingEncoding(grinning, kGB18030), bytes("\x94\x39\xFC\x36"));
  EXPECT_EQ(StringWithData(bytes("\x94\x39\xFC\x36"), kGB18030), grinning);
  // GBK has no form for this character, so the whole conversion fails rather than substituting
  // anything.
  EXPECT_EQ(DataUsingEncoding(grinning, kGBK), std::nullopt);
}

TEST(NSStringEncodingTest, SingleByteAndUTF16Encodings) {
  EXPECT_EQ(StringWithData(bytes("caf\xE9"), NSISOLatin1StringEncoding), "caf\xC3\xA9");
  EXPECT_EQ(DataUsingEncoding("caf\xC3\xA9", NSISOLatin1StringEncoding), bytes("caf\xE9"));
  EXPECT_EQ(StringWithData(bytes("\x80"), NSWindowsCP1252StringEncoding), "\xE2\x82\xAC");
  EXPECT_EQ(DataUsingEncoding("\xE2\x82\xAC", NSWindowsCP1252StringEncoding), bytes("\x80"));
  EXPECT_EQ(StringWithData(bytes("plain"), NSASCIIStringEncoding), "plain");

  // A little-endian byte-order mark is read and dropped, leaving only the character.
  EXPECT_EQ(StringWithData(bytes(std::string("\xFF\xFE"
                                             "a\0",
                                             4)),
                           NSUnicodeStringEncoding),
            "a");
  // With no mark, the two bytes are read high byte first.
  EXPECT_EQ(StringWithData(bytes(std::string("\0a", 2)), NSUnicodeStringEncoding), "a");
  // Written behind a byte-order mark, so that any reader finds the order.
  const std::optional<Data> utf16 = DataUsingEncoding("a\xE4\xB8\xAD", NSUnicodeStringEncoding);
  ASSERT_TRUE(utf16);
  // Two bytes of mark plus one unit for a and one unit for the three-byte character make 6 bytes.
  ASSERT_EQ(utf16->size(), 6u);
  // Either byte order passes, provided the mark matches; the round trip below checks that.
  EXPECT_TRUE(((*utf16)[0] == 0xFF && (*utf16)[1] == 0xFE) ||
              ((*utf16)[0] == 0xFE && (*utf16)[1] == 0xFF));
  EXPECT_EQ(StringWithData(*utf16, NSUnicodeStringEncoding), "a\xE4\xB8\xAD");
  // A four-byte UTF-8 character becomes a surrogate pair, and each unit is written low byte first,
  // with no mark for the explicit little-endian encoding.
  EXPECT_EQ(DataUsingEncoding("a\xF0\x9D\x84\x9E", NSUTF16LittleEndianStringEncoding),
            bytes(std::string("a\0\x34\xD8\x1E\xDD", 6)));
  EXPECT_EQ(StringWithData(bytes(std::string("\0a", 2)), NSUTF16BigEndianStringEncoding), "a");

  // NUL is a character like any other.
  EXPECT_EQ(StringWithData(bytes(std::string("a\0b", 3)), NSUTF8StringEncoding),
            std::string("a\0b", 3));
  // Empty input gives an empty result, not nullopt, and the big-endian form adds no mark.
  EXPECT_EQ(StringWithData(Data{}, kGBK), "");
  EXPECT_EQ(DataUsingEncoding("", NSUTF16BigEndianStringEncoding), Data{});
}

// Each row is invalid input for its encoding. No row may be decoded partially, so the result must
// be nullopt and never a prefix.
TEST(NSStringEncodingTest, BytesThatAreNotTextInTheEncodingGiveNothing) {
  struct Row {
    std::string bytes;
    NSStringEncoding encoding;
  } rows[] = {
      {"\xC3\x28", NSUTF8StringEncoding},
      {"\xC0\xAF", NSUTF8StringEncoding},
      {"\xED\xA0\x80", NSUTF8StringEncoding},
      {"abc\xE4", NSUTF8StringEncoding},
      {"abc\x80", NSASCIIStringEncoding},
      {"\xD6", kGBK},          // truncated double-byte character
      {"\xD6\x20", kGBK},      // trail byte out of range
      {"\x81\x30", kGB18030},  // truncated four-byte sequence
      {"\xFF", kGB18030},
      {"a", NSUTF16LittleEndianStringEncoding},                         // odd length
      {std::string("\x00\xD8", 2), NSUTF16LittleEndianStringEncoding},  // lone surrogate
      {"abc", 3},  // an encoding this system does not convert
      {"abc", kCFStringEncodingInvalidId},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(StringWithData(bytes(r.bytes), r.encoding), std::nullopt)
        << testing::PrintToString(r.bytes) << " in " << std::hex << r.encoding;
  }
}

// Encoding fails when a character has no form in the target, and also when the input is not valid
// UTF-8 to begin with, including an encoded surrogate.
TEST(NSStringEncodingTest, TextWithoutAFormInTheEncodingGivesNothing) {
  struct Row {
    std::string text;
    NSStringEncoding encoding;
  } rows[] = {
      {"\xE4\xB8\xAD", NSISOLatin1StringEncoding},
      {"caf\xC3\xA9", NSASCIIStringEncoding},
      {"\xE4\xB8\xAD", NSWindowsCP1252StringEncoding},
      {"\xC3\x28", kGBK},  // not UTF-8 to begin with
      {"\xC3\x28", NSUTF8StringEncoding},
      {"\xED\xA0\x80", NSUTF16BigEndianStringEncoding},
      {"abc", 3},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(DataUsingEncoding(r.text, r.encoding), std::nullopt)
        << testing::PrintToString(r.text) << " in " << std::hex << r.encoding;
  }
}

}  // namespace
}  // namespace lumra
