/*
 * Passes each call on to the LevelDB object opened in the constructor and adds nothing of its own.
 */
#include "core/LdbHandler.h"

namespace lumra {

// The database is opened once here, under the Library folder, and stays open for the handler's
// lifetime.
LdbHandler::LdbHandler(const std::string& dbName)
    : leveldb_(LevelDB::databaseInLibraryWithName(dbName)) {}

bool LdbHandler::putObject(const Value& object, const std::string& key) {
  return leveldb_->putObject(object, key);
}

std::optional<Value> LdbHandler::getObject(const std::string& key) const {
  return leveldb_->getObject(key);
}

std::optional<std::string> LdbHandler::getString(const std::string& key) const {
  return leveldb_->getString(key);
}

std::optional<Value::Dictionary> LdbHandler::getDictionary(const std::string& key) const {
  return leveldb_->getDictionary(key);
}

std::optional<Value::Array> LdbHandler::getArray(const std::string& key) const {
  return leveldb_->getArray(key);
}

// Builds the full key list in memory; iterateKeys visits the same keys without the list and stops
// as soon as the block returns false.
std::vector<std::string> LdbHandler::allKeys() const { return leveldb_->allKeys(); }

void LdbHandler::iterateKeys(const std::function<bool(const std::string& key)>& block) const {
  leveldb_->iterateKeys(block);
}

// Entries whose stored value cannot be unarchived are skipped and do not end the walk.
void LdbHandler::iterate(
    const std::function<bool(const std::string& key, const Value& object)>& block) const {
  leveldb_->iterate(block);
}

void LdbHandler::deleteObject(const std::string& key) { leveldb_->deleteObject(key); }

// Deletes each key found by a walk, leaving the database files in place; deleteDatabase removes
// the database's folder by its path.
void LdbHandler::clear() { leveldb_->clear(); }

void LdbHandler::deleteDatabase() { leveldb_->deleteDatabase(); }

}  // namespace lumra
