#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

class FMDatabase;

// The signed-in user's own folder, Documents/userdata/<userID>, and the database file in it that
// the upload queue, the favourites and the Wi-Fi history share. Every store of those tables
// opens the file here, so they all wait for each other's locks the same way.
//
// The first opening of a user's file in a run checks it. A file that reports damage is set
// aside, kept as "userdata.sqlite.kept-<n>" (the two latest are kept), and made anew with every
// table whose rows still read back; what was lost is remembered until someone tells the user
// (remadeDatabase).
class UserData {
 public:
  UserData() = delete;

  // How long a statement waits for a lock held by another connection to the file.
  static constexpr double kBusyTimeoutSeconds = 10.0;
  // The tables of the file.
  static constexpr const char* kUploadTable = "upload_list";
  static constexpr const char* kFavoritesTable = "file_info";
  static constexpr const char* kWifiHistoryTable = "wifi_transfer";

  // The signed-in user's id when it is a plain number, the only form the service gives and the
  // only one safe as a folder name; nothing when signed out.
  static std::optional<std::string> userID();
  // "userdata/<userID>" relative to Documents, and the absolute folder; nothing when signed out.
  static std::optional<std::string> relativeFolder();
  static std::optional<std::string> folderPath();
  // The folder made when missing and the file "userdata.sqlite" in it opened (checked, and made
  // anew when damaged, at its first opening in the run), with the busy time-out set; nullptr when
  // signed out or the file cannot be opened.
  static std::shared_ptr<FMDatabase> openDatabase();

  // What a remade file could not carry over, until the user has been told.
  struct Remade {
    std::vector<std::string> lostTables;  // tables of the damaged file whose rows were lost
  };
  // Whether the signed-in user's file was remade and the user not yet told; kept across runs.
  static std::optional<Remade> remadeDatabase();
  // The user has been told.
  static void clearRemadeDatabase();

  // Test hook: the next opening of every file checks it again.
  static void forgetCheckedDatabasesForTesting();
};

}  // namespace lumra
