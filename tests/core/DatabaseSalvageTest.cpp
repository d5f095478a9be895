#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/DatabaseSalvage.h"
#include "core/Static.h"
#include "core/UserData.h"
#include "foundation/FMDB/FMDatabase.h"
#include "foundation/FMDB/FMResultSet.h"
#include "platform/UIKit/UIAlertView.h"
#include "tests/support/CraftedPages.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

constexpr long kPageSize = 4096;
constexpr int kKeptFavourites = 228;
constexpr int kQueuedUploads = 3;
constexpr int kReceivedFiles = 81;
// Zero pages put before crafted ones, making the file larger than 1 MB.
constexpr std::size_t kFillerPages = 300;

// The user database as the stores leave it: 303 favourites of which 75 were deleted again (their
// pages are on the free list), three queued uploads and 81 received files (enough for the Wi-Fi
// table to have an interior root). Each case damages it where the salvage must not trust one
// small piece of the file, and the next launch must bring back every row still on disk.
class DatabaseSalvageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppDelegate::resetSharedAppDelegateForTesting();
    AppDelegate::Account account;
    account.userID = "10002";
    AppDelegate::sharedAppDelegate().setAccount(account);
    UserData::forgetCheckedDatabasesForTesting();
  }
  void TearDown() override {
    UserData::forgetCheckedDatabasesForTesting();
    AppDelegate::resetSharedAppDelegateForTesting();
  }

  static std::string path() { return *UserData::folderPath() + "/userdata.sqlite"; }

  // uploads: queued uploads, each with a task text of taskBytes.
  static void fill(int uploads = kQueuedUploads, std::size_t taskBytes = 2) {
    std::shared_ptr<FMDatabase> db = UserData::openDatabase();
    ASSERT_TRUE(db);
    for (const char* sql : {UserData::kUploadTableCreate, UserData::kFavoritesTableCreate,
                            UserData::kWifiHistoryTableCreate, UserData::kFavoritesSortIndexCreate,
                            UserData::kFavoritesSHA1IndexCreate, "BEGIN"}) {
      ASSERT_TRUE(db->executeUpdate(sql)) << sql;
    }
    for (int i = 1; i <= kKeptFavourites + 75; ++i) {
      char sha1[41];
      std::snprintf(sha1, sizeof sha1, "%040x", i * 7919);
      ASSERT_TRUE(db->executeUpdate(
          "INSERT INTO file_info (fid, name, dir_id, ctime, ltime, size, length, type, md5, sha1, "
          "uid, sort, w, h, source) VALUES (?, ?, 7, ?, ?, '1.2K', 1234, 'txt', "
          "'d41d8cd98f00b204e9800998ecf8427e', ?, '10002', ?, 0, 0, 0)",
          1000 + i, "fav" + std::to_string(i) + ".txt", 1.7e9 + i, 1.7e9 + i, std::string(sha1),
          i));
    }
    for (int i = 1; i <= uploads; ++i) {
      ASSERT_TRUE(db->executeUpdate(
          "INSERT INTO upload_list (file_name, dir_id, time, task, uid, status, assets_url) "
          "VALUES (?, 0, 1700000000, ?, '10002', 0, '')",
          "up" + std::to_string(i) + ".bin", std::string(taskBytes, 'x')));
    }
    for (int i = 1; i <= kReceivedFiles; ++i) {
      ASSERT_TRUE(db->executeUpdate(
          "INSERT INTO wifi_transfer (name, ctime, length, uid, udn, friendlyName, modelName) "
          "VALUES (?, 1700000000, 2048, '10002', 'uuid:bob', 'Bob', 'phone')",
          "received photo number " + std::to_string(i) + ".jpg"));
    }
    ASSERT_TRUE(db->executeUpdate("COMMIT"));
    // The newest 75 deleted again: their pages go on the free list.
    ASSERT_TRUE(db->executeUpdate("DELETE FROM file_info WHERE fid > ?", 1000 + kKeptFavourites));
    db->close();
    UserData::forgetCheckedDatabasesForTesting();
  }

  static long rootPage(const std::string& name) {
    auto db = FMDatabase::databaseWithPath(path());
    EXPECT_TRUE(db->open());
    const long root = db->longForQuery("SELECT rootpage FROM sqlite_master WHERE name = ?", name);
    db->close();
    EXPECT_GT(root, 0) << name;
    return root;
  }
  // The leaves of the table or index `name`, in file order.
  static std::vector<long> leaves(const std::string& name) {
    std::vector<long> numbers;
    auto db = FMDatabase::databaseWithPath(path());
    EXPECT_TRUE(db->open());
    std::unique_ptr<FMResultSet> rows = db->executeQuery(
        "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno", name);
    while (rows && rows->next()) numbers.push_back(rows->longForColumnIndex(0));
    rows.reset();
    db->close();
    EXPECT_FALSE(numbers.empty()) << name;
    return numbers;
  }

  static void rewrite(const std::function<void(std::string&)>& change) {
    std::string bytes = test::FileBytes(path());
    change(bytes);
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string page(const std::string& bytes, long n) {
    return bytes.substr(static_cast<std::size_t>(n - 1) * kPageSize, kPageSize);
  }
  static void putPage(std::string& bytes, long n, const std::string& content) {
    bytes.replace(static_cast<std::size_t>(n - 1) * kPageSize, kPageSize, content);
  }
  static void swapPages(long a, long b) {
    rewrite([a, b](std::string& bytes) {
      const std::string first = page(bytes, a);
      putPage(bytes, a, page(bytes, b));
      putPage(bytes, b, first);
    });
  }
  static void zeroPage(long n) {
    rewrite([n](std::string& bytes) { putPage(bytes, n, std::string(kPageSize, '\0')); });
  }
  // The schema names each tree by the other's root.
  static void swapSchemaRoots(const std::string& a, const std::string& b) {
    const long rootA = rootPage(a), rootB = rootPage(b);
    auto db = FMDatabase::databaseWithPath(path());
    ASSERT_TRUE(db->open());
    ASSERT_TRUE(db->executeUpdate("PRAGMA writable_schema = ON"));
    ASSERT_TRUE(
        db->executeUpdate("UPDATE sqlite_master SET rootpage = CASE name WHEN ? THEN ? ELSE ? END "
                          "WHERE name IN (?, ?)",
                          a, rootB, rootA, a, b));
    db->close();
  }
  static void pointFreeListAt(long n) {
    rewrite([n](std::string& bytes) { test::Put32(bytes, 32, static_cast<std::uint32_t>(n)); });
  }
  // Pages put after the file's last one, and an index page zeroed so that the launch's check
  // finds damage and the file is salvaged.
  static void appendPages(const std::vector<std::string>& pages) {
    const long sortLeaf = leaves("sort_desc").front();
    rewrite([&](std::string& bytes) {
      putPage(bytes, sortLeaf, std::string(kPageSize, '\0'));
      for (const std::string& p : pages) bytes += p;
    });
  }
  static long pageCount() { return static_cast<long>(fs::file_size(path()) / kPageSize); }

  static std::uint32_t get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  }
  static std::size_t get16(const std::string& bytes, std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) << 8 |
           static_cast<unsigned char>(bytes[at + 1]);
  }
  // The number of cells on page n.
  static std::size_t cellCount(long n) {
    return get16(test::FileBytes(path()), static_cast<std::size_t>(n - 1) * kPageSize + 3);
  }
  // One bit of the stored CREATE statement flipped where `text` stands in it.
  static void flipSchemaBit(const std::string& text, std::size_t at, unsigned char bit) {
    rewrite([&](std::string& bytes) {
      const std::size_t found = bytes.find(text);
      ASSERT_NE(found, std::string::npos) << text;
      ASSERT_LT(found, static_cast<std::size_t>(kPageSize)) << "on the schema page";
      bytes[found + at] = static_cast<char>(bytes[found + at] ^ bit);
    });
  }
  // The page whose content goes to each next one, the last's to the first.
  static void rotatePages(const std::vector<long>& numbers) {
    rewrite([&](std::string& bytes) {
      std::vector<std::string> contents;
      for (long n : numbers) contents.push_back(page(bytes, n));
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        putPage(bytes, numbers[(i + 1) % numbers.size()], contents[i]);
      }
    });
  }
  // The child named by the first cell of the interior page n made `child`.
  static void pointFirstChildAt(long n, long child) {
    rewrite([&](std::string& bytes) {
      const std::size_t start = static_cast<std::size_t>(n - 1) * kPageSize;
      ASSERT_EQ(bytes[start], 5) << "a table interior page";
      test::Put32(bytes, start + get16(bytes, start + 12), static_cast<std::uint32_t>(child));
    });
  }
  static std::uint64_t varint(const std::string& bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[at++]);
      if (i == 8) return value << 8 | byte;
      value = value << 7 | (byte & 0x7f);
      if (!(byte & 0x80)) break;
    }
    return value;
  }
  // Where the overflow pointer of favourite fid's cell stands in the file.
  static std::size_t overflowPointerOf(std::int64_t fid) {
    const std::string bytes = test::FileBytes(path());
    for (long leaf : leaves("file_info")) {
      const auto start = static_cast<std::size_t>(leaf - 1) * kPageSize;
      for (std::size_t i = 0, n = get16(bytes, start + 3); i < n; ++i) {
        std::size_t at = start + get16(bytes, start + 8 + 2 * i);
        const std::uint64_t payload = varint(bytes, at);
        if (static_cast<std::int64_t>(varint(bytes, at)) != fid) continue;
        // How much of the payload the leaf holds, as the file format lays it out.
        const std::uint64_t most = kPageSize - 35, least = (kPageSize - 12) * 32 / 255 - 23;
        EXPECT_GT(payload, most) << fid << " does not overflow";
        const std::uint64_t local = least + (payload - least) % (kPageSize - 4);
        return at + (local <= most ? local : least);
      }
    }
    ADD_FAILURE() << fid << " not found";
    return 0;
  }
  // A page on the free list that is not one of its trunks.
  static long freeLeafPage() {
    const std::string bytes = test::FileBytes(path());
    const std::uint32_t trunk = get32(bytes, 32);
    EXPECT_GT(trunk, 0u);
    const std::size_t start = static_cast<std::size_t>(trunk - 1) * kPageSize;
    EXPECT_GT(get32(bytes, start + 4), 0u);
    return get32(bytes, start + 8);
  }

  // The rows of each table, as "favourites uploads wifi foreign".
  static std::string rowCounts(FMDatabase& db) {
    return std::to_string(db.intForQuery("SELECT count(*) FROM file_info")) + " " +
           std::to_string(db.intForQuery("SELECT count(*) FROM upload_list")) + " " +
           std::to_string(db.intForQuery("SELECT count(*) FROM wifi_transfer")) + " " +
           std::to_string(db.intForQuery(
               "SELECT (SELECT count(*) FROM file_info WHERE name NOT LIKE 'fav%.txt' OR fid > ?) "
               "+ "
               "(SELECT count(*) FROM upload_list WHERE file_name NOT LIKE 'up%.bin') + "
               "(SELECT count(*) FROM wifi_transfer WHERE name NOT LIKE 'received photo %')",
               1000 + kKeptFavourites));
  }
  // Every favourite as "fid name size length md5 sha1", one a line.
  static std::string favourites(FMDatabase& db) {
    std::string text;
    std::unique_ptr<FMResultSet> rows =
        db.executeQuery("SELECT fid, name, size, length, md5, sha1 FROM file_info ORDER BY fid");
    while (rows && rows->next()) {
      for (int i = 0; i < 6; ++i) text += rows->stringForColumnIndex(i).value_or("NULL") + " ";
      text.back() = '\n';
    }
    return text;
  }

  // What the next launch brings back (by default rowCounts), then " | told", read in a copy of
  // the process so that a salvage that grows without bound fails the case, not the run.
  static std::string nextLaunch(std::string (*read)(FMDatabase&) = rowCounts) {
    std::optional<std::string> seen = test::RunApart([read] {
      UserData::forgetCheckedDatabasesForTesting();
      std::shared_ptr<FMDatabase> db = UserData::openDatabase();
      if (!db) return std::string("not opened");
      std::string text = read(*db) + " |";
      db->close();
      if (std::optional<UserData::Remade> remade = UserData::remadeDatabase()) {
        for (const std::string& table : remade->lostTables) text += " " + table + " all";
        for (const std::string& table : remade->partlyLostTables) text += " " + table + " partly";
      } else {
        text += " not remade";
      }
      return text;
    });
    return seen.value_or("did not finish");
  }

  test::TempSandbox sandbox_;
};

