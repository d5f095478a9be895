/*
 * Tests DDLogFileManagerDefault: which file names count as log files, where the default folder is,
 * creating and listing log files newest first, and pruning archived files beyond the maximum
 * count. Pruning tests run with both extended-attribute and sidecar marks, and they check that no
 * sidecar outlives its file. MakeArchived builds scenes through createNewLogFile, so with a
 * nonzero limit each creation can already delete older archived files. A shared manager prunes on
 * the logging queue after a count change, so those tests call DDLog::flushLog before checking; a
 * manager that is not shared prunes at once. The last test checks that descriptors on deleted
 * files are closed soon after deletion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "logging/DDLogFileManagerDefault.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "tests/logging/LoggingTestUtil.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using test::Exists;
using test::ListDir;
using test::WriteFile;

TEST(DDLogFileManagerDefaultTest, RecognisesLogFileNames) {
  struct Case {
    const char* name;
    bool isLog;
  };
  // The cases show the rule: "log-" in lower case, then six upper-case hex digits, then anything
  // or nothing. Lower-case hex, a non-hex 'G', five digits, a "temp-" prefix, a sidecar name and
  // "LOG-" are all rejected.
  for (const Case& c : std::vector<Case>{{"log-0A1B2C.txt", true},
                                         {"log-0A1B2C.txt.gz", true},
                                         {"log-ABCDEF", true},
                                         {"log-0a1b2c.txt", false},
                                         {"log-0A1B2G.txt", false},
                                         {"log-0A1B2", false},
                                         {"temp-log-0A1B2C.txt.gz", false},
                                         {".log-0A1B2C.txt#lumberjack.log.archived", false},
                                         {"LOG-0A1B2C.txt", false}}) {
    EXPECT_EQ(DDLogFileManagerDefault::isLogFile(c.name), c.isLog) << c.name;
  }
  // Generated ids must fit the six-digit pattern, or new files would not be listed as logs.
  std::string id = DDLogFileManagerDefault::generateShortUUID();
  EXPECT_TRUE(DDLogFileManagerDefault::isLogFile("log-" + id + ".txt")) << id;
}

TEST(DDLogFileManagerDefaultTest, DefaultFolderIsCachesLogsAndIsMadeOnEveryAsk) {
  test::TempSandbox sandbox;
  DDLogFileManagerDefault manager;
  // Expected folder: "Logs" inside the user's Caches directory.
  std::string expected = StringByAppendingPathComponent(
      NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true).front(),
      "Logs");
  EXPECT_EQ(DDLogFileManagerDefault::defaultLogsDirectory(), expected);
  EXPECT_EQ(manager.logsDirectory(), expected);
  EXPECT_TRUE(Exists(expected));
  // After the folder is removed, asking for the file list creates it again.
  NSFileManager::defaultManager().removeItemAtPath(expected);
  EXPECT_TRUE(manager.unsortedLogFileNames().empty());
  EXPECT_TRUE(Exists(expected));
}

TEST(DDLogFileManagerDefaultTest, CreatesFreshFilesAndListsOnlyLogFilesNewestFirst) {
  test::ScopedVirtualClock clock;  // standing still: creation order alone sorts the files
  test::TempDir dir;
  // The nested folder does not exist yet; the manager has to create it along with its parents.
  DDLogFileManagerDefault manager(dir.file("nested/Logs"));
  std::optional<std::string> first = manager.createNewLogFile();
  std::optional<std::string> second = manager.createNewLogFile();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(test::ReadFile(*first), "");
  std::string name = LastPathComponent(*first);
  // 14 characters: "log-", six digits and ".txt".
  EXPECT_EQ(name.size(), std::string("log-XXXXXX.txt").size());
  EXPECT_TRUE(DDLogFileManagerDefault::isLogFile(name));
  // Neither file may be listed: one has lower-case hex, the other lacks the prefix.
  WriteFile(dir.file("nested/Logs/log-0a1b2c.txt"), "lower case: not ours");
  WriteFile(dir.file("nested/Logs/notes.txt"), "other");

  EXPECT_EQ(manager.sortedLogFilePaths(), (std::vector<std::string>{*second, *first}));
  EXPECT_EQ(manager.sortedLogFileNames(),
            (std::vector<std::string>{LastPathComponent(*second), name}));
  // The unsorted order is not specified, so both lists are sorted before they are compared.
  std::vector<std::string> unsorted = manager.unsortedLogFilePaths();
  std::sort(unsorted.begin(), unsorted.end());
  std::vector<std::string> both = {*first, *second};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(unsorted, both);
  EXPECT_EQ(manager.unsortedLogFileInfos().size(), 2u);
  EXPECT_EQ(manager.sortedLogFileInfos().front()->filePath(), *second);
}

TEST(DDLogFileManagerDefaultTest, NewFileDoesNotInheritAStaleSidecarMark) {
  test::TempDir dir;
  DDLogFileManagerDefault manager(dir.path());
  std::string path = *manager.createNewLogFile();
  // With attributes off, the mark goes into a sidecar; the file is then removed directly, so the
  // sidecar is left orphaned.
  DDLogFileInfo::setUsesExtendedAttributes(false);
  DDLogFileInfo(path).setIsArchived(true);
  NSFileManager::defaultManager().removeItemAtPath(path);  // gone some other way, mark left
  DDLogFileInfo::setUsesExtendedAttributes(true);
  EXPECT_TRUE(Exists(DDLogFileInfo::sidecarPathForMark(path, kDDLogFileArchivedAttributeName)));
  // Left there, the mark would make a later file of that name archived; creating a file sweeps it.
  WriteFile(path, "");
  EXPECT_TRUE(DDLogFileInfo(path).isArchived());
  NSFileManager::defaultManager().removeItemAtPath(path);
  // The new file gets a random name, so the sweep removes orphaned sidecars regardless of which
  // name is reused.
  manager.createNewLogFile();
  EXPECT_FALSE(Exists(DDLogFileInfo::sidecarPathForMark(path, kDDLogFileArchivedAttributeName)));
}

// Makes `count` archived files, oldest first, some of them compressed.
std::vector<std::string> MakeArchived(DDLogFileManagerDefault& manager, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    std::string path = *manager.createNewLogFile();
    if (i % 3 == 1) {
      DDLogFileInfo info(path);
      info.renameFile(info.fileNameByAppendingPathExtension("gz"));
      path = info.filePath();
    }
    DDLogFileInfo(path).setIsArchived(true);
    paths.push_back(path);
  }
  return paths;
}

// Same two-mode setup as the mark suite, and the same restore of the static switch.
class DeleteOldLogFilesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { DDLogFileInfo::setUsesExtendedAttributes(GetParam()); }
  void TearDown() override { DDLogFileInfo::setUsesExtendedAttributes(true); }
  test::TempDir dir_;
};

TEST_P(DeleteOldLogFilesTest, KeepsTheNewestArchivedFilesAndNotTheCurrentOne) {
  auto manager = std::make_shared<DDLogFileManagerDefault>(dir_.path());
  manager->setMaximumNumberOfLogFiles(0);  // keep everything while the scene is built
  std::vector<std::string> archived = MakeArchived(*manager, 7);
  WriteFile(dir_.file("log-0a1b2c.txt"), "never touched");
  manager->setMaximumNumberOfLogFiles(5);
  DDLog::flushLog();  // the count change prunes on the logging queue
  // 7 archived, limit 5: the 2 oldest go.
  EXPECT_FALSE(Exists(archived[0]));
  EXPECT_FALSE(Exists(archived[1]));
  for (int i = 2; i < 7; ++i) EXPECT_TRUE(Exists(archived[i])) << i;

  // A new, unarchived file is not counted; an eighth archived file pushes out the oldest.
  std::string current = *manager->createNewLogFile();
  // 5 archived files plus the unarchived current one gives 6; the lower-case file is not counted.
  EXPECT_EQ(manager->sortedLogFilePaths().size(), 6u);
  DDLogFileInfo(current).setIsArchived(true);
  // There are now 6 archived files, so this creation prunes back to 5 and drops archived[2], the
  // oldest left.
  std::string next = *manager->createNewLogFile();
  EXPECT_FALSE(Exists(archived[2]));
  EXPECT_TRUE(Exists(current));
  EXPECT_TRUE(Exists(next));
  EXPECT_TRUE(Exists(dir_.file("log-0a1b2c.txt")));
  // No marks are left behind for deleted files.
  std::vector<std::string> names = ListDir(dir_.path());
  for (const std::string& name : names) {
    if (!DDLogFileInfo::isSidecarName(name)) continue;
    // A sidecar name is '.', the target name, '#' and the mark, so the text between the first
    // character and '#' is the target; for example ".log-0A1B2C.txt#lumberjack.log.archived" gives
    // "log-0A1B2C.txt".
    std::string target = name.substr(1, name.find('#') - 1);
    EXPECT_TRUE(Exists(dir_.file(target))) << name;
  }
}

TEST_P(DeleteOldLogFilesTest, ZeroKeepsEverything) {
  auto manager = std::make_shared<DDLogFileManagerDefault>(dir_.path());
  // The default limit is 5; setting 0 turns pruning off, so all 8 files stay even after an
  // explicit prune.
  EXPECT_EQ(manager->maximumNumberOfLogFiles(), 5u);
  manager->setMaximumNumberOfLogFiles(0);
  MakeArchived(*manager, 8);
  manager->deleteOldLogFiles();
  EXPECT_EQ(manager->unsortedLogFilePaths().size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(XattrAndFallback, DeleteOldLogFilesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Xattr" : "Sidecar"; });

TEST(DDLogFileManagerDefaultTest, CountChangeOnAManagerNotSharedPrunesAtOnce) {
  test::TempDir dir;
  DDLogFileManagerDefault manager(dir.path());
  manager.setMaximumNumberOfLogFiles(0);
  MakeArchived(manager, 4);
  // This manager is not held by a shared_ptr; the count change prunes before returning, so 4
  // archived files drop to 2 with no flush.
  manager.setMaximumNumberOfLogFiles(2);
  EXPECT_EQ(manager.unsortedLogFilePaths().size(), 2u);
}

// Descriptors of this process still open on files removed from `directory`.
int OpenRemovedFiles(const std::string& directory) {
  // The path is made canonical so it matches the resolved descriptor targets; Linux appends "
  // (deleted)" to targets of unlinked files, and rfind at position 0 tests for the prefix.
  const std::string prefix = std::filesystem::canonical(directory).string() + "/";
  return test::CountOpenDescriptors([&prefix](const std::string& target) {
    return target.rfind(prefix, 0) == 0 && target.ends_with(" (deleted)");
  });
}

TEST(DDLogFileManagerDefaultTest, DeletedFilesAreGoneAtOnceAndTheirDescriptorsClosedSoon) {
  test::TempDir dir;
  DDLogFileManagerDefault manager(dir.path());
  // With a limit of 1, creating file k deletes all but the newest archived file: after the sixth
  // creation, files 0 to 3 are gone and 4 and 5 remain.
  manager.setMaximumNumberOfLogFiles(1);
  // Each creation keeps one archived file besides the new one.
  std::vector<std::string> archived = MakeArchived(manager, 6);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Exists(archived[i])) << i;
  EXPECT_TRUE(Exists(archived[4]));
  EXPECT_TRUE(Exists(archived[5]));
  // runUntil polls, because descriptors may close some time after the files are unlinked.
  EXPECT_TRUE(test::runUntil([&] { return OpenRemovedFiles(dir.path()) == 0; }));
}

}  // namespace
}  // namespace lumra
