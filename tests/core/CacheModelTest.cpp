/*
 * Tests a cache that stores values in a LevelDB database under keys made of service, signed-in
 * user and caller key, and the LevelDB wrapper beneath it. Writes and clears are queued and land
 * in call order: flush waits for them and destroying the cache lets pending ones land, so tests
 * flush or reopen before reading the database directly. Covered are key layout and separation by
 * user, round trips of every value kind, skipping writes that would store the same bytes again,
 * clearing by key, service or everything, and recovery when the folder is damaged, unopenable or
 * left half rebuilt. The app delegate is reset around each test because the user part of every key
 * comes from it.
 */
#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/LevelDB.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSKeyedArchiver.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

const std::string kMd5 = "0cc175b9c0f1b6a831c399e269772661";

using Keys = std::vector<std::string>;

class CacheModelTest : public ::testing::Test {
 protected:
  // The destructor drops the cache first, so its pending writes land and its database closes
  // before the shared instance and the app delegate are reset.
  CacheModelTest() {
    AppDelegate::resetSharedAppDelegateForTesting();
    cache_ = std::make_unique<CacheModel>();
  }
  ~CacheModelTest() override {
    cache_.reset();
    CacheModel::resetCacheModelForTesting();
    AppDelegate::resetSharedAppDelegateForTesting();
  }

  static void signIn(std::optional<std::string> userID) {
    AppDelegate::sharedAppDelegate().setUserID(std::move(userID));
  }
  // The folder the cache opens inside the sandbox, used by tests that open or damage it directly.
  std::string databasePath() const { return sandbox_.root() + "/Library/LevelDB_Caches"; }
  // Overwrites the stored entry behind the cache's back, to see whether the next write touches it.
  void mark(const std::string& storedKey) {
    // The write goes straight to the database, not through the queue, so callers flush first; the
    // marker reads back only if no later write reached that key.
    ASSERT_TRUE(cache_->ldbHandler().putObject(Value("marked"), storedKey));
  }
  // Closes the cache and opens the database anew, as a restart of the application would.
  void reopen() {
    // The old instance goes first, so its pending writes land and the folder is free to open
    // again.
    cache_.reset();
    cache_ = std::make_unique<CacheModel>();
  }

  // Declared before cache_, so the cache is destroyed while its sandbox folder still exists.
  test::TempSandbox sandbox_;
  std::unique_ptr<CacheModel> cache_;
};

// Stored keys join service, user ID and caller key with underscores, a signed-out user showing as
// (null) and underscores inside the caller key kept; allKeys lists them sorted. The same caller
// key under another service is a miss.
TEST_F(CacheModelTest, EntriesAreStoredUnderServiceUserAndKey) {
  signIn("12345");
  Value reply{{"err_code", 0}, {"data", Value{{"items", Value::Array{}}}}};
  EXPECT_TRUE(cache_->setCacheData(reply, "1_" + kMd5, kCacheServiceApi));
  EXPECT_TRUE(cache_->setCacheData(Value("1234"), "passcode", kCacheServicePasscode));
  EXPECT_TRUE(cache_->setCacheData(Value("keyed"), "a_b__c_", kCacheServiceReadRecord));
  signIn(std::nullopt);
  EXPECT_TRUE(cache_->setCacheData(Value("anonymous"), "1_" + kMd5, kCacheServiceApi));
  cache_->flush();

  EXPECT_EQ(cache_->ldbHandler().allKeys(),
            (Keys{"Api_(null)_1_" + kMd5, "Api_12345_1_" + kMd5, "Passcode_12345_passcode",
                  "ReadRecord_12345_a_b__c_"}));
  signIn("12345");
  EXPECT_EQ(cache_->getCacheFromKey("1_" + kMd5, kCacheServiceApi), reply);
  EXPECT_EQ(cache_->getCacheFromKey("a_b__c_", kCacheServiceReadRecord), Value("keyed"));
  EXPECT_EQ(cache_->getCacheFromKey("passcode", kCacheServiceApi), std::nullopt);
  EXPECT_EQ(cache_->getCacheFromKey("never written", kCacheServiceApi), std::nullopt);
}

