/*
 * Stores upload tasks as rows of upload_list through one database handle that may be null. Every
 * method checks the handle first and answers false, 0, nothing or an empty list when the file is
 * not open. The constructor brings an older table up to date: it compares the column names from
 * tableColumns with the added-column list and runs only the missing statements. Reads go through
 * selectRows, which turns each row into a fresh UploadTask; all tasks from one store share one
 * extension table. Writes are single statements with bound values.
 */
#include "upload/UploadTaskDB.h"

#include <cstdlib>

#include "core/File.h"
#include "core/UserData.h"
#include "foundation/FMDB/FMDatabase.h"
#include "foundation/FMDB/FMResultSet.h"
#include "upload/UploadTask.h"

namespace lumra {
// When openDatabase yields nothing, the store stays closed and every later call takes its closed
// branch.
UploadTaskDB::UploadTaskDB() : database_(UserData::openDatabase()) {
  if (!database_) return;
  // The create statement runs before the columns are read, so the column check below reads the
  // table it makes.
  database_->executeUpdate(UserData::kUploadTableCreate);
  std::vector<std::string> columns = tableColumns();
  for (const auto& [column, statement] : UserData::kUploadAddedColumns) {
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
      database_->executeUpdate(statement);
    }
  }
}

UploadTaskDB::~UploadTaskDB() {
  if (database_) database_->close();
}

std::vector<std::shared_ptr<UploadTask>> UploadTaskDB::selectRows(const std::string& sql,
                                                                  const Value::Array& arguments) {
  std::vector<std::shared_ptr<UploadTask>> tasks;
  if (!database_) return tasks;
  std::unique_ptr<FMResultSet> rows = database_->executeQueryWithArgumentsInArray(sql, arguments);
  if (!rows) return tasks;
  // The extension table is loaded once per store, and the same pointer is given to every task it
  // reads.
  if (!fileExt_) fileExt_ = File::loadFileExt();
  while (rows->next()) {
    auto task = std::make_shared<UploadTask>();
    task->uploadId = rows->unsignedLongLongIntForColumn("id");
    task->fileName = rows->stringForColumn("file_name").value_or("");
    task->dirId = rows->unsignedLongLongIntForColumn("dir_id");
    // The time column is read as text and parsed as seconds; a missing value reads as "0".
    task->time = Date{std::strtod(rows->stringForColumn("time").value_or("0").c_str(), nullptr)};
    task->status = rows->intForColumn("status");
    std::string url = rows->stringForColumn("assets_url").value_or("");
    // An empty assets_url means no library asset, so the task's URL stays empty.
    if (!url.empty()) task->assetsLibraryURL = NSURL::URLWithString(url);
    task->task = rows->stringForColumn("task").value_or("");
    task->setHandedOver({rows->unsignedLongLongIntForColumn("copy_length"),
                         rows->stringForColumn("copy_sha1").value_or("")});
    task->fileExt = fileExt_;
    tasks.push_back(std::move(task));
  }
  return tasks;
}

bool UploadTaskDB::beginTransaction() { return database_ && database_->beginTransaction(); }

bool UploadTaskDB::commit() { return database_ && database_->commit(); }

bool UploadTaskDB::rollback() { return database_ && database_->rollback(); }

std::vector<std::shared_ptr<UploadTask>> UploadTaskDB::uploadList() {
  return selectRows("select * from upload_list order by id asc", {});
}

std::shared_ptr<UploadTask> UploadTaskDB::taskById(std::uint64_t uploadId) {
  std::vector<std::shared_ptr<UploadTask>> tasks =
      selectRows("select * from upload_list where id=? order by id desc", {Value(uploadId)});
  // The first row read, or nullptr when none matched.
  return tasks.empty() ? nullptr : tasks.front();
}

std::uint64_t UploadTaskDB::insertUploadTask(const std::string& fileName, std::uint64_t dirId,
                                             const std::string& task,
                                             const std::optional<NSURL>& assetsURL) {
  std::optional<std::string> uid = UserData::userID();
  if (!database_ || !uid) return 0;
  // Seconds since 1970, cut to a whole number before binding.
  auto now = static_cast<std::int64_t>(Date::now().secondsSince1970);
  bool inserted = database_->executeUpdate(
      "INSERT INTO upload_list (file_name, dir_id, time, task, uid, status, assets_url) values "
      "(?, ?, ?, ?, ?, 0, ?)",
      fileName, dirId, now, task, *uid, assetsURL ? assetsURL->absoluteString() : std::string());
  // The row id SQLite assigned to this insert; 0 stands for failure to callers.
  return inserted ? static_cast<std::uint64_t>(database_->lastInsertRowId()) : 0;
}

