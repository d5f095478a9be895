#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/LdbHandler.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Services of the reply cache.
inline constexpr const char* kCacheServiceApi = "Api";                // parsed API replies
inline constexpr const char* kCacheServiceURLImage = "URLImage";      // banner image bytes
inline constexpr const char* kCacheServiceReadRecord = "ReadRecord";  // text reading positions
inline constexpr const char* kCacheServicePasscode = "Passcode";      // the application lock

// The process-wide cache of small objects kept between runs, in the database
// Library/LevelDB_Caches. An entry belongs to a service and to the signed-in user: it is stored
// under "<service>_<user id>_<key>", the user id being the one signed in when the call is made,
// or "(null)" when nobody is.
//
// Writes and single deletes return at once and land in call order on the cache's one writer
// thread, so a later write or delete of a key always wins over an earlier one; a read made before
// a write has landed still sees the earlier state. Reads and the clearing of whole services run on
// the calling thread. Safe to use from any thread.
//
// The writer remembers a digest of each value it stored: writing again what a key already holds
// (a refreshed listing that did not change) lands without archiving or touching the disk.
class CacheModel {
 public:
  // The shared cache, opened on first use.
  static CacheModel& cacheModel();
  // Test hook: lets the shared cache's pending writes land and closes it, so that the next
  // cacheModel() opens the database of the current sandbox. No other thread may be using the
  // shared cache meanwhile.
  static void resetCacheModelForTesting();

  // Opens the cache's database in the Library folder.
  CacheModel();
  // Lets every pending write land, then closes the database.
  ~CacheModel();
  CacheModel(const CacheModel&) = delete;
  CacheModel& operator=(const CacheModel&) = delete;

  // Queues object to be stored under key in service and returns true at once. An absent object
  // is refused with false and changes nothing.
  bool setCacheData(std::optional<Value> object, const std::string& key,
                    const std::string& service);
  // The same for an object shared with its other readers, which must leave it unchanged: a large
  // reply is stored without a copy. source, when given, is the JSON text the object was parsed
  // from: the writer then tells an unchanged reply by its text rather than by walking the object.
  bool setSharedCacheData(std::shared_ptr<const Value> object, const std::string& key,
                          const std::string& service, std::shared_ptr<const Data> source = nullptr);
  // The object stored under key in service for the signed-in user; nothing when there is none.
  std::optional<Value> getCacheFromKey(const std::string& key, const std::string& service) const;
  // Queues the deletion of key in service for the signed-in user.
  void clearCacheForKey(const std::string& key, const std::string& service);
  // Deletes every entry whose stored key begins with service, for all users (and any other
  // service whose name begins with it). Pending writes land first.
  void clearCacheForService(const std::string& service);
  // Deletes every entry of every service and user. Pending writes land first.
  void clearCache();

  // Waits until every write and delete queued before the call has landed.
  void flush();

  // The database underneath, as stored: full keys, every user. Reads only: a write through it
  // escapes the writer's memory of what each key holds.
  LdbHandler& ldbHandler() { return *ldbHandler_; }

 private:
  // One queued change: a write of value, or a delete when value is absent.
  struct Change {
    std::string key;
    std::shared_ptr<const Value> value;  // null: delete the key
    std::shared_ptr<const Data> source;  // the text value was parsed from, when known
  };

  // The stored key of key in service for the user signed in now.
  static std::string cacheEntryKey(const std::string& key, const std::string& service);

  using Digest = std::array<unsigned char, CC_SHA256_DIGEST_LENGTH>;
  // Equal only for changes that store alike (short of a SHA-256 collision): a value by its
  // canonical form, or by the text it was parsed from.
  static std::optional<Digest> digestOf(const Change& change);

  void enqueue(Change change);
  void runWriter();
  // Stores or deletes on the writer thread, keeping landedDigests_ true to the database.
  void land(Change change);

  std::unique_ptr<LdbHandler> ldbHandler_;

  // Held while a change lands and while whole services are cleared, so that the digests always
  // describe what the database holds.
  std::mutex landMutex_;
  std::unordered_map<std::string, Digest> landedDigests_;  // guarded by landMutex_

  std::mutex mutex_;
  std::condition_variable changeQueued_;
  std::condition_variable changeLanded_;
  std::deque<Change> pending_;     // guarded by mutex_
  std::uint64_t queuedCount_ = 0;  // guarded by mutex_
  std::uint64_t landedCount_ = 0;  // guarded by mutex_
  bool stopping_ = false;          // guarded by mutex_
  std::thread writer_;             // started last, joined first
};

}  // namespace lumra
