#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// The folder of the application bundle: the repository's resources/ folder by default, so that
// tests and the runner in the build tree find it; an installed runner points it elsewhere.
extern const SettingKey kBundlePath;

// An application bundle: a folder of resources with an Info.plist at its top.
class NSBundle {
 public:
  // The bundle at the path that kBundlePath names now; made again when the setting changes.
  static std::shared_ptr<const NSBundle> mainBundle();

  // Reads path/Info.plist; a missing or unreadable one gives an empty information table.
  explicit NSBundle(std::string path);

  const std::string& bundlePath() const { return path_; }
  const std::string& resourcePath() const { return path_; }
  // The path of the resource file name.type (with an empty type, name is the whole file name),
  // when such a file exists.
  std::optional<std::string> pathForResource(const std::string& name,
                                             const std::string& type) const;

  // The text for key in the strings table `table` ("" means "Localizable"): looked up in
  // <lang>.lproj/<table>.strings for each preferred language, then <table>.strings at the top.
  // Not found: value, or the key itself when value is empty.
  std::string localizedStringForKey(const std::string& key, const std::string& value,
                                    const std::string& table) const;

  const Value::Dictionary& infoDictionary() const { return info_; }
  // The value of an Info.plist key; null when absent.
  const Value& objectForInfoDictionaryKey(std::string_view key) const { return info_[key]; }
  // CFBundleIdentifier; empty when absent.
  std::string bundleIdentifier() const;

 private:
  std::string path_;
  Value::Dictionary info_;
};

}  // namespace lumra
