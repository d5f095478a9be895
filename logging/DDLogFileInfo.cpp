/*
 * Wraps one log file path with lazily cached name, attributes, dates and size, and stores named
 * marks on the file as extended attributes or, when those fail or are switched off process-wide,
 * as hidden sidecar files in the same folder. Reads try the extended attribute first and then the
 * sidecar, so a mark written either way is found. Renaming and deleting carry the sidecars along
 * with the file, and reset() drops every cache. The creation date prefers a recorded mark holding
 * seconds as text over the file system's own dates.
 */
#include "logging/DDLogFileInfo.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"

namespace lumra {

namespace {

// Process-wide switch read by every info; atomic so the test hook can flip it while other threads
// read or write marks.
std::atomic<bool> gUsesExtendedAttributes{true};

// Linux keeps unprivileged attributes in the "user." namespace.
std::string XattrName(const std::string& attrName) {
  // rfind at position 0 is a prefix test: a name already in a known namespace passes unchanged,
  // while "lumberjack.log.archived" becomes "user.lumberjack.log.archived".
  for (const char* ns : {"user.", "trusted.", "security.", "system."}) {
    if (attrName.rfind(ns, 0) == 0) return attrName;
  }
  return "user." + attrName;
}

// Prefix shared by every mark sidecar of the file `fileName`.
std::string SidecarPrefix(const std::string& fileName) { return "." + fileName + "#"; }

// Names of the mark sidecars of `fileName` in `directory`.
std::vector<std::string> SidecarNames(const std::string& directory, const std::string& fileName) {
  std::string prefix = SidecarPrefix(fileName);
  std::vector<std::string> names =
      NSFileManager::defaultManager().contentsOfDirectoryAtPath(directory).value_or(
          std::vector<std::string>{});
  // Keeps only names that start with the prefix, so for "a.txt" only names beginning ".a.txt#"
  // survive; an unreadable folder yields an empty list.
  std::erase_if(names, [&](const std::string& name) { return name.rfind(prefix, 0) != 0; });
  return names;
}

void MoveSidecars(const std::string& directory, const std::string& from, const std::string& to) {
  std::string fromPrefix = SidecarPrefix(from);
  for (const std::string& name : SidecarNames(directory, from)) {
    // Keeps the mark name after the old prefix, so ".a#m" moved from "a" to "b" becomes ".b#m";
    // rename failures are ignored.
    std::string moved = SidecarPrefix(to) + name.substr(fromPrefix.size());
    ::rename(StringByAppendingPathComponent(directory, name).c_str(),
             StringByAppendingPathComponent(directory, moved).c_str());
  }
}

std::string DateText(const std::optional<Date>& date) {
  if (!date) return "(null)";
  char text[32];
  // Six decimals give microseconds, the same precision setCreationDate writes.
  std::snprintf(text, sizeof text, "%.6f", date->secondsSince1970);
  return text;
}

std::string ValueText(const Value& value) {
  if (const Date* date = value.date()) return DateText(*date);
  return value.stringValue();
}

}  // namespace

std::shared_ptr<DDLogFileInfo> DDLogFileInfo::logFileWithPath(std::string filePath) {
  return std::make_shared<DDLogFileInfo>(std::move(filePath));
}

DDLogFileInfo::DDLogFileInfo(std::string filePath) : filePath_(std::move(filePath)) {}

const std::string& DDLogFileInfo::fileName() {
  if (!fileName_) fileName_ = LastPathComponent(filePath_);
  return *fileName_;
}

void DDLogFileInfo::loadAttributes() {
  if (fileAttributes_) return;
  // A missing or unreadable file caches an empty dictionary, which is not retried until reset().
  fileAttributes_ = NSFileManager::defaultManager().attributesOfItemAtPath(filePath_).value_or(
      Value::Dictionary{});
}

const Value::Dictionary& DDLogFileInfo::fileAttributes() {
  loadAttributes();
  return *fileAttributes_;
}

std::optional<Date> DDLogFileInfo::creationDate() {
  if (creationDate_) return creationDate_;
  if (std::optional<std::string> recorded = readAttribute(kDDLogFileCreatedAttributeName)) {
    char* end = nullptr;
    double seconds = std::strtod(recorded->c_str(), &end);
    // The mark wins only when the whole text parses as a finite number: "12.5" gives Date{12.5},
    // while "12abc", an empty mark or "inf" fall through to the file system's date.
    if (end != recorded->c_str() && *end == '\0' && std::isfinite(seconds)) {
      creationDate_ = Date{seconds};
      return creationDate_;
    }
  }
  // Neither source found leaves creationDate_ empty, so nullopt is returned and the lookup repeats
  // on the next call.
  const Value& value = fileAttributes()[NSFileCreationDate];
  if (value.date()) creationDate_ = *value.date();
  return creationDate_;
}

void DDLogFileInfo::setCreationDate(Date date) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6f", date.secondsSince1970);
  writeAttribute(kDDLogFileCreatedAttributeName, text);
  // Clears the cache instead of storing `date`, so the next read comes from the mark actually
  // written, or from the file system if the write failed.
  creationDate_.reset();
}

