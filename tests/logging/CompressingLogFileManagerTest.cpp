#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/CompressingLogFileManager.h"
#include "logging/DDFileLogger.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "tests/logging/LoggingTestUtil.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using test::Exists;
using test::ListDir;
using test::ReadFile;
using test::WriteFile;

// Text that compresses but is not trivial, a few times the 2 KiB input buffer.
std::string SampleText(int lines, const std::string& tag) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "[08/Dec/2026:15:43:09 +0800]\t1\t482057\t\"" + tag + "\"\t" +
            std::to_string(i * 7919) + "\n";
  }
  return text;
}

class CompressingLogFileManagerTest : public test::LoggingTest,
                                      public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { DDLogFileInfo::setUsesExtendedAttributes(GetParam()); }
  void TearDown() override {
    test::LoggingTest::TearDown();
    DDLogFileInfo::setUsesExtendedAttributes(true);
  }

  // A new archived log file with `text`.
  std::string archivedFile(const std::string& text) {
    std::string path = *manager_->createNewLogFile();
    WriteFile(path, text);
    DDLogFileInfo(path).setIsArchived(true);
    return path;
  }
  bool compressed(const std::string& path) {
    return Exists(path + ".gz") && !Exists(path) && !manager_->isCompressing();
  }
  // A complete gzip file of `text`, marked archived; checked by the gzip tool too where it is
  // installed.
  void expectGzipOf(const std::string& gzPath, const std::string& text) {
    EXPECT_TRUE(DDLogFileInfo(gzPath).isArchived()) << gzPath;
    EXPECT_EQ(test::Gunzip(gzPath), text) << gzPath;
    if (!test::HaveGzip()) return;
    EXPECT_EQ(test::GzipTest(gzPath), 0) << gzPath;
    EXPECT_EQ(test::GzipDecompress(gzPath), text) << gzPath;
  }
  // Nothing but log files and (without attributes) their marks.
  void expectNoTemporaryFiles() {
    for (const std::string& name : ListDir(dir_.path())) {
      EXPECT_EQ(name.rfind("temp-", 0), std::string::npos) << name;
    }
  }

  test::ScopedVirtualClock clock_;
  test::TempDir dir_;
  std::shared_ptr<CompressingLogFileManager> manager_ =
      CompressingLogFileManager::create(dir_.path());
};

TEST_P(CompressingLogFileManagerTest, FirstPassAfterFiveSecondsCompressesEveryArchivedFile) {
  std::string a = archivedFile(SampleText(300, "a"));
  std::string b = archivedFile(SampleText(10, "b"));
  std::string empty = archivedFile("");
  std::string current = *manager_->createNewLogFile();
  WriteFile(current, "being written\n");
  std::optional<Date> created = DDLogFileInfo(a).creationDate();

  clock_.advance(4.9);
  DDLog::flushLog();
  EXPECT_TRUE(Exists(a));
  EXPECT_FALSE(manager_->upToDate());
  clock_.advance(0.1);
  // One file at a time, each success starting the next pass at once.
  ASSERT_TRUE(test::runUntil([&] { return compressed(a) && compressed(b) && compressed(empty); }));
  expectGzipOf(a + ".gz", SampleText(300, "a"));
  expectGzipOf(b + ".gz", SampleText(10, "b"));
  expectGzipOf(empty + ".gz", "");
  // The compressed file keeps the original's place among the files.
  EXPECT_EQ(DDLogFileInfo(a + ".gz").creationDate(), created);
  EXPECT_EQ(manager_->sortedLogFilePaths(),
            (std::vector<std::string>{current, empty + ".gz", b + ".gz", a + ".gz"}));
  EXPECT_EQ(ReadFile(current), "being written\n");
  EXPECT_TRUE(manager_->upToDate());
  expectNoTemporaryFiles();
}

TEST_P(CompressingLogFileManagerTest, RollNoticeStartsAtOnceOnlyWhenUpToDate) {
  std::string early = archivedFile("early\n");
  manager_->didRollAndArchiveLogFile(early);  // no pass yet: a later pass finds it
  DDLog::flushLog();
  EXPECT_TRUE(Exists(early));
  manager_->compressNextLogFile();
  ASSERT_TRUE(test::runUntil([&] { return compressed(early); }));
  ASSERT_TRUE(manager_->upToDate());

  std::string rolled = archivedFile("rolled\n");
  manager_->didRollAndArchiveLogFile(rolled);
  ASSERT_TRUE(test::runUntil([&] { return compressed(rolled); }));
  expectGzipOf(rolled + ".gz", "rolled\n");
  std::string found = archivedFile("found full at start\n");
  manager_->didArchiveLogFile(found);
  ASSERT_TRUE(test::runUntil([&] { return compressed(found); }));
}

TEST_P(CompressingLogFileManagerTest, AFailedCompressionLeavesTheFileAndRetriesAfter900Seconds) {
  // A folder under a log file's name cannot be read as a file.
  std::string path = *manager_->createNewLogFile();
  NSFileManager::defaultManager().removeItemAtPath(path);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  DDLogFileInfo(path).setIsArchived(true);
  clock_.advance(5);
  ASSERT_TRUE(test::runUntil([&] { return manager_->upToDate() && !manager_->isCompressing(); }));
  DDLog::flushLog();
  EXPECT_TRUE(Exists(path));
  EXPECT_FALSE(Exists(path + ".gz"));
  expectNoTemporaryFiles();

  // Mended before the retry comes round.
  NSFileManager::defaultManager().removeItemAtPath(path);
  WriteFile(path, "now readable\n");
  DDLogFileInfo(path).setIsArchived(true);
  clock_.advance(900);
  ASSERT_TRUE(test::runUntil([&] { return compressed(path); }));
  expectGzipOf(path + ".gz", "now readable\n");
}

