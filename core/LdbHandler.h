#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/LevelDB.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Owns one database in the Library folder and passes every call on to it unchanged; see LevelDB
// for what each operation promises.
class LdbHandler {
 public:
  // Opens (making it when missing) the database Library/<dbName>.
  explicit LdbHandler(const std::string& dbName);

  // True when the write was accepted.
  bool putObject(const Value& object, const std::string& key);
  std::optional<Value> getObject(const std::string& key) const;
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<Value::Dictionary> getDictionary(const std::string& key) const;
  std::optional<Value::Array> getArray(const std::string& key) const;
  std::vector<std::string> allKeys() const;
  void iterateKeys(const std::function<bool(const std::string& key)>& block) const;
  void iterate(const std::function<bool(const std::string& key, const Value& object)>& block) const;
  void deleteObject(const std::string& key);
  void clear();
  void deleteDatabase();

 private:
  std::unique_ptr<LevelDB> leveldb_;
};

}  // namespace lumra
