/*
 * Reads a bundle's Info.plist once, when the bundle is made, and finds resources and localized
 * strings by path under its folder. mainBundle keeps one shared bundle and rebuilds it whenever
 * the kBundlePath setting names another folder. Bundles handed out earlier stay valid, since each
 * caller holds its own shared pointer.
 */
#include "platform/Foundation/NSBundle.h"

#include <mutex>
#include <vector>

#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSLocale.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/NSStringsTable.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

const SettingKey kBundlePath{"bundle.path", LUMRA_BUNDLE_DIR, false};

std::shared_ptr<const NSBundle> NSBundle::mainBundle() {
  static std::mutex mutex;
  static NoDestructor<std::shared_ptr<const NSBundle>> bundle;
  // The setting is read outside the lock. Under the lock the cached bundle is replaced only when
  // its path differs, so an unchanged setting returns the same object on every call.
  std::string path = Settings::value(kBundlePath);
  std::lock_guard lock(mutex);
  if (!*bundle || (*bundle)->bundlePath() != path) *bundle = std::make_shared<const NSBundle>(path);
  return *bundle;
}

NSBundle::NSBundle(std::string path) : path_(std::move(path)) {
  std::optional<Value> info = NSPropertyListSerialization::propertyListWithContentsOfFile(
      StringByAppendingPathComponent(path_, "Info.plist"));
  // A plist whose top level is not a dictionary is ignored like a missing one, leaving info_
  // empty.
  if (info && info->isDictionary()) info_ = std::move(*info->dictionary());
}

std::optional<std::string> NSBundle::pathForResource(const std::string& name,
                                                     const std::string& type) const {
  std::string file = type.empty() ? name : name + "." + type;
  std::string path = StringByAppendingPathComponent(path_, file);
  if (!NSFileManager::defaultManager().fileExistsAtPath(path)) return std::nullopt;
  return path;
}

std::string NSBundle::bundleIdentifier() const {
  const std::string* id = info_["CFBundleIdentifier"].string();
  return id ? *id : std::string();
}

std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::string& table) const {
  const std::string file = (table.empty() ? std::string("Localizable") : table) + ".strings";
  std::vector<std::string> candidates;
  for (const std::string& language : NSLocale::preferredLanguages()) {
    candidates.push_back(StringByAppendingPathComponent(
        StringByAppendingPathComponent(path_, language + ".lproj"), file));
  }
  candidates.push_back(StringByAppendingPathComponent(path_, file));
  // The first table that holds the key wins. A preferred language's table that exists but lacks
  // the key falls through to the next candidate, and a file that is missing or fails to parse is
  // skipped.
  for (const std::string& path : candidates) {
    auto data = DataWithContentsOfFile(path);
    if (!data) continue;
    auto strings = NSStringsTableParse(StringFromData(*data));
    if (!strings) continue;
    if (auto found = strings->find(key); found != strings->end()) return found->second;
  }
  return value.empty() ? key : value;
}

}  // namespace lumra
