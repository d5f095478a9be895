/*
 * Tests the keychain helper's read, store, delete and batch calls against a store kept in the
 * fixture's temporary sandbox. Writes are observed from outside the helper in two ways: the store
 * file's inode changes when a write renames a new file into place, and a test hook can count write
 * attempts and make them fail. Calls that take an error out-parameter are expected to clear it on
 * success, so many tests first seed it with a stale value. TearDown resets the hook so a failing
 * hook cannot carry over into the next test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/SFHFKeychainUtils.h"
#include "platform/Security/KeychainStore.h"
#include "platform/Security/SecItem.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// The service most items are stored under; other services and accounts appear below to show that
// items are keyed by account and service together.
constexpr const char* kService = "LumraServiceNameUserInfo";

// Distinguishes "not written" from "written" by the file's identity: every write renames a new
// file into place.
ino_t storeInode() {
  struct stat st {};
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void; a missing store file is reported and the test goes on.
  EXPECT_EQ(::stat(KeychainStore::storePath().c_str(), &st), 0);
  return st.st_ino;
}

// The cleared state is an empty domain and code 0; userInfo is not checked here.
bool isCleared(const Error& e) { return e.domain.empty() && e.code == 0; }

class SFHFKeychainUtilsTest : public ::testing::Test {
 protected:
  // Removes any write hook a test installed, so a hook that fails writes cannot affect later
  // tests.
  void TearDown() override { KeychainStore::failWritesForTesting(nullptr); }
  // A stale error that each call is expected to overwrite or clear.
  static Error stale() { return Error("Stale", 42); }

  // Held for the whole test, so whatever it sets up stays in place until after TearDown has run.
  test::TempSandbox sandbox_;
};

// Reading an item that was never stored is not an error: the result is nullopt and the stale 42 is
// cleared.
TEST_F(SFHFKeychainUtilsTest, ReadingAnItemNeverStoredIsNilWithoutError) {
  Error error = stale();
  EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("LumraUserID", kService, &error),
            std::nullopt);
  EXPECT_TRUE(isCleared(error));
}

TEST_F(SFHFKeychainUtilsTest, StoreFollowsTheUpdateRule) {
  Error error = stale();
  // First store with updating off: no item exists yet, so it is written.
  ASSERT_TRUE(SFHFKeychainUtils::storeUsername("LumraUserID", "first", kService, false, &error));
  EXPECT_TRUE(isCleared(error));
  EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("LumraUserID", kService), "first");
  // The file identity after the first write; later steps compare against it to tell whether a
  // store wrote.
  ino_t written = storeInode();

  // An existing item is kept when updating is off, and the store is not written.
  error = stale();
  EXPECT_TRUE(SFHFKeychainUtils::storeUsername("LumraUserID", "second", kService, false, &error));
  EXPECT_TRUE(isCleared(error));
  EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("LumraUserID", kService), "first");
  EXPECT_EQ(storeInode(), written);

  // The same value again is success without a write.
  EXPECT_TRUE(SFHFKeychainUtils::storeUsername("LumraUserID", "first", kService, true, &error));
  EXPECT_EQ(storeInode(), written);

  // A different value with updating on replaces the item and renames a new file in, so the inode
  // changes.
  EXPECT_TRUE(SFHFKeychainUtils::storeUsername("LumraUserID", "second", kService, true, &error));
  EXPECT_TRUE(isCleared(error));
  EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("LumraUserID", kService), "second");
  EXPECT_NE(storeInode(), written);

  // Items of other accounts and services are their own.
  EXPECT_TRUE(SFHFKeychainUtils::storeUsername("LumraAccessToken", "t", kService, true));
  EXPECT_TRUE(SFHFKeychainUtils::storeUsername("LumraUserID", "x", "OtherService", true));
  // Neither the other account in this service nor the same account under OtherService touched this
  // item.
  EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("LumraUserID", kService), "second");
}

TEST_F(SFHFKeychainUtilsTest, EmptyTextIsAnArgumentButAMissingOneIsRefused) {
  // Empty account names and empty values are ordinary keys and data; only an argument passed as
  // nullopt is refused.
  Error error;
  ASSERT_TRUE(
      SFHFKeychainUtils::storeUsername("", "value of the empty name", kService, true, &error));
  EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("", kService), "value of the empty name");
  // An empty value reads back as empty text, not as absence.
  ASSERT_TRUE(SFHFKeychainUtils::storeUsername("LumraUsername", "", kService, true, &error));
  EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("LumraUsername", kService, &error), "");
  EXPECT_TRUE(isCleared(error));
  // Deleting the empty-named item succeeds, showing it really was stored under the empty account.
  EXPECT_TRUE(SFHFKeychainUtils::deleteItemForUsername("", kService, &error));

  const std::optional<std::string> some = "x";
  const std::optional<std::string> none;
  struct Call {
    const char* what;
    bool succeeded;
  };
  Error e;
  // Passes only if the call failed with code -2000 in the helper's domain and no user info, then
  // resets e so the next check starts clean.
  auto refused = [&e](bool succeeded) {
    bool ok = !succeeded && e.domain == SFHFKeychainUtilsErrorDomain && e.code == -2000 &&
              e.userInfo.empty();
    e = Error();
    return ok;
  };
  // Each of the seven calls below leaves exactly one required argument as nullopt: two reads,
  // three stores and two deletes.
  EXPECT_TRUE(refused(SFHFKeychainUtils::getPasswordForUsername(none, some, &e).has_value()));
  EXPECT_TRUE(refused(SFHFKeychainUtils::getPasswordForUsername(some, none, &e).has_value()));
  EXPECT_TRUE(refused(SFHFKeychainUtils::storeUsername(none, some, some, true, &e)));
  EXPECT_TRUE(refused(SFHFKeychainUtils::storeUsername(some, none, some, true, &e)));
  EXPECT_TRUE(refused(SFHFKeychainUtils::storeUsername(some, some, none, true, &e)));
  EXPECT_TRUE(refused(SFHFKeychainUtils::deleteItemForUsername(none, some, &e)));
  EXPECT_TRUE(refused(SFHFKeychainUtils::deleteItemForUsername(some, none, &e)));
  // No error out-parameter is needed.
  EXPECT_FALSE(SFHFKeychainUtils::storeUsername(none, some, some, true));
}

TEST_F(SFHFKeychainUtilsTest, DeletingTwiceFailsTheSecondTime) {
  ASSERT_TRUE(SFHFKeychainUtils::storeUsername("LumraAccessToken", "t", kService, true));
  Error error = stale();
  EXPECT_TRUE(SFHFKeychainUtils::deleteItemForUsername("LumraAccessToken", kService, &error));
  EXPECT_TRUE(isCleared(error));
  // Unlike reading an absent item, deleting one is a failure, and it carries errSecItemNotFound in
  // the helper's domain.
  EXPECT_FALSE(SFHFKeychainUtils::deleteItemForUsername("LumraAccessToken", kService, &error));
  EXPECT_EQ(error.domain, SFHFKeychainUtilsErrorDomain);
  EXPECT_EQ(error.code, errSecItemNotFound);
  EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("LumraAccessToken", kService), std::nullopt);
}

// Items that exist but whose data cannot be read as stored text.
TEST_F(SFHFKeychainUtilsTest, AnUnreadableItemReadsAsMinus1999AndIsReplacedByTheNextStore) {
  // Each case seeds the item directly through SecItemAdd, not through the helper, so it can hold
  // data the helper would not write.
  struct Damage {
    const char* what;
    std::optional<Data> data;
  };
  const Damage damages[] = {{"no data", std::nullopt}, {"not UTF-8", Data{0x66, 0xC3, 0x28}}};
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    Value::Dictionary item{{kSecClass, kSecClassGenericPassword},
                           {kSecAttrService, kService},
                           {kSecAttrAccount, "LumraPassword"}};
    // In the no-data case kSecValueData stays unset, so the item exists with attributes only.
    if (damage.data) item.set(kSecValueData, *damage.data);
    ASSERT_EQ(SecItemAdd(item), errSecSuccess);

    Error error;
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("LumraPassword", kService, &error),
              std::nullopt);
    EXPECT_EQ(error.domain, SFHFKeychainUtilsErrorDomain);
    // Both kinds of damage are reported the same way: no value and code -1999.
    EXPECT_EQ(error.code, -1999);

    // Replaced even with updating off: the damaged item counts as absent once deleted.
    error = stale();
    EXPECT_TRUE(SFHFKeychainUtils::storeUsername("LumraPassword", "pw", kService, false, &error));
    EXPECT_TRUE(isCleared(error));
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("LumraPassword", kService, &error), "pw");
    // The attributes are read back to show the replacement came from the helper, which labels its
    // items with the service name.
    Value attributes;
    ASSERT_EQ(SecItemCopyMatching({{kSecClass, kSecClassGenericPassword},
                                   {kSecAttrService, kService},
                                   {kSecAttrAccount, "LumraPassword"},
                                   {kSecReturnAttributes, true}},
                                  &attributes),
              errSecSuccess);
    EXPECT_EQ(attributes[kSecAttrLabel], Value(kService));
    // Deleted so the next case's SecItemAdd starts with no LumraPassword item.
    ASSERT_TRUE(SFHFKeychainUtils::deleteItemForUsername("LumraPassword", kService));
  }
}

TEST_F(SFHFKeychainUtilsTest, KeychainFailuresPassTheirStatusThrough) {
  // Stores an item first so the store and its key exist before the key path is replaced.
  ASSERT_TRUE(SFHFKeychainUtils::storeUsername("LumraUserID", "42", kService, true));
  // A damaged store, or one whose key is lost, is set aside and made anew; a folder where the
  // key should be blocks every call.
  std::filesystem::remove(KeychainStore::keyPath());
  // A directory standing where the key file belongs is what makes every call below fail.
  std::filesystem::create_directories(KeychainStore::keyPath() + "/inside");
  // Call 0 reads, call 1 stores and call 2 deletes; each must fail with errSecDecode in the
  // helper's domain.
  for (int call = 0; call < 3; ++call) {
    Error error;
    bool ok =
        call == 0
            ? SFHFKeychainUtils::getPasswordForUsername("LumraUserID", kService, &error).has_value()
        : call == 1 ? SFHFKeychainUtils::storeUsername("LumraUserID", "43", kService, true, &error)
                    : SFHFKeychainUtils::deleteItemForUsername("LumraUserID", kService, &error);
    EXPECT_FALSE(ok) << call;
    EXPECT_EQ(error.domain, SFHFKeychainUtilsErrorDomain) << call;
    EXPECT_EQ(error.code, errSecDecode) << call;
  }
}

// A batch lands in one write or not at all: stores and deletes together, absent items deleted
// without error, and a batch that changes nothing does not write.
TEST_F(SFHFKeychainUtilsTest, ABatchOfChangesLandsWholeOrNotAtAll) {
  ASSERT_TRUE(SFHFKeychainUtils::storeUsername("LumraUserID", "42", kService, true));
  ASSERT_TRUE(SFHFKeychainUtils::storeUsername("LumraAccessToken", "t", kService, true));
  // nullopt deletes an item and a string stores it; LumraPassword was never stored, and the
  // passcode item is set to empty text.
  const std::vector<SFHFKeychainUtils::Change> signOut = {
      {"LumraUserID", kService, std::nullopt},
      {"LumraAccessToken", kService, std::nullopt},
      {"LumraPassword", kService, std::nullopt},
      {"42", "LumraServiceNamePasscode", std::string()},
  };
  int writes = 0;
  // The hook counts write attempts; returning true makes that write fail.
  KeychainStore::failWritesForTesting([&writes] {
    ++writes;
    return true;
  });
  Error error;
  EXPECT_FALSE(SFHFKeychainUtils::applyChanges(signOut, &error));
  EXPECT_EQ(error.domain, SFHFKeychainUtilsErrorDomain);
  EXPECT_EQ(error.code, errSecIO);
  // The whole batch was tried as one write; after its failure the earlier values remain and the
  // passcode item was not created.
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("LumraUserID", kService), "42");
  EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("LumraAccessToken", kService), "t");
  EXPECT_FALSE(SFHFKeychainUtils::getPasswordForUsername("42", "LumraServiceNamePasscode"));

  KeychainStore::failWritesForTesting([&writes] {
    ++writes;
    return false;
  });
  // The same batch with writes allowed: one more write applies every change.
  EXPECT_TRUE(SFHFKeychainUtils::applyChanges(signOut, &error));
  EXPECT_TRUE(isCleared(error));
  EXPECT_EQ(writes, 2);
  EXPECT_FALSE(SFHFKeychainUtils::getPasswordForUsername("LumraUserID", kService));
  EXPECT_FALSE(SFHFKeychainUtils::getPasswordForUsername("LumraAccessToken", kService));
  EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("42", "LumraServiceNamePasscode"), "");
  // Now every deletion targets an absent item and the passcode already holds empty text, so the
  // batch succeeds without writing.
  EXPECT_TRUE(SFHFKeychainUtils::applyChanges(signOut));
  EXPECT_EQ(writes, 2) << "nothing to change, nothing written";
}

// Four threads each store 25 accounts of their own, 100 in all, under one service and so into one
// store.
TEST_F(SFHFKeychainUtilsTest, ThreadsStoringDifferentAccountsLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kEach; ++i) {
        std::string account = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (!SFHFKeychainUtils::storeUsername(account, "v" + account, kService, true)) {
          // Each thread counts its failures in its own slot, so no counter is shared between
          // threads.
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  // After the joins every one of the 100 values must read back, which shows no concurrent write
  // dropped another thread's item.
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      std::string account = "t" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername(account, kService), "v" + account);
    }
  }
}

}  // namespace
}  // namespace lumra
