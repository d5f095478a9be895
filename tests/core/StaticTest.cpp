/*
 * Tests the Static helpers: the Documents path and nested folder creation, bundle info lookups,
 * the install UUID kept in user defaults, fresh UUIDs, and choosing an IPv4 address from a list of
 * interfaces. Tests that touch files or defaults first open a TempSandbox, so paths and stored
 * values stay inside it. When a sandbox goes out of scope it acts as an uninstall, and the next
 * sandbox gets a different install UUID. Interface choice is checked both with hand-built entries
 * and through the interface-name setting.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <latch>
#include <thread>
#include <vector>

#include "core/LumraUtil.h"
#include "core/Static.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// 8-4-4-4-12 upper-case hexadecimal.
bool isUuidText(const std::string& s) {
  // 32 hex digits plus 4 dashes make 36 characters; anything longer or shorter fails here.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Dashes at 8, 13, 18 and 23 give the 8-4-4-4-12 groups; lower-case hex digits are rejected.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    bool hex = (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F');
    // At a dash position only '-' passes; at every other position only an upper-case hex digit
    // passes.
    if (dash ? s[i] != '-' : !hex) return false;
  }
  return true;
}

TEST(StaticTest, DocumentsFolderAndCreateDirectory) {
  test::TempSandbox sandbox;
  EXPECT_EQ(Static::documentsPath(), sandbox.root() + "/Documents");
  NSFileManager& fm = NSFileManager::defaultManager();

  EXPECT_TRUE(Static::createDirectory("userdata/42/cache/files"));
  bool isDirectory = false;
  EXPECT_TRUE(fm.fileExistsAtPathIsDirectory(sandbox.root() + "/Documents/userdata/42/cache/files",
                                             &isDirectory));
  EXPECT_TRUE(isDirectory);
  // An existing folder is left as it is.
  ASSERT_TRUE(DataWriteToFile(DataFromString("kept"),
                              sandbox.root() + "/Documents/userdata/42/keep", false));
  // Creating a folder that already exists succeeds and leaves the file "keep" inside it untouched.
  EXPECT_TRUE(Static::createDirectory("userdata/42"));
  EXPECT_TRUE(fm.fileExistsAtPath(sandbox.root() + "/Documents/userdata/42/keep"));

  ASSERT_TRUE(DataWriteToFile(DataFromString("x"), sandbox.root() + "/Documents/plain", false));
  // A regular file named "plain" blocks turning it into a folder and also creating a folder
  // beneath it, so both calls fail.
  EXPECT_FALSE(Static::createDirectory("plain"));
  EXPECT_FALSE(Static::createDirectory("plain/below"));
}

TEST(StaticTest, InfoValues) {
  EXPECT_EQ(Static::infoValueForKey("CFBundleShortVersionString"), Value("2.3.0"));
  EXPECT_EQ(Static::infoValueForKey("CFBundleVersion"), Value("230"));
  EXPECT_TRUE(Static::infoValueForKey("Missing").isNull());
}

TEST(StaticTest, InstallUuidIsStableAcrossRestartsAndNewPerInstall) {
  std::string first;
  {
    test::TempSandbox sandbox;
    first = Static::generateUuid();
    EXPECT_TRUE(isUuidText(first)) << first;
    // The second call returns the stored value instead of making a new one.
    EXPECT_EQ(Static::generateUuid(), first);

    // Written to disk at once: a fresh reader of the file sees it.
    std::optional<Value> stored = NSPropertyListSerialization::propertyListWithContentsOfFile(
        NSUserDefaults::standardUserDefaults()->path());
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["lumraPushUuid"], Value(first));

    // Dropping the in-memory defaults forces the next call to read the file again, standing in for
    // an app restart.
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(Static::generateUuid(), first);
  }
  // This new sandbox is made after the first one is destroyed, so the stored UUID is gone and a
  // new one must be made.
  test::TempSandbox reinstalled;
  std::string second = Static::generateUuid();
  EXPECT_TRUE(isUuidText(second));
  EXPECT_NE(second, first);
}

TEST(StaticTest, ConcurrentFirstCallsAgree) {
  test::TempSandbox sandbox;
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // The latch releases all eight threads together, so their first calls to generateUuid race.
      start.arrive_and_wait();
      seen[i] = Static::generateUuid();
    });
  }
  for (auto& t : threads) t.join();
  // Every thread must see the UUID the winning call stored.
  for (const std::string& s : seen) EXPECT_EQ(s, seen[0]);
  NSUserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("lumraPushUuid"), seen[0]);
}

TEST(StaticTest, NewUuidsDiffer) {
  EXPECT_NE(Static::generateNewUuid(), Static::generateNewUuid());
  // GUIDString uses the same upper-case 8-4-4-4-12 form.
  EXPECT_TRUE(isUuidText(LumraUtil::GUIDString()));
}

TEST(StaticTest, IPAddressSelection) {
  using Entry = Static::InterfaceAddress;
  const Entry lo{"lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK};
  const Entry cellular{"pdp_ip0", "10.64.0.2", IFF_UP};
  const Entry wifiIpv6{"en0", std::nullopt, IFF_UP};
  const Entry wifi{"en0", "192.168.1.20", IFF_UP};
  const Entry wifi2{"en1", "192.168.2.30", IFF_UP};
  const Entry loopbackNamedEn0{"en0", "127.0.0.2", IFF_UP | IFF_LOOPBACK};
  const std::vector<std::string> phone{"en0", "en1"};

  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::string> accepted;
    std::optional<std::string> first, last;
  };
  const Case cases[] = {
      {"only loopback and cellular", {lo, cellular}, phone, std::nullopt, std::nullopt},
      {"any interface accepts cellular", {lo, cellular}, {}, "10.64.0.2", "10.64.0.2"},
      {"only loopback", {lo}, {}, std::nullopt, std::nullopt},
      {"first IPv4 entry wins", {lo, wifiIpv6, wifi, wifi2}, phone, "192.168.1.20", "192.168.2.30"},
      {"loopback flag excludes", {loopbackNamedEn0, wifi2}, phone, "192.168.2.30", "192.168.2.30"},
      {"named list", {wifi, wifi2}, {"en1"}, "192.168.2.30", "192.168.2.30"},
      {"nothing", {}, {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Static::getDeviceIPAddress(c.entries, c.accepted), c.first) << c.name;
    EXPECT_EQ(Static::getIPAddress(c.entries, c.accepted), c.last) << c.name;
  }
}

TEST(StaticTest, InterfaceNamesComeFromTheSetting) {
  // Neither name exists on the host, so both lookups below must find nothing.
  Settings::setOverride(kDeviceIPInterfaces.name, " no-such-if0 , no-such-if1 ");
  EXPECT_EQ(Static::getDeviceIPAddress(), std::nullopt);
  EXPECT_EQ(Static::getIPAddress(), std::nullopt);
  Settings::clearOverride(kDeviceIPInterfaces.name);
  // With the default every non-loopback interface counts; whatever it finds is dotted IPv4.
  if (std::optional<std::string> address = Static::getDeviceIPAddress()) {
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, address->c_str(), &parsed), 1) << *address;
    // A result starting with "127." would mean a loopback address was picked.
    EXPECT_NE(address->rfind("127.", 0), 0u);
  }
}

}  // namespace
}  // namespace lumra
