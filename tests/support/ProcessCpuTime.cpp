#include "tests/support/ProcessCpuTime.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace lumra::test {

namespace {

// Bounds a walk should the tree grow while it is read.
constexpr std::size_t kMostProcesses = 256;
// Bounds one read of a /proc file.
constexpr std::size_t kMostProcText = 1 << 16;

// A small /proc file's text; "" once its process is gone (reading it then fails, which a stream
// would throw for).
std::string ProcText(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t n; text.size() < kMostProcText && (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The entries of a /proc folder; those read before it went, should its process end meanwhile.
std::vector<std::filesystem::path> ProcEntries(const std::string& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end;
       !ec && it != end && entries.size() < kMostProcesses; it.increment(ec)) {
    entries.push_back(it->path());
  }
  return entries;
}

// The times of a /proc stat file summed from utime (field 14) to `lastField`: 15 for the
// process's or the thread's own, 17 with its reaped children's.
std::uint64_t StatTicks(const std::string& path, int lastField) {
  const std::string stat = ProcText(path);
  // The command name may hold spaces and parentheses: the fields follow its last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  std::uint64_t ticks = 0;
  // Fields 3 to 13 come first (state to cmajflt); the times are fields 14 to 17.
  for (int index = 3; index <= lastField && fields >> field; ++index) {
    if (index >= 14) ticks += std::stoull(field);
  }
  return ticks;
}

// The children of every thread of `pid`.
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  for (const std::filesystem::path& task : ProcEntries("/proc/" + std::to_string(pid) + "/task")) {
    std::istringstream in(ProcText(task / "children"));
    for (pid_t child; in >> child;) children.push_back(child);
  }
  return children;
}

}  // namespace

std::uint64_t ProcessTreeCpuTicks(pid_t pid) {
  if (pid <= 0) return 0;
  std::uint64_t ticks = 0;
  std::vector<pid_t> pending{pid};
  for (std::size_t seen = 0; !pending.empty() && seen < kMostProcesses; ++seen) {
    const pid_t next = pending.back();
    pending.pop_back();
    ticks += StatTicks("/proc/" + std::to_string(next) + "/stat", 17);
    for (pid_t child : Children(next)) pending.push_back(child);
  }
  return ticks;
}

std::uint64_t ProcessCpuSeconds() {
  return StatTicks("/proc/self/stat", 15) / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
}

}  // namespace lumra::test
