#include <gtest/gtest.h>

#include <limits>

#include "platform/Foundation/NSKeyedArchiver.h"
#include "platform/Foundation/NSKeyedUnarchiver.h"
#include "platform/Foundation/NSPropertyListSerialization.h"

namespace lumra {
namespace {

Value uid(unsigned long long n) { return Value{{"CF$UID", n}}; }

Value sample() {
  return Value{
      {"null", Value()},
      {"true", true},
      {"int", -7},
      {"umax", std::numeric_limits<unsigned long long>::max()},
      {"real", 0.25},
      {"decimal", Value::decimal("12.50")},
      {"text", "\u7f51\u76d8"},
      {"repeated", "\u7f51\u76d8"},
      {"data", Data{0, 1, 2}},
      {"date", Date{978'307'200.0 - 0.5}},
      {"list", Value(Value::Array{Value(), 1, "two", Value(Value::Array{}), Value::Dictionary{}})},
      {"map", Value{{"inner", Value{{"deeper", Date{1'700'000'000.125}}}}}},
  };
}

// The archive as a property list, with UIDs as {"CF$UID": n}.
Value archiveTree(const Data& archive) {
  std::optional<Value> tree = NSPropertyListSerialization::propertyListWithData(archive);
  EXPECT_TRUE(tree);
  return tree ? *tree : Value();
}

Data xmlArchive(const Value& tree) {
  return *NSPropertyListSerialization::dataWithPropertyList(tree, NSPropertyListXMLFormat_v1_0);
}

TEST(KeyedArchiverTest, EveryKindRoundTrips) {
  Error error;
  std::optional<Data> archive = NSKeyedArchiver::archivedDataWithRootObject(sample(), &error);
  ASSERT_TRUE(archive) << error.localizedDescription();
  std::optional<Value> back = NSKeyedUnarchiver::unarchiveObjectWithData(*archive, &error);
  ASSERT_TRUE(back) << error.localizedDescription();
  EXPECT_EQ(*back, sample());
  EXPECT_EQ(back->dictionary()->keys(), sample().dictionary()->keys());
  EXPECT_TRUE((*back)["umax"].isUnsigned());
  EXPECT_FALSE((*back)["int"].isUnsigned());
  ASSERT_TRUE((*back)["decimal"].decimalLiteral());
  EXPECT_EQ(*(*back)["decimal"].decimalLiteral(), "12.50");

  for (const Value& root : {Value(), Value(5), Value("text"), Value(Value::Array{})}) {
    auto bytes = NSKeyedArchiver::archivedDataWithRootObject(root);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(NSKeyedUnarchiver::unarchiveObjectWithData(*bytes), root);
  }
}

TEST(KeyedArchiverTest, DecimalNumbersKeepTheirDigits) {
  const std::pair<std::string, std::string> cases[] = {
      {"0", "0"},
      {"-0.001", "-0.001"},
      {"1.5e3", "1500"},
      {"123456789012345678901234567890.5", "123456789012345678901234567890.5"},
      {"-7e-128", "-0." + std::string(127, '0') + "7"},
  };
  for (const auto& [literal, expected] : cases) {
    auto bytes = NSKeyedArchiver::archivedDataWithRootObject(Value::decimal(literal));
    ASSERT_TRUE(bytes) << literal;
    std::optional<Value> back = NSKeyedUnarchiver::unarchiveObjectWithData(*bytes);
    ASSERT_TRUE(back && back->decimalLiteral()) << literal;
    EXPECT_EQ(*back->decimalLiteral(), expected) << literal;
    EXPECT_EQ(back->doubleValue(), Value::decimal(literal).doubleValue()) << literal;
  }
  // Beyond the platform's 38 digits or exponent range: kept as a real.
  auto bytes = NSKeyedArchiver::archivedDataWithRootObject(Value::decimal("1e300"));
  std::optional<Value> back = NSKeyedUnarchiver::unarchiveObjectWithData(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->doubleValue(), 1e300);
}

TEST(KeyedArchiverTest, WritesThePlatformLayout) {
  NSKeyedArchiver archiver;
  archiver.encodeObject(Value{{"name", "a"}, {"again", "a"}, {"when", Date{978'307'210.0}}},
                        "object");
  ASSERT_TRUE(archiver.finishEncoding());
  Data archive = archiver.encodedData();
  ASSERT_GE(archive.size(), 8u);
  EXPECT_EQ(std::string(archive.begin(), archive.begin() + 8), "bplist00");

  Value tree = archiveTree(archive);
  EXPECT_EQ(tree["$archiver"], Value("NSKeyedArchiver"));
  EXPECT_EQ(tree["$version"], Value(100000));
  const Value& objects = tree["$objects"];
  EXPECT_EQ(objects[0], Value("$null"));
  Value root = objects[tree["$top"]["object"]["CF$UID"].uint64Value()];
  const Value& description = objects[root["$class"]["CF$UID"].uint64Value()];
  EXPECT_EQ(description["$classname"], Value("NSDictionary"));
  EXPECT_EQ(description["$classes"], Value(Value::Array{"NSDictionary", "NSObject"}));
  const Value& keys = root["NS.keys"];
  const Value& values = root["NS.objects"];
  ASSERT_EQ(keys.array()->size(), 3u);
  EXPECT_EQ(objects[keys[0]["CF$UID"].uint64Value()], Value("name"));
  // Equal strings are stored once.
  EXPECT_EQ(values[0], values[1]);
  const Value& date = objects[values[2]["CF$UID"].uint64Value()];
  EXPECT_EQ(date["NS.time"], Value(10.0));
  EXPECT_EQ(objects[date["$class"]["CF$UID"].uint64Value()]["$classname"], Value("NSDate"));

  std::unique_ptr<NSKeyedUnarchiver> reader = NSKeyedUnarchiver::forReadingWithData(archive);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->containsValueForKey("object"));
  EXPECT_EQ(reader->decodeObjectForKey("object")->operator[]("name"), Value("a"));
  Error error;
  EXPECT_FALSE(reader->decodeObjectForKey("root", &error));
  EXPECT_EQ(error.code, NSCoderValueNotFoundError);
}

TEST(KeyedArchiverTest, ReadsThePlatformsMutableClassesAndXmlForm) {
  Value tree{
      {"$archiver", "NSKeyedArchiver"},
      {"$version", 100000},
      {"$top", Value{{"root", uid(1)}}},
      {"$objects",
       Value(Value::Array{
           "$null",
           Value{{"NS.keys", Value(Value::Array{uid(2), uid(3)})},
                 {"NS.objects", Value(Value::Array{uid(4), uid(6)})},
                 {"$class", uid(8)}},
           "s",
           "d",
           Value{{"NS.string", "mutable text"}, {"$class", uid(5)}},
           Value{{"$classname", "NSMutableString"}},
           Value{{"NS.data", Data{9}}, {"$class", uid(7)}},
           Value{{"$classname", "NSMutableData"}},
           Value{{"$classname", "NSMutableDictionary"},
                 {"$classes", Value(Value::Array{"NSMutableDictionary", "NSDictionary"})}},
       })},
  };
  EXPECT_EQ(NSKeyedUnarchiver::unarchiveObjectWithData(xmlArchive(tree)),
            (Value{{"s", "mutable text"}, {"d", Data{9}}}));
}

Value archiveWith(Value::Array objects, Value top = Value{{"root", uid(1)}}) {
  objects.insert(objects.begin(), "$null");
  return Value{{"$archiver", "NSKeyedArchiver"},
               {"$version", 100000},
               {"$top", top},
               {"$objects", Value(std::move(objects))}};
}

Value arrayOf(Value::Array refs, unsigned long long cls) {
  return Value{{"NS.objects", Value(std::move(refs))}, {"$class", uid(cls)}};
}
Value classNamed(const char* name) { return Value{{"$classname", name}}; }

TEST(KeyedArchiverTest, MalformedArchivesAreRefused) {
  Value good = archiveWith({arrayOf({uid(3)}, 2), classNamed("NSArray"), "x"});
  ASSERT_EQ(NSKeyedUnarchiver::unarchiveObjectWithData(xmlArchive(good)), Value(Value::Array{"x"}));

  Value wrongArchiver = good;
  wrongArchiver.dictionary()->set("$archiver", "Other");
  Value wrongVersion = good;
  wrongVersion.dictionary()->set("$version", 5);
  Value noNullFirst = good;
  (*noNullFirst.dictionary()->find("$objects")->array())[0] = "x";
  const std::pair<const char*, Value> cases[] = {
      {"wrong archiver", wrongArchiver},
      {"wrong version", wrongVersion},
      {"no $null first", noNullFirst},
      {"no objects", Value{{"$archiver", "NSKeyedArchiver"}, {"$version", 100000}}},
      {"top is no reference", archiveWith({"x"}, Value{{"root", 1}})},
      {"reference out of range", archiveWith({"x"}, Value{{"root", uid(9)}})},
      {"element out of range", archiveWith({arrayOf({uid(9)}, 2), classNamed("NSArray")})},
      {"element is no reference", archiveWith({arrayOf({3}, 2), classNamed("NSArray")})},
      {"nil element", archiveWith({arrayOf({uid(0)}, 2), classNamed("NSArray")})},
      {"cycle", archiveWith({arrayOf({uid(1)}, 2), classNamed("NSArray")})},
      {"unknown class", archiveWith({arrayOf({}, 2), classNamed("NSSet")})},
      {"class out of range", archiveWith({arrayOf({}, 7)})},
      {"class without name", archiveWith({arrayOf({}, 2), Value{{"x", 1}}})},
      {"class is the object", archiveWith({arrayOf({}, 1)})},
      {"keys and objects differ", archiveWith({Value{{"NS.keys", Value(Value::Array{uid(3)})},
                                                     {"NS.objects", Value(Value::Array{})},
                                                     {"$class", uid(2)}},
                                               classNamed("NSDictionary"), "k"})},
      {"key is no text", archiveWith({Value{{"NS.keys", Value(Value::Array{uid(3)})},
                                            {"NS.objects", Value(Value::Array{uid(3)})},
                                            {"$class", uid(2)}},
                                      classNamed("NSDictionary"), 5})},
      {"date without time", archiveWith({Value{{"$class", uid(2)}}, classNamed("NSDate")})},
      {"bad decimal", archiveWith({Value{{"NS.exponent", 0},
                                         {"NS.length", 9},
                                         {"NS.isNegative", false},
                                         {"NS.mantissa", Data(16, 1)},
                                         {"$class", uid(2)}},
                                   classNamed("NSDecimalNumber")})},
      {"array stored inline", archiveWith({Value(Value::Array{1})})},
  };
  for (const auto& [name, tree] : cases) {
    Error error;
    EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(xmlArchive(tree), &error)) << name;
    EXPECT_EQ(error.domain, NSCocoaErrorDomain) << name;
    EXPECT_EQ(error.code, NSCoderReadCorruptError) << name;
  }
  Error error;
  EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(DataFromString("not a plist"), &error));
  EXPECT_EQ(error.code, NSCoderReadCorruptError);
  ASSERT_TRUE(error.underlying);
  EXPECT_EQ(error.underlying->code, NSPropertyListReadCorruptError);
}

TEST(KeyedArchiverTest, SharedReferencesAreBoundedByTheLimits) {
  // Each array holds the next one twice: 30 levels expand to 2^30 values.
  Value::Array objects{classNamed("NSArray")};
  for (unsigned long long i = 0; i < 30; ++i)
    objects.push_back(arrayOf({uid(i + 3), uid(i + 3)}, 1));
  objects.push_back("leaf");
  Value tree = archiveWith(objects, Value{{"root", uid(2)}});
  NSPropertyListReadLimits limits;
  limits.maxObjects = 100'000;
  Error error;
  EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(xmlArchive(tree), &error, limits));
  EXPECT_EQ(error.code, NSCoderReadCorruptError);

  Value::Array few{classNamed("NSArray"), arrayOf({uid(3), uid(3)}, 1), arrayOf({uid(4)}, 1),
                   "leaf"};
  std::optional<Value> shared = NSKeyedUnarchiver::unarchiveObjectWithData(
      xmlArchive(archiveWith(few, Value{{"root", uid(2)}})));
  ASSERT_TRUE(shared);
  EXPECT_EQ((*shared)[1][0], Value("leaf"));

  Value deep = 1;
  for (int i = 0; i < 600; ++i) deep = Value(Value::Array{deep});
  EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(deep, &error));
  EXPECT_EQ(error.code, NSPropertyListWriteInvalidError);
}

TEST(KeyedArchiverTest, UnarchivableTextFailsTheArchive) {
  NSKeyedArchiver archiver;
  archiver.encodeObject(Value(std::string("a\0b", 3)), "root");
  Error error;
  EXPECT_FALSE(archiver.finishEncoding(&error));
  EXPECT_EQ(error.code, NSPropertyListWriteInvalidError);
  EXPECT_TRUE(archiver.encodedData().empty());
}

TEST(KeyedArchiverTest, DamagedArchivesNeverCrash) {
  Data archive = *NSKeyedArchiver::archivedDataWithRootObject(sample());
  for (std::size_t i = 0; i < archive.size(); ++i) {
    for (std::uint8_t mask : {0x01, 0x10, 0xFF}) {
      Data damaged = archive;
      damaged[i] ^= mask;
      NSKeyedUnarchiver::unarchiveObjectWithData(damaged);
    }
  }
}

}  // namespace
}  // namespace lumra
