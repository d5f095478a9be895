/*
 * Replaces a file's contents in one step: the bytes go to a uniquely named temporary in the same
 * folder, which may get a modification time and be synced, and is then renamed over the path. With
 * syncing, the folder is flushed too. RemoveFileReplaceLeftovers deletes temporaries that a crash
 * left behind. ReadRegularFile reads a size-capped regular file without following a link.
 * KeepFileBeforeReplacing keeps the current file under a numbered ".kept-" name, reuses a copy
 * that already holds it, and prunes the oldest copies.
 */
#include "platform/Foundation/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"

namespace lumra {

namespace {

// temporaryName prints this many hex digits and isTemporaryOf expects exactly this many, so the
// two must agree.
constexpr std::size_t kSuffixDigits = 16;

// A bare name has an empty folder, which becomes "." so that opendir and open look in the current
// directory.
std::string folderOf(const std::string& path) {
  std::string folder = StringByDeletingLastPathComponent(path);
  return folder.empty() ? std::string(".") : folder;
}

// The temporary names of path are "." name "." 16 hex digits ".tmp", in path's folder: a name
// no other writer picks, and that RemoveFileReplaceLeftovers knows again.
std::string temporaryName(const std::string& path) {
  // One generator per thread, seeded once, so concurrent writers need no lock; the O_EXCL open
  // below still catches a colliding name.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[kSuffixDigits + 2];
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(rng()));
  // Appended in order: GCC 12 at -O3 takes `"." + string` for an overlapping copy (-Wrestrict).
  std::string name = ".";
  name += LastPathComponent(path);
  name += suffix;
  name += ".tmp";
  std::string folder = StringByDeletingLastPathComponent(path);
  return folder.empty() ? name : StringByAppendingPathComponent(folder, name);
}

bool isTemporaryOf(std::string_view entry, const std::string& name) {
  // An entry must be prefix, 16 digits and ".tmp": for name "a" the prefix ".a." has 3 characters,
  // so the entry has 3 + 16 + 4 = 23.
  const std::string prefix = "." + name + ".";
  if (entry.size() != prefix.size() + kSuffixDigits + 4 || !entry.starts_with(prefix) ||
      !entry.ends_with(".tmp")) {
    return false;
  }
  for (char c : entry.substr(prefix.size(), kSuffixDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, std::string_view bytes,
                         const FileReplaceOptions& options, Error* error) {
  std::string temporary;
  int fd = -1;
  // Only EEXIST, a name already taken, leads to a fresh name, at most eight times; any other open
  // error stops at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = temporaryName(path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetError(error, NSFileWriteError(path, errno));
    return false;
  }
  bool ok = true;
  // Short writes resume at done and EINTR retries, while a zero or negative count ends the loop as
  // a failure.
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (ok && options.modified) {
    // Splits seconds into whole and nanoseconds: 12.25 gives {12, 250000000}, and floor keeps the
    // nanoseconds non-negative, so -1.5 gives {-2, 500000000}. Access and modification times both
    // get it.
    const double whole = std::floor(*options.modified);
    const timespec when{static_cast<time_t>(whole),
                        static_cast<long>((*options.modified - whole) * 1e9)};
    const timespec times[2] = {when, when};
    ok = ::futimens(fd, times) == 0;
  }
  if (ok && options.sync == FileSync::kYes) ok = ::fsync(fd) == 0;
  // Saves the errno of the step that failed, before close can overwrite it.
  int err = errno;
  // A close failure counts only when nothing failed earlier, so the first error is the one
  // reported.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  // The temporary goes on every failure, including a failed rename, and the old file stays as it
  // was.
  if (!ok) {
    ::unlink(temporary.c_str());
    SetError(error, NSFileWriteError(path, err));
    return false;
  }
  // The rename is a change of the folder: until the folder reaches the disk, a crash may still
  // bring the old file back.
  if (options.sync == FileSync::kYes) {
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = folder >= 0 && ::fsync(folder) == 0;
    err = errno;
    if (folder >= 0) ::close(folder);
    // Here the new contents are already in place; only their durability is in doubt.
    if (!ok) SetError(error, NSFileWriteError(path, err));
  }
  return ok;
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t mode,
                         FileSync sync, Error* error) {
  return ReplaceFileContents(path, bytes, FileReplaceOptions{mode, sync, std::nullopt}, error);
}

void RemoveFileReplaceLeftovers(const std::string& path) {
  const std::string folder = folderOf(path);
  const std::string name = LastPathComponent(path);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(dir)) {
    if (isTemporaryOf(entry->d_name, name)) leftovers.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& leftover : leftovers) {
    ::unlink(StringByAppendingPathComponent(folder, leftover).c_str());
  }
  // Earlier versions wrote beside the file under one fixed name.
  ::unlink((path + ".tmp").c_str());
}

std::optional<Data> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  // O_NOFOLLOW refuses a link at path, and O_NONBLOCK keeps the open from hanging on a FIFO, which
  // the S_ISREG check then turns away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<Data> data;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) <= maxBytes) {
    // One buffer sized from fstat: a file that grows meanwhile is read only up to that size.
    data.emplace(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < data->size()) {
      const ssize_t n = ::read(fd, data->data() + done, data->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        data.reset();
        break;
      }
      if (n == 0) {
        // Cut while read: what is there is the file.
        data->resize(done);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return data;
}

std::string KeptFilePath(const std::string& path, long n) {
  return path + ".kept-" + std::to_string(n);
}

std::vector<long> KeptFileNumbers(const std::string& path) {
  const std::string prefix = LastPathComponent(path) + ".kept-";
  std::vector<long> kept;
  if (DIR* dir = ::opendir(folderOf(path).c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      // One to nine digits only, so stol cannot overflow a long.
      if (!name.starts_with(prefix) || name.size() == prefix.size() ||
          name.size() > prefix.size() + 9 ||
          !std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      kept.push_back(std::stol(std::string(name.substr(prefix.size()))));
    }
    ::closedir(dir);
  }
  // Ascending, so back() is the newest number and the front the oldest.
  std::sort(kept.begin(), kept.end());
  return kept;
}

bool KeepFileBeforeReplacing(const std::string& path, Error* error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    SetError(error, NSFileWriteError(path, errno));
    return false;
  }
  const std::vector<long> kept = KeptFileNumbers(path);
  // Only regular files are hard-linked, so only they can already be kept: a kept entry with the
  // same device and inode means this very file is preserved and no copy is needed.
  if (S_ISREG(info.st_mode)) {
    for (long n : kept) {
      struct stat other {};
      if (::lstat(KeptFilePath(path, n).c_str(), &other) == 0 && other.st_dev == info.st_dev &&
          other.st_ino == info.st_ino) {
        return true;
      }
    }
  }
  // The next number after the highest: kept {2, 5} tries 6, then 7 if another process took 6, up
  // to eight tries.
  long next = kept.empty() ? 1 : kept.back() + 1;
  int err = EEXIST;
  for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt, ++next) {
    const std::string name = KeptFilePath(path, next);
    // A link leaves path in place; any other kind is moved away, and RENAME_NOREPLACE turns a
    // taken name into EEXIST instead of overwriting it.
    const int rc = S_ISREG(info.st_mode) ? ::link(path.c_str(), name.c_str())
                                         : ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD,
                                                       name.c_str(), RENAME_NOREPLACE);
    err = rc == 0 ? 0 : errno;
  }
  if (err != 0) {
    SetError(error, NSFileWriteError(path, err));
    return false;
  }
  // The oldest go: a file damaged again and again costs a few copies, not the disk.
  for (std::size_t i = 0; i + kKeptFilesPerPath <= kept.size(); ++i) {
    std::error_code ignored;
    std::filesystem::remove_all(KeptFilePath(path, kept[i]), ignored);
  }
  return true;
}

}  // namespace lumra
