#include "core/UserData.h"

#include <algorithm>

#include "core/LumraEngine.h"
#include "core/Static.h"
#include "foundation/FMDB/FMDatabase.h"

namespace lumra {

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
  auto database = FMDatabase::databaseWithPath(*folderPath() + "/userdata.sqlite");
  if (!database->open()) return nullptr;
  database->setBusyTimeout(kBusyTimeoutSeconds);
  return database;
}

}  // namespace lumra
