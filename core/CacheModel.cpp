#include "core/CacheModel.h"

#include <vector>

#include "core/LumraEngine.h"

namespace lumra {
namespace {

constexpr const char* kDatabaseName = "LevelDB_Caches";
// What the platform's text formatting printed for an absent object.
constexpr const char* kAbsentUserID = "(null)";

std::mutex& cacheModelMutex() {
  static std::mutex m;
  return m;
}

std::unique_ptr<CacheModel>& cacheModelSlot() {
  static std::unique_ptr<CacheModel> slot;
  return slot;
}

}  // namespace

CacheModel& CacheModel::cacheModel() {
  std::lock_guard lock(cacheModelMutex());
  std::unique_ptr<CacheModel>& slot = cacheModelSlot();
  if (!slot) slot = std::make_unique<CacheModel>();
  return *slot;
}

void CacheModel::resetCacheModelForTesting() {
  std::lock_guard lock(cacheModelMutex());
  cacheModelSlot().reset();
}

CacheModel::CacheModel()
    : ldbHandler_(std::make_unique<LdbHandler>(kDatabaseName)), writer_([this] { runWriter(); }) {}

CacheModel::~CacheModel() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changeQueued_.notify_one();
  writer_.join();
}

std::string CacheModel::cacheEntryKey(const std::string& key, const std::string& service) {
  std::optional<Value> userID = LumraEngine::accountInfoOfKey("userID");
  return service + "_" + (userID ? userID->stringValue() : kAbsentUserID) + "_" + key;
}

bool CacheModel::setCacheData(std::optional<Value> object, const std::string& key,
                              const std::string& service) {
  if (!object) return false;
  return setSharedCacheData(std::make_shared<const Value>(std::move(*object)), key, service);
}

bool CacheModel::setSharedCacheData(std::shared_ptr<const Value> object, const std::string& key,
                                    const std::string& service) {
  if (!object) return false;
  enqueue({cacheEntryKey(key, service), std::move(object)});
  return true;
}

std::optional<Value> CacheModel::getCacheFromKey(const std::string& key,
                                                 const std::string& service) const {
  return ldbHandler_->getObject(cacheEntryKey(key, service));
}

void CacheModel::clearCacheForKey(const std::string& key, const std::string& service) {
  enqueue({cacheEntryKey(key, service), nullptr});
}

void CacheModel::clearCacheForService(const std::string& service) {
  // A write still queued for this service would otherwise land after the clearing.
  flush();
  ldbHandler_->iterateKeys([this, &service](const std::string& key) {
    if (key.starts_with(service)) ldbHandler_->deleteObject(key);
    return true;
  });
}

void CacheModel::clearCache() {
  flush();
  ldbHandler_->clear();
}

void CacheModel::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queuedCount_;
  changeLanded_.wait(lock, [&] { return landedCount_ >= target; });
}

void CacheModel::enqueue(Change change) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(change));
    ++queuedCount_;
  }
  changeQueued_.notify_one();
}

void CacheModel::runWriter() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changeQueued_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, with everything landed
    Change change = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    if (change.value) {
      setCache(change.key, *change.value);
    } else {
      deleteObject(change.key);
    }
    lock.lock();
    ++landedCount_;
    changeLanded_.notify_all();
  }
}

void CacheModel::setCache(const std::string& key, const Value& value) {
  ldbHandler_->putObject(value, key);
}

void CacheModel::deleteObject(const std::string& key) { ldbHandler_->deleteObject(key); }

}  // namespace lumra
