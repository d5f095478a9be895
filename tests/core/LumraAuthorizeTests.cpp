/*
 * Tests the LumraAuthorize sign-in exchange. The signing helpers are checked against fixed values
 * first. A fixture then points the disk API base setting at a local HTTPS DevService, whose "/"
 * handler replies with the status and body last given to answer() and keeps every request under
 * mutex_. Each exchange should end in exactly one delegate call, caught by AuthorizeRecorder, and
 * one report record, caught through the RequestReport sink. The tests check the form or header
 * that was sent, the record's fields, and that neither the password nor the swapped token appears
 * in what is kept. SetUp sets the handler and the sink before the LumraAuthorize is built, and
 * TearDown destroys that object before it clears the sink.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/LumraAuthorize.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "devservice/DevService.h"
#include "platform/Foundation/Settings.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// The app secret handed to every LumraAuthorize in this file. Each expected signature and "sign"
// value below depends on it, so changing it means recomputing all of them.
constexpr const char* kSecret = "3b2b697b276ff7a3122d05f8fd4f1a97";

// Records what an exchange reports.
struct AuthorizeRecorder : LumraAuthorizeDelegate {
  // Success is kept as one string, "succeeded:token,uid,murmoUID", so a whole event sequence
  // compares in a single EXPECT_EQ. For example, "tok", "10001" and "2000100" give
  // "succeeded:tok,10001,2000100".
  void authorizeDidSucceedWithAccessTokenUserIDMurmoUserID(
      LumraAuthorize&, const std::string& accessToken, const std::string& userID,
      const std::string& murmoUserID) override {
    events.push_back("succeeded:" + accessToken + "," + userID + "," + murmoUserID);
  }
  void authorizeDidFailWithError(LumraAuthorize&, const Error& e) override {
    events.push_back("failed");
    // The error is kept so a test can read its domain, code and userInfo after the run loop
    // returns.
    error = e;
  }
  std::vector<std::string> events;
  // Stays empty until a failure arrives, so tests dereference it only after they have seen
  // "failed".
  std::optional<Error> error;
};

// Checked against values computed apart from this code (openssl dgst -hmac).
TEST(LumraAuthorizeSigningTest, PasswordSignatureAndSwapHeader) {
  LumraAuthorize authorize("482057", kSecret);
  // The signature takes username, password and the time as a decimal string. The password exchange
  // test below expects this same value in its form.
  EXPECT_EQ(authorize.signatureWithUsername("demo@lumra.example", "demo1234", "1700000000"),
            "37a948c6edd68ae3ca4527273b098e10c3b44b476a6dada0766e1cc75b34cd6a");

  test::ScopedVirtualClock clock;  // 1,700,000,000: expires a day later
  // Called on the class rather than on the authorize object, so it needs no exchange in progress.
  LumraRequest::HeaderFields headers =
      LumraAuthorize::requestHeadersWithMurmoAccessTokenAuthorization("murmo-token");
  // The expires value is the virtual now plus 86,400 seconds: 1,700,000,000 + 86,400 =
  // 1,700,086,400.
  EXPECT_EQ(headers["Authorization"],
            R"(Murmo {"appkey":"482057","access_token":"murmo-token","expires":"1700086400",)"
            R"("sign":"WVY5v76usE"})");
  EXPECT_EQ(headers["User-Agent"], LumraUtil::userAgent());
  // Exactly two headers come back, Authorization and User-Agent, and nothing else.
  EXPECT_EQ(headers.size(), 2u);
}

// An exchange against a scripted disk API: the test says what "/" answers and reads what it got.
class LumraAuthorizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting the shared app delegate keeps an account stored by an earlier test from being seen
    // here.
    AppDelegate::resetSharedAppDelegateForTesting();
    ASSERT_TRUE(service_.start());
    service_.setTrustedCAOverride();
    // Every request aimed at the disk API base now lands on the local service's "/" path, which
    // the handler below serves.
    Settings::setOverride(kDiskApiBaseSetting.name, service_.httpsUrl("/"));
    // The handler runs on the service's side, so it reads status_ and body_ and appends to
    // received_ only under mutex_.
    service_.handle("", "/", [this](const DevRequest& request, DevResponse& response) {
      std::lock_guard lock(mutex_);
      received_.push_back(request);
      response.setStatus(status_);
      response.setBody(body_);
    });
    RequestReport::setSinkForTesting([this](const std::string&, const Value::Dictionary& fields) {
      reports_.push_back(fields);
    });
    // Held in a shared_ptr so a test can reset it in the middle and so destroy the exchange while
    // it is in flight.
    authorize_ = std::make_shared<LumraAuthorize>("482057", kSecret);
    authorize_->delegate = &recorder_;
  }
  void TearDown() override {
    // Destroyed before the sink is cleared, so any record it closes on destruction still goes
    // through the sink that is still set.
    authorize_.reset();
    RequestReport::setSinkForTesting(nullptr);
    // Lines are written to the report file asynchronously; this waits for them while the sandbox
    // still exists.
    LumraReport::waitUntilAllWritten();
    AppDelegate::resetSharedAppDelegateForTesting();
    Settings::clearOverrides();
  }

  // Only requests that arrive after this call get the new answer. Until it is called, the handler
  // replies 200 with an empty body.
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  bool waitForEnd() {
    // Returns false if runUntil gives up before the recorder holds any event. Either outcome,
    // success or failure, ends the wait.
    return test::runUntil([&] { return !recorder_.events.empty(); });
  }
  // Must be called only after at least one request has arrived, since it reads the last entry of
  // received_.
  DevRequest lastReceived() {
    std::lock_guard lock(mutex_);
    return received_.back();
  }
  // A missing key yields "<absent>", so a test can assert that a field is absent with the same
  // string comparison it uses for values.
  static std::string field(const Value::Dictionary& report, const char* key) {
    const Value* v = report.find(key);
    return v ? v->stringValue() : "<absent>";
  }

  // Members are built in declaration order, so the sandbox exists before the service starts and is
  // destroyed after it stops.
  test::TempSandbox sandbox_;
  DevService service_;
  std::mutex mutex_;
  int status_ = 200;                  // guarded by mutex_
  std::string body_;                  // guarded by mutex_
  std::vector<DevRequest> received_;  // guarded by mutex_
  std::vector<Value::Dictionary> reports_;
  AuthorizeRecorder recorder_;
  std::shared_ptr<LumraAuthorize> authorize_;
};

TEST_F(LumraAuthorizeTest, PasswordExchangeSendsSignedFormAndReportsNoPassword) {
  // Pins the time at 1,700,000,000. That value is sent as the form's time field and is signed.
  test::ScopedVirtualClock clock;
  answer(200, R"({"err_code":0,"data":{"token":"tok","uid":"10001","app_uid":"2000100"}})");
  authorize_->startAuthorizeUsingUsername("demo@lumra.example", "demo1234");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"succeeded:tok,10001,2000100"}));

  DevRequest sent = lastReceived();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/?m=auth&a=get_token");
  std::string body = StringFromData(*sent.decodedBody(1 << 20));
  // Fields appear in key order with "@" encoded as %40. The signature is the same value checked in
  // the signing test.
  EXPECT_EQ(body,
            "account=demo%40lumra.example&app_type=yaxot&appkey=482057&password=demo1234"
            "&signature=37a948c6edd68ae3ca4527273b098e10c3b44b476a6dada0766e1cc75b34cd6a"
            "&time=1700000000");

  // Exactly one record is closed per exchange.
  ASSERT_EQ(reports_.size(), 1u);
  const Value::Dictionary& report = reports_[0];
  EXPECT_EQ(field(report, "request_url"), service_.httpsUrl("/") + "?m=auth&a=get_token");
  EXPECT_EQ(field(report, "request_schema"), "https");
  EXPECT_EQ(field(report, "request_method"), "POST");
  // The record keeps only account and time; the password and the signature are left out of
  // content.
  EXPECT_EQ(field(report, "content"), "account=demo%40lumra.example&time=1700000000");
  EXPECT_EQ(field(report, "err_level"), "api");
  EXPECT_EQ(field(report, "errno"), "0");
  EXPECT_NE(field(report, "time_request"), "<absent>");
  EXPECT_NE(field(report, "time_response"), "<absent>");
  // Every field is scanned, so the password cannot appear under any key, not only under content.
  for (const auto& entry : report) {
    EXPECT_EQ(entry.value.stringValue().find("demo1234"), std::string::npos) << entry.key;
  }
}

TEST_F(LumraAuthorizeTest, SwapSendsTheSignedHeaderAndNeverWritesTheToken) {
  answer(200, R"({"err_code":0,"data":{"token":"tok","uid":"10001","app_uid":"2000100"}})");
  // The swap carries the Murmo token in the signed Authorization header rather than in a signed
  // form.
  authorize_->startAuthorizeSwitchToken("secret-murmo-token");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"succeeded:tok,10001,2000100"}));

  DevRequest sent = lastReceived();
  EXPECT_EQ(sent.target, "/?m=auth&a=swap_murmo_token");
  EXPECT_EQ(sent.method, "POST");
  EXPECT_TRUE(
      sent.header("Authorization").value_or("").starts_with("Murmo {\"appkey\":\"482057\""));
  EXPECT_EQ(sent.header("User-Agent"), LumraUtil::userAgent());

  ASSERT_EQ(reports_.size(), 1u);
  // The record handed to the sink still holds the token in full. Only the line written to the day
  // file masks it.
  EXPECT_EQ(field(reports_[0], "content"), "switchToken=secret-murmo-token");
  // The line stored for upload keeps the key but not the token.
  LumraReport::waitUntilAllWritten();
  std::ifstream file(LumraReport::reportDirectory() + "/" +
                     LumraReport::reportFileNameForDate(Date::now()));
  std::stringstream written;
  written << file.rdbuf();
  EXPECT_NE(written.str().find("switchToken=***"), std::string::npos) << written.str();
  EXPECT_EQ(written.str().find("secret-murmo-token"), std::string::npos);
}

TEST_F(LumraAuthorizeTest, AnswersThatFail) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    long code;             // of the error handed on
    const char* codeKey;   // its LumraSDKErrorCodeKey, or its "err_code"
    const char* errLevel;  // of the report record
    const char* errNo;
  };
  // A missing field or a non-dictionary answer gives code 101 with 203 under LumraSDKErrorCodeKey.
  // A nonzero err_code gives code 100, and the server's err_code is passed on.
  const Case cases[] = {
      // A missing value fails the sign-in, and the record says so.
      {"app_uid null", 200, R"({"err_code":0,"data":{"token":"t","uid":"u","app_uid":null}})", 101,
       "203", "api", "101"},
      {"no token", 200, R"({"err_code":0,"data":{"uid":"u","app_uid":"m"}})", 101, "203", "api",
       "101"},
      {"no data", 200, R"({"err_code":0})", 101, "203", "api", "101"},
      {"not a dictionary", 200, R"([1,2])", 101, "203", "api", "101"},
      {"refused", 200, R"({"err_code":1,"err_msg":"wrong"})", 100, "1", "api", "1"},
      {"clock", 200, R"({"err_code":3,"err_msg":"clock"})", 100, "3", "api", "3"},
      // The request's own error is handed on unchanged; the headers step set the level.
      {"HTTP failure", 502, "<html>bad gateway</html>", 101, "200", "http", "502"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives across all cases, so the recorder and the records are cleared before each
    // one.
    recorder_ = {};
    reports_.clear();
    answer(c.status, c.body);
    authorize_->startAuthorizeUsingUsername("demo@lumra.example", "demo1234");
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(recorder_.events, (std::vector<std::string>{"failed"}));
    EXPECT_EQ(recorder_.error->domain, LumraSDKErrorDomain);
    EXPECT_EQ(recorder_.error->code, c.code);
    // Which userInfo key holds the code depends on the error. For example, "refused" has code 100,
    // so userInfo["err_code"] is read and must be "1".
    const char* key = c.code == 101 ? LumraSDKErrorCodeKey : "err_code";
    EXPECT_EQ(recorder_.error->userInfo[key].stringValue(), c.codeKey);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(field(reports_[0], "err_level"), c.errLevel);
    EXPECT_EQ(field(reports_[0], "errno"), c.errNo);
  }
}

TEST_F(LumraAuthorizeTest, ConnectionFailureIsHandedOnAndReported) {
  // The port is read before stopping, so the URL names a port on which nothing listens and the
  // connection itself fails.
  std::uint16_t port = service_.tlsPort();
  service_.stop();
  Settings::setOverride(kDiskApiBaseSetting.name,
                        "https://127.0.0.1:" + std::to_string(port) + "/");
  authorize_->startAuthorizeUsingUsername("demo@lumra.example", "demo1234");
  ASSERT_TRUE(waitForEnd());
  ASSERT_EQ(recorder_.events, (std::vector<std::string>{"failed"}));
  // A transport error is passed on with its own code, which is below the SDK's codes 100 and 101.
  EXPECT_LT(recorder_.error->code, 100);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(field(reports_[0], "err_level"), "connection");
  EXPECT_EQ(field(reports_[0], "errno"), std::to_string(recorder_.error->code));
}

TEST_F(LumraAuthorizeTest, DestroyingOrRestartingStopsTheExchangeInFlight) {
  // Replaces the scripted handler with one that stalls, so each exchange stays in flight until
  // releaseStalls.
  service_.handle("", "/", [](const DevRequest&, DevResponse& response) {
    response.stall(30);
    response.setBody(R"({"err_code":0,"data":{"token":"t","uid":"u","app_uid":"m"}})");
  });
  authorize_->startAuthorizeUsingUsername("demo@lumra.example", "demo1234");
  // Keeps the current request alive after the exchange drops it, so the test can check that its
  // delegate was cleared.
  std::shared_ptr<LumraRequest> first = authorize_->request();
  ASSERT_TRUE(service_.waitUntil([&] { return service_.stalledCount() == 1; }, 30));

  // Restarting detaches the first request, so its eventual answer can no longer reach the
  // authorize object.
  authorize_->startAuthorizeSwitchToken("murmo-token");
  EXPECT_EQ(first->delegate, nullptr);
  std::shared_ptr<LumraRequest> second = authorize_->request();
  ASSERT_NE(second, first);
  ASSERT_TRUE(service_.waitUntil([&] { return service_.stalledCount() == 2; }, 30));

  authorize_.reset();
  EXPECT_EQ(second->delegate, nullptr);
  // Both records are closed as cancelled, and nobody was told anything.
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(field(reports_[0], "error"), "request cancel");
  EXPECT_EQ(field(reports_[1], "error"), "request cancel");
  // Releasing the stalls and running pending work lets any late answer arrive. The recorder stays
  // empty, so none got through.
  service_.releaseStalls();
  test::runPendingWork();
  EXPECT_TRUE(recorder_.events.empty());
}

}  // namespace
}  // namespace lumra
