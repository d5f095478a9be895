#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumra {

class FMDatabase;

// The signed-in user's own folder, Documents/userdata/<userID>, and the database file in it that
// the upload queue, the favourites and the Wi-Fi history share. Every store of those tables
// opens the file here, so they all wait for each other's locks the same way.
//
// The first opening of a user's file in a run checks it, indexes included. A file that reports
// damage is kept as "userdata.sqlite.kept-<n>" and made anew beside it, row by row: every row
// that still reads back, from whichever page it is found on, goes into its own table once its
// columns are those of that table; the new file replaces the damaged one only once it is whole
// and passes the check, so a full disk or a kill part way leaves the damaged file to be made
// anew at the next opening. What was lost is remembered until someone tells the user
// (remadeDatabase). Only the newest few kept copies stay, the newest one that held rows its
// remake lost a while longer than those that did not.
class UserData {
 public:
  UserData() = delete;

  // How long a statement waits for a lock held by another connection to the file.
  static constexpr double kBusyTimeoutSeconds = 10.0;
  // The tables of the file.
  static constexpr const char* kUploadTable = "upload_list";
  static constexpr const char* kFavoritesTable = "file_info";
  static constexpr const char* kWifiHistoryTable = "wifi_transfer";
  // The tables as the stores create them.
  static constexpr const char* kUploadTableCreate =
      "CREATE TABLE IF NOT EXISTS 'upload_list' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
      "'file_name' VARCHAR NOT NULL, 'dir_id' INTEGER NOT NULL, 'time' INTEGER NOT NULL, "
      "'assets_url' VARCHAR NOT NULL, 'task' VARCHAR NOT NULL, 'uid' INTEGER NOT NULL, "
      "'status' INTEGER NOT NULL);";
  // The columns later versions added to the upload table, each with the statement that adds it:
  // the photo-library address, and what the work copy held when it was handed over.
  static constexpr const char* kUploadAddedColumns[][2] = {
      {"assets_url",
       "ALTER TABLE 'upload_list' ADD COLUMN 'assets_url' VARCHAR NOT NULL DEFAULT ''"},
      {"copy_length",
       "ALTER TABLE 'upload_list' ADD COLUMN 'copy_length' INTEGER NOT NULL DEFAULT 0"},
      {"copy_sha1", "ALTER TABLE 'upload_list' ADD COLUMN 'copy_sha1' VARCHAR NOT NULL DEFAULT ''"},
  };
  static constexpr const char* kFavoritesTableCreate =
      "CREATE TABLE IF NOT EXISTS 'file_info' ('fid' INTEGER PRIMARY KEY NOT NULL UNIQUE, "
      "'name' VARCHAR NOT NULL, 'dir_id' INTEGER NOT NULL, 'ctime' INTEGER NOT NULL, "
      "'ltime' INTEGER NOT NULL, 'size' VARCHAR NOT NULL, 'length' INTEGER NOT NULL, "
      "'type' VARCHAR NOT NULL, 'md5' VARCHAR NOT NULL, 'sha1' VARCHAR NOT NULL, "
      "'uid' INTEGER NOT NULL, 'sort' INTEGER DEFAULT 0, 'w' INTEGER DEFAULT 0, "
      "'h' INTEGER DEFAULT 0, 'source' INTEGER NOT NULL DEFAULT 0, "
      "'download_status' INTEGER NOT NULL DEFAULT 0)";
  // The favourites list reads through the first, the cache clearing through the second.
  static constexpr const char* kFavoritesSortIndexCreate =
      "CREATE INDEX IF NOT EXISTS 'sort_desc' ON 'file_info' ('sort' DESC, 'fid' DESC)";
  static constexpr const char* kFavoritesSHA1IndexCreate =
      "CREATE INDEX IF NOT EXISTS 'sha1' ON 'file_info' ('sha1' ASC)";
  static constexpr const char* kWifiHistoryTableCreate =
      "CREATE TABLE IF NOT EXISTS 'wifi_transfer' ('id' INTEGER PRIMARY KEY NOT NULL, 'name' "
      "VARCHAR NOT NULL, 'ctime' INTEGER NOT NULL, 'length' INTEGER NOT NULL, 'uid' INTEGER NOT "
      "NULL, 'udn' VARCHAR, 'friendlyName' VARCHAR, 'modelName' VARCHAR)";

  // The signed-in user's id when it is a plain number, the only form the service gives and the
  // only one safe as a folder name; nothing when signed out.
  static std::optional<std::string> userID();
  // "userdata/<userID>" relative to Documents, and the absolute folder; nothing when signed out.
  static std::optional<std::string> relativeFolder();
  static std::optional<std::string> folderPath();
  // The folder made when missing and the file "userdata.sqlite" in it opened (checked, and made
  // anew when damaged, at its first opening in the run), with the busy time-out set; nullptr when
  // signed out, when the file cannot be opened, or when it is damaged and cannot be made anew
  // now (a full disk): no store may write into it, and the next opening tries again.
  static std::shared_ptr<FMDatabase> openDatabase();

  // The SHA-1s of the signed-in user's favourites as the favourites table's own rows hold them,
  // read without any index, so that a damaged index can never hide one; empty when signed out or
  // when there is no such table yet; nothing when the table cannot be read.
  static std::optional<std::set<std::string>> favoriteSHA1s();

  // Told when a damaged file cannot be made anew now (a full disk): its rows are kept, and the
  // lists that read it stay empty until a later launch makes it anew.
  static constexpr const char* kNotRemadeNotice =
      "存储空间不足，收藏、上传和Wi-Fi传输记录暂时无法读取。这些数据已保留，释放空间后重新打开应用"
      "即可恢复";

  // What a remade file could not carry over, until the user has been told.
  struct Remade {
    std::vector<std::string> lostTables;        // tables none of whose rows came back
    std::vector<std::string> partlyLostTables;  // tables only some of whose rows may have
    int restoredUploads = 0;  // uploads given back by their work copies, told with the rest
  };
  // Whether the signed-in user's file was remade and the user not yet told; kept across runs.
  static std::optional<Remade> remadeDatabase();
  // Counts uploads given back by their work copies into the notice; false when it cannot be stored.
  static bool addRestoredUploads(int count);
  // The user has been told.
  static void clearRemadeDatabase();

  // Test hook: the next opening of every file checks it again.
  static void forgetCheckedDatabasesForTesting();
};

}  // namespace lumra
