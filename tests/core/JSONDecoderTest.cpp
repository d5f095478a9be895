/*
 * Drives JSONDecoder through table-driven rows and direct checks. Each row holds a document,
 * option flags, and either the expected value in Kinds notation or the expected error message,
 * byte index and line. The direct checks cover nesting depth, option validation, the error slot,
 * the token cache and the category entry points. Check builds a fresh decoder per row, so rows
 * share no cache or state; the cache test reuses one decoder on purpose. Together the rows pin
 * down the top-level container rule, number kinds and ranges, escapes and surrogates, strict raw
 * UTF-8, comments, line counting and trailing text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/YaxoMurmo/JSONDecoder.h"
#include "core/YaxoMurmo/JSONKitDeserializing.h"
#include "tests/core/JSONKitTestSupport.h"

namespace lumra {
namespace {

using namespace std::string_literals;
using test::Kinds;

// Short names for the four parse flags the rows combine.
constexpr JKParseOptionFlags kComments = JSONDecoder::AllowComments;
constexpr JKParseOptionFlags kUnicodeBreaks = JSONDecoder::UnicodeLineBreaks;
constexpr JKParseOptionFlags kReplace = JSONDecoder::ReplaceBadUnicode;
constexpr JKParseOptionFlags kTrailing = JSONDecoder::AllowTrailingText;

// Messages shared by many rows; each must match the decoder's text exactly.
const std::string kUnexpectedToken =
    "Unexpected token, wanted '{', '}', '[', ']', ',', ':', 'true', 'false', 'null', "
    "'\"STRING\"', 'NUMBER'.";
const std::string kExpectedContainer = "Expected either '[' or '{'.";
const std::string kInvalidNumber = "Invalid number.";
const std::string kInvalidString = "Invalid string.";
const std::string kIllegalEscape = "Illegal \\u Unicode escape sequence.";
const std::string kIllegalUTF8 = "Illegal UTF8 sequence found in \"\" string.";
const std::string kSecondEscape =
    "Required a second \\u Unicode escape sequence following a surrogate \\u Unicode escape "
    "sequence.";
const std::string kTrailingText =
    "A valid JSON object was parsed but there were additional non-white-space characters "
    "remaining.";

// One document and what parsing it gives: the value's kinds, or the error with its byte index
// and line.
struct Row {
  std::string input;
  JKParseOptionFlags options;
  std::string kinds;
  // The error fields keep these defaults in rows that expect success; lines count from 1.
  std::string message = {};
  std::size_t index = 0;
  long line = 1;
};

// An ok row needs non-empty kinds, since Check treats empty kinds as a row that expects an error.
Row ok(std::string input, JKParseOptionFlags options, std::string kinds) {
  return {std::move(input), options, std::move(kinds)};
}
Row bad(std::string input, JKParseOptionFlags options, std::string message, std::size_t index,
        long line = 1) {
  return {std::move(input), options, "", std::move(message), index, line};
}

void Check(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Names the row's input and options in every failure, since all rows run inside one test.
    SCOPED_TRACE("input: " + row.input + " options: " + std::to_string(row.options));
    // A fresh decoder per row keeps one row's cached tokens out of the next.
    JSONDecoder decoder(row.options);
    Error error;
    const std::optional<Value> value = decoder.objectWithUTF8String(row.input, &error);
    if (!row.kinds.empty()) {
      ASSERT_TRUE(value.has_value()) << error.localizedDescription();
      EXPECT_EQ(Kinds(*value), row.kinds);
      continue;
    }
    ASSERT_FALSE(value.has_value()) << Kinds(*value);
    EXPECT_EQ(error.domain, "JKErrorDomain");
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.localizedDescription(), row.message);
    // The byte index must be stored as an unsigned integer, not merely equal in value.
    const Value& index = error.userInfo["JKAtIndexKey"];
    EXPECT_TRUE(index.isUnsigned());
    EXPECT_EQ(index.uint64Value(), row.index);
    EXPECT_EQ(error.userInfo["JKLineNumberKey"].int64Value(), row.line);
  }
}

TEST(JSONDecoderTest, DocumentShapeAndStructure) {
  // Only an array or object may stand at the top. A scalar followed by a space fails at the byte
  // after it, while a number that runs into the end of input, as in "12" or "[1", fails as an
  // invalid number. Tokens that lex but are out of place report the index just past them: "[1,]"
  // reports 4, one past the ']' at 3. A repeated key keeps its first place and takes the last
  // value.
  Check({
      bad("", 0, "Reached the end of the buffer.", 0),
      bad(" \n\t ", 0, kUnexpectedToken, 4, 2),
      bad("\"abc\" ", 0, kExpectedContainer, 5),
      bad("12 ", 0, kExpectedContainer, 2),
      bad("12", 0, kInvalidNumber, 2),
      bad("true", 0, kUnexpectedToken, 0),
      bad("null ", 0, kExpectedContainer, 4),
      ok("[]", 0, "[]"),
      ok("{}", 0, "{}"),
      ok(" [ true , false , null ] ", 0, "[t,f,n]"),
      ok("{\"a\":1,\"b\":{\"c\":[]},\"a\":2}", 0, "{a:i2,b:{c:[]}}"),
      bad("[1,]", 0, "Unexpected ']'.", 4),
      bad("{\"a\":1,}", 0, "Unexpected '}'.", 8),
      bad("[,1]", 0, "Unexpected ','.", 2),
      bad("[01]", 0, "Unexpected value.", 3),
      bad("[1 2]", 0, "Unexpected value.", 4),
      bad("[}", 0, "Expected a value or a ']', not '}'", 2),
      bad("[1:2]", 0, "Expected a comma or a ']', not ':'", 3),
      bad("[1,}", 0, "Expected a value, not '}'", 4),
      bad("{1:2}", 0, "Expected a \"STRING\" or a '}', not '1'", 2),
      bad("{\"a\":1 2}", 0, "Expected a comma or a '}', not '2'", 8),
      bad("{\"a\":1,[", 0, "Expected a \"STRING\", not '['", 8),
      bad("{\"a\" 1}", 0, "Expected ':'.", 6),
      bad("{\"a\":}", 0, "Expected a value or a '}', not '}'", 6),
      bad("{\"a\":1,\"b\":]", 0, "Expected a value, not ']'", 12),
      bad("{\"a\":1 \"b\":2}", 0, "Unexpected string.", 10),
      bad("[tru]", 0, kUnexpectedToken, 1),
      bad("[x]", 0, kUnexpectedToken, 1),
      bad("[1", 0, kInvalidNumber, 2),
      bad("[1,", 0, kUnexpectedToken, 3),
      bad("[\"abc", 0, kInvalidString, 5),
  });
}

TEST(JSONDecoderTest, NumbersKeepTheirKind) {
  // Integers without fraction or exponent stay integers: signed while they fit in 64 bits,
  // unsigned from 2^63 up to 2^64-1. "-0", a fraction or an exponent makes a double. Out-of-range
  // numbers report the index one past their last character: "1e400" spans bytes 1 to 5 of
  // "[1e400]" and reports 6. A nonzero literal that underflows fails, but a subnormal, or zero
  // with a huge negative exponent, parses.
  Check({
      ok("[-0, 0, 1.0, 1, -1, 1e2, 2E-1, 0.5e+1]", 0, "[d-0,i0,d1,i1,i-1,d100,d0.2,d5]"),
      ok("[9223372036854775807, 9223372036854775808, 18446744073709551615]", 0,
         "[i9223372036854775807,u9223372036854775808,u18446744073709551615]"),
      ok("[-9223372036854775808]", 0, "[i-9223372036854775808]"),
      bad("[18446744073709551616]", 0,
          "The value '18446744073709551616' exceeded the maximum value that could be "
          "represented: 18446744073709551615.",
          21),
      bad("[-9223372036854775809]", 0,
          "The value '-9223372036854775809' exceeded the minimum value that could be "
          "represented: -9223372036854775808.",
          21),
      bad("[1e400]", 0, "The value '1e400' could not be represented as a 'double' due to overflow.",
          6),
      bad("[-1e400]", 0,
          "The value '-1e400' could not be represented as a 'double' due to overflow.", 7),
      bad("[1e-400]", 0,
          "The value '1e-400' could not be represented as a 'double' due to underflow.", 7),
      // A subnormal is a double like any other.
      ok("[4.9e-324, 0e-999]", 0, "[d5e-324,d0]"),
      bad("[-]", 0, kInvalidNumber, 2),
      bad("[1.]", 0, kInvalidNumber, 3),
      bad("[1.e5]", 0, kInvalidNumber, 3),
      bad("[1e+]", 0, kInvalidNumber, 4),
      bad("[.5]", 0, kUnexpectedToken, 1),
      bad("[+1]", 0, kUnexpectedToken, 1),
      bad("[12", 0, kInvalidNumber, 3),
      bad("[1.5e3", 0, kInvalidNumber, 6),
  });
}

TEST(JSONDecoderTest, StringsEscapesAndSurrogates) {
  Check({
      ok("[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", 0, "[s'\"\\/\b\f\n\r\t']"),
      ok("[\"\", \"\\u00e9\\u20AC\"]", 0, "[s'',s'\u00e9\u20ac']"),
      ok("[\"\\ud83d\\ude00\"]", 0, "[s'\U0001F600']"),
      bad("[\"a\tb\"]", 0, "Invalid character < 0x20 found in string: 0x09.", 3),
      bad("[\"a\\\tb\"]", 0, "Invalid escape sequence found in \"\" string.", 4),
      bad("[\"\\x\"]", 0, "Invalid escape sequence found in \"\" string.", 3),
      bad("[\"\\u12G4\"]", 0,
          "Unexpected character found in \\u Unicode escape sequence.  Found 'G', expected "
          "[0-9a-fA-F].",
          6),
      bad("[\"\\u0000\"]", 0, kIllegalEscape, 8),
      ok("[\"\\u0000\"]", kReplace, "[s'\uFFFD']"),
      bad("[\"\\ud83d\"]", 0, kSecondEscape, 8),
      ok("[\"\\ud83d\"]", kReplace, "[s'\uFFFD']"),
      bad("[\"\\ud83dx\"]", 0, kSecondEscape, 8),
      ok("[\"\\ud83dx\"]", kReplace, "[s'\uFFFDx']"),
      // What broke the pair keeps its own meaning.
      bad("[\"\\ud83d\\n\"]", 0, kSecondEscape, 9),
      ok("[\"\\ud83d\\n\"]", kReplace, "[s'\uFFFD\n']"),
      bad("[\"\\ud83d\\u0041\"]", 0, kIllegalEscape, 14),
      ok("[\"\\ud83d\\u0041\"]", kReplace, "[s'\uFFFDA']"),
      ok("[\"\\ud83d\\ud83d\\ude00\"]", kReplace, "[s'\uFFFD\U0001F600']"),
      bad("[\"\\ude00\"]", 0, kIllegalEscape, 8),
      ok("[\"\\ude00z\"]", kReplace, "[s'\uFFFDz']"),
      bad("[\"\\ufdd0\"]", 0, kIllegalEscape, 8),
      bad("[\"\\uFFFE\"]", 0, kIllegalEscape, 8),
      bad("[\"\\ud83f\\udffe\"]", 0, kIllegalEscape, 14),
      ok("[\"\\ufdcf\\ufdf0\\ufffd\"]", 0, "[s'\uFDCF\uFDF0\uFFFD']"),
      bad("[\"\\ud83d", 0, kInvalidString, 8),
      bad("[\"\\u12", 0, kInvalidString, 6),
      bad("[\"\\", 0, kInvalidString, 3),
  });
}

TEST(JSONDecoderTest, RawUTF8IsStrict) {
  // Raw bytes must be well-formed UTF-8 without noncharacters, and errors point at the first byte
  // of the bad sequence, e.g. 4 for the one after "ab". With ReplaceBadUnicode, an overlong form,
  // an encoded surrogate or a value above U+10FFFF becomes one U+FFFD, while the stray bytes 80
  // and FF get one each. A sequence cut off by the end of input stays an error even with the flag.
  Check({
      ok("[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\"]", 0,
         "[s'\u00e9\u20ac\U0001F600\uFFFD']"),
      // U+FFFF and U+FDD0 are noncharacters.
      bad("[\"\xEF\xBF\xBF\"]", 0, kIllegalUTF8, 2),
      ok("[\"\xEF\xBF\xBF\"]", kReplace, "[s'\uFFFD']"),
      bad("[\"ab\xEF\xB7\x90\"]", 0, kIllegalUTF8, 4),
      bad("[\"\xF0\x9F\xBF\xBE\"]", 0, kIllegalUTF8, 2),
      // Overlong forms and an encoded surrogate: one U+FFFD per sequence.
      bad("[\"\xC0\xAF\"]", 0, kIllegalUTF8, 2),
      ok("[\"\xC0\xAFx\"]", kReplace, "[s'\uFFFDx']"),
      ok("[\"\xE0\x80\xAFx\"]", kReplace, "[s'\uFFFDx']"),
      ok("[\"\xED\xA0\x80x\"]", kReplace, "[s'\uFFFDx']"),
      ok("[\"\xF4\x90\x80\x80x\"]", kReplace, "[s'\uFFFDx']"),
      ok("[\"\x80\xFFx\"]", kReplace, "[s'\uFFFD\uFFFDx']"),
      // A sequence cut short inside the string, and by the end of the input.
      bad("[\"\xE2\x82\"]", 0, kIllegalUTF8, 2),
      ok("[\"\xE2\x82\"]", kReplace, "[s'\uFFFD']"),
      bad("[\"a\xE2\x82", 0, "End of buffer reached while parsing UTF8 in \"\" string.", 3),
      bad("[\"a\xE2\x82", kReplace, "End of buffer reached while parsing UTF8 in \"\" string.", 3),
      // Raw bytes after an escape take the slow path the same way.
      bad("[\"\\n\xEF\xBF\xBF\"]", 0, kIllegalUTF8, 4),
  });
}

TEST(JSONDecoderTest, WhitespaceCommentsLinesAndTrailingText) {
  Check({
      bad("[1] x", 0, kTrailingText, 4),
      ok("[1] x", kTrailing, "[i1]"),
      ok("[1] \r\n \n\t", 0, "[i1]"),
      bad("[1]\n\n{", 0, kTrailingText, 5, 3),
      bad("// c\n[1]", 0, kUnexpectedToken, 0),
      ok("// c\n[1]", kComments, "[i1]"),
      ok("/* a\nb */[1, /* x */ 2] // end", kComments, "[i1,i2]"),
      ok("[1] /* never closed", kComments, "[i1]"),
      bad("/*\n\n*/[x]", kComments, kUnexpectedToken, 7, 3),
      bad("[1 // one\n x]", kComments, kUnexpectedToken, 11, 2),
      bad("[1 / 2]", kComments, kUnexpectedToken, 3),
      // CR LF is one line break, a lone CR or LF one each.
      bad("[\r\n1,\r\n\r\n]", 0, "Unexpected ']'.", 10, 4),
      bad("[\r1,\n\r]", 0, "Unexpected ']'.", 7, 4),
      bad("\f[1]", 0, kUnexpectedToken, 0),
      // U+2028, U+2029 and U+0085 break lines only when asked.
      bad("[1,\xE2\x80\xA8 2]", 0, kUnexpectedToken, 3),
      bad("[1,\xE2\x80\xA8\xE2\x80\xA9\xC2\x85 x]", kUnicodeBreaks, kUnexpectedToken, 12, 4),
      bad("[1, // c\xE2\x80\xA8x]", kComments | kUnicodeBreaks, kUnexpectedToken, 11, 2),
      ok("[\"\xE2\x80\xA8\"]", 0, "[s'\u2028']"),
  });
}

