#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Foundation/FileReplace.h"
#include "platform/Foundation/NSFileManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

      const std::string now = contents(path);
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
  EXPECT_EQ(contents(path), "data");
}

}  // namespace
}  // namespace lumra
