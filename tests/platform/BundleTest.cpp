#include <gtest/gtest.h>

#include <set>

#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSUUID.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

TEST(BundleTest, MainBundleIsTheResourcesFolder) {
  auto bundle = NSBundle::mainBundle();
  EXPECT_EQ(bundle->bundleIdentifier(), "com.yaxo.lumra");
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleShortVersionString"), Value("2.3.0"));
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleVersion"), Value("230"));
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleDisplayName"), Value("Lumra Disk"));
  EXPECT_TRUE(bundle->objectForInfoDictionaryKey("NoSuchKey").isNull());
  std::optional<std::string> info = bundle->pathForResource("Info", "plist");
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, bundle->bundlePath() + "/Info.plist");
  EXPECT_EQ(bundle->pathForResource("Info.plist", ""), info);
  EXPECT_EQ(bundle->pathForResource("Missing", "png"), std::nullopt);
}

TEST(BundleTest, TheSettingPointsElsewhere) {
  test::TempDir dir;
  ASSERT_TRUE(DataWriteToFile(DataFromString("<plist><dict><key>CFBundleIdentifier</key>"
                                             "<string>test.bundle</string></dict></plist>"),
                              dir.file("Info.plist"), false));
  Settings::setOverride(kBundlePath.name, dir.path());
  EXPECT_EQ(NSBundle::mainBundle()->bundleIdentifier(), "test.bundle");
  EXPECT_EQ(NSBundle::mainBundle()->bundlePath(), dir.path());
  Settings::setOverride(kBundlePath.name, dir.file("nothing"));
  EXPECT_TRUE(NSBundle::mainBundle()->infoDictionary().empty());
  Settings::clearOverride(kBundlePath.name);
  EXPECT_EQ(NSBundle::mainBundle()->bundleIdentifier(), "com.yaxo.lumra");
}

// 8-4-4-4-12 upper-case hexadecimal, version 4, RFC 4122 variant.
bool isVersion4Text(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    bool hex = (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F');
    if (dash ? s[i] != '-' : !hex) return false;
  }
  return s[14] == '4' && std::string("89AB").find(s[19]) != std::string::npos;
}

TEST(UUIDTest, RandomUpperCaseVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string text = NSUUID().UUIDString();
    EXPECT_TRUE(isVersion4Text(text)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace lumra
