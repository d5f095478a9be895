#include "core/LevelDB.h"

#include <fcntl.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/table.h>
#include <leveldb/write_batch.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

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
// memory long after the read. Every read checks its blocks: a damaged block is then reported as
// corruption, where read unchecked leveldb would parse it and abort the process.
leveldb::ReadOptions checkedReads() {
  leveldb::ReadOptions options;
  options.fill_cache = false;
  options.verify_checksums = true;
  return options;
}

// Shared by every database and never destroyed, as leveldb's default environment is.
leveldb::Env* readFileEnv() {
  static ReadFileEnv* env = new ReadFileEnv;
  return env;
}

leveldb::Options openOptions() {
  leveldb::Options options;
  options.create_if_missing = true;
  options.paranoid_checks = true;
  options.env = readFileEnv();
  return options;
}

bool isTableFile(const std::filesystem::path& file) {
  return file.extension() == ".ldb" || file.extension() == ".sst";
}

// Whether the folder holds a database whose CURRENT is gone: opened as it is, leveldb would make
// a new empty database there and drop the old tables.
bool lostItsCurrentFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec) || std::filesystem::exists(path + "/CURRENT", ec)) {
    return false;
  }
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("MANIFEST-") || isTableFile(entry.path())) return true;
  }
  return false;
}

// Whether every block of a table file reads back with good checksums and well-formed keys.
// leveldb's own repair reads tables unchecked and aborts on a damaged block, so such a table
// must not reach it.
bool tableReadsWhole(const std::string& file) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return false;
  leveldb::RandomAccessFile* raw = nullptr;
  if (!readFileEnv()->NewRandomAccessFile(file, &raw).ok()) return false;
  std::unique_ptr<leveldb::RandomAccessFile> source(raw);
  leveldb::Options options;
  options.paranoid_checks = true;
  leveldb::Table* table = nullptr;
  if (!leveldb::Table::Open(options, source.get(), size, &table).ok()) return false;
  std::unique_ptr<leveldb::Table> opened(table);
  std::unique_ptr<leveldb::Iterator> it(opened->NewIterator(checkedReads()));
  // A stored key is the user's key followed by eight bytes of sequence and kind.
  constexpr std::size_t kKeyTrailer = 8;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    if (it->key().size() < kKeyTrailer) return false;
  }
  return it->status().ok();
}

std::unique_ptr<leveldb::DB> openAt(const std::string& path, leveldb::Status* status = nullptr) {
  leveldb::DB* db = nullptr;
  leveldb::Status opened = leveldb::DB::Open(openOptions(), path, &db);
  if (status) *status = opened;
  return std::unique_ptr<leveldb::DB>(opened.ok() ? db : nullptr);
}

// Copies every entry of `from` that reads back into `to`; damaged blocks are passed over.
void copyReadable(leveldb::DB& from, leveldb::DB& to) {
  constexpr std::size_t kBatchBytes = 1 << 20;
  std::unique_ptr<leveldb::Iterator> it(from.NewIterator(checkedReads()));
  leveldb::WriteBatch batch;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    batch.Put(it->key(), it->value());
    if (batch.ApproximateSize() >= kBatchBytes) {
      to.Write(leveldb::WriteOptions(), &batch);
      batch.Clear();
    }
  }
  to.Write(leveldb::WriteOptions(), &batch);
}

