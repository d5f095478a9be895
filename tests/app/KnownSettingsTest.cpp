#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "app/KnownSettings.h"

namespace lumra {
namespace {

// The runner refuses a --set name it does not know, so a setting that a module declares but the
// list lacks could not be set from the command line: every declaration in the sources is listed.
TEST(KnownSettingsTest, ListsEverySettingTheSourcesDeclare) {
  const std::regex declaration(R"re(SettingKey\s+k\w+\s*\{\s*"([^"]+)")re");
  int found = 0;
  for (const char* folder :
       {"platform", "foundation", "logging", "core", "browser", "upload", "photoviewer", "share",
        "HttpServer", "wifi", "settings", "analytics", "app", "devservice"}) {
    const std::filesystem::path root = std::filesystem::path(LUMRA_SOURCE_DIR) / folder;
    ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".h" && extension != ".cpp") continue;
      // Comment lines (a header's example declaration) are left out.
      std::ifstream file(entry.path());
      std::string source;
      for (std::string line; std::getline(file, line);) {
        if (line.find_first_not_of(' ') != line.find("//")) source += line + "\n";
      }
      for (std::sregex_iterator it(source.begin(), source.end(), declaration), end; it != end;
           ++it) {
        ++found;
        EXPECT_TRUE(IsKnownSetting((*it)[1].str())) << (*it)[1].str() << " in " << entry.path();
      }
    }
  }
  EXPECT_EQ(found, static_cast<int>(KnownSettings().size()));
  EXPECT_FALSE(IsKnownSetting("disk.api_bsae"));
}

}  // namespace
}  // namespace lumra