// Each user, and the signed-out state, has an entry of its own under one caller key: bob starts
// with a miss, and clearing while alice is signed in removes only her entry.
TEST_F(CacheModelTest, UsersOnlySeeTheirOwnEntries) {
  const std::string key = "1_" + kMd5;
  signIn(std::nullopt);
  cache_->setCacheData(Value("signed out"), key, kCacheServiceApi);
  signIn("alice");
  cache_->setCacheData(Value("alice's"), key, kCacheServiceApi);
  signIn("bob");
  cache_->flush();
  EXPECT_EQ(cache_->getCacheFromKey(key, kCacheServiceApi), std::nullopt);
  cache_->setCacheData(Value("bob's"), key, kCacheServiceApi);
  cache_->flush();
  EXPECT_EQ(cache_->getCacheFromKey(key, kCacheServiceApi), Value("bob's"));

  signIn("alice");
  EXPECT_EQ(cache_->getCacheFromKey(key, kCacheServiceApi), Value("alice's"));
  cache_->clearCacheForKey(key, kCacheServiceApi);
  cache_->flush();
  EXPECT_EQ(cache_->getCacheFromKey(key, kCacheServiceApi), std::nullopt);

  signIn("bob");
  EXPECT_EQ(cache_->getCacheFromKey(key, kCacheServiceApi), Value("bob's"));
  signIn(std::nullopt);
  EXPECT_EQ(cache_->getCacheFromKey(key, kCacheServiceApi), Value("signed out"));
}

TEST_F(CacheModelTest, StoringNothingIsRefusedAndKeepsTheEarlierValue) {
  signIn("12345");
  cache_->setCacheData(Value("1234"), "passcode", kCacheServicePasscode);
  // A write of no value returns false and leaves the stored value as it was.
  EXPECT_FALSE(cache_->setCacheData(std::nullopt, "passcode", kCacheServicePasscode));
  cache_->flush();
  EXPECT_EQ(cache_->getCacheFromKey("passcode", kCacheServicePasscode), Value("1234"));
}

// Writes alternate with clears on every third step; 199 is not a multiple of 3, so the last call
// is the write of 199 and that value must remain.
TEST_F(CacheModelTest, WritesAndDeletesOfAKeyLandInCallOrder) {
  signIn("12345");
  for (int i = 0; i < 200; ++i) {
    cache_->setCacheData(i, "listing", kCacheServiceApi);
    if (i % 3 == 0) cache_->clearCacheForKey("listing", kCacheServiceApi);
  }
  cache_->flush();
  EXPECT_EQ(cache_->getCacheFromKey("listing", kCacheServiceApi), Value(199));

  // A folder's listing cleared after an upload is not brought back by a write queued before.
  cache_->setCacheData(Value("old listing"), "listing", kCacheServiceApi);
  cache_->clearCacheForKey("listing", kCacheServiceApi);
  cache_->flush();
  EXPECT_EQ(cache_->getCacheFromKey("listing", kCacheServiceApi), std::nullopt);
}

// The latch holds all four threads until each has arrived, so their writes overlap; each writes 50
// keys of its own and all 200 must be stored.
TEST_F(CacheModelTest, WritesFromManyThreadsAllLand) {
  signIn("12345");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::latch start(kThreads);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        std::string key = std::to_string(t) + "_" + std::to_string(i);
        cache_->setCacheData(Value(key), key, kCacheServiceReadRecord);
      }
    });
  }
  for (std::thread& w : writers) w.join();
  cache_->flush();
  EXPECT_EQ(cache_->ldbHandler().allKeys().size(), std::size_t{kThreads * kPerThread});
  // The last key written by the last thread.
  EXPECT_EQ(cache_->getCacheFromKey("3_49", kCacheServiceReadRecord), Value("3_49"));
}

