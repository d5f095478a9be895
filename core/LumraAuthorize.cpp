/*
 * Runs one sign-in exchange per object. `start` first stops any earlier request and closes its
 * record, then posts either the signed account name and password or the token swap with a signed
 * Authorization header, and opens a report record. The request callbacks ignore every request but
 * the current one. They close the record as a success or a failure, then pass the token, uid and
 * app_uid, or the error, to `delegate`. A function-local list of live objects, joined in the
 * constructor and left in the destructor, lets `stopAllExchanges` reach the exchanges of every
 * engine.
 */
#include "core/LumraAuthorize.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/LumraEngine.h"
#include "core/LumraUtil.h"
#include "foundation/Hash.h"
#include "foundation/LumraEncode.h"
#include "foundation/NSObject_SBJSON.h"

namespace lumra {
namespace {

constexpr const char* kGetTokenPath = "?m=auth&a=get_token";
// The swapped header stays valid for a day.
constexpr std::int64_t kSwapHeaderLifetime = 86400;

// Current Unix time in whole seconds plus `offset`, as decimal text; at 1000000 seconds with
// offset 86400 it gives "1086400".
std::string unixTimeText(std::int64_t offset = 0) {
  return std::to_string(static_cast<std::int64_t>(Date::now().secondsSince1970) + offset);
}

// Every exchange alive, so that a sign-out reaches those of every engine. Main thread only.
std::vector<LumraAuthorize*>& liveExchanges() {
  // Holds raw pointers; each object removes itself in its destructor, so the list names only live
  // exchanges.
  static std::vector<LumraAuthorize*> live;
  return live;
}

}  // namespace

LumraAuthorize::LumraAuthorize(std::string appKey, std::string appSecret)
    : appKey(std::move(appKey)), appSecret(std::move(appSecret)) {
  // Registered so that `stopAllExchanges` can reach this exchange.
  liveExchanges().push_back(this);
}

LumraAuthorize::~LumraAuthorize() {
  // Leaves the list before `stop`, so a `stopAllExchanges` pass running meanwhile skips this
  // object.
  std::erase(liveExchanges(), this);
  stop();
}

void LumraAuthorize::stopAllExchanges() {
  // A copy: what a stop sets off may end other exchanges meanwhile.
  const std::vector<LumraAuthorize*> live = liveExchanges();
  for (LumraAuthorize* exchange : live) {
    // Looked up again in the live list, because stopping an earlier entry may have destroyed this
    // one.
    if (std::ranges::find(liveExchanges(), exchange) != liveExchanges().end()) exchange->stop();
  }
}

void LumraAuthorize::stop() {
  if (request_) {
    // The delegate is cleared before the disconnect, so no answer of the dropped request reaches
    // this object.
    request_->delegate = nullptr;
    request_->disconnect();
  }
  // Only an open record is closed, so a second `stop` writes no second cancel.
  if (report_.isOpen()) {
    report_.set("request cancel", "error");
    report_.stop();
  }
}

void LumraAuthorize::start(const std::string& url, LumraRequest::Params params,
                           LumraRequest::HeaderFields headers, std::string reportContent) {
  // Stopping first keeps `request_` and `report_` describing the same single exchange.
  stop();
  request_ = LumraRequest::requestWithURL(url, "POST", std::move(params), std::move(headers), this);
  request_->connect();
  report_.start(url, "POST", std::move(reportContent));
}

void LumraAuthorize::startAuthorizeUsingUsername(const std::string& username,
                                                 const std::string& password) {
  std::string time = unixTimeText();
  LumraRequest::Params params{{"account", username},
                              {"password", password},
                              {"appkey", appKey},
                              {"time", time},
                              {"signature", signatureWithUsername(username, password, time)},
                              {"app_type", "yaxot"}};
  // The password never reaches the report.
  std::string content = LumraRequest::stringFromDictionary({{"account", username}, {"time", time}});
  start(LumraUtil::apiBaseURL() + kGetTokenPath, std::move(params), {}, std::move(content));
}

void LumraAuthorize::startAuthorizeSwitchToken(const std::string& murmoToken) {
  // The report writer masks the token's value before the record is stored.
  std::string content = LumraRequest::stringFromDictionary({{"switchToken", murmoToken}});
  start(LumraEngine::urlWithApiName(LumraApiAuthSwapMurmoToken).value_or(""), {},
        requestHeadersWithMurmoAccessTokenAuthorization(murmoToken), std::move(content));
}

std::string LumraAuthorize::signatureWithUsername(const std::string& username,
                                                  const std::string& password,
                                                  const std::string& time) const {
  std::string text =
      "account=" + username + "&appkey=" + appKey + "&password=" + password + "&time=" + time;
  // An empty signature is sent when the HMAC gives no value.
  return Hash::hmacWithAlgo(kCCHmacAlgSHA256, text, appSecret).value_or("");
}

LumraRequest::HeaderFields LumraAuthorize::requestHeadersWithMurmoAccessTokenAuthorization(
    const std::string& murmoToken) {
  std::string key = Settings::value(kDiskAppKeySetting);
  // Expiry is now plus 86400 seconds, as text.
  std::string expires = unixTimeText(kSwapHeaderLifetime);
  std::string sign = LumraEncode::base64EncodedString(
                         LumraEncode::HMACSHA1EncodedDataWithKey(
                             key + murmoToken + expires, Settings::value(kDiskAppSecretSetting)))
                         .substr(5, 10);
  Value authorization{{"appkey", Value(key)},
                      {"access_token", Value(murmoToken)},
                      {"expires", Value(expires)},
                      {"sign", Value(sign)}};
  return {{"Authorization",
           "Murmo " + NSObject_SBJSON::JSONRepresentation(authorization).value_or("{}")},
          {"User-Agent", LumraUtil::userAgent()}};
}

void LumraAuthorize::reportSuccess(const LumraRequest& request) { report_.succeeded(request); }

void LumraAuthorize::reportError(const Error& error, const LumraRequest& request) {
  report_.failed(request, error);
}

void LumraAuthorize::requestDidReceiveResponseHeaders(LumraRequest& request,
                                                      const HTTPHeaders& responseHeaders) {
  // Headers of a replaced request are not recorded.
  if (&request != request_.get()) return;
  report_.headersReceived(request.responseStatusCode());
}

void LumraAuthorize::requestDidFinishLoadingWithResult(LumraRequest& request, const Value& result) {
  if (&request != request_.get()) return;
  // Holds this object while the delegate runs, since the delegate may drop its owner's pointer to
  // it; the lock is empty unless the object was made with `make_shared`.
  auto keepAlive = weak_from_this().lock();
  if (!result.isDictionary()) {
    failWithAnswer(request);
    return;
  }
  const Value& data = result["data"];
  const Value& token = data["token"];
  const Value& uid = data["uid"];
  const Value& murmoUid = data["app_uid"];
  // An answer missing a value is a failed sign-in, and its record says so.
  if (token.isNull() || uid.isNull() || murmoUid.isNull()) {
    failWithAnswer(request);
    return;
  }
  // The record is closed before the delegate runs; otherwise a new exchange the delegate starts
  // would close it as "request cancel".
  reportSuccess(request);
  if (delegate) {
    delegate->authorizeDidSucceedWithAccessTokenUserIDMurmoUserID(
        *this, token.stringValue(), uid.stringValue(), murmoUid.stringValue());
  }
}

void LumraAuthorize::failWithAnswer(const LumraRequest& request) {
  // A client error carrying LumraClientErrorAuthorizeAnswer under LumraSDKErrorCodeKey, so the
  // delegate can tell a malformed answer from a refused sign-in.
  Error error(LumraSDKErrorDomain, LumraSDKErrorClient,
              {{LumraSDKErrorCodeKey, Value(LumraClientErrorAuthorizeAnswer)}});
  reportError(error, request);
  if (delegate) delegate->authorizeDidFailWithError(*this, error);
}

void LumraAuthorize::requestDidFailWithError(LumraRequest& request, const Error& error) {
  if (&request != request_.get()) return;
  auto keepAlive = weak_from_this().lock();
  reportError(error, request);
  if (delegate) delegate->authorizeDidFailWithError(*this, error);
}

}  // namespace lumra
