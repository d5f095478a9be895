#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/FavoriteStore.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "core/UserData.h"
#include "foundation/FMDB/FMDatabase.h"
#include "foundation/FMDB/FMResultSet.h"
#include "platform/UIKit/UIAlertView.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

constexpr int kFavourites = 303;
constexpr int kUploads = 3;
constexpr int kWifiFiles = 30;

// The user database of user 10001 as the stores leave it after a while of use: 303 favourites
// (with the two indexes the list reads through), three queued uploads and thirty received files,
// then damaged the ways a disk damages it, and opened again as at the next launch.
class UserDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppDelegate::resetSharedAppDelegateForTesting();
    AppDelegate::Account account;
    account.userID = "10001";
    AppDelegate::sharedAppDelegate().setAccount(account);
    UserData::forgetCheckedDatabasesForTesting();
  }
  void TearDown() override {
    // What a run posted for the user (a notice) goes with it.
    test::runPendingWork();
    UIAlertView::resetForTesting();
    ShellServices::resetForTesting();
    UserData::forgetCheckedDatabasesForTesting();
    AppDelegate::resetSharedAppDelegateForTesting();
  }

  static std::string path() { return *UserData::folderPath() + "/userdata.sqlite"; }

  static void fill() {
    std::shared_ptr<FMDatabase> db = UserData::openDatabase();
    ASSERT_TRUE(db);
    for (const char* sql :
         {UserData::kUploadTableCreate, UserData::kFavoritesTableCreate,
          UserData::kWifiHistoryTableCreate,
          "CREATE INDEX IF NOT EXISTS 'sort_desc' ON 'file_info' ('sort' DESC, 'fid' DESC)",
          "CREATE INDEX IF NOT EXISTS 'sha1' ON 'file_info' ('sha1' ASC)", "BEGIN"}) {
      ASSERT_TRUE(db->executeUpdate(sql)) << sql;
    }
    for (int i = 1; i <= kFavourites; ++i) {
      char sha1[41];
      std::snprintf(sha1, sizeof sha1, "%040x", i * 7919);
      ASSERT_TRUE(db->executeUpdate(
          "INSERT INTO file_info (fid, name, dir_id, ctime, ltime, size, length, type, md5, sha1, "
          "uid, sort, w, h, source) VALUES (?, ?, 7, ?, ?, '1.2K', 1234, 'txt', "
          "'d41d8cd98f00b204e9800998ecf8427e', ?, '10001', ?, 0, 0, 0)",
          1000 + i, "fav" + std::to_string(i) + ".txt", 1.7e9 + i + 0.25, 1.7e9 + i + 0.25,
          std::string(sha1), i));
    }
    for (int i = 1; i <= kUploads; ++i) {
      ASSERT_TRUE(db->executeUpdate(
          "INSERT INTO upload_list (file_name, dir_id, time, task, uid, status, assets_url) "
          "VALUES (?, 0, 1700000000, '{}', '10001', 0, '')",
          "up" + std::to_string(i) + ".bin"));
    }
    for (int i = 1; i <= kWifiFiles; ++i) {
      ASSERT_TRUE(db->executeUpdate(
          "INSERT INTO wifi_transfer (name, ctime, length, uid, udn, friendlyName, modelName) "
          "VALUES (?, 1700000000, 2048, '10001', 'uuid:bob', 'Bob', 'phone')",
          "photo" + std::to_string(i) + ".jpg"));
    }
    ASSERT_TRUE(db->executeUpdate("COMMIT"));
    db->close();
    UserData::forgetCheckedDatabasesForTesting();
  }

  // The pages of the table or index `name` of that kind ("leaf", "internal"), in file order.
  static std::vector<long> pages(const std::string& name, const std::string& kind) {
    std::vector<long> numbers;
    auto db = FMDatabase::databaseWithPath(path());
    EXPECT_TRUE(db->open());
    std::unique_ptr<FMResultSet> rows = db->executeQuery(
        "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = ? ORDER BY pageno", name, kind);
    while (rows && rows->next()) numbers.push_back(rows->longForColumnIndex(0));
    rows.reset();
    db->close();
    EXPECT_FALSE(numbers.empty()) << name;
    return numbers;
  }
  static std::string page(const std::string& bytes, long n) {
    return bytes.substr(static_cast<std::size_t>(n - 1) * 4096, 4096);
  }
  static void putPage(std::string& bytes, long n, const std::string& content) {
    bytes.replace(static_cast<std::size_t>(n - 1) * 4096, 4096, content);
  }
  static void rewrite(const std::function<void(std::string&)>& change) {
    std::string bytes = test::FileBytes(path());
    change(bytes);
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << bytes;
  }
  static void zeroPage(long n) {
    rewrite([n](std::string& bytes) { putPage(bytes, n, std::string(4096, '\0')); });
  }
  static void swapPages(long a, long b) {
    rewrite([a, b](std::string& bytes) {
      const std::string first = page(bytes, a);
      putPage(bytes, a, page(bytes, b));
      putPage(bytes, b, first);
    });
  }

  // What the lists would read now, through a connection of the stores.
  struct Read {
    int favourites = 0;
    int distinctInList = 0;  // the favourites list reads through the sort index
    int distinctBySHA1 = 0;  // the cache clearing finds favourites through the sha1 index
    int foundBySHA1 = 0;     // favourites a look-up of their own SHA-1 finds
    bool listInOrder = false;
    int foreignFavourites = 0;
    int uploads = 0;
    int foreignUploads = 0;
    int wifiFiles = 0;
    int foreignWifiFiles = 0;
  };
  static Read read() {
    Read counts;
    std::shared_ptr<FMDatabase> db = UserData::openDatabase();
    if (!db) return counts;
    counts.favourites = db->intForQuery("SELECT count(*) FROM file_info");
    std::set<long> listed;
    std::unique_ptr<FMResultSet> rows =
        db->executeQuery("SELECT fid FROM file_info ORDER BY sort ASC");
    while (rows && rows->next()) listed.insert(rows->longForColumnIndex(0));
    rows.reset();
    counts.distinctInList = static_cast<int>(listed.size());
    rows = db->executeQuery("SELECT sort FROM file_info ORDER BY sort ASC");
    counts.listInOrder = true;
    for (long last = LONG_MIN; rows && rows->next();) {
      counts.listInOrder &= rows->longForColumnIndex(0) >= last;
      last = rows->longForColumnIndex(0);
    }
    rows.reset();
    counts.foundBySHA1 = db->intForQuery(
        "SELECT count(*) FROM file_info AS t NOT INDEXED WHERE EXISTS (SELECT 1 FROM file_info "
        "INDEXED BY sha1 WHERE sha1 = t.sha1 AND fid = t.fid)");
    listed.clear();
    rows = db->executeQuery("SELECT fid FROM file_info INDEXED BY sha1 ORDER BY sha1");
    while (rows && rows->next()) listed.insert(rows->longForColumnIndex(0));
    rows.reset();
    counts.distinctBySHA1 = static_cast<int>(listed.size());
    counts.foreignFavourites =
        db->intForQuery("SELECT count(*) FROM file_info WHERE name NOT LIKE 'fav%.txt'");
    counts.uploads = db->intForQuery("SELECT count(*) FROM upload_list");
    counts.foreignUploads =
        db->intForQuery("SELECT count(*) FROM upload_list WHERE file_name NOT LIKE 'up%.bin'");
    counts.wifiFiles = db->intForQuery("SELECT count(*) FROM wifi_transfer");
    counts.foreignWifiFiles =
        db->intForQuery("SELECT count(*) FROM wifi_transfer WHERE name NOT LIKE 'photo%.jpg'");
    db->close();
    return counts;
  }
  // The next launch: every file is checked again at its first opening.
  static void relaunch() { UserData::forgetCheckedDatabasesForTesting(); }

  test::TempSandbox sandbox_;
};

