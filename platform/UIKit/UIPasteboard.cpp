/*
 * Stores each named pasteboard as a binary property list file in one shared folder, holding a
 * "persistent" flag and an "items" dictionary of data by type. Every accessor takes one
 * process-wide mutex, reads the whole file, and for setters writes it back whole. A
 * read-modify-write therefore cannot interleave with another thread's in this process. Nothing is
 * cached, so each call sees the file as it stands.
 */
#include "platform/UIKit/UIPasteboard.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/Value.h"

namespace lumra {

namespace {

constexpr const char* kPasteboardPersistentKey = "persistent";
constexpr const char* kPasteboardItemsKey = "items";

// A function-local static exists before its first use from any thread, whatever the order of
// static initialization.
std::mutex& pasteboardMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string pasteboardFolder() {
  std::string folder = Settings::value(kPasteboardFolderSetting);
  return folder.empty() ? NSHomeDirectory() + "/Library/Pasteboards" : folder;
}

// Only letters, digits, ".", "-" and "_" pass, and "." and ".." are refused, so the joined path
// names one file directly in the folder.
bool pasteboardNameIsPlain(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

// The file's dictionary; empty when it is missing or does not read. The caller holds the lock.
Value::Dictionary pasteboardRead(const std::string& path) {
  std::optional<Value> plist = NSPropertyListSerialization::propertyListWithContentsOfFile(path);
  if (!plist || !plist->isDictionary()) return {};
  return *plist->dictionary();
}

void pasteboardWrite(const std::string& path, const Value::Dictionary& contents) {
  NSPropertyListSerialization::writePropertyList(Value(contents), path,
                                                 NSPropertyListBinaryFormat_v1_0, true);
  ::chmod(path.c_str(), 0600);
}

}  // namespace

std::shared_ptr<UIPasteboard> UIPasteboard::pasteboardWithNameCreate(const std::string& name,
                                                                     bool create) {
  if (!pasteboardNameIsPlain(name)) return nullptr;
  std::lock_guard lock(pasteboardMutex());
  const std::string folder = pasteboardFolder();
  const std::string path = folder + "/" + name;
  struct stat info {};
  // Only a missing file leads to creation; an existing file is used as it is.
  if (::stat(path.c_str(), &info) != 0) {
    if (!create) return nullptr;
    // The folder is made with its parents and restricted to its owner before the empty file is
    // written.
    NSFileManager::defaultManager().createDirectoryAtPath(folder, true);
    ::chmod(folder.c_str(), 0700);
    pasteboardWrite(path, {});
  }
  return std::make_shared<UIPasteboard>(name, path);
}

bool UIPasteboard::persistent() const {
  std::lock_guard lock(pasteboardMutex());
  const Value::Dictionary contents = pasteboardRead(path_);
  return contents[kPasteboardPersistentKey].boolValue();
}

void UIPasteboard::setPersistent(bool persistent) {
  std::lock_guard lock(pasteboardMutex());
  // Reading first keeps the items when only the flag changes.
  Value::Dictionary contents = pasteboardRead(path_);
  contents.set(kPasteboardPersistentKey, Value(persistent));
  pasteboardWrite(path_, contents);
}

std::optional<Data> UIPasteboard::dataForPasteboardType(const std::string& type) const {
  std::lock_guard lock(pasteboardMutex());
  const Value::Dictionary contents = pasteboardRead(path_);
  if (const Data* bytes = contents[kPasteboardItemsKey][type].data()) return *bytes;
  return std::nullopt;
}

void UIPasteboard::setDataForPasteboardType(const Data& data, const std::string& type) {
  std::lock_guard lock(pasteboardMutex());
  Value::Dictionary contents = pasteboardRead(path_);
  // The items entry is replaced whole, so data of every other type is dropped while the persistent
  // flag survives.
  contents.set(kPasteboardItemsKey, Value(Value::Dictionary{{type.c_str(), Value(data)}}));
  pasteboardWrite(path_, contents);
}

}  // namespace lumra
