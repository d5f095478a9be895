/*
 * Checks the order in which Settings picks a SettingKey's value: an override beats an environment
 * variable, which beats a line in the sandbox config file, which beats the key's default. The file
 * and the environment are only picked up by reload(). Keys marked hidden print masked in
 * describe() but still return their real value.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/Foundation/Settings.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// The fields are the name, the default value, and whether describe() hides the value.
constexpr SettingKey kHost{"test.api-host", "https://default.example", false};
constexpr SettingKey kSecret{"test.app_secret", "s3cr3t", true};

TEST(SettingsTest, OverrideBeatsEnvironmentBeatsFileBeatsDefault) {
  test::TempSandbox sandbox;
  Settings::reload();
  EXPECT_EQ(Settings::value(kHost), "https://default.example");

  // Exercises the parser: the comment line is skipped, spaces around the key and the value are
  // trimmed, and the line without '=' is ignored without failing the load.
  std::ofstream(sandbox.root() + "/Library/lumra.conf")
      << "# comment\n test.api-host = https://file.example \nbroken line\n";
  Settings::reload();
  EXPECT_EQ(Settings::value(kHost), "https://file.example");

  // The name is LUMRA_ plus the key in upper case with '.' and '-' turned into '_', so
  // "test.api-host" gives LUMRA_TEST_API_HOST.
  ASSERT_EQ(Settings::environmentName(kHost.name), "LUMRA_TEST_API_HOST");
  setenv("LUMRA_TEST_API_HOST", "https://env.example", 1);
  // The environment is read once, not on every read.
  EXPECT_EQ(Settings::value(kHost), "https://file.example");
  Settings::reload();
  EXPECT_EQ(Settings::value(kHost), "https://env.example");

  Settings::setOverride(kHost.name, "https://override.example");
  EXPECT_EQ(Settings::value(kHost), "https://override.example");

  // Overrides, the variable and the reloaded values are process-wide, so they are undone here for
  // later tests.
  Settings::clearOverrides();
  unsetenv("LUMRA_TEST_API_HOST");
  Settings::reload();
}

TEST(SettingsTest, SecretsAreMaskedInDescriptions) {
  EXPECT_EQ(Settings::describe(kSecret), "test.app_secret = <hidden>");
  EXPECT_EQ(Settings::value(kSecret), "s3cr3t");
  EXPECT_EQ(Settings::describe(kHost).rfind("test.api-host = ", 0), 0u);
}

}  // namespace
}  // namespace lumra
