#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Foundation/FileReplace.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// The defaults at path as one line: each key and its text, in order.
std::string defaultsLine(const std::string& path) {
  NSUserDefaults defaults(path);
  std::string line;
  for (const char* key : {"deviceToken", "installID", "murmoRecommend", "after"}) {
    if (auto text = defaults.stringForKey(key)) line += std::string(key) + "=" + *text + ";";
  }
  return line;
}

// Damage to the user defaults, row by row: what loads, whether the next write is made, and what
// is kept. A file that cannot be read counts as empty (the settings are back to their defaults;
// the user is told nothing) and is kept, once, before the first write takes its place.
TEST(UserDefaultsDamageTest, DefaultsThatCannotBeReadAreKeptBeforeTheyAreWrittenOver) {
  test::TempSandbox sandbox;
  const std::string path = NSHomeDirectory() + "/Library/Preferences/damaged.plist";
  {
    NSUserDefaults defaults(path);
    defaults.setObject("token", "deviceToken");
    defaults.setObject("3f2a", "installID");
    defaults.setObject(false, "murmoRecommend");
  }
  const std::string whole = test::FileBytes(path);
  const std::string everything = "deviceToken=token;installID=3f2a;murmoRecommend=0;";
  auto changed = [&](std::size_t offset, char mask) {
    std::string bytes = whole;
    bytes[offset] ^= mask;
    return bytes;
  };

  using Kind = test::StoredThing;
  struct Case {
    const char* name;
    std::string bytes;
    std::string loads;
    bool kept;
    Kind kind = Kind::kFile;
    int failingWrites = 0;
  };
  // A binary property list has no sums: a byte inside a text changes that text alone.
  const Case cases[] = {
      {"a byte in a value's text", changed(whole.find("token") + 3, 0x01),
       "deviceToken=tokdn;installID=3f2a;murmoRecommend=0;", false},
      {"a byte in the trailer", changed(whole.size() - 1, 0x40), "", true},
      {"a bit in the kind", changed(4, 0x01), "", true},
      {"cut in half", whole.substr(0, whole.size() / 2), "", true},
      {"a zeroed 4 KiB page", std::string(whole.size(), '\0'), "", true},
      {"a FIFO", "", "", true, Kind::kFifo},
      {"a link to /dev/zero", "", "", true, Kind::kLinkToZero},
      {"writes refused by a full disk, three times", changed(whole.size() - 1, 0x40), "", true,
       Kind::kFile, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    for (const std::string& kept : test::KeptCopies(path)) std::filesystem::remove(kept);
    test::PlaceStoredThing(path, c.kind, c.bytes);

    std::optional<std::string> report = test::RunApart([&] {
      std::string report = defaultsLine(path) + "\n";
      for (int i = 0; i < c.failingWrites; ++i) {
        test::WithFullDisk(1, [&] {
          NSUserDefaults defaults(path);
          defaults.setObject("lost", "after");
          if (defaults.synchronize()) report += "a write past a full disk succeeded;";
        });
      }
      NSUserDefaults defaults(path);
      defaults.setObject("written", "after");
      report += defaults.synchronize() ? "saved\n" : "refused\n";
      return report + defaultsLine(path) + "\n";
    });
    if (!report) {
      ADD_FAILURE() << "reading the defaults hung or read without end";
      continue;
    }
    std::istringstream lines(*report);
    std::string loads, saved, after;
    std::getline(lines, loads);
    std::getline(lines, saved);
    std::getline(lines, after);
    EXPECT_EQ(loads, c.loads);
    EXPECT_EQ(saved, "saved");
    EXPECT_EQ(after, c.loads + "after=written;");

    const std::vector<std::string> kept = test::KeptCopies(path);
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u);
    if (!c.kept || kept.size() != 1) continue;
    EXPECT_EQ(kept[0], path + ".kept-1");
    test::ExpectKeptAsPlaced(kept[0], c.kind, c.bytes);
  }
}

}  // namespace
}  // namespace lumra
