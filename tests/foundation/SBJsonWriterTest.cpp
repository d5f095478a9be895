/*
 * Checks SBJsonWriter, whose stringWithObject turns a Value tree into text, or answers nothing and
 * leaves an error trace. The tests pin exact output for compact, sorted and indented writing,
 * which bytes get escaped, and how decimals are written. They also cover the depth limits shared
 * with the parser through SBJsonBase and the chain of errors for values that cannot be written.
 * NSObject_SBJSON::JSONRepresentation is checked as the compact form, including text read by
 * SBJsonParser coming back byte for byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NSObject_SBJSON.h"
#include "foundation/SBJsonParser.h"
#include "foundation/SBJsonWriter.h"

namespace lumra {
namespace {

using Trace = std::vector<std::pair<long, std::string>>;

// Same flattening as in the parser tests: one code and message per entry, innermost first.
Trace writerTraceOf(const SBJsonBase& codec) {
  Trace trace;
  for (const auto& error : codec.errorTrace()) {
    trace.emplace_back(error->code, error->localizedDescription());
  }
  return trace;
}

// Starts from one empty array and wraps it levels - 1 times. nestedArrays(2) is [[]], and the
// compact text of n levels is 2n bytes.
Value nestedArrays(unsigned levels) {
  Value v = Value::Array{};
  for (unsigned i = 1; i < levels; ++i) {
    Value::Array outer;
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST(SBJsonWriterTest, WritesCompactTextInTheDictionarysOrder) {
  Value tree = Value{
      {"z", "text"},
      {"a", Value::Array{true, false, nullptr, 0, -12, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::uint64_t>::max(), 0.5, 1e300, -2.0}},
      {"m", Value::Dictionary{}},
      {"e", Value::Array{}},
      {"d", Value::Array{Value::decimal("1.50"), Value::decimal("-1E+400"),
                         Value::decimal("9223372036854775808")}},
  };
  SBJsonWriter writer;
  // Keys keep insertion order, and the int64 minimum and uint64 maximum are written exactly. 1e300
  // becomes 1e+300 and -2.0 becomes -2. Decimals are written from their literal, so 1.50 and
  // -1E+400 appear as given.
  EXPECT_EQ(writer.stringWithObject(tree),
            "{\"z\":\"text\",\"a\":[true,false,null,0,-12,-9223372036854775808,"
            "18446744073709551615,0.5,1e+300,-2],\"m\":{},\"e\":[],"
            "\"d\":[1.50,-1E+400,9223372036854775808]}");
  EXPECT_TRUE(writer.errorTrace().empty());
}

TEST(SBJsonWriterTest, ADecimalWhoseLiteralIsNoJsonNumberIsWrittenFromItsValue) {
  SBJsonWriter writer;
  // 2.5e and " 7" are not JSON numbers, so their numeric values 2.5 and 7 are written instead.
  EXPECT_EQ(writer.stringWithObject(Value::Array{Value::decimal("2.5e"), Value::decimal(" 7")}),
            "[2.5,7]");
}

TEST(SBJsonWriterTest, EscapesOnlyControlCharactersQuoteAndBackslash) {
  SBJsonWriter writer;
  EXPECT_EQ(writer.stringWithObject(Value::Array{"a\tb/c"}), "[\"a\\tb/c\"]");
  EXPECT_EQ(writer.stringWithObject(Value::Array{"\x01"}), "[\"\\u0001\"]");
  EXPECT_EQ(writer.stringWithObject(Value::Array{std::string("\"\\\b\f\n\r\x1f\x7f\0", 9)}),
            "[\"\\\"\\\\\\b\\f\\n\\r\\u001f\x7f\\u0000\"]");
  // Long runs go through the word-at-a-time scan; the escapes must land at the right place.
  const std::string text = "\xE4\xB8\xAD\xE6\x96\x87 long enough for several words\n" +
                           std::string(20, 'x') + "\"\xF0\x9F\x98\x80";
  Value::Dictionary pair;
  // The same text serves as key and value, so both must be escaped the same way.
  pair.set(text, text);
  EXPECT_EQ(writer.stringWithObject(pair),
            "{\"\xE4\xB8\xAD\xE6\x96\x87 long enough for several words\\n" + std::string(20, 'x') +
                "\\\"\xF0\x9F\x98\x80\":\"\xE4\xB8\xAD\xE6\x96\x87 long "
                "enough for several words\\n" +
                std::string(20, 'x') + "\\\"\xF0\x9F\x98\x80\"}");
}

// Long strings are scanned in blocks of bytes: each escape must land in its place wherever it
// falls in a block.
TEST(SBJsonWriterTest, EscapesAtEveryPlaceOfALongString) {
  SBJsonWriter writer;
  for (const auto& [raw, escaped] :
       std::vector<std::pair<std::string, std::string>>{{"\"", "\\\""},
                                                        {"\\", "\\\\"},
                                                        {"\n", "\\n"},
                                                        {"\x1f", "\\u001f"},
                                                        {"\x7f", "\x7f"},
                                                        {"\xC3\xA9", "\xC3\xA9"},
                                                        {"/", "/"}}) {
    // 40 offsets move each escape through successive positions, with 21 bytes following it.
    for (std::size_t offset = 0; offset < 40; ++offset) {
      const std::string head(offset, 'a'), tail(21, 'b');
      EXPECT_EQ(writer.stringWithObject(Value::Array{head + raw + tail}),
                "[\"" + head + escaped + tail + "\"]");
    }
  }
}

TEST(SBJsonWriterTest, SortedHumanReadableOutputIsExact) {
  SBJsonWriter writer;
  // sortKeys orders keys by bytes, so C (0x43) comes before a (0x61). humanReadable indents two
  // spaces per level, puts " : " between key and value, and leaves empty containers as [] and {}.
  writer.sortKeys = true;
  writer.humanReadable = true;
  EXPECT_EQ(writer.stringWithObject(Value{{"a", Value::Array{1, 2}}}),
            "{\n  \"a\" : [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(writer.stringWithObject(Value{{"b", Value::Dictionary{}}, {"a", Value::Array{}}}),
            "{\n  \"a\" : [],\n  \"b\" : {}\n}");
  writer.humanReadable = false;
  EXPECT_EQ(writer.stringWithObject(Value{{"b", 1}, {"C", 2}, {"a", Value{{"y", 1}, {"x", 2}}}}),
            "{\"C\":2,\"a\":{\"x\":2,\"y\":1},\"b\":1}");
  // Once writing ends, indent() answers a bare newline with no spaces.
  EXPECT_EQ(writer.indent(), "\n");
}

TEST(SBJsonWriterTest, FailuresCarryTheirCodeMessageAndChain) {
  const std::pair<long, std::string> notValid{4, "Not valid type for JSON"};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A top-level value must be an array or object, so bare scalars fail with code 4 alone. A nested
  // failure adds one per-key entry for each enclosing object and none for arrays, and code 4 ends
  // every chain.
  struct Row {
    Value value;
    Trace trace;
  } rows[] = {
      {Value("bare string"), {notValid}},
      {Value(), {notValid}},
      {Value(3), {notValid}},
      {Value::Array{1, nan}, {{1, "NaN is not a valid number in JSON"}, notValid}},
      {Value::Array{inf}, {{1, "Infinity is not a valid number in JSON"}, notValid}},
      {Value::Array{Value::Array{-inf}}, {{1, "Infinity is not a valid number in JSON"}, notValid}},
      {Value::Array{Data{1, 2}}, {{1, "JSON serialisation not supported for NSData"}, notValid}},
      {Value{{"when", Date{0}}},
       {{1, "JSON serialisation not supported for NSDate"},
        {1, "Unsupported value for key when in object"},
        notValid}},
      {Value{{"outer", Value{{"inner", nan}}}},
       {{1, "NaN is not a valid number in JSON"},
        {1, "Unsupported value for key inner in object"},
        {1, "Unsupported value for key outer in object"},
        notValid}},
      {nestedArrays(513), {{7, "Nested too deep"}, notValid}},
  };
  for (const auto& row : rows) {
    SBJsonWriter writer;
    Error error;
    EXPECT_FALSE(writer.stringWithObject(row.value, &error));
    EXPECT_EQ(writerTraceOf(writer), row.trace);
    EXPECT_EQ(error.domain, SBJSONErrorDomain);
    // The out-parameter always holds the final code 4 entry, whose underlying cause is the entry
    // before it.
    EXPECT_EQ(error.code, SBJsonErrorFragment);
    if (row.trace.size() > 1) {
      ASSERT_TRUE(error.underlying);
      EXPECT_EQ(error.underlying->code, row.trace[row.trace.size() - 2].first);
    }
  }
}

TEST(SBJsonWriterTest, NestingIsLimitedAndNoLimitStillStopsAtTheHardLimit) {
  SBJsonWriter writer;
  EXPECT_TRUE(writer.stringWithObject(nestedArrays(512)));
  writer.maxDepth = 2;
  // An array holding an object is two levels and passes; an array inside the object makes three
  // and fails.
  EXPECT_TRUE(writer.stringWithObject(Value::Array{Value{{"k", 1}}}));
  EXPECT_FALSE(writer.stringWithObject(Value::Array{Value{{"k", Value::Array{}}}}));

  // 0 sets no limit of its own, but SBJsonBase::kHardDepthLimit still holds. Exactly that many
  // levels are written, at 2 bytes per level, and one more level fails with a depth error.
  writer.maxDepth = 0;
  auto deepest = writer.stringWithObject(nestedArrays(SBJsonBase::kHardDepthLimit));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(deepest->size(), 2 * SBJsonBase::kHardDepthLimit);
  EXPECT_FALSE(writer.stringWithObject(nestedArrays(SBJsonBase::kHardDepthLimit + 1)));
  EXPECT_EQ(writer.errorTrace().front()->code, SBJsonErrorDepth);

  // Indentation follows the depth even without a limit.
  writer.humanReadable = true;
  EXPECT_EQ(writer.stringWithObject(Value::Array{Value::Array{1}}), "[\n  [\n    1\n  ]\n]");
}

TEST(SBJsonWriterTest, JSONRepresentationAnswersCompactTextOrNothing) {
  // Compact output in insertion order; a lone string or an unwritable element gives nothing.
  EXPECT_EQ(NSObject_SBJSON::JSONRepresentation(Value{{"b", 1}, {"a", Value::Array{"x"}}}),
            "{\"b\":1,\"a\":[\"x\"]}");
  EXPECT_FALSE(NSObject_SBJSON::JSONRepresentation(Value("fragment")));
  EXPECT_FALSE(NSObject_SBJSON::JSONRepresentation(Value::Array{Data{}}));
}

TEST(SBJsonWriterTest, ParsedTextWritesBackUnchanged) {
  const std::string texts[] = {
      "{\"err_code\":0,\"err_msg\":\"\",\"data\":{\"dirs\":[],\"files\":[{\"name\":"
      "\"\xE6\x96\x87\xE4\xBB\xB6.txt\",\"size\":123,\"ratio\":0.25,\"big\":123456789012345678901,"
      "\"ok\":true,\"thumb\":null,\"path\":\"/a/b\"}]}}",
      "[[],{},[{}],-0.0,1E-7,\"\\u0001\\\\\\\"\"]",
  };
  for (const auto& text : texts) {
    SBJsonParser parser;
    auto tree = parser.objectWithString(text);
    ASSERT_TRUE(tree) << text;
    EXPECT_EQ(NSObject_SBJSON::JSONRepresentation(*tree), text);
  }
}

}  // namespace
}  // namespace lumra