// Each kind must come back equal, of the same type and with the same signedness after the database
// is closed and opened again, so an unsigned integer does not return signed and empty text or data
// keeps its kind.
TEST_F(CacheModelTest, EveryArchivableKindRoundTrips) {
  signIn("12345");
  const Value::Dictionary record{
      {"page", 12}, {"seekList", Value::Array{0, 4096, 8192}}, {"encodeString", "GB18030"}};
  struct Case {
    const char* name;
    Value value;
  };
  const Case cases[] = {
      {"dictionary", Value(record)},
      {"array", Value(Value::Array{"a", 1, Value::Array{}, Value::Dictionary{}})},
      {"string", Value("文件 ünïcode")},
      {"empty string", Value("")},
      {"negative integer", Value(-9007199254740993LL)},
      {"unsigned integer", Value(18446744073709551615ULL)},
      {"double", Value(0.1)},
      {"true", Value(true)},
      {"false", Value(false)},
      {"data", Value(Data{0x89, 'P', 'N', 'G', 0x00, 0xff})},
      {"empty data", Value(Data{})},
      {"date", Value(Date{1767225600.25})},
      {"decimal", Value::decimal("3.14159")},
      {"null", Value(nullptr)},
  };
  for (const Case& c : cases) cache_->setCacheData(c.value, c.name, kCacheServiceURLImage);
  reopen();
  for (const Case& c : cases) {
    std::optional<Value> back = cache_->getCacheFromKey(c.name, kCacheServiceURLImage);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(*back, c.value) << c.name;
    EXPECT_EQ(back->type(), c.value.type()) << c.name;
    EXPECT_EQ(back->isUnsigned(), c.value.isUnsigned()) << c.name;
  }
}

TEST_F(CacheModelTest, AValueThatCannotBeStoredRemovesTheOneBefore) {
  signIn("12345");
  // Text that is not UTF-8, and more than an archive may hold (as a listing of some 37,000
  // entries is): the folder's older listing must not be shown in place of either.
  const Value unstorable[] = {Value(std::string("bad \xff utf-8")),
                              Value(Data((std::size_t{64} << 20) + 1))};
  // The second value is one byte over 64 MiB. Each time an older value is flushed first, so the
  // miss shows the failed write removed it instead of leaving it readable.
  for (const Value& value : unstorable) {
    cache_->setCacheData(Value("older"), "k", kCacheServiceApi);
    cache_->flush();
    cache_->setCacheData(value, "k", kCacheServiceApi);
    cache_->flush();
    EXPECT_EQ(cache_->getCacheFromKey("k", kCacheServiceApi), std::nullopt);
  }
}

// Every user's Api entries, the ApiExtra entry and a write still queued are removed, while the
// Passcode and URLImage entries of all three users stay.
TEST_F(CacheModelTest, ClearingAServiceRemovesItForEveryUserAndKeepsTheOthers) {
  for (auto user : {std::optional<std::string>("alice"), std::optional<std::string>("bob"),
                    std::optional<std::string>()}) {
    signIn(user);
    cache_->setCacheData(Value(1), "1_" + kMd5, kCacheServiceApi);
    cache_->setCacheData(Value("1234"), "passcode", kCacheServicePasscode);
    cache_->setCacheData(Value(Data{1, 2}), kMd5, kCacheServiceURLImage);
  }
  // A service whose name begins with "Api" goes too: keys are matched by their beginning.
  cache_->setCacheData(Value(2), "k", "ApiExtra");
  // Written just before the clearing and not yet landed: cleared all the same.
  cache_->setCacheData(Value(3), "3_" + kMd5, kCacheServiceApi);
  cache_->clearCacheForService(kCacheServiceApi);
  cache_->flush();

  EXPECT_EQ(cache_->ldbHandler().allKeys(),
            (Keys{"Passcode_(null)_passcode", "Passcode_alice_passcode", "Passcode_bob_passcode",
                  "URLImage_(null)_" + kMd5, "URLImage_alice_" + kMd5, "URLImage_bob_" + kMd5}));

  cache_->setCacheData(Value(4), "4", kCacheServiceReadRecord);
  // allKeys is read with no flush, so clearCache must have dealt with the queued ReadRecord write
  // by the time it returns.
  cache_->clearCache();
  EXPECT_EQ(cache_->ldbHandler().allKeys(), Keys{});
}

// The stored form of a value: two values that archive alike are stored alike.
Data archived(const Value& value) {
  NSKeyedArchiver archiver;
  archiver.encodeObject(value, "root");
  // A failure to finish is recorded, but the bytes are returned all the same.
  EXPECT_TRUE(archiver.finishEncoding());
  return archiver.encodedData();
}

