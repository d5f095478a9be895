#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Value.h"

namespace lumra {

// The user defaults of the application: a dictionary of property-list values kept in a binary
// property list, <sandbox>/Library/Preferences/<bundle identifier>.plist. Every change is
// written to the file at once (atomically), so values survive the process as they survive an
// app's termination on the phone. Safe to use from any thread.
class NSUserDefaults {
 public:
  // The defaults of the current sandbox; made again when the sandbox root changes.
  static std::shared_ptr<NSUserDefaults> standardUserDefaults();
  // Writes pending changes and forgets the shared object, so that the next standardUserDefaults()
  // reads the file again, as after a restart.
  static void resetStandardUserDefaults();

  // Defaults kept in the property list at path (read now when it exists). What is there but
  // cannot be read (damaged, anything but a regular file) counts as empty, and is kept beside it
  // (path ".kept-N") before the first write takes its place; a write that cannot keep it fails.
  // The temporary files of writes cut short by a kill are removed.
  explicit NSUserDefaults(std::string path);

  const std::string& path() const { return path_; }

  // The value for key; null when absent.
  Value objectForKey(std::string_view key) const;
  // A string value, or the text of a number; nothing for other kinds or an absent key.
  std::optional<std::string> stringForKey(std::string_view key) const;
  // Numbers and texts as boolValue reads them; false otherwise.
  bool boolForKey(std::string_view key) const;
  // Numbers and texts as their integer value; 0 otherwise.
  std::int64_t integerForKey(std::string_view key) const;

  // Stores value under key; null removes the key. Throws std::invalid_argument for a value that
  // is no property list (null inside a container, text that is not UTF-8, ...).
  void setObject(const Value& value, const std::string& key);
  void removeObjectForKey(const std::string& key);
  // Writes what a failed earlier write left unsaved; true when the file is up to date.
  bool synchronize();

 private:
  bool writeLocked();

  mutable std::mutex mutex_;
  const std::string path_;
  Value::Dictionary values_;
  bool dirty_ = false;
  bool keepBeforeWriting_ = false;
};

}  // namespace lumra
