/*
 * Wraps POSIX calls and std::filesystem for existence checks, attribute reads and writes,
 * creating, removing, moving, copying and listing items, whole-file reads and writes, and user
 * extended attributes. Failures that report an Error go through fail, which picks a Cocoa file
 * code from errno by whether the step reads or writes, and fileError, which attaches the path, a
 * description and the POSIX error as the underlying error. Atomic writes are handed to
 * ReplaceFileContents. The manager keeps no state; defaultManager hands out one shared instance.
 */
#include "platform/Foundation/NSFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/Foundation/FileReplace.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace fs = std::filesystem;

namespace {

// Selects which errno table codeFor uses: ENOENT becomes NSFileReadNoSuchFileError on a read but
// NSFileNoSuchFileError on a write.
enum class Op { Read, Write };

// The description embeds the C library's strerror text for err, and the same text becomes the
// description of the underlying NSPOSIXErrorDomain error that carries err as its code.
Error fileError(long code, const std::string& path, int err) {
  Error e(NSCocoaErrorDomain, code);
  e.userInfo.set(NSFilePathErrorKey, path);
  std::string reason = std::strerror(err);
  e.userInfo.set(NSLocalizedDescriptionKey,
                 "The operation couldn\u2019t be completed. (" + reason + ")");
  e.underlying = std::make_shared<Error>(Error::withDescription(NSPOSIXErrorDomain, err, reason));
  return e;
}

// Read failures map only missing and permission errors; writes also map a read-only file system,
// an existing item and full disk or quota. Any other errno falls back to the Unknown code of its
// side.
long codeFor(Op op, int err) {
  if (op == Op::Read) {
    switch (err) {
      case ENOENT:
      case ENOTDIR:
        return NSFileReadNoSuchFileError;
      case EACCES:
      case EPERM:
        return NSFileReadNoPermissionError;
      default:
        return NSFileReadUnknownError;
    }
  }
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return NSFileNoSuchFileError;
    case EACCES:
    case EPERM:
    case EROFS:
      return NSFileWriteNoPermissionError;
    case EEXIST:
      return NSFileWriteFileExistsError;
    case ENOSPC:
    case EDQUOT:
      return NSFileWriteOutOfSpaceError;
    default:
      return NSFileWriteUnknownError;
  }
}

// Always answers false, so a bool method can end with `return fail(...)`.
bool fail(Error* error, Op op, const std::string& path, int err) {
  SetError(error, fileError(codeFor(op, err), path, err));
  return false;
}

// write may accept fewer bytes than asked, so the loop resumes at the offset reached, and EINTR
// retries. On other errors it answers false with errno still set for the caller. Empty data skips
// the loop and answers true.
bool writeAll(int fd, const Data& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// A function-local static, so the instance is built once, on the first call, and that construction
// is thread-safe in C++.
NSFileManager& NSFileManager::defaultManager() {
  static NoDestructor<NSFileManager> manager;
  return *manager;
}

// stat follows symbolic links, so a link whose target is missing counts as not existing.
bool NSFileManager::fileExistsAtPath(const std::string& path) const {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool NSFileManager::fileExistsAtPathIsDirectory(const std::string& path, bool* isDirectory) const {
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  // isDirectory may be null; when given it is set false for a missing item as well.
  if (isDirectory) *isDirectory = exists && S_ISDIR(st.st_mode);
  return exists;
}

std::optional<Value::Dictionary> NSFileManager::attributesOfItemAtPath(const std::string& path,
                                                                       Error* error) const {
  // AT_SYMLINK_NOFOLLOW describes a link itself; STATX_BTIME asks for the birth time, which the
  // file system may not supply.
  struct statx stx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) !=
      0) {
    fail(error, Op::Read, path, errno);
    return std::nullopt;
  }
  // Sockets, devices and pipes keep NSFileTypeUnknown.
  const char* type = NSFileTypeUnknown;
  if (S_ISDIR(stx.stx_mode)) {
    type = NSFileTypeDirectory;
  } else if (S_ISREG(stx.stx_mode)) {
    type = NSFileTypeRegular;
  } else if (S_ISLNK(stx.stx_mode)) {
    type = NSFileTypeSymbolicLink;
  }
  // Joins seconds and nanoseconds into one double: tv_sec 10 and tv_nsec 500000000 give 10.5.
  auto toDate = [](const struct statx_timestamp& t) {
    return Date{static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9};
  };
  Date modified = toDate(stx.stx_mtime);
  // stx_mask tells whether the birth time was filled in; without it the creation date repeats the
  // modification date.
  Date created = (stx.stx_mask & STATX_BTIME) ? toDate(stx.stx_btime) : modified;
  Value::Dictionary attributes;
  attributes.set(NSFileType, type);
  attributes.set(NSFileSize, static_cast<unsigned long long>(stx.stx_size));
  attributes.set(NSFileModificationDate, modified);
  attributes.set(NSFileCreationDate, created);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type: mode 0100644 gives 0644.
  attributes.set(NSFilePosixPermissions, static_cast<long long>(stx.stx_mode & 07777));
  return attributes;
}

