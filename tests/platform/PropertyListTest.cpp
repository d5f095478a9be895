#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstring>
#include <limits>
#include <tuple>

#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// A binary property list from raw objects (4-byte references and offsets), for input that our
// writer would never produce.
Data binaryPlist(const std::vector<Data>& objects, std::uint64_t top = 0) {
  Data out = DataFromString("bplist00");
  std::vector<std::uint64_t> offsets;
  for (const Data& o : objects) {
    offsets.push_back(out.size());
    out.insert(out.end(), o.begin(), o.end());
  }
  auto putBE = [&](std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  std::uint64_t table = out.size();
  for (std::uint64_t o : offsets) putBE(o, 4);
  out.insert(out.end(), 6, 0);
  out.push_back(4);
  out.push_back(4);
  putBE(objects.size(), 8);
  putBE(top, 8);
  putBE(table, 8);
  return out;
}

// An array (0xA) or dictionary (0xD) object of 4-byte references.
Data container(std::uint8_t kind, const std::vector<std::uint32_t>& refs, std::size_t count) {
  Data o;
  if (count < 15) {
    o.push_back(static_cast<std::uint8_t>(kind << 4 | count));
  } else {
    o = {static_cast<std::uint8_t>(kind << 4 | 0xF), 0x12,
         static_cast<std::uint8_t>(count >> 24),     static_cast<std::uint8_t>(count >> 16),
         static_cast<std::uint8_t>(count >> 8),      static_cast<std::uint8_t>(count)};
  }
  for (std::uint32_t r : refs) {
    for (int i = 3; i >= 0; --i) o.push_back(static_cast<std::uint8_t>(r >> (8 * i)));
  }
  return o;
}
Data array(const std::vector<std::uint32_t>& refs) { return container(0xA, refs, refs.size()); }

const Data kIntOne{0x10, 0x01};
const Data kAsciiA{0x51, 'a'};

Value plistSample() {
  Value::Dictionary nested{
      {"list", Value(Value::Array{1, "two", Value::Array{}, Value::Dictionary{}})}, {"empty", ""}};
  return Value{
      {"true", true},
      {"false", false},
      {"zero", 0},
      {"negative", -5},
      {"min", std::numeric_limits<long long>::min()},
      {"max", std::numeric_limits<long long>::max()},
      {"umax", std::numeric_limits<unsigned long long>::max()},
      {"utop", 1ULL << 63},
      {"real", 0.1},
      {"tiny", -1e-300},
      {"text", "Lumra \u7f51\u76d8 & <tags>"},
      {"data", Data{0, 1, 2, 0xFF}},
      {"noData", Data{}},
      {"date", Date{1'700'000'000}},
      {"before2001", Date{900'000'000}},
      {"nested", Value(nested)},
  };
}

class RoundTripTest : public ::testing::TestWithParam<NSPropertyListFormat> {};

TEST_P(RoundTripTest, EveryKindSurvives) {
  Value original = plistSample();
  Error error;
  std::optional<Data> bytes =
      NSPropertyListSerialization::dataWithPropertyList(original, GetParam(), &error);
  ASSERT_TRUE(bytes) << error.localizedDescription();
  NSPropertyListFormat format{};
  std::optional<Value> back =
      NSPropertyListSerialization::propertyListWithData(*bytes, &format, &error);
  ASSERT_TRUE(back) << error.localizedDescription();
  EXPECT_EQ(format, GetParam());
  EXPECT_EQ(*back, original);
  // Order, sign and width survive, not only the numeric value.
  EXPECT_EQ(back->dictionary()->keys(), original.dictionary()->keys());
  EXPECT_TRUE((*back)["umax"].isUnsigned());
  EXPECT_EQ((*back)["umax"].uint64Value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE((*back)["negative"].isUnsigned());
  EXPECT_EQ((*back)["negative"].int64Value(), -5);
  EXPECT_TRUE((*back)["true"].isBool());
  EXPECT_TRUE((*back)["real"].isDouble());
  EXPECT_TRUE((*back)["noData"].isData());
}

TEST_P(RoundTripTest, ScalarsStandAlone) {
  for (const Value& v : {Value(42), Value("only text"), Value(Value::Array{}), Value(2.5)}) {
    auto bytes = NSPropertyListSerialization::dataWithPropertyList(v, GetParam());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(NSPropertyListSerialization::propertyListWithData(*bytes), v);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTripTest,
                         ::testing::Values(NSPropertyListXMLFormat_v1_0,
                                           NSPropertyListBinaryFormat_v1_0));

TEST(PropertyListTest, DatesKeepFractionsInBinaryAndWholeSecondsInXml) {
  // Fractions on both sides of 2001, the library's epoch.
  Value dates(Value::Array{Date{978'307'200.0 - 99.75}, Date{978'307'200.0 - 0.25},
                           Date{1'700'000'000.125}});
  auto binary =
      NSPropertyListSerialization::dataWithPropertyList(dates, NSPropertyListBinaryFormat_v1_0);
  ASSERT_TRUE(binary);
  EXPECT_EQ(NSPropertyListSerialization::propertyListWithData(*binary), dates);

  auto xml = NSPropertyListSerialization::dataWithPropertyList(Value(Date{1'700'000'000.75}),
                                                               NSPropertyListXMLFormat_v1_0);
  ASSERT_TRUE(xml);
  EXPECT_NE(StringFromData(*xml).find("<date>2023-11-14T22:13:20Z</date>"), std::string::npos);
  EXPECT_EQ(NSPropertyListSerialization::propertyListWithData(*xml), Value(Date{1'700'000'000}));
}

TEST(PropertyListTest, BinaryDatesReadBackExactly) {
  // Near 2001 the seconds since 1970 cannot hold nanoseconds; the seconds since 2001 can.
  for (double since2001 : {1e-9, -1e-9, 0.5 + 1e-9, 86'400.000'000'1, -978'307'200.000'000'1,
                           -2'000'000'000.123, 2'000'000'000.25}) {
    Data date{0x33};
    std::uint64_t bits;
    std::memcpy(&bits, &since2001, sizeof bits);
    for (int i = 7; i >= 0; --i) date.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    const Data bytes = binaryPlist({date});
    std::optional<Value> read = NSPropertyListSerialization::propertyListWithData(bytes);
    ASSERT_TRUE(read && read->isDate()) << since2001;
    EXPECT_EQ(read->date()->timeIntervalSinceReferenceDate(), since2001);
    // Written again, the list holds the same date.
    auto again = NSPropertyListSerialization::propertyListWithData(
        *NSPropertyListSerialization::dataWithPropertyList(*read, NSPropertyListBinaryFormat_v1_0));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->date()->timeIntervalSinceReferenceDate(), since2001);
  }
}

// The XML the property-list library writes of a tree it read, which it frees.
std::string libraryXml(plist_t tree) {
  if (!tree) return "(the library could not read it)";
  char* text = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(tree, &text, &length);
  std::string xml(text, length);
  plist_to_xml_free(text);
  plist_free(tree);
  return xml;
}

// Files written before the XML writer was our own, and peers that read them, keep their layout.
TEST(PropertyListTest, XmlLayoutIsThePropertyListLibrarys) {
  Value sample = plistSample();
  sample.dictionary()->set("reals", Value(Value::Array{1.0, -0.0, 1e300, 1e-7, 123456789.125,
                                                       -std::numeric_limits<double>::infinity()}));
  sample.dictionary()->set("long", Value(Data(200, 0xA5)));
  sample.dictionary()->set("markup", Value("a<&>\"' \t\n\x01 z"));
  for (const Value& value : {sample, Value("top"), Value(Value::Array{})}) {
    auto xml =
        NSPropertyListSerialization::dataWithPropertyList(value, NSPropertyListXMLFormat_v1_0);
    ASSERT_TRUE(xml);
    plist_t tree = nullptr;
    plist_from_xml(reinterpret_cast<const char*>(xml->data()),
                   static_cast<std::uint32_t>(xml->size()), &tree);
    EXPECT_EQ(StringFromData(*xml), libraryXml(tree));
  }
}

// The library's XML of our binary form: its own reading of data at every depth and of dates
// with fractions, which our XML must match.
TEST(PropertyListTest, XmlDataWidthsAndDatesAreThePropertyListLibrarys) {
  Value deep = Value(Data(100, 0x5A));
  Value::Array levels;
  for (int depth = 0; depth < 11; ++depth) {
    levels.push_back(deep);
    deep = Value(Value::Array{deep, Value::Dictionary{{"d", Data(7 * depth + 1, 0xC3)}}});
  }
  const Value dates(Value::Array{
      Date::fromReferenceInterval(-0.25), Date::fromReferenceInterval(-99.75),
      Date::fromReferenceInterval(-1e-9), Date::fromReferenceInterval(0.75),
      Date::fromReferenceInterval(-978'307'200.5), Date::fromReferenceInterval(-1'500'000'000.5),
      Date::fromReferenceInterval(1'000'000'000.999)});
  for (const Value& value : {Value(Data(200, 0xA5)), Value(levels), dates}) {
    auto xml =
        NSPropertyListSerialization::dataWithPropertyList(value, NSPropertyListXMLFormat_v1_0);
    auto binary =
        NSPropertyListSerialization::dataWithPropertyList(value, NSPropertyListBinaryFormat_v1_0);
    ASSERT_TRUE(xml && binary);
    plist_t tree = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(binary->data()),
                   static_cast<std::uint32_t>(binary->size()), &tree);
    EXPECT_EQ(StringFromData(*xml), libraryXml(tree));
  }
}

TEST(PropertyListTest, DecimalsAreWrittenAsReals) {
  auto bytes = NSPropertyListSerialization::dataWithPropertyList(Value::decimal("12.5"),
                                                                 NSPropertyListBinaryFormat_v1_0);
  ASSERT_TRUE(bytes);
  std::optional<Value> back = NSPropertyListSerialization::propertyListWithData(*bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isDouble());
  EXPECT_EQ(back->doubleValue(), 12.5);
}

TEST(PropertyListTest, BinaryListsPastSixtyFourKiBReadBack) {
  // Past 64 KiB and 65,535 objects the writer stores offsets and references in 3 bytes.
  Value::Array items;
  for (int i = 0; i < 22000; ++i) {
    items.push_back(Value{{"name", Value("entry " + std::to_string(i))}, {"n", Value(i)}});
  }
  Value list(std::move(items));
  auto bytes =
      NSPropertyListSerialization::dataWithPropertyList(list, NSPropertyListBinaryFormat_v1_0);
  ASSERT_TRUE(bytes);
  ASSERT_GT(bytes->size(), 65536u);
  EXPECT_EQ(NSPropertyListSerialization::propertyListWithData(*bytes), list);
}

TEST(PropertyListTest, RefusesWhatTheFormatCannotCarry) {
  Value deep = 1;
  for (int i = 0; i < 513; ++i) deep = Value(Value::Array{deep});
  Value::Dictionary nulKey;
  nulKey.set(std::string("k\0", 2), 1);
  const std::pair<const char*, Value> cases[] = {
      {"null", Value()},
      {"nested null", Value(Value::Array{1, Value()})},
      {"invalid UTF-8", Value(std::string("\xC3\x28"))},
      {"NUL in text", Value(std::string("a\0b", 3))},
      {"NUL in key", Value(nulKey)},
      {"date beyond 2069", Value(Date{4'000'000'000.0})},
      {"too deep", deep},
  };
  for (const auto& [name, value] : cases) {
    for (auto format : {NSPropertyListXMLFormat_v1_0, NSPropertyListBinaryFormat_v1_0}) {
      Error error;
      EXPECT_FALSE(NSPropertyListSerialization::dataWithPropertyList(value, format, &error))
          << name;
      EXPECT_EQ(error.domain, NSCocoaErrorDomain);
      EXPECT_EQ(error.code, NSPropertyListWriteInvalidError) << name;
    }
  }
  Error error;
  EXPECT_FALSE(
      NSPropertyListSerialization::dataWithPropertyList(1, NSPropertyListOpenStepFormat, &error));
}

TEST(PropertyListTest, NestingUpToTheLimitReadsBack) {
  Value deep = "leaf";
  for (int i = 0; i < 512; ++i) deep = Value(Value::Array{deep});
  for (auto format : {NSPropertyListXMLFormat_v1_0, NSPropertyListBinaryFormat_v1_0}) {
    auto bytes = NSPropertyListSerialization::dataWithPropertyList(deep, format);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(NSPropertyListSerialization::propertyListWithData(*bytes), deep);
    NSPropertyListReadLimits shallow;
    shallow.maxDepth = 511;
    Error error;
    EXPECT_FALSE(
        NSPropertyListSerialization::propertyListWithData(*bytes, nullptr, &error, shallow));
    EXPECT_EQ(error.code, NSPropertyListReadCorruptError);
  }
}

std::vector<std::pair<std::string, Data>> malformedInputs() {
  using namespace std::string_literals;
  std::vector<std::pair<std::string, Data>> cases = {
      {"empty", {}},
      {"garbage", DataFromString("hello world")},
      {"bare header", DataFromString("bplist00")},
      {"xml bad integer", DataFromString("<plist><integer>12abc</integer></plist>")},
      {"xml integer overflow",
       DataFromString("<plist><integer>99999999999999999999</integer></plist>")},
      {"xml bad real", DataFromString("<plist><real>fast</real></plist>")},
      {"xml bad date", DataFromString("<plist><date>yesterday</date></plist>")},
      {"xml date out of range", DataFromString("<plist><date>2100-01-01T00:00:00Z</date></plist>")},
      {"xml bad data", DataFromString("<plist><data>%%%</data></plist>")},
      {"xml unterminated", DataFromString("<plist><array><string>x</string>")},
      {"xml unbalanced", DataFromString("<plist></array></plist>")},
      {"xml invalid UTF-8", DataFromString("<plist><string>\xC3\x28</string></plist>")},
      {"xml entity bomb",
       DataFromString("<!DOCTYPE plist [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;\">]>"
                      "<plist><string>&b;</string></plist>")},
      {"binary reference out of range", binaryPlist({array({5})})},
      {"binary key is no text", binaryPlist({container(0xD, {1, 1}, 1), kIntOne})},
      {"binary self reference", binaryPlist({array({0})})},
      {"binary null object", binaryPlist({Data{0x00}})},
      {"binary count beyond the data", binaryPlist({container(0xA, {1}, 200), kIntOne})},
      {"binary text beyond the data", binaryPlist({Data{0x5F, 0x10, 0xFF, 'a'}})},
      {"binary 128-bit integer",
       binaryPlist({Data{0x14, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}})},
      {"binary date out of range",
       binaryPlist({Data{0x33, 0x7F, 0xF0, 0, 0, 0, 0, 0, 0}})},  // +infinity
      // NUL in text: the writers cannot carry it, so a list holding it could not be written back.
      {"binary NUL in ASCII text", binaryPlist({Data{0x53, 'a', 0, 'b'}})},
      {"binary NUL in UTF-16 text", binaryPlist({Data{0x62, 0, 'a', 0, 0}})},
      {"binary NUL in a nested value",
       binaryPlist({container(0xD, {1, 2}, 1), kAsciiA, Data{0x52, 0, 'b'}})},
      {"xml NUL in text", DataFromString("<plist><string>a\0b</string></plist>"s)},
      {"xml NUL in a character section",
       DataFromString("<plist><string><![CDATA[\0]]></string></plist>"s)},
      {"xml NUL in key", DataFromString("<plist><dict><key>\0</key><true/></dict></plist>"s)},
  };
  Data badTrailer = binaryPlist({kAsciiA});
  badTrailer[badTrailer.size() - 1] = 0xFF;  // offset table beyond the data
  cases.emplace_back("binary bad offset table", badTrailer);
  Data badWidth = binaryPlist({kAsciiA});
  badWidth[badWidth.size() - 25] = 0;  // references of no bytes
  cases.emplace_back("binary bad reference size", badWidth);
  return cases;
}

TEST(PropertyListTest, MalformedInputIsRefused) {
  for (const auto& [name, bytes] : malformedInputs()) {
    Error error;
    EXPECT_FALSE(NSPropertyListSerialization::propertyListWithData(bytes, nullptr, &error)) << name;
    EXPECT_EQ(error.code, NSPropertyListReadCorruptError) << name;
  }
}

TEST(PropertyListTest, DeepOrExplodingBinaryInputIsRefusedNotRecursed) {
  // 100,000 nested arrays: the property-list library alone would run out of stack.
  std::vector<Data> chain;
  for (std::uint32_t i = 0; i < 100'000; ++i) chain.push_back(array({i + 1}));
  chain.push_back(kIntOne);
  Error error;
  EXPECT_FALSE(
      NSPropertyListSerialization::propertyListWithData(binaryPlist(chain), nullptr, &error));
  EXPECT_EQ(error.code, NSPropertyListReadCorruptError);

  // 40 levels of [x, x]: a small file that expands to 2^40 objects.
  std::vector<Data> doubling;
  for (std::uint32_t i = 0; i < 40; ++i) doubling.push_back(array({i + 1, i + 1}));
  doubling.push_back(kIntOne);
  EXPECT_FALSE(NSPropertyListSerialization::propertyListWithData(binaryPlist(doubling)));

  // Shared references within the bound are fine.
  std::vector<Data> small;
  for (std::uint32_t i = 0; i < 4; ++i) small.push_back(array({i + 1, i + 1}));
  small.push_back(kIntOne);
  std::optional<Value> v = NSPropertyListSerialization::propertyListWithData(binaryPlist(small));
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[1][0][1][0], Value(1));
}

// A data (0x4) or ASCII text (0x5) object of `size` bytes.
Data leafObject(std::uint8_t kind, std::size_t size, std::uint8_t fill) {
  Data o{static_cast<std::uint8_t>(kind << 4 | 0xF), 0x12};
  for (int i = 3; i >= 0; --i) o.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  o.insert(o.end(), size, fill);
  return o;
}

// One large leaf behind a thousand references is a file of a few megabytes that would expand to
// gigabytes: it is refused before the tree is built. Text counts as UTF-8, keys included.
TEST(PropertyListTest, SharedLeavesAreBoundedInBytes) {
  auto shared = [](const Data& leaf, std::uint32_t references) {
    return binaryPlist({array(std::vector<std::uint32_t>(references, 1)), leaf});
  };
  for (std::size_t leafBytes : {std::size_t{1} << 20, std::size_t{4} << 20}) {
    Data leaf = leafObject(0x4, leafBytes, 0x5A);
    Error error;
    EXPECT_FALSE(
        NSPropertyListSerialization::propertyListWithData(shared(leaf, 1000), nullptr, &error));
    EXPECT_EQ(error.code, NSPropertyListReadCorruptError);
    EXPECT_NE(error.localizedDescription().find("too large when expanded"), std::string::npos)
        << error.localizedDescription();
    std::optional<Value> few = NSPropertyListSerialization::propertyListWithData(shared(leaf, 4));
    ASSERT_TRUE(few);
    EXPECT_EQ((*few)[3].data()->size(), leafBytes);
  }

  // At the edge of a small budget, where each value costs its share beside its bytes.
  constexpr std::size_t kCost = NSPropertyListReadLimits::kValueCost;
  NSPropertyListReadLimits limits;
  limits.maxExpandedBytes = kCost + 10 * (kCost + 100);
  auto reads = [&](const Data& bytes) {
    return NSPropertyListSerialization::propertyListWithData(bytes, nullptr, nullptr, limits)
        .has_value();
  };
  // How many references to a leaf of that cost fit beside their array.
  auto fitting = [&](std::size_t leafCost) {
    return static_cast<std::uint32_t>((limits.maxExpandedBytes - kCost) / (kCost + leafCost));
  };
  Data wide{0x6F, 0x10, 100};  // 100 UTF-16 units: up to 300 bytes as UTF-8
  for (int i = 0; i < 100; ++i) wide.insert(wide.end(), {0x7F, 0x51});
  const std::tuple<const char*, Data, std::size_t> edges[] = {
      {"data", leafObject(0x4, 100, 1), 100},
      {"text", leafObject(0x5, 100, 'a'), 100},
      {"UTF-16 text", wide, 300},
  };
  for (const auto& [name, leaf, leafCost] : edges) {
    EXPECT_TRUE(reads(shared(leaf, fitting(leafCost)))) << name;
    EXPECT_FALSE(reads(shared(leaf, fitting(leafCost) + 1))) << name;
  }
  // A dictionary whose keys and (shared) values take 50 bytes each.
  const std::uint32_t entriesFitting = fitting(2 * 50 + kCost);
  for (std::uint32_t entries : {entriesFitting, entriesFitting + 1}) {
    std::vector<Data> objects{Data(), leafObject(0x5, 50, 'v')};
    std::vector<std::uint32_t> refs;
    for (std::uint32_t i = 0; i < entries; ++i) {
      refs.push_back(static_cast<std::uint32_t>(objects.size()));
      objects.push_back(leafObject(0x5, 50, static_cast<std::uint8_t>('a' + i)));
    }
    refs.insert(refs.end(), entries, 1);
    objects[0] = container(0xD, refs, entries);
    EXPECT_EQ(reads(binaryPlist(objects)), entries == entriesFitting) << entries;
  }
}

// A value past the readers' default budget would not read back: no writer makes it.
TEST(PropertyListTest, WhatWouldNotReadBackIsNotWritten) {
  constexpr std::size_t kCost = NSPropertyListReadLimits::kValueCost;
  const std::size_t fitting = NSPropertyListReadLimits{}.maxExpandedBytes / kCost - 1;
  Value::Array items(fitting, Value(true));
  for (auto format : {NSPropertyListBinaryFormat_v1_0, NSPropertyListXMLFormat_v1_0}) {
    std::optional<Data> bytes =
        NSPropertyListSerialization::dataWithPropertyList(Value(Value::Array(items)), format);
    ASSERT_TRUE(bytes) << format;
    EXPECT_TRUE(NSPropertyListSerialization::propertyListWithData(*bytes)) << format;
  }
  items.push_back(Value(true));
  for (auto format : {NSPropertyListBinaryFormat_v1_0, NSPropertyListXMLFormat_v1_0}) {
    Error error;
    EXPECT_FALSE(NSPropertyListSerialization::dataWithPropertyList(Value(Value::Array(items)),
                                                                   format, &error));
    EXPECT_EQ(error.code, NSPropertyListWriteInvalidError) << format;
  }
}

TEST(PropertyListTest, InputLimitsApply) {
  Value list(Value::Array(100, Value("x")));
  auto bytes =
      NSPropertyListSerialization::dataWithPropertyList(list, NSPropertyListBinaryFormat_v1_0);
  auto xml = NSPropertyListSerialization::dataWithPropertyList(list, NSPropertyListXMLFormat_v1_0);
  ASSERT_TRUE(bytes && xml);
  NSPropertyListReadLimits limits;
  limits.maxObjects = 50;
  EXPECT_FALSE(NSPropertyListSerialization::propertyListWithData(*bytes, nullptr, nullptr, limits));
  EXPECT_FALSE(NSPropertyListSerialization::propertyListWithData(*xml, nullptr, nullptr, limits));
  limits = {};
  limits.maxBytes = bytes->size() - 1;
  EXPECT_FALSE(NSPropertyListSerialization::propertyListWithData(*bytes, nullptr, nullptr, limits));
  limits.maxBytes = bytes->size();
  EXPECT_TRUE(NSPropertyListSerialization::propertyListWithData(*bytes, nullptr, nullptr, limits));
}

TEST(PropertyListTest, DamagedBytesNeverCrash) {
  for (auto format : {NSPropertyListXMLFormat_v1_0, NSPropertyListBinaryFormat_v1_0}) {
    auto bytes = NSPropertyListSerialization::dataWithPropertyList(plistSample(), format);
    ASSERT_TRUE(bytes);
    // Every truncation, and every byte flipped, either reads or is refused.
    for (std::size_t n = 0; n < bytes->size(); ++n) {
      Data prefix(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(n));
      if (format == NSPropertyListBinaryFormat_v1_0) {
        EXPECT_FALSE(NSPropertyListSerialization::propertyListWithData(prefix)) << n;
      } else {
        NSPropertyListSerialization::propertyListWithData(prefix);
      }
    }
    for (std::size_t i = 0; i < bytes->size(); ++i) {
      for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
        Data damaged = *bytes;
        damaged[i] ^= mask;
        NSPropertyListSerialization::propertyListWithData(damaged);
      }
    }
  }
}

TEST(PropertyListTest, FilesRoundTripAndOversizedFilesAreNotRead) {
  test::TempDir dir;
  std::string path = dir.file("p.plist");
  Error error;
  ASSERT_TRUE(NSPropertyListSerialization::writePropertyList(
      plistSample(), path, NSPropertyListXMLFormat_v1_0, true, &error));
  NSPropertyListFormat format{};
  EXPECT_EQ(NSPropertyListSerialization::propertyListWithContentsOfFile(path, &format),
            plistSample());
  EXPECT_EQ(format, NSPropertyListXMLFormat_v1_0);

  NSPropertyListReadLimits limits;
  limits.maxBytes = 16;
  EXPECT_FALSE(
      NSPropertyListSerialization::propertyListWithContentsOfFile(path, nullptr, &error, limits));
  EXPECT_EQ(error.code, NSPropertyListReadCorruptError);
  EXPECT_FALSE(NSPropertyListSerialization::propertyListWithContentsOfFile(dir.file("none"),
                                                                           nullptr, &error));
  EXPECT_EQ(error.code, NSFileReadNoSuchFileError);
  EXPECT_FALSE(NSPropertyListSerialization::writePropertyList(
      Value(), path, NSPropertyListXMLFormat_v1_0, true, &error));
  EXPECT_EQ(NSPropertyListSerialization::propertyListWithContentsOfFile(path), plistSample());
}

TEST(PropertyListTest, UidsReadAsReferenceDictionaries) {
  Data bytes = binaryPlist({Data{0x80, 0x07}});
  EXPECT_EQ(NSPropertyListSerialization::propertyListWithData(bytes), (Value{{"CF$UID", 7}}));
}

}  // namespace
}  // namespace lumra
