/*
 * Integration tests of LumraEngine's sign-in against a DevService that hosts a disk API module and
 * a Murmo OAuth module, linked so that a token the host issued swaps for its disk user. SetUp
 * starts the service, trusts its CA, points the disk API and OAuth settings at it, and makes an
 * engine whose delegate is a recording Screen. TearDown drops the engine and the shared client,
 * waits for reports and clears the overrides. The cases cover how logIn picks its way, sign-out
 * across engines, keychain failures, refusals, swap and refresh, and repeating a call after
 * expiry.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "core/YaxoMurmo/YaxoMurmo.h"
#include "devservice/DevService.h"
#include "devservice/DiskAuthActions.h"
#include "devservice/DiskService.h"
#include "devservice/MurmoEndpoints.h"
#include "foundation/SFHFKeychainUtils.h"
#include "platform/Foundation/Settings.h"
#include "platform/Security/KeychainStore.h"
#include "platform/UIKit/UIAlertView.h"
#include "tests/core/EngineTestSupport.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// The account the disk service accepts; signing in with it yields kDiskUid and the linked
// kMurmoUid, as PasswordSignInStoresTheAccount checks.
constexpr const char* kAccount = "demo@lumra.example";
constexpr const char* kPassword = "demo1234";
constexpr const char* kDiskUid = "10001";
constexpr const char* kMurmoUid = "2000100";

// A screen that records what its engine tells it and may act on it, as the real screens do.
struct Screen : test::RecordingScreen {
  // The tests reset with screen_ = {}, which runs this constructor again, so both flags come back
  // on each time the events are cleared.
  Screen() {
    handlesExpiry = true;
    signsInOnExpiry = true;
  }
  // Ends on the first didLogIn or any failLogIn event, whatever its code; waitForLogIn polls this.
  bool loginEnded() const {
    for (const std::string& e : events) {
      if (e == "didLogIn" || e.starts_with("failLogIn")) return true;
    }
    return false;
  }
};

// Reads straight from the keychain under the app's service name, not through the app delegate;
// gives nullopt when the item is absent.
std::optional<std::string> keychainItem(const char* account) {
  return SFHFKeychainUtils::getPasswordForUsername(account, kLumraKeychainServiceName);
}

// The engine against the devservice's disk API and Murmo host, linked so that a Murmo token the
// host issued swaps for its disk user.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppDelegate::resetSharedAppDelegateForTesting();
    // Links the two modules before either is registered and the service starts.
    DiskAuthActions::addTo(*disk_, murmo_);
    service_.addModule(murmo_);
    service_.addModule(disk_);
    Error error;
    ASSERT_TRUE(service_.start(&error)) << error.localizedDescription();
    // The engine connects over HTTPS to the service's own certificate; both settings are
    // overridden before the engine below is made.
    service_.setTrustedCAOverride();
    Settings::setOverride(kDiskApiBaseSetting.name, service_.httpsUrl("/"));
    Settings::setOverride(kYaxoMurmoOAuthURL.name, service_.httpsUrl(""));
    // Made after the app delegate reset, so it starts with no stored account in memory.
    engine_ = std::make_unique<LumraEngine>();
    engine_->delegate = &screen_;
  }
  void TearDown() override {
    // The engine goes first, then the shared Murmo client, and only then are reports awaited, so
    // nothing the engine began is still writing while the overrides are cleared.
    engine_.reset();
    LumraEngine::resetSharedYaxoMurmoForTesting();
    LumraReport::waitUntilAllWritten();
    AppDelegate::resetSharedAppDelegateForTesting();
    Settings::clearOverrides();
  }

  static AppDelegate& app() { return AppDelegate::sharedAppDelegate(); }
  bool waitForLogIn() {
    return test::runUntil([&] { return screen_.loginEnded(); });
  }
  // A password account as a successful sign-in leaves it, stored in the keychain.
  void storePasswordAccount(const std::string& accessToken) {
    AppDelegate::Account a;
    a.userID = kDiskUid;
    a.accessToken = accessToken;
    a.username = kAccount;
    a.password = kPassword;
    a.murmoUserID = kMurmoUid;
    app().setAccount(a);
    // Saved through the engine after setAccount, so the keychain holds the same fields the app
    // delegate does.
    engine_->saveAuthorizeDataToKeychain();
  }

  // Declared first, so it is built before and destroyed after the services and the engine that use
  // its files.
  test::TempSandbox sandbox_;
  std::shared_ptr<DiskService> disk_ = std::make_shared<DiskService>();
  std::shared_ptr<MurmoEndpoints> murmo_ = std::make_shared<MurmoEndpoints>();
  DevService service_;
  Screen screen_;
  std::unique_ptr<LumraEngine> engine_;
};

TEST_F(SignInTest, LogInPicksTheWayFromTheStoredAccount) {
  enum class Way { Swap, Refresh, FailSilently, Password, NotAuthorized };
  struct Case {
    const char* name;
    std::optional<double> expiresIn;  // of a stored microblog token
    bool refreshToken;
    bool passwordAccount;
    Way way;
  };
  // Expiry exactly now still counts as valid and swaps. An expired token without a refresh token
  // fails silently even though a password is stored; the password is used only when no microblog
  // token is stored at all.
  const Case cases[] = {
      {"valid microblog token", 60, true, false, Way::Swap},
      {"expiring exactly now", 0, true, false, Way::Swap},
      {"expired, with refresh token", -1, true, false, Way::Refresh},
      {"expired, no refresh token", -1, false, true, Way::FailSilently},
      {"password account", std::nullopt, true, true, Way::Password},
      {"nothing stored", std::nullopt, false, false, Way::NotAuthorized},
  };
  // Over TLS: the exchanges started here are dropped unanswered while the next case signs on
  // this thread, so the network thread's first handshake meets the first HMAC inside libcrypto.
  test::ScopedVirtualClock clock;
  // Each case starts from a cleared shared client and screen and ends with a fresh engine, so one
  // case's exchange cannot reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LumraEngine::resetSharedYaxoMurmoForTesting();
    screen_ = {};
    AppDelegate::Account a;
    // Disk fields are stored whenever a password or a token is, so only "nothing stored" leaves
    // the account empty.
    if (c.passwordAccount || c.expiresIn) {
      a.userID = kDiskUid;
      a.accessToken = "disk-token";
      a.murmoUserID = kMurmoUid;
    }
    if (c.passwordAccount) {
      a.username = "stored-user";
      a.password = "stored-password";
    }
    if (c.expiresIn) {
      a.murmoToken = "stored-murmo";
      a.murmoTokenExpirationDate = Date::now().addingTimeInterval(*c.expiresIn);
    }
    if (c.refreshToken) a.refreshMurmoToken = "stored-refresh";
    app().setAccount(a);

    engine_->logIn();

    // The shared client exists only on the refresh path; the swap path sends its own exchange and
    // makes none.
    std::shared_ptr<YaxoMurmo> client = LumraEngine::sharedYaxoMurmo();
    switch (c.way) {
      case Way::Swap: {
        EXPECT_EQ(screen_.events, (std::vector<std::string>{"startLogIn"}));
        ASSERT_TRUE(engine_->authorize() && engine_->authorize()->request());
        const LumraRequest& sent = *engine_->authorize()->request();
        EXPECT_EQ(sent.url, LumraEngine::urlWithApiName(LumraApiAuthSwapMurmoToken));
        // The stored token is sent quoted inside the Authorization header.
        EXPECT_NE(sent.httpHeaderFields.at("Authorization").find("\"stored-murmo\""),
                  std::string::npos);
        EXPECT_FALSE(client);
        break;
      }
      case Way::Refresh:
        EXPECT_TRUE(screen_.events.empty());
        ASSERT_TRUE(client);
        EXPECT_EQ(client->refreshToken, "stored-refresh");
        // The engine is the client's delegate, so the refresh answer comes back to it.
        EXPECT_EQ(client->delegate, engine_.get());
        EXPECT_TRUE(client->request);
        break;
      case Way::FailSilently:
        EXPECT_EQ(screen_.events, (std::vector<std::string>{"failLogIn:none"}));
        break;
      case Way::Password:
        EXPECT_EQ(screen_.events, (std::vector<std::string>{"startLogIn"}));
        ASSERT_TRUE(engine_->authorize() && engine_->authorize()->request());
        EXPECT_EQ(engine_->authorize()->request()->params.at("account"), "stored-user");
        EXPECT_EQ(engine_->authorize()->request()->params.at("password"), "stored-password");
        break;
      case Way::NotAuthorized:
        EXPECT_EQ(screen_.events, (std::vector<std::string>{"notAuthorized"}));
        break;
    }
    // Only the swap and password ways start an authorize exchange; every other way leaves none.
    if (c.way != Way::Swap && c.way != Way::Password) {
      EXPECT_FALSE(engine_->authorize());
    }
    // Replacing the engine drops its unanswered exchange before the next case signs in.
    engine_ = std::make_unique<LumraEngine>();
    engine_->delegate = &screen_;
  }
}

TEST_F(SignInTest, SwitchTokenWithoutATokenDoesNothing) {
  // Neither an explicit nullopt nor the default with no token stored sends anything: no event, no
  // exchange, and zero requests served.
  engine_->switchToken(std::nullopt);
  engine_->switchToken();  // none stored either
  test::runPendingWork();
  EXPECT_TRUE(screen_.events.empty());
  EXPECT_FALSE(engine_->authorize());
  EXPECT_EQ(service_.requestsServed(), 0u);
}

TEST_F(SignInTest, LogOutSignsEveryEngineOutAndEmptiesTheKeychain) {
  storePasswordAccount("disk-token");
  app().setMurmoToken("murmo");
  app().setMurmoTokenExpirationDate(Date::now());
  app().setRefreshMurmoToken("refresh");
  // Saved again after the Murmo fields are set, so all eight items checked below are in the
  // keychain first.
  engine_->saveAuthorizeDataToKeychain();
  // Made after the store, so it reads the stored account and starts signed in.
  LumraEngine other;
  ASSERT_TRUE(other.isLoggedIn());

  engine_->logOut();
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"logOut"}));
  EXPECT_FALSE(engine_->isLoggedIn());
  EXPECT_FALSE(other.isLoggedIn());
  EXPECT_TRUE(LumraEngine::accountInfo().empty());
  for (const char* item :
       {"LumraUserID", "LumraAccessToken", "LumraUsername", "LumraPassword", "LumraMurmoUserID",
        "LumraMurmoToken", "LumraMurmoTokenExpirationDate", "LumraMurmoRefreshToken"}) {
    EXPECT_FALSE(keychainItem(item)) << item;
  }
  // A new engine reads the keychain afresh, so this checks the store itself was emptied, not only
  // memory.
  LumraEngine afterRestart;
  EXPECT_FALSE(afterRestart.isLoggedIn());
}

// A sign-out is final whichever engine signs out: the exchanges other engines began are ended,
// and their answers, coming later, store nothing.
TEST_F(SignInTest, LogOutEndsTheSignInsOfEveryEngine) {
  std::mutex mutex;
  std::set<std::string> records;
  // Its destructor unsets the sink even when an ASSERT returns early, so the lambda's references
  // to locals never outlive them.
  struct SinkReset {
    ~SinkReset() { LumraEngine::setReportSinkForTesting(nullptr); }
  } sinkReset;
  LumraEngine::setReportSinkForTesting([&](const std::string& id, const Value::Dictionary&) {
    std::lock_guard lock(mutex);
    records.insert(id);
  });
  auto closed = [&](const std::string& id) {
    std::lock_guard lock(mutex);
    return records.count(id) != 0;
  };
  // The password exchange and the token swap are each held in turn; for the swap, the password is
  // cleared and a host-issued token with an hour left is stored, so logIn picks the swap.
  for (const char* held : {"/?m=auth&a=get_token", "/?m=auth&a=swap_murmo_token"}) {
    SCOPED_TRACE(held);
    screen_ = {};
    service_.resetCounters();
    storePasswordAccount("old-token");
    if (std::string(held).ends_with("swap_murmo_token")) {
      app().setUsername(std::nullopt);
      app().setPassword(std::nullopt);
      app().setMurmoToken(murmo_->issueToken(kMurmoUid).accessToken);
      app().setMurmoTokenExpirationDate(Date::now().addingTimeInterval(3600));
      engine_->saveAuthorizeDataToKeychain();
    }
    // The service holds its next reply on that path, so the exchange stays in flight during the
    // sign-out.
    service_.scriptNextReply(held, DevFault::stall(600));
    engine_->logIn();
    ASSERT_TRUE(engine_->authorize());
    const std::string exchange = engine_->authorize()->reportActionID();
    // Waits until the request has reached the service and is held there.
    ASSERT_TRUE(test::runUntil([&] { return service_.stalledCount() == 1; }));

    // A different, temporary engine signs out, so the one signing in is ended from outside.
    LumraEngine().logOut();
    // The held answer is released only after the sign-out, so it arrives late.
    service_.releaseStalls();
    // Its record closes either way: at its answer, or when the sign-out ended it.
    ASSERT_TRUE(test::runUntil([&] { return closed(exchange); }));
    test::runPendingWork();
    // Only the start is seen: the late answer brings neither success nor failure to the screen.
    EXPECT_EQ(screen_.events, (std::vector<std::string>{"startLogIn"}));
    EXPECT_TRUE(LumraEngine::accountInfo().empty());
    EXPECT_FALSE(keychainItem("LumraUserID"));
    EXPECT_FALSE(keychainItem("LumraAccessToken"));
  }

  // A refresh of the microblog token in flight ends too: its client drops the request and
  // reports to no engine, so no answer of it starts a swap.
  storePasswordAccount("old-token");
  app().setMurmoToken("stale");
  // Expired a minute ago with a valid refresh token, so logIn goes the refresh way.
  app().setMurmoTokenExpirationDate(Date::now().addingTimeInterval(-60));
  app().setRefreshMurmoToken(murmo_->issueToken(kMurmoUid).refreshToken);
  service_.scriptNextReply("/2/oauth2/access_token", DevFault::stall(600));
  engine_->logIn();
  ASSERT_TRUE(test::runUntil([&] { return service_.stalledCount() == 1; }));
  std::shared_ptr<YaxoMurmo> client = LumraEngine::sharedYaxoMurmo();
  ASSERT_TRUE(client && client->request);
  LumraEngine().logOut();
  // The sign-out has taken the request and unset the delegate, so a later answer reaches no
  // engine.
  EXPECT_FALSE(client->request);
  EXPECT_EQ(client->delegate, nullptr);
  // Released only after the checks, so the answer cannot come before the client was detached.
  service_.releaseStalls();
}

// On a full disk a sign-in holds for this run only: the user is told that it could not be kept.
// A sign-in again of the account the keychain still holds is not told: the next launch has it.
TEST_F(SignInTest, ASignInThatCannotBeStoredIsTold) {
  auto told = [] {
    for (const auto& alert : UIAlertView::visibleAlertViews()) {
      // Matches the message text, so any alert with the not-stored message counts.
      if (alert->message == kAccountNotStoredText) return true;
    }
    return false;
  };
  // The disk is full only while the sign-in runs; the sign-in succeeds in memory while the
  // keychain write fails.
  test::WithFullDisk(1, [&] {
    engine_->logInUsingUsername(kAccount, kPassword);
    ASSERT_TRUE(waitForLogIn());
  });
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"startLogIn", "didLogIn"}));
  EXPECT_EQ(app().userID(), kDiskUid);
  EXPECT_FALSE(keychainItem("LumraUserID"));
  EXPECT_TRUE(told());
  // Clears the visible alerts, so later told() checks see only new ones.
  UIAlertView::resetForTesting();

  screen_ = {};
  engine_->logInUsingUsername(kAccount, kPassword);
  ASSERT_TRUE(waitForLogIn());
  // With room again, the same sign-in is stored and nobody is told.
  EXPECT_EQ(keychainItem("LumraUserID"), kDiskUid);
  EXPECT_FALSE(told());

  screen_ = {};
  test::WithFullDisk(1, [&] {
    // The keychain already holds this account, so a failed write during logIn is not reported.
    engine_->logIn();
    ASSERT_TRUE(waitForLogIn());
  });
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"startLogIn", "didLogIn"}));
  EXPECT_FALSE(told());
  UIAlertView::resetForTesting();
}

// What the person is told names only the failure the keychain met: no room, a store that may not
// be written, one that cannot be read; any other failure says only that the sign-in was not kept.
TEST_F(SignInTest, ASignInThatCannotBeStoredIsToldWhatFailed) {
  const std::string folder = sandbox_.root() + "/Library/Keychains";
  const std::string key = KeychainStore::keyPath();
  struct Row {
    const char* failure;
    std::function<void(const std::function<void()>&)> during;
    const char* told;
  };
  // Each row wraps the sign-in in its own damage and repairs it afterwards; only the first row
  // uses the shared not-stored text, and the rest expect their own message.
  const Row rows[] = {
      {"no room", [](const auto& body) { test::WithFullDisk(1, body); }, kAccountNotStoredText},
      {"a read-only disk",
       [&](const auto& body) {
         // A 64 KiB file system mounted over the Keychains folder and then made read-only.
         test::SmallFileSystem disk(folder, 64 * 1024);
         ASSERT_TRUE(disk.mounted()) << disk.error();
         ASSERT_TRUE(disk.setReadOnly(true));
         body();
       },
       "钥匙串无法写入，登录信息未能保存，下次打开时需要重新登录"},
      // A folder where the key should be: the store cannot be read, nor set aside.
      {"an unreadable store",
       [&](const auto& body) {
         // A folder at the key's path, with something inside, so the key can be neither read nor
         // moved aside.
         std::filesystem::remove(key);
         std::filesystem::create_directories(key + "/inside");
         body();
         std::filesystem::remove_all(key);
       },
       "钥匙串已损坏，登录信息未能保存，下次打开时需要重新登录"},
      {"a file where the store's folder should be",
       [&](const auto& body) {
         // A plain file replaces the Keychains folder, so the store's folder cannot be made.
         std::filesystem::remove_all(folder);
         test::PlaceStoredThing(folder, test::StoredThing::kFile, "not a folder");
         body();
         std::filesystem::remove(folder);
       },
       "登录信息未能保存，下次打开时需要重新登录"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failure);
    screen_ = {};
    row.during([&] {
      engine_->logInUsingUsername(kAccount, kPassword);
      ASSERT_TRUE(waitForLogIn());
    });
    EXPECT_EQ(app().userID(), kDiskUid) << "signed in for this run";
    std::vector<std::string> told;
    for (const auto& alert : UIAlertView::visibleAlertViews()) told.push_back(alert->message);
    // Exactly one alert, carrying that row's message.
    EXPECT_EQ(told, std::vector<std::string>{row.told});
    UIAlertView::resetForTesting();
    EXPECT_FALSE(keychainItem("LumraUserID"));
  }
}

TEST_F(SignInTest, PasswordSignInStoresTheAccount) {
  engine_->logInUsingUsername(kAccount, kPassword);
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"startLogIn"}));
  // Nothing is stored before the service accepted it.
  EXPECT_FALSE(app().username());
  ASSERT_TRUE(waitForLogIn());
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"startLogIn", "didLogIn"}));

  AppDelegate::Account a = app().account();
  EXPECT_EQ(a.userID, kDiskUid);
  EXPECT_EQ(a.murmoUserID, kMurmoUid);
  EXPECT_EQ(a.username, kAccount);
  EXPECT_EQ(a.password, kPassword);
  ASSERT_TRUE(a.accessToken);
  EXPECT_EQ(keychainItem("LumraAccessToken"), a.accessToken);
  EXPECT_EQ(keychainItem("LumraPassword"), kPassword);

  // A new run is signed in from the keychain, and the token opens the disk.
  AppDelegate::resetSharedAppDelegateForTesting();
  Screen second;
  LumraEngine restarted;
  restarted.delegate = &second;
  ASSERT_TRUE(restarted.isLoggedIn());
  // A quota call with the stored token; success shows the token is accepted by the disk.
  restarted.loadRequestWithApiNameParamsUseCache(LumraApiFileGetQuota, {}, false);
  ASSERT_TRUE(test::runUntil([&] { return second.saw("succeeded") || second.saw("failed"); }));
  EXPECT_TRUE(second.saw("succeeded"));
}

TEST_F(SignInTest, RefusedSignInKeepsTheStoredAccount) {
  storePasswordAccount("old-token");
  struct Case {
    const char* account;
    const char* password;
  };
  // A wrong password and an unknown account both give failLogIn:100 with err_code 1.
  for (const Case& c :
       {Case{kAccount, "wrong-password"}, Case{"nobody@lumra.example", kPassword}}) {
    SCOPED_TRACE(c.account);
    screen_ = {};
    engine_->logInUsingUsername(c.account, c.password);
    ASSERT_TRUE(waitForLogIn());
    EXPECT_EQ(screen_.events, (std::vector<std::string>{"startLogIn", "failLogIn:100"}));
    EXPECT_EQ(screen_.error->userInfo["err_code"].int64Value(), 1);
    // The refused attempt changes nothing: the old account stays in the app delegate and in the
    // keychain.
    EXPECT_EQ(app().username(), kAccount);
    EXPECT_EQ(app().password(), kPassword);
    EXPECT_EQ(app().accessToken(), "old-token");
    EXPECT_EQ(keychainItem("LumraUsername"), kAccount);
    EXPECT_EQ(keychainItem("LumraPassword"), kPassword);
  }
}

TEST_F(SignInTest, MicroblogTokenSwapsForItsDiskUser) {
  // As the sign-in screen leaves a microblog sign-in.
  app().setUsername("");
  app().setPassword("");
  MurmoEndpoints::Grant grant = murmo_->issueToken(kMurmoUid);
  // Swaps the issued token for kDiskUid, with kMurmoUid kept alongside.
  engine_->switchToken(grant.accessToken);
  ASSERT_TRUE(waitForLogIn());
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"startLogIn", "didLogIn"}));
  EXPECT_EQ(app().userID(), kDiskUid);
  EXPECT_EQ(app().murmoUserID(), kMurmoUid);
  EXPECT_EQ(app().username(), "");

  screen_ = {};
  // A token the host never issued fails with failLogIn:100 and err_code 21332.
  engine_->switchToken(std::optional<std::string>("not-issued"));
  ASSERT_TRUE(waitForLogIn());
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"startLogIn", "failLogIn:100"}));
  EXPECT_EQ(screen_.error->userInfo["err_code"].int64Value(), 21332);
}

TEST_F(SignInTest, ExpiredMicroblogTokenIsRefreshedThenSwapped) {
  MurmoEndpoints::Grant grant = murmo_->issueToken(kMurmoUid);
  AppDelegate::Account a;
  a.userID = kDiskUid;
  a.accessToken = "old-disk-token";
  a.username = "";
  a.password = "";
  a.murmoUserID = kMurmoUid;
  a.murmoToken = "stale";
  // Expired a minute ago with a valid refresh token, so logIn refreshes and then swaps.
  a.murmoTokenExpirationDate = Date::now().addingTimeInterval(-60);
  a.refreshMurmoToken = grant.refreshToken;
  app().setAccount(a);

  engine_->logIn();
  ASSERT_TRUE(waitForLogIn());
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"startLogIn", "didLogIn"}));
  std::optional<std::string> murmoToken = app().murmoToken();
  ASSERT_TRUE(murmoToken);
  EXPECT_NE(*murmoToken, "stale");
  // The new token is one the host accepts, it expires later than now, the disk token is replaced
  // and the keychain holds the new token.
  EXPECT_TRUE(murmo_->isAccessTokenValid(*murmoToken));
  EXPECT_GT(*app().murmoTokenExpirationDate(), Date::now());
  EXPECT_NE(app().accessToken(), "old-disk-token");
  EXPECT_EQ(keychainItem("LumraMurmoToken"), murmoToken);

  // A refresh token the host revoked fails the sign-in instead of leaving the screen waiting.
  screen_ = {};
  std::string revoked = *app().refreshMurmoToken();
  murmo_->revokeRefreshToken(revoked);
  // With the refresh token revoked, the sign-in ends in failLogIn:21327 without a start event,
  // instead of waiting forever.
  engine_->ssoReLogin(revoked);
  ASSERT_TRUE(waitForLogIn());
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"failLogIn:21327"}));
}

TEST_F(SignInTest, ExpiredCallSignsInAgainAndIsRepeated) {
  engine_->logInUsingUsername(kAccount, kPassword);
  ASSERT_TRUE(waitForLogIn());
  // The disk now rejects every token it issued, so the next call meets an expiry.
  disk_->expireTokens();
  std::string expiredToken = *app().accessToken();

  // The screen answers the expiry with logIn and repeats its call once signed in again.
  screen_ = {};
  // Called once the sign-in succeeds; it repeats the same list call with the new token.
  screen_.onLogIn = [](LumraEngine& engine) {
    engine.loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "0"}}, false);
  };
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "0"}}, false);
  ASSERT_TRUE(test::runUntil([&] { return screen_.saw("succeeded") || screen_.saw("failed"); }));
  // The first call starts, expires, the screen signs in again, and the repeated call starts and
  // succeeds; started:1 appears once for each attempt.
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"started:1", "expired", "startLogIn",
                                                      "didLogIn", "started:1", "succeeded"}));
  EXPECT_NE(app().accessToken(), expiredToken);
  // The repeated call's answer is the list itself, with "Photos" as its first item.
  EXPECT_EQ((*screen_.result)["data"]["items"][0]["name"].stringValue(), "Photos");
}

}  // namespace
}  // namespace lumra
