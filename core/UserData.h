#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lumra {

class FMDatabase;

// The signed-in user's own folder, Documents/userdata/<userID>, and the database file in it that
// the upload queue, the favourites and the Wi-Fi history share. Every store of those tables
// opens the file here, so they all wait for each other's locks the same way.
class UserData {
 public:
  UserData() = delete;

  // How long a statement waits for a lock held by another connection to the file.
  static constexpr double kBusyTimeoutSeconds = 10.0;

  // The signed-in user's id when it is a plain number, the only form the service gives and the
  // only one safe as a folder name; nothing when signed out.
  static std::optional<std::string> userID();
  // "userdata/<userID>" relative to Documents, and the absolute folder; nothing when signed out.
  static std::optional<std::string> relativeFolder();
  static std::optional<std::string> folderPath();
  // The folder made when missing and the file "userdata.sqlite" in it opened, with the busy
  // time-out set; nullptr when signed out or the file cannot be opened.
  static std::shared_ptr<FMDatabase> openDatabase();
};

}  // namespace lumra
