/*
 * Tests how DDLogFileInfo stores per-file marks (the archived flag and a recorded creation date)
 * and how it reports names, dates and sizes. A static switch picks where marks go: an extended
 * attribute on the file, or a hidden sidecar file beside it named with a leading dot, the file
 * name, '#' and the mark name. The parameterised suite runs every mark test in both modes, and a
 * separate test checks that sidecars written in one mode are still read and removed in the other.
 * Further tests cover cached values and reset, rename refusal, equality and the newest-first
 * comparators.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "logging/DDLogFileInfo.h"
#include "tests/logging/LoggingTestUtil.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using test::Exists;
using test::ListDir;
using test::WriteFile;

// Runs each mark test twice: with extended attributes, and as on a file system without them.
class DDLogFileInfoMarkTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { DDLogFileInfo::setUsesExtendedAttributes(GetParam()); }
  // The attribute switch is static and shared by the whole process, so it is put back to true for
  // the non-parameterised tests that follow.
  void TearDown() override { DDLogFileInfo::setUsesExtendedAttributes(true); }

  bool usesXattrs() const { return GetParam(); }
  // A null buffer with size 0 asks only for the value's size; getxattr returns -1 when the
  // attribute is absent, so any result of 0 or more means it is present, even with an empty value.
  bool hasXattr(const std::string& path) {
    return ::getxattr(path.c_str(), "user.lumberjack.log.archived", nullptr, 0) >= 0;
  }

  // A fresh directory for each test, so the ListDir checks see only what that test created.
  test::TempDir dir_;
};

TEST_P(DDLogFileInfoMarkTest, ArchivedMarkIsReadAsWritten) {
  std::string path = dir_.file("log-0A1B2C.txt");
  WriteFile(path, "line\n");
  DDLogFileInfo info(path);
  EXPECT_FALSE(info.isArchived());
  info.setIsArchived(true);
  EXPECT_TRUE(info.isArchived());
  EXPECT_TRUE(DDLogFileInfo(path).isArchived());
  // Only one store is written per mode: the attribute when attributes are on, the sidecar (checked
  // below) when they are off.
  EXPECT_EQ(hasXattr(path), usesXattrs());
  std::string sidecar = DDLogFileInfo::sidecarPathForMark(path, kDDLogFileArchivedAttributeName);
  EXPECT_EQ(sidecar, dir_.file(".log-0A1B2C.txt#lumberjack.log.archived"));
  EXPECT_EQ(Exists(sidecar), !usesXattrs());
  info.setIsArchived(false);
  EXPECT_FALSE(info.isArchived());
  // Clearing the mark removes both stores, so no empty sidecar or attribute is left behind.
  EXPECT_FALSE(Exists(sidecar));
  EXPECT_FALSE(hasXattr(path));
  info.removeExtendedAttributeWithName("never.set");  // failures are ignored
}

// The neighbour's name is a prefix of the renamed file's name, so any mark cleanup that matched
// names by prefix would wrongly touch it.
TEST_P(DDLogFileInfoMarkTest, MarkFollowsRenameAndGoesWithTheFile) {
  std::string path = dir_.file("temp-log-0A1B2C.txt.gz");
  WriteFile(path, "gz");
  WriteFile(dir_.file("log-0A1B2C.txt"), "neighbour");
  DDLogFileInfo neighbour(dir_.file("log-0A1B2C.txt"));
  neighbour.setIsArchived(true);
  DDLogFileInfo info(path);
  info.setIsArchived(true);
  // renameFile takes a bare name; as the next check shows, the file stays in the same folder.
  info.renameFile("log-0A1B2C.txt.gz");
  EXPECT_EQ(info.filePath(), dir_.file("log-0A1B2C.txt.gz"));
  EXPECT_EQ(info.fileName(), "log-0A1B2C.txt.gz");
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(info.isArchived());
  // The new name ends in .gz; the same check on a .txt name in NamesDatesAndSizes gives false.
  EXPECT_TRUE(info.isCompressed());
  EXPECT_TRUE(neighbour.isArchived());

  EXPECT_TRUE(info.deleteFile());
  EXPECT_FALSE(Exists(info.filePath()));
  EXPECT_TRUE(neighbour.isArchived());  // a similar name's mark stays
  std::vector<std::string> expected = {"log-0A1B2C.txt"};
  // In sidecar mode the neighbour's sidecar is the only extra entry; the deleted file's own
  // sidecar went with it.
  if (!usesXattrs()) expected.insert(expected.begin(), ".log-0A1B2C.txt#lumberjack.log.archived");
  EXPECT_EQ(ListDir(dir_.path()), expected);
}

TEST_P(DDLogFileInfoMarkTest, RecordedCreationDateWinsOverTheFileSystems) {
  std::string path = dir_.file("log-0A1B2C.txt");
  WriteFile(path, "x");
  DDLogFileInfo info(path);
  // With no recorded mark yet, the creation date still comes from the file system, so it is
  // present.
  ASSERT_TRUE(info.creationDate());
  // The one-microsecond fraction checks that the recorded value reads back exactly, not rounded to
  // whole seconds.
  info.setCreationDate(Date{1700000000.000001});
  EXPECT_EQ(info.creationDate(), Date{1700000000.000001});
  // A new object has no cache, so this read comes from the stored mark itself.
  DDLogFileInfo again(path);
  EXPECT_EQ(again.creationDate(), Date{1700000000.000001});
  EXPECT_FALSE(again.isArchived());  // a value mark is no archived mark
  // The recorded time moves with the file.
  info.renameFile("log-0A1B2C.txt.gz");
  EXPECT_EQ(info.creationDate(), Date{1700000000.000001});
}

TEST_P(DDLogFileInfoMarkTest, NoMarkOnAMissingFile) {
  DDLogFileInfo info(dir_.file("log-AAAAAA.txt"));
  // On a missing file neither an attribute nor a sidecar is created, so the directory stays empty
  // and the mark reads false.
  info.setIsArchived(true);
  EXPECT_FALSE(info.isArchived());
  EXPECT_TRUE(ListDir(dir_.path()).empty());
}

// The name generator gives the two runs readable suffixes instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(XattrAndFallback, DDLogFileInfoMarkTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Xattr" : "Sidecar"; });

TEST(DDLogFileInfoTest, SidecarMarkIsSeenWhereAttributesWork) {
  // A folder that lived on a file system without attributes keeps its marks.
  test::TempDir dir;
  std::string path = dir.file("log-ABCDEF.txt");
  WriteFile(path, "x");
  // The mark is written as a sidecar, then attributes are switched back on before it is read.
  DDLogFileInfo::setUsesExtendedAttributes(false);
  DDLogFileInfo(path).setIsArchived(true);
  DDLogFileInfo::setUsesExtendedAttributes(true);
  DDLogFileInfo info(path);
  EXPECT_TRUE(info.isArchived());
  // Clearing with attributes on also deletes the old sidecar, leaving the log file as the only
  // entry.
  info.setIsArchived(false);
  EXPECT_FALSE(info.isArchived());
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"log-ABCDEF.txt"});
}

TEST(DDLogFileInfoTest, NamesDatesAndSizes) {
  test::ScopedVirtualClock clock;  // keeps "now" fixed for the age
  test::TempDir dir;
  std::string path = dir.file("log-123ABC.txt");
  WriteFile(path, "12345");
  DDLogFileInfo info(path);
  EXPECT_EQ(info.fileName(), "log-123ABC.txt");
  EXPECT_EQ(info.fileSize(), 5u);
  EXPECT_FALSE(info.isCompressed());
  ASSERT_TRUE(info.creationDate());
  ASSERT_TRUE(info.modificationDate());
  // Age is the frozen clock's now minus the creation time in seconds, so both sides are computed
  // from the same instant.
  EXPECT_EQ(info.age(), Clock::shared().now() - info.creationDate()->secondsSince1970);
  EXPECT_EQ(info.fileNameByAppendingPathExtension("gz"), "log-123ABC.txt.gz");
  // The temp path is in the same folder, with "temp-" before the name and the extension after it.
  EXPECT_EQ(info.tempFilePathByAppendingPathExtension("gz"), dir.file("temp-log-123ABC.txt.gz"));
  // A name that already ends in .gz is not given a second .gz.
  EXPECT_EQ(DDLogFileInfo(path + ".gz").fileNameByAppendingPathExtension("gz"),
            "log-123ABC.txt.gz");
  EXPECT_NE(info.description().find("fileName = log-123ABC.txt"), std::string::npos);
  // Booleans are printed as 0 or 1 in the description.
  EXPECT_NE(info.description().find("isArchived = 0"), std::string::npos);

  // Values are cached until reset, except a size of 0, which is read again.
  WriteFile(path, "1234567");
  // Still 5, the cached size, although the file now holds 7 bytes.
  EXPECT_EQ(info.fileSize(), 5u);
  info.reset();
  EXPECT_EQ(info.fileSize(), 7u);
  DDLogFileInfo empty(dir.file("log-000000.txt"));
  WriteFile(empty.filePath(), "");
  // The object was built before the file existed; a cached 0 is read again, so the 2 bytes written
  // next show without a reset.
  EXPECT_EQ(empty.fileSize(), 0u);
  WriteFile(empty.filePath(), "ab");
  EXPECT_EQ(empty.fileSize(), 2u);

  // A missing file yields no creation date, an age of 0, a size of 0 and an empty attribute map.
  DDLogFileInfo missing(dir.file("log-FFFFFF.txt"));
  EXPECT_FALSE(missing.creationDate());
  EXPECT_EQ(missing.age(), 0);
  EXPECT_EQ(missing.fileSize(), 0u);
  EXPECT_TRUE(missing.fileAttributes().empty());
}

TEST(DDLogFileInfoTest, RenameToTheSameNameOrOntoAnExistingFileChangesNothing) {
  test::TempDir dir;
  WriteFile(dir.file("log-111111.txt"), "a");
  WriteFile(dir.file("log-222222.txt"), "b");
  DDLogFileInfo info(dir.file("log-111111.txt"));
  // Renaming to the current name does nothing, and renaming onto an existing name leaves both
  // files as they were, so the other file keeps its content "b".
  info.renameFile("log-111111.txt");
  info.renameFile("log-222222.txt");
  EXPECT_EQ(info.filePath(), dir.file("log-111111.txt"));
  EXPECT_EQ(test::ReadFile(dir.file("log-222222.txt")), "b");
}

TEST(DDLogFileInfoTest, EqualityAndNewestFirstOrder) {
  test::TempDir dir;
  WriteFile(dir.file("log-111111.txt"), "old");
  WriteFile(dir.file("log-222222.txt"), "new");
  // File-system times move in clock ticks: two files made in a row may share them.
  NSFileManager& files = NSFileManager::defaultManager();
  // Modification times and recorded creation times are set 1000 seconds apart, so the ordering
  // checks do not depend on clock resolution.
  files.setAttributes({{NSFileModificationDate, Date{1000}}}, dir.file("log-111111.txt"));
  files.setAttributes({{NSFileModificationDate, Date{2000}}}, dir.file("log-222222.txt"));
  DDLogFileInfo(dir.file("log-111111.txt")).setCreationDate(Date{1000});
  DDLogFileInfo(dir.file("log-222222.txt")).setCreationDate(Date{2000});
  DDLogFileInfo older(dir.file("log-111111.txt"));
  DDLogFileInfo newer(dir.file("log-222222.txt"));
  DDLogFileInfo missing(dir.file("log-333333.txt"));
  // Two objects built separately on the same path compare equal.
  EXPECT_TRUE(older == DDLogFileInfo(dir.file("log-111111.txt")));
  EXPECT_FALSE(older == newer);
  // The comparator is true when the first argument is newer, which gives a newest-first order when
  // used as a sort predicate; it is false for equal dates, as a strict ordering must be.
  EXPECT_TRUE(DDLogFileInfo::reverseCompareByCreationDate(newer, older));
  EXPECT_FALSE(DDLogFileInfo::reverseCompareByCreationDate(older, newer));
  EXPECT_FALSE(DDLogFileInfo::reverseCompareByCreationDate(older, older));
  EXPECT_TRUE(DDLogFileInfo::reverseCompareByModificationDate(newer, older));
  // A file without dates sorts after every dated file.
  EXPECT_TRUE(DDLogFileInfo::reverseCompareByCreationDate(older, missing));
  EXPECT_FALSE(DDLogFileInfo::reverseCompareByCreationDate(missing, older));
}

}  // namespace
}  // namespace lumra
