/*
 * Checks SBJsonParser by feeding text to objectWithString or objectWithTerminatedText and testing
 * either the tree it answers or the error trace it leaves. A failed parse records errors innermost
 * first, and each later entry holds the one before it as its underlying cause, so a trace runs
 * from the fault out to the outermost container. traceOf flattens that trace into code and message
 * pairs so a whole chain compares at once. Tests that reuse one parser rely on each call replacing
 * the previous trace.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NSString_SBJSON.h"
#include "foundation/SBJsonParser.h"

namespace lumra {
namespace {

using Trace = std::vector<std::pair<long, std::string>>;

Trace traceOf(const SBJsonBase& codec) {
  Trace trace;
  for (const auto& error : codec.errorTrace()) {
    trace.emplace_back(error->code, error->localizedDescription());
  }
  return trace;
}

// nested("[", "]", 3) gives [[[]]], three levels deep.
std::string nested(const std::string& open, const std::string& close, int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// levels objects, each but the innermost holding the next under "k".
std::string nestedObjects(int levels) {
  std::string text;
  // For levels 3 the result is {"k":{"k":{}}}: two prefixes, then the innermost {}, then two
  // closing braces.
  for (int i = 1; i < levels; ++i) text += "{\"k\":";
  return text + "{}" + std::string(static_cast<std::size_t>(levels - 1), '}');
}

// Every message the parser can give, with the whole trace it leaves (oldest first).
TEST(SBJsonParserTest, ErrorsCarryTheirCodeMessageAndChain) {
  // Each array adds this message after one of its elements fails; a failing value at top level
  // gets no such wrapper.
  const std::string expectedValue = "Expected value while parsing array";
  const std::string broken = "Broken unicode character";
  struct Row {
    std::string input;
    Trace trace;
  } rows[] = {
      {"", {{11, "Unexpected end of string"}}},
      {" \t\r\n", {{11, "Unexpected end of string"}}},
      {"[tru]", {{3, "Expected 'true'"}, {3, expectedValue}}},
      {"[fals]", {{3, "Expected 'false'"}, {3, expectedValue}}},
      {"[nul]", {{3, "Expected 'null'"}, {3, expectedValue}}},
      {"[+1]", {{2, "Leading + disallowed in number"}, {3, expectedValue}}},
      {"[x]", {{3, "Unrecognised leading character"}, {3, expectedValue}}},
      {"\xE4\xB8\xAD", {{3, "Unrecognised leading character"}}},
      {"[,1]", {{3, "Unrecognised leading character"}, {3, expectedValue}}},
      {"[01]", {{2, "Leading 0 disallowed in number"}, {3, expectedValue}}},
      {"[-]", {{2, "No digits after initial minus"}, {3, expectedValue}}},
      {"[-x]", {{2, "No digits after initial minus"}, {3, expectedValue}}},
      {"[1.]", {{2, "No digits after decimal point"}, {3, expectedValue}}},
      {"[1e]", {{2, "No digits after exponent"}, {3, expectedValue}}},
      {"[1E+]", {{2, "No digits after exponent"}, {3, expectedValue}}},
      {"[1", {{11, "End of input while parsing array"}}},
      {"[1,]", {{9, "Trailing comma disallowed in array"}}},
      {"[1, \n]", {{9, "Trailing comma disallowed in array"}}},
      {"{\"a\":1", {{11, "End of input while parsing object"}}},
      {"{1:2}", {{3, "Object key string expected"}}},
      {"{\"a\x01\":2}",
       {{5, "Unescaped control character '0x1'"}, {3, "Object key string expected"}}},
      {"{\"a\" 1}", {{3, "Expected ':' separating key and value"}}},
      {"{\"a\":}",
       {{3, "Unrecognised leading character"}, {3, "Object value expected for key: a"}}},
      {"{\"a\":1,}", {{9, "Trailing comma disallowed in object"}}},
      {"[\"\\x\"]", {{8, "Illegal escape sequence '0x78'"}, {3, expectedValue}}},
      {"[\"\\n", {{11, "Unexpected EOF while parsing string"}, {3, expectedValue}}},
      {"[\"a\x1f\"]", {{5, "Unescaped control character '0x1f'"}, {3, expectedValue}}},
      {"[\"abc", {{5, "Unescaped control character '0x0'"}, {3, expectedValue}}},
      {"[\"\\u12x4\"]",
       {{6, "Missing hex digit in quad"},
        {6, "Missing hex quad"},
        {6, broken},
        {3, expectedValue}}},
      {"[\"\\uDD1E\"]",
       {{6, "Invalid high character in surrogate pair"}, {6, broken}, {3, expectedValue}}},
      {"[\"\\uD834x\"]",
       {{6, "Missing low character in surrogate pair"}, {6, broken}, {3, expectedValue}}},
      {"[\"\\uD834\\u00\"]",
       {{6, "Missing hex digit in quad"},
        {6, "Missing low character in surrogate pair"},
        {6, broken},
        {3, expectedValue}}},
      {"[\"\\uD834\\u0041\"]",
       {{6, "Invalid low surrogate char"}, {6, broken}, {3, expectedValue}}},
      {"[1] x", {{10, "Garbage after JSON"}}},
      {"{}}", {{10, "Garbage after JSON"}}},
      {"\"abc\"", {{4, "Valid fragment, but not JSON"}}},
      {"12", {{4, "Valid fragment, but not JSON"}}},
      {" null ", {{4, "Valid fragment, but not JSON"}}},
      {"\"abc\" 1", {{10, "Garbage after JSON"}}},
      {"[[1,]]", {{9, "Trailing comma disallowed in array"}, {3, expectedValue}}},
      {"{\"k\":[{\"j\":tx}]}",
       {{3, "Expected 'true'"},
        {3, "Object value expected for key: j"},
        {3, expectedValue},
        {3, "Object value expected for key: k"}}},
  };
  for (const auto& row : rows) {
    SBJsonParser parser;
    EXPECT_FALSE(parser.objectWithString(row.input)) << row.input;
    // The whole trace must match, so a missing or extra wrapper fails the row. A short quad after
    // a high surrogate yields four entries, from the missing digit out to the array.
    EXPECT_EQ(traceOf(parser), row.trace) << row.input;
  }
}

TEST(SBJsonParserTest, InvalidUtf8InAStringIsAParseError) {
  const char* inputs[] = {
      "[\"\xC3\x28\"]",          // a lead byte without its continuation
      "[\"\xC0\xAF\"]",          // an overlong form
      "[\"\xED\xA0\x80\"]",      // an encoded surrogate
      "[\"\xF4\x90\x80\x80\"]",  // beyond U+10FFFF
      "[\"\x80\"]",              // a stray continuation byte
      "{\"\xFF\":1}",            // in a key
      "[\"\xE4\xB8",             // cut off by the end of the input
  };
  for (const char* input : inputs) {
    SBJsonParser parser;
    Error error;
    EXPECT_FALSE(parser.objectWithString(input, &error)) << input;
    // ASSERT, so front() is never taken on an empty trace.
    ASSERT_FALSE(parser.errorTrace().empty());
    EXPECT_EQ(parser.errorTrace().front()->code, SBJsonErrorParse) << input;
    EXPECT_EQ(parser.errorTrace().front()->localizedDescription(),
              "Invalid UTF-8 sequence in string");
    // Code 3 is SBJsonErrorParse. The out-parameter also holds code 3, because the array or key
    // error that ends each chain is a parse error too.
    EXPECT_EQ(error.code, SBJsonErrorParse);
  }
  SBJsonParser parser;
  // Well-formed sequences of three, four and two bytes pass through byte for byte.
  auto v = parser.objectWithString("[\"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xC3\xA9\"]");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0], Value("\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xC3\xA9"));
}

TEST(SBJsonParserTest, ErrorOutParameterGetsTheLastErrorChainedToTheOnesBefore) {
  SBJsonParser parser;
  Error error;
  // The escape message gives the byte after the backslash in hex, 'q' being 0x71. The array's
  // error comes last, and it is what the out-parameter receives.
  EXPECT_FALSE(parser.objectWithString("[\"\\q\"]", &error));
  EXPECT_EQ(error.domain, "org.quellomar.JSON.ErrorDomain");
  EXPECT_EQ(error.code, SBJsonErrorParse);
  EXPECT_EQ(error.localizedDescription(), "Expected value while parsing array");
  ASSERT_TRUE(error.underlying);
  EXPECT_EQ(error.underlying->code, SBJsonErrorEscape);
  EXPECT_EQ(error.underlying->userInfo[NSLocalizedDescriptionKey],
            Value("Illegal escape sequence '0x71'"));
  EXPECT_FALSE(error.underlying->underlying);
  // Same object, not a copy: the out-parameter's chain shares its entries with the parser's trace.
  EXPECT_EQ(parser.errorTrace().front().get(), error.underlying.get());

  Error missing;
  // A null input gives code 12 (SBJsonErrorInputMissing), and the trace holds only that entry, so
  // the previous call's two entries are gone.
  EXPECT_FALSE(parser.objectWithString(nullptr, &missing));
  EXPECT_EQ(missing.code, SBJsonErrorInputMissing);
  EXPECT_EQ(missing.localizedDescription(), "Input was 'nil'");
  EXPECT_EQ(traceOf(parser), (Trace{{12, "Input was 'nil'"}}));

  // A successful run starts with an empty trace and leaves the out-parameter alone.
  Error untouched = Error::withDescription("x", 99, "kept");
  EXPECT_TRUE(parser.objectWithString("[]", &untouched));
  EXPECT_TRUE(parser.errorTrace().empty());
  EXPECT_EQ(untouched.code, 99);

  // A null out-parameter is allowed; the trace is still filled, here with one end-of-input entry.
  EXPECT_FALSE(parser.objectWithString("[", nullptr));
  EXPECT_EQ(parser.errorTrace().size(), 1u);
  parser.clearErrorTrace();
  EXPECT_TRUE(parser.errorTrace().empty());
  // Each added entry takes the previous last entry as its underlying cause, so second points back
  // to first.
  parser.addErrorWithCodeDescription(1, "first");
  parser.addErrorWithCodeDescription(2, "second");
  EXPECT_EQ(parser.errorTrace().back()->underlying, parser.errorTrace().front());
}

TEST(SBJsonParserTest, ReadsEveryKindOfValue) {
  SBJsonParser parser;
  auto v = parser.objectWithString(
      " {\"s\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\tz\", \"e\":\"\", \"t\":true,\"f\":false,\"n\":null,"
      "\"i\":-42,\"z\":-0,\"d\":1.50,\"x\":2E-3,\"a\":[],\"o\":{},\"u\":\"\\u00e9\\u4e2D\\u0000\","
      "\"g\":\"\\uD834\\uDD1E\"} \n");
  ASSERT_TRUE(v) << traceOf(parser).front().second;
  const Value& o = *v;
  EXPECT_EQ(o["s"], Value("a\"\\/\b\f\n\r\tz"));
  EXPECT_EQ(o["e"], Value(""));
  EXPECT_TRUE(o["t"].isBool() && o["t"].boolValue());
  EXPECT_TRUE(o["f"].isBool() && !o["f"].boolValue());
  EXPECT_TRUE(o["n"].isNull());
  EXPECT_TRUE(o["i"].isInteger());
  EXPECT_EQ(o["i"].int64Value(), -42);
  // -0 stays an integer and reads as plain 0.
  EXPECT_TRUE(o["z"].isInteger());
  EXPECT_EQ(o["z"].int64Value(), 0);
  // A fraction or exponent makes a decimal that keeps its literal text, so 1.50 keeps its trailing
  // zero and 2E-3 keeps its capital E.
  ASSERT_TRUE(o["d"].isDecimal());
  EXPECT_EQ(*o["d"].decimalLiteral(), "1.50");
  EXPECT_DOUBLE_EQ(o["d"].doubleValue(), 1.5);
  EXPECT_EQ(*o["x"].decimalLiteral(), "2E-3");
  EXPECT_TRUE(o["a"].isArray() && o["a"].array()->empty());
  EXPECT_TRUE(o["o"].isDictionary() && o["o"].dictionary()->empty());
  EXPECT_EQ(o["u"], Value(std::string("\xC3\xA9\xE4\xB8\xAD\0", 6)));
  EXPECT_EQ(o["g"], Value("\xF0\x9D\x84\x9E"));  // U+1D11E, the G clef
  // Keys follow the order of the text, not sorted order.
  EXPECT_EQ(o.dictionary()->keys(), (std::vector<std::string>{"s", "e", "t", "f", "n", "i", "z",
                                                              "d", "x", "a", "o", "u", "g"}));
}

// Long texts are scanned in blocks of bytes: every kind of special byte must be found wherever
// it falls in a block.
TEST(SBJsonParserTest, FindsSpecialBytesAtEveryPlaceOfALongString) {
  // 0x7f is not a control character to the parser and passes through; code 5 marks a control byte
  // and code 3 marks malformed UTF-8.
  struct Special {
    std::string raw;
    std::string decoded;
    long code;  // 0: reads as decoded
  } specials[] = {
      {"\\\"", "\"", 0},
      {"\\/", "/", 0},
      {"\\u00e9", "\xC3\xA9", 0},
      {"\xC3\xA9", "\xC3\xA9", 0},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 0},
      {"\x1f", "", 5},
      {"\x7f", "\x7f", 0},
      {"\xC3(", "", 3},
      {"\xFF", "", 3},
  };
  SBJsonParser parser;
  for (const auto& special : specials) {
    // The special starts at byte offset + 2, after the opening [", so it is tried at 40 successive
    // positions. The tail and the padding keep bytes after it.
    for (std::size_t offset = 0; offset < 40; ++offset) {
      const std::string head(offset, 'a'), tail(21, 'b');
      const std::string text = "[\"" + head + special.raw + tail + "\"]" + std::string(40, ' ');
      auto v = parser.objectWithString(text);
      if (special.code == 0) {
        ASSERT_TRUE(v) << text;
        EXPECT_EQ((*v)[0], Value(head + special.decoded + tail)) << text;
      } else {
        EXPECT_FALSE(v) << text;
        ASSERT_FALSE(parser.errorTrace().empty());
        EXPECT_EQ(parser.errorTrace().front()->code, special.code) << text;
      }
    }
  }
}

// repeated("ab", 3) is ababab.
std::string repeated(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// Escaped text is decoded a block at a time into room that grows as it fills: strings that are
// all escapes, or end in one, or are cut off after one, or run on long past the first escape,
// use every byte of it or stop in time.
TEST(SBJsonParserTest, DecodesStringsMadeOfEscapesAlone) {
  struct Row {
    std::string raw;
    std::string decoded;
  } rows[] = {
      {repeated("a\\/path\xE4\xB8\xAD", 300), repeated("a/path\xE4\xB8\xAD", 300)},
      {"\\n" + std::string(1000, 'x') + "\\t", "\n" + std::string(1000, 'x') + "\t"},
      {"\\/", "/"},
      {"\\\\\\\"\\/\\b\\f\\n\\r\\t", "\\\"/\b\f\n\r\t"},
      {"\\u0041\\u00e9\\u4e2d", "A\xC3\xA9\xE4\xB8\xAD"},
      {"\\uD834\\uDD1E\\uD834\\uDD1E", "\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E"},
      {"\xE4\xB8\xAD\\/\xE4\xB8\xAD\\\"", "\xE4\xB8\xAD/\xE4\xB8\xAD\""},
  };
  // The first row holds 300 escapes in 3000 raw bytes; the second has one escape at each end of
  // 1000 plain bytes.
  SBJsonParser parser;
  for (const auto& row : rows) {
    auto v = parser.objectWithString("[\"" + row.raw + "\"]");
    ASSERT_TRUE(v) << row.raw;
    EXPECT_EQ((*v)[0], Value(row.decoded)) << row.raw;
  }
  // Each input ends inside a string: after an escape, on a lone backslash, after an unpaired high
  // surrogate, or after an escaped quote that leaves the string open.
  const std::string cutOff[] = {"[\"\\/", "[\"\\/\\", "[\"\\u00e9\\uD834", "[\"\\\""};
  for (const std::string& input : cutOff) {
    EXPECT_FALSE(parser.objectWithString(input)) << input;
    EXPECT_FALSE(parser.errorTrace().empty()) << input;
  }
}

// 9223372036854775807 is the int64 maximum and stays an integer. Numbers with a larger magnitude
// become decimals that keep their literal. That includes -9223372036854775808, whose magnitude is
// one past the maximum.
TEST(SBJsonParserTest, IntegersFitting64BitsStayIntegersAndLargerOnesBecomeDecimals) {
  SBJsonParser parser;
  auto v = parser.objectWithString(
      "[9223372036854775807,9223372036854775808,-9223372036854775807,-9223372036854775808,"
      "12345678901234567890123,0,7]");
  ASSERT_TRUE(v);
  const Value& a = *v;
  ASSERT_TRUE(a[0].isInteger());
  EXPECT_EQ(a[0].int64Value(), std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(a[1].isDecimal());
  EXPECT_EQ(*a[1].decimalLiteral(), "9223372036854775808");
  ASSERT_TRUE(a[2].isInteger());
  EXPECT_EQ(a[2].int64Value(), -std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(a[3].isDecimal());
  EXPECT_EQ(*a[3].decimalLiteral(), "-9223372036854775808");
  ASSERT_TRUE(a[4].isDecimal());
  EXPECT_EQ(*a[4].decimalLiteral(), "12345678901234567890123");
  EXPECT_TRUE(a[5].isInteger() && a[6].isInteger());
}

TEST(SBJsonParserTest, CommasBetweenMembersMayBeLeftOut) {
  SBJsonParser parser;
  // 1 2 and "d""e" show that white space, or nothing at all, may stand in for a comma.
  auto v = parser.objectWithString("{\"a\":[1 2,3\n4] \"b\":{\"c\":\"d\"\"e\":null}}");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v,
            Value({{"a", Value::Array{1, 2, 3, 4}}, {"b", Value({{"c", "d"}, {"e", nullptr}})}}));
}

TEST(SBJsonParserTest, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValue) {
  SBJsonParser parser;
  auto small = parser.objectWithString("{\"a\":1,\"b\":2,\"a\":3}");
  ASSERT_TRUE(small);
  // The repeated a keeps its first place and takes the later value 3.
  EXPECT_EQ(small->dictionary()->keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*small)["a"], Value(3));

  // Past the keys compared one by one, repeats go through the dictionary's hashed look-up.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k0\":\"first again\",\"k35\":\"late again\",\"k35\":\"last\"}";
  auto large = parser.objectWithString(text);
  ASSERT_TRUE(large);
  const Value::Dictionary& d = *large->dictionary();
  // Still 40 keys: k0 and k35 only change value, and the last repeat of k35 wins.
  EXPECT_EQ(d.size(), 40u);
  EXPECT_EQ(d.keys().front(), "k0");
  EXPECT_EQ(d["k0"], Value("first again"));
  EXPECT_EQ(d["k35"], Value("last"));
  EXPECT_EQ(d["k39"], Value(39));
}

TEST(SBJsonParserTest, TrailingWhiteSpaceIsAcceptedAndANulByteEndsTheInput) {
  SBJsonParser parser;
  EXPECT_TRUE(parser.objectWithString("[1] \t\n\r\v\f"));
  // Length 12 keeps the NUL and the text after it; parsing stops at the NUL, so the garbage is
  // never read.
  const std::string text("[1]\0 garbage", 12);
  auto v = parser.objectWithString(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Value(Value::Array{1}));
  // In place, over the string's own terminator.
  v = parser.objectWithTerminatedText(text.data(), text.size());
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Value(Value::Array{1}));
  // Size 5 puts the terminator right after x, so x is read and reported as garbage.
  EXPECT_FALSE(parser.objectWithTerminatedText("[1] x", 5));
}

TEST(SBJsonParserTest, NestingIsLimitedToMaxDepth) {
  SBJsonParser parser;
  EXPECT_EQ(parser.maxDepth, 512u);
  EXPECT_TRUE(parser.objectWithString(nested("[", "]", 512)));
  EXPECT_FALSE(parser.objectWithString(nested("[", "]", 513)));
  Trace trace = traceOf(parser);
  // 513 entries: the depth error from the innermost array, plus one wrapper from each of the 512
  // arrays around it.
  ASSERT_EQ(trace.size(), 513u);
  EXPECT_EQ(trace.front(), (std::pair<long, std::string>{7, "Nested too deep"}));
  EXPECT_EQ(trace.back().second, "Expected value while parsing array");

  EXPECT_TRUE(parser.objectWithString(nestedObjects(512)));
  EXPECT_FALSE(parser.objectWithString(nestedObjects(513)));
  EXPECT_EQ(parser.errorTrace().front()->code, SBJsonErrorDepth);
  EXPECT_EQ(parser.errorTrace().back()->localizedDescription(), "Object value expected for key: k");

  parser.maxDepth = 2;
  // An array holding an object is two levels and passes; one more array inside makes three levels
  // and fails.
  EXPECT_TRUE(parser.objectWithString("[{\"a\":1}]"));
  EXPECT_FALSE(parser.objectWithString("[{\"a\":[]}]"));
}

TEST(SBJsonParserTest, NoLimitStillStopsHostileNestingWithAnError) {
  SBJsonParser parser;
  // 0 sets no limit of its own, yet SBJsonBase::kHardDepthLimit still applies, and exactly that
  // many levels pass.
  parser.maxDepth = 0;
  const int hardLimit = static_cast<int>(SBJsonBase::kHardDepthLimit);
  EXPECT_TRUE(parser.objectWithString(nested("[", "]", hardLimit)));
  EXPECT_TRUE(parser.objectWithString(nestedObjects(hardLimit)));

  Error error;
  EXPECT_FALSE(parser.objectWithString(nested("[", "]", 100000), &error));
  EXPECT_EQ(parser.errorTrace().front()->code, SBJsonErrorDepth);
  // The trace starts with the depth error, while the out-parameter gets the outermost array's
  // parse error.
  EXPECT_EQ(error.code, SBJsonErrorParse);

  // A configured limit above the hard one does not lift it, so 100000 unclosed [ end in a depth
  // error before the input runs out.
  parser.maxDepth = 1000000;
  EXPECT_FALSE(parser.objectWithString(std::string(100000, '[')));
  EXPECT_EQ(parser.errorTrace().front()->code, SBJsonErrorDepth);
}

TEST(SBJsonParserTest, JSONValueAnswersTheTreeOrNothing) {
  // JSONValue answers the tree for a full object, and nothing for truncated text, a lone string or
  // empty text.
  auto v = NSString_SBJSON::JSONValue("{\"err_code\":0,\"list\":[\"a\"]}");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["list"][0], Value("a"));
  EXPECT_FALSE(NSString_SBJSON::JSONValue("{\"err_code\":"));
  EXPECT_FALSE(NSString_SBJSON::JSONValue("\"fragment\""));
  EXPECT_FALSE(NSString_SBJSON::JSONValue(""));
}

}  // namespace
}  // namespace lumra
