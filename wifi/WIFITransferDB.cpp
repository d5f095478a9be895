/*
 * Keeps the history of received files in the wifi_transfer table of the user database.
 * selectWithSQL turns rows into WIFIFile objects. saveReceivedFile inserts a row for a downloaded
 * temporary file and then moves the file to the cache path of the new row's id, undoing the row if
 * the move fails. Ids are returned as strings, with "0" meaning no row was made.
 */
#include "wifi/WIFITransferDB.h"

#include <cmath>
#include <cstdlib>

#include "core/Static.h"
#include "core/UserData.h"
#include "foundation/FMDB/FMDatabase.h"
#include "foundation/FMDB/FMResultSet.h"
#include "foundation/Hash.h"
#include "platform/Foundation/NSFileManager.h"
#include "wifi/WIFIFile.h"

namespace lumra {

// Creates the table on open; if the database cannot be opened, every method returns an empty list,
// false, "0" or an empty message.
WIFITransferDB::WIFITransferDB() : database_(UserData::openDatabase()) {
  if (database_) database_->executeUpdate(UserData::kWifiHistoryTableCreate);
}

WIFITransferDB::~WIFITransferDB() {
  if (database_) database_->close();
}

std::vector<std::shared_ptr<WIFIFile>> WIFITransferDB::selectWithSQL(const std::string& sql) {
  std::vector<std::shared_ptr<WIFIFile>> files;
  if (!database_) return files;
  std::unique_ptr<FMResultSet> rows = database_->executeQuery(sql);
  if (!rows) return files;
  std::shared_ptr<const Value> fileExt = File::loadFileExt();
  while (rows->next()) {
    auto file = std::make_shared<WIFIFile>();
    file->fileExt = fileExt;
    file->wifiFid = rows->stringForColumn("id").value_or("");
    file->fileName = rows->stringForColumn("name").value_or("");
    // A missing ctime parses as "0", which is the 1970 epoch.
    file->ctime = Date{std::strtod(rows->stringForColumn("ctime").value_or("0").c_str(), nullptr)};
    file->fileLength = rows->unsignedLongLongIntForColumn("length");
    file->fileSize = Static::convertFileSize(file->fileLength);
    // The hash is taken from the row id, the same way saveReceivedFile sets it for a newly stored
    // file.
    file->wifiHash = Hash::md5WithString(*file->wifiFid);
    files.push_back(std::move(file));
  }
  return files;
}

bool WIFITransferDB::queryWithSQL(const std::string& sql, const Value::Array& arguments) {
  return database_ && database_->executeUpdateWithArgumentsInArray(sql, arguments);
}

std::string WIFITransferDB::insertWithSQL(const std::string& sql, const Value::Array& arguments) {
  // "0" stands for failure; callers such as saveReceivedFile compare against it.
  if (!queryWithSQL(sql, arguments)) return "0";
  return std::to_string(database_->lastInsertRowId());
}

std::vector<std::shared_ptr<WIFIFile>> WIFITransferDB::wifiHistoryList() {
  return selectWithSQL("select * from wifi_transfer order by id desc");
}

std::string WIFITransferDB::insertFile(const WIFIFile& file, const std::optional<std::string>& udn,
                                       const std::optional<std::string>& friendlyName,
                                       const std::optional<std::string>& modelName) {
  std::optional<std::string> uid = UserData::userID();
  // Without a user id no row is written, and saveReceivedFile treats that as a failed store.
  if (!database_ || !uid) return "0";
  // Whole seconds, as the column always held them.
  const auto now = static_cast<long long>(std::llround(Date::now().secondsSince1970));
  return insertWithSQL(
      "INSERT OR REPLACE INTO wifi_transfer (name, ctime, length, uid, udn, friendlyName, "
      "modelName) values (?, ?, ?, ?, ?, ?, ?)",
      Value::Array{Value(WIFIFile::safeFileName(file.fileName.value_or(""))), Value(now),
                   Value(file.fileLength), Value(*uid), Value(udn.value_or("")),
                   Value(friendlyName.value_or("")), Value(modelName.value_or(""))});
}

bool WIFITransferDB::deleteFile(const std::string& fid) {
  return queryWithSQL("DELETE FROM 'wifi_transfer' WHERE id = ?", Value::Array{Value(fid)});
}

bool WIFITransferDB::saveReceivedFile(WIFIFile& file, const std::optional<std::string>& udn,
                                      const std::optional<std::string>& friendlyName,
                                      const std::optional<std::string>& modelName) {
  std::optional<std::string> source = file.wifiTmpPath();
  NSFileManager& files = NSFileManager::defaultManager();
  // The row is inserted only if the temporary file exists, so no history row ever points at a
  // download that is missing.
  const std::string fid = source && files.fileExistsAtPath(*source)
                              ? insertFile(file, udn, friendlyName, modelName)
                              : "0";
  if (fid == "0") {
    file.removeTemporaryFiles();
    return false;
  }
  file.wifiFid = fid;
  file.wifiHash = Hash::md5WithString(fid);
  // Any cached path is cleared before fileCachePath() is read for the new id.
  file.setFileCachePath(std::nullopt);
  std::optional<std::string> target = file.fileCachePath();
  // A file there belongs to a deleted row whose id the table handed out again.
  if (target && files.fileExistsAtPath(*target)) files.removeItemAtPath(*target);
  // Rolls back the row, any file at its history place, the new id and hash, and the temporary
  // files, so a failed move leaves neither a row nor a file behind.
  if (!target || !files.moveItemAtPath(*source, *target)) {
    deleteFile(fid);
    file.removeHistoryFile();
    file.wifiFid.reset();
    file.wifiHash.reset();
    file.setFileCachePath(std::nullopt);
    file.removeTemporaryFiles();
    return false;
  }
  // Removes the temporary files left after the move, such as the ".download" partial.
  file.removeTemporaryFiles();
  return true;
}

// Returns an empty string when there is no database, rather than a message.
std::string WIFITransferDB::lastErrorMessage() const {
  return database_ ? database_->lastErrorMessage() : std::string();
}

}  // namespace lumra
