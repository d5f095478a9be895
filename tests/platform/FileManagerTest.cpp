/*
 * Tests the shared file manager and the Data file helpers, each test in its own test::TempDir,
 * since gtest builds a new fixture for every test. Each test checks the success path and the error
 * a failing call reports through its Error out-parameter: the Cocoa code and, for a missing item,
 * the path and the underlying POSIX cause. The write and read helpers keep test bodies short.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Foundation/NSFileManager.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

class FileManagerTest : public ::testing::Test {
 protected:
  // A reference to the process-wide default manager, so every test shares one object; only dir
  // differs between tests.
  NSFileManager& fm = NSFileManager::defaultManager();
  test::TempDir dir;

  void write(const std::string& path, const std::string& text) {
    // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
    // after a failed write.
    ASSERT_TRUE(DataWriteToFile(DataFromString(text), path, false));
  }
  std::string read(const std::string& path) {
    std::optional<Data> d = DataWithContentsOfFile(path);
    // A missing file reads as "<missing>", so comparisons with expected text fail readably instead
    // of dereferencing an empty optional.
    return d ? StringFromData(*d) : "<missing>";
  }
};

TEST_F(FileManagerTest, CreatesFoldersWithOrWithoutIntermediates) {
  std::string deep = dir.file("a/b/c");
  Error error;
  // Without intermediates, a path whose parents a and a/b do not exist fails with
  // NSFileNoSuchFileError.
  EXPECT_FALSE(fm.createDirectoryAtPath(deep, false, {}, &error));
  EXPECT_EQ(error.domain, NSCocoaErrorDomain);
  EXPECT_EQ(error.code, NSFileNoSuchFileError);

  ASSERT_TRUE(fm.createDirectoryAtPath(deep, true));
  bool isDirectory = false;
  EXPECT_TRUE(fm.fileExistsAtPathIsDirectory(deep, &isDirectory));
  EXPECT_TRUE(isDirectory);
  // An existing folder is fine with intermediates, taken without.
  EXPECT_TRUE(fm.createDirectoryAtPath(deep, true));
  EXPECT_FALSE(fm.createDirectoryAtPath(deep, false, {}, &error));
  EXPECT_EQ(error.code, NSFileWriteFileExistsError);

  write(dir.file("file"), "x");
  // A regular file at the path, or standing in as a parent, makes creation fail even with
  // intermediates, and the file stays a file.
  EXPECT_FALSE(fm.createDirectoryAtPath(dir.file("file"), true, {}, &error));
  EXPECT_FALSE(fm.createDirectoryAtPath(dir.file("file/sub"), true));
  EXPECT_TRUE(fm.fileExistsAtPathIsDirectory(dir.file("file"), &isDirectory));
  EXPECT_FALSE(isDirectory);
}

TEST_F(FileManagerTest, AttributesReportAndApply) {
  std::string path = dir.file("f.bin");
  write(path, "hello");
  // The half second checks that the modification date keeps sub-second precision through set and
  // get.
  Date when{1'600'000'000.5};
  ASSERT_TRUE(
      fm.setAttributes({{NSFilePosixPermissions, 0600}, {NSFileModificationDate, when}}, path));
  std::optional<Value::Dictionary> attrs = fm.attributesOfItemAtPath(path);
  ASSERT_TRUE(attrs);
  EXPECT_EQ((*attrs)[NSFileType], Value(NSFileTypeRegular));
  EXPECT_TRUE((*attrs)[NSFileSize].isUnsigned());
  EXPECT_EQ((*attrs)[NSFileSize].uint64Value(), 5u);
  // 0600 is an octal literal, so the mode bits read back must equal exactly the bits set.
  EXPECT_EQ((*attrs)[NSFilePosixPermissions].int64Value(), 0600);
  ASSERT_TRUE((*attrs)[NSFileModificationDate].date());
  EXPECT_DOUBLE_EQ((*attrs)[NSFileModificationDate].date()->secondsSince1970, 1'600'000'000.5);
  EXPECT_TRUE((*attrs)[NSFileCreationDate].date());

  EXPECT_EQ((*fm.attributesOfItemAtPath(dir.path()))[NSFileType], Value(NSFileTypeDirectory));
  Error error;
  EXPECT_FALSE(fm.attributesOfItemAtPath(dir.file("none"), &error));
  EXPECT_EQ(error.code, NSFileReadNoSuchFileError);
  EXPECT_EQ(error.userInfo[NSFilePathErrorKey], Value(dir.file("none")));
  ASSERT_TRUE(error.underlying);
  EXPECT_EQ(error.underlying->domain, NSPOSIXErrorDomain);
  EXPECT_EQ(error.underlying->code, ENOENT);
}

TEST_F(FileManagerTest, RemovesTreesAndReportsMissingItems) {
  ASSERT_TRUE(fm.createDirectoryAtPath(dir.file("t/u"), true));
  write(dir.file("t/u/f"), "x");
  // Removal takes a non-empty tree. Removing a missing item reports NSFileNoSuchFileError, while
  // reading or moving one reports NSFileReadNoSuchFileError.
  EXPECT_TRUE(fm.removeItemAtPath(dir.file("t")));
  EXPECT_FALSE(fm.fileExistsAtPath(dir.file("t")));
  Error error;
  EXPECT_FALSE(fm.removeItemAtPath(dir.file("t"), &error));
  EXPECT_EQ(error.code, NSFileNoSuchFileError);
}

TEST_F(FileManagerTest, MoveAndCopyRefuseAnExistingDestination) {
  write(dir.file("a"), "A");
  write(dir.file("b"), "B");
  Error error;
  EXPECT_FALSE(fm.moveItemAtPath(dir.file("a"), dir.file("b"), &error));
  EXPECT_EQ(error.code, NSFileWriteFileExistsError);
  EXPECT_FALSE(fm.copyItemAtPath(dir.file("a"), dir.file("b"), &error));
  EXPECT_EQ(error.code, NSFileWriteFileExistsError);
  // A refused move or copy leaves both the source and the destination untouched.
  EXPECT_EQ(read(dir.file("a")), "A");
  EXPECT_EQ(read(dir.file("b")), "B");

  EXPECT_TRUE(fm.moveItemAtPath(dir.file("a"), dir.file("c")));
  EXPECT_FALSE(fm.fileExistsAtPath(dir.file("a")));
  EXPECT_EQ(read(dir.file("c")), "A");
  EXPECT_FALSE(fm.moveItemAtPath(dir.file("a"), dir.file("d"), &error));
  EXPECT_EQ(error.code, NSFileReadNoSuchFileError);

  ASSERT_TRUE(fm.createDirectoryAtPath(dir.file("tree/sub"), true));
  write(dir.file("tree/sub/f"), "F");
  // Copying a folder copies its whole tree and leaves the source in place.
  EXPECT_TRUE(fm.copyItemAtPath(dir.file("tree"), dir.file("copy")));
  EXPECT_EQ(read(dir.file("copy/sub/f")), "F");
  EXPECT_EQ(read(dir.file("tree/sub/f")), "F");
}

TEST_F(FileManagerTest, ListsFolderEntriesSorted) {
  for (const char* name : {"b", "a", "c"}) write(dir.file(name), name);
  ASSERT_TRUE(fm.createDirectoryAtPath(dir.file("d"), false));
  // Names come back without their folder, sorted whatever the order of creation (b, a, c here),
  // and folders are listed too.
  EXPECT_EQ(fm.contentsOfDirectoryAtPath(dir.path()),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  Error error;
  EXPECT_FALSE(fm.contentsOfDirectoryAtPath(dir.file("none"), &error));
  EXPECT_EQ(error.code, NSFileReadNoSuchFileError);
}

TEST_F(FileManagerTest, DataFilesWriteAtomicallyAndReadBack) {
  std::string path = dir.file("data");
  Data bytes{0, 1, 2, 255};
  ASSERT_TRUE(DataWriteToFile(bytes, path, true));
  // A second atomic write replaces the existing file.
  ASSERT_TRUE(DataWriteToFile(DataFromString("replaced"), path, true));
  EXPECT_EQ(read(path), "replaced");
  // No temporary file is left beside the target.
  EXPECT_EQ(fm.contentsOfDirectoryAtPath(dir.path()), std::vector<std::string>{"data"});
  EXPECT_TRUE(fm.createFileAtPath(dir.file("created"), bytes, {{NSFilePosixPermissions, 0640}}));
  EXPECT_EQ(DataWithContentsOfFile(dir.file("created")), bytes);
  EXPECT_EQ((*fm.attributesOfItemAtPath(dir.file("created")))[NSFilePosixPermissions].int64Value(),
            0640);

  Error error;
  EXPECT_FALSE(DataWithContentsOfFile(dir.file("none"), &error));
  EXPECT_EQ(error.code, NSFileReadNoSuchFileError);
  EXPECT_FALSE(DataWriteToFile(bytes, dir.file("none/x"), true, &error));
  EXPECT_EQ(error.code, NSFileNoSuchFileError);
  // A missing file reads as nullopt, but an existing empty file reads as empty Data: the two stay
  // distinct.
  EXPECT_EQ(DataWithContentsOfFile(dir.file("empty")), std::nullopt);
  ASSERT_TRUE(DataWriteToFile({}, dir.file("empty"), false));
  EXPECT_EQ(DataWithContentsOfFile(dir.file("empty")), Data{});
}

}  // namespace
}  // namespace lumra
