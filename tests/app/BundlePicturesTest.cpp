#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace lumra {
namespace {

// A screen asks for its pictures by name: one the bundle lacks shows as nothing at all (a
// zero-sized logo on the sign-in screen), so every picture name in the screens' sources and in
// the bundle's own lists is a file of resources/.
TEST(BundlePicturesTest, EveryPictureNamedInTheSourcesIsInTheBundle) {
  const std::filesystem::path source(LUMRA_SOURCE_DIR);
  // A name in quotes in a source, or a property list's <string> entry (the help guide's pages).
  const std::regex picture(R"re((?:"|<string>)([A-Za-z][A-Za-z0-9_@.-]*\.png)(?:"|</string>))re");
  // Not the bundle's: the names of the service's pictures the help guide posts with its status.
  const std::set<std::string> notBundled = {"4.png", "5.png", "ios2.3.1.png", "ios2.3.4.png",
                                            "ios2.3.5.png"};
  std::set<std::string> named;
  for (const char* folder : {"core", "browser", "upload", "photoviewer", "share", "wifi",
                             "settings", "app", "platform", "resources"}) {
    const std::filesystem::path root = source / folder;
    ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".h" && extension != ".cpp" && extension != ".plist") continue;
      std::ifstream file(entry.path());
      std::stringstream text;
      text << file.rdbuf();
      const std::string body = text.str();
      for (std::sregex_iterator it(body.begin(), body.end(), picture), end; it != end; ++it) {
        if (!notBundled.count((*it)[1].str())) named.insert((*it)[1].str());
      }
    }
  }
  // The screens name well over a hundred: a pattern that matched nothing would pass vacuously.
  EXPECT_GT(named.size(), 100u);
  for (const std::string& name : named) {
    EXPECT_TRUE(std::filesystem::is_regular_file(source / "resources" / name))
        << name << " is named but resources/ has no such picture";
  }
}

}  // namespace
}  // namespace lumra