// The marker shows whether a write reached the database: writing what the key already holds is
// skipped, a change is stored, and so is a return to the earlier value right after it. After each
// kind of clearing, and after a write that could not be stored, the same value must be written
// again.
TEST_F(CacheModelTest, RewritingWhatAKeyHoldsLeavesTheDatabaseAlone) {
  signIn("12345");
  const std::string stored = "Api_12345_listing";
  const Value listing{{"err_code", 0},
                      {"data", Value{{"items", Value::Array{Value{{"id", "7"}, {"name", "a"}}}}}}};

  cache_->setCacheData(listing, "listing", kCacheServiceApi);
  cache_->flush();
  mark(stored);
  cache_->setCacheData(listing, "listing", kCacheServiceApi);
  cache_->flush();
  EXPECT_EQ(cache_->ldbHandler().getObject(stored), Value("marked"));

  // Any change lands, and so does the earlier value after it.
  Value renamed = listing;
  (*renamed.dictionary()->find("data")->dictionary()->find("items")->array())[0].dictionary()->set(
      "name", "b");
  // renamed differs from listing only in one nested item's name.
  cache_->setCacheData(renamed, "listing", kCacheServiceApi);
  cache_->setCacheData(listing, "listing", kCacheServiceApi);
  cache_->flush();
  EXPECT_EQ(cache_->ldbHandler().getObject(stored), listing);

  // After each way of clearing, the same value is stored again.
  const std::function<void()> clearings[] = {
      [&] { cache_->clearCacheForKey("listing", kCacheServiceApi); },
      [&] { cache_->clearCacheForService(kCacheServiceApi); },
      [&] { cache_->clearCache(); },
  };
  for (const auto& clear : clearings) {
    clear();
    cache_->setCacheData(listing, "listing", kCacheServiceApi);
    cache_->flush();
    EXPECT_EQ(cache_->getCacheFromKey("listing", kCacheServiceApi), listing);
  }

  // A write that could not be stored leaves nothing to skip.
  mark(stored);
  cache_->setCacheData(Value(std::string("bad \xff utf-8")), "listing", kCacheServiceApi);
  cache_->setCacheData(listing, "listing", kCacheServiceApi);
  cache_->flush();
  EXPECT_EQ(cache_->ldbHandler().getObject(stored), listing);
}

// setSharedCacheData may carry the text the value was parsed from: the same text again counts as
// unchanged and is skipped, while other text for an equal value, or no text, leads to a write.
TEST_F(CacheModelTest, AReplyIsToldUnchangedByTheTextItWasParsedFrom) {
  signIn("12345");
  const std::string stored = "Api_12345_listing";
  const Value reply{{"n", 1}};
  auto write = [&](std::optional<std::string> text) {
    cache_->setSharedCacheData(
        std::make_shared<const Value>(reply), "listing", kCacheServiceApi,
        text ? std::make_shared<const Data>(DataFromString(*text)) : nullptr);
    cache_->flush();
  };

  write(R"({"n":1})");
  mark(stored);
  write(R"({"n":1})");
  EXPECT_EQ(cache_->ldbHandler().getObject(stored), Value("marked"));
  // Another text, even of the same value, is stored.
  write(R"({"n": 1})");
  // The text differed only in whitespace, yet the write landed.
  EXPECT_EQ(cache_->ldbHandler().getObject(stored), reply);
  // So is the value given without its text.
  mark(stored);
  write(std::nullopt);
  EXPECT_EQ(cache_->ldbHandler().getObject(stored), reply);
}

// Each pair may compare equal under == or share payload bits while archiving differently; writing
// the second right after the first must replace it, so the unchanged check has to tell them apart.
TEST_F(CacheModelTest, ValuesThatArchiveApartAreEachStored) {
  signIn("12345");
  // Values the lenient == takes as equal, and kinds whose payloads have the same bits.
  const std::pair<Value, Value> cases[] = {
      {Value(1), Value(1.0)},
      {Value(0x3FF0000000000000LL), Value(1.0)},
      {Value(true), Value(1)},
      {Value(1.5), Value::decimal("1.5")},
      {Value(1.5), Value(Date{1.5})},
      {Value(""), Value(Data{})},
      {Value(Value::Array{"ab"}), Value(Value::Array{"a", "b"})},
      {Value(Value::Array{Value::Array{}, 1}), Value(Value::Array{Value::Array{1}})},
      {Value(Value::Array{}), Value(Value::Dictionary{})},
      {Value{{"a", "bc"}}, Value{{"ab", "c"}}},
      {Value{{"a", 1}, {"b", 2}}, Value{{"b", 2}, {"a", 1}}},
  };
  int n = 0;
  for (const auto& [first, second] : cases) {
    const std::string key = "case " + std::to_string(n++);
    // Guards the premise: a pair that archived alike would prove nothing.
    ASSERT_NE(archived(first), archived(second)) << key;
    cache_->setCacheData(first, key, kCacheServiceApi);
    cache_->setCacheData(second, key, kCacheServiceApi);
    cache_->flush();
    std::optional<Value> back = cache_->getCacheFromKey(key, kCacheServiceApi);
    ASSERT_TRUE(back) << key;
    EXPECT_EQ(archived(*back), archived(second)) << key;
  }
}

