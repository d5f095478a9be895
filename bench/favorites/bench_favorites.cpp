// The favourites table against the raw SQLite C API running the same statements on the same
// kind of file: 1,000 favourites inserted one by one (each after its "highest sort" query, as a
// favourite toggle does), the whole list read back into files, and the list written in reverse
// order; and the check of a user database at launch against SQLite's integrity check. The two
// sides take turns (--turns=N rounds); prints the median of our time over the raw
// API's with its spread at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "browser/FavoriteDB.h"
#include "core/AppDelegate.h"
#include "core/File.h"
#include "core/Static.h"
#include "core/UserData.h"
#include "foundation/FMDB/FMDatabase.h"
#include "platform/Foundation/NSPathUtilities.h"

namespace {

// Each repetition of both favourites benchmarks inserts this many rows, and benchFiles makes this
// many files.
constexpr int kFavorites = 1000;

// The database path of user "345", the account main sets up; both sides of every pair open this
// same file, so they work on the same kind of file in the same folder.
std::string favoritesFile() {
  return lumra::Static::documentsPath() + "/userdata/345/userdata.sqlite";
}

// Removes the database with its journal, WAL and shared-memory companions, so that no leftover
// side file is read into the next fresh database; the error_code keeps a missing file from
// throwing.
void removeFavoritesFile() {
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::remove(favoritesFile() + suffix, ec);
  }
}

// Ids run 100000 + i, so i = 0 gives 100000 and i = 999 gives 100999; being distinct, no insert of
// a repetition replaces another row.
std::shared_ptr<lumra::File> benchFile(int i) {
  auto file = std::make_shared<lumra::File>();
  file->fileId = 100000 + i;
  file->fileName = "file-" + std::to_string(i) + ".txt";
  file->fileDirId = 7;
  file->fileSize = "12.3K";
  file->fileLength = 12345 + i;
  file->fileType = "txt";
  file->fileMD5 = "d41d8cd98f00b204e9800998ecf8427e";
  file->fileSHA1 = std::string(40, 'a');
  return file;
}

// Built once, on the first call, which each benchmark makes before its timed loop; both sides then
// insert the very same files.
const std::vector<std::shared_ptr<lumra::File>>& benchFiles() {
  static const std::vector<std::shared_ptr<lumra::File>> files = [] {
    std::vector<std::shared_ptr<lumra::File>> made;
    for (int i = 0; i < kFavorites; ++i) made.push_back(benchFile(i));
    return made;
  }();
  return files;
}

// Each repetition starts from no database file, outside the timing.
void startFresh(benchmark::State& state) {
  state.PauseTiming();
  removeFavoritesFile();
  state.ResumeTiming();
}

// Inserts, reads back, reverses and rewrites the order through FavoriteDB; a short read marks the
// run failed but the rewrite still runs.
void BM_FavoritesFavoriteDB(benchmark::State& state) {
  const std::vector<std::shared_ptr<lumra::File>>& files = benchFiles();
  for (auto _ : state) {
    startFresh(state);
    lumra::FavoriteDB db;
    for (const auto& file : files) db.insertFile(*file);
    std::vector<std::shared_ptr<lumra::File>> list = db.favoritesList();
    if (list.size() != files.size()) state.SkipWithError("rows missing");
    std::reverse(list.begin(), list.end());
    db.switchSortWithFiles(list);
  }
}

// Throws with SQLite's message on failure, which leaves the benchmark rather than being reported
// as a skip.
void rawExec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

struct RawFavorite {
  std::uint64_t fid = 0;
  std::string name, size, type, md5, sha1;
  std::uint64_t dirId = 0, length = 0;
  double ctime = 0, ltime = 0;
  int w = 0, h = 0, source = 0, status = 0;
};

// A NULL column gives a null pointer, which becomes an empty string here instead of being built
// into a std::string.
std::string rawText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}

