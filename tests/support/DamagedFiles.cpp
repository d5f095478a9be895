#include "tests/support/DamagedFiles.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/ProcessCpuTime.h"

namespace lumra::test {

namespace {

std::uint64_t residentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  std::uint64_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> KeptCopies(const std::string& path) {
  std::vector<std::string> kept;
  const std::filesystem::path file(path);
  if (!std::filesystem::exists(file.parent_path())) return kept;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with(file.filename().string() + ".kept-")) {
      kept.push_back(entry.path().string());
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

void PlaceStoredThing(const std::string& path, StoredThing kind, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  switch (kind) {
    case StoredThing::kFile:
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      break;
    case StoredThing::kFolder:
      std::filesystem::create_directories(path + "/inside");
      break;
    case StoredThing::kFifo:
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case StoredThing::kLinkToZero:
      std::filesystem::create_symlink("/dev/zero", path);
      break;
  }
}

void ExpectKeptAsPlaced(const std::string& kept, StoredThing kind, const std::string& bytes) {
  switch (kind) {
    case StoredThing::kFile:
      EXPECT_EQ(FileBytes(kept), bytes);
      break;
    case StoredThing::kFolder:
      EXPECT_TRUE(std::filesystem::is_directory(kept + "/inside"));
      break;
    case StoredThing::kFifo:
      EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(kept)));
      break;
    case StoredThing::kLinkToZero:
      EXPECT_EQ(std::filesystem::read_symlink(kept), "/dev/zero");
      break;
  }
}

void WithFullDisk(std::size_t bytes, const std::function<void()>& body) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  const rlimit full{bytes, before.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &full);
  body();
  ::setrlimit(RLIMIT_FSIZE, &before);
}

namespace {

// One forked run of `work`; *stuck says whether the copy neither reported nor used the processor
// for a minute.
std::optional<std::string> RunApartOnce(const std::function<std::string()>& work, bool* stuck) {
  *stuck = false;
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(out[0]);
    const std::string report = work();
    for (std::size_t done = 0; done < report.size();) {
      const ssize_t n = ::write(out[1], report.data() + done, report.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  // The copy starts with the pages of this process resident (a test run that has grown): only
  // what it adds counts.
  const std::uint64_t inherited = residentBytes(child);
  std::string report;
  bool ended = false;
  // The work takes milliseconds; the bound is only for work that never ends: a minute in which the
  // child neither reports nor uses the processor (a busy machine may starve it for longer).
  std::uint64_t worked = 0;
  int silent = 0;
  for (int polls = 0; !ended && silent < 600 && polls < 6000; ++polls) {
    pollfd ready{out[0], POLLIN, 0};
    const int got = ::poll(&ready, 1, 100);
    if (got == 0) {
      const std::uint64_t ticks = ProcessTreeCpuTicks(child);
      silent = ticks > worked ? 0 : silent + 1;
      worked = std::max(worked, ticks);
    }
    if (got > 0) {
      char buffer[65536];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n > 0) report.append(buffer, static_cast<std::size_t>(n));
      ended = n <= 0;
    }
    if (!ended && residentBytes(child) > inherited + (std::uint64_t{1} << 30)) break;
  }
  ::close(out[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  *stuck = !ended && silent >= 600;
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return report;
}

}  // namespace

std::optional<std::string> RunApart(const std::function<std::string()>& work) {
  // A copy forked while another thread of the test held a lock of the allocator can wait on it for
  // ever without having run the work: such a copy is forked once more. Work that hangs by itself
  // hangs again.
  bool stuck = false;
  std::optional<std::string> report = RunApartOnce(work, &stuck);
  if (stuck) report = RunApartOnce(work, &stuck);
  return report;
}

}  // namespace lumra::test
