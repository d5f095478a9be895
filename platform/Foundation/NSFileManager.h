#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Keys of a file's attribute dictionary.
inline constexpr const char* NSFileType = "NSFileType";
inline constexpr const char* NSFileSize = "NSFileSize";  // unsigned 64-bit byte count
inline constexpr const char* NSFileModificationDate = "NSFileModificationDate";
// The birth time where the file system records one, else the modification date.
inline constexpr const char* NSFileCreationDate = "NSFileCreationDate";
inline constexpr const char* NSFilePosixPermissions = "NSFilePosixPermissions";

// Values of NSFileType.
inline constexpr const char* NSFileTypeDirectory = "NSFileTypeDirectory";
inline constexpr const char* NSFileTypeRegular = "NSFileTypeRegular";
inline constexpr const char* NSFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr const char* NSFileTypeUnknown = "NSFileTypeUnknown";

// Error codes of file operations, in NSCocoaErrorDomain. The POSIX error behind one is the
// error's underlying error (NSPOSIXErrorDomain, errno).
enum : long {
  NSFileNoSuchFileError = 4,
  NSFileReadUnknownError = 256,
  NSFileReadNoPermissionError = 257,
  NSFileReadNoSuchFileError = 260,
  NSFileWriteUnknownError = 512,
  NSFileWriteNoPermissionError = 513,
  NSFileWriteFileExistsError = 516,
  NSFileWriteOutOfSpaceError = 640,
};

// File system helpers. Stateless, so the shared object may be used from any thread.
class NSFileManager {
 public:
  static NSFileManager& defaultManager();

  // True when something exists at path (a symbolic link counts by its target).
  bool fileExistsAtPath(const std::string& path) const;
  // As fileExistsAtPath, and tells through isDirectory whether it is a folder.
  bool fileExistsAtPathIsDirectory(const std::string& path, bool* isDirectory) const;

  // Type, size, modification and creation dates and permission bits of the item itself (a
  // symbolic link is not followed).
  std::optional<Value::Dictionary> attributesOfItemAtPath(const std::string& path,
                                                          Error* error = nullptr) const;
  // Applies NSFilePosixPermissions and NSFileModificationDate; other keys are ignored.
  bool setAttributes(const Value::Dictionary& attributes, const std::string& path,
                     Error* error = nullptr) const;

  // Creates a folder. With intermediate directories, missing parents are made too and an
  // existing folder is success; without, the parent must exist and the path must be free.
  // Something other than a folder in the way fails with NSFileWriteFileExistsError.
  bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                             const Value::Dictionary& attributes = {},
                             Error* error = nullptr) const;
  // Writes contents to a new or replaced file, then applies attributes.
  bool createFileAtPath(const std::string& path, const Data& contents,
                        const Value::Dictionary& attributes = {}) const;
  // Removes a file, a link or a folder with everything in it.
  bool removeItemAtPath(const std::string& path, Error* error = nullptr) const;
  // Moves an item; fails with NSFileWriteFileExistsError when the destination exists. Works
  // across file systems by copying.
  bool moveItemAtPath(const std::string& source, const std::string& destination,
                      Error* error = nullptr) const;
  // Copies a file or a folder tree; fails when the destination exists.
  bool copyItemAtPath(const std::string& source, const std::string& destination,
                      Error* error = nullptr) const;
  // Names of the entries of a folder (not "." or ".."), sorted.
  std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path,
                                                                    Error* error = nullptr) const;

  // The user extended attribute `name` of the item itself (a link is not followed), at most
  // kMaxExtendedAttributeSize bytes; nullopt when it has none, a longer one, or the file system
  // keeps none. The attribute stays with the file through renames and goes with its content
  // when a new file is moved over it.
  static constexpr std::size_t kMaxExtendedAttributeSize = 256;
  std::optional<std::string> extendedAttributeOfItemAtPath(const std::string& path,
                                                           const std::string& name) const;
  // Sets it; false when the file system refuses (it may keep no extended attributes).
  bool setExtendedAttributeOfItemAtPath(const std::string& path, const std::string& name,
                                        const std::string& value) const;
};

// The whole content of a file (dataWithContentsOfFile:).
std::optional<Data> DataWithContentsOfFile(const std::string& path, Error* error = nullptr);
// Writes data to a file (writeToFile:atomically:), mode 0666 less the umask. Atomically means
// through ReplaceFileContents with the bytes synced, so a reader sees either the old or the new
// content.
bool DataWriteToFile(const Data& data, const std::string& path, bool atomically,
                     Error* error = nullptr);
// The error of a failed write of path with the POSIX error err.
Error NSFileWriteError(const std::string& path, int err);

}  // namespace lumra
