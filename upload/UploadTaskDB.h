#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Value.h"
#include "upload/UploadTask.h"

namespace lumra {

class FMDatabase;

// The upload queue as it survives restarts: one row per task in the table upload_list of the
// signed-in user's userdata.sqlite. A store is made for the work at hand, on the caller's
// thread, and dropped afterwards; each statement stands alone unless the caller opens a
// transaction. Failures are never raised:
// updates answer false, queries an empty list, taskById nothing. Every value is bound.
class UploadTaskDB {
 public:
  // Opens the file, creates the table and adds the columns an older one lacks (assets_url, and
  // copy_length and copy_sha1: what the work copy held when it was handed over).
  UploadTaskDB();
  ~UploadTaskDB();
  UploadTaskDB(const UploadTaskDB&) = delete;
  UploadTaskDB& operator=(const UploadTaskDB&) = delete;

  // Whether the file is open (false when signed out or unreadable).
  bool isOpen() const { return database_ != nullptr; }

  // Statements between beginTransaction and commit are stored together or not at all.
  bool beginTransaction();
  bool commit();
  bool rollback();

  // Every task, by ascending id.
  std::vector<std::shared_ptr<UploadTask>> uploadList();
  std::shared_ptr<UploadTask> taskById(std::uint64_t uploadId);
  // A new row with status 0 and the photo-library asset it holds, if any (in the same statement,
  // so that no row is ever left without its source); its id, or 0 when the insert failed.
  std::uint64_t insertUploadTask(const std::string& fileName, std::uint64_t dirId,
                                 const std::string& task,
                                 const std::optional<NSURL>& assetsURL = std::nullopt);
  // The same under a given id (a task whose row was lost, found again by its work folder);
  // false when the id is taken or the insert failed.
  bool insertUploadTaskWithId(std::uint64_t uploadId, const std::string& fileName,
                              std::uint64_t dirId, const std::string& task);
  bool updateStatus(std::int32_t status, std::uint64_t uploadId);
  bool updateFileName(const std::string& fileName, std::uint64_t uploadId);
  bool updateAssetsURL(const NSURL& url, std::uint64_t uploadId);
  bool updateHandedOver(const UploadTask::HandedOver& copy, std::uint64_t uploadId);
  // Failed rows (2) become waiting (0), then finished rows (1) are deleted.
  bool updateStatusToRun();
  bool removeSuccess();
  bool deleteTasks(const std::vector<std::uint64_t>& uploadIds);
  bool deleteTask(std::uint64_t uploadId);
  bool deleteCompletedTask();
  // The names of the table's columns, in order.
  std::vector<std::string> tableColumns();
  // The highest id the table has handed out (its AUTOINCREMENT sequence); nothing when the file
  // does not record it.
  std::optional<std::uint64_t> lastHandedOutId();
  // Whether a row holds each id from 1 to id.
  bool holdsEveryIdUpTo(std::uint64_t id);

  Error lastError() const;
  int lastErrorCode() const;
  std::string lastErrorMessage() const;

 private:
  std::vector<std::shared_ptr<UploadTask>> selectRows(const std::string& sql,
                                                      const Value::Array& arguments);

  std::shared_ptr<FMDatabase> database_;
  std::shared_ptr<const Value> fileExt_;
};

}  // namespace lumra
