#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Foundation/FileReplace.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/UIKit/UIDevice.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A child process replaces the file over and over with one of two contents, and is killed with
// SIGKILL after a few replacements, wherever it is: the file is always one content or the other,
// whole, with the mode asked for. The temporaries such kills leave beside it are what
// RemoveFileReplaceLeftovers removes, and nothing else.
TEST(FileReplaceTest, AKillDuringAReplaceLeavesTheOldFileOrTheNewOne) {
  test::TempDir dir;
  const std::string path = dir.file("file");
  const std::string unrelated = dir.file(".file.not-a-replacement.tmp");
  test::writeTextFile(unrelated, "mine");
  const std::string a(256 * 1024, 'a');
  const std::string b(384 * 1024, 'b');
  ASSERT_TRUE(ReplaceFileContents(path, a, 0600, FileSync::kNo));

  struct Case {
    const char* name;
    FileSync sync;
    int rounds;
  };
  const Case cases[] = {{"not synced", FileSync::kNo, 8}, {"synced", FileSync::kYes, 3}};
  int killedMidReplace = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Where a kill lands is up to the machine: rounds go on, within a bound, until one has
    // landed inside a replace.
    for (int round = 0; round < c.rounds || (killedMidReplace == 0 && round < 100); ++round) {
      int progress[2];
      ASSERT_EQ(::pipe(progress), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(progress[0]);
        for (int i = 0; i < 100000; ++i) {
          if (!ReplaceFileContents(path, i % 2 ? a : b, 0600, c.sync)) ::_exit(1);
          if (::write(progress[1], "+", 1) != 1) ::_exit(2);
        }
        ::_exit(0);
      }
      ::close(progress[1]);
      // A few whole replacements first, then the kill lands wherever the child is.
      for (int seen = 0; seen < 1 + round % 3;) {
        pollfd ready{progress[0], POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 60'000), 1) << "the child makes no progress";
        char mark;
        ASSERT_EQ(::read(progress[0], &mark, 1), 1);
        ++seen;
      }
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ::close(progress[0]);
      EXPECT_TRUE(WIFSIGNALED(status)) << "the child failed a replace: " << status;

      const std::string now = test::FileBytes(path);
      EXPECT_TRUE(now == a || now == b) << "a mix of " << now.size() << " bytes";
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      if (names(dir.path()).size() > 2) ++killedMidReplace;
      RemoveFileReplaceLeftovers(path);
      EXPECT_EQ(names(dir.path()),
                (std::vector<std::string>{".file.not-a-replacement.tmp", "file"}));
    }
  }
  EXPECT_GT(killedMidReplace, 0) << "no kill came in the middle of a replace";
}

// Each caller keeps its own mode: the file made is the mode asked for less the umask, whatever
// the file it replaces had; a replace that cannot be made leaves the old file and reports why.
TEST(FileReplaceTest, TheNewFileHasTheModeAskedForAndAFailureLeavesTheOldOne) {
  test::TempDir dir;
  const std::string path = dir.file("file");
  ASSERT_TRUE(ReplaceFileContents(path, "old", 0644, FileSync::kYes));
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(ReplaceFileContents(path, "new", 0600, FileSync::kNo));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(DataWriteToFile(DataFromString("data"), path, true));
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ::umask(mask);

  std::filesystem::create_directories(dir.file("folder/inside"));
  Error error;
  EXPECT_FALSE(ReplaceFileContents(dir.file("folder"), "x", 0600, FileSync::kYes, &error));
  EXPECT_EQ(error.domain, NSCocoaErrorDomain);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder/inside")));
  EXPECT_FALSE(ReplaceFileContents(dir.file("none/file"), "x", 0600, FileSync::kYes, &error));
  EXPECT_EQ(error.code, NSFileNoSuchFileError);
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"file", "folder"}));
  EXPECT_EQ(test::FileBytes(path), "data");
}

