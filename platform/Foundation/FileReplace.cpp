#include "platform/Foundation/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"

namespace lumra {

namespace {

constexpr std::size_t kSuffixDigits = 16;

std::string folderOf(const std::string& path) {
  std::string folder = StringByDeletingLastPathComponent(path);
  return folder.empty() ? std::string(".") : folder;
}

// The temporary names of path are "." name "." 16 hex digits ".tmp", in path's folder: a name
// no other writer picks, and that RemoveFileReplaceLeftovers knows again.
std::string temporaryName(const std::string& path) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[kSuffixDigits + 2];
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(rng()));
  std::string name = "." + LastPathComponent(path) + suffix + ".tmp";
  std::string folder = StringByDeletingLastPathComponent(path);
  return folder.empty() ? name : StringByAppendingPathComponent(folder, name);
}

bool isTemporaryOf(std::string_view entry, const std::string& name) {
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

bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t mode,
                         FileSync sync, Error* error) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = temporaryName(path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetError(error, NSFileWriteError(path, errno));
    return false;
  }
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (ok && sync == FileSync::kYes) ok = ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    SetError(error, NSFileWriteError(path, err));
  }
  return ok;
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

}  // namespace lumra
