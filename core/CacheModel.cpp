#include "core/CacheModel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/LumraEngine.h"

namespace lumra {
namespace {

constexpr const char* kDatabaseName = "LevelDB_Caches";
// What the platform's text formatting printed for an absent object.
constexpr const char* kAbsentUserID = "(null)";
// Past this many keys the writer starts its memory of digests afresh; forgetting only costs a
// rewrite.
constexpr std::size_t kMaxLandedDigests = 4096;

std::mutex& cacheModelMutex() {
  static std::mutex m;
  return m;
}

std::unique_ptr<CacheModel>& cacheModelSlot() {
  static std::unique_ptr<CacheModel> slot;
  return slot;
}

// SHA-256 fed through a small buffer: a listing's canonical form runs to megabytes, and the
// pieces it is written in are a few bytes each.
class DigestSink {
 public:
  DigestSink() : ok_(CC_SHA256_Init(&ctx_) == 1) { buffer_.reserve(kChunk); }
  void append(const char* bytes, std::size_t n) {
    if (buffer_.size() + n > kChunk) flush();
    if (n >= kChunk) {
      update(bytes, n);
    } else {
      buffer_.append(bytes, n);
    }
  }
  void push_back(char c) { append(&c, 1); }
  // Writes the digest's CC_SHA256_DIGEST_LENGTH bytes at md; false when libcrypto failed.
  bool finish(unsigned char* md) {
    flush();
    return ok_ && CC_SHA256_Final(md, &ctx_) == 1;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  void flush() {
    update(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void update(const char* bytes, std::size_t n) {
    if (n > 0 && ok_) ok_ = CC_SHA256_Update(&ctx_, bytes, n) == 1;
  }

  CC_SHA256_CTX ctx_;
  std::string buffer_;
  bool ok_;
};

// Writes value in a form that tells apart every two values that archive differently: each value
// is its kind, then its fixed-size payload or its length and bytes, containers their count and
// then their members. Iterative, since a value may nest as deep as the parsers accept.
void writeCanonicalForm(const Value& root, DigestSink& out) {
  enum Tag : char {
    kNull,
    kBool,
    kInteger,
    kUnsigned,
    kDouble,
    kDecimal,
    kString,
    kData,
    kDate,
    kArray,
    kDictionary
  };
  auto put = [&out](const void* bytes, std::size_t n) {
    out.append(static_cast<const char*>(bytes), n);
  };
  auto putTag = [&out](Tag tag) { out.push_back(tag); };
  auto putLength = [&put](std::uint64_t n) { put(&n, sizeof n); };
  auto putText = [&](std::string_view text) {
    putLength(text.size());
    put(text.data(), text.size());
  };
  auto putDouble = [&put](double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    put(&bits, sizeof bits);
  };

  // Pending members in reverse order; a dictionary's key goes before its value.
  struct Item {
    const Value* value;
    const std::string* key;
  };
  std::vector<Item> pending{{&root, nullptr}};
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    if (item.key) {
      putText(*item.key);
      continue;
    }
    const Value& v = *item.value;
    if (const Value::Array* array = v.array()) {
      putTag(kArray);
      putLength(array->size());
      for (auto it = array->rbegin(); it != array->rend(); ++it) pending.push_back({&*it, nullptr});
    } else if (const Value::Dictionary* dictionary = v.dictionary()) {
      putTag(kDictionary);
      putLength(dictionary->size());
      const std::size_t first = pending.size();
      for (const Value::Dictionary::Entry& entry : *dictionary) {
        pending.push_back({&entry.value, nullptr});
        pending.push_back({nullptr, &entry.key});
      }
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    } else if (const std::string* text = v.string()) {
      putTag(kString);
      putText(*text);
    } else if (const Data* data = v.data()) {
      putTag(kData);
      putText(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    } else if (const Date* date = v.date()) {
      putTag(kDate);
      putDouble(date->secondsSince1970);
    } else if (const std::string* literal = v.decimalLiteral()) {
      putTag(kDecimal);
      putDouble(v.doubleValue());
      putText(*literal);
    } else if (v.isBool()) {
      putTag(kBool);
      out.push_back(v.boolValue() ? 1 : 0);
    } else if (v.isUnsigned()) {
      putTag(kUnsigned);
      putLength(v.uint64Value());
    } else if (v.isInteger()) {
      putTag(kInteger);
      putLength(static_cast<std::uint64_t>(v.int64Value()));
    } else if (v.isDouble()) {
      putTag(kDouble);
      putDouble(v.doubleValue());
    } else {
      putTag(kNull);
    }
  }
}

}  // namespace

std::optional<CacheModel::Digest> CacheModel::digestOf(const Change& change) {
  // One leading byte keeps digests of texts and of values apart.
  DigestSink sink;
  if (change.source) {
    sink.push_back('T');
    sink.append(reinterpret_cast<const char*>(change.source->data()), change.source->size());
  } else {
    sink.push_back('V');
    writeCanonicalForm(*change.value, sink);
  }
  Digest digest;
  if (!sink.finish(digest.data())) return std::nullopt;
  return digest;
}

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
                                    const std::string& service,
                                    std::shared_ptr<const Data> source) {
  if (!object) return false;
  enqueue({cacheEntryKey(key, service), std::move(object), std::move(source)});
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
  std::lock_guard lock(landMutex_);
  ldbHandler_->iterateKeys([this, &service](const std::string& key) {
    if (key.starts_with(service)) ldbHandler_->deleteObject(key);
    return true;
  });
  std::erase_if(landedDigests_,
                [&service](const auto& landed) { return landed.first.starts_with(service); });
}

void CacheModel::clearCache() {
  flush();
  std::lock_guard lock(landMutex_);
  ldbHandler_->clear();
  landedDigests_.clear();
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
    land(std::move(change));
    lock.lock();
    ++landedCount_;
    changeLanded_.notify_all();
  }
}

void CacheModel::land(Change change) {
  // Taken before the lock: for a large listing the digest is the long part.
  std::optional<Digest> digest = change.value ? digestOf(change) : std::nullopt;
  // The reply's text has served its turn; a large one need not stay while its value is archived.
  change.source.reset();
  std::lock_guard lock(landMutex_);
  auto landed = landedDigests_.find(change.key);
  if (digest && landed != landedDigests_.end() && landed->second == *digest) return;
  bool known = false;
  if (change.value) {
    known = ldbHandler_->putObject(*change.value, change.key) && digest;
  } else {
    ldbHandler_->deleteObject(change.key);
  }
  if (!known) {
    // Deleted, or not known to hold any one value: the next write must land.
    if (landed != landedDigests_.end()) landedDigests_.erase(landed);
  } else if (landed != landedDigests_.end()) {
    landed->second = *digest;
  } else {
    if (landedDigests_.size() >= kMaxLandedDigests) landedDigests_.clear();
    landedDigests_.emplace(change.key, *digest);
  }
}

}  // namespace lumra