TEST(JSONDecoderTest, NestingIsBoundedAt512) {
  // nested(n) is n levels of empty arrays: n '[' then n ']'.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  Error error;
  JSONDecoder decoder;
  const std::optional<Value> deepest = decoder.objectWithUTF8String(nested(512), &error);
  ASSERT_TRUE(deepest.has_value());
  const Value* v = &*deepest;
  // Steps down 511 levels to the innermost array, which must be empty.
  for (int level = 1; level < 512; ++level) v = &(*v)[0];
  EXPECT_EQ(Kinds(*v), "[]");

  Check({
      bad(nested(513), 0, "Exceeded the maximum nesting depth of 512.", 513),
      bad(std::string(300, '[') + "{\"a\":" + std::string(300, '['), 0,
          "Exceeded the maximum nesting depth of 512.", 300 + 5 + 212),
      bad(std::string(100000, '['), 0, "Exceeded the maximum nesting depth of 512.", 513),
  });
}

TEST(JSONDecoderTest, OptionsAboveFifteenAreMisuse) {
  // Options 0 through 15 are accepted and 16 is not. The constructor, the decoderWithParseOptions
  // factory and the data category all throw std::invalid_argument.
  EXPECT_NO_THROW(JSONDecoder(15));
  EXPECT_THROW(JSONDecoder(16), std::invalid_argument);
  try {
    JSONDecoder::decoderWithParseOptions(16);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid parse options.");
  }
  EXPECT_THROW(NSData_JSONKitDeserializing::objectFromJSONDataWithParseOptions(Data(), 32),
               std::invalid_argument);
}