bool NSFileManager::setAttributes(const Value::Dictionary& attributes, const std::string& path,
                                  Error* error) const {
  // A non-number permission value is skipped. Permissions are applied before the date, so a failed
  // chmod leaves the date untouched.
  if (const Value* mode = attributes.find(NSFilePosixPermissions); mode && mode->isNumber()) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode->int64Value() & 07777)) != 0) {
      return fail(error, Op::Write, path, errno);
    }
  }
  if (const Value* when = attributes.find(NSFileModificationDate); when && when->date()) {
    double t = when->date()->secondsSince1970;
    // Flooring keeps the nanosecond part non-negative for times before 1970: -1.25 gives second -2
    // and nsec 750000000. The min stops rounding from reaching 1e9, which tv_nsec may not hold.
    double whole = std::floor(t);
    struct timespec times[2];
    // UTIME_OMIT leaves the access time as it is; its tv_sec is ignored.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(whole);
    times[1].tv_nsec = std::min(999'999'999L, static_cast<long>((t - whole) * 1e9));
    // Flags 0 make utimensat follow a symbolic link to its target.
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
      return fail(error, Op::Write, path, errno);
    }
  }
  return true;
}

bool NSFileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                          const Value::Dictionary& attributes, Error* error) const {
  if (withIntermediateDirectories) {
    bool isDirectory = false;
    // An existing folder succeeds at once, and its attributes are not reapplied.
    if (fileExistsAtPathIsDirectory(path, &isDirectory) && isDirectory) return true;
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(error, Op::Write, path, ec.value());
  } else if (::mkdir(path.c_str(), 0777) != 0) {
    return fail(error, Op::Write, path, errno);
  }
  // A failure to apply attributes makes the call answer false, although the folder has already
  // been made.
  return setAttributes(attributes, path, error);
}

bool NSFileManager::createFileAtPath(const std::string& path, const Data& contents,
                                     const Value::Dictionary& attributes) const {
  // Writes atomically, then applies attributes with no error reported; either failing answers
  // false, and the written file stays.
  return DataWriteToFile(contents, path, true) && setAttributes(attributes, path);
}

bool NSFileManager::removeItemAtPath(const std::string& path, Error* error) const {
  struct stat st;
  // lstat makes a missing path an error, since remove_all reports nothing for it, and lets a
  // dangling link still be found and removed.
  if (::lstat(path.c_str(), &st) != 0) return fail(error, Op::Write, path, errno);
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(error, Op::Write, path, ec.value());
  return true;
}

