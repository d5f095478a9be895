#include "core/LevelDB.h"

#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include <string_view>

#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSKeyedArchiver.h"
#include "platform/Foundation/NSKeyedUnarchiver.h"
#include "platform/Foundation/NSPathUtilities.h"

namespace lumra {
namespace {

constexpr const char* kArchiveKey = "object";

std::optional<Value> unarchive(std::string_view bytes) {
  std::unique_ptr<NSKeyedUnarchiver> unarchiver =
      NSKeyedUnarchiver::forReadingWithData(Data(bytes.begin(), bytes.end()));
  if (!unarchiver) return std::nullopt;
  return unarchiver->decodeObjectForKey(kArchiveKey);
}

}  // namespace

struct LevelDB::Impl {
  std::unique_ptr<leveldb::DB> db;  // absent when opening failed
  leveldb::ReadOptions readOptions;
  leveldb::WriteOptions writeOptions;

  Impl() {
    readOptions.verify_checksums = false;
    readOptions.fill_cache = true;
    writeOptions.sync = false;
  }
};

std::string LevelDB::libraryPath() {
  return NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, true).at(0);
}

std::unique_ptr<LevelDB> LevelDB::databaseInLibraryWithName(const std::string& name) {
  return std::make_unique<LevelDB>(StringByAppendingPathComponent(libraryPath(), name));
}

LevelDB::LevelDB() : impl_(std::make_unique<Impl>()) {}

LevelDB::LevelDB(std::string path) : path(std::move(path)), impl_(std::make_unique<Impl>()) {
  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* db = nullptr;
  if (leveldb::DB::Open(options, this->path, &db).ok()) impl_->db.reset(db);
  // Single reads are scattered look-ups; keep them out of the block cache.
  impl_->readOptions.fill_cache = false;
}

LevelDB::~LevelDB() = default;

bool LevelDB::putObject(const Value& object, const std::string& key) {
  if (!impl_->db) return false;
  leveldb::WriteBatch batch;
  {
    NSKeyedArchiver archiver;
    archiver.encodeObject(object, kArchiveKey);
    if (!archiver.finishEncoding()) return false;
    const Data& bytes = archiver.encodedData();
    batch.Put(key, leveldb::Slice(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // A large listing's archive runs to megabytes: it is let go before leveldb copies the batch
  // into its table, so that no more than two copies are held at once.
  return impl_->db->Write(impl_->writeOptions, &batch).ok();
}

std::optional<Value> LevelDB::getObject(const std::string& key) const {
  if (!impl_->db) return std::nullopt;
  std::string bytes;
  if (!impl_->db->Get(impl_->readOptions, key, &bytes).ok()) return std::nullopt;
  return unarchive(bytes);
}

std::optional<std::string> LevelDB::getString(const std::string& key) const {
  std::optional<Value> object = getObject(key);
  if (!object || !object->isString()) return std::nullopt;
  return std::move(*object->string());
}

std::optional<Value::Dictionary> LevelDB::getDictionary(const std::string& key) const {
  std::optional<Value> object = getObject(key);
  if (!object || !object->isDictionary()) return std::nullopt;
  return std::move(*object->dictionary());
}

std::optional<Value::Array> LevelDB::getArray(const std::string& key) const {
  std::optional<Value> object = getObject(key);
  if (!object || !object->isArray()) return std::nullopt;
  return std::move(*object->array());
}

void LevelDB::deleteObject(const std::string& key) {
  if (!impl_->db) return;
  impl_->db->Delete(impl_->writeOptions, key);
}

std::vector<std::string> LevelDB::allKeys() const {
  std::vector<std::string> keys;
  iterateKeys([&keys](const std::string& key) {
    keys.push_back(key);
    return true;
  });
  return keys;
}

void LevelDB::iterateKeys(const std::function<bool(const std::string& key)>& block) const {
  if (!impl_->db) return;
  // A fresh iterator reads an implicit snapshot, so deletes made by the block do not disturb it.
  std::unique_ptr<leveldb::Iterator> it(impl_->db->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    if (!block(it->key().ToString())) break;
  }
}

void LevelDB::iterate(
    const std::function<bool(const std::string& key, const Value& object)>& block) const {
  if (!impl_->db) return;
  std::unique_ptr<leveldb::Iterator> it(impl_->db->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    std::optional<Value> object =
        unarchive(std::string_view(it->value().data(), it->value().size()));
    if (!object) continue;
    if (!block(it->key().ToString(), *object)) break;
  }
}

void LevelDB::clear() {
  for (const std::string& key : allKeys()) deleteObject(key);
}

void LevelDB::deleteDatabase() { NSFileManager::defaultManager().removeItemAtPath(path); }

}  // namespace lumra
