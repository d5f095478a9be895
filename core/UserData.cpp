#include "core/UserData.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "core/LumraEngine.h"
#include "core/Static.h"
#include "foundation/FMDB/FMDatabase.h"
#include "foundation/FMDB/FMResultSet.h"
#include "platform/Foundation/FileReplace.h"

namespace lumra {
namespace {

constexpr const char* kUserDatabaseName = "userdata.sqlite";
// Beside the file while the user has not been told of a remake: the lost tables, one a line.
constexpr const char* kRemadeNoticeName = "userdata.sqlite.remade";
constexpr int kKeptCopies = 2;

std::mutex& checkMutex() {
  static std::mutex m;
  return m;
}

std::set<std::string>& checkedPaths() {
  static std::set<std::string> paths;
  return paths;
}

std::shared_ptr<FMDatabase> openUserDatabaseAt(const std::string& path) {
  auto database = FMDatabase::databaseWithPath(path);
  if (!database->open()) return nullptr;
  database->setBusyTimeout(UserData::kBusyTimeoutSeconds);
  return database;
}

std::vector<std::string> knownTables() {
  return {UserData::kUploadTable, UserData::kFavoritesTable, UserData::kWifiHistoryTable};
}

bool isDamage(int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

// Whether the file reports damage: its check finds faults, or reading it says it is malformed.
// A file busy or unreadable for another reason is not damaged.
bool reportsDamage(FMDatabase& database) {
  std::unique_ptr<FMResultSet> rows = database.executeQuery("PRAGMA quick_check");
  if (!rows) return isDamage(database.lastErrorCode());
  bool ok = false;
  bool any = false;
  while (rows->next()) {
    ok = !any && rows->stringForColumnIndex(0).value_or("") == "ok";
    any = true;
  }
  if (isDamage(database.lastErrorCode())) return true;
  return any && !ok;
}

std::string quoted(const std::string& name) {
  std::string text = "\"";
  for (char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return text + "\"";
}

// Moves the damaged file (with its journal, whose changes belong to it) to the next kept name,
// dropping kept copies older than the last kKeptCopies; the kept path, or nothing.
std::optional<std::string> setAside(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string path = folder + "/" + kUserDatabaseName;
  const std::vector<long> numbers = KeptFileNumbers(path);
  const long newest = numbers.empty() ? 0 : numbers.back();
  const std::string kept = KeptFilePath(path, newest + 1);
  fs::rename(path, kept, ec);
  if (ec) return std::nullopt;
  for (const char* suffix : {"-journal", "-wal"}) {
    if (fs::exists(path + suffix, ec)) fs::rename(path + suffix, kept + suffix, ec);
  }
  fs::remove(path + "-shm", ec);
  for (long number : numbers) {
    if (number <= newest + 1 - kKeptCopies) {
      const std::string old = KeptFilePath(path, number);
      for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(old + suffix, ec);
    }
  }
  return kept;
}

// Copies into `fresh` every table of the kept file whose rows still read back; the names of the
// tables whose rows were lost.
std::vector<std::string> carryOver(FMDatabase& fresh, const std::string& kept) {
  std::vector<std::string> lost;
  const std::vector<std::string> known = knownTables();
  if (!fresh.executeUpdate("ATTACH DATABASE ? AS damaged", kept)) return known;
  std::vector<std::pair<std::string, std::string>> tables, indexes;
  bool schemaRead = false;
  if (std::unique_ptr<FMResultSet> rows = fresh.executeQuery(
          "SELECT type, name, sql FROM damaged.sqlite_master WHERE sql IS NOT NULL")) {
    while (rows->next()) {
      const std::string type = rows->stringForColumnIndex(0).value_or("");
      std::string name = rows->stringForColumnIndex(1).value_or("");
      std::string sql = rows->stringForColumnIndex(2).value_or("");
      if (name.starts_with("sqlite_")) continue;
      if (type == "table" && sql.starts_with("CREATE TABLE")) {
        tables.emplace_back(std::move(name), std::move(sql));
      } else if (type == "index" && sql.starts_with("CREATE INDEX")) {
        indexes.emplace_back(std::move(name), std::move(sql));
      }
    }
    schemaRead = !isDamage(fresh.lastErrorCode());
  }
  if (!schemaRead) {
    fresh.executeUpdate("DETACH DATABASE damaged");
    return known;
  }
  for (const auto& [name, sql] : tables) {
    // One statement: a table whose pages do not all read back is copied not at all.
    if (!fresh.executeUpdate(sql) ||
        !fresh.executeUpdate("INSERT INTO main." + quoted(name) + " SELECT * FROM damaged." +
                             quoted(name))) {
      lost.push_back(name);
    }
  }
  for (const auto& index : indexes) fresh.executeUpdate(index.second);
  fresh.executeUpdate("DETACH DATABASE damaged");
  return lost;
}

std::vector<std::string> noticeAt(const std::string& folder) {
  std::vector<std::string> lost;
  std::ifstream notice(folder + "/" + kRemadeNoticeName);
  for (std::string line; std::getline(notice, line);) {
    if (!line.empty()) lost.push_back(line);
  }
  return lost;
}

bool hasNoticeAt(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::exists(folder + "/" + kRemadeNoticeName, ec);
}

void writeNotice(const std::string& folder, const std::vector<std::string>& earlier,
                 const std::vector<std::string>& lost) {
  std::set<std::string> names(earlier.begin(), earlier.end());
  names.insert(lost.begin(), lost.end());
  std::ofstream notice(folder + "/" + kRemadeNoticeName, std::ios::trunc);
  for (const std::string& name : names) notice << name << "\n";
}

// The file at path, checked once a run: a damaged one is set aside and made anew.
std::shared_ptr<FMDatabase> openChecked(const std::string& folder) {
  const std::string path = folder + "/" + kUserDatabaseName;
  std::lock_guard lock(checkMutex());
  std::shared_ptr<FMDatabase> database = openUserDatabaseAt(path);
  if (!database || checkedPaths().contains(path)) return database;
  if (reportsDamage(*database)) {
    database->close();
    std::optional<std::string> kept = setAside(folder);
    if (!kept) return nullptr;  // it cannot even be moved: no store may write into it
    // Noted first as a loss of everything, so that a run cut short before the carrying over
    // still restores the uploads and tells the user.
    const std::vector<std::string> earlier = noticeAt(folder);
    writeNotice(folder, earlier, knownTables());
    database = openUserDatabaseAt(path);
    if (!database) return nullptr;
    writeNotice(folder, earlier, carryOver(*database, *kept));
  }
  checkedPaths().insert(path);
  return database;
}

}  // namespace

std::optional<std::string> UserData::userID() {
  std::optional<Value> value = LumraEngine::accountInfoOfKey("userID");
  if (!value) return std::nullopt;
  std::string uid = value->stringValue();
  if (uid.empty() || uid.size() > 20 ||
      !std::all_of(uid.begin(), uid.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  return uid;
}

std::optional<std::string> UserData::relativeFolder() {
  std::optional<std::string> uid = userID();
  if (!uid) return std::nullopt;
  return "userdata/" + *uid;
}

std::optional<std::string> UserData::folderPath() {
  std::optional<std::string> folder = relativeFolder();
  if (!folder) return std::nullopt;
  return Static::documentsPath() + "/" + *folder;
}

std::shared_ptr<FMDatabase> UserData::openDatabase() {
  std::optional<std::string> folder = relativeFolder();
  if (!folder || !Static::createDirectory(*folder)) return nullptr;
  return openChecked(*folderPath());
}

std::optional<UserData::Remade> UserData::remadeDatabase() {
  std::optional<std::string> folder = folderPath();
  if (!folder || !hasNoticeAt(*folder)) return std::nullopt;
  return Remade{noticeAt(*folder)};
}

void UserData::clearRemadeDatabase() {
  if (std::optional<std::string> folder = folderPath()) {
    std::error_code ec;
    std::filesystem::remove(*folder + "/" + kRemadeNoticeName, ec);
  }
}

void UserData::forgetCheckedDatabasesForTesting() {
  std::lock_guard lock(checkMutex());
  checkedPaths().clear();
}

}  // namespace lumra