// b is still queued when reopen destroys the cache and must read back afterwards; CURRENT shows
// the database lives at the sandbox path.
TEST_F(CacheModelTest, EntriesSurviveARestart) {
  signIn("12345");
  cache_->setCacheData(Value("flushed"), "a", kCacheServiceApi);
  cache_->flush();
  // Not flushed: closing the cache lets it land first.
  cache_->setCacheData(Value("pending"), "b", kCacheServiceApi);
  reopen();
  EXPECT_EQ(cache_->getCacheFromKey("a", kCacheServiceApi), Value("flushed"));
  EXPECT_EQ(cache_->getCacheFromKey("b", kCacheServiceApi), Value("pending"));
  EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(databasePath() + "/CURRENT"));
}

// The cache is closed so raw leveldb may open the folder and put bytes that are no archive under
// the key the cache uses for bad; that entry reads as a miss and the good one stays readable.
TEST_F(CacheModelTest, AnUndecodableValueIsAMiss) {
  signIn("12345");
  cache_->setCacheData(Value("good"), "good", kCacheServiceApi);
  cache_.reset();
  {
    leveldb::DB* raw = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(), databasePath(), &raw).ok());
    std::unique_ptr<leveldb::DB> db(raw);
    ASSERT_TRUE(db->Put(leveldb::WriteOptions(), "Api_12345_bad", "not an archive").ok());
  }
  cache_ = std::make_unique<CacheModel>();
  EXPECT_EQ(cache_->getCacheFromKey("bad", kCacheServiceApi), std::nullopt);
  EXPECT_EQ(cache_->ldbHandler().getObject("Api_12345_good"), Value("good"));
  // Walks over values pass the bad entry by; walks over keys still see it, so it can be cleared.
  Keys visited;
  cache_->ldbHandler().iterate([&](const std::string& key, const Value&) {
    visited.push_back(key);
    return true;
  });
  EXPECT_EQ(visited, Keys{"Api_12345_good"});
  cache_->clearCacheForService(kCacheServiceApi);
  EXPECT_EQ(cache_->ldbHandler().allKeys(), Keys{});
}

// A plain file where the database folder belongs keeps it from opening: writes still report
// success, reads miss, key lists are empty, and no clearing touches the file, whose bytes stay the
// same.
TEST_F(CacheModelTest, ADatabaseThatCannotOpenMakesEverythingANoOp) {
  cache_.reset();
  ASSERT_TRUE(NSFileManager::defaultManager().removeItemAtPath(databasePath()));
  ASSERT_TRUE(DataWriteToFile(DataFromString("not a folder"), databasePath(), false));
  cache_ = std::make_unique<CacheModel>();
  signIn("12345");
  EXPECT_TRUE(cache_->setCacheData(Value("v"), "k", kCacheServiceApi));
  cache_->clearCacheForKey("k", kCacheServiceApi);
  cache_->flush();
  EXPECT_EQ(cache_->getCacheFromKey("k", kCacheServiceApi), std::nullopt);
  EXPECT_EQ(cache_->ldbHandler().allKeys(), Keys{});
  cache_->clearCacheForService(kCacheServiceApi);
  cache_->clearCache();
  EXPECT_EQ(DataWithContentsOfFile(databasePath()), DataFromString("not a folder"));
}

// Four threads ask for the shared cache at once; all must get the same address.
TEST_F(CacheModelTest, SharedCacheIsOneInstanceWhateverThreadAsksFirst) {
  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::vector<CacheModel*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      seen[t] = &CacheModel::cacheModel();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::set<CacheModel*>(seen.begin(), seen.end()).size(), 1u);
}

