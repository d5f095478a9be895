/*
 * Checks that the shared AppDelegate account and LumraEngine agree on which combinations of values
 * count as signed in and which keys accountInfo hands out. Saving writes each value as a keychain
 * item under one service name, and the first engine after a restart reads them back. Deleting
 * clears the delegate and the keychain for every engine at once. Each test starts and ends with a
 * reset delegate inside a temporary sandbox, and the last test reads the account from four threads
 * while the main thread rewrites it.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/AppDelegate.h"
#include "core/LumraEngine.h"
#include "foundation/SFHFKeychainUtils.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// The keychain account names checked in this file, all under the service LumraServiceNameUserInfo;
// after a delete, each must read back as absent.
constexpr std::array<const char*, 8> kKeychainAccounts = {
    "LumraUserID",
    "LumraAccessToken",
    "LumraUsername",
    "LumraPassword",
    "LumraMurmoUserID",
    "LumraMurmoToken",
    "LumraMurmoTokenExpirationDate",
    "LumraMurmoRefreshToken",
};

// Reads one item straight from the keychain, not through the engine, so tests see what was
// actually stored.
std::optional<std::string> accountKeychainItem(const char* account) {
  return SFHFKeychainUtils::getPasswordForUsername(account, "LumraServiceNameUserInfo");
}

// The date as local wall-clock text, the way the expiry item is written.
std::string localText(Date date) {
  // localtime_r is the reentrant form; strftime writes the 19-character result into the 32-byte
  // buffer.
  time_t t = static_cast<time_t>(date.secondsSince1970);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buffer[32];
  strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

AppDelegate::Account fullAccount() {
  AppDelegate::Account a;
  a.userID = "12345";
  a.accessToken = "token-abc";
  a.username = "alice";
  a.password = "secret";
  a.murmoUserID = "9988";
  a.murmoToken = "murmo-token";
  a.murmoTokenExpirationDate = Date{1767225600};  // whole seconds: the stored text has no fraction
  a.refreshMurmoToken = "refresh-1";
  return a;
}

class AccountStateTest : public ::testing::Test {
 protected:
  // Resetting on both entry and exit keeps one test's account from reaching the next test.
  AccountStateTest() { AppDelegate::resetSharedAppDelegateForTesting(); }
  ~AccountStateTest() override { AppDelegate::resetSharedAppDelegateForTesting(); }

  static AppDelegate& delegate() { return AppDelegate::sharedAppDelegate(); }
  // A new run of the application: a fresh delegate, filled from the keychain by the first engine.
  static void restart() { AppDelegate::resetSharedAppDelegateForTesting(); }

  test::TempSandbox sandbox_;
};

TEST_F(AccountStateTest, SignedInNeedsTheIdsAndOneCompleteCredential) {
  // Builds an account with the three ids that every signed-in case needs, then lets the case
  // change it.
  auto with = [](auto change) {
    AppDelegate::Account a;
    a.userID = "12345";
    a.accessToken = "token";
    a.murmoUserID = "9988";
    change(a);
    return a;
  };
  struct Case {
    const char* name;
    AppDelegate::Account account;
    bool signedIn;
  };
  // Signed in needs userID, accessToken and murmoUserID, plus either a username with a password or
  // a microblog token with its expiry. A name and password that are set but empty still count; a
  // name alone or a token alone does not.
  const Case cases[] = {
      {"password sign-in", with([](auto& a) {
         a.username = "alice";
         a.password = "pw";
       }),
       true},
      {"microblog-only sign-in", with([](auto& a) {
         a.murmoToken = "mt";
         a.murmoTokenExpirationDate = Date{1767225600};
       }),
       true},
      {"microblog sign-in with empty name and password", with([](auto& a) {
         a.username = "";
         a.password = "";
       }),
       true},
      {"no microblog user id", with([](auto& a) {
         a.murmoUserID.reset();
         a.username = "alice";
         a.password = "pw";
       }),
       false},
      {"no access token", with([](auto& a) {
         a.accessToken.reset();
         a.username = "alice";
         a.password = "pw";
       }),
       false},
      {"name without password", with([](auto& a) { a.username = "alice"; }), false},
      {"microblog token without expiry", with([](auto& a) { a.murmoToken = "mt"; }), false},
      {"expiry without microblog token",
       with([](auto& a) { a.murmoTokenExpirationDate = Date{1767225600}; }), false},
      {"nothing", AppDelegate::Account{}, false},
  };
  // One engine serves every case, because isLoggedIn reads the delegate's current account.
  LumraEngine engine;
  for (const Case& c : cases) {
    delegate().setAccount(c.account);
    EXPECT_EQ(engine.isLoggedIn(), c.signedIn) << c.name;
  }
}

TEST_F(AccountStateTest, MicroblogOnlyAccountStillHandsOutItsValues) {
  LumraEngine engine;
  delegate().setUserID("12345");
  delegate().setAccessToken("token");
  delegate().setMurmoUserID("9988");
  delegate().setMurmoToken("mt");
  delegate().setMurmoTokenExpirationDate(Date{1767225600});
  ASSERT_TRUE(engine.isLoggedIn());
  EXPECT_EQ(LumraEngine::accountInfoOfKey("murmoUserID"), Value("9988"));
  EXPECT_EQ(LumraEngine::accountInfoOfKey("murmoTokenExpirationDate"), Value(Date{1767225600}));
  EXPECT_EQ(engine.murmoUserID(), "9988");
  EXPECT_EQ(engine.username(), std::nullopt);
  // Only the values that are set appear, in their fixed order.
  EXPECT_EQ(LumraEngine::accountInfo().keys(),
            (std::vector<std::string>{"userID", "accessToken", "murmoUserID", "murmoToken",
                                      "murmoTokenExpirationDate"}));
}

TEST_F(AccountStateTest, UnknownOrUnsetKeysAreAbsent) {
  delegate().setUserID("12345");
  EXPECT_EQ(LumraEngine::accountInfoOfKey("userID"), Value("12345"));
  // Keys match exactly and cover only account fields: an unknown key, a key in another letter case
  // and an unset field are all absent.
  EXPECT_EQ(LumraEngine::accountInfoOfKey("appKey"), std::nullopt);
  EXPECT_EQ(LumraEngine::accountInfoOfKey("UserID"), std::nullopt);
  EXPECT_EQ(LumraEngine::accountInfoOfKey("accessToken"), std::nullopt);
}

TEST_F(AccountStateTest, SavedAccountSurvivesARestartAndDeleteClearsEverything) {
  {
    LumraEngine engine;
    EXPECT_FALSE(engine.isLoggedIn());
    delegate().setAccount(fullAccount());
    // Saving inside the block shows that the keychain items outlive the engine.
    engine.saveAuthorizeDataToKeychain();
  }
  const Date expiry = *fullAccount().murmoTokenExpirationDate;
  EXPECT_EQ(accountKeychainItem("LumraUserID"), "12345");
  EXPECT_EQ(accountKeychainItem("LumraPassword"), "secret");
  EXPECT_EQ(accountKeychainItem("LumraMurmoTokenExpirationDate"), localText(expiry));
  EXPECT_EQ(accountKeychainItem("LumraMurmoRefreshToken"), "refresh-1");

  // After a restart the delegate is empty until an engine is constructed, and only then do the
  // values come back.
  restart();
  EXPECT_EQ(LumraEngine::accountInfoOfKey("userID"), std::nullopt);
  // Both engines share one delegate, so deleting through the first signs out the second too.
  LumraEngine first;
  LumraEngine second;
  EXPECT_TRUE(first.isLoggedIn());
  EXPECT_EQ(first.userID(), "12345");
  EXPECT_EQ(first.accessToken(), "token-abc");
  EXPECT_EQ(first.username(), "alice");
  EXPECT_EQ(first.password(), "secret");
  EXPECT_EQ(first.murmoUserID(), "9988");
  EXPECT_EQ(delegate().murmoToken(), "murmo-token");
  EXPECT_EQ(delegate().murmoTokenExpirationDate(), expiry);
  EXPECT_EQ(delegate().refreshMurmoToken(), "refresh-1");

  first.deleteAuthorizeDataInKeychain();
  EXPECT_FALSE(first.isLoggedIn());
  EXPECT_FALSE(second.isLoggedIn());
  EXPECT_TRUE(LumraEngine::accountInfo().empty());
  for (const char* account : kKeychainAccounts) {
    EXPECT_EQ(accountKeychainItem(account), std::nullopt) << account;
  }
  restart();
  EXPECT_FALSE(LumraEngine().isLoggedIn());
}

TEST_F(AccountStateTest, AbsentValuesKeepWhatTheKeychainHeld) {
  LumraEngine engine;
  delegate().setAccount(fullAccount());
  engine.saveAuthorizeDataToKeychain();

  // A later sign-in that brought no refresh token, and a changed access token.
  delegate().setRefreshMurmoToken(std::nullopt);
  delegate().setAccessToken("token-new");
  engine.saveAuthorizeDataToKeychain();
  EXPECT_EQ(accountKeychainItem("LumraMurmoRefreshToken"), "refresh-1");
  EXPECT_EQ(accountKeychainItem("LumraAccessToken"), "token-new");

  restart();
  LumraEngine next;
  EXPECT_EQ(delegate().refreshMurmoToken(), "refresh-1");
  EXPECT_EQ(next.accessToken(), "token-new");
}

TEST_F(AccountStateTest, AnUnreadableExpiryReadsAsAbsent) {
  delegate().setAccount(fullAccount());
  LumraEngine engine;  // reads the empty keychain over the values
  EXPECT_FALSE(engine.isLoggedIn());
  delegate().setAccount(fullAccount());
  engine.saveAuthorizeDataToKeychain();
  // Overwrites the stored expiry with text that is not a date; reading it back drops the expiry,
  // keeps the token and leaves the account signed in.
  ASSERT_TRUE(SFHFKeychainUtils::storeUsername("LumraMurmoTokenExpirationDate", "next week",
                                               "LumraServiceNameUserInfo", true));
  engine.readAuthorizeDataFromKeychain();
  EXPECT_EQ(delegate().murmoTokenExpirationDate(), std::nullopt);
  EXPECT_EQ(delegate().murmoToken(), "murmo-token");
  EXPECT_TRUE(engine.isLoggedIn());  // still signed in through name and password
}

TEST_F(AccountStateTest, ValuesReadOnOtherThreadsWhileTheMainThreadWrites) {
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> readers;
  // Four readers poll until the writer finishes. A userID without the user- prefix counts as a bad
  // read, and so does an access token that does not match its own userID.
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        std::optional<Value> id = LumraEngine::accountInfoOfKey("userID");
        if (id && !(id->string() && id->string()->starts_with("user-"))) ++badReads;
        // A whole-account reading never mixes two accounts.
        Value::Dictionary info = LumraEngine::accountInfo();
        if (info.contains("userID") &&
            info["accessToken"].stringValue() != "token-" + info["userID"].stringValue()) {
          ++badReads;
        }
      }
    });
  }
  LumraEngine engine;
  // 2000 writes, each setting a matching id and token and a 64-letter username; every tenth write
  // also clears the whole account, so readers see empty accounts too.
  for (int i = 0; i < 2000; ++i) {
    std::string id = "user-" + std::to_string(i);
    AppDelegate::Account a;
    a.userID = id;
    a.accessToken = "token-" + id;
    delegate().setAccount(a);
    delegate().setUsername(std::string(64, 'a' + i % 26));
    if (i % 10 == 0) delegate().setAccount({});
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(badReads.load(), 0);
}

}  // namespace
}  // namespace lumra
