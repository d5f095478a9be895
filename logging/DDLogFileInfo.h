#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// The archived mark of a log file.
inline constexpr const char* kDDLogFileArchivedAttributeName = "lumberjack.log.archived";
// The creation time the log-file manager records on the files it makes: seconds since 1970 on
// Clock::shared(), as text with microseconds.
inline constexpr const char* kDDLogFileCreatedAttributeName = "lumberjack.log.created";

// One log file: its path, lazily read attributes, and the archived mark. Cached values are read
// on first use and kept until reset() or renameFile(); an info is used by one thread at a time.
//
// Marks (extended attributes): a name without a namespace is stored in the "user." namespace,
// which Linux requires. Where the file system refuses extended attributes, a mark is kept in a
// sidecar file "." + file name + "#" + mark name beside the file (holding the mark's value);
// sidecars are hidden and never count as log files. Reading a mark looks at both, so a folder
// keeps its marks when it moves between file systems of either kind.
//
// Creation time: the time recorded in the mark "lumberjack.log.created" when there is one (the
// manager records it on every file it makes, and compression carries it over to the ".gz"), so
// ages follow the shared clock, files made within one file-system clock tick still sort apart,
// and a compressed file keeps its place among the others. Other files use their birth time, or
// their modification time where the file system keeps no birth time.
class DDLogFileInfo {
 public:
  static std::shared_ptr<DDLogFileInfo> logFileWithPath(std::string filePath);
  explicit DDLogFileInfo(std::string filePath);

  // The identity: two infos are equal when their paths are.
  const std::string& filePath() const { return filePath_; }
  const std::string& fileName();
  // The file system's attribute dictionary (NSFileManager keys); empty when the file is gone.
  const Value::Dictionary& fileAttributes();
  // The recorded creation time, else the birth time, else the modification time; nullopt when
  // the file cannot be read.
  std::optional<Date> creationDate();
  // Records `date` as the file's creation time.
  void setCreationDate(Date date);
  std::optional<Date> modificationDate();
  // The size in bytes; a cached 0 is read again.
  std::uint64_t fileSize();
  // Seconds from creationDate to now on the shared clock; 0 without a creation date.
  TimeInterval age();

  bool isArchived();
  void setIsArchived(bool archived);
  // True when the file name's extension is "gz".
  bool isCompressed();

  // Moves the file to `newFileName` in the same folder (with its marks) and forgets the cached
  // values. Nothing happens when the name does not change or the move fails.
  void renameFile(const std::string& newFileName);
  // Forgets the cached values.
  void reset();

  // Deletes the file and its mark sidecars.
  bool deleteFile();

  // The newer file orders first; a file without a date is older than any file with one.
  static bool reverseCompareByCreationDate(DDLogFileInfo& a, DDLogFileInfo& b);
  static bool reverseCompareByModificationDate(DDLogFileInfo& a, DDLogFileInfo& b);

  // A dictionary text of filePath, fileName, fileAttributes, creationDate, modificationDate,
  // fileSize, age and isArchived.
  std::string description();

  // The path "temp-" + file name + "." + extension beside the file.
  std::string tempFilePathByAppendingPathExtension(const std::string& extension);
  // The file name with "." + extension appended, unless its extension already is that one.
  std::string fileNameByAppendingPathExtension(const std::string& extension);

  bool hasExtendedAttributeWithName(const std::string& attrName);
  void addExtendedAttributeWithName(const std::string& attrName);
  // Failures are ignored.
  void removeExtendedAttributeWithName(const std::string& attrName);

  // The sidecar path of a mark on `filePath`.
  static std::string sidecarPathForMark(const std::string& filePath, const std::string& attrName);
  // True for a name that is a mark sidecar.
  static bool isSidecarName(const std::string& name);
  // Test hook: with false, marks behave as on a file system without extended attributes.
  static void setUsesExtendedAttributes(bool uses);

  friend bool operator==(const DDLogFileInfo& a, const DDLogFileInfo& b) {
    return a.filePath_ == b.filePath_;
  }

 private:
  void loadAttributes();
  // The value of a mark, nullopt when the file has none.
  std::optional<std::string> readAttribute(const std::string& attrName);
  void writeAttribute(const std::string& attrName, const std::string& value);

  std::string filePath_;
  std::optional<std::string> fileName_;
  std::optional<Value::Dictionary> fileAttributes_;
  std::optional<Date> creationDate_;
  std::optional<Date> modificationDate_;
  std::uint64_t fileSize_ = 0;
};

}  // namespace lumra
