/*
 * Keeps the favourites table of the user database. The constructor opens the shared database,
 * creates the table and its indexes, and adds the two later columns. After that, each public call
 * runs one fixed statement with bound values. Reads go through selectWithSQL, which turns each
 * result row into a File; writes go through the two queryWithSQL overloads, and insertWithSQL adds
 * the new row id on top. Sort values are set by insertFile (highest plus one) and rewritten by
 * switchSortWithFiles (list positions from 0), and favoritesList orders by them. A null database_
 * turns every call into its empty, zero or false answer.
 */
#include "browser/FavoriteDB.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/File.h"
#include "core/UserData.h"
#include "foundation/FMDB/FMDatabase.h"
#include "foundation/FMDB/FMResultSet.h"

namespace lumra {
namespace {

// One text in the original layout; the SQLite layer runs one statement per call, so each runs on
// its own.
constexpr const char* kFavoriteCreateStatements[] = {
    UserData::kFavoritesTableCreate,
    UserData::kFavoritesSortIndexCreate,
    UserData::kFavoritesSHA1IndexCreate,
};

bool favoriteHasColumn(const std::vector<std::string>& columns, const char* name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// The time is read as text and parsed with strtod: a NULL column gives no date, and text that
// strtod cannot parse gives a Date of 0.
std::optional<Date> favoriteTimeColumn(FMResultSet& rows, const char* column) {
  std::optional<std::string> text = rows.stringForColumn(column);
  if (!text) return std::nullopt;
  return Date{std::strtod(text->c_str(), nullptr)};
}

}  // namespace

FavoriteDB::FavoriteDB() : database_(UserData::openDatabase()) {
  if (!database_) return;
  for (const char* statement : kFavoriteCreateStatements) database_->executeUpdate(statement);
  if (!favoriteHasColumn(tableColumns(), "source")) {
    database_->executeUpdate(
        "ALTER TABLE 'file_info' ADD COLUMN 'source' INTEGER NOT NULL DEFAULT 0");
  }
  if (!favoriteHasColumn(tableColumns(), "download_status")) {
    database_->executeUpdate(
        "ALTER TABLE 'file_info' ADD COLUMN 'download_status' INTEGER NOT NULL DEFAULT 0");
  }
}

FavoriteDB::~FavoriteDB() {
  if (database_) database_->close();
}

std::vector<std::shared_ptr<File>> FavoriteDB::selectWithSQL(const std::string& sql,
                                                             const Value::Array& arguments) {
  std::vector<std::shared_ptr<File>> files;
  if (!database_) return files;
  // A failed query yields no result set and so the empty list, the same answer as zero matching
  // rows.
  std::unique_ptr<FMResultSet> rows = database_->executeQueryWithArgumentsInArray(sql, arguments);
  if (!rows) return files;
  std::shared_ptr<const Value> fileExt;
  while (rows->next()) {
    // The FileExt table is loaded on the first row only, so an empty result loads nothing, and
    // every File of one query shares that one table.
    if (!fileExt) fileExt = File::loadFileExt();
    auto file = std::make_shared<File>();
    file->fileId = rows->unsignedLongLongIntForColumn("fid");
    // A missing name becomes an empty string, while the other text columns stay optional as File
    // keeps them.
    file->fileName = rows->stringForColumn("name").value_or("");
    file->fileDirId = rows->unsignedLongLongIntForColumn("dir_id");
    file->ctime = favoriteTimeColumn(*rows, "ctime");
    file->ltime = favoriteTimeColumn(*rows, "ltime");
    file->fileSize = rows->stringForColumn("size");
    file->fileLength = rows->unsignedLongLongIntForColumn("length");
    file->fileType = rows->stringForColumn("type");
    file->fileMD5 = rows->stringForColumn("md5");
    file->fileSHA1 = rows->stringForColumn("sha1");
    file->fileImageWidth = static_cast<std::uint32_t>(rows->intForColumn("w"));
    file->fileImageHeight = static_cast<std::uint32_t>(rows->intForColumn("h"));
    file->fileSource = rows->intForColumn("source");
    file->downloadStatus = rows->intForColumn("download_status");
    file->fileExt = fileExt;
    files.push_back(std::move(file));
  }
  return files;
}

bool FavoriteDB::queryWithSQL(const std::string& sql, const Value::Array& arguments) {
  // With no connection nothing runs and the answer is false.
  return database_ && database_->executeUpdateWithArgumentsInArray(sql, arguments);
}

bool FavoriteDB::queryWithSQL(const std::string& sql, const Value::Dictionary& parameters) {
  return database_ && database_->executeUpdateWithParameterDictionary(sql, parameters);
}

std::uint64_t FavoriteDB::insertWithSQL(const std::string& sql,
                                        const Value::Dictionary& parameters) {
  // queryWithSQL answers false when database_ is null, so lastInsertRowId is reached only on an
  // open connection after a successful statement.
  if (!queryWithSQL(sql, parameters)) return 0;
  return static_cast<std::uint64_t>(database_->lastInsertRowId());
}

std::vector<std::shared_ptr<File>> FavoriteDB::favoritesList() {
  return selectWithSQL("select * from file_info order by sort asc", {});
}

std::shared_ptr<File> FavoriteDB::favoriteWithFid(std::uint64_t fid) {
  std::vector<std::shared_ptr<File>> files =
      selectWithSQL("select * from file_info where fid=? order by fid desc", {Value(fid)});
  return files.empty() ? nullptr : files.front();
}

std::optional<CachedFile> FavoriteDB::fileByFid(std::uint64_t fid) {
  std::shared_ptr<File> file = favoriteWithFid(fid);
  if (!file) return std::nullopt;
  return file->cachedFile();
}

std::optional<CachedFile> FavoriteDB::fileBySHA1(const std::string& sha1) {
  std::vector<std::shared_ptr<File>> files =
      selectWithSQL("select * from file_info where sha1=? order by fid desc", {Value(sha1)});
  if (files.empty()) return std::nullopt;
  return files.front()->cachedFile();
}

std::uint64_t FavoriteDB::insertFile(File& file) {
  std::optional<std::string> uid = UserData::userID();
  // Without a signed-in user id nothing is written and the answer is 0, the same as a failed
  // insert.
  if (!database_ || !uid) return 0;
  std::int64_t sort = 1;
  if (std::unique_ptr<FMResultSet> rows =
          database_->executeQuery("select sort from file_info order by sort desc limit 1")) {
    // Sort goes one past the highest stored value: sorts 0, 1, 2 give 3. An empty table or a
    // failed query keeps 1.
    if (rows->next()) sort = rows->longLongIntForColumnIndex(0) + 1;
  }
  // The time as the row always held it: seconds with six decimals.
  const double now = std::round(Date::now().secondsSince1970 * 1e6) / 1e6;
  // download_status is not bound. When INSERT OR REPLACE clashes on a unique key, it deletes the
  // old row and inserts a new one, so that column takes its default 0 and the old sort and times
  // are replaced.
  Value::Dictionary parameters;
  parameters.set("fid", Value(file.fileId));
  parameters.set("fileName", Value(file.fileName.value_or("")));
  parameters.set("dirId", Value(file.fileDirId));
  // One value bound to both :time placeholders makes ctime and ltime equal on every insert.
  parameters.set("time", Value(now));
  parameters.set("size", Value(file.fileSize.value_or("")));
  parameters.set("length", Value(file.fileLength));
  parameters.set("type", Value(file.fileType.value_or("")));
  parameters.set("md5", Value(file.fileMD5.value_or("")));
  parameters.set("sha1", Value(file.fileSHA1.value_or("")));
  parameters.set("uid", Value(*uid));
  parameters.set("sort", Value(static_cast<long long>(sort)));
  parameters.set("w", Value(file.fileImageWidth));
  parameters.set("h", Value(file.fileImageHeight));
  parameters.set("source", Value(file.fileSource));
  return insertWithSQL(
      "INSERT OR REPLACE INTO file_info (fid, name, dir_id, ctime, ltime, size, length, type, "
      "md5, sha1, uid, sort, w, h, source) values (:fid, :fileName, :dirId, :time, :time, :size, "
      ":length, :type, :md5, :sha1, :uid, :sort, :w, :h, :source)",
      parameters);
}

bool FavoriteDB::deleteFile(std::uint64_t fid) {
  // True also when no row had that fid; only a failing statement gives false.
  return queryWithSQL("DELETE FROM 'file_info' WHERE fid = ?", Value::Array{Value(fid)});
}

bool FavoriteDB::renameWithFid(std::uint64_t fid, const std::string& newName) {
  Value::Dictionary parameters;
  parameters.set("newName", Value(newName));
  parameters.set("fid", Value(fid));
  return queryWithSQL("UPDATE 'file_info' SET name = :newName WHERE fid = :fid", parameters);
}

bool FavoriteDB::updateDownloadStatus(std::uint64_t fid, std::int32_t newStatus) {
  return queryWithSQL("UPDATE 'file_info' SET download_status = ? WHERE fid = ?",
                      Value::Array{Value(newStatus), Value(fid)});
}

// Positions count every entry, null ones included, so each row's sort equals its index in files.
// Statement results are not checked, and a failed update leaves that row's old sort in place.
void FavoriteDB::switchSortWithFiles(const std::vector<std::shared_ptr<File>>& files) {
  int position = 0;
  for (const std::shared_ptr<File>& file : files) {
    if (file) {
      queryWithSQL("UPDATE file_info SET sort = ? WHERE fid = ?",
                   Value::Array{Value(position), Value(file->fileId)});
    }
    ++position;
  }
}

std::vector<std::string> FavoriteDB::tableColumns() {
  std::vector<std::string> columns;
  if (!database_) return columns;
  std::unique_ptr<FMResultSet> rows = database_->executeQuery("PRAGMA table_info(file_info);");
  while (rows && rows->next()) columns.push_back(rows->stringForColumn("name").value_or(""));
  return columns;
}

// Without a connection these give a default Error, code 0 and an empty message.
Error FavoriteDB::lastError() const { return database_ ? database_->lastError() : Error{}; }
int FavoriteDB::lastErrorCode() const { return database_ ? database_->lastErrorCode() : 0; }
std::string FavoriteDB::lastErrorMessage() const {
  return database_ ? database_->lastErrorMessage() : std::string();
}

}  // namespace lumra
