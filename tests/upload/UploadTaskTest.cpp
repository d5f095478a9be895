/*
 * Tests for UploadTask and UploadTaskDB. They cover where a task's work file lives, which file
 * names are refused, how the extension table picks icons and readers, and how the task database
 * stores, resets, deletes and migrates rows. The fixture signs in user "345" before each test and
 * resets the shared app delegate afterwards. The sqlite helper runs the sqlite3 program on the
 * same database file UploadTaskDB uses, so tests can inspect stored columns, plant an older schema
 * or drop the table underneath an open database.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/Static.h"
#include "core/UserData.h"
#include "foundation/FMDB/FMDatabase.h"
#include "platform/UIKit/UIImage.h"
#include "tests/support/TempSandbox.h"
#include "upload/UploadTask.h"
#include "upload/UploadTaskDB.h"

namespace lumra {
namespace {

class UploadTaskTest : public ::testing::Test {
 protected:
  // Every expected path and uid below depends on this sign-in, which is why userFolder ends in
  // /userdata/345.
  void SetUp() override {
    AppDelegate::resetSharedAppDelegateForTesting();
    AppDelegate::Account account;
    account.userID = "345";
    AppDelegate::sharedAppDelegate().setAccount(account);
  }
  void TearDown() override { AppDelegate::resetSharedAppDelegateForTesting(); }

  std::string userFolder() const { return Static::documentsPath() + "/userdata/345"; }
  std::string databaseFile() const { return userFolder() + "/userdata.sqlite"; }
  // Runs sql on the database file with the sqlite3 program; its output.
  std::string sqlite(const std::string& sql) const {
    // The folder is made here so sqlite3 can create the database even before any UploadTaskDB has
    // run, as the older-table test needs.
    std::filesystem::create_directories(userFolder());
    std::string out = userFolder() + "/out.txt";
    // The SQL sits inside shell double quotes, so statements passed in use only single quotes.
    // Output goes to out.txt and is read back, with each row ending in a newline, hence "345\n"
    // below.
    std::string command = "sqlite3 '" + databaseFile() + "' \"" + sql + "\" > '" + out + "'";
    // This is EXPECT rather than ASSERT because the helper returns a value, so a failed command
    // still returns whatever out.txt holds.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The ids come back in the order uploadList returns them.
  std::vector<std::uint64_t> ids(UploadTaskDB& db) {
    std::vector<std::uint64_t> result;
    for (const auto& task : db.uploadList()) result.push_back(task->uploadId);
    return result;
  }

  test::TempSandbox sandbox_;
};

TEST_F(UploadTaskTest, WorkPathIsUnderTheUsersFolderAndMadeOnFirstRead) {
  UploadTask task;
  task.uploadId = 12;
  task.fileName = "a.txt";
  std::optional<std::string> path = task.filePath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, userFolder() + "/upload_tmp/12/a.txt");
  EXPECT_TRUE(std::filesystem::is_directory(userFolder() + "/upload_tmp/12"));
  EXPECT_EQ(task.fileLength(), 0u) << "missing file";
  std::ofstream(*path) << "hello";
  // After passing 0, reading the length picks up the 5 bytes now on disk instead of the earlier 0.
  task.setFileLength(0);
  EXPECT_EQ(task.fileLength(), 5u);
}

TEST_F(UploadTaskTest, NamesThatAreNoSingleComponentGetNoPath) {
  // Each of these names must yield no path. From upload_tmp/1, "../../userdata.sqlite" would
  // resolve to the user's database file itself.
  for (const char* name : {"", ".", "..", "../../userdata.sqlite", "a/b"}) {
    UploadTask task;
    task.uploadId = 1;
    task.fileName = name;
    EXPECT_FALSE(task.filePath()) << name;
  }
  // With no account there is no user folder, so even a plain name gets no path.
  AppDelegate::resetSharedAppDelegateForTesting();
  UploadTask signedOut;
  signedOut.fileName = "a.txt";
  EXPECT_FALSE(signedOut.filePath());
}

TEST_F(UploadTaskTest, IconAndReaderComeFromTheLowerCasedExtensionWithOtherAsFallback) {
  auto table = std::make_shared<const Value>(
      Value{{"jpg", Value{{"icon", Value("image")}, {"reader", Value("image")}}},
            {"other", Value{{"icon", Value("other")}, {"reader", Value("other")}}}});
  struct Case {
    const char* name;
    const char* icon;
    const char* reader;
  };
  // The cases show four rules: no extension falls back to "other", "JPG" is lower-cased, an
  // unknown extension falls back to "other", and with several dots only the last extension counts.
  for (const Case& c : {Case{"README", "other", "other"}, Case{"photo.JPG", "image", "image"},
                        Case{"notes.zzz", "other", "other"}, Case{"a.b.jpg", "image", "image"}}) {
    UploadTask task;
    task.fileExt = table;
    task.fileName = c.name;
    EXPECT_EQ(task.fileExtRow()["icon"].stringValue(), c.icon) << c.name;
    EXPECT_EQ(task.fileType(), c.reader) << c.name;
  }
  UploadTask task;
  task.fileExt = table;
  task.fileName = "x.jpg";
  ASSERT_TRUE(task.icon());
  ASSERT_TRUE(task.runIcon());
  EXPECT_EQ(task.runIcon()->size.width, task.icon()->size.width);
  // The same pointer comes back on each call, so runIcon is built once and kept.
  EXPECT_EQ(task.runIcon(), task.runIcon()) << "made once";
  EXPECT_NE(task.failIcon(), task.successIcon());
}

TEST_F(UploadTaskTest, IdsGrowAndAreNeverReused) {
  UploadTaskDB db;
  ASSERT_TRUE(db.isOpen());
  std::uint64_t first = db.insertUploadTask("a.txt", 0, "t");
  std::uint64_t second = db.insertUploadTask("b.txt", 7, "t");
  EXPECT_EQ(second, first + 1);
  ASSERT_TRUE(db.deleteTask(second));
  // With first=1 and second=2, deleting 2 and inserting again gives 3, not 2, so a freed id is not
  // handed out again.
  EXPECT_EQ(db.insertUploadTask("c.txt", 0, "t"), second + 1);
  std::shared_ptr<UploadTask> task = db.taskById(first);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->fileName, "a.txt");
  EXPECT_EQ(task->status.load(), UploadStatusWaiting);
  EXPECT_FALSE(task->assetsLibraryURL);
  EXPECT_FALSE(db.taskById(second));
  // The row stores the signed-in user's id, not anything passed to insertUploadTask.
  EXPECT_EQ(sqlite("select uid from upload_list where id=" + std::to_string(first)), "345\n");
}

TEST_F(UploadTaskTest, UpdateStatusToRunTurnsFailedIntoWaitingAndDropsFinished) {
  UploadTaskDB db;
  std::uint64_t waiting = db.insertUploadTask("w", 0, "");
  std::uint64_t done = db.insertUploadTask("d", 0, "");
  std::uint64_t failed = db.insertUploadTask("f", 0, "");
  ASSERT_TRUE(db.updateStatus(UploadStatusSucceeded, done));
  ASSERT_TRUE(db.updateStatus(UploadStatusFailed, failed));
  // After this call the succeeded row is gone from the list, the failed row reads as waiting, and
  // rows stay in id order.
  ASSERT_TRUE(db.updateStatusToRun());
  std::vector<std::shared_ptr<UploadTask>> tasks = db.uploadList();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]->uploadId, waiting);
  EXPECT_EQ(tasks[1]->uploadId, failed);
  for (const auto& task : tasks) EXPECT_EQ(task->status.load(), UploadStatusWaiting);
}

TEST_F(UploadTaskTest, DeleteTasksRemovesExactlyTheGivenIds) {
  UploadTaskDB db;
  for (int i = 1; i <= 10; ++i) db.insertUploadTask("f" + std::to_string(i), 0, "");
  // Deleting ids 4, 7 and 9 from rows 1 to 10 must leave the other seven untouched.
  ASSERT_TRUE(db.deleteTasks({4, 7, 9}));
  EXPECT_EQ(ids(db), (std::vector<std::uint64_t>{1, 2, 3, 5, 6, 8, 10}));
}

TEST_F(UploadTaskTest, QuotesAndURLsRoundTripUnchanged) {
  UploadTaskDB db;
  // The apostrophes in the name, the task JSON and the URL below check that values are not spliced
  // into SQL unescaped.
  std::uint64_t id = db.insertUploadTask("it's a 'file'.txt", 3, "{\"task_name\":\"x'\"}");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(db.updateFileName("o'clock.jpg", id));
  auto url = NSURL::URLWithString("assets-library://asset/asset.JPG?id=A'1&ext=JPG");
  ASSERT_TRUE(db.updateAssetsURL(*url, id));
  std::shared_ptr<UploadTask> task = db.taskById(id);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->fileName, "o'clock.jpg");
  EXPECT_EQ(task->task, "{\"task_name\":\"x'\"}");
  EXPECT_EQ(task->dirId.load(), 3u);
  ASSERT_TRUE(task->assetsLibraryURL);
  EXPECT_EQ(task->assetsLibraryURL->absoluteString(), url->absoluteString());
}

TEST_F(UploadTaskTest, AnOlderTableGainsTheAssetsColumnWithEmptyValues) {
  // This older schema has no assets_url column, and the stored status 2 is read back as
  // UploadStatusFailed.
  sqlite(
      "CREATE TABLE 'upload_list' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'file_name' "
      "VARCHAR NOT NULL, 'dir_id' INTEGER NOT NULL, 'time' INTEGER NOT NULL, 'task' VARCHAR NOT "
      "NULL, 'uid' INTEGER NOT NULL, 'status' INTEGER NOT NULL); INSERT INTO upload_list "
      "(file_name, dir_id, time, task, uid, status) VALUES ('old.png', 5, 1300000000, '', 345, "
      "2);");
  UploadTaskDB db;
  std::vector<std::string> columns = db.tableColumns();
  EXPECT_NE(std::find(columns.begin(), columns.end(), "assets_url"), columns.end());
  std::vector<std::shared_ptr<UploadTask>> tasks = db.uploadList();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]->fileName, "old.png");
  EXPECT_EQ(tasks[0]->time.secondsSince1970, 1300000000.0);
  EXPECT_EQ(tasks[0]->status.load(), UploadStatusFailed);
  // The brackets tell NULL from empty: NULL || '...' yields NULL and prints an empty line, while
  // an empty string prints "[]".
  EXPECT_EQ(sqlite("select '[' || assets_url || ']' from upload_list"), "[]\n");
}

TEST_F(UploadTaskTest, AFailedInsertAnswersZeroAndSignedOutStoresNothing) {
  {
    UploadTaskDB db;
    ASSERT_NE(db.insertUploadTask("a", 0, ""), 0u);
    // Dropping the table under an open database makes every later call fail: insert answers 0, the
    // list is empty and lookups find nothing.
    sqlite("DROP TABLE upload_list;");
    EXPECT_EQ(db.insertUploadTask("b", 0, ""), 0u);
    EXPECT_TRUE(db.uploadList().empty());
    EXPECT_FALSE(db.taskById(1));
  }
  // Signed out, the database never opens, so insert answers 0 and updates return false.
  AppDelegate::resetSharedAppDelegateForTesting();
  UploadTaskDB signedOut;
  EXPECT_FALSE(signedOut.isOpen());
  EXPECT_EQ(signedOut.insertUploadTask("a", 0, ""), 0u);
  EXPECT_FALSE(signedOut.updateStatus(1, 1));
}

}  // namespace
}  // namespace lumra
