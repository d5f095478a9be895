// The salvage of a damaged user database, on four files of the same size: a normal one (its
// favourites' sort index damaged, every row still on disk), one holding a crafted leaf of 1,700
// cell pointers at one cell that claims the file's size on an overflow chain looping on one page,
// one holding a record header of NULL types on a chain of the file's own pages, and one whose
// pages are packed with the shortest rows a table takes (Wi-Fi history rows of empty values).
// Each crafted file costs what the normal one costs: the time of each launch that makes the file
// anew is compared with the normal file's (--turns=N rounds), and the peak memory the launch adds
// is printed per MB of file at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "core/AppDelegate.h"
#include "core/UserData.h"
#include "foundation/FMDB/FMDatabase.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "tests/support/CraftedPages.h"

namespace {

using lumra::test::kCraftedPageSize;

constexpr std::size_t kFileBytes = std::size_t{8} << 20;

std::string folder() { return *lumra::UserData::folderPath(); }
std::string databasePath() { return folder() + "/userdata.sqlite"; }

void exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

// A user database of `favourites` favourites, three uploads and 81 received files (and `packed`
// received files of empty values), with its favourites' sort index damaged (a leaf zeroed), as
// bytes.
std::string damagedDatabase(int favourites, int packed = 0) {
  const std::string path = lumra::bench::Scratch().file("made.sqlite");
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  for (const char* sql :
       {lumra::UserData::kUploadTableCreate, lumra::UserData::kFavoritesTableCreate,
        lumra::UserData::kWifiHistoryTableCreate, lumra::UserData::kFavoritesSortIndexCreate,
        lumra::UserData::kFavoritesSHA1IndexCreate, "BEGIN"}) {
    exec(db, sql);
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO file_info (fid, name, dir_id, ctime, ltime, size, length, type, "
                     "md5, sha1, uid, sort) VALUES (?, ?, 7, 1.7e9, 1.7e9, '1.2K', 1234, 'txt', "
                     "'d41d8cd98f00b204e9800998ecf8427e', ?, '345', ?)",
                     -1, &insert, nullptr);
  for (int i = 1; i <= favourites; ++i) {
    char sha1[41];
    std::snprintf(sha1, sizeof sha1, "%040x", i * 7919);
    const std::string name = "favourite number " + std::to_string(i) + ".txt";
    sqlite3_reset(insert);
    sqlite3_bind_int64(insert, 1, 1000 + i);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, sha1, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 4, i);
    sqlite3_step(insert);
  }
  sqlite3_finalize(insert);
  for (int i = 1; i <= 3; ++i) {
    exec(db,
         "INSERT INTO upload_list (file_name, dir_id, time, task, uid, status, assets_url) "
         "VALUES ('up" +
             std::to_string(i) + ".bin', 0, 1700000000, '{}', '345', 0, '')");
  }
  for (int i = 1; i <= 81; ++i) {
    exec(db,
         "INSERT INTO wifi_transfer (name, ctime, length, uid, udn, friendlyName, modelName) "
         "VALUES ('photo" +
             std::to_string(i) +
             ".jpg', 1700000000, 2048, '345', 'uuid:bob', "
             "'Bob', 'phone')");
  }
  sqlite3_prepare_v2(db,
                     "INSERT INTO wifi_transfer (name, ctime, length, uid) VALUES ('', 0, 0, 0)",
                     -1, &insert, nullptr);
  for (int i = 0; i < packed; ++i) {
    sqlite3_reset(insert);
    sqlite3_step(insert);
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
  sqlite3_stmt* leaf = nullptr;
  sqlite3_prepare_v2(db, "SELECT pageno FROM dbstat WHERE name = 'sort_desc' AND pagetype = 'leaf'",
                     -1, &leaf, nullptr);
  const sqlite3_int64 zeroed = sqlite3_step(leaf) == SQLITE_ROW ? sqlite3_column_int64(leaf, 0) : 0;
  sqlite3_finalize(leaf);
  sqlite3_close(db);
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (zeroed < 1) throw std::runtime_error("no index leaf");
  bytes.replace(static_cast<std::size_t>(zeroed - 1) * kCraftedPageSize, kCraftedPageSize,
                std::string(kCraftedPageSize, '\0'));
  return bytes;
}

// The four files, all of kFileBytes (give or take a page).
std::map<std::string, std::string>& files() {
  static std::map<std::string, std::string> made;
  return made;
}

void makeFiles() {
  // About 260 bytes of file a favourite, its two index entries included.
  std::string normal = damagedDatabase(static_cast<int>(kFileBytes / 260));
  const std::string small = damagedDatabase(228);
  const auto first = static_cast<std::uint32_t>(small.size() / kCraftedPageSize + 1);
  const auto pages = static_cast<std::uint32_t>(normal.size() / kCraftedPageSize) - first;

  std::string fanOut = small;
  fanOut += lumra::test::CraftedLeaf(1700, lumra::test::ChainPayload(first + pages - 1), first + 1);
  fanOut += lumra::test::ZeroOverflowPage(first + 1);
  fanOut.resize(normal.size(), '\0');

  std::string nullChain = small;
  nullChain += lumra::test::CraftedLeaf(1, lumra::test::ChainPayload(pages), first + 1);
  for (std::uint32_t i = 1; i <= pages; ++i) {
    nullChain += lumra::test::ZeroOverflowPage(i < pages ? first + 1 + i : 0);
  }
  nullChain.resize(normal.size(), '\0');

  // About 11 bytes of file a row, its cell pointer included.
  std::string packed = damagedDatabase(228, static_cast<int>(kFileBytes / 11));

  files() = {{"normal", std::move(normal)},
             {"fan-out", std::move(fanOut)},
             {"null-chain", std::move(nullChain)},
             {"packed", std::move(packed)}};
}

// Puts the file of that case in place, as the last launch left it, and forgets it was checked.
void placeFile(const std::string& name) {
  std::filesystem::remove_all(folder());
  std::filesystem::create_directories(folder());
  std::ofstream(databasePath(), std::ios::binary) << files().at(name);
  lumra::UserData::forgetCheckedDatabasesForTesting();
}

// The launch that finds the file damaged and makes it anew.
bool relaunch() {
  std::shared_ptr<lumra::FMDatabase> db = lumra::UserData::openDatabase();
  const bool remade = db && lumra::UserData::remadeDatabase();
  if (db) db->close();
  return remade;
}

void BM_Salvage(benchmark::State& state, const std::string& name) {
  for (auto _ : state) {
    state.PauseTiming();
    placeFile(name);
    state.ResumeTiming();
    if (!relaunch()) state.SkipWithError("not made anew");
  }
  state.counters["file_MB"] = static_cast<double>(files().at(name).size()) / (1 << 20);
}

// The most memory one launch adds to a fresh process, in MB: this program runs again with
// "--peak-of NAME" and reports it.
double peakMegabytes(const char* self, const std::string& name) {
  const std::string file = lumra::bench::Scratch().file(name + ".sqlite");
  std::ofstream(file, std::ios::binary) << files().at(name);
  const std::string command = std::string(self) + " --peak-of " + file;
  FILE* child = ::popen(command.c_str(), "r");
  if (!child) return -1;
  double kilobytes = -1;
  if (std::fscanf(child, "%lf", &kilobytes) != 1) kilobytes = -1;
  ::pclose(child);
  return kilobytes / 1024;
}

// The other side of peakMegabytes: one launch on a copy of the file, and the kilobytes it added.
int reportPeak(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  std::filesystem::create_directories(folder());
  std::ofstream(databasePath(), std::ios::binary) << bytes;
  const long before = lumra::bench::SelfKilobytes("VmRSS");
  if (!relaunch()) return 1;
  std::printf("%ld\n", lumra::bench::SelfKilobytes("VmHWM") - before);
  return 0;
}

constexpr const char* kFiles[] = {"normal", "fan-out", "null-chain", "packed"};

}  // namespace

int main(int argc, char** argv) {
  const bool peakOnly = argc == 3 && std::string(argv[1]) == "--peak-of";
  const int turns = peakOnly ? 1 : lumra::bench::StartTurns(&argc, argv, 5);
  if (turns == 0) return 1;
  lumra::NSSetHomeDirectory(lumra::bench::Scratch().path());
  lumra::AppDelegate::Account account;
  account.userID = "345";
  lumra::AppDelegate::sharedAppDelegate().setAccount(account);
  if (peakOnly) return reportPeak(argv[2]);
  makeFiles();
  for (const char* name : kFiles) {
    benchmark::RegisterBenchmark((std::string("BM_Salvage/") + name).c_str(), BM_Salvage, name)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  const std::vector<lumra::bench::Pair> pairs = {
      {"Crafted fan-out leaf / normal file", "BM_Salvage/fan-out", "BM_Salvage/normal"},
      {"NULL-record chain / normal file", "BM_Salvage/null-chain", "BM_Salvage/normal"},
      {"Packed short rows / normal file", "BM_Salvage/packed", "BM_Salvage/normal"},
  };
  lumra::bench::MedianReporter reporter(lumra::bench::MedianReporter::Time::Real);
  const int status = lumra::bench::FinishTurns(reporter, pairs, turns);
  std::printf("\nper MB of file (time: median of the rounds; memory: peak added by one launch)\n");
  for (const char* name : kFiles) {
    const double megabytes = static_cast<double>(files().at(name).size()) / (1 << 20);
    const double ms = reporter.time(std::string("BM_Salvage/") + name).value_or(-1);
    std::printf("%-12s %6.1f MB file: %7.2f ms/MB, %6.2f MB peak/MB\n", name, megabytes,
                ms / megabytes, peakMegabytes(argv[0], name) / megabytes);
  }
  return status;
}