// Makes a new database at path from what still reads back of the damaged one there: the cache
// must never keep the app from starting, and a damaged block costs only its own entries. The
// damaged folder is kept as found beside it, as <path>.kept (one copy; an older one goes).
std::unique_ptr<leveldb::DB> recoverAt(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string kept = path + ".kept";
  const std::string work = path + ".repair";
  fs::remove_all(kept, ec);
  fs::remove_all(work, ec);
  fs::rename(path, kept, ec);
  if (ec) return nullptr;  // not even set aside: left to the next launch
  // Read from a copy, since opening a database writes to it.
  std::unique_ptr<leveldb::DB> damaged;
  if (fs::create_directories(work, ec)) {
    bool copied = true;
    for (const auto& entry : fs::directory_iterator(kept, ec)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file(ec) || name == "LOCK" || name.starts_with("LOG")) continue;
      copied = copied && fs::copy_file(entry.path(), fs::path(work) / name, ec);
    }
    if (copied && !lostItsCurrentFile(work)) damaged = openAt(work);
    if (copied && !damaged) {
      // Its list of tables is lost: rebuilt from the tables and logs themselves, leaving out the
      // tables that do not read whole (their entries are lost).
      for (const auto& table : fs::directory_iterator(work, ec)) {
        if (isTableFile(table.path()) && !tableReadsWhole(table.path().string())) {
          fs::remove(table.path(), ec);
        }
      }
      if (leveldb::RepairDB(work, openOptions()).ok()) damaged = openAt(work);
    }
  }
  std::unique_ptr<leveldb::DB> fresh = openAt(path);
  if (damaged && fresh) copyReadable(*damaged, *fresh);
  damaged.reset();
  fs::remove_all(work, ec);
  return fresh;
}

// The threads that are using a database at the moment, each for its own LevelDB. A walk's block
// may call its database again; such a nested call must not wait for the lock its thread holds.
thread_local std::vector<const void*> databasesInUse;

}  // namespace

// An open database and what guards it.
struct LevelDB::Impl {
  // Shared by every use of db; held alone while a damaged db is closed and rebuilt.
  mutable std::shared_mutex lock;
  std::unique_ptr<leveldb::DB> db;  // absent when opening failed
  // An operation met corruption; the database is rebuilt before the next one.
  mutable std::atomic<bool> damaged{false};

  void note(const leveldb::Status& status) const {
    if (status.IsCorruption()) damaged = true;
  }
  bool inUseOnThisThread() const {
    return std::find(databasesInUse.begin(), databasesInUse.end(), this) != databasesInUse.end();
  }
};

namespace {

// One use of a database: its lock shared for the duration, unless this thread holds it already.
class Use {
 public:
  explicit Use(const LevelDB::Impl& impl) : impl_(impl), nested_(impl.inUseOnThisThread()) {
    if (nested_) return;
    impl_.lock.lock_shared();
    databasesInUse.push_back(&impl_);
  }
  ~Use() {
    if (nested_) return;
    databasesInUse.erase(std::find(databasesInUse.begin(), databasesInUse.end(), &impl_));
    impl_.lock.unlock_shared();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  leveldb::DB* db() const { return impl_.db.get(); }

 private:
  const LevelDB::Impl& impl_;
  const bool nested_;
};

// An iterator on key's stored value, where it lies in its block (a Get would copy it out first);
// nullptr when key is absent or its block is damaged.
std::unique_ptr<leveldb::Iterator> valueOf(const LevelDB::Impl& impl, leveldb::DB& db,
                                           const std::string& key) {
  std::unique_ptr<leveldb::Iterator> it(db.NewIterator(checkedReads()));
  it->Seek(key);
  impl.note(it->status());
  if (!it->Valid() || it->key() != leveldb::Slice(key)) return nullptr;
  return it;
}

}  // namespace

std::string LevelDB::libraryPath() {
  return NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, true).at(0);
}

std::unique_ptr<LevelDB> LevelDB::databaseInLibraryWithName(const std::string& name) {
  return std::make_unique<LevelDB>(StringByAppendingPathComponent(libraryPath(), name));
}

LevelDB::LevelDB() : impl_(std::make_unique<Impl>()) {}

LevelDB::LevelDB(std::string path) : path(std::move(path)), impl_(std::make_unique<Impl>()) {
  leveldb::Status status;
  if (!lostItsCurrentFile(this->path)) impl_->db = openAt(this->path, &status);
  if (!impl_->db && (status.ok() || status.IsCorruption())) impl_->db = recoverAt(this->path);
}

