/*
 * Tests NSUserDefaults: values persist in a binary property list and come back after the shared
 * instance is reset. Typed readers convert loosely, and null or unstorable values are handled.
 * Each test starts a test::TempSandbox before touching the defaults, and a new sandbox yields a
 * new shared instance without the earlier keys. An unreadable file loads as empty, and concurrent
 * writers on one instance lose no keys.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// The path standardUserDefaults reports, asserted in the first test, so separate NSUserDefaults
// objects can open the same file.
std::string defaultsFile() {
  return NSHomeDirectory() + "/Library/Preferences/com.yaxo.lumra.plist";
}

TEST(UserDefaultsTest, ValuesSurviveARestart) {
  test::TempSandbox sandbox;
  auto defaults = NSUserDefaults::standardUserDefaults();
  EXPECT_EQ(defaults->path(), defaultsFile());
  defaults->setObject("token", "deviceToken");
  defaults->setObject(true, "flag");
  defaults->setObject(42, "count");
  // A dictionary holding an array with a number and Data checks that nested kinds round-trip.
  defaults->setObject(Value{{"nested", Value(Value::Array{1, Data{7}})}}, "dict");
  defaults->setObject("gone", "removed");
  defaults->removeObjectForKey("removed");
  EXPECT_TRUE(defaults->synchronize());

  // Reset drops the shared instance, so the next call builds a new object (EXPECT_NE) that must
  // read the values back from the file.
  NSUserDefaults::resetStandardUserDefaults();
  auto reopened = NSUserDefaults::standardUserDefaults();
  EXPECT_NE(reopened, defaults);
  EXPECT_EQ(reopened->stringForKey("deviceToken"), "token");
  EXPECT_TRUE(reopened->boolForKey("flag"));
  EXPECT_EQ(reopened->integerForKey("count"), 42);
  EXPECT_EQ(reopened->objectForKey("dict"), (Value{{"nested", Value(Value::Array{1, Data{7}})}}));
  EXPECT_TRUE(reopened->objectForKey("removed").isNull());

  // A second object on the same file sees the same values: the file is written as values change.
  NSUserDefaults other(defaultsFile());
  EXPECT_EQ(other.stringForKey("deviceToken"), "token");
  // Reading the file directly shows it is a binary property list.
  NSPropertyListFormat format{};
  EXPECT_TRUE(NSPropertyListSerialization::propertyListWithContentsOfFile(defaultsFile(), &format));
  EXPECT_EQ(format, NSPropertyListBinaryFormat_v1_0);
}

TEST(UserDefaultsTest, TypedReadersConvertLikeThePlatform) {
  test::TempSandbox sandbox;
  NSUserDefaults defaults(defaultsFile());
  defaults.setObject(12, "number");
  defaults.setObject("YES", "yesText");
  defaults.setObject("37 apples", "numberText");
  defaults.setObject(Data{1}, "data");
  // Traces: number 12 reads as text "12". Data has no text form, so it gives nullopt. Leading
  // digits are taken from "37 apples". Data and absent keys read as false and 0.
  EXPECT_EQ(defaults.stringForKey("number"), "12");
  EXPECT_EQ(defaults.stringForKey("data"), std::nullopt);
  EXPECT_EQ(defaults.stringForKey("absent"), std::nullopt);
  EXPECT_TRUE(defaults.boolForKey("yesText"));
  EXPECT_TRUE(defaults.boolForKey("number"));
  EXPECT_FALSE(defaults.boolForKey("data"));
  EXPECT_FALSE(defaults.boolForKey("absent"));
  EXPECT_EQ(defaults.integerForKey("numberText"), 37);
  EXPECT_EQ(defaults.integerForKey("data"), 0);
  EXPECT_EQ(defaults.integerForKey("absent"), 0);

  defaults.setObject(Value(), "number");  // null removes
  EXPECT_TRUE(defaults.objectForKey("number").isNull());
  // An array containing a null cannot be stored. setObject throws, and the key stays absent.
  EXPECT_THROW(defaults.setObject(Value(Value::Array{Value()}), "bad"), std::invalid_argument);
  EXPECT_TRUE(defaults.objectForKey("bad").isNull());
}

TEST(UserDefaultsTest, EachSandboxHasItsOwnDefaults) {
  test::TempSandbox sandbox;
  auto first = NSUserDefaults::standardUserDefaults();
  first->setObject("one", "key");
  // A second sandbox, opened while the first still exists, gets its own shared instance with none
  // of the first one's keys.
  test::TempSandbox second;
  auto defaults = NSUserDefaults::standardUserDefaults();
  EXPECT_NE(defaults, first);
  EXPECT_TRUE(defaults->objectForKey("key").isNull());
}

TEST(UserDefaultsTest, AnUnreadableFileCountsAsEmpty) {
  test::TempSandbox sandbox;
  ASSERT_TRUE(NSFileManager::defaultManager().createDirectoryAtPath(
      NSHomeDirectory() + "/Library/Preferences", true));
  // The bytes start like a binary property list but do not parse. The Preferences directory is
  // created first so the write has somewhere to go.
  ASSERT_TRUE(DataWriteToFile(DataFromString("bplist00 broken"), defaultsFile(), false));
  NSUserDefaults defaults(defaultsFile());
  EXPECT_TRUE(defaults.objectForKey("anything").isNull());
  defaults.setObject("fresh", "key");
  // No synchronize is called, yet a new object reads "fresh", so setObject alone reaches the file.
  EXPECT_EQ(NSUserDefaults(defaultsFile()).stringForKey("key"), "fresh");
}

// Four threads each set 20 distinct keys on one shared instance and read between writes. The
// lambda copies the shared_ptr, which keeps the instance alive. All 80 keys must then read back
// from the file through a separate object.
TEST(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  test::TempSandbox sandbox;
  auto defaults = NSUserDefaults::standardUserDefaults();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([defaults, t] {
      for (int i = 0; i < 20; ++i) {
        defaults->setObject(i, "k" + std::to_string(t) + "_" + std::to_string(i));
        defaults->stringForKey("k0_0");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  NSUserDefaults reread(defaultsFile());
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(reread.integerForKey("k" + std::to_string(t) + "_" + std::to_string(i)), i);
    }
  }
}

}  // namespace
}  // namespace lumra
