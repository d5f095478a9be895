#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Value.h"

namespace lumra {

class FMDatabase;
class WIFIFile;

// The signed-in user's received files: one row per file in the table wifi_transfer of the
// user's userdata.sqlite (opened through UserData, shared with the upload queue and the
// favourites). A store is made for the work at hand on the caller's thread and dropped
// afterwards. Every value is bound, so names and peer texts are stored exactly as given and can
// never change a statement. Failures are never raised: inserts answer "0", deletes false, lists
// come back empty.
class WIFITransferDB {
 public:
  // Opens the file (creating the user's folder) and creates the table.
  WIFITransferDB();
  ~WIFITransferDB();
  WIFITransferDB(const WIFITransferDB&) = delete;
  WIFITransferDB& operator=(const WIFITransferDB&) = delete;

  // Whether the file is open (false when signed out or unreadable).
  bool isOpen() const { return database_ != nullptr; }

  // Every received file, newest first. Each carries the bundle's "FileExt" table (read once per
  // call), its row id and the MD5 of it, name, time of receipt, length and display size.
  std::vector<std::shared_ptr<WIFIFile>> wifiHistoryList();
  // Writes a row for `file` (its name made safe for a path, the time of now, its length, the
  // signed-in user) with the sending peer's udn, device name and model name, each stored as
  // given and "" when absent. The new row id as decimal text, "0" on failure.
  std::string insertFile(const WIFIFile& file, const std::optional<std::string>& udn,
                         const std::optional<std::string>& friendlyName,
                         const std::optional<std::string>& modelName);
  // Deletes the row of id `fid` (decimal text); false when the statement failed.
  bool deleteFile(const std::string& fid);

  // Keeps a file that was received completely at its temporary path: inserts its row, gives the
  // file its row id and hash, and moves it into its history folder (replacing a stale file left
  // there under a reused row id); its temporary folder is removed. On any failure nothing stays:
  // no row, no history file, no temporary files. Whether the file was kept.
  bool saveReceivedFile(WIFIFile& file, const std::optional<std::string>& udn,
                        const std::optional<std::string>& friendlyName,
                        const std::optional<std::string>& modelName);

  std::string lastErrorMessage() const;

 private:
  // The store's own fixed statements; callers never hand them outside text.
  std::vector<std::shared_ptr<WIFIFile>> selectWithSQL(const std::string& sql);
  bool queryWithSQL(const std::string& sql, const Value::Array& arguments);
  std::string insertWithSQL(const std::string& sql, const Value::Array& arguments);

  std::shared_ptr<FMDatabase> database_;
};

}  // namespace lumra