TEST(JSONDecoderTest, ErrorSlotIsUntouchedOnSuccessAndCanBeOmitted) {
  JSONDecoder decoder;
  // Success leaves the caller's error as it was; the error argument may also be left out.
  Error error("Untouched", 7);
  ASSERT_TRUE(decoder.objectWithUTF8String("[1]", &error));
  EXPECT_EQ(error.domain, "Untouched");
  EXPECT_FALSE(decoder.objectWithUTF8String("[1,]"));
  // A failed parse leaves nothing behind for the next one.
  EXPECT_EQ(Kinds(*decoder.objectWithUTF8String("[1]")), "[i1]");
}

// The cache shares strings and numbers between parses; it must never hand back a value for
// other bytes, whatever collides in its 1,024 slots.
TEST(JSONDecoderTest, TokenCacheNeverConfusesValues) {
  // One object of 5000 keys, each holding a string, a positive integer, a ".5" double and the
  // negated integer. That makes about 20000 short tokens competing for the cache.
  std::string document = "{";
  std::string expected = "{";
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) {
      document += ",";
      expected += ",";
    }
    document += "\"k" + n + "\":[\"v" + n + "\"," + n + "," + n + ".5,-" + n + "]";
    // "-0" is the double -0.0.
    expected += "k" + n + ":[s'v" + n + "',i" + n + ",d" + n + ".5," + (i ? "i-" + n : "d-0") + "]";
  }
  document += "}";
  expected += "}";
  JSONDecoder decoder;
  // Three parses with one decoder: the second reuses what the first cached, and clearing after it
  // makes the third start empty. All three must give the same kinds.
  for (int round = 0; round < 3; ++round) {
    const std::optional<Value> value = decoder.objectWithUTF8String(document);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(Kinds(*value), expected);
    if (round == 1) decoder.clearCache();
  }
  // Equal bits of different kinds stay apart: 1 against 1.0, 0 against -0.
  EXPECT_EQ(Kinds(*decoder.objectWithUTF8String("[1,1.0,1,0,-0,0,\"1\"]")),
            "[i1,d1,i1,i0,d-0,i0,s'1']");
}