// What a replace asks of the disk, step by step, as its system calls show it.
struct DiskStep {
  enum Kind { kWrite, kSyncFile, kSyncFolder, kRename } kind;
  std::string path;
  std::string to;  // of a rename
};

// Marks the start and the end of the traced replace: system calls no code makes otherwise.
constexpr int kTraceStart = -4101;
constexpr int kTraceEnd = -4102;

std::string tracedPath(pid_t pid, std::uint64_t fd) {
  char path[PATH_MAX] = {};
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::string tracedText(pid_t pid, std::uint64_t address) {
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  char text[PATH_MAX] = {};
  const ssize_t n =
      mem >= 0 ? ::pread(mem, text, sizeof text - 1, static_cast<off_t>(address)) : -1;
  if (mem >= 0) ::close(mem);
  return n > 0 ? std::string(text) : std::string();
}

// Runs `replace` in a traced child and gives the steps it asked of the disk between the marks;
// nullopt when this system does not let a test trace its child.
std::optional<std::vector<DiskStep>> traceDiskSteps(const std::function<void()>& replace) {
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
    ::raise(SIGSTOP);
    ::syscall(SYS_close, kTraceStart);
    replace();
    ::syscall(SYS_close, kTraceEnd);
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    ::waitpid(child, &status, 0);
    return std::nullopt;
  }
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  std::vector<DiskStep> steps;
  bool tracing = false;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) break;
    if (::waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
    __ptrace_syscall_info info{};
    ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    const std::uint64_t* args = info.entry.args;
    switch (info.entry.nr) {
      case SYS_close:
        if (static_cast<int>(args[0]) == kTraceStart) tracing = true;
        if (static_cast<int>(args[0]) == kTraceEnd) tracing = false;
        break;
      case SYS_write:
      case SYS_pwrite64:
        if (tracing) steps.push_back({DiskStep::kWrite, tracedPath(child, args[0]), ""});
        break;
      case SYS_fsync:
      case SYS_fdatasync:
        if (tracing) {
          const std::string path = tracedPath(child, args[0]);
          steps.push_back(
              {std::filesystem::is_directory(path) ? DiskStep::kSyncFolder : DiskStep::kSyncFile,
               path, ""});
        }
        break;
      case SYS_rename:
        if (tracing) {
          steps.push_back(
              {DiskStep::kRename, tracedText(child, args[0]), tracedText(child, args[1])});
        }
        break;
      case SYS_renameat:
      case SYS_renameat2:
        if (tracing) {
          steps.push_back(
              {DiskStep::kRename, tracedText(child, args[1]), tracedText(child, args[3])});
        }
        break;
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::nullopt;
  return steps;
}

// A machine crash at any point of a durable replace leaves the old file or the new one, whole,
// and one after it returned leaves the new one. The disk is taken as POSIX promises it: a
// file's bytes are there once that file is synced, a folder's names once that folder is; what
// was not synced may or may not have reached it (names in the order they changed).
TEST(FileReplaceTest, AMachineCrashLeavesTheOldFileOrTheNewOneAndOnceReturnedTheNew) {
  test::TempDir dir;
  const std::string folder = std::filesystem::canonical(dir.path());
  const std::string path = folder + "/file";
  ASSERT_TRUE(ReplaceFileContents(path, "old", 0600, FileSync::kYes));
  ::sync();
  std::optional<std::vector<DiskStep>> steps =
      traceDiskSteps([&] { ReplaceFileContents(path, "new", 0600, FileSync::kYes); });
  if (!steps) GTEST_SKIP() << "this system does not let a test trace its child";
  ASSERT_EQ(test::FileBytes(path), "new");

  // Files by name: "old" (the file as it was), "new", or "torn" (bytes not yet synced).
  std::map<std::string, std::string> cached{{path, "old"}};
  std::map<std::string, std::string> synced{{path, "old"}};
  // What the folder's names on the disk may give for path: the names synced, then each prefix
  // of the renames made since.
  std::string durable = path;
  std::vector<std::string> renamed;
  // Where path's bytes come from under a name.
  auto read = [&](const std::string& name) {
    return cached[name] == synced[name] ? synced[name] : std::string("torn");
  };
  auto mayRead = [&] {
    std::set<std::string> outcomes{read(durable)};
    for (const std::string& from : renamed) outcomes.insert(read(from));
    return outcomes;
  };
  for (const DiskStep& step : *steps) {
    SCOPED_TRACE(step.path + " " + step.to);
    switch (step.kind) {
      case DiskStep::kWrite:
        cached[step.path] = "new";
        break;
      case DiskStep::kSyncFile:
        synced[step.path] = cached[step.path];
        break;
      case DiskStep::kRename:
        // A rename moves the file: its bytes go with it.
        ASSERT_EQ(step.to, path);
        cached[step.to + "@" + step.path] = cached[step.path];
        synced[step.to + "@" + step.path] = synced[step.path];
        renamed.push_back(step.to + "@" + step.path);
        break;
      case DiskStep::kSyncFolder:
        if (step.path == folder && !renamed.empty()) {
          durable = renamed.back();
          renamed.clear();
        }
        break;
    }
    for (const std::string& outcome : mayRead()) {
      EXPECT_TRUE(outcome == "old" || outcome == "new") << "a crash here may leave " << outcome;
    }
  }
  EXPECT_EQ(mayRead(), std::set<std::string>{"new"}) << "a crash after the replace returned may "
                                                        "bring the old file back";
}

// A file larger than its reader's bound is refused without a byte read: a damaged or sparse
// file of gigabytes costs no memory.
TEST(FileReplaceTest, AFileOverTheReadersBoundIsNotRead) {
  test::TempDir dir;
  const std::string small = dir.file("small");
  ASSERT_TRUE(ReplaceFileContents(small, "bytes", 0600, FileSync::kNo));
  EXPECT_EQ(ReadRegularFile(small, 5), DataFromString("bytes"));
  EXPECT_EQ(ReadRegularFile(small, 4), std::nullopt);
  const std::string sparse = dir.file("sparse");
  const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const bool grown = ::ftruncate(fd, off_t{4} << 30) == 0;
  ::close(fd);
  ASSERT_TRUE(grown);
  EXPECT_EQ(ReadRegularFile(sparse, std::size_t{64} << 20), std::nullopt);
}

// A writer killed before its rename leaves its temporary file, one per kill: the writers of
// files kept for the whole install sweep them when they start.
TEST(FileReplaceTest, WritersOfStoredFilesSweepWhatKilledWritesLeft) {
  struct Row {
    const char* writer;
    std::string path;
    std::function<void()> start;
  };
  test::TempSandbox sandbox;
  const std::string library = sandbox.root() + "/Library";
  const Row rows[] = {
      {"user defaults", library + "/Preferences/lumra.plist",
       [&] { NSUserDefaults(library + "/Preferences/lumra.plist").setObject(Value(1), "k"); }},
      {"the device identifier", library + "/DeviceIdentifier",
       [] { EXPECT_EQ(UIDevice::currentDevice().uniqueIdentifier().size(), 40u); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.writer);
    const std::string folder = std::filesystem::path(row.path).parent_path();
    const std::string name = std::filesystem::path(row.path).filename();
    std::filesystem::create_directories(folder);
    std::vector<std::string> leftovers;
    for (const char* suffix : {".0123456789abcdef.tmp", ".fedcba9876543210.tmp"}) {
      leftovers.push_back(folder + "/." + name + suffix);
      test::writeTextFile(leftovers.back(), "cut");
    }
    test::writeTextFile(folder + "/unrelated.tmp", "mine");
    row.start();
    for (const std::string& leftover : leftovers) {
      EXPECT_FALSE(std::filesystem::exists(leftover)) << leftover;
    }
    EXPECT_TRUE(std::filesystem::exists(folder + "/unrelated.tmp"));
    EXPECT_TRUE(std::filesystem::exists(row.path));
  }
  UIDevice::resetForTesting();
}

}  // namespace
}  // namespace lumra
