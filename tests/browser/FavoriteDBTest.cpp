/*
 * Exercises FavoriteDB in a fresh sandbox for signed-in user 345, checking results through the
 * store's own methods and by reading the sqlite file directly with sqliteRows. SetUp installs the
 * account before any FavoriteDB is built, and the database file is read from that user's folder
 * under documents. favourite fills every field of a File, so a round trip can compare each column.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "browser/FavoriteDB.h"
#include "core/AppDelegate.h"
#include "core/File.h"
#include "core/Static.h"
#include "tests/browser/SqliteRows.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// A favourites table of user 345 in a fresh sandbox, read back through sqlite3's own API.
class FavoriteDBTest : public ::testing::Test {
 protected:
  // Resets the shared app delegate first, so no account from another case carries over.
  void SetUp() override {
    AppDelegate::resetSharedAppDelegateForTesting();
    AppDelegate::Account account;
    account.userID = "345";
    AppDelegate::sharedAppDelegate().setAccount(account);
  }
  void TearDown() override { AppDelegate::resetSharedAppDelegateForTesting(); }

  std::string databaseFile() const {
    return Static::documentsPath() + "/userdata/345/userdata.sqlite";
  }
  std::vector<std::string> rows(const std::string& sql) const {
    return test::sqliteRows(databaseFile(), sql);
  }
  // An empty sha1 argument selects 40 'a' characters, so several favourites can share one SHA1
  // unless one is given.
  static std::shared_ptr<File> favourite(std::uint64_t fid, const std::string& name,
                                         const std::string& sha1 = "") {
    auto file = std::make_shared<File>();
    file->fileId = fid;
    file->fileName = name;
    file->fileDirId = 7;
    file->fileSize = "1.2K";
    file->fileLength = 1234;
    file->fileType = "txt";
    file->fileMD5 = "d41d8cd98f00b204e9800998ecf8427e";
    file->fileSHA1 = sha1.empty() ? std::string(40, 'a') : sha1;
    file->fileImageWidth = 640;
    file->fileImageHeight = 480;
    file->fileSource = FileSourceShared;
    return file;
  }
  // Ids in favoritesList order, which the cases use to read the list's sort order.
  static std::vector<std::uint64_t> ids(FavoriteDB& db) {
    std::vector<std::uint64_t> out;
    for (const auto& file : db.favoritesList()) out.push_back(file->fileId);
    return out;
  }

  test::TempSandbox sandbox_;
};

// Inserts return the fid. Sort numbers count up from 1 in insert order, download_status starts at
// 0, ctime is stored as a real and uid is the signed-in user.
TEST_F(FavoriteDBTest, InsertsInOrderAndReadsRowsBack) {
  FavoriteDB db;
  ASSERT_TRUE(db.isOpen());
  EXPECT_TRUE(db.favoritesList().empty());
  EXPECT_EQ(db.insertFile(*favourite(11, "a.txt")), 11u);
  EXPECT_EQ(db.insertFile(*favourite(12, "b.txt")), 12u);
  EXPECT_EQ(
      rows("select fid, sort, download_status, typeof(ctime), uid from file_info order by fid"),
      (std::vector<std::string>{"11|1|0|real|345", "12|2|0|real|345"}));

  std::vector<std::shared_ptr<File>> list = db.favoritesList();
  ASSERT_EQ(list.size(), 2u);
  const File& read = *list[0];
  EXPECT_EQ(read.fileId, 11u);
  EXPECT_EQ(read.fileName, "a.txt");
  EXPECT_EQ(read.fileDirId, 7u);
  EXPECT_EQ(read.fileSize, "1.2K");
  EXPECT_EQ(read.fileLength, 1234u);
  EXPECT_EQ(read.fileType, "txt");
  EXPECT_EQ(read.fileSHA1, std::string(40, 'a'));
  EXPECT_EQ(read.fileImageWidth, 640u);
  EXPECT_EQ(read.fileImageHeight, 480u);
  EXPECT_EQ(read.fileSource, FileSourceShared);
  // Both times are set to the same current moment on insert, within a minute of the test's clock.
  ASSERT_TRUE(read.ctime && read.ltime);
  EXPECT_NEAR(read.ctime->secondsSince1970, Date::now().secondsSince1970, 60);
  EXPECT_EQ(read.ctime->secondsSince1970, read.ltime->secondsSince1970);
  ASSERT_TRUE(read.fileExt);
  EXPECT_TRUE(read.fileExt == list[1]->fileExt) << "one table per query";
}

// Inserting an existing fid keeps one row and gives it the next sort value, 3 after 1 and 2, so it
// lists last. Its status goes back to 0 even after Succeeded.
TEST_F(FavoriteDBTest, ReinsertKeepsOneRowMovesItLastAndResetsStatus) {
  FavoriteDB db;
  db.insertFile(*favourite(11, "a.txt"));
  db.insertFile(*favourite(12, "b.txt"));
  ASSERT_TRUE(db.updateDownloadStatus(11, DownloadStatusSucceeded));
  EXPECT_EQ(db.favoriteWithFid(11)->downloadStatus, DownloadStatusSucceeded);
  db.insertFile(*favourite(11, "a.txt"));
  EXPECT_EQ(ids(db), (std::vector<std::uint64_t>{12, 11}));
  EXPECT_EQ(rows("select fid, sort, download_status from file_info where fid=11"),
            (std::vector<std::string>{"11|3|0"}));
}

// Rotating [1,2,3,4] left by three gives [4,1,2,3]; switchSortWithFiles writes each file's index,
// from 0, as its sort.
TEST_F(FavoriteDBTest, ReorderWritesPositionsAndDeleteRemovesOnlyItsRow) {
  FavoriteDB db;
  for (std::uint64_t fid : {1, 2, 3, 4}) db.insertFile(*favourite(fid, "f"));
  std::vector<std::shared_ptr<File>> list = db.favoritesList();
  std::rotate(list.begin(), list.begin() + 3, list.end());
  db.switchSortWithFiles(list);
  EXPECT_EQ(rows("select fid, sort from file_info order by sort"),
            (std::vector<std::string>{"4|0", "1|1", "2|2", "3|3"}));
  // An empty list must leave the written order unchanged.
  db.switchSortWithFiles({});
  EXPECT_EQ(ids(db), (std::vector<std::uint64_t>{4, 1, 2, 3}));
  // Deleting fid 2 leaves the others in order, and lookups of a deleted or never-stored fid answer
  // nothing.
  EXPECT_TRUE(db.deleteFile(2));
  EXPECT_EQ(ids(db), (std::vector<std::uint64_t>{4, 1, 3}));
  EXPECT_FALSE(db.fileByFid(2));
  EXPECT_FALSE(db.fileByFid(999)) << "no favourite";
}

// Quotes and SQL text in a name or SHA1 must be stored and matched as plain data. The exact SHA1
// finds fid 21 with its name intact, a quoted always-true condition matches nothing, and a rename
// touches only fid 21.
TEST_F(FavoriteDBTest, QuotesInNamesAndSHA1sAreStoredAndMatchedIntact) {
  const std::string name = "it's \"quoted\"'; DROP TABLE file_info; --.txt";
  const std::string sha1 = "a'b\"c' OR '1'='1";
  FavoriteDB db;
  ASSERT_EQ(db.insertFile(*favourite(21, name, sha1)), 21u);
  db.insertFile(*favourite(22, "other.txt"));
  std::optional<CachedFile> bySha1 = db.fileBySHA1(sha1);
  ASSERT_TRUE(bySha1);
  EXPECT_EQ(bySha1->fileId, 21u);
  EXPECT_EQ(bySha1->fileName, name);
  EXPECT_FALSE(db.fileBySHA1("' OR '1'='1"));

  const std::string renamed = "new 'name\".txt";
  EXPECT_TRUE(db.renameWithFid(21, renamed));
  EXPECT_EQ(db.favoriteWithFid(21)->fileName, renamed);
  EXPECT_EQ(rows("select name from file_info where fid=22"),
            (std::vector<std::string>{"other.txt"}));
}

// Three favourites share one SHA1 and are inserted as 5, 9, 7; the lookup answers 9, the highest
// fid, not the first or last inserted.
TEST_F(FavoriteDBTest, SharedSHA1AnswersTheHighestFileId) {
  FavoriteDB db;
  const std::string sha1(40, 'c');
  db.insertFile(*favourite(5, "x", sha1));
  db.insertFile(*favourite(9, "y", sha1));
  db.insertFile(*favourite(7, "z", sha1));
  ASSERT_TRUE(db.fileBySHA1(sha1));
  EXPECT_EQ(db.fileBySHA1(sha1)->fileId, 9u);
}

// Builds an older file_info by hand without source and download_status, then opens FavoriteDB.
// Those two columns must be appended last with 0 in the old row, its ctime of 1.5e9 must read back
// unchanged, and the indexes sha1 and sort_desc must exist.
TEST_F(FavoriteDBTest, CreatesBothIndexesAndMigratesAnOlderTable) {
  std::filesystem::create_directories(Static::documentsPath() + "/userdata/345");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(databaseFile().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE 'file_info' ('fid' INTEGER PRIMARY KEY NOT NULL UNIQUE, "
                         "'name' VARCHAR NOT NULL, 'dir_id' INTEGER NOT NULL, 'ctime' INTEGER NOT "
                         "NULL, 'ltime' INTEGER NOT NULL, 'size' VARCHAR NOT NULL, 'length' "
                         "INTEGER NOT NULL, 'type' VARCHAR NOT NULL, 'md5' VARCHAR NOT NULL, "
                         "'sha1' VARCHAR NOT NULL, 'uid' INTEGER NOT NULL, 'sort' INTEGER DEFAULT "
                         "0, 'w' INTEGER DEFAULT 0, 'h' INTEGER DEFAULT 0);"
                         "INSERT INTO file_info VALUES (3, 'old.txt', 0, 1.5e9, 1.5e9, '1K', 10, "
                         "'txt', 'm', 's', 345, 1, 0, 0);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  FavoriteDB store;
  std::vector<std::string> columns = store.tableColumns();
  ASSERT_GE(columns.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(columns.end() - 2, columns.end()),
            (std::vector<std::string>{"source", "download_status"}));
  EXPECT_EQ(rows("select fid, source, download_status from file_info"),
            (std::vector<std::string>{"3|0|0"}));
  EXPECT_EQ(store.favoriteWithFid(3)->ctime->secondsSince1970, 1.5e9);
  // sql is not null leaves out sqlite's automatic indexes for the PRIMARY KEY and UNIQUE
  // constraints, so only created indexes are listed.
  EXPECT_EQ(rows("select name from sqlite_master where type='index' and tbl_name='file_info' "
                 "and sql is not null order by name"),
            (std::vector<std::string>{"sha1", "sort_desc"}));
}

// With no account the store stays closed: insert returns 0, the list is empty and status updates
// fail.
TEST_F(FavoriteDBTest, SignedOutStoreIsClosedAndAnswersNothing) {
  AppDelegate::resetSharedAppDelegateForTesting();
  FavoriteDB db;
  EXPECT_FALSE(db.isOpen());
  EXPECT_EQ(db.insertFile(*favourite(1, "a")), 0u);
  EXPECT_TRUE(db.favoritesList().empty());
  EXPECT_FALSE(db.updateDownloadStatus(1, 1));
}

}  // namespace
}  // namespace lumra