bool NSFileManager::moveItemAtPath(const std::string& source, const std::string& destination,
                                   Error* error) const {
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return fail(error, Op::Read, source, errno);
  // Refuses an existing destination, even a dangling link, so rename cannot replace it silently;
  // the check and the rename are separate steps.
  if (::lstat(destination.c_str(), &st) == 0) return fail(error, Op::Write, destination, EEXIST);
  if (::rename(source.c_str(), destination.c_str()) == 0) return true;
  // EXDEV means the two paths lie on different file systems, so the item is copied and the source
  // removed; if removal fails the copy stays at the destination.
  if (errno != EXDEV) return fail(error, Op::Write, destination, errno);
  return copyItemAtPath(source, destination, error) && removeItemAtPath(source, error);
}

bool NSFileManager::copyItemAtPath(const std::string& source, const std::string& destination,
                                   Error* error) const {
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return fail(error, Op::Read, source, errno);
  if (::lstat(destination.c_str(), &st) == 0) return fail(error, Op::Write, destination, EEXIST);
  std::error_code ec;
  // copy_symlinks copies links as links instead of their targets; recursive carries whole folder
  // trees.
  fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return fail(error, Op::Write, destination, ec.value());
  return true;
}

std::optional<std::vector<std::string>> NSFileManager::contentsOfDirectoryAtPath(
    const std::string& path, Error* error) const {
  std::error_code ec;
  // The iterator never yields "." or "..". An error while advancing ends the loop, and the partial
  // list is discarded.
  fs::directory_iterator it(path, ec);
  if (ec) {
    fail(error, Op::Read, path, ec.value());
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    fail(error, Op::Read, path, ec.value());
    return std::nullopt;
  }
  // Directory order is unspecified, so names are sorted by byte value.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<Data> DataWithContentsOfFile(const std::string& path, Error* error) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(error, Op::Read, path, errno);
    return std::nullopt;
  }
  Data data;
  struct stat st;
  // The size only sizes the reservation; reading continues until read returns 0, so a file that
  // grows or reports size 0 is still read whole.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which could overwrite it.
      int err = errno;
      ::close(fd);
      fail(error, Op::Read, path, err);
      return std::nullopt;
    }
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  ::close(fd);
  return data;
}

bool DataWriteToFile(const Data& data, const std::string& path, bool atomically, Error* error) {
  if (!atomically) {
    // Truncates and rewrites in place, so a concurrent reader or an interrupted write can leave
    // partial content.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(error, Op::Write, path, errno);
    bool ok = writeAll(fd, data);
    // errno is read right after writeAll and only matters when it failed; a close error is
    // reported only when the writes succeeded, so the first error wins.
    int err = errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    return ok || fail(error, Op::Write, path, err);
  }
  // Passes the bytes as a char view of the same buffer, with FileSync::kYes so they are synced.
  return ReplaceFileContents(
      path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0666,
      FileSync::kYes, error);
}

// Gives callers that write files themselves the same error shape as the methods here.
Error NSFileWriteError(const std::string& path, int err) {
  return fileError(codeFor(Op::Write, err), path, err);
}

std::optional<std::string> NSFileManager::extendedAttributeOfItemAtPath(
    const std::string& path, const std::string& name) const {
  char buffer[kMaxExtendedAttributeSize];
  // The name gets the "user." namespace prefix. A value longer than the buffer makes lgetxattr
  // fail, which answers nullopt, as does a missing attribute.
  const ssize_t size = ::lgetxattr(path.c_str(), ("user." + name).c_str(), buffer, sizeof buffer);
  if (size < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(size));
}

bool NSFileManager::setExtendedAttributeOfItemAtPath(const std::string& path,
                                                     const std::string& name,
                                                     const std::string& value) const {
  // Longer values are refused up front, so every stored value fits the fixed buffer of the getter.
  if (value.size() > kMaxExtendedAttributeSize) return false;
  return ::lsetxattr(path.c_str(), ("user." + name).c_str(), value.data(), value.size(), 0) == 0;
}

}  // namespace lumra
