#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analytics/MobClickSBJsonParser.h"
#include "analytics/MobClickSBJsonWriter.h"
#include "analytics/UMANUtil.h"

namespace lumra {
namespace {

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
    MobClickSBJsonParser parser;
    MobClickSBJsonWriter writer;
    auto shown = [&](const std::optional<Value>& value) {
      return value ? *writer.stringWithFragment(*value) : lastError(parser);
    };
    EXPECT_EQ(shown(parser.objectWithString(row.text)), row.object) << row.text;
    EXPECT_EQ(shown(parser.fragmentWithString(row.text)), row.fragment) << row.text;
  }
  MobClickSBJsonParser parser;
  EXPECT_FALSE(parser.fragmentWithString(static_cast<const char*>(nullptr)));
  EXPECT_EQ(lastError(parser), "12 Input was 'nil'");
}

TEST(MobClickSBJsonTest, WritesSingleValuesAndNonFiniteNumbersAsNull) {
  MobClickSBJsonWriter writer;
  EXPECT_EQ(writer.stringWithFragment(Value("a\"b")), "\"a\\\"b\"");
  EXPECT_EQ(writer.stringWithFragment(Value(true)), "true");
  EXPECT_EQ(writer.stringWithFragment(Value()), "null");
  EXPECT_EQ(writer.stringWithFragment(Value(3)), "3");
  EXPECT_FALSE(writer.stringWithObject(Value("a")));
  EXPECT_EQ(lastError(writer), "4 Not valid type for JSON");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(
      writer.stringWithObject(Value(Value::Array{Value(nan), Value(inf), Value(-inf), Value(1.5)})),
      "[null,null,null,1.5]");
  EXPECT_FALSE(writer.stringWithFragment(Value(Data{1})));
  EXPECT_EQ(lastError(writer), "1 JSON serialisation not supported for NSData");

  // The helpers of the records and reports.
  EXPECT_EQ(UMANUtil::JSONFragment(Value("x")), "\"x\"");
  EXPECT_FALSE(UMANUtil::JSONRepresentation(Value("x")));
  EXPECT_EQ(UMANUtil::JSONRepresentation(Value(Value::Dictionary{{"k", Value(1)}})), "{\"k\":1}");
  EXPECT_FALSE(UMANUtil::JSONValue("1"));
  EXPECT_EQ(UMANUtil::JSONValue("[1]"), Value(Value::Array{Value(1)}));
}

}  // namespace
}  // namespace lumra
