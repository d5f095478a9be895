#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Value.h"

namespace leveldb {
class Iterator;
}

namespace lumra {

// One leveldb database of objects. Keys are the UTF-8 bytes of their text; a value is the keyed
// archive of an object of the property-list kinds, stored under the archive key "object".
//
// Every read checks the blocks it reads. A database that opens or reads as damaged is rebuilt
// from what still reads back (what does not is lost: it is a cache), or started empty when
// nothing can be rebuilt; the damaged folder is kept beside it as <path>.kept. Opening and
// rebuilding happen before the next operation reads, so no operation reads damaged blocks twice.
// A rebuild cut short by a kill is finished or started again at the next opening, and leaves no
// work folder behind.
//
// When the database could not be opened for another reason (a file in its place, its lock held)
// every operation does nothing: writes and deletes are dropped, reads give nothing and walks
// visit nothing. Write and delete failures are not reported. Operations may run on several
// threads at once (leveldb serialises them itself); the path member is not guarded.
class LevelDB {
 public:
  // The application's Library folder.
  static std::string libraryPath();
  // A database at Library/<name>, made when missing.
  static std::unique_ptr<LevelDB> databaseInLibraryWithName(const std::string& name);

  // An object with no database.
  LevelDB();
  // Opens, making it when missing, the database folder at path.
  explicit LevelDB(std::string path);
  // Closes the database.
  ~LevelDB();
  LevelDB(const LevelDB&) = delete;
  LevelDB& operator=(const LevelDB&) = delete;

  // Archives object and writes it under key, without waiting for the disk. An object that cannot
  // be archived (text that is not UTF-8, or too large) is not written, and key is deleted. True
  // when the write was accepted; an archive equal to what key holds already is accepted without
  // writing.
  bool putObject(const Value& object, const std::string& key);
  // The object stored under key; nothing when the key is absent or its bytes are no archive this
  // class wrote.
  std::optional<Value> getObject(const std::string& key) const;
  // getObject for an object of one kind; one of another kind reads as nothing.
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<Value::Dictionary> getDictionary(const std::string& key) const;
  std::optional<Value::Array> getArray(const std::string& key) const;
  void deleteObject(const std::string& key);

  // Every key, in key order.
  std::vector<std::string> allKeys() const;
  // Visits the keys in key order while block returns true. The walk sees the database as it was
  // when it began, so block may delete keys.
  void iterateKeys(const std::function<bool(const std::string& key)>& block) const;
  // As iterateKeys, with each decoded object; entries that do not decode are passed over.
  void iterate(const std::function<bool(const std::string& key, const Value& object)>& block) const;

  // Deletes every key.
  void clear();
  // Removes the database folder at path from the file system, ignoring failures.
  void deleteDatabase();

  // The database folder.
  std::string path;

  // The open database and what guards it, kept in the source.
  struct Impl;

 private:
  // Rebuilds the database when an operation found it damaged, unless this thread is inside a
  // walk of it (the walk's end rebuilds it then).
  void recoverIfDamaged() const;
  // Visits the entries in key order while visit returns true.
  void walk(const std::function<bool(leveldb::Iterator&)>& visit) const;

  std::unique_ptr<Impl> impl_;
};

}  // namespace lumra