// Bytes no compression shrinks, so that the table file has many blocks.
Data noise(std::uint32_t seed, std::size_t n) {
  Data bytes(n);
  for (std::uint8_t& b : bytes) {
    // A linear congruential step: the same seed always yields the same bytes, so value(i) can be
    // rebuilt to check what reads back; each byte takes bits 16 to 23 of the state.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

// Matches names beginning with prefix whose extension, dot included, ends with extension; the
// empty defaults match every entry.
std::vector<std::filesystem::path> filesIn(const std::string& folder, const std::string& prefix,
                                           const std::string& extension = "") {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && entry.path().extension().string().ends_with(extension)) {
      found.push_back(entry.path());
    }
  }
  return found;
}

void overwrite(const std::filesystem::path& file, std::uint64_t offset, const std::string& bytes) {
  // Opened for both reading and writing so the file is not truncated and only the bytes at offset
  // change; the ASSERT returns only from this helper.
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekp(static_cast<std::streamoff>(offset));
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(stream.good()) << file;
}

TEST_F(CacheModelTest, ADamagedDatabaseIsRebuiltFromWhatReadsBackAndKeptAsFound) {
  constexpr int kTabled = 120;  // compacted into a table file
  constexpr int kRecent = 20;   // still in the log
  // Worked: 4096 / 600 is 6, plus one gives 7 entries per block, so three blocks make kLostToAPage
  // 21.
  constexpr std::size_t kValueBytes = 600;
  // At most three blocks of entries lie under one 4 KiB page.
  constexpr int kLostToAPage = 3 * (4096 / kValueBytes + 1);
  auto key = [](int i) { return "listing " + std::to_string(1000 + i); };
  auto value = [](int i) { return Value(noise(static_cast<std::uint32_t>(i), kValueBytes)); };
  const std::string path = databasePath();
  // The largest .ldb is taken as the compacted table, since an opening may also write the log into
  // a smaller table of its own.
  auto table = [&] {
    std::vector<std::filesystem::path> tables = filesIn(path, "", ".ldb");
    return *std::max_element(tables.begin(), tables.end(), [](const auto& a, const auto& b) {
      return std::filesystem::file_size(a) < std::filesystem::file_size(b);
    });
  };
  struct Row {
    const char* damage;
    std::function<void()> apply;
    int tabledLostAtMost;  // entries of the table that may be lost
    int tabledLostAtLeast;
  };
  const Row rows[] = {
      // Read unchecked, the page's blocks were parsed as entries and leveldb aborted the app.
      {"a zeroed 4 KiB page in the table",
       [&] { overwrite(table(), 4096, std::string(4096, '\0')); }, kLostToAPage, 1},
      {"the table's first page zeroed", [&] { overwrite(table(), 0, std::string(4096, '\0')); },
       kLostToAPage, 1},
      // Unopened, every read said nothing and every write was dropped.
      {"CURRENT names a missing manifest",
       [&] { std::ofstream(path + "/CURRENT", std::ios::trunc) << "MANIFEST-999999\n"; }, 0, 0},
      {"a flipped byte in the manifest",
       [&] {
         const auto manifest = filesIn(path, "MANIFEST-").at(0);
         std::ifstream in(manifest, std::ios::binary);
         in.seekg(20);
         // XOR with 0x10 flips one bit of the byte read at offset 20.
         const char byte = static_cast<char>(in.get() ^ 0x10);
         overwrite(manifest, 20, std::string(1, byte));
       },
       0, 0},
      // Opened as it was, leveldb made an empty database over the old tables.
      {"CURRENT gone", [&] { std::filesystem::remove(path + "/CURRENT"); }, 0, 0},
      {"the table gone", [&] { std::filesystem::remove(table()); }, kTabled, kTabled},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.damage);
    // Each row starts from nothing, with the database and any kept copy removed.
    cache_.reset();
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(path + ".kept");
    cache_ = std::make_unique<CacheModel>();
    signIn("12345");
    for (int i = 0; i < kTabled; ++i) cache_->setCacheData(value(i), key(i), kCacheServiceApi);
    // Closed so raw leveldb may open the folder and compact every entry so far into a table file.
    cache_.reset();
    {
      leveldb::DB* raw = nullptr;
      ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(), path, &raw).ok());
      std::unique_ptr<leveldb::DB>(raw)->CompactRange(nullptr, nullptr);
    }
    cache_ = std::make_unique<CacheModel>();
    for (int i = kTabled; i < kTabled + kRecent; ++i) {
      cache_->setCacheData(value(i), key(i), kCacheServiceApi);
    }
    // Closed before the damage, so no open handle writes over it.
    cache_.reset();
    row.apply();
    std::set<std::string> damagedTables;
    // Taken after the damage and before the cache opens the folder again.
    for (const auto& table : filesIn(path, "", ".ldb")) {
      damagedTables.insert(table.filename().string());
    }

    cache_ = std::make_unique<CacheModel>();
    int tabledLost = 0, recentLost = 0;
    for (int i = 0; i < kTabled + kRecent; ++i) {
      std::optional<Value> back = cache_->getCacheFromKey(key(i), kCacheServiceApi);
      if (back) {
        EXPECT_EQ(*back, value(i)) << key(i);
      } else {
        ++(i < kTabled ? tabledLost : recentLost);
      }
    }
    EXPECT_EQ(recentLost, 0);
    EXPECT_LE(tabledLost, row.tabledLostAtMost);
    EXPECT_GE(tabledLost, row.tabledLostAtLeast);
    // The damaged folder is kept with its tables (a read found the damage after the opening had
    // written the log into a table of its own).
    std::set<std::string> keptTables;
    for (const auto& table : filesIn(path + ".kept", "", ".ldb")) {
      keptTables.insert(table.filename().string());
    }
    // std::includes needs sorted ranges, which the sets provide.
    EXPECT_TRUE(std::includes(keptTables.begin(), keptTables.end(), damagedTables.begin(),
                              damagedTables.end()));
    // And the cache goes on: a write lands and is read back after a restart.
    cache_->setCacheData(Value("after"), "after", kCacheServiceApi);
    reopen();
    EXPECT_EQ(cache_->getCacheFromKey("after", kCacheServiceApi), Value("after"));
  }
}