std::optional<Date> DDLogFileInfo::modificationDate() {
  if (!modificationDate_) {
    const Value& value = fileAttributes()[NSFileModificationDate];
    if (value.date()) modificationDate_ = *value.date();
  }
  return modificationDate_;
}

std::uint64_t DDLogFileInfo::fileSize() {
  // Zero doubles as "not yet read", so an empty file is queried again on every call; this read
  // bypasses the cached attribute dictionary.
  if (fileSize_ == 0) {
    auto attributes = NSFileManager::defaultManager().attributesOfItemAtPath(filePath_);
    if (attributes) fileSize_ = (*attributes)[NSFileSize].uint64Value();
  }
  return fileSize_;
}

TimeInterval DDLogFileInfo::age() {
  std::optional<Date> created = creationDate();
  if (!created) return 0;
  // Negative when the creation date lies ahead of the shared clock.
  return Clock::shared().now() - created->secondsSince1970;
}

bool DDLogFileInfo::isArchived() {
  return hasExtendedAttributeWithName(kDDLogFileArchivedAttributeName);
}

void DDLogFileInfo::setIsArchived(bool archived) {
  if (archived) {
    addExtendedAttributeWithName(kDDLogFileArchivedAttributeName);
  } else {
    removeExtendedAttributeWithName(kDDLogFileArchivedAttributeName);
  }
}

bool DDLogFileInfo::isCompressed() { return PathExtension(fileName()) == "gz"; }

void DDLogFileInfo::renameFile(const std::string& newFileName) {
  // An unchanged name or an occupied target returns before anything moves, so no file is
  // overwritten.
  if (newFileName == fileName()) return;
  std::string directory = StringByDeletingLastPathComponent(filePath_);
  std::string newFilePath = StringByAppendingPathComponent(directory, newFileName);
  NSFileManager& manager = NSFileManager::defaultManager();
  if (manager.fileExistsAtPath(newFilePath)) return;
  // Marks kept beside the file go first, so that the file never shows up under its new name
  // without them (a listing then would misplace or misjudge it).
  std::string oldName = fileName();
  MoveSidecars(directory, oldName, newFileName);
  if (!manager.moveItemAtPath(filePath_, newFilePath)) {
    // The file did not move, so its sidecars are moved back to stay keyed to the old name.
    MoveSidecars(directory, newFileName, oldName);
    return;
  }
  filePath_ = std::move(newFilePath);
  // Clears fileName_ too, so the name is derived again from the new path.
  reset();
}

void DDLogFileInfo::reset() {
  fileName_.reset();
  fileAttributes_.reset();
  creationDate_.reset();
  modificationDate_.reset();
  fileSize_ = 0;
}

bool DDLogFileInfo::deleteFile() {
  // The file first: it never lingers without its marks.
  bool removed = NSFileManager::defaultManager().removeItemAtPath(filePath_);
  std::string directory = StringByDeletingLastPathComponent(filePath_);
  // fileName() still holds the name the sidecars are keyed by; their unlink failures do not affect
  // the result.
  for (const std::string& name : SidecarNames(directory, fileName())) {
    ::unlink(StringByAppendingPathComponent(directory, name).c_str());
  }
  return removed;
}

bool DDLogFileInfo::reverseCompareByCreationDate(DDLogFileInfo& a, DDLogFileInfo& b) {
  // std::optional orders nullopt below any date, so undated files sort last and the comparison
  // stays a strict weak ordering for sorting.
  return b.creationDate() < a.creationDate();
}

bool DDLogFileInfo::reverseCompareByModificationDate(DDLogFileInfo& a, DDLogFileInfo& b) {
  return b.modificationDate() < a.modificationDate();
}

