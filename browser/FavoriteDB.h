#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FavoriteStore.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class FMDatabase;
class File;

// The signed-in user's offline favourites: one row per file in the table file_info of the
// user's userdata.sqlite (opened through UserData, shared with the upload queue and the Wi-Fi
// history). A store is made for the work at hand on the caller's thread and dropped afterwards;
// each statement stands alone, without a transaction.
//
// Failures are never raised: updates answer false, lists come back empty, look-ups answer
// nothing; the connection's last error stays readable. Every value is bound, with the kind the
// column expects (integers, the time as a real, texts), so no text from the service can change a
// statement.
class FavoriteDB : public FavoriteStore {
 public:
  // Opens the file, creates the table and its two indexes, and gives an older table the columns
  // "source" and "download_status" (0 in every row).
  FavoriteDB();
  ~FavoriteDB() override;
  FavoriteDB(const FavoriteDB&) = delete;
  FavoriteDB& operator=(const FavoriteDB&) = delete;

  // Whether the file is open (false when signed out or unreadable).
  bool isOpen() const { return database_ != nullptr; }

  // Every favourite in the user's order (sort ascending). Each File carries the bundle's
  // "FileExt" table, read once per query.
  std::vector<std::shared_ptr<File>> favoritesList();
  // The favourite with this id as a full File; nullptr when it is none.
  std::shared_ptr<File> favoriteWithFid(std::uint64_t fid);
  // Writes the file's row, placed after every other favourite (sort = highest + 1, 1 in an empty
  // table), time of now, download status back to waiting; a favourite already stored keeps one
  // row. The row id written (the file id), 0 when the insert failed.
  std::uint64_t insertFile(File& file);
  bool deleteFile(std::uint64_t fid);
  // Writes sort 0, 1, 2 ... in the order of files, one statement per file; nothing for none.
  void switchSortWithFiles(const std::vector<std::shared_ptr<File>>& files);
  // The names of the table's columns, in order.
  std::vector<std::string> tableColumns();

  // FavoriteStore.
  std::optional<CachedFile> fileBySHA1(const std::string& sha1) override;
  bool renameWithFid(std::uint64_t fid, const std::string& newName) override;
  std::optional<CachedFile> fileByFid(std::uint64_t fid) override;
  bool updateDownloadStatus(std::uint64_t fid, std::int32_t newStatus) override;

  Error lastError() const;
  int lastErrorCode() const;
  std::string lastErrorMessage() const;

 private:
  // The store's own fixed statements; callers never hand them outside text.
  std::vector<std::shared_ptr<File>> selectWithSQL(const std::string& sql,
                                                   const Value::Array& arguments);
  bool queryWithSQL(const std::string& sql, const Value::Array& arguments);
  bool queryWithSQL(const std::string& sql, const Value::Dictionary& parameters);
  std::uint64_t insertWithSQL(const std::string& sql, const Value::Dictionary& parameters);

  std::shared_ptr<FMDatabase> database_;
};

}  // namespace lumra