TEST_P(CompressingLogFileManagerTest, PassesNeverStartAFileThatIsAlreadyBeingCompressed) {
  // A named pipe holds its compression open until the test writes the content.
  std::string held = *manager_->createNewLogFile();
  NSFileManager::defaultManager().removeItemAtPath(held);
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  DDLogFileInfo(held).setIsArchived(true);
  manager_->compressNextLogFile();
  ASSERT_TRUE(manager_->isCompressing());

  // A roll notice runs beside it; its completion runs a pass while the held file is in progress.
  std::string other = archivedFile("other\n");
  manager_->didRollAndArchiveLogFile(other);
  ASSERT_TRUE(test::runUntil([&] { return Exists(other + ".gz") && !Exists(other); }));
  // Every other way in, too.
  manager_->compressLogFile(DDLogFileInfo::logFileWithPath(held));
  manager_->compressNextLogFile();
  manager_->didRollAndArchiveLogFile(held);
  manager_->compressionDidSucceed(DDLogFileInfo::logFileWithPath(other));
  DDLog::flushLog();
  ASSERT_TRUE(manager_->isCompressing());

  // Had a second thread opened the pipe, the content would be split between two compressions
  // writing the same temporary file.
  const std::string text = SampleText(2000, "held");
  int fd = ::open(held.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  ASSERT_TRUE(test::runUntil([&] { return compressed(held); }));
  expectGzipOf(held + ".gz", text);
  expectGzipOf(other + ".gz", "other\n");
  expectNoTemporaryFiles();
}

TEST_P(CompressingLogFileManagerTest, AStaleTemporaryFileIsOverwritten) {
  std::string path = archivedFile("fresh\n");
  WriteFile(DDLogFileInfo(path).tempFilePathByAppendingPathExtension("gz"), "garbage from before");
  manager_->compressNextLogFile();
  ASSERT_TRUE(test::runUntil([&] { return compressed(path); }));
  expectGzipOf(path + ".gz", "fresh\n");
  expectNoTemporaryFiles();
}

TEST_P(CompressingLogFileManagerTest, FileLoggerRollsIntoAtMostFiveGzippedFiles) {
  auto logger = std::make_shared<DDFileLogger>(manager_);
  logger->setLogFormatter(std::make_shared<test::PlainFormatter>());
  logger->setMaximumFileSize(4096);
  logger->setRollingFrequency(0);
  DDLog::addLogger(logger);
  DDLogError("%04d %s", 0, std::string(100, '-').c_str());
  clock_.advance(5);  // the first pass: from then on rolled files are compressed at once
  ASSERT_TRUE(test::runUntil([&] { return manager_->upToDate(); }));
  const std::string padding(100, '-');
  for (int i = 1; i < 600; ++i) DDLogInfo("%04d %s", i, padding.c_str());
  DDLog::flushLog();
  auto settled = [&] {
    if (manager_->isCompressing()) return false;
    std::vector<std::shared_ptr<DDLogFileInfo>> infos = manager_->sortedLogFileInfos();
    for (std::size_t i = 1; i < infos.size(); ++i) {
      if (!infos[i]->isCompressed()) return false;
    }
    return true;
  };
  ASSERT_TRUE(test::runUntil(settled));
  std::vector<std::string> paths = manager_->sortedLogFilePaths();
  ASSERT_EQ(paths.size(), 6u);  // the current file and five archived ones
  EXPECT_FALSE(DDLogFileInfo(paths[0]).isArchived());
  // Oldest kept file first, then the current one: consecutive lines up to the last message.
  std::string text;
  for (std::size_t i = paths.size() - 1; i >= 1; --i) {
    ASSERT_TRUE(DDLogFileInfo(paths[i]).isArchived());
    std::optional<std::string> content = test::Gunzip(paths[i]);
    ASSERT_TRUE(content) << paths[i];
    text += *content;
    if (test::HaveGzip()) {
      EXPECT_EQ(test::GzipTest(paths[i]), 0);
    }
  }
  text += ReadFile(paths[0]);
  std::vector<std::string> lines = test::SplitLines(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "0|4|0599 " + padding);
  int first = std::stoi(lines.front().substr(4, 4));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "0|4|%04d ", first + static_cast<int>(i));
    ASSERT_EQ(lines[i].rfind(expected, 0), 0u) << i << ": " << lines[i];
  }
  expectNoTemporaryFiles();
}

INSTANTIATE_TEST_SUITE_P(XattrAndFallback, CompressingLogFileManagerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Xattr" : "Sidecar"; });

TEST(CompressingLogFileManagerLifetimeTest, APassScheduledForAManagerThatIsGoneDoesNothing) {
  test::ScopedVirtualClock clock;
  test::TempDir dir;
  std::string path;
  {
    auto gone = CompressingLogFileManager::create(dir.path());
    path = *gone->createNewLogFile();
    WriteFile(path, "kept\n");
    DDLogFileInfo(path).setIsArchived(true);
  }
  // A witness scheduled for the same moment, after the one that is gone.
  auto witness = CompressingLogFileManager::create(dir.path());
  clock.advance(5);
  ASSERT_TRUE(test::runUntil([&] { return Exists(path + ".gz") && !witness->isCompressing(); }));
  EXPECT_FALSE(Exists(path));
}

}  // namespace
}  // namespace lumra