std::string DDLogFileInfo::description() {
  std::string attributes = "{";
  for (const auto& entry : fileAttributes()) {
    attributes += entry.key + " = " + ValueText(entry.value) + "; ";
  }
  attributes += "}";
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "fileSize = %llu; age = %.3f; isArchived = %d",
                static_cast<unsigned long long>(fileSize()), age(), isArchived() ? 1 : 0);
  return "{filePath = " + filePath_ + "; fileName = " + fileName() +
         "; fileAttributes = " + attributes + "; creationDate = " + DateText(creationDate()) +
         "; modificationDate = " + DateText(modificationDate()) + "; " + numbers + "}";
}

std::string DDLogFileInfo::tempFilePathByAppendingPathExtension(const std::string& extension) {
  // For "/logs/a.txt" and "gz" this gives "/logs/temp-a.txt.gz".
  return StringByAppendingPathComponent(StringByDeletingLastPathComponent(filePath_),
                                        "temp-" + fileName() + "." + extension);
}

std::string DDLogFileInfo::fileNameByAppendingPathExtension(const std::string& extension) {
  // "a.gz" with "gz" stays "a.gz"; "a.txt" becomes "a.txt.gz".
  if (PathExtension(fileName()) == extension) return fileName();
  return fileName() + "." + extension;
}

bool DDLogFileInfo::hasExtendedAttributeWithName(const std::string& attrName) {
  return readAttribute(attrName).has_value();
}

void DDLogFileInfo::addExtendedAttributeWithName(const std::string& attrName) {
  // A presence mark: only its existence matters to hasExtendedAttributeWithName.
  writeAttribute(attrName, "");
}

std::optional<std::string> DDLogFileInfo::readAttribute(const std::string& attrName) {
  if (gUsesExtendedAttributes.load()) {
    std::string name = XattrName(attrName);
    char value[64];
    ssize_t size = ::getxattr(filePath_.c_str(), name.c_str(), value, sizeof value);
    if (size >= 0) return std::string(value, static_cast<std::size_t>(size));
    // Other errors, such as no such attribute or no support for attributes, fall through to the
    // sidecar.
    if (errno == ERANGE) return std::string();  // longer than any value written here
  }
  int fd =
      ::open(sidecarPathForMark(filePath_, attrName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // No sidecar means no mark.
  if (fd < 0) return std::nullopt;
  char value[64];
  ssize_t size = ::read(fd, value, sizeof value);
  ::close(fd);
  // The sidecar's existence is the mark, so a read error still counts as an empty value; at most
  // 64 bytes are read.
  return std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0);
}

void DDLogFileInfo::writeAttribute(const std::string& attrName, const std::string& value) {
  // Any failure here, including the switch being off, falls back to a sidecar.
  if (gUsesExtendedAttributes.load() && ::setxattr(filePath_.c_str(), XattrName(attrName).c_str(),
                                                   value.data(), value.size(), 0) == 0) {
    return;
  }
  // No extended attributes here: keep the mark beside the file, if the file is there.
  if (::access(filePath_.c_str(), F_OK) != 0) return;
  int fd = ::open(sidecarPathForMark(filePath_, attrName).c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // An empty value writes nothing, and 0 equals its size, so the empty sidecar is kept as the
  // mark.
  ssize_t written = value.empty() ? 0 : ::write(fd, value.data(), value.size());
  ::close(fd);
  // A value that did not make it leaves no mark rather than a wrong one.
  if (written != static_cast<ssize_t>(value.size())) {
    ::unlink(sidecarPathForMark(filePath_, attrName).c_str());
  }
}

void DDLogFileInfo::removeExtendedAttributeWithName(const std::string& attrName) {
  // Both stores are cleared because the mark may live in either; errors are ignored.
  if (gUsesExtendedAttributes.load()) ::removexattr(filePath_.c_str(), XattrName(attrName).c_str());
  ::unlink(sidecarPathForMark(filePath_, attrName).c_str());
}

std::string DDLogFileInfo::sidecarPathForMark(const std::string& filePath,
                                              const std::string& attrName) {
  // For "/logs/a.txt" and mark "m" this gives "/logs/.a.txt#m".
  return StringByAppendingPathComponent(StringByDeletingLastPathComponent(filePath),
                                        SidecarPrefix(LastPathComponent(filePath)) + attrName);
}

bool DDLogFileInfo::isSidecarName(const std::string& name) {
  // Any dotted name containing '#' qualifies, so callers still check the name before the '#'.
  return name.size() > 1 && name[0] == '.' && name.find('#') != std::string::npos;
}

// With false, extended attributes are neither read nor written, so marks already stored there are
// no longer seen.
void DDLogFileInfo::setUsesExtendedAttributes(bool uses) { gUsesExtendedAttributes.store(uses); }

}  // namespace lumra
