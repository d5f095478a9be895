/*
 * Keeps one shared NSUserDefaults per sandbox path and implements loading, typed reads and
 * write-through of the dictionary. standardUserDefaults rebuilds the shared object whenever the
 * computed path differs from the held one's. resetStandardUserDefaults detaches the shared object
 * under the lock and synchronizes it outside the lock. Each set or remove changes values_ under
 * mutex_ and rewrites the whole file through writeLocked. dirty_ records a failed write so that
 * synchronize can retry it, and keepBeforeWriting_ makes the first write set an unreadable file
 * aside.
 */
#include "platform/Foundation/NSUserDefaults.h"

#include <sys/stat.h>

#include <stdexcept>

#include "platform/Foundation/FileReplace.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/Foundation/PlistValue.h"

namespace lumra {

namespace {

struct Shared {
  std::mutex mutex;
  std::shared_ptr<NSUserDefaults> defaults;
};

Shared& shared() {
  static NoDestructor<Shared> s;
  return *s;
}

std::string standardPath() {
  std::string identifier = NSBundle::mainBundle()->bundleIdentifier();
  // A bundle without an identifier still gets a file name.
  if (identifier.empty()) identifier = "lumra";
  return NSHomeDirectory() + "/Library/Preferences/" + identifier + ".plist";
}

}  // namespace

std::shared_ptr<NSUserDefaults> NSUserDefaults::standardUserDefaults() {
  std::string path = standardPath();
  Shared& s = shared();
  std::lock_guard lock(s.mutex);
  // A path change swaps the object; holders of the old shared_ptr keep using it.
  if (!s.defaults || s.defaults->path() != path) {
    s.defaults = std::make_shared<NSUserDefaults>(std::move(path));
  }
  return s.defaults;
}

void NSUserDefaults::resetStandardUserDefaults() {
  std::shared_ptr<NSUserDefaults> previous;
  {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    previous = std::move(s.defaults);
  }
  // Writing outside the shared lock keeps a slow write from blocking other threads'
  // standardUserDefaults().
  if (previous) previous->synchronize();
}

NSUserDefaults::NSUserDefaults(std::string path) : path_(std::move(path)) {
  // Made once a sandbox, before this object writes: what is left beside the file was cut short.
  RemoveFileReplaceLeftovers(path_);
  struct stat info {};
  // No file at all means an empty start with nothing to set aside. lstat also reports a link or
  // other non-regular entry, which then goes to the unreadable path below.
  if (::lstat(path_.c_str(), &info) != 0) return;
  // One larger than a property list may be is not read at all.
  std::optional<Data> bytes = ReadRegularFile(path_, NSPropertyListReadLimits{}.maxBytes);
  std::optional<Value> stored =
      bytes ? NSPropertyListSerialization::propertyListWithData(*bytes) : std::nullopt;
  // A readable property list whose root is not a dictionary is handled like damage.
  if (stored && stored->isDictionary()) {
    values_ = std::move(*stored->dictionary());
  } else {
    keepBeforeWriting_ = true;
  }
}

Value NSUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return values_[key];
}

std::optional<std::string> NSUserDefaults::stringForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (v.isString() || v.isNumber()) return v.stringValue();
  return std::nullopt;
}

bool NSUserDefaults::boolForKey(std::string_view key) const {
  Value v = objectForKey(key);
  // An absent key gives null, which neither test accepts, so the result is false.
  return (v.isString() || v.isNumber()) && v.boolValue();
}

std::int64_t NSUserDefaults::integerForKey(std::string_view key) const {
  Value v = objectForKey(key);
  return v.isString() || v.isNumber() ? v.int64Value() : 0;
}

void NSUserDefaults::setObject(const Value& value, const std::string& key) {
  if (value.isNull()) {
    removeObjectForKey(key);
    return;
  }
  Error error;
  // Both checks run before the lock is taken, so a throw leaves values_ and the file as they were.
  if (!IsPropertyListText(key)) {
    throw std::invalid_argument("User defaults key is not UTF-8 or holds NUL");
  }
  // The value sits inside the defaults' dictionary.
  if (!CheckWritable(value, &error, 1)) {
    throw std::invalid_argument("Attempt to insert non-property list object for key " + key + ": " +
                                error.localizedDescription());
  }
  std::lock_guard lock(mutex_);
  values_.set(key, value);
  // If the write fails, the value stays in memory and dirty_ stays true for synchronize.
  dirty_ = true;
  writeLocked();
}

void NSUserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Removing an absent key writes nothing.
  if (!values_.erase(key)) return;
  dirty_ = true;
  writeLocked();
}

bool NSUserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  // Returns true without touching the file when nothing is pending.
  return !dirty_ || writeLocked();
}

bool NSUserDefaults::writeLocked() {
  std::string folder = StringByDeletingLastPathComponent(path_);
  if (!folder.empty() && !NSFileManager::defaultManager().createDirectoryAtPath(folder, true)) {
    return false;
  }
  // What could not be read may be all the user's settings: it is kept, never written over.
  if (keepBeforeWriting_ && !KeepFileBeforeReplacing(path_)) return false;
  // The flag is cleared only after a successful keep, so a failed keep makes every later write try
  // the keep again.
  keepBeforeWriting_ = false;
  if (!NSPropertyListSerialization::writePropertyList(Value(values_), path_,
                                                      NSPropertyListBinaryFormat_v1_0, true)) {
    return false;
  }
  dirty_ = false;
  return true;
}

}  // namespace lumra