bool UploadTaskDB::insertUploadTaskWithId(std::uint64_t uploadId, const std::string& fileName,
                                          std::uint64_t dirId, const std::string& task) {
  std::optional<std::string> uid = UserData::userID();
  // Id 0 is refused. The row is stored with an empty assets_url, which selectRows reads back as no
  // asset.
  if (!database_ || !uid || uploadId == 0) return false;
  auto now = static_cast<std::int64_t>(Date::now().secondsSince1970);
  return database_->executeUpdate(
      "INSERT INTO upload_list (id, file_name, dir_id, time, task, uid, status, assets_url) "
      "values (?, ?, ?, ?, ?, ?, 0, '')",
      uploadId, fileName, dirId, now, task, *uid);
}

std::optional<std::uint64_t> UploadTaskDB::lastHandedOutId() {
  if (!database_) return std::nullopt;
  std::unique_ptr<FMResultSet> rows =
      database_->executeQuery("SELECT seq FROM sqlite_sequence WHERE name = 'upload_list'");
  if (!rows || !rows->next()) return std::nullopt;
  const std::int64_t seq = rows->longLongIntForColumnIndex(0);
  if (seq < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seq);
}

bool UploadTaskDB::holdsEveryIdUpTo(std::uint64_t id) {
  // Counts the rows with ids from 1 to id; with distinct ids, the count equals id only when none
  // is missing. For id 5, rows 1, 2, 4 and 5 count 4 and the answer is false; id 0 counts 0 and
  // answers true.
  return database_ && static_cast<std::uint64_t>(database_->longForQuery(
                          "SELECT count(*) FROM upload_list WHERE id BETWEEN 1 AND ?", id)) == id;
}

bool UploadTaskDB::updateStatus(std::int32_t status, std::uint64_t uploadId) {
  return database_ && database_->executeUpdate("UPDATE 'upload_list' set status = ? where id = ?",
                                               status, uploadId);
}

bool UploadTaskDB::updateFileName(const std::string& fileName, std::uint64_t uploadId) {
  return database_ &&
         database_->executeUpdate("UPDATE 'upload_list' set file_name = ? where id = ?", fileName,
                                  uploadId);
}

bool UploadTaskDB::updateAssetsURL(const NSURL& url, std::uint64_t uploadId) {
  return database_ &&
         database_->executeUpdate("UPDATE 'upload_list' set assets_url = ? where id = ?",
                                  url.absoluteString(), uploadId);
}

bool UploadTaskDB::updateHandedOver(const UploadTask::HandedOver& copy, std::uint64_t uploadId) {
  return database_ && database_->executeUpdate(
                          "UPDATE 'upload_list' set copy_length = ?, copy_sha1 = ? where id = ?",
                          copy.length, copy.sha1, uploadId);
}

bool UploadTaskDB::updateStatusToRun() {
  // The statements run in order; if the reset fails, the && skips removeSuccess and false is
  // returned.
  return database_ &&
         database_->executeUpdate("UPDATE 'upload_list' set status = '0' where status = '2';") &&
         removeSuccess();
}

bool UploadTaskDB::removeSuccess() {
  return database_ && database_->executeUpdate("DELETE FROM 'upload_list' WHERE status = '1';");
}

bool UploadTaskDB::deleteTasks(const std::vector<std::uint64_t>& uploadIds) {
  if (!database_) return false;
  // An empty list deletes nothing and counts as success without touching the file.
  if (uploadIds.empty()) return true;
  std::string placeholders;
  Value::Array arguments;
  for (std::uint64_t id : uploadIds) {
    // Builds one placeholder per id: ids {4, 7} give "id in (?, ?)" with 4 and 7 bound.
    placeholders += placeholders.empty() ? "?" : ", ?";
    arguments.push_back(Value(id));
  }
  return database_->executeUpdateWithArgumentsInArray(
      "DELETE FROM 'upload_list' WHERE id in (" + placeholders + ")", arguments);
}

bool UploadTaskDB::deleteTask(std::uint64_t uploadId) {
  return database_ && database_->executeUpdate("DELETE FROM 'upload_list' WHERE id = ?", uploadId);
}

bool UploadTaskDB::deleteCompletedTask() { return removeSuccess(); }

std::vector<std::string> UploadTaskDB::tableColumns() {
  std::vector<std::string> columns;
  if (!database_) return columns;
  std::unique_ptr<FMResultSet> rows = database_->executeQuery("PRAGMA table_info(upload_list);");
  while (rows && rows->next()) columns.push_back(rows->stringForColumn("name").value_or(""));
  return columns;
}

// With no open file, these report a default Error, code 0 and an empty message.
Error UploadTaskDB::lastError() const { return database_ ? database_->lastError() : Error(); }
int UploadTaskDB::lastErrorCode() const { return database_ ? database_->lastErrorCode() : 0; }
std::string UploadTaskDB::lastErrorMessage() const {
  return database_ ? database_->lastErrorMessage() : std::string();
}

}  // namespace lumra
