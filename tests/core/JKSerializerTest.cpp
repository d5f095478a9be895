/*
 * Serializes parsed or hand-built values back to JSON through the category-style entry points and
 * JKSerializer::serializeObject. The tests check that compact output reproduces its input byte for
 * byte, and that values keep their kinds through a round trip under each option set. They also
 * cover how PrettyPrint, EscapeUnicode and EscapeForwardSlashes shape the text, which inputs fail
 * with which message, and how an unsupported-class formatter stands in for dates and data. Parsing
 * goes through JSONDecoder, so the round-trip tests depend on the decoder reading back what the
 * serializer writes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/YaxoMurmo/JKSerializer.h"
#include "core/YaxoMurmo/JSONDecoder.h"
#include "core/YaxoMurmo/JSONKitSerializing.h"
#include "tests/core/JSONKitTestSupport.h"

namespace lumra {
namespace {

using test::Kinds;

// Parses with default options. A failure is reported with the decoder's message and yields a
// default Value, so the caller can go on comparing.
Value Parse(const std::string& json) {
  Error error;
  std::optional<Value> value = JSONDecoder().objectWithUTF8String(json, &error);
  EXPECT_TRUE(value.has_value()) << json << ": " << error.localizedDescription();
  return value.value_or(Value());
}

TEST(JKSerializerTest, CompactDocumentsRoundTripByteForByte) {
  const char* documents[] = {
      "[]",
      "{}",
      "[1,-2,9223372036854775807,18446744073709551615,-9223372036854775808,0.5,-0,1e+22,"
      "true,false,null]",
      "{\"a\":[{\"b\":{}}],\"\":\"\",\"z\":[[],[[]]]}",
      "[\"x\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\u00e9\u20ac\U0001F600\"]",
  };
  for (const char* document : documents) {
    const Value value = Parse(document);
    // Both the NSArray and the NSDictionary entry points are fed every document, arrays and
    // objects alike, and both must give the same text.
    EXPECT_EQ(NSArray_JSONKitSerializing::JSONString(value), document);
    const std::optional<Data> data = NSDictionary_JSONKitSerializing::JSONData(value);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(StringFromData(*data), document);
  }
}

TEST(JKSerializerTest, ValuesKeepTheirKindsThroughARoundTrip) {
  // Covers values whose kind could drift: the largest unsigned, a negative integer, a double
  // needing 17 digits, negative zero, a subnormal, a bool, null, a string with an astral code
  // point and a nested dictionary.
  const Value original(Value::Array{Value(std::numeric_limits<std::uint64_t>::max()),
                                    Value(std::int64_t{-5}), Value(0.1), Value(-0.0), Value(1e-310),
                                    Value(true), Value(), Value("\u00e9\U0001F600"),
                                    Value({{"k", Value(Value::Array{})}, {"j", Value(2.5)}})});
  for (JKSerializeOptionFlags options :
       {JKSerializer::SerializeOptionNone, JKSerializer::PrettyPrint,
        JKSerializer::EscapeUnicode | JKSerializer::EscapeForwardSlashes}) {
    const std::optional<std::string> json =
        NSArray_JSONKitSerializing::JSONStringWithOptions(original, options);
    ASSERT_TRUE(json.has_value());
    const Value back = Parse(*json);
    // This also passes under PrettyPrint, where the parsed dictionary comes back with its keys
    // reordered. So Value equality here does not depend on dictionary order.
    EXPECT_EQ(back, original) << *json;
    // Pretty printing sorts the keys.
    EXPECT_EQ(Kinds(back),
              options == JKSerializer::PrettyPrint
                  ? "[u18446744073709551615,i-5,d0.1,d-0,d1e-310,t,n,s'\u00e9\U0001F600',{j:d2.5,"
                    "k:[]}]"
                  : "[u18446744073709551615,i-5,d0.1,d-0,d1e-310,t,n,s'\u00e9\U0001F600',{k:[],"
                    "j:d2.5}]");
  }
}

TEST(JKSerializerTest, OptionsShapeTheText) {
  const Value value = Parse("{\"b\":1,\"a\":[1,{}],\"c\":[],\"/\":\"\u00e9/\U0001F600\"}");
  // Pretty printing indents two spaces per level, writes ": " after each key, sorts the keys ("/"
  // before "a") and keeps empty containers on one line. It leaves "/" and non-ASCII unescaped.
  EXPECT_EQ(
      NSDictionary_JSONKitSerializing::JSONStringWithOptions(value, JKSerializer::PrettyPrint),
      "{\n  \"/\": \"\u00e9/\U0001F600\",\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": 1,\n"
      "  \"c\": []\n}");
  EXPECT_EQ(NSDictionary_JSONKitSerializing::JSONStringWithOptions(
                value, JKSerializer::EscapeUnicode | JKSerializer::EscapeForwardSlashes),
            "{\"b\":1,\"a\":[1,{}],\"c\":[],\"\\/\":\"\\u00e9\\/\\ud83d\\ude00\"}");
  // Doubles print like printf's %.17g: 0.1 shows its nearest-double digits, 1.0 becomes "1", and
  // exponents carry a sign and at least two digits.
  EXPECT_EQ(NSArray_JSONKitSerializing::JSONString(Value(Value::Array{0.1, 1.0, 1e21, -1.5e-7})),
            "[0.10000000000000001,1,1e+21,-1.4999999999999999e-07]");

  // Keys sort by UTF-16 code units: U+1F600 (D83D DE00) before U+FF61.
  const Value keys = Parse("{\"\uFF61\":1,\"\U0001F600\":2,\"a\":3}");
  // UTF-8 byte order would put U+FF61 (EF BD A1) before U+1F600 (F0 9F 98 80), so this row tells
  // the two orders apart.
  EXPECT_EQ(NSDictionary_JSONKitSerializing::JSONStringWithOptions(keys, JKSerializer::PrettyPrint),
            "{\n  \"a\": 3,\n  \"\U0001F600\": 2,\n  \"\uFF61\": 1\n}");
}

TEST(JKSerializerTest, StringEntryPoints) {
  // A bare string serializes quoted, with only the quote, the backslash and control characters
  // escaped by default.
  EXPECT_EQ(NSString_JSONKitSerializing::JSONString("a\"b/\n"), "\"a\\\"b/\\n\"");
  // The trailing false drops the surrounding quotes, leaving just the escaped content.
  EXPECT_EQ(
      NSString_JSONKitSerializing::JSONStringWithOptions(
          "a/\u00e9", JKSerializer::EscapeUnicode | JKSerializer::EscapeForwardSlashes, false),
      "a\\/\\u00e9");
  EXPECT_EQ(NSString_JSONKitSerializing::JSONData("x"), DataFromString("\"x\""));
  // The same false on the data entry point gives the bytes without quotes.
  EXPECT_EQ(NSString_JSONKitSerializing::JSONDataWithOptions("x", 0, false), DataFromString("x"));
}

TEST(JKSerializerTest, Errors) {
  // Runs serializeObject expecting failure, checks that the failure carries domain "JKErrorDomain"
  // and code -1, and returns the message.
  const auto message = [](const Value& object, JKSerializeOptionFlags options,
                          JKEncodeOptionType mode,
                          const JKSerializer::UnsupportedClassFormatter& formatter = {}) {
    Error error;
    const std::optional<Value> out =
        JKSerializer::serializeObject(object, options, mode, formatter, &error);
    EXPECT_FALSE(out.has_value());
    EXPECT_EQ(error.domain, "JKErrorDomain");
    EXPECT_EQ(error.code, -1);
    return error.localizedDescription();
  };
  const JKEncodeOptionType asString = JKSerializer::EncodeAsString;
  const JKEncodeOptionType collection = asString | JKSerializer::EncodeCollectionOnly;
  // A mode of 0 names no encoding and fails as unknown. The other modes combine EncodeAsString
  // with a limit on what the top-level object may be.
  EXPECT_EQ(message(Value("x"), 0, collection),
            "Unable to serialize object class NSString, expected a NSArray or NSDictionary.");
  EXPECT_EQ(message(Value(Value::Array{}), 0, asString | JKSerializer::EncodeStringOnly),
            "Unable to serialize object class NSArray, expected a NSString.");
  EXPECT_EQ(message(Value(Value::Array{}), 0, 0), "Unknown encode as type.");
  // NaN and negative infinity both fail with the same message.
  EXPECT_EQ(message(Value(Value::Array{1, std::nan("")}), 0, collection),
            "Floating point values must be finite.  JSON does not support NaN or Infinity.");
  EXPECT_EQ(message(Value(Value::Array{-HUGE_VAL}), 0, collection),
            "Floating point values must be finite.  JSON does not support NaN or Infinity.");
  // A string cut off inside a UTF-8 sequence fails. So does a key holding the noncharacter U+FFFF,
  // so keys get the same check as values.
  EXPECT_EQ(message(Value(Value::Array{"a\xC3"}), 0, collection), "Error converting UTF8.");
  EXPECT_EQ(message(Value({{"\xEF\xBF\xBF", 1}}), 0, collection), "Error converting UTF8.");
  // With no formatter, data is unsupported. When a formatter returns another unsupported kind, the
  // message names both the returned class and the original one.
  EXPECT_EQ(message(Value(Value::Array{Value(DataFromString("x"))}), 0, collection),
            "Unable to serialize object class NSData.");
  EXPECT_EQ(message(Value(Value::Array{Value(Date{5})}), 0, collection,
                    [](const Value&) { return Value(DataFromString("x")); }),
            "Unable to serialize object class NSData that was returned by the unsupported class "
            "formatter.  Original object class was NSDate.");
  // The first error counts.
  EXPECT_EQ(message(Value(Value::Array{"\xFF", Value(DataFromString("x"))}), 0, collection),
            "Error converting UTF8.");

  // A successful call leaves the caller's error untouched. The array entry point given a bare
  // integer returns no string.
  Error untouched("Untouched", 1);
  EXPECT_TRUE(
      NSArray_JSONKitSerializing::JSONStringWithOptions(Value(Value::Array{}), 0, &untouched));
  EXPECT_EQ(untouched.domain, "Untouched");
  EXPECT_FALSE(NSArray_JSONKitSerializing::JSONString(Value(1)));
}

TEST(JKSerializerTest, FormattersStandInForValuesWithoutJSONForm) {
  const Value value(Value::Array{Value(Date{86400}), Value({{"d", Value(DataFromString("ab"))}})});
  // Stands in for values without JSON form: a date becomes its seconds since 1970, and data
  // becomes a one-element array holding its bytes as a string. It also reaches the data nested
  // inside the dictionary.
  const auto formatter = [](const Value& v) {
    if (v.isDate()) return Value(v.date()->secondsSince1970);
    return Value(Value::Array{Value(StringFromData(*v.data()))});
  };
  const char* expected = "[86400,{\"d\":[\"ab\"]}]";
  // All four formatter entry points must give the same result: string and data forms, each through
  // the delegate-selector and the block variant.
  EXPECT_EQ(NSArray_JSONKitSerializing::
                JSONStringWithOptionsSerializeUnsupportedClassesUsingDelegateSelector(value, 0,
                                                                                      formatter),
            expected);
  EXPECT_EQ(NSArray_JSONKitSerializingBlockAdditions::
                JSONStringWithOptionsSerializeUnsupportedClassesUsingBlock(value, 0, formatter),
            expected);
  EXPECT_EQ(NSDictionary_JSONKitSerializingBlockAdditions::
                JSONDataWithOptionsSerializeUnsupportedClassesUsingBlock(value, 0, formatter),
            DataFromString(expected));
  EXPECT_EQ(
      NSDictionary_JSONKitSerializing::
          JSONDataWithOptionsSerializeUnsupportedClassesUsingDelegateSelector(value, 0, formatter),
      DataFromString(expected));
}

}  // namespace
}  // namespace lumra