LevelDB::~LevelDB() = default;

void LevelDB::recoverIfDamaged() const {
  if (!impl_->damaged || impl_->inUseOnThisThread()) return;
  std::unique_lock lock(impl_->lock);
  if (!impl_->damaged.exchange(false)) return;  // another thread has rebuilt it
  impl_->db.reset();
  impl_->db = recoverAt(path);
}

bool LevelDB::putObject(const Value& object, const std::string& key) {
  recoverIfDamaged();
  bool stored = false;
  {
    Use use(*impl_);
    if (!use.db()) return false;
    leveldb::WriteBatch batch;
    {
      NSKeyedArchiver archiver;
      archiver.encodeObject(object, kArchiveKey);
      if (archiver.finishEncoding()) {
        const Data& bytes = archiver.encodedData();
        const leveldb::Slice value(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // A reply cached again unchanged (a listing refreshed, or fetched anew after a restart)
        // is left as it is: rewriting a large one costs a copy in the log and the memory table
        // now, and a table built from the log at the next opening.
        if (auto stored = valueOf(*impl_, *use.db(), key); stored && stored->value() == value)
          return true;
        batch.Put(key, value);
        stored = true;
      } else {
        // A value that cannot be kept must not leave an older one to be read in its place.
        batch.Delete(key);
      }
    }
    // A large listing's archive runs to megabytes: it is let go before leveldb copies the batch
    // into its table, so that no more than two copies are held at once.
    const leveldb::Status written = use.db()->Write(leveldb::WriteOptions(), &batch);
    impl_->note(written);
    stored = stored && written.ok();
  }
  recoverIfDamaged();
  return stored;
}

std::optional<Value> LevelDB::getObject(const std::string& key) const {
  recoverIfDamaged();
  std::optional<Data> bytes;
  {
    Use use(*impl_);
    if (!use.db()) return std::nullopt;
    // Copied once, straight from the block it was read into, and the block is let go before
    // the archive is decoded.
    if (std::unique_ptr<leveldb::Iterator> stored = valueOf(*impl_, *use.db(), key)) {
      bytes = bytesOf(stored->value());
    }
  }
  recoverIfDamaged();
  if (!bytes) return std::nullopt;
  return unarchive(std::move(*bytes));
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
  recoverIfDamaged();
  {
    Use use(*impl_);
    if (!use.db()) return;
    impl_->note(use.db()->Delete(leveldb::WriteOptions(), key));
  }
  recoverIfDamaged();
}

std::vector<std::string> LevelDB::allKeys() const {
  std::vector<std::string> keys;
  iterateKeys([&keys](const std::string& key) {
    keys.push_back(key);
    return true;
  });
  return keys;
}

void LevelDB::walk(const std::function<bool(leveldb::Iterator&)>& visit) const {
  recoverIfDamaged();
  {
    Use use(*impl_);
    if (!use.db()) return;
    // A fresh iterator reads an implicit snapshot, so deletes made by the block do not disturb
    // it. A damaged block is passed over and reported once the walk ends.
    std::unique_ptr<leveldb::Iterator> it(use.db()->NewIterator(checkedReads()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      if (!visit(*it)) break;
    }
    impl_->note(it->status());
  }
  recoverIfDamaged();
}

void LevelDB::iterateKeys(const std::function<bool(const std::string& key)>& block) const {
  walk([&block](leveldb::Iterator& it) { return block(it.key().ToString()); });
}

void LevelDB::iterate(
    const std::function<bool(const std::string& key, const Value& object)>& block) const {
  walk([&block](leveldb::Iterator& it) {
    std::optional<Value> object = unarchive(bytesOf(it.value()));
    return !object || block(it.key().ToString(), *object);
  });
}

void LevelDB::clear() {
  for (const std::string& key : allKeys()) deleteObject(key);
}

void LevelDB::deleteDatabase() { NSFileManager::defaultManager().removeItemAtPath(path); }

}  // namespace lumra