TEST(JSONDecoderTest, CategoryEntryPoints) {
  Error error;
  // The mutable variant with AllowTrailingText ignores the trailing x, while default options
  // refuse it and fill the error.
  EXPECT_EQ(Kinds(*NSData_JSONKitDeserializing::objectFromJSONData(DataFromString("[1]"))), "[i1]");
  EXPECT_EQ(Kinds(*NSData_JSONKitDeserializing::mutableObjectFromJSONDataWithParseOptions(
                DataFromString("[1] x"), kTrailing, &error)),
            "[i1]");
  EXPECT_FALSE(NSData_JSONKitDeserializing::objectFromJSONDataWithParseOptions(
      DataFromString("[1] x"), 0, &error));
  EXPECT_EQ(error.localizedDescription(), kTrailingText);

  EXPECT_EQ(Kinds(*NSString_JSONKitDeserializing::objectFromJSONString("{\"a\":\"\u00e9\"}")),
            "{a:s'\u00e9'}");
  // Bytes of the text that are not UTF-8 arrive as "?".
  EXPECT_EQ(Kinds(*NSString_JSONKitDeserializing::mutableObjectFromJSONString(
                "[\"a\xC3\", \"\xED\xA0\x80\"]")),
            "[s'a?',s'\?\?\?']");
  // A noncharacter that is valid UTF-8 reaches the decoder and is refused with the raw-UTF-8
  // message.
  EXPECT_FALSE(NSString_JSONKitDeserializing::objectFromJSONStringWithParseOptions(
      "[\"\xEF\xBF\xBF\"]", 0, &error));
  EXPECT_EQ(error.localizedDescription(), kIllegalUTF8);

  // The decoder() factory gives a decoder whose data and mutable entry points parse like the
  // others.
  JSONDecoder decoder = JSONDecoder::decoder();
  EXPECT_EQ(Kinds(*decoder.parseJSONData(DataFromString("[2]"))), "[i2]");
  EXPECT_EQ(Kinds(*decoder.mutableObjectWithUTF8String("[3]")), "[i3]");
}

}  // namespace
}  // namespace lumra