TEST_F(CacheModelTest, ARebuildCutShortIsFinishedAtTheNextOpeningAndLeavesNoWorkFolder) {
  namespace fs = std::filesystem;
  const std::string path = databasePath();
  signIn("12345");
  auto fill = [&] {
    cache_.reset();
    fs::remove_all(path);
    for (const char* suffix : {".kept", ".repair", ".new"}) fs::remove_all(path + suffix);
    cache_ = std::make_unique<CacheModel>();
    for (int i = 0; i < 20; ++i) {
      cache_->setCacheData(Value(std::to_string(i)), "entry " + std::to_string(i),
                           kCacheServiceApi);
    }
    cache_.reset();
  };
  auto copyFolder = [](const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive);
  };
  // The moments a kill may end a rebuild, as the folders it leaves show them.
  struct Row {
    const char* moment;
    std::function<void()> leave;
  };
  const Row rows[] = {
      // Earlier versions also left this copy behind once the new database was in place.
      {"while the damaged copy was read", [&] { copyFolder(path, path + ".repair"); }},
      {"while the new database was filled",
       [&] {
         copyFolder(path, path + ".repair");
         fs::create_directories(path + ".new");
         // CURRENT names a manifest that is not there, so this work folder cannot be opened as it
         // stands.
         std::ofstream(path + ".new/CURRENT") << "MANIFEST-000001\n";
       }},
      {"between setting the damaged one aside and putting the new one in its place",
       [&] {
         copyFolder(path, path + ".new");
         // The filled folder is moved aside, so nothing is left at the database path and only the
         // .new copy holds the entries.
         fs::rename(path, path + ".kept");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.moment);
    fill();
    row.leave();
    cache_ = std::make_unique<CacheModel>();
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(cache_->getCacheFromKey("entry " + std::to_string(i), kCacheServiceApi),
                Value(std::to_string(i)));
    }
    EXPECT_FALSE(fs::exists(path + ".repair"));
    EXPECT_FALSE(fs::exists(path + ".new"));
  }
}

class LevelDBTest : public ::testing::Test {
 protected:
  // dir_ is declared before db_, so the folder exists when db_ opens in it and outlives it; the
  // four keys go in out of order, each holding its own name.
  LevelDBTest() : db_(dir_.file("db")) {
    for (const char* key : {"b", "d", "a", "c"}) db_.putObject(Value(std::string(key)), key);
  }

  test::TempDir dir_;
  LevelDB db_;
};