const std::string kEveryRow = std::to_string(kKeptFavourites) + " " +
                              std::to_string(kQueuedUploads) + " " +
                              std::to_string(kReceivedFiles) + " 0 |";

TEST_F(DatabaseSalvageTest, EveryRowOnDiskComesBackAndOnlyRowsNotFoundAreToldLost) {
  struct Case {
    const char* damage;
    std::function<void()> apply;
    std::string expected;
  };
  const Case cases[] = {
      {"sqlite_sequence's page traded places with the favourites' root",
       [] { swapPages(rootPage("sqlite_sequence"), rootPage("file_info")); }, kEveryRow},
      {"sqlite_sequence's page traded places with the uploads' root",
       [] { swapPages(rootPage("sqlite_sequence"), rootPage("upload_list")); }, kEveryRow},
      {"sqlite_sequence's page traded places with the Wi-Fi root",
       [] { swapPages(rootPage("sqlite_sequence"), rootPage("wifi_transfer")); }, kEveryRow},
      {"the schema's roots of sqlite_sequence and the favourites swapped",
       [] { swapSchemaRoots("sqlite_sequence", "file_info"); }, kEveryRow},
      {"the schema's roots of sqlite_sequence and the Wi-Fi history swapped",
       [] { swapSchemaRoots("sqlite_sequence", "wifi_transfer"); }, kEveryRow},
      {"the schema's roots of the favourites and their sha1 index swapped",
       [] { swapSchemaRoots("file_info", "sha1"); }, kEveryRow},
      {"the free list's head at a live favourites leaf",
       [] { pointFreeListAt(leaves("file_info")[2]); }, kEveryRow},
      {"the free list's head at the live Wi-Fi leaf",
       [] { pointFreeListAt(leaves("wifi_transfer").back()); }, kEveryRow},
      {"the free list's head at the uploads' leaf",
       [] { pointFreeListAt(rootPage("upload_list")); }, kEveryRow},
      {"the Wi-Fi history's interior root zeroed", [] { zeroPage(rootPage("wifi_transfer")); },
       kEveryRow},
      // The index's root, lost, is still known as the index's: no row of any table stood on it,
      // so the Wi-Fi leaves found without their root are all of them.
      {"the Wi-Fi root and the sort index's root zeroed",
       [] {
         const long sortRoot = rootPage("sort_desc");
         zeroPage(rootPage("wifi_transfer"));
         zeroPage(sortRoot);
       },
       kEveryRow},
      // A free list that does not read whole names no page free: the Wi-Fi leaves, reached only
      // as pages no walk reached, are not skipped as free. The freed pages are then unknown, and
      // any of them may have been a Wi-Fi leaf under the lost root: told so.
      {"the Wi-Fi root zeroed and the free list's head at a Wi-Fi leaf",
       [] {
         const long leaf = leaves("wifi_transfer").front();
         zeroPage(rootPage("wifi_transfer"));
         pointFreeListAt(leaf);
       },
       kEveryRow + " wifi_transfer partly"},
      // A free list that reads whole, with the count the header gives, may still name a live page
      // in place of a freed one: the tree that names it reads it.
      {"the free list, whole, naming a live favourites leaf in place of a freed page",
       [] {
         const long leaf = leaves("file_info")[2];
         const long freed = freeLeafPage();
         rewrite([&](std::string& bytes) {
           const std::size_t trunk = static_cast<std::size_t>(get32(bytes, 32) - 1) * kPageSize;
           ASSERT_EQ(get32(bytes, trunk + 8), static_cast<std::uint32_t>(freed));
           test::Put32(bytes, trunk + 8, static_cast<std::uint32_t>(leaf));
         });
       },
       kEveryRow},
      // The lost root leaves the Wi-Fi leaves unreached when a damaged row's overflow names one:
      // that leaf is still read for rows, and the damaged row may have been any table's.
      {"the Wi-Fi root zeroed and the sort index's page made a leaf overflowing onto a Wi-Fi leaf",
       [] {
         const auto wifiLeaf = static_cast<std::uint32_t>(leaves("wifi_transfer").front());
         const long sortLeaf = leaves("sort_desc").front();
         zeroPage(rootPage("wifi_transfer"));
         rewrite([&](std::string& bytes) {
           putPage(bytes, sortLeaf, test::CraftedLeaf(1, test::ChainPayload(1), wifiLeaf));
         });
       },
       kEveryRow + " wifi_transfer partly"},
      // A later version's tables make the schema a tree of several pages; the last of its leaves
      // traded places with the uploads' root. The uploads' rows are then read by the schema's
      // walk, as strays among its entries, and still go to their table; the leaf that held them
      // is the table's, found whole elsewhere, so nothing is told lost.
      {"a schema of several pages whose last leaf traded places with the uploads' root",
       [] {
         {
           auto db = FMDatabase::databaseWithPath(path());
           ASSERT_TRUE(db->open());
           for (int i = 1; i <= 60; ++i) {
             ASSERT_TRUE(db->executeUpdate("CREATE TABLE later_" + std::to_string(i) +
                                           " (note TEXT, " + std::string(150, 'x') + " TEXT)"));
           }
           db->close();
         }
         const long uploads = rootPage("upload_list");
         auto db = FMDatabase::databaseWithPath(path());
         ASSERT_TRUE(db->open());
         const long schemaLeaf = db->longForQuery(
             "SELECT max(pageno) FROM dbstat WHERE name IN ('sqlite_master', 'sqlite_schema') "
             "AND pagetype = 'leaf'");
         db->close();
         ASSERT_GT(schemaLeaf, 1);
         swapPages(schemaLeaf, uploads);
       },
       kEveryRow},
      // Nothing on disk holds those rows any more: that much is lost, and said.
      {"the uploads' only page zeroed", [] { zeroPage(rootPage("upload_list")); },
       std::to_string(kKeptFavourites) + " 0 " + std::to_string(kReceivedFiles) +
           " 0 | upload_list all"},
      // Past 1 MB, so that a record read once for each pointer, or a looping page read for each
      // cell, would cost more than the 1 GiB the case may take.
      {"a leaf of 1,000 cell pointers at one cell whose NULL record loops on one overflow page",
       [] {
         const auto leaf = static_cast<std::uint32_t>(pageCount() + kFillerPages + 1);
         std::vector<std::string> pages(kFillerPages, std::string(kPageSize, '\0'));
         pages.push_back(test::CraftedLeaf(1000, test::ChainPayload(leaf - 1), leaf + 1));
         pages.push_back(test::ZeroOverflowPage(leaf + 1));
         appendPages(pages);
       },
       kEveryRow},
      {"125 leaves of eight cells whose NULL records all go on onto one looping overflow page",
       [] {
         const auto first = static_cast<std::uint32_t>(pageCount() + kFillerPages + 1);
         const std::uint32_t overflow = first + 125;
         std::vector<std::string> pages(kFillerPages, std::string(kPageSize, '\0'));
         for (int i = 0; i < 125; ++i) {
           pages.push_back(test::CraftedLeafOfCells(8, test::ChainPayload(first - 1), overflow));
         }
         pages.push_back(test::ZeroOverflowPage(overflow));
         appendPages(pages);
       },
       kEveryRow},
      {"a record of 20 million NULLs on a chain of its own pages",
       [] {
         const auto leaf = static_cast<std::uint32_t>(pageCount() + 1);
         const std::uint32_t chain = 20'000'000 / (kPageSize - 4);
         std::vector<std::string> pages{test::CraftedLeaf(1, test::ChainPayload(chain), leaf + 1)};
         for (std::uint32_t i = 1; i <= chain; ++i) {
           pages.push_back(test::ZeroOverflowPage(i < chain ? leaf + 1 + i : 0));
         }
         appendPages(pages);
       },
       kEveryRow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    fs::remove_all(*UserData::folderPath());
    fill();
    ASSERT_EQ(nextLaunch(), kEveryRow + " not remade");
    c.apply();
    EXPECT_EQ(nextLaunch(), c.expected);
  }
}

// Each case damages one header field, one byte of a stored statement or the place of a page:
// every row still on disk comes back, and the alert names exactly the tables that lost rows.
TEST_F(DatabaseSalvageTest, NoHeaderFieldSchemaByteOrPagePlaceCostsRowsOrIsToldUntrue) {
  struct Case {
    const char* damage;
    // Damages the file; what the next launch must bring back and tell.
    std::function<std::string()> apply;
  };
  auto pageSizeField = [](std::uint32_t size) {
    return [size] {
      rewrite([size](std::string& bytes) {
        bytes[16] = static_cast<char>(size >> 8);
        bytes[17] = static_cast<char>(size & 0xff);
      });
      return kEveryRow;
    };
  };
  const Case cases[] = {
      {"the header's page size 512, every page intact", pageSizeField(512)},
      {"the header's page size 16384, every page intact", pageSizeField(16384)},
      {"one bit of the favourites' stored statement: 'fid' INTEGEZ",
       [] {
         flipSchemaBit("'fid' INTEGER", 12, 0x08);
         return kEveryRow;
       }},
      {"one bit of the Wi-Fi history's stored statement: 'id' INTEGEZ",
       [] {
         flipSchemaBit("'wifi_transfer' ('id' INTEGER", 28, 0x08);
         return kEveryRow;
       }},
      {"one bit of the auto-vacuum field (byte 55)",
       [] {
         rewrite([](std::string& bytes) { bytes[55] = static_cast<char>(bytes[55] ^ 1); });
         return kEveryRow;
       }},
      {"a favourites leaf swapped with the leaf of their fid index",
       [] {
         swapPages(leaves("file_info")[5], rootPage("sqlite_autoindex_file_info_1"));
         return kEveryRow;
       }},
      {"the favourites root's first child pointing at a Wi-Fi leaf",
       [] {
         pointFirstChildAt(rootPage("file_info"), leaves("wifi_transfer").front());
         return kEveryRow;
       }},
      {"three pages rotated: a favourites leaf, a Wi-Fi leaf, the fid index's leaf",
       [] {
         rotatePages({leaves("file_info")[2], leaves("wifi_transfer").front(),
                      rootPage("sqlite_autoindex_file_info_1")});
         return kEveryRow;
       }},
      {"a favourites leaf holding a Wi-Fi leaf's bytes, its own on a free page",
       [] {
         const long own = leaves("file_info")[3];
         const long wifi = leaves("wifi_transfer").front();
         const long free = freeLeafPage();
         const std::size_t lost = cellCount(own);
         rewrite([&](std::string& bytes) {
           putPage(bytes, free, page(bytes, own));
           putPage(bytes, own, page(bytes, wifi));
         });
         return std::to_string(kKeptFavourites - static_cast<int>(lost)) + " " +
                std::to_string(kQueuedUploads) + " " + std::to_string(kReceivedFiles) +
                " 0 | file_info partly";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    fs::remove_all(*UserData::folderPath());
    fill();
    ASSERT_EQ(nextLaunch(), kEveryRow + " not remade");
    const std::string expected = c.apply();
    EXPECT_EQ(nextLaunch(), expected);
  }
}

// The cache clearing of the launch that remakes the file keeps the copy of every favourite.
TEST_F(DatabaseSalvageTest, CacheClearingAfterARemakeKeepsEveryStarredCopy) {
  struct Case {
    const char* damage;
    std::function<void()> apply;
  };
  const Case cases[] = {
      {"the header's page size 512",
       [] {
         rewrite([](std::string& bytes) {
           bytes[16] = 2;
           bytes[17] = 0;
         });
       }},
      {"'fid' INTEGEZ in the favourites' stored statement",
       [] { flipSchemaBit("'fid' INTEGER", 12, 0x08); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    fs::remove_all(*UserData::folderPath());
    fill();
    const std::string files = *UserData::folderPath() + "/cache/files/";
    std::vector<std::string> starred;
    for (int i = 1; i <= kKeptFavourites; ++i) {
      char sha1[41];
      std::snprintf(sha1, sizeof sha1, "%040x", i * 7919);
      starred.push_back(files + sha1);
      fs::create_directories(starred.back());
    }
    const std::string other = files + std::string(40, 'e');
    fs::create_directories(other);
    c.apply();
    UserData::forgetCheckedDatabasesForTesting();

    Static::clearCache();
    test::runPendingWork();
    UIAlertView::resetForTesting();

    EXPECT_EQ(std::count_if(starred.begin(), starred.end(),
                            [](const std::string& folder) { return fs::exists(folder); }),
              kKeptFavourites);
    EXPECT_FALSE(fs::exists(other));
  }
}

// A leaf's cells as the salvage reads them: each cell once, however often its pointer is given,
// and none that runs over the start of another, so that a page never yields more than its own
// bytes hold. Rows the launch would judge by id and drop alike, counted here as read.
TEST_F(DatabaseSalvageTest, ALeafYieldsEachCellOnceAndNoneOverlapping) {
  // Row 2's cell (payload 3, row id 2, one small integer), hidden in row 1's blob when overlapping.
  const std::string small("\x03\x02\x02\x01\x05", 5);
  struct Case {
    const char* leaf;
    std::vector<std::size_t> pointers;
    std::vector<std::pair<std::size_t, std::string>> cells;
    std::vector<std::int64_t> rowids;
  };
  const Case cases[] = {
      {"2,000 cell pointers at one cell",
       std::vector<std::size_t>(2000, 4090),
       {{4090, small}},
       {2}},
      {"row 1's cell running over row 2's, which its blob holds",
       {3000, 3006},
       {{3000, std::string("\x0c\x01\x02\x20\0\0", 6) + small + std::string(3, '\0')}},
       {2}},
  };
  fill();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    std::string leaf(kPageSize, '\0');
    leaf[0] = 13;
    test::Put16(leaf, 3, c.pointers.size());
    test::Put16(leaf, 5, c.cells.front().first);
    for (std::size_t i = 0; i < c.pointers.size(); ++i) test::Put16(leaf, 8 + 2 * i, c.pointers[i]);
    for (const auto& [at, cell] : c.cells) leaf.replace(at, cell.size(), cell);
    std::string bytes = test::FileBytes(path());
    const auto number = static_cast<std::uint32_t>(bytes.size() / kPageSize + 1);
    DatabaseSalvage salvage(bytes + leaf);
    const DatabaseSalvage::Tree tree = salvage.walk(number);
    std::vector<std::int64_t> rowids;
    for (const DatabaseSalvage::Row& row : tree.rows) rowids.push_back(row.rowid);
    EXPECT_EQ(rowids, c.rowids);
    EXPECT_FALSE(tree.whole);
  }
}

// The salvage takes a page on the free list for live when the live tree names it and it reads as
// a b-tree page: sound only while freed pages hold nothing, as every connection to the file
// leaves them, whatever the library's default.
TEST_F(DatabaseSalvageTest, FreedPagesHoldNoRows) {
  {
    std::shared_ptr<FMDatabase> db = UserData::openDatabase();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->intForQuery("PRAGMA secure_delete"), 1);
    db->close();
  }
  fill();
  const std::string bytes = test::FileBytes(path());
  EXPECT_NE(bytes.find("fav" + std::to_string(kKeptFavourites) + ".txt"), std::string::npos);
  for (int fid = kKeptFavourites + 1; fid <= kKeptFavourites + 75; ++fid) {
    ASSERT_EQ(bytes.find("fav" + std::to_string(fid) + ".txt"), std::string::npos) << fid;
  }
}

TEST_F(DatabaseSalvageTest, RowsWrittenBackDoNotPassForAllTheUploadsWhenTheLastIdIsLost) {
  // Uploads over several leaves: one leaf and sqlite_sequence's page lost.
  fill(40, 300);
  zeroPage(leaves("upload_list")[1]);
  zeroPage(rootPage("sqlite_sequence"));
  const std::string told = nextLaunch();
  EXPECT_NE(told.find("upload_list partly"), std::string::npos) << told;
  // No sequence stands for the last id handed out: none written from the rows that came back.
  auto db = FMDatabase::databaseWithPath(path());
  ASSERT_TRUE(db->open());
  const int back = db->intForQuery("SELECT count(*) FROM upload_list");
  EXPECT_GT(back, 0);
  EXPECT_LT(back, 40);
  EXPECT_EQ(db->intForQuery("SELECT count(*) FROM sqlite_sequence WHERE name = 'upload_list'"), 0);
  db->close();
}

// Favourites long enough to go on onto overflow pages, one cell's overflow pointer naming the
// chain of another: the row put together first from that chain would wear the other's size and
// digests, whichever of the two pointers is damaged. Neither comes back, the alert tells that
// some were lost, and every other row comes back as it was.
TEST_F(DatabaseSalvageTest, TwoRowsNamingOneOverflowChainNeitherComesBack) {
  struct Case {
    std::int64_t damaged, named;
  };
  for (const Case c : {Case{5004, 5005}, Case{5005, 5004}}) {
    SCOPED_TRACE(c.damaged);
    fs::remove_all(*UserData::folderPath());
    fill();
    {
      std::shared_ptr<FMDatabase> db = UserData::openDatabase();
      ASSERT_TRUE(db);
      for (int fid = 5001; fid <= 5010; ++fid) {
        char sha1[41];
        std::snprintf(sha1, sizeof sha1, "%040x", fid * 104729);
        ASSERT_TRUE(db->executeUpdate(
            "INSERT INTO file_info (fid, name, dir_id, ctime, ltime, size, length, type, md5, "
            "sha1, uid, sort, w, h, source) VALUES (?, ?, 7, 1700000000, 1700000000, ?, ?, 'bin', "
            "?, ?, '10002', ?, 0, 0, 0)",
            fid, "long" + std::to_string(fid) + std::string(5000, 'n') + ".bin",
            std::to_string(fid % 10) + ".0M", fid * 1000, std::string(sha1 + 8), std::string(sha1),
            fid));
      }
      db->close();
      UserData::forgetCheckedDatabasesForTesting();
    }
    const std::string before = nextLaunch(favourites);
    ASSERT_EQ(before.substr(before.rfind(" |")), " | not remade");
    std::string expected;
    std::istringstream lines(before.substr(0, before.rfind(" |")));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("5004 ") && !line.starts_with("5005 ")) expected += line + "\n";
    }
    const std::size_t damaged = overflowPointerOf(c.damaged);
    const std::size_t named = overflowPointerOf(c.named);
    rewrite([&](std::string& bytes) {
      test::Put32(bytes, damaged, get32(bytes, named));
      // An index page zeroed as well, so that the launch's check finds damage however the
      // library reads the shared chain.
      putPage(bytes, leaves("sort_desc").front(), std::string(kPageSize, '\0'));
    });
    EXPECT_EQ(nextLaunch(favourites), expected + " | file_info partly");
  }
}

// Each favourites leaf in turn with its cell count off, raised or lowered. Raised, the count names
// pointers past the array, to zeros or stale places, and the cells of the others fill the page;
// lowered, the last cells go unnamed though their pointers still stand in the array, and naming
// them fills the page. Either way nothing was lost: every favourite comes back as it was, and
// nothing is told.
TEST_F(DatabaseSalvageTest, ACellCountOffLosesNothingAndTellsNothing) {
  fill();
  const std::string before = nextLaunch(favourites);
  ASSERT_EQ(before.substr(before.rfind(" |")), " | not remade");
  const std::string every = before.substr(0, before.rfind(" |")) + " |";
  for (int off : {1, -1, 8, -16}) {
    for (long leaf : leaves("file_info")) {
      SCOPED_TRACE(std::to_string(off) + " on page " + std::to_string(leaf));
      fs::remove_all(*UserData::folderPath());
      fill();
      rewrite([leaf, off](std::string& bytes) {
        const std::size_t count = static_cast<std::size_t>(leaf - 1) * kPageSize + 3;
        test::Put16(bytes, count, get16(bytes, count) + static_cast<std::size_t>(off));
      });
      EXPECT_EQ(nextLaunch(favourites), every);
    }
  }
}

}  // namespace
}  // namespace lumra