TEST_F(UserDataTest, ADamagedFileIsMadeAnewRowByRowIntoTheRightTables) {
  struct Case {
    const char* damage;
    std::function<void()> apply;
    int leastFavourites;
    // What the user is told was lost ("" for nothing): the table, then "partly" or "all".
    const char* told;
  };
  const Case cases[] = {
      {"a favourites leaf zeroed", [] { zeroPage(pages("file_info", "leaf")[4]); }, 270,
       "file_info partly"},
      {"the schema page zeroed", [] { zeroPage(1); }, kFavourites, ""},
      {"a page of the sort index zeroed", [] { zeroPage(pages("sort_desc", "leaf")[0]); },
       kFavourites, ""},
      {"the upload table's page swapped with a favourites leaf",
       [] { swapPages(pages("upload_list", "leaf")[0], pages("file_info", "leaf")[3]); },
       kFavourites, ""},
      {"a Wi-Fi page swapped with a favourites leaf",
       [] { swapPages(pages("wifi_transfer", "leaf")[0], pages("file_info", "leaf")[6]); },
       kFavourites, ""},
      // Well formed, so only a comparison of the index with its table finds it: what is read
      // through it shows some favourites twice and others not at all.
      {"a sha1 index leaf copied over the next",
       [] {
         const std::vector<long> leaves = pages("sha1", "leaf");
         rewrite([&](std::string& bytes) { putPage(bytes, leaves[1], page(bytes, leaves[0])); });
       },
       kFavourites, ""},
      // Well formed and in order: only the entries' digest tells, and the favourite whose key
      // changed is not found by its SHA-1.
      {"a sha1 index key changed in place, its order kept",
       [] {
         const long leaf = pages("sha1", "leaf")[0];
         rewrite([&](std::string& bytes) {
           char sha1[41];
           std::snprintf(sha1, sizeof sha1, "%040x", 7919);
           const std::size_t start = static_cast<std::size_t>(leaf - 1) * 4096;
           const std::size_t at = bytes.find(sha1, start);
           ASSERT_LT(at, start + 4096);
           bytes[at + 39] = 'e';  // still the least key
         });
       },
       kFavourites, ""},
      // Every page well formed and every count and sum the same: only the order of the entries
      // tells, and many look-ups by SHA-1 go wrong.
      {"the first two sha1 index leaves swapped",
       [] {
         const std::vector<long> leaves = pages("sha1", "leaf");
         swapPages(leaves[0], leaves[1]);
       },
       kFavourites, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    fs::remove_all(*UserData::folderPath());
    fill();
    c.apply();
    relaunch();

    const Read after = read();
    EXPECT_GE(after.favourites, c.leastFavourites);
    EXPECT_EQ(after.distinctInList, after.favourites);
    EXPECT_EQ(after.distinctBySHA1, after.favourites);
    EXPECT_EQ(after.foundBySHA1, after.favourites);
    EXPECT_TRUE(after.listInOrder);
    EXPECT_EQ(after.uploads, kUploads);
    EXPECT_EQ(after.wifiFiles, kWifiFiles);
    EXPECT_EQ(after.foreignFavourites + after.foreignUploads + after.foreignWifiFiles, 0);
    EXPECT_EQ(test::KeptCopies(path()), std::vector<std::string>{path() + ".kept-1"});
    std::optional<UserData::Remade> remade = UserData::remadeDatabase();
    ASSERT_TRUE(remade);
    std::string told;
    for (const std::string& table : remade->lostTables) told += table + " all";
    for (const std::string& table : remade->partlyLostTables) told += table + " partly";
    EXPECT_EQ(told, c.told);
    UserData::clearRemadeDatabase();

    // The file made anew passes its check: the next launch neither makes it again nor keeps
    // another copy.
    relaunch();
    const Read again = read();
    EXPECT_EQ(again.favourites, after.favourites);
    EXPECT_EQ(test::KeptCopies(path()), std::vector<std::string>{path() + ".kept-1"});
    EXPECT_FALSE(UserData::remadeDatabase());
  }
}

TEST_F(UserDataTest, ARemakeCutShortIsFinishedAtTheNextLaunch) {
  struct Case {
    const char* when;
    // Leaves the folder as the interrupted run left it, the damaged file in hand.
    std::function<void()> leave;
  };
  const Case cases[] = {
      {"killed while the new file was written",
       [] {
         fs::create_hard_link(path(), path() + ".kept-1");
         std::ofstream(path() + ".remake", std::ios::binary) << std::string(8192, 'x');
       }},
      // An earlier version made the new file in place, and noted everything lost first.
      {"killed while rows were copied into the new file in place",
       [] {
         fs::rename(path(), path() + ".kept-1");
         auto db = FMDatabase::databaseWithPath(path());
         ASSERT_TRUE(db->open());
         ASSERT_TRUE(db->executeUpdate(UserData::kUploadTableCreate));
         db->close();
         std::ofstream(*UserData::folderPath() + "/userdata.sqlite.remade")
             << "file_info\nupload_list\nwifi_transfer\n";
       }},
      {"the disk was full",
       [] {
         relaunch();
         const std::string damaged = test::FileBytes(path());
         test::WithFullDisk(16384, [&] { EXPECT_FALSE(UserData::openDatabase()); });
         EXPECT_TRUE(test::FileBytes(path()) == damaged) << "the damaged file stays until replaced";
         EXPECT_FALSE(UserData::remadeDatabase()) << "nothing told lost";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    fs::remove_all(*UserData::folderPath());
    fill();
    zeroPage(pages("file_info", "leaf")[4]);
    c.leave();
    relaunch();

    const Read after = read();
    EXPECT_GE(after.favourites, 270);
    EXPECT_EQ(after.uploads, kUploads);
    EXPECT_EQ(after.wifiFiles, kWifiFiles);
    EXPECT_FALSE(fs::exists(path() + ".remake"));
    EXPECT_EQ(test::KeptCopies(path()), std::vector<std::string>{path() + ".kept-1"});
    std::optional<UserData::Remade> remade = UserData::remadeDatabase();
    ASSERT_TRUE(remade);
    EXPECT_TRUE(remade->lostTables.empty());
    EXPECT_EQ(remade->partlyLostTables, std::vector<std::string>{UserData::kFavoritesTable});
  }
}

TEST_F(UserDataTest, ARemakeThatDoesNotFitOnTheDiskIsToldOnceARun) {
  fill();
  zeroPage(pages("file_info", "leaf")[4]);
  relaunch();
  auto told = [] {
    test::runPendingWork();
    int shown = 0;
    for (const auto& alert : UIAlertView::visibleAlertViews()) {
      shown += alert->message == UserData::kNotRemadeNotice;
      alert->dismissWithClickedButtonIndex(0, false);
    }
    return shown;
  };
  test::WithFullDisk(16384, [&] {
    // Every store that opens the file in the run finds it closed; the user hears of it once.
    for (int opening = 0; opening < 3; ++opening) EXPECT_FALSE(UserData::openDatabase());
    EXPECT_EQ(told(), 1);
  });
  // Space freed: the next launch makes it anew, and says nothing of space.
  relaunch();
  EXPECT_GE(read().favourites, 270);
  EXPECT_EQ(told(), 0);
  EXPECT_TRUE(UserData::remadeDatabase());
}

TEST_F(UserDataTest, AKeptCopyThatHeldLostRowsOutlivesLaterRemakes) {
  fill();
  zeroPage(pages("file_info", "leaf")[4]);
  relaunch();
  ASSERT_GE(read().favourites, 270);
  const std::string lossy = test::FileBytes(path() + ".kept-1");
  // Three later damages that cost nothing: only the newest two of their copies stay.
  for (int damage = 0; damage < 3; ++damage) {
    zeroPage(pages("sha1", "leaf")[0]);
    relaunch();
    ASSERT_GE(read().favourites, 270);
  }
  EXPECT_EQ(test::KeptCopies(path()),
            (std::vector<std::string>{path() + ".kept-1", path() + ".kept-3", path() + ".kept-4"}));
  EXPECT_TRUE(test::FileBytes(path() + ".kept-1") == lossy);
}

// The favourites store's look-up: through the sha1 index.
class IndexedFavorites : public FavoriteStore {
 public:
  std::optional<CachedFile> fileBySHA1(const std::string& sha1) override {
    std::shared_ptr<FMDatabase> db = UserData::openDatabase();
    std::unique_ptr<FMResultSet> rows =
        db ? db->executeQuery("SELECT fid FROM file_info WHERE sha1 = ? ORDER BY fid DESC", sha1)
           : nullptr;
    if (!rows || !rows->next()) return std::nullopt;
    CachedFile file;
    file.fileId = static_cast<std::uint64_t>(rows->longLongIntForColumnIndex(0));
    file.fileSHA1 = sha1;
    return file;
  }
  bool renameWithFid(std::uint64_t, const std::string&) override { return false; }
};

TEST_F(UserDataTest, CacheClearingKeepsEveryStarredCopyWhateverTheIndexSays) {
  fill();
  ASSERT_EQ(read().foundBySHA1, kFavourites);
  // Damaged after this run's check, so it stays damaged until the next launch: out of order, and
  // (a leaf copied over the next) missing the SHA-1s of a leaf, which a read that covers its
  // column through the index would miss.
  const std::vector<long> leaves = pages("sha1", "leaf");
  swapPages(leaves[0], leaves[1]);
  rewrite([&](std::string& bytes) { putPage(bytes, leaves[2], page(bytes, leaves[0])); });
  ShellServices::shared().makeFavoriteDB = [] { return std::make_unique<IndexedFavorites>(); };
  const std::string files = *UserData::folderPath() + "/cache/files/";
  std::vector<std::string> starred;
  for (int i = 1; i <= kFavourites; ++i) {
    char sha1[41];
    std::snprintf(sha1, sizeof sha1, "%040x", i * 7919);
    starred.push_back(files + sha1);
  }
  const std::string other = files + std::string(40, 'e');
  for (const std::string& folder : starred) fs::create_directories(folder);
  fs::create_directories(other);
  std::ofstream(other + "/other.txt") << "x";

  Static::clearCache();

  EXPECT_EQ(std::count_if(starred.begin(), starred.end(),
                          [](const std::string& folder) { return fs::exists(folder); }),
            kFavourites);
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(UserDataTest, TenLossyRemakesKeepOnlyTheNewestFewCopies) {
  for (int damage = 1; damage <= 10; ++damage) {
    SCOPED_TRACE(damage);
    fs::remove(path());
    fill();
    zeroPage(pages("file_info", "leaf")[4]);
    relaunch();
    ASSERT_GE(read().favourites, 270);
    ASSERT_TRUE(UserData::remadeDatabase());
  }
  const std::vector<std::string> kept = test::KeptCopies(path());
  EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()),
            (std::set<std::string>{path() + ".kept-8", path() + ".kept-9", path() + ".kept-10"}));
}

}  // namespace
}  // namespace lumra