// Visits go in key order and stop after the first callback that returns false, that visit
// included.
TEST_F(LevelDBTest, WalksGoInKeyOrderAndStopWhenAsked) {
  EXPECT_EQ(db_.allKeys(), (Keys{"a", "b", "c", "d"}));
  Keys visited;
  db_.iterateKeys([&](const std::string& key) {
    visited.push_back(key);
    return key != "b";
  });
  EXPECT_EQ(visited, (Keys{"a", "b"}));

  Keys values;
  db_.iterate([&](const std::string& key, const Value& object) {
    values.push_back(key + "=" + object.stringValue());
    return true;
  });
  EXPECT_EQ(values, (Keys{"a=a", "b=b", "c=c", "d=d"}));
}

TEST_F(LevelDBTest, AWalkMayDeleteWhatItVisits) {
  Keys visited;
  db_.iterateKeys([&](const std::string& key) {
    visited.push_back(key);
    // c is deleted before its turn, yet it is still visited.
    if (key == "a") db_.deleteObject("c");
    db_.deleteObject(key);
    return true;
  });
  // The walk sees the database as it was when it began.
  EXPECT_EQ(visited, (Keys{"a", "b", "c", "d"}));
  EXPECT_EQ(db_.allKeys(), Keys{});
}

// Each typed read answers only when the stored value is of its kind, and gives nullopt for another
// kind or a missing key.
TEST_F(LevelDBTest, TypedReadsAnswerOnlyForTheirKind) {
  db_.putObject(Value{{"page", 3}}, "dict");
  db_.putObject(Value(Value::Array{1, 2}), "array");
  EXPECT_EQ(db_.getString("a"), "a");
  EXPECT_EQ(db_.getString("dict"), std::nullopt);
  ASSERT_TRUE(db_.getDictionary("dict"));
  EXPECT_EQ((*db_.getDictionary("dict"))["page"], Value(3));
  EXPECT_EQ(db_.getDictionary("array"), std::nullopt);
  EXPECT_EQ(db_.getArray("array"), (Value::Array{1, 2}));
  EXPECT_EQ(db_.getArray("missing"), std::nullopt);
}

// Within one session, the same bytes under a key that only shares a beginning, or under a deleted
// key, must be written; after reopening, an identical write adds nothing to the .log files, while
// a different value lands and leaves the neighbouring key alone.
TEST_F(LevelDBTest, AWriteOfWhatAKeyHoldsIsSkippedAndOnlyAnEqualKeyCounts) {
  const std::string path = dir_.file("again");
  auto logBytes = [&] {
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.path().extension() == ".log") bytes += entry.file_size();
    }
    return bytes;
  };
  // Large, so a write that was not skipped would show in the log size.
  const Value big(std::string(100000, 'x'));
  {
    LevelDB db(path);
    ASSERT_TRUE(db.putObject(big, "ab"));
    // The same bytes under a key that only begins alike, or that was deleted, are written.
    ASSERT_TRUE(db.putObject(big, "a"));
    EXPECT_EQ(db.getObject("a"), big);
    db.deleteObject("a");
    ASSERT_TRUE(db.putObject(big, "a"));
    EXPECT_EQ(db.getObject("a"), big);
  }
  // Reopened, the entries are read back from the tables on disk.
  LevelDB db(path);
  const std::uintmax_t before = logBytes();
  EXPECT_TRUE(db.putObject(big, "a"));
  EXPECT_EQ(logBytes(), before);
  ASSERT_TRUE(db.putObject(Value("other"), "a"));
  EXPECT_EQ(db.getObject("a"), Value("other"));
  EXPECT_EQ(db.getObject("ab"), big);
}

// clear empties the keys, deleteDatabase removes the folder, and a LevelDB built without a path
// ignores writes and reads as empty.
TEST_F(LevelDBTest, ClearAndDeleteDatabase) {
  db_.clear();
  EXPECT_EQ(db_.allKeys(), Keys{});
  EXPECT_EQ(db_.getObject("a"), std::nullopt);
  db_.deleteDatabase();
  EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(dir_.file("db")));

  LevelDB none;
  none.putObject(Value(1), "k");
  EXPECT_EQ(none.getObject("k"), std::nullopt);
  EXPECT_EQ(none.allKeys(), Keys{});
}

}  // namespace
}  // namespace lumra
