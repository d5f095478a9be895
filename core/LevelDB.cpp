#include "core/LevelDB.h"

#include <fcntl.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSKeyedArchiver.h"
#include "platform/Foundation/NSKeyedUnarchiver.h"
#include "platform/Foundation/NSPathUtilities.h"

namespace lumra {
namespace {

constexpr const char* kArchiveKey = "object";

Data bytesOf(const leveldb::Slice& slice) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(slice.data());
  return Data(bytes, bytes + slice.size());
}

std::optional<Value> unarchive(Data&& bytes) {
  std::unique_ptr<NSKeyedUnarchiver> unarchiver =
      NSKeyedUnarchiver::forReadingWithData(std::move(bytes));
  if (!unarchiver) return std::nullopt;
  return unarchiver->decodeObjectForKey(kArchiveKey);
}

// A table file read with pread. leveldb maps its table files by default, and every page a read
// touches then stays in the process's resident memory until the database closes: a cached
// listing runs to megabytes, and reading it once (or checking it is unchanged) kept all of it.
// Read this way, a block lives in a buffer that goes when the read is done.
class ReadFile final : public leveldb::RandomAccessFile {
 public:
  explicit ReadFile(int fd) : fd_(fd) {}
  ~ReadFile() override { ::close(fd_); }

  leveldb::Status Read(std::uint64_t offset, std::size_t n, leveldb::Slice* result,
                       char* scratch) const override {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pread(fd_, scratch + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        *result = leveldb::Slice(scratch, 0);
        return leveldb::Status::IOError("pread", std::strerror(errno));
      }
      if (r == 0) break;
      done += static_cast<std::size_t>(r);
    }
    *result = leveldb::Slice(scratch, done);
    return leveldb::Status::OK();
  }

 private:
  int fd_;
};

class ReadFileEnv final : public leveldb::EnvWrapper {
 public:
  ReadFileEnv() : EnvWrapper(leveldb::Env::Default()) {}

  leveldb::Status NewRandomAccessFile(const std::string& name,
                                      leveldb::RandomAccessFile** result) override {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *result = nullptr;
      return errno == ENOENT ? leveldb::Status::NotFound(name, std::strerror(errno))
                             : leveldb::Status::IOError(name, std::strerror(errno));
    }
    *result = new ReadFile(fd);
    return leveldb::Status::OK();
  }
};

// Every read keeps its blocks out of leveldb's block cache: single reads are scattered look-ups,
// and a walk visits every block once; kept there, a cached listing's megabytes would stay in
// memory long after the read.
leveldb::ReadOptions uncachedReads() {
  leveldb::ReadOptions options;
  options.fill_cache = false;
  return options;
}

// An iterator on key's stored value, where it lies in its block (a Get would copy it out first);
// nullptr when key is absent.
std::unique_ptr<leveldb::Iterator> valueOf(leveldb::DB& db, const std::string& key) {
  std::unique_ptr<leveldb::Iterator> it(db.NewIterator(uncachedReads()));
  it->Seek(key);
  if (!it->Valid() || it->key() != leveldb::Slice(key)) return nullptr;
  return it;
}

// Shared by every database and never destroyed, as leveldb's default environment is.
leveldb::Env* readFileEnv() {
  static ReadFileEnv* env = new ReadFileEnv;
  return env;
}

}  // namespace

struct LevelDB::Impl {
  std::unique_ptr<leveldb::DB> db;  // absent when opening failed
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
  options.env = readFileEnv();
  leveldb::DB* db = nullptr;
  if (leveldb::DB::Open(options, this->path, &db).ok()) impl_->db.reset(db);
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
    const leveldb::Slice value(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A reply cached again unchanged (a listing refreshed, or fetched anew after a restart) is
    // left as it is: rewriting a large one costs a copy in the log and the memory table now,
    // and a table built from the log at the next opening.
    if (auto stored = valueOf(*impl_->db, key); stored && stored->value() == value)
      return true;
    batch.Put(key, value);
  }
  // A large listing's archive runs to megabytes: it is let go before leveldb copies the batch
  // into its table, so that no more than two copies are held at once.
  return impl_->db->Write(leveldb::WriteOptions(), &batch).ok();
}

std::optional<Value> LevelDB::getObject(const std::string& key) const {
  if (!impl_->db) return std::nullopt;
  Data bytes;
  {
    // Copied once, straight from the block it was read into, and the block is let go before
    // the archive is decoded.
    std::unique_ptr<leveldb::Iterator> stored = valueOf(*impl_->db, key);
    if (!stored) return std::nullopt;
    bytes = bytesOf(stored->value());
  }
  return unarchive(std::move(bytes));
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
  impl_->db->Delete(leveldb::WriteOptions(), key);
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
  std::unique_ptr<leveldb::Iterator> it(impl_->db->NewIterator(uncachedReads()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    if (!block(it->key().ToString())) break;
  }
}

void LevelDB::iterate(
    const std::function<bool(const std::string& key, const Value& object)>& block) const {
  if (!impl_->db) return;
  std::unique_ptr<leveldb::Iterator> it(impl_->db->NewIterator(uncachedReads()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    std::optional<Value> object = unarchive(bytesOf(it->value()));
    if (!object) continue;
    if (!block(it->key().ToString(), *object)) break;
  }
}

void LevelDB::clear() {
  for (const std::string& key : allKeys()) deleteObject(key);
}

void LevelDB::deleteDatabase() { NSFileManager::defaultManager().removeItemAtPath(path); }

}  // namespace lumra
