/*
 * Tests the JSON parser, the writer and the facade that combines them for the analytics agent. A
 * table parses each text both as a whole document and as a fragment, then compares the value
 * written back or the last error in the trace. Further checks cover how the writer handles
 * scalars, non-finite numbers and binary data, what the UMANUtil JSON helpers return, and how the
 * facade applies its depth limit, clears its trace and sorts keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analytics/MobClickSBJSON.h"
#include "analytics/MobClickSBJsonParser.h"
#include "analytics/MobClickSBJsonWriter.h"
#include "analytics/UMANUtil.h"

namespace lumra {
namespace {

// An empty trace shows as "-". Otherwise the last error shows as its code and description, so a
// table cell can hold either a value or an error as one string.
std::string lastError(const SBJsonBase& codec) {
  if (codec.errorTrace().empty()) return "-";
  const Error& e = *codec.errorTrace().back();
  return std::to_string(e.code) + " " + e.localizedDescription();
}

TEST(MobClickSBJsonTest, ReadsAsTheSystemCodecPlusSingleValues) {
  struct Row {
    const char* text;
    std::string object;    // objectWithString: the value's JSON, or the last error
    std::string fragment;  // fragmentWithString
  } rows[] = {
      {"{\"a\":[1,2.5,\"x\",true,null]}", "{\"a\":[1,2.5,\"x\",true,null]}",
       "{\"a\":[1,2.5,\"x\",true,null]}"},
      {"\"abc\"", "4 Valid fragment, but not JSON", "\"abc\""},
      {" 12 ", "4 Valid fragment, but not JSON", "12"},
      {"null", "4 Valid fragment, but not JSON", "null"},
      {"[1] x", "10 Garbage after JSON", "10 Garbage after JSON"},
      {"\"abc\" 1", "10 Garbage after JSON", "10 Garbage after JSON"},
      {"[1,]", "9 Trailing comma disallowed in array", "9 Trailing comma disallowed in array"},
      {"", "11 Unexpected end of string", "11 Unexpected end of string"},
  };
  for (const Row& row : rows) {
    // A fresh parser and writer for each row, so a trace left by an earlier row cannot show up.
    MobClickSBJsonParser parser;
    MobClickSBJsonWriter writer;
    // Writes the parsed value back with stringWithFragment, so a scalar result compares as text.
    // Without a value, the parser's last error is shown instead.
    auto shown = [&](const std::optional<Value>& value) {
      return value ? *writer.stringWithFragment(*value) : lastError(parser);
    };
    EXPECT_EQ(shown(parser.objectWithString(row.text)), row.object) << row.text;
    EXPECT_EQ(shown(parser.fragmentWithString(row.text)), row.fragment) << row.text;
  }
  MobClickSBJsonParser parser;
  // The cast selects the const char* overload; a null input fails with code 12.
  EXPECT_FALSE(parser.fragmentWithString(static_cast<const char*>(nullptr)));
  EXPECT_EQ(lastError(parser), "12 Input was 'nil'");
}

TEST(MobClickSBJsonTest, WritesSingleValuesAndNonFiniteNumbersAsNull) {
  MobClickSBJsonWriter writer;
  EXPECT_EQ(writer.stringWithFragment(Value("a\"b")), "\"a\\\"b\"");
  EXPECT_EQ(writer.stringWithFragment(Value(true)), "true");
  EXPECT_EQ(writer.stringWithFragment(Value()), "null");
  EXPECT_EQ(writer.stringWithFragment(Value(3)), "3");
  // stringWithObject accepts only containers, so a scalar fails with code 4.
  EXPECT_FALSE(writer.stringWithObject(Value("a")));
  EXPECT_EQ(lastError(writer), "4 Not valid type for JSON");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN and both infinities are written as null, while finite numbers keep their value.
  EXPECT_EQ(
      writer.stringWithObject(Value(Value::Array{Value(nan), Value(inf), Value(-inf), Value(1.5)})),
      "[null,null,null,1.5]");
  EXPECT_FALSE(writer.stringWithFragment(Value(Data{1})));
  EXPECT_EQ(lastError(writer), "1 JSON serialisation not supported for NSData");

  // The helpers of the records and reports.
  EXPECT_EQ(UMANUtil::JSONFragment(Value("x")), "\"x\"");
  // The helpers follow the same rules: JSONRepresentation refuses a scalar, and JSONValue refuses
  // a bare number.
  EXPECT_FALSE(UMANUtil::JSONRepresentation(Value("x")));
  EXPECT_EQ(UMANUtil::JSONRepresentation(Value(Value::Dictionary{{"k", Value(1)}})), "{\"k\":1}");
  EXPECT_FALSE(UMANUtil::JSONValue("1"));
  EXPECT_EQ(UMANUtil::JSONValue("[1]"), Value(Value::Array{Value(1)}));
}

TEST(MobClickSBJsonTest, TheFacadeChoosesItsPartAndKeepsItsTrace) {
  MobClickSBJSON json;
  EXPECT_EQ(json.maxDepth(), 512u);
  // Allowing scalars makes "12" acceptable; without that, objectWithStringError fails with the
  // fragment code and leaves a trace.
  EXPECT_EQ(json.objectWithStringAllowScalarError("12", true, nullptr), Value(12));
  Error error;
  EXPECT_FALSE(json.objectWithStringError("12", &error));
  EXPECT_EQ(error.code, SBJsonErrorFragment);
  ASSERT_FALSE(json.errorTrace().empty());
  EXPECT_EQ(json.stringWithFragment(Value("x")), "\"x\"");
  // A successful call clears the trace left by the earlier failure.
  EXPECT_TRUE(json.errorTrace().empty());
  EXPECT_FALSE(json.stringWithObject(Value("x")));
  EXPECT_EQ(json.errorTrace().back()->localizedDescription(), "Not valid type for JSON");

  // The limit holds for both parts.
  json.setMaxDepth(2);
  // At depth 2, three nested arrays exceed the limit in parsing, and likewise in writing below.
  EXPECT_FALSE(json.objectWithString("[[[1]]]"));
  // The first error of a trace is its cause.
  EXPECT_EQ(json.errorTrace().front()->code, SBJsonErrorDepth);
  EXPECT_FALSE(
      json.stringWithObject(Value(Value::Array{Value(Value::Array{Value(Value::Array{})})})));
  EXPECT_EQ(json.errorTrace().front()->code, SBJsonErrorDepth);
  // With sorted keys, the output order no longer follows insertion order.
  json.setSortKeys(true);
  EXPECT_EQ(json.stringWithObject(Value(Value::Dictionary{{"b", Value(1)}, {"a", Value(2)}})),
            "{\"a\":2,\"b\":1}");
}

}  // namespace
}  // namespace lumra
