/*
 * Tests the UTF-16 view of UTF-8 strings: length in units, unit lookup, substring by unit range,
 * conversion both ways and UTF-8 validation. Lengths and indexes count UTF-16 units, so a code
 * point above U+FFFF counts as two units and can be split between them. A stray byte counts as one
 * U+FFFD, which comes back as three UTF-8 bytes in a substring.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Foundation/NSString.h"

namespace lumra {
namespace {

// U+1D11E MUSICAL SYMBOL G CLEF: one code point, two UTF-16 units.
const std::string kGClef = "\xF0\x9D\x84\x9E";

TEST(NSStringTest, UTF16LengthCountsWhatThePlatformCounted) {
  struct Row {
    std::string text;
    std::size_t units;
  } rows[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},                  // é: two bytes, one unit
      {"\xE4\xB8\xAD\xE6\x96\x87", 2},  // 中文
      {kGClef, 2},
      {"a" + kGClef + "b", 4},
      {"a\xFF"
       "b",
       3},  // a stray byte counts as one U+FFFD
  };
  // Three-byte CJK characters count one unit each, and the G clef counts two.
  for (const auto& r : rows) EXPECT_EQ(UTF16Length(r.text), r.units) << r.text;
}

TEST(NSStringTest, CharacterAtIndexSeesSurrogateHalves) {
  const std::string text = "a" + kGClef + "b";
  EXPECT_EQ(UTF16CharacterAtIndex(text, 0), u'a');
  // Indexes 1 and 2 fall inside the G clef and return its two surrogate halves, not the code
  // point.
  EXPECT_EQ(UTF16CharacterAtIndex(text, 1), char16_t{0xD834});
  EXPECT_EQ(UTF16CharacterAtIndex(text, 2), char16_t{0xDD1E});
  EXPECT_EQ(UTF16CharacterAtIndex(text, 3), u'b');
  // An index equal to the length is out of range and gives nullopt.
  EXPECT_EQ(UTF16CharacterAtIndex(text, 4), std::nullopt);
  EXPECT_EQ(UTF16CharacterAtIndex("\xE4\xB8\xAD", 0), char16_t{0x4E2D});
}

TEST(NSStringTest, SubstringByUTF16Range) {
  const std::string text = "a" + kGClef + "b";
  const std::string fffd = "\xEF\xBF\xBD";
  struct Row {
    std::string text;
    std::size_t location, length;
    std::optional<std::string> expected;
  } rows[] = {
      {text, 1, 2, kGClef},
      {text, 0, 4, text},
      {text, 0, 2, "a" + fffd},  // cuts the pair after its high half
      {text, 2, 2, fffd + "b"},  // starts at its low half
      {text, 4, 0, ""},
      {text, 3, 2, std::nullopt},
      {text, 5, 0, std::nullopt},
      {"\xE4\xB8\xAD\xE6\x96\x87"
       "abc",
       1, 3,
       "\xE6\x96\x87"
       "ab"},
      {"x\xFFy", 1, 1, fffd},
      {"x" + fffd + "y", 1, 2, fffd + "y"},
  };
  // A range that splits a pair gives U+FFFD for the cut half. A range ending past the length (3+2
  // > 4) or starting past it gives nullopt, while location equal to the length with length 0 gives
  // an empty string.
  for (const auto& r : rows) {
    EXPECT_EQ(UTF16Substring(r.text, r.location, r.length), r.expected)
        << r.text << " " << r.location << "+" << r.length;
  }
}

TEST(NSStringTest, ConvertsBetweenUTF8AndUTF16) {
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD" + kGClef;
  const std::u16string units = u"a\u00E9\u4E2D\U0001D11E";
  EXPECT_EQ(UTF16FromUTF8(text), units);
  EXPECT_EQ(UTF8FromUTF16(units), text);
  // An embedded NUL is kept as a unit.
  EXPECT_EQ(UTF16FromUTF8(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));

  // A lone or reversed surrogate has no UTF-8 form, and a truncated UTF-8 sequence has no UTF-16
  // form; each gives nullopt.
  EXPECT_EQ(UTF8FromUTF16(std::u16string(1, char16_t{0xD834})), std::nullopt);
  EXPECT_EQ(UTF8FromUTF16(std::u16string{char16_t{0xDD1E}, u'a'}), std::nullopt);
  EXPECT_EQ(UTF8FromUTF16(std::u16string{char16_t{0xD834}, u'a'}), std::nullopt);
  EXPECT_EQ(UTF16FromUTF8("\xC3"), std::nullopt);
}

TEST(NSStringTest, ValidatesUTF8) {
  struct Row {
    std::string bytes;
    bool valid;
  } rows[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xEF\xBF\xBF", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {kGClef, true},
      {"\xC3", false},              // truncated
      {"\xC3\x28", false},          // bad continuation
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"\x80", false},
      {"\xF0\x9D\x84", false},
  };
  // Validation rejects overlong forms, encoded surrogates, values above U+10FFFF, and stray or
  // truncated bytes.
  for (const auto& r : rows) {
    EXPECT_EQ(IsValidUTF8(r.bytes), r.valid) << testing::PrintToString(r.bytes);
  }
}

}  // namespace
}  // namespace lumra
