#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lumra::test {

// A small tmpfs mounted over one folder for the lifetime of the object (it needs root), which a
// test fills to the last byte and frees again. Mounts left by test processes that died are
// taken down first.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& folder, std::size_t bytes) : folder_(folder) {
    sweepLeftovers();
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount(kSource(), folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      error_ = "cannot mount a tmpfs on " + folder_ + ": " + std::strerror(errno) +
               " (these tests need root)";
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Writes a filler file until no byte more fits.
  bool fill() {
    int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> chunk(65536, 'f');
    for (std::size_t size = chunk.size(); size > 0;) {
      ssize_t n = ::write(fd, chunk.data(), size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) size /= 2;
    }
    ::close(fd);
    return true;
  }
  void free() {
    std::error_code ec;
    std::filesystem::remove(filler(), ec);
  }
  // Makes the file system read-only (EROFS for every write), or writable again.
  bool setReadOnly(bool readOnly) {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    return mounted_ && ::mount(kSource(), folder_.c_str(), "tmpfs", flags, nullptr) == 0;
  }

 private:
  // The source names the process, so that a sweep knows whose mount it is.
  static const char* kSource() {
    static const std::string source = "lumra-smallfs-" + std::to_string(::getpid());
    return source.c_str();
  }
  static void sweepLeftovers() {
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    std::vector<std::string> stale;
    while (std::getline(mounts, line)) {
      std::istringstream fields(line);
      std::string source, target;
      fields >> source >> target;
      if (!source.starts_with("lumra-smallfs-")) continue;
      pid_t pid = static_cast<pid_t>(std::atol(source.c_str() + std::strlen("lumra-smallfs-")));
      if (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM)) continue;
      stale.push_back(target);
    }
    for (const std::string& target : stale) ::umount2(target.c_str(), MNT_DETACH);
  }
  std::string filler() const { return folder_ + "/.filler"; }

  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace lumra::test
