/*
 * Tests LumraEngine, which sends disk API calls and hands the answers to its delegate. A
 * DiskService module on a local DevService serves the API, signIn() stores an account with a token
 * that module accepts, and EngineScreen records the messages the delegate receives. A load call
 * may answer from CacheModel inside the call itself. Otherwise it sends a request, closes one
 * report record through the test sink, and ends in success, failure or expiry. The tests cover the
 * URL table and cache keys, which calls are stored and when they are rewritten, dropping or
 * cancelling a call in flight, and the report fields for API, HTTP and connection failures.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "foundation/SBJsonParser.h"
#include "platform/Foundation/Settings.h"
#include "tests/core/EngineTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using test::runUntil;

// Records the engine's messages; answers engineAuthorizeExpired when told to.
struct EngineScreen : test::RecordingScreen {
  // "started:N" and "notAuthorized" do not end a call. Only these three events stop waitForEnd.
  bool ended() const {
    for (const std::string& e : events) {
      if (e == "failed" || e == "succeeded" || e == "expired") return true;
    }
    return false;
  }
};

class LumraEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppDelegate::resetSharedAppDelegateForTesting();
    // The module has to be added before start so the service routes "/" to it.
    service_.addModule(disk_);
    Error error;
    ASSERT_TRUE(service_.start(&error)) << error.localizedDescription();
    service_.setTrustedCAOverride();
    base_ = service_.httpsUrl("/");
    Settings::setOverride(kDiskApiBaseSetting.name, base_);
    // Set before the engine is built, so every record that engine closes reaches reports_.
    LumraEngine::setReportSinkForTesting(
        [this](const std::string& id, const Value::Dictionary& fields) {
          reports_.push_back(fields);
        });
    engine_ = std::make_unique<LumraEngine>();
    engine_->delegate = &screen_;
  }
  void TearDown() override {
    LumraReport::waitUntilAllWritten();  // before the sandbox goes
    // The engine is destroyed while the sink is still set.
    engine_.reset();
    LumraEngine::setReportSinkForTesting(nullptr);
    // Drops the cache model so stored answers do not carry over into the next test.
    CacheModel::resetCacheModelForTesting();
    AppDelegate::resetSharedAppDelegateForTesting();
    // Lets any handler still held by a stall return before the service goes.
    service_.releaseStalls();
    Settings::clearOverrides();
  }

  void signIn() {
    AppDelegate::Account a;
    a.userID = "10001";
    // The token is issued by disk_ itself, so the service accepts it until expireTokens is called.
    a.accessToken = disk_->issueToken("10001");
    a.username = "demo@lumra.example";
    a.password = "demo1234";
    a.murmoUserID = "2000100";
    AppDelegate::sharedAppDelegate().setAccount(a);
    // The user ID 10001 reappears as the record's uid and in the per-user cache slot
    // "Api_10001_...".
    engine_->saveAuthorizeDataToKeychain();
  }
  bool waitForEnd() {
    return runUntil([&] { return screen_.ended(); });
  }
  // Counts requests served at "/", so a test can prove that a cache hit sent nothing over the
  // network.
  std::uint64_t served() const { return service_.requestsServed("/"); }
  static std::string field(const Value::Dictionary& report, const char* key) {
    const Value* v = report.find(key);
    return v ? v->stringValue() : "<absent>";
  }

  test::TempSandbox sandbox_;
  std::shared_ptr<DiskService> disk_ = std::make_shared<DiskService>();
  DevService service_;
  std::string base_;
  EngineScreen screen_;
  std::unique_ptr<LumraEngine> engine_;
  std::vector<Value::Dictionary> reports_;
};

TEST(LumraEngineTableTest, URLsAndCacheKeys) {
  Settings::setOverride(kDiskApiBaseSetting.name, "https://api.example/");
  // Some names map to a query form and others to a path form, each appended to the base setting.
  EXPECT_EQ(LumraEngine::urlWithApiName(1), "https://api.example/?m=dir&a=getlist");
  EXPECT_EQ(LumraEngine::urlWithApiName(13), "https://api.example/1/linkcommon/new");
  EXPECT_EQ(LumraEngine::urlWithApiName(16), "https://api.example/?m=file&a=hot&type=ios");
  EXPECT_EQ(LumraEngine::urlWithApiName(38), "https://api.example/1/task/iad");
  EXPECT_EQ(LumraEngine::urlWithApiName(40), "https://api.example/?m=auth&a=swap_murmo_token");
  // Numbers outside 1 to 40 give an empty result instead of a URL.
  for (int number : {0, -1, 41}) EXPECT_FALSE(LumraEngine::urlWithApiName(number)) << number;
  Settings::clearOverrides();

  // The key is the same for equal parameter sets, with or without the token, in every run:
  // stored answers are found again only through it.
  EXPECT_EQ(LumraEngine::ApiCacheKey(1, {{"dir_id", "0"}}), "1_60b1ffe7a3914ae8ec10c531a34ba08c");
  EXPECT_EQ(LumraEngine::ApiCacheKey(1, {{"token", "x"}, {"dir_id", "0"}}),
            "1_60b1ffe7a3914ae8ec10c531a34ba08c");
}

TEST_F(LumraEngineTest, EachCallsRecordLandsInTheDaysReportFile) {
  signIn();
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "0"}}, false);
  ASSERT_TRUE(waitForEnd());
  LumraReport::waitUntilAllWritten();

  std::ifstream file(LumraReport::reportDirectory() + "/" +
                     LumraReport::reportFileNameForDate(Date::now()));
  std::string line;
  // The day file holds exactly one line for one call; the check after it shows there is no second
  // line.
  ASSERT_TRUE(std::getline(file, line));
  std::optional<Value> written = SBJsonParser().objectWithString(line);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["request_url"].stringValue(), base_ + "?m=dir&a=getlist");
  EXPECT_EQ((*written)["err_level"].stringValue(), "api");
  EXPECT_EQ((*written)["uid"].stringValue(), "10001");
  EXPECT_TRUE((*written)["net_env"].isString());
  EXPECT_FALSE(std::getline(file, line));
}

TEST_F(LumraEngineTest, OnlyTheListLikeCallsAreStored) {
  for (int number = 1; number <= 40; ++number) {
    engine_->apiName = number;
    // Only API numbers 1, 3, 12, 14 and 26 are stored. shouldCache decides from apiName alone.
    bool cached = number == 1 || number == 3 || number == 12 || number == 14 || number == 26;
    EXPECT_EQ(engine_->shouldCache(), cached) << number;
  }
}

TEST_F(LumraEngineTest, ListingIsAnsweredReportedAndStored) {
  signIn();
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "0"}}, true);
  // "started:1" is sent inside the call, before any answer. The request is not yet done.
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"started:1"}));
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"started:1", "succeeded"}));
  EXPECT_EQ((*screen_.result)["data"]["items"][0]["name"].stringValue(), "Photos");

  ASSERT_EQ(reports_.size(), 1u);
  const Value::Dictionary& report = reports_[0];
  EXPECT_EQ(field(report, "request_url"), base_ + "?m=dir&a=getlist");
  EXPECT_EQ(field(report, "request_schema"), "https");
  EXPECT_EQ(field(report, "request_method"), "POST");
  EXPECT_EQ(field(report, "content"), "dir_id=0");
  EXPECT_EQ(field(report, "uid"), "10001");
  EXPECT_EQ(field(report, "err_level"), "api");
  EXPECT_EQ(field(report, "errno"), "0");
  EXPECT_GT(std::stoul(field(report, "bytes_down")), 100u);
  // A '.' in time_request means it carries fractional seconds.
  EXPECT_NE(field(report, "time_request").find('.'), std::string::npos);
  EXPECT_NE(field(report, "time_response"), "<absent>");
  // The token is not among the record's fields.
  EXPECT_EQ(report.find("token"), nullptr);

  // The stored answer survives a restart of the cache and is served at once, inside the call.
  CacheModel::resetCacheModelForTesting();
  std::uint64_t before = served();
  EngineScreen second;
  LumraEngine cached;
  cached.delegate = &second;
  cached.loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "0"}}, true);
  // No "started" event, no new request and no new record: the hit is delivered before the call
  // returns.
  EXPECT_EQ(second.events, (std::vector<std::string>{"succeeded"}));
  EXPECT_EQ(second.result, screen_.result);
  EXPECT_EQ(served(), before);
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(LumraEngineTest, AnUnchangedAnswerIsNotStoredAgain) {
  signIn();
  const std::string stored = "Api_10001_" + LumraEngine::ApiCacheKey(1, {{"dir_id", "0"}});
  auto list = [&] {
    screen_.events.clear();
    engine_->loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "0"}}, false);
    ASSERT_TRUE(waitForEnd());
    CacheModel::cacheModel().flush();
  };
  list();
  // The stored copy is overwritten with a marker. If an identical answer were written again, the
  // marker would be gone.
  ASSERT_TRUE(CacheModel::cacheModel().ldbHandler().putObject(Value("marked"), stored));
  list();
  EXPECT_EQ(CacheModel::cacheModel().ldbHandler().getObject(stored), Value("marked"));

  // Adding a folder changes the listing, so the next answer differs and replaces the marker.
  disk_->addFolder("10001", 0, "Added");
  list();
  EXPECT_EQ(CacheModel::cacheModel().ldbHandler().getObject(stored), screen_.result);
}

// The answer a delegate is handed is the engine's shared one, so that work on another thread keeps
// it without a copy; it is shared only while it is being delivered.
TEST_F(LumraEngineTest, TheDeliveredAnswerIsSharedWhileItIsDelivered) {
  struct SharingScreen : EngineScreen {
    void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& r) override {
      EngineScreen::engineRequestDidSucceedWithResult(engine, r);
      shared.push_back(engine.sharedResult());
      // Compares addresses, so the test proves the delegate got the very object the engine shares
      // and not a copy.
      sameObject.push_back(engine.sharedResult().get() == &r);
    }
    std::vector<std::shared_ptr<const Value>> shared;
    std::vector<bool> sameObject;
  };
  SharingScreen screen;
  engine_->delegate = &screen;
  signIn();
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "0"}}, false);
  ASSERT_TRUE(runUntil([&] { return screen.ended(); }));
  CacheModel::cacheModel().flush();
  // From the cache, inside the call.
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "0"}}, true);
  // The local screen is gone before TearDown, so the engine must point back at screen_ first.
  engine_->delegate = &screen_;
  ASSERT_EQ(screen.shared.size(), 2u);
  EXPECT_EQ(screen.sameObject, (std::vector<bool>{true, true}));
  EXPECT_EQ(*screen.shared[1], *screen.shared[0]);
  // Once delivery ends, the engine no longer holds a shared result.
  EXPECT_EQ(engine_->sharedResult(), nullptr);
}

TEST_F(LumraEngineTest, StoredAnswersComeBeforeTheSignInCheck) {
  Value stored{{"err_code", 0}, {"data", Value{{"items", Value::Array{}}}}};
  // Stored while signed out, so it goes into the signed-out slot that a signed-out load reads.
  CacheModel::cacheModel().setCacheData(stored, LumraEngine::ApiCacheKey(1, {{"dir_id", "0"}}),
                                        kCacheServiceApi);
  CacheModel::cacheModel().flush();

  engine_->loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "0"}}, true);
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"succeeded"}));
  EXPECT_EQ(screen_.result, stored);

  // Without a delegate a hit does nothing at all; a miss while signed out is refused.
  engine_->delegate = nullptr;
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "0"}}, true);
  engine_->delegate = &screen_;
  // dir_id 9 has no stored answer, so the signed-out call is refused before any request or record
  // is made.
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "9"}}, true);
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"succeeded", "notAuthorized"}));
  EXPECT_EQ(served(), 0u);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(LumraEngineTest, AStoredValueThatIsNoDictionaryIsAMissAndIsReplaced) {
  signIn();
  std::string key = LumraEngine::ApiCacheKey(1, {{"dir_id", "0"}});
  // An array stored under the key is not a dictionary, so the load treats it as a miss.
  CacheModel::cacheModel().setCacheData(Value(Value::Array{Value(1)}), key, kCacheServiceApi);
  CacheModel::cacheModel().flush();
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "0"}}, true);
  ASSERT_TRUE(waitForEnd());
  // "started:1" shows that a request went out despite the stored value.
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"started:1", "succeeded"}));
  CacheModel::cacheModel().flush();
  EXPECT_EQ(CacheModel::cacheModel().getCacheFromKey(key, kCacheServiceApi), screen_.result);
}

TEST_F(LumraEngineTest, ANewCallDropsTheOneInFlight) {
  signIn();
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "0"}}, false);
  // The quota call starts before the listing has answered, so the listing is dropped.
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiFileGetQuota, {}, false);
  ASSERT_TRUE(waitForEnd());
  // Running pending work gives any late answer to the dropped call a chance to appear. Only one
  // "succeeded" is expected.
  test::runPendingWork();
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"started:1", "started:3", "succeeded"}));
  EXPECT_TRUE((*screen_.result)["data"].dictionary()->contains("total"));
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(field(reports_[0], "content"), "dir_id=0");
  // The dropped call's record is closed with "superseded" rather than left open.
  EXPECT_EQ(field(reports_[0], "error"), "superseded");
  EXPECT_EQ(field(reports_[1], "errno"), "0");
}

TEST_F(LumraEngineTest, WithoutTokenSkipsTheSignInAndTheToken) {
  std::string seen;
  service_.handle("", "/", [&seen](const DevRequest& request, DevResponse& response) {
    // Records the query and body exactly as they arrived, so the test can show that no token field
    // was added.
    seen = request.query + "|" + StringFromData(request.body);
    response.setBody("{\"err_code\":0,\"data\":{\"items\":[]}}");
  });
  engine_->loadRequestWithApiNameParamsWithoutTokenUseCache(LumraApiDirGetList, {{"dir_id", "0"}},
                                                            true, true);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"started:1", "succeeded"}));
  // With no sign-in, the body holds only the caller's parameters.
  EXPECT_EQ(seen, "m=dir&a=getlist|dir_id=0");
  // Still stored, under the signed-out slot.
  CacheModel::cacheModel().flush();
  EXPECT_EQ(CacheModel::cacheModel().getCacheFromKey(LumraEngine::ApiCacheKey(1, {{"dir_id", "0"}}),
                                                     kCacheServiceApi),
            screen_.result);
}

TEST_F(LumraEngineTest, ExpiredSignInGoesToTheExpiryHandlerWhenThereIsOne) {
  signIn();
  // After this, the service rejects every token it issued. handlesExpiry makes the screen answer
  // engineAuthorizeExpired.
  disk_->expireTokens();
  screen_.handlesExpiry = true;
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiFileGetQuota, {}, false);
  ASSERT_TRUE(waitForEnd());
  test::runPendingWork();
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"started:3", "expired"}));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(field(reports_[0], "error"), "authorize expired");
  // An expiry record has an error text but no err_level.
  EXPECT_EQ(field(reports_[0], "err_level"), "<absent>");
  // The call has already ended, so cancelling adds no second record.
  engine_->cancel();
  EXPECT_EQ(reports_.size(), 1u);

  screen_.events.clear();
  screen_.handlesExpiry = false;
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiFileGetQuota, {}, false);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"started:3", "failed"}));
  // Without an expiry handler, the same answer arrives as an ordinary server error that carries
  // err_code 702.
  EXPECT_EQ(screen_.error->code, LumraSDKErrorServer);
  EXPECT_EQ(screen_.error->userInfo["err_code"].int64Value(), 702);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(field(reports_[1], "err_level"), "api");
  EXPECT_EQ(field(reports_[1], "errno"), "702");
  // A failure is never stored.
  CacheModel::cacheModel().flush();
  EXPECT_FALSE(
      CacheModel::cacheModel().getCacheFromKey(LumraEngine::ApiCacheKey(3, {}), kCacheServiceApi));
}

TEST_F(LumraEngineTest, ReportFieldsOfStatusAndTransportFailures) {
  signIn();
  // The status comes from the query. The body is JSON only when "json" is present, so status and
  // body can be varied apart.
  service_.handle("", "/answer", [](const DevRequest& request, DevResponse& response) {
    response.setStatus(std::stoi(request.queryValue("status").value_or("200")));
    response.setBody(request.queryValue("json") ? "{\"err_code\":0}" : "<html>Not found</html>");
  });
  struct Case {
    std::string url;
    long code;  // 0: success
    const char* errLevel;
    const char* errnoText;
    const char* errorText;
  };
  std::vector<Case> cases = {
      {service_.httpsUrl("/answer?status=500&json=1"), 0, "api", "0", "<absent>"},
      {service_.httpsUrl("/answer?status=404"), 101, "http", "404", "<absent>"},
      {service_.httpsUrl("/answer?status=200"), 101, "api", "101", "JSON解析失败"},
      {"https://127.0.0.1:1/", ASIConnectionFailureErrorType, "connection", "1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    screen_.events.clear();
    screen_.error.reset();
    reports_.clear();
    engine_->loadRequestWithApiURLHttpMethodParamsHttpHeaderFields(c.url, "GET", {}, {});
    ASSERT_TRUE(waitForEnd());
    if (c.code == 0) {
      EXPECT_FALSE(screen_.error);
    } else {
      ASSERT_TRUE(screen_.error);
      EXPECT_EQ(screen_.error->code, c.code);
    }
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(field(reports_[0], "err_level"), c.errLevel);
    EXPECT_EQ(field(reports_[0], "errno"), c.errnoText);
    EXPECT_EQ(field(reports_[0], "error"),
              c.errorText ? c.errorText : screen_.error->localizedDescription());
    // Only the connection failure records zero bytes down; every other case got a body back.
    EXPECT_EQ(field(reports_[0], "bytes_down") == "0", c.code == ASIConnectionFailureErrorType);
  }
}

TEST_F(LumraEngineTest, CancelStopsTheCallAndClosesItsRecordOnce) {
  signIn();
  engine_->loadRequestWithApiURLHttpMethodParamsHttpHeaderFields(
      service_.httpsUrl("/bytes/10?stall=10000"), "GET", {}, {});
  ASSERT_TRUE(service_.waitUntil([&] { return service_.stalledCount() == 1; }, 30));
  engine_->cancel();
  // Cancel closes the record at once with "request cancel". The second cancel adds nothing.
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(field(reports_[0], "error"), "request cancel");
  engine_->cancel();
  EXPECT_EQ(reports_.size(), 1u);
  service_.releaseStalls();

  // A later call's end shows the cancelled one never reached the screen.
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiFileGetQuota, {}, false);
  ASSERT_TRUE(waitForEnd());
  test::runPendingWork();
  // A call by raw URL reports started with 0. The cancelled call's missing end shows nothing
  // reached the screen.
  EXPECT_EQ(screen_.events, (std::vector<std::string>{"started:0", "started:3", "succeeded"}));

  // Unknown numbers fail through the request.
  screen_.events.clear();
  // 41 has no URL. The call is still attempted and fails inside the request with
  // ASIUnableToCreateRequestErrorType.
  engine_->loadRequestWithApiNameParamsUseCache(41, {}, false);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(screen_.error->domain, ASIHTTPRequestErrorDomain);
  EXPECT_EQ(screen_.error->code, ASIUnableToCreateRequestErrorType);
}

}  // namespace
}  // namespace lumra
