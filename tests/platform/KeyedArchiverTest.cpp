/*
 * Tests NSKeyedArchiver and NSKeyedUnarchiver, which store a Value tree as a keyed archive. The
 * archive is a property list with $archiver, $version, $top and an $objects table whose first
 * entry is $null, and it refers to entries by UID. Tests round-trip every Value kind and pin the
 * written bytes against archives stored earlier and against what the plist library rewrites.
 * archiveWith, arrayOf and classNamed build archive trees by hand, which pass through
 * NSPropertyListSerialization to give the reader malformed or oversized graphs. The remaining
 * tests check the read limits that bound how far shared references may expand, in value count and
 * in bytes.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <limits>
#include <memory>
#include <string>

#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/Foundation/NSKeyedArchiver.h"
#include "platform/Foundation/NSKeyedUnarchiver.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/PlistValue.h"

namespace lumra {
namespace {

// Lets hand-built trees point at an entry of $objects by its index.
Value uid(unsigned long long n) { return Value{{"CF$UID", n}}; }

// Holds one value of each kind, including the largest unsigned integer, a decimal literal, and a
// non-ASCII text repeated under two keys so it can be shared. It also has a date with a fractional
// part and an empty array and dictionary nested in an array.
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
  // On a read failure it returns an empty Value, so the callers' comparisons fail instead of
  // dereferencing nothing.
  return tree ? *tree : Value();
}

Data xmlArchive(const Value& tree) {
  // The reader accepts this XML form as well as binary, which lets hand-built trees be fed to it
  // directly.
  return *NSPropertyListSerialization::dataWithPropertyList(tree, NSPropertyListXMLFormat_v1_0);
}

// The binary form of an archive's tree, with {"CF$UID": n} as the references it stands for.
Data binaryArchive(const Value& tree) {
  // Writing XML and reading it back gives the tree that WriteReadBinaryPlist then encodes.
  std::optional<Value> read = NSPropertyListSerialization::propertyListWithData(xmlArchive(tree));
  EXPECT_TRUE(read);
  return read ? WriteReadBinaryPlist(*read) : Data();
}

TEST(KeyedArchiverTest, EveryKindRoundTrips) {
  Error error;
  std::optional<Data> archive = NSKeyedArchiver::archivedDataWithRootObject(sample(), &error);
  ASSERT_TRUE(archive) << error.localizedDescription();
  std::optional<Value> back = NSKeyedUnarchiver::unarchiveObjectWithData(*archive, &error);
  ASSERT_TRUE(back) << error.localizedDescription();
  EXPECT_EQ(*back, sample());
  // Key order survives the round trip, not only the key set.
  EXPECT_EQ(back->dictionary()->keys(), sample().dictionary()->keys());
  // A value beyond the signed range comes back flagged unsigned, while a negative one does not.
  EXPECT_TRUE((*back)["umax"].isUnsigned());
  EXPECT_FALSE((*back)["int"].isUnsigned());
  ASSERT_TRUE((*back)["decimal"].decimalLiteral());
  // The decimal keeps its literal text, trailing zero included.
  EXPECT_EQ(*(*back)["decimal"].decimalLiteral(), "12.50");

  // Roots that are not dictionaries, null included, archive and read back as well.
  for (const Value& root : {Value(), Value(5), Value("text"), Value(Value::Array{})}) {
    auto bytes = NSKeyedArchiver::archivedDataWithRootObject(root);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(NSKeyedUnarchiver::unarchiveObjectWithData(*bytes), root);
  }
}

TEST(KeyedArchiverTest, DecimalNumbersKeepTheirDigits) {
  // Exponents are written out in full: "1.5e3" comes back as "1500", and "-7e-128" as 127 zeros
  // after the point followed by 7. Thirty-one significant digits survive unchanged.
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
    // The read decimal's double equals the double of the original literal.
    EXPECT_EQ(back->doubleValue(), Value::decimal(literal).doubleValue()) << literal;
  }
  // Beyond the platform's 38 digits or exponent range: kept as a real.
  auto bytes = NSKeyedArchiver::archivedDataWithRootObject(Value::decimal("1e300"));
  std::optional<Value> back = NSKeyedUnarchiver::unarchiveObjectWithData(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->doubleValue(), 1e300);
}

// A folder listing answer holding every kind the cache stores, and its archive as the reply cache
// wrote it before the archiver wrote the binary form itself (through the property-list library).
Value storedListing() {
  // The items have the fields of a file and of a folder, one name being non-ASCII text.
  Value::Array items{
      Value{{"id", 31},
            {"dir_id", 7},
            {"length", 2048},
            {"md5", "9e107d9d372bb6826bd81d3542a419d6"},
            {"sha1", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
            {"type", "jpg"},
            {"size_format", "2 KB"},
            {"name", "Ba\xcc\x88r \xe4\xb8\xad.jpg"},
            {"thumbnail", ""},
            {"ctime", 1700000000},
            {"ltime", 1700000100}},
      Value{{"id", 8},
            {"name", "Photos"},
            {"file_num", 3},
            {"dir_num", 0},
            {"pid", 7},
            {"ctime", 1700000000},
            {"ltime", 1700000000}},
  };
  // The integers span one-, two-, four- and eight-byte magnitudes, plus a negative value and the
  // largest unsigned one. The list also has two reals, a decimal, data, a date, non-ASCII text,
  // and a text longer than fifteen characters.
  Value::Array kinds{Value(),
                     true,
                     false,
                     -5,
                     300,
                     70000,
                     5000000000LL,
                     18446744073709551615ULL,
                     0.5,
                     0.1,
                     Value::decimal("12.50"),
                     Data{0, 1, 2, 255},
                     Date{1700000000.25},
                     "\xf0\x9f\x98\x80 smile",
                     "a text longer than fifteen characters"};
  return Value{{"err_code", 0},
               {"err_msg", ""},
               {"data", Value{{"items", Value(items)}, {"total", 2}, {"kinds", Value(kinds)}}}};
}

Data storedListingArchive() {
  static const char kHex[] =
      "62706c6973743030d40103acb00204adb1592461726368697665725f100f4e534b657965644172636869766572"
      "58246f626a65637473af104305060c191a1b1c1d1e27282b3048494a4b4c4d4e4f505152535455565758595a5b"
      "5c5d6a6b6c6d6e1a6f4b5a5a707172738487898a8b8c8d8e8f90919297a2a3a6aaab55246e756c6cd2070b0809"
      "5824636c6173736573a2090a5c4e5344696374696f6e617279584e534f626a6563745a24636c6173736e616d65"
      "d30d0f140e10155624636c6173738001574e532e6b657973a31112138003800580075a4e532e6f626a65637473"
      "a3161718800480068008586572725f636f64651000576572725f6d7367505464617461d30d0f140e1f23a32021"
      "228009802d802fa3242526800b802e8030556974656d73d2070b292aa22a0a574e534172726179d20d142c2d80"
      "0aa22e2f800c8022d30d0f140e313dab32333435363738393a3b3c800d800f80118013801580178019801b801d"
      "801e8020ab3e3f404142434445174647800e80108012801480168018801a801c801f8021526964101f56646972"
      "5f69641007566c656e677468110800536d64355f10203965313037643964333732626236383236626438316433"
      "35343261343139643654736861315f102832666434653163363761326432386663656438343965653162623736"
      "6537333931623933656231325474797065536a70675b73697a655f666f726d61745432204b42546e616d656a00"
      "4200610308007200204e2d002e006a00700067597468756d626e61696c556374696d65126553f100556c74696d"
      "65126553f164d30d0f140e5e62a732395f60613b3c802580278029a7636465666768698023802480268028802a"
      "802b802c10085650686f746f735866696c655f6e756d1003576469725f6e756d5370696455746f74616c100255"
      "6b696e6473d20d142c74af100f75767778797a7b7c7d7e7f808182838032803380348035803680378038803980"
      "3a803b803d803e804080418042d2070b8586a2860a564e534e756c6cd10d888031090813fffffffffffffffb11"
      "012c120001117013000000012a05f200140000000000000000ffffffffffffffff223f000000233fb999999999"
      "999ad2070b9394a49495960a5f100f4e53446563696d616c4e756d626572584e534e756d626572574e5356616c"
      "7565d70d999b9d9e9fa1989a9c8a8aa09c803c5b4e532e6578706f6e656e7413fffffffffffffffe594e532e6c"
      "656e67746810015d4e532e69734e656761746976655c4e532e6973436f6d706163745b4e532e6d616e74697373"
      "614f1010e20400000000000000000000000000005e4e532e6d616e74697373612e626f44000102ffd2070ba4a5"
      "a2a50a564e5344617465d20da8a7a9803f574e532e74696d652341c582144020000068d83dde0000200073006d"
      "0069006c00655f1025612074657874206c6f6e676572207468616e206669667465656e20636861726163746572"
      "735424746f70d1aeaf566f626a6563748002582476657273696f6e12000186a000080011001b002d0036007c00"
      "8200870090009300a000a900b400bb00c200c400cc00d000d200d400d600e100e500e700e900eb00f400f600fe"
      "00ff0104010b010f0111011301150119011b011d011f0125012a012d0135013a013c013f01410143014a015601"
      "58015a015c015e01600162016401660168016a016c0178017a017c017e01800182018401860188018a018c018f"
      "01910198019a01a101a401a801cb01d001fb0200020402100215021a022f0239023f0244024a024f0256025e02"
      "6002620264026c026e02700272027402760278027a027c0283028c028e0296029a02a002a202a802ad02bf02c1"
      "02c302c502c702c902cb02cd02cf02d102d302d502d702d902db02dd02e202e502ec02ef02f102f202f302fc02"
      "ff0304030d031e0323032c033103360348035103590368036a0376037f0389038b039903a603b203c503d403d9"
      "03de03e103e803ed03ef03f7040004110439043e04410448044a0453000000000000020100000000000000b200"
      "000000000000000000000000000458";
  Data bytes;
  // Reads two characters per byte until the terminating NUL, so the table must have an even
  // length.
  for (std::size_t i = 0; kHex[i] != 0; i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(kHex + i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(KeyedArchiverTest, ArchivesStoredByEarlierBuildsStayReadableAndUnchanged) {
  Data stored = storedListingArchive();
  // The size check catches a damaged table before any parsing.
  ASSERT_EQ(stored.size(), 1500u);
  std::unique_ptr<NSKeyedUnarchiver> reader = NSKeyedUnarchiver::forReadingWithData(stored);
  ASSERT_TRUE(reader);
  std::optional<Value> value = reader->decodeObjectForKey("object");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, storedListing());
  // Index 7 of kinds is the largest unsigned value and index 10 the decimal.
  EXPECT_TRUE((*value)["data"]["kinds"][7].isUnsigned());
  EXPECT_EQ(*(*value)["data"]["kinds"][10].decimalLiteral(), "12.50");

  // The archiver writes the same bytes today.
  NSKeyedArchiver archiver;
  // Encoding the same value through an instance and comparing whole bytes shows the writer's
  // layout still matches.
  archiver.encodeObject(storedListing(), "object");
  ASSERT_TRUE(archiver.finishEncoding());
  EXPECT_EQ(archiver.encodedData(), stored);
}

// A listing of 12,000 entries shaped as the disk service answers: past 65,535 objects, so
// references and offsets are three bytes wide, with repeated texts, numbers of every width,
// reals, dates and non-ASCII names.
Value largeListing() {
  // Makes a fixed pseudo-random digit string from a seed with a linear congruential step, taking
  // bits 16 to 19 of each state. The output is the same on every run, as the byte size and digest
  // below need.
  auto hex = [](unsigned seed, int length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      out.push_back(kDigits[(seed >> 16) & 0xF]);
    }
    return out;
  };
  Value::Array items;
  for (int i = 0; i < 12000; ++i) {
    // Every tenth entry is shaped as a folder and the rest as files.
    if (i % 10 == 0) {
      items.push_back(
          Value{{"id", Value(std::to_string(500000 + i))},
                {"name", Value("\xe6\x96\x87\xe4\xbb\xb6\xe5\xa4\xb9 " + std::to_string(i))},
                {"pid", Value("100")},
                {"file_num", i % 3},
                {"dir_num", 0},
                {"ctime", Value(1765000000LL + i / 100)},
                {"ltime", Value(1765000000.5 + i)}});
    } else {
      // The same sha1 text recurs inside the thumbnail text.
      const std::string sha1 = hex(static_cast<unsigned>(i), 40);
      items.push_back(
          Value{{"id", Value(std::to_string(500000 + i))},
                {"dir_id", Value("100")},
                {"length", Value(static_cast<long long>(i) * 4099)},
                {"md5", Value(hex(static_cast<unsigned>(i) + 7u, 32))},
                {"sha1", Value(sha1)},
                {"type", Value(i % 3 ? "jpg" : "txt")},
                {"size_format", Value(std::to_string(i % 50) + " KB")},
                {"name", Value("photo_" + std::to_string(i) + ".jpg")},
                {"thumbnail", Value(i % 3 ? "https://127.0.0.1:4443/thumb/" + sha1 : "")},
                {"ratio", Value(i * 0.25)},
                {"when", Date{1700000000.0 + i}},
                {"shared", Value(i % 7 == 0)}});
    }
  }
  return Value{{"err_code", 0}, {"data", Value{{"items", Value(std::move(items))}}}};
}

// Caches written before the writer was reworked for speed: a large listing archives to the same
// bytes, three-byte references and offsets included.
TEST(KeyedArchiverTest, LargeListingsArchiveToTheBytesOfEarlierBuilds) {
  const Value listing = largeListing();
  NSKeyedArchiver archiver;
  archiver.encodeObject(listing, "object");
  ASSERT_TRUE(archiver.finishEncoding());
  const Data& bytes = archiver.encodedData();
  // The size and the SHA-1 digest pin all 4,615,538 bytes, and the read-back shows they still
  // decode to the listing.
  ASSERT_EQ(bytes.size(), 4615538u);
  unsigned char digest[CC_SHA1_DIGEST_LENGTH];
  CC_SHA1(bytes.data(), bytes.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  EXPECT_EQ(hex, "80b291539d6863de785070f5b69a4b0c13141b3f");
  std::unique_ptr<NSKeyedUnarchiver> reader = NSKeyedUnarchiver::forReadingWithData(bytes);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->decodeObjectForKey("object"), listing);
}

// The property-list library, reading an archive and writing it again, gives the same bytes: the
// archiver numbers the objects, shares equal scalars and sizes integers, reals, offsets and
// references as the library does.
TEST(KeyedArchiverTest, LayoutIsThePropertyListLibrarys) {
  // Past 65,535 objects and 64 KiB, so references and offsets take three bytes.
  Value::Array many;
  // 8,000 entries of three fields each carry the archive past the limits that force three-byte
  // widths.
  for (int i = 0; i < 8000; ++i) {
    many.push_back(Value{{"n", i}, {"name", "entry " + std::to_string(i)}, {"half", i * 0.5}});
  }
  Data large = *NSKeyedArchiver::archivedDataWithRootObject(Value(many));
  // The binary plist trailer is its last 32 bytes, and trailer bytes 6 and 7 hold the offset and
  // reference widths. They therefore sit at size-26 and size-25.
  EXPECT_EQ(large[large.size() - 26], 3);  // offset width
  EXPECT_EQ(large[large.size() - 25], 3);  // reference width
  // Texts equal to the strings the archive holds of its own share their objects with them.
  Value ownTexts(Value::Array{"$null", "NSKeyedArchiver", "NSArray", "NSObject", "NSNull", Value(),
                              "NSDictionary", Value{{"NSDate", Date{1.0}}}, "NSValue", "NSNumber",
                              "NSDecimalNumber", Value::decimal("1.5"), "NSString", "$top"});
  // Each archive is parsed by libplist and written again, and byte equality shows the archiver
  // chose the same numbering, sharing and widths.
  for (const Data& archive : {*NSKeyedArchiver::archivedDataWithRootObject(sample()),
                              *NSKeyedArchiver::archivedDataWithRootObject(storedListing()), large,
                              *NSKeyedArchiver::archivedDataWithRootObject(ownTexts)}) {
    plist_t tree = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(archive.data()),
                   static_cast<std::uint32_t>(archive.size()), &tree);
    ASSERT_TRUE(tree);
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(tree, &bytes, &length);
    EXPECT_TRUE(Data(bytes, bytes + length) == archive);
    plist_to_bin_free(bytes);
    plist_free(tree);
  }
}

TEST(KeyedArchiverTest, WritesThePlatformLayout) {
  NSKeyedArchiver archiver;
  // NS.time counts from 978307200 seconds after 1970, so this date is stored as 10.0.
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
  // Follows the UID under $top's key into $objects to reach the root dictionary, then its $class
  // UID to its class description.
  Value root = objects[tree["$top"]["object"]["CF$UID"].uint64Value()];
  const Value& description = objects[root["$class"]["CF$UID"].uint64Value()];
  EXPECT_EQ(description["$classname"], Value("NSDictionary"));
  EXPECT_EQ(description["$classes"], Value(Value::Array{"NSDictionary", "NSObject"}));
  const Value& keys = root["NS.keys"];
  const Value& values = root["NS.objects"];
  ASSERT_EQ(keys.array()->size(), 3u);
  // Keys keep insertion order, so "name" comes first.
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
  // A key absent from $top fails with NSCoderValueNotFoundError rather than a corruption error.
  EXPECT_FALSE(reader->decodeObjectForKey("root", &error));
  EXPECT_EQ(error.code, NSCoderValueNotFoundError);
}

TEST(KeyedArchiverTest, ReadsThePlatformsMutableClassesAndXmlForm) {
  // Mutable classes wrap their contents under NS.string or NS.data and read as plain text and
  // data. The dictionary's class is recognised through its $classname, and its $classes chain
  // lists NSDictionary.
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
  // Prepending $null puts the caller's first object at index 1, where the default root points.
  objects.insert(objects.begin(), "$null");
  return Value{{"$archiver", "NSKeyedArchiver"},
               {"$version", 100000},
               {"$top", top},
               {"$objects", Value(std::move(objects))}};
}

// Builds an array object whose class description sits at index cls.
Value arrayOf(Value::Array refs, unsigned long long cls) {
  return Value{{"NS.objects", Value(std::move(refs))}, {"$class", uid(cls)}};
}
Value classNamed(const char* name) { return Value{{"$classname", name}}; }

TEST(KeyedArchiverTest, MalformedArchivesAreRefused) {
  // Index 1 is an array of the "x" at index 3, classed by NSArray at index 2.
  Value good = archiveWith({arrayOf({uid(3)}, 2), classNamed("NSArray"), "x"});
  ASSERT_EQ(NSKeyedUnarchiver::unarchiveObjectWithData(xmlArchive(good)), Value(Value::Array{"x"}));

  Value wrongArchiver = good;
  wrongArchiver.dictionary()->set("$archiver", "Other");
  Value wrongVersion = good;
  wrongVersion.dictionary()->set("$version", 5);
  Value noNullFirst = good;
  (*noNullFirst.dictionary()->find("$objects")->array())[0] = "x";
  // "nil element" points at the $null slot, "cycle" is an array holding itself, and "class is the
  // object" names index 1 as its own class. Each case changes one thing from a readable archive.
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
    // Every structural fault maps to the same Cocoa-domain corruption code.
    EXPECT_EQ(error.code, NSCoderReadCorruptError) << name;
  }
  Error error;
  EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(DataFromString("not a plist"), &error));
  EXPECT_EQ(error.code, NSCoderReadCorruptError);
  ASSERT_TRUE(error.underlying);
  // Input that is not a property list keeps the serialization error as the underlying cause.
  EXPECT_EQ(error.underlying->code, NSPropertyListReadCorruptError);
}

TEST(KeyedArchiverTest, SharedReferencesAreBoundedByTheLimits) {
  // Each array holds the next one twice: 30 levels expand to 2^30 values.
  Value::Array objects{classNamed("NSArray")};
  // After the prepended $null, the NSArray class is index 1 and array i is index i + 2, referring
  // to index i + 3 twice. The last array points at the leaf at index 32, and the root is index 2.
  for (unsigned long long i = 0; i < 30; ++i)
    objects.push_back(arrayOf({uid(i + 3), uid(i + 3)}, 1));
  objects.push_back("leaf");
  Value tree = archiveWith(objects, Value{{"root", uid(2)}});
  NSPropertyListReadLimits limits;
  limits.maxObjects = 100'000;
  Error error;
  EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(xmlArchive(tree), &error, limits));
  EXPECT_EQ(error.code, NSCoderReadCorruptError);

  // The same graph in its binary form, a couple of kilobytes, under the default limits; a root
  // that reads a malformed object before the shared ones shows that the count comes first, not
  // after a million values were built.
  objects.push_back(Value{{"$class", uid(objects.size() + 2)}});
  objects.push_back(classNamed("NSSet"));
  // The new root at index 35 lists the malformed object (33) before the shared chain (2). The
  // reader still reports the expansion error, which shows the count runs before any element is
  // decoded.
  objects.push_back(arrayOf({uid(objects.size() - 1), uid(2)}, 1));
  Data binary = binaryArchive(archiveWith(objects, Value{{"root", uid(objects.size())}}));
  EXPECT_LT(binary.size(), 2048u);
  EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(binary, &error));
  EXPECT_NE(error.localizedDescription().find("too large when expanded"), std::string::npos)
      << error.localizedDescription();

  Value::Array few{classNamed("NSArray"), arrayOf({uid(3), uid(3)}, 1), arrayOf({uid(4)}, 1),
                   "leaf"};
  std::optional<Value> shared = NSKeyedUnarchiver::unarchiveObjectWithData(
      xmlArchive(archiveWith(few, Value{{"root", uid(2)}})));
  ASSERT_TRUE(shared);
  // Index 2 holds index 3 twice, and index 3 holds the leaf, so the leaf appears under each copy.
  EXPECT_EQ((*shared)[1][0], Value("leaf"));

  Value deep = 1;
  for (int i = 0; i < 600; ++i) deep = Value(Value::Array{deep});
  // 600 nested arrays are refused at write time.
  EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(deep, &error));
  EXPECT_EQ(error.code, NSPropertyListWriteInvalidError);

  // Nor is an archive written that would not read back within the budget.
  const std::size_t fitting =
      NSPropertyListReadLimits{}.maxExpandedBytes / NSPropertyListReadLimits::kValueCost - 1;
  std::optional<Data> full =
      NSKeyedArchiver::archivedDataWithRootObject(Value(Value::Array(fitting, Value(true))));
  ASSERT_TRUE(full);
  EXPECT_TRUE(NSKeyedUnarchiver::unarchiveObjectWithData(*full, &error))
      << error.localizedDescription();
  EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(
      Value(Value::Array(fitting + 1, Value(true))), &error));
  EXPECT_EQ(error.code, NSPropertyListWriteInvalidError);
}

// One large leaf behind a thousand references is a file of a few megabytes that would expand to
// gigabytes: it is refused before any value is built. Text and data count wherever they sit.
TEST(KeyedArchiverTest, SharedLeavesAreBoundedInBytes) {
  auto binaryListArchive = [](const Value::Array& objects) {
    return binaryArchive(archiveWith(objects));
  };
  // A successful read leaves error.code at 0. A refusal must carry the expansion message rather
  // than some other corruption.
  auto refused = [](const Data& archive, const NSPropertyListReadLimits& limits) {
    Error error;
    bool read = NSKeyedUnarchiver::unarchiveObjectWithData(archive, &error, limits).has_value();
    EXPECT_EQ(error.code, read ? 0L : long{NSCoderReadCorruptError});
    EXPECT_TRUE(read ||
                error.localizedDescription().find("too large when expanded") != std::string::npos)
        << error.localizedDescription();
    return !read;
  };
  for (std::size_t leafBytes : {std::size_t{1} << 20, std::size_t{4} << 20}) {
    Data leaf(leafBytes, 0x5A);
    // Index 1 refers a thousand times to the leaf at index 2, with NSArray at index 3. One or four
    // megabytes expand past the default budget even though the file stays near the leaf's size.
    Data archive =
        binaryListArchive({arrayOf(Value::Array(1000, uid(2)), 3), leaf, classNamed("NSArray")});
    EXPECT_LT(archive.size(), leafBytes + 16384);
    EXPECT_TRUE(refused(archive, {})) << leafBytes;
    Data few =
        binaryListArchive({arrayOf(Value::Array(4, uid(2)), 3), leaf, classNamed("NSArray")});
    // Four references to the same leaf read within the default budget.
    std::optional<Value> shared = NSKeyedUnarchiver::unarchiveObjectWithData(few);
    ASSERT_TRUE(shared);
    EXPECT_EQ((*shared)[3], Value(leaf));
  }

  // At the edge of a small budget: text as UTF-8 (three bytes a unit for UTF-16 text, at most),
  // data, NSString and NSData objects, and dictionary keys, each value costing its share beside
  // its bytes.
  constexpr std::size_t kCost = NSPropertyListReadLimits::kValueCost;
  NSPropertyListReadLimits limits;
  // The budget covers the array's own cost plus ten leaves, each costing kCost + 100. fitting(100)
  // is therefore 10, and 11 references are refused.
  limits.maxExpandedBytes = kCost + 10 * (kCost + 100);
  // How many references to a leaf of that cost fit beside their array.
  auto fitting = [&](std::size_t leafCost) {
    return static_cast<int>((limits.maxExpandedBytes - kCost) / (kCost + leafCost));
  };
  const std::string ascii(100, 'a');
  const std::string wide = "\u7f51" + std::string(99, 'b');  // 100 UTF-16 units: 300 bytes
  // Class index 4 is the NSString or NSData description added after the NSArray one.
  const Value nsString{{"NS.string", Value(ascii)}, {"$class", uid(4)}};
  const Value nsData{{"NS.data", Value(Data(100, 1))}, {"$class", uid(4)}};
  const std::pair<const char*, Value> leaves[] = {
      {"text", Value(ascii)},
      {"data", Value(Data(100, 1))},
      {"NSString", nsString},
      {"NSData", nsData},
  };
  for (const auto& [name, leafObject] : leaves) {
    const char* leafClass = std::string_view(name) == "NSData" ? "NSData" : "NSString";
    for (int references : {fitting(100), fitting(100) + 1}) {
      Data archive = binaryListArchive({arrayOf(Value::Array(references, uid(2)), 3), leafObject,
                                        classNamed("NSArray"), classNamed(leafClass)});
      EXPECT_EQ(refused(archive, limits), references > fitting(100)) << name << " " << references;
    }
  }
  for (int references : {fitting(300), fitting(300) + 1}) {
    Data archive = binaryListArchive(
        {arrayOf(Value::Array(references, uid(2)), 3), wide, classNamed("NSArray")});
    EXPECT_EQ(refused(archive, limits), references > fitting(300)) << references;
  }
  // Entries whose key and value take 50 bytes each.
  const int entriesFitting = fitting(2 * 50 + kCost);
  for (int entries : {entriesFitting, entriesFitting + 1}) {
    Value dictionary{{"NS.keys", Value(Value::Array(entries, uid(3)))},
                     {"NS.objects", Value(Value::Array(entries, uid(3)))},
                     {"$class", uid(2)}};
    // Every key and value refers to the 50-character text at index 3.
    Data archive =
        binaryListArchive({dictionary, classNamed("NSDictionary"), std::string(50, 'k')});
    EXPECT_EQ(refused(archive, limits), entries > entriesFitting) << entries;
  }

  // The largest value the app stores, a listing of 12,000 entries, reads within half the default
  // budget.
  limits = {};
  // The budget is halved from the defaults.
  limits.maxExpandedBytes /= 2;
  EXPECT_EQ(NSKeyedUnarchiver::unarchiveObjectWithData(
                *NSKeyedArchiver::archivedDataWithRootObject(largeListing()), nullptr, limits),
            largeListing());
}

TEST(KeyedArchiverTest, UnarchivableTextFailsTheArchive) {
  NSKeyedArchiver archiver;
  // Text holding a NUL cannot be archived: finishing fails with NSPropertyListWriteInvalidError
  // and leaves no data.
  archiver.encodeObject(Value(std::string("a\0b", 3)), "root");
  Error error;
  EXPECT_FALSE(archiver.finishEncoding(&error));
  EXPECT_EQ(error.code, NSPropertyListWriteInvalidError);
  EXPECT_TRUE(archiver.encodedData().empty());
}

TEST(KeyedArchiverTest, DamagedArchivesNeverCrash) {
  Data archive = *NSKeyedArchiver::archivedDataWithRootObject(sample());
  // Flips one bit, one nibble bit, or a whole byte at every position. The only requirement is that
  // reading returns without crashing, so the result is ignored.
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