void BM_FavoritesRaw(benchmark::State& state) {
  const std::vector<std::shared_ptr<lumra::File>>& files = benchFiles();
  for (auto _ : state) {
    startFresh(state);
    sqlite3* db = nullptr;
    if (sqlite3_open(favoritesFile().c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
    rawExec(db, lumra::UserData::kFavoritesTableCreate);
    rawExec(db, lumra::UserData::kFavoritesSortIndexCreate);
    rawExec(db, lumra::UserData::kFavoritesSHA1IndexCreate);
    rawExec(db, "PRAGMA table_info(file_info);");
    rawExec(db, "PRAGMA table_info(file_info);");
    for (const auto& file : files) {
      // The highest sort so far plus one, or 1 on an empty table: after three inserts with sorts
      // 1, 2, 3 the next gets 4.
      sqlite3_stmt* top = nullptr;
      sqlite3_prepare_v2(db, "select sort from file_info order by sort desc limit 1", -1, &top,
                         nullptr);
      std::int64_t sort = 1;
      if (sqlite3_step(top) == SQLITE_ROW) sort = sqlite3_column_int64(top, 0) + 1;
      sqlite3_finalize(top);
      sqlite3_stmt* insert = nullptr;
      // Prepared and finalized per favourite, so every insert compiles its statement anew, as the
      // select above does.
      sqlite3_prepare_v2(db,
                         "INSERT OR REPLACE INTO file_info (fid, name, dir_id, ctime, ltime, size, "
                         "length, type, md5, sha1, uid, sort, w, h, source) values (?, ?, ?, ?, ?, "
                         "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         -1, &insert, nullptr);
      // ctime and ltime get the same instant.
      const double now = lumra::Date::now().secondsSince1970;
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(file->fileId));
      sqlite3_bind_text(insert, 2, file->fileName->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(file->fileDirId));
      sqlite3_bind_double(insert, 4, now);
      sqlite3_bind_double(insert, 5, now);
      sqlite3_bind_text(insert, 6, file->fileSize->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 7, static_cast<sqlite3_int64>(file->fileLength));
      sqlite3_bind_text(insert, 8, file->fileType->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 9, file->fileMD5->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 10, file->fileSHA1->c_str(), -1, SQLITE_TRANSIENT);
      // SQLITE_STATIC is enough here: the literal lives for the whole program.
      sqlite3_bind_text(insert, 11, "345", -1, SQLITE_STATIC);
      sqlite3_bind_int64(insert, 12, sort);
      sqlite3_bind_int(insert, 13, 0);
      sqlite3_bind_int(insert, 14, 0);
      sqlite3_bind_int(insert, 15, 0);
      sqlite3_step(insert);
      sqlite3_finalize(insert);
    }
    std::vector<RawFavorite> list;
    sqlite3_stmt* rows = nullptr;
    // Columns are read by position, so this depends on the column order of the table
    // kFavoritesTableCreate makes; columns 10 and 11 are not read.
    sqlite3_prepare_v2(db, "select * from file_info order by sort asc", -1, &rows, nullptr);
    while (sqlite3_step(rows) == SQLITE_ROW) {
      RawFavorite favorite;
      favorite.fid = static_cast<std::uint64_t>(sqlite3_column_int64(rows, 0));
      favorite.name = rawText(rows, 1);
      favorite.dirId = static_cast<std::uint64_t>(sqlite3_column_int64(rows, 2));
      // The time bound as a double is read back as SQLite's text form and parsed again.
      favorite.ctime = std::strtod(rawText(rows, 3).c_str(), nullptr);
      favorite.ltime = std::strtod(rawText(rows, 4).c_str(), nullptr);
      favorite.size = rawText(rows, 5);
      favorite.length = static_cast<std::uint64_t>(sqlite3_column_int64(rows, 6));
      favorite.type = rawText(rows, 7);
      favorite.md5 = rawText(rows, 8);
      favorite.sha1 = rawText(rows, 9);
      favorite.w = sqlite3_column_int(rows, 12);
      favorite.h = sqlite3_column_int(rows, 13);
      favorite.source = sqlite3_column_int(rows, 14);
      favorite.status = sqlite3_column_int(rows, 15);
      list.push_back(std::move(favorite));
    }
    sqlite3_finalize(rows);
    if (list.size() != files.size()) state.SkipWithError("rows missing");
    // After reversing, positions restart at 0: fid 100999, inserted last with sort 1000, gets 0,
    // and fid 100000 gets 999.
    std::reverse(list.begin(), list.end());
    int position = 0;
    for (const RawFavorite& favorite : list) {
      sqlite3_stmt* update = nullptr;
      sqlite3_prepare_v2(db, "UPDATE file_info SET sort = ? WHERE fid = ?", -1, &update, nullptr);
      sqlite3_bind_int(update, 1, position++);
      sqlite3_bind_int64(update, 2, static_cast<sqlite3_int64>(favorite.fid));
      sqlite3_step(update);
      sqlite3_finalize(update);
    }
    sqlite3_close(db);
  }
}

// The check of a user database at its first opening in a run, against SQLite's full integrity
// check, on a file of 150,303 favourites with the list's two indexes.
constexpr int kCheckedFavorites = 150303;

// Makes the large file unless it is there (the other benchmarks remove it), outside the timing.
void ensureLargeFile(benchmark::State& state) {
  // Any count other than kCheckedFavorites rebuilds the file. A removed file reopens empty, the
  // count query fails to prepare, rows stays 0, and the file is rebuilt, all with timing paused.
  state.PauseTiming();
  sqlite3* db = nullptr;
  if (sqlite3_open(favoritesFile().c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  sqlite3_stmt* count = nullptr;
  int rows = 0;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM file_info", -1, &count, nullptr) == SQLITE_OK &&
      sqlite3_step(count) == SQLITE_ROW) {
    rows = sqlite3_column_int(count, 0);
  }
  sqlite3_finalize(count);
  if (rows != kCheckedFavorites) {
    sqlite3_close(db);
    removeFavoritesFile();
    sqlite3_open(favoritesFile().c_str(), &db);
    rawExec(db, lumra::UserData::kFavoritesTableCreate);
    rawExec(db, lumra::UserData::kFavoritesSortIndexCreate);
    rawExec(db, lumra::UserData::kFavoritesSHA1IndexCreate);
    // The recursive query yields i = 1 .. kCheckedFavorites, giving fid 100000 + i and sort i,
    // with random 16- and 20-byte blobs written as 32 and 40 lower-case hex digits.
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kCheckedFavorites) +
        ") INSERT INTO file_info (fid, name, dir_id, ctime, ltime, size, length, type, md5, sha1, "
        "uid, sort) SELECT 100000 + i, 'file-' || i || '.txt', 7, 1700000000.25 + i, "
        "1700000000.25 + i, '1.2K', 1234, 'txt', lower(hex(randomblob(16))), "
        "lower(hex(randomblob(20))), 345, i FROM n";
    rawExec(db, fill.c_str());
  }
  sqlite3_close(db);
  state.ResumeTiming();
}

// Forgetting the checked databases makes each openDatabase run its first-opening check again
// rather than skip it.
void BM_CheckLaunch(benchmark::State& state) {
  for (auto _ : state) {
    ensureLargeFile(state);
    lumra::UserData::forgetCheckedDatabasesForTesting();
    std::shared_ptr<lumra::FMDatabase> db = lumra::UserData::openDatabase();
    if (!db) state.SkipWithError("not opened");
    // Marks the run failed when a file with the suffix ".kept-1" stands beside the database after
    // opening.
    if (std::filesystem::exists(favoritesFile() + ".kept-1")) state.SkipWithError("remade");
  }
}

// Only the first result row is read; SQLite's integrity check answers a single "ok" row when it
// finds nothing wrong.
void BM_CheckIntegrity(benchmark::State& state) {
  for (auto _ : state) {
    ensureLargeFile(state);
    sqlite3* db = nullptr;
    if (sqlite3_open(favoritesFile().c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
    if (sqlite3_step(check) != SQLITE_ROW ||
        std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) != "ok") {
      state.SkipWithError("not ok");
    }
    sqlite3_finalize(check);
    sqlite3_close(db);
  }
}

// One run per side and round (TakeTurns).
BENCHMARK(BM_FavoritesFavoriteDB)->Unit(benchmark::kMillisecond);
// No Iterations are set, so the library picks each run's iteration count; every iteration still
// starts from its own fresh or checked file.
BENCHMARK(BM_FavoritesRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckLaunch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckIntegrity)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Seven rounds unless --turns asks for more; zero means the command line was wrong and has
  // already been reported.
  const int turns = lumra::bench::StartTurns(&argc, argv, 7);
  if (turns == 0) return 1;
  // The scratch folder becomes the home before any path is taken from it, so every database of the
  // run lies in the folder removed at exit.
  lumra::NSSetHomeDirectory(lumra::bench::Scratch().path());
  lumra::AppDelegate::Account account;
  // The user id matches the "345" folder and the uid both sides store.
  account.userID = "345";
  lumra::AppDelegate::sharedAppDelegate().setAccount(account);
  // sqlite3_open creates a missing file but not missing folders, so the folder is made here first.
  std::filesystem::create_directories(lumra::Static::documentsPath() + "/userdata/345");
  const std::vector<lumra::bench::Pair> pairs = {
      {"Favourites, FavoriteDB / raw SQLite", "BM_FavoritesFavoriteDB", "BM_FavoritesRaw"},
      {"150,303 favourites, launch check / integrity check", "BM_CheckLaunch", "BM_CheckIntegrity"},
  };
  // Wall-clock time, so waiting on file writes and syncs counts against both sides.
  lumra::bench::MedianReporter reporter(lumra::bench::MedianReporter::Time::Real);
  return lumra::bench::FinishTurns(reporter, pairs, turns);
}
