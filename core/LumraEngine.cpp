/*
 * Runs the disk API calls and the sign-in of one screen or task. A call maps its number to a path
 * in `kApiPaths`, may be answered at once from the cache, and otherwise replaces the call in
 * flight; each network call has a report record. Answers of replaced requests are ignored, and
 * results of a few calls are cached before delivery. Sign-in goes through a fresh `LumraAuthorize`
 * or the one shared `YaxoMurmo` client; success writes the account into the application delegate
 * and then into eight keychain items. `readAuthorizeDataFromKeychain` copies the keychain into the
 * application delegate, and `logOut` stops every exchange and deletes the items in one batch.
 */
#include "core/LumraEngine.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "core/Static.h"
#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "foundation/Hash.h"
#include "foundation/SFHFKeychainUtils.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Security/SecBase.h"

namespace lumra {
namespace {

// Keychain account names of the eight values.
constexpr const char* kUserIDAccount = "LumraUserID";
constexpr const char* kAccessTokenAccount = "LumraAccessToken";
constexpr const char* kUsernameAccount = "LumraUsername";
constexpr const char* kPasswordAccount = "LumraPassword";
constexpr const char* kMurmoUserIDAccount = "LumraMurmoUserID";
constexpr const char* kMurmoTokenAccount = "LumraMurmoToken";
constexpr const char* kMurmoTokenExpirationDateAccount = "LumraMurmoTokenExpirationDate";
constexpr const char* kMurmoRefreshTokenAccount = "LumraMurmoRefreshToken";

// The eight items `accountDeletes` removes together; their order does not matter.
constexpr std::array<const char*, 8> kAllAccounts = {
    kUserIDAccount,
    kAccessTokenAccount,
    kUsernameAccount,
    kPasswordAccount,
    kMurmoUserIDAccount,
    kMurmoTokenAccount,
    kMurmoTokenExpirationDateAccount,
    kMurmoRefreshTokenAccount,
};

// The expiry is kept as local wall-clock text. The POSIX locale keeps the text in Western digits
// and the Gregorian calendar whatever the user's locale, so it always reads back.
const NSDateFormatter& expirationDateFormatter() {
  // Built once on first use and shared by saving and reading, so both use the same format.
  static const std::unique_ptr<NSDateFormatter> formatter = [] {
    auto f = std::make_unique<NSDateFormatter>();
    f->setLocale("en_US_POSIX");
    f->setDateFormat("yyyy-MM-dd HH:mm:ss");
    return f;
  }();
  return *formatter;
}

// Stores value as the account item, in a batch; an absent value leaves the item as it is.
void store(std::vector<SFHFKeychainUtils::Change>& changes, const char* account,
           const std::optional<std::string>& value) {
  // An absent value adds no change, so an item stored earlier keeps its value.
  if (value) changes.push_back({account, kLumraKeychainServiceName, value});
}

// The deletes of the eight account items.
std::vector<SFHFKeychainUtils::Change> accountDeletes() {
  std::vector<SFHFKeychainUtils::Change> changes;
  for (const char* account : kAllAccounts) {
    // A change with no value deletes the item.
    changes.push_back({account, kLumraKeychainServiceName, std::nullopt});
  }
  return changes;
}

// The cause a keychain failure shows, as the first words of what the user is told.
const char* keychainFailureCause(const Error& error) {
  // Errors of other domains, and other codes, give an empty cause, so the text starts with its
  // fixed sentence.
  if (error.domain != SFHFKeychainUtilsErrorDomain) return "";
  switch (error.code) {
    case errSecDiskFull:
      return "存储空间不足，";
    case errSecWrPerm:
      return "钥匙串无法写入，";
    case errSecDecode:
      return "钥匙串已损坏，";
    default:
      return "";
  }
}

// Empty when the keychain holds no such item.
std::optional<std::string> load(const char* account) {
  return SFHFKeychainUtils::getPasswordForUsername(account, kLumraKeychainServiceName);
}

// The paths of the numbered calls, after the API base.
constexpr std::array<const char*, 40> kApiPaths = {
    "?m=dir&a=getlist",
    "?m=dir&a=create_dir",
    "?m=file&a=get_quota",
    "?m=file&a=get_file_info",
    "?m=dir&a=delete_dir",
    "?m=file&a=delete_file",
    "?m=file&a=copy_file",
    "?m=file&a=move_file",
    "?m=file&a=rename_file",
    "?m=dir&a=rename_dir",
    "?m=dir&a=move_dir",
    "?m=file&a=share_file",
    "1/linkcommon/new",
    "?m=cate&a=getList",
    "?m=cate&a=getLine",
    "?m=file&a=hot&type=ios",
    "?m=checkin&a=checkinInfo&v=1",
    "?m=checkin&a=checkin&v=1",
    "?m=checkin&a=checkinSendMurmo&v=1",
    "murmo/account/get_privacy",
    "murmo/statuses/update",
    "?m=search&a=share&v=1",
    "?m=file&a=save_file_to_my_box&v=1",
    "?m=file&a=get_file_info_anon&v=1",
    "?m=search&a=own&v=1",
    "murmo/friendships/friends/bilateral",
    "murmo/search/suggestions/at_users",
    "murmo/users/show",
    "?m=dir&a=batch_delete_dir",
    "?m=file&a=batch_delete_file",
    "murmo/direct_messages/new",
    "1/sharefriend/new",
    "?m=recommend&a=list_for_user",
    "?m=recommend&a=list_for_file",
    "murmo/friendships/create",
    "?m=file&a=view_thumb",
    "murmo/statuses/upload",
    "1/task/iad",
    "2/revisions/contact",
    "?m=auth&a=swap_murmo_token",
};

// The "err_code" value that says the sign-in has expired.
constexpr std::int64_t kAuthorizeExpiredCode = 702;

}  // namespace

LumraEngine::LumraEngine()
    : LumraEngine(Settings::value(kDiskAppKeySetting), Settings::value(kDiskAppSecretSetting)) {}

LumraEngine::LumraEngine(std::string appKey, std::string appSecret)
    : appKey(std::move(appKey)), appSecret(std::move(appSecret)) {
  // Replaces the account the application delegate holds with what the keychain holds.
  readAuthorizeDataFromKeychain();
}

LumraEngine::~LumraEngine() {
  // Cleared before `cancel`, so the disconnect's answer cannot reach an engine being destroyed.
  if (request_) request_->delegate = nullptr;
  cancel();
  if (authorize_) authorize_->delegate = nullptr;
  // The shared client is detached only if it still reports to this engine; another engine may own
  // it now.
  if (YaxoMurmo* client = sharedYaxoMurmo().get(); client && client->delegate == this) {
    client->delegate = nullptr;
  }
}

// ---- Calls ----

void LumraEngine::loadRequestWithApiNameParamsUseCache(int apiName, const Params& params,
                                                       bool useCache) {
  loadRequestWithApiNameParamsUseCacheHttpMethod(apiName, params, useCache, "POST");
}

void LumraEngine::loadRequestWithApiNameParamsUseCacheHttpMethod(int apiName, const Params& params,
                                                                 bool useCache,
                                                                 const std::string& httpMethod) {
  // Set before the cache lookup, because `shouldCache` and `ApiCacheKey` in the answer path read
  // it.
  this->apiName = apiName;
  if (useCache) {
    std::optional<Value> stored =
        CacheModel::cacheModel().getCacheFromKey(ApiCacheKey(apiName, params), kCacheServiceApi);
    // Only a dictionary counts as a hit; it is delivered at once, with no request, no record and
    // no `engineDidStartRequest`.
    if (stored && stored->isDictionary()) {
      deliverResult(std::make_shared<const Value>(std::move(*stored)));
      return;
    }
  }
  loadRequestWithApiNameParamsHttpMethod(apiName, params, httpMethod);
}

void LumraEngine::loadRequestWithApiNameParamsWithoutTokenUseCache(int apiName,
                                                                   const Params& params,
                                                                   bool withoutToken,
                                                                   bool useCache) {
  if (!withoutToken) {
    loadRequestWithApiNameParamsUseCache(apiName, params, useCache);
    return;
  }
  // A call without token never reads the cache.
  this->apiName = apiName;
  loadRequestWithApiNameParamsHttpMethodWithoutToken(apiName, params, "POST", true);
}

void LumraEngine::loadRequestWithApiNameParams(int apiName, const Params& params) {
  loadRequestWithApiNameParamsHttpMethod(apiName, params, "POST");
}

void LumraEngine::loadRequestWithApiNameParamsHttpMethod(int apiName, const Params& params,
                                                         const std::string& httpMethod) {
  loadRequestWithApiNameParamsHttpMethodWithoutToken(apiName, params, httpMethod, false);
}

void LumraEngine::loadRequestWithApiNameParamsHttpMethodWithoutToken(int apiName,
                                                                     const Params& params,
                                                                     const std::string& httpMethod,
                                                                     bool withoutToken) {
  // A name outside 1 to 40 gives no URL, which is passed on as it is.
  loadRequestWithApiURLHttpMethodParamsHttpHeaderFieldsWithoutToken(
      urlWithApiName(apiName), httpMethod, params, {}, withoutToken);
}

void LumraEngine::loadRequestWithApiURLHttpMethodParamsHttpHeaderFields(
    std::optional<std::string> url, const std::string& httpMethod, const Params& params,
    const HeaderFields& headerFields) {
  loadRequestWithApiURLHttpMethodParamsHttpHeaderFieldsWithoutToken(std::move(url), httpMethod,
                                                                    params, headerFields, false);
}

void LumraEngine::loadRequestWithApiURLHttpMethodParamsHttpHeaderFieldsWithoutToken(
    std::optional<std::string> url, const std::string& httpMethod, const Params& params,
    const HeaderFields& headerFields, bool withoutToken) {
  // Before giving up, the keychain is read once more, since another engine may have stored an
  // account meanwhile.
  if (!withoutToken && !isLoggedIn()) {
    readAuthorizeDataFromKeychain();
    if (!isLoggedIn()) {
      if (delegate) delegate->engineNotAuthorized(*this);
      return;
    }
  }

  // The call in flight is dropped without a word; its record is closed, not left open.
  if (request_) {
    // The delegate is cleared before the disconnect, so the dropped request reports nothing.
    request_->delegate = nullptr;
    request_->disconnect();
  }
  if (report_.isOpen()) {
    report_.set("superseded", "error");
    report_.stop();
  }

  // The not-logged-in case returned above, so `accessToken()` holds a value on the token path.
  request_ = withoutToken
                 ? LumraRequest::requestWithURL(url, httpMethod, params, headerFields, this)
                 : LumraRequest::requestWithAccessToken(accessToken().value_or(""), url, httpMethod,
                                                        params, headerFields, this);
  request_->connect();

  report_.start(url, httpMethod, LumraRequest::stringFromDictionary(params));

  if (delegate) delegate->engineDidStartRequest(*this);
}

void LumraEngine::cancel() {
  if (request_) request_->disconnect();
  if (report_.isOpen()) {
    report_.set("request cancel", "error");
    report_.stop();
  }
}

bool LumraEngine::shouldCache() const {
  return apiName == LumraApiDirGetList || apiName == LumraApiFileShareFile ||
         apiName == LumraApiCateGetList || apiName == LumraApiFileGetQuota ||
         apiName == LumraApiMurmoFriendshipsFriendsBilateral;
}

std::optional<std::string> LumraEngine::urlWithApiName(int apiName) {
  // Names run 1 to 40 and map to `kApiPaths[n - 1]`; 1 gives the base plus "?m=dir&a=getlist",
  // while 0 or 41 give nothing.
  if (apiName < 1 || apiName > static_cast<int>(kApiPaths.size())) return std::nullopt;
  return LumraUtil::apiBaseURL() + kApiPaths[static_cast<std::size_t>(apiName - 1)];
}

std::string LumraEngine::ApiCacheKey(int apiName, const Params& params) {
  Params withoutToken = params;
  // The token is left out, so a new token still finds the same entry; apiName 1 gives "1_"
  // followed by the MD5 of the remaining parameters.
  withoutToken.erase("token");
  return std::to_string(apiName) + "_" +
         Hash::md5WithString(LumraRequest::stringFromDictionary(withoutToken));
}

// ---- Answers ----

void LumraEngine::requestDidReceiveResponseHeaders(LumraRequest& request,
                                                   const HTTPHeaders& responseHeaders) {
  // Answers of a replaced request are ignored.
  if (&request != request_.get()) return;
  report_.headersReceived(request.responseStatusCode());
}

void LumraEngine::requestDidFinishLoadingWithResult(LumraRequest& request, const Value& result) {
  if (&request != request_.get()) return;
  // The request's own copy of the result is shared with the cache's writer and the delegate, not
  // copied; the writer knows it by the body it was parsed from.
  const bool requestsOwn = request.sharedResult().get() == &result;
  std::shared_ptr<const Value> shared =
      requestsOwn ? request.sharedResult() : std::make_shared<const Value>(result);
  if (shouldCache()) {
    CacheModel::cacheModel().setSharedCacheData(shared, ApiCacheKey(apiName, request.params),
                                                kCacheServiceApi,
                                                requestsOwn ? request.sharedBody() : nullptr);
  }
  // Closed before delivery; a call the delegate starts would otherwise close this record as
  // "superseded".
  report_.succeeded(request);
  deliverResult(std::move(shared));
}

void LumraEngine::deliverResult(std::shared_ptr<const Value> result) {
  if (!delegate) return;
  // `alive_` expires when the engine is destroyed, which the delegate may do during its callback.
  std::weak_ptr<int> alive = alive_;
  // A call the delegate starts and answers from the cache at once delivers inside this one.
  std::shared_ptr<const Value> outer = std::exchange(deliveredResult_, result);
  delegate->engineRequestDidSucceedWithResult(*this, *result);
  if (!alive.expired()) deliveredResult_ = std::move(outer);
}

void LumraEngine::requestDidFailWithError(LumraRequest& request, const Error& error) {
  if (&request != request_.get()) return;
  const Value* serverCode = error.userInfo.find("err_code");
  // Expired when the service's "err_code" is 702 or the HTTP layer reports an authentication
  // error.
  bool expired =
      (serverCode && serverCode->int64Value() == kAuthorizeExpiredCode) ||
      (error.domain == ASIHTTPRequestErrorDomain && error.code == ASIAuthenticationErrorType);
  if (expired && delegate) {
    std::weak_ptr<int> alive = alive_;
    std::string actionID = report_.actionID();
    // The delegate returns whether it took care of the expiry, for instance by signing in again.
    bool handled = delegate->engineAuthorizeExpired(*this);
    // The engine was destroyed in the callback, so no member may be touched.
    if (alive.expired()) return;
    if (handled) {
      // The record of the expired call is closed here; a call the delegate started meanwhile
      // has a record of its own.
      if (report_.isOpen() && report_.actionID() == actionID) {
        report_.set("authorize expired", "error");
        report_.stop();
      }
      return;
    }
  }

  // A non-expiry failure, or an expiry the delegate declined, closes the record and reaches the
  // delegate as an ordinary failure.
  report_.failed(request, error);
  if (delegate) delegate->engineRequestDidFailWithError(*this, error);
}

void LumraEngine::setReportSinkForTesting(ReportSink sink) {
  RequestReport::setSinkForTesting(std::move(sink));
}

// ---- Sign-in ----

namespace {

std::shared_ptr<YaxoMurmo>& sharedClient() {
  // One client for all engines; `newSharedYaxoMurmo` replaces it.
  static std::shared_ptr<YaxoMurmo> client;  // main thread only
  return client;
}

}  // namespace

void LumraEngine::logIn() {
  AppDelegate::Account a = AppDelegate::sharedAppDelegate().account();
  // With a stored microblog token: while it is unexpired it is swapped. An expired token is
  // refreshed if a refresh token exists; otherwise login fails with a null error. The end of the
  // expiry second still counts as valid.
  if (a.murmoToken && a.murmoTokenExpirationDate) {
    if (Date::now() <= *a.murmoTokenExpirationDate) {
      switchToken(a.murmoToken);
    } else if (a.refreshMurmoToken) {
      ssoReLogin(*a.refreshMurmoToken);
    } else if (delegate) {
      delegate->engineDidFailToLogInWithError(*this, nullptr);
    }
    return;
  }
  // The token branch returned already, so being logged in here means a stored username and
  // password; they are posted again.
  if (isLoggedIn()) {
    logInUsingUsername(a.username.value_or(""), a.password.value_or(""));
    return;
  }
  // Nothing stored to sign in with.
  if (delegate) delegate->engineNotAuthorized(*this);
}

void LumraEngine::logInUsingUsername(const std::string& username, const std::string& password) {
  // Kept until the answer, so the username and password are stored only on success.
  pendingCredentials_.emplace(username, password);
  newAuthorize().startAuthorizeUsingUsername(username, password);
  if (delegate) delegate->engineDidStartLogIn(*this);
}

void LumraEngine::ssoLogin() { newSharedYaxoMurmo().logIn(); }

void LumraEngine::ssoReLogin(const std::string& refreshToken) {
  YaxoMurmo& client = newSharedYaxoMurmo();
  client.refreshToken = refreshToken;
  client.reLogin();
}

void LumraEngine::switchToken() { switchToken(AppDelegate::sharedAppDelegate().murmoToken()); }

void LumraEngine::switchToken(const std::optional<std::string>& murmoToken) {
  // Without a token nothing starts and the delegate hears nothing.
  if (!murmoToken) return;
  // A token swap stores no username or password, not even those of an earlier unanswered attempt.
  pendingCredentials_.reset();
  newAuthorize().startAuthorizeSwitchToken(*murmoToken);
  if (delegate) delegate->engineDidStartLogIn(*this);
}

bool LumraEngine::logOut(Error* error) {
  // Final: no sign-in or token swap begun before it, by any engine, may store an account again.
  LumraAuthorize::stopAllExchanges();
  if (YaxoMurmo* client = sharedClient().get()) {
    client->delegate = nullptr;
    // The client's request is detached, disconnected and released, so a pending single sign-on
    // cannot finish.
    if (client->request) {
      client->request->delegate = nullptr;
      client->request->disconnect();
      client->request.reset();
    }
  }
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  const std::optional<std::string> user = app.userID();
  std::optional<Value> userID;
  if (user) userID = Value(*user);
  // Copies the keychain's record decides over; cleared while the cache still knows the user.
  if (user) Static::clearCachedPasscode();
  // The account deletes and the passcode clears go in one batch, so both happen or neither does.
  std::vector<SFHFKeychainUtils::Change> changes = accountDeletes();
  for (SFHFKeychainUtils::Change& change : Static::passcodeClearChanges(userID)) {
    changes.push_back(std::move(change));
  }
  // On a keychain failure the account stays signed in, in memory as well; `error` carries the
  // cause for `signOutNotStoredText`.
  if (!SFHFKeychainUtils::applyChanges(changes, error)) return false;
  app.setAccount({});
  if (delegate) delegate->engineDidLogOut(*this);
  return true;
}

std::string LumraEngine::accountNotStoredText(const Error& error) {
  // For an errSecDiskFull error of the keychain domain the text is that cause followed by the
  // fixed sentence; for any other error, only the fixed sentence.
  return std::string(keychainFailureCause(error)) + "登录信息未能保存，下次打开时需要重新登录";
}

std::string LumraEngine::signOutNotStoredText(const Error& error) {
  return std::string(keychainFailureCause(error)) + "未能退出登录，请稍后再试";
}

std::shared_ptr<YaxoMurmo> LumraEngine::sharedYaxoMurmo() { return sharedClient(); }

void LumraEngine::resetSharedYaxoMurmoForTesting() {
  // Detached before the reset, since something else may still hold the client.
  if (sharedClient()) sharedClient()->delegate = nullptr;
  sharedClient().reset();
}

LumraAuthorize& LumraEngine::newAuthorize() {
  // The replaced exchange is detached, and the identity checks in the answers drop anything it
  // still sends.
  if (authorize_) authorize_->delegate = nullptr;
  authorize_ = std::make_shared<LumraAuthorize>(appKey, appSecret);
  authorize_->delegate = this;
  return *authorize_;
}

YaxoMurmo& LumraEngine::newSharedYaxoMurmo() {
  std::shared_ptr<YaxoMurmo>& client = sharedClient();
  // A client kept alive by its own report must not reach this engine any more.
  if (client) client->delegate = nullptr;
  client.reset();
  // Made with this engine as its delegate; single sign-on answers reach the engine that started it
  // last.
  client = std::make_shared<YaxoMurmo>(Settings::value(kYaxoMurmoAppKey),
                                       Settings::value(kYaxoMurmoAppSecret),
                                       Settings::value(kYaxoMurmoRedirectURI), this);
  return *client;
}

void LumraEngine::authorizeDidSucceedWithAccessTokenUserIDMurmoUserID(
    LumraAuthorize& authorize, const std::string& accessToken, const std::string& userID,
    const std::string& murmoUserID) {
  // Answers of a replaced exchange are ignored.
  if (&authorize != authorize_.get()) return;
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  // The application delegate is updated first, since `saveAuthorizeDataToKeychain` reads the
  // account from it.
  app.setAccessToken(accessToken);
  app.setUserID(userID);
  app.setMurmoUserID(murmoUserID);
  // Present only for a username sign-in; a token swap keeps whatever username and password the
  // application delegate holds.
  if (pendingCredentials_) {
    app.setUsername(std::move(pendingCredentials_->first));
    app.setPassword(std::move(pendingCredentials_->second));
    pendingCredentials_.reset();
  }
  // Signed in for this run either way; the user hears when the next launch will not be, as the
  // keychain still holds no account of this user (a full disk, say).
  Error error;
  // No alert when the save failed but the keychain already holds this user id, as on a repeat
  // sign-in of the same user; the next launch still finds the account.
  if (!saveAuthorizeDataToKeychain(&error) && load(kUserIDAccount) != userID) {
    Static::alertTitle("", accountNotStoredText(error));
  }
  // Reported as signed in even when the keychain save failed.
  if (delegate) delegate->engineDidLogIn(*this);
}

void LumraEngine::authorizeDidFailWithError(LumraAuthorize& authorize, const Error& error) {
  if (&authorize != authorize_.get()) return;
  pendingCredentials_.reset();
  if (delegate) delegate->engineDidFailToLogInWithError(*this, &error);
}

void LumraEngine::yaxomurmoDidLogIn(YaxoMurmo& yaxomurmo) {
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  // The microblog token, expiry and refresh token are stored in memory before the swap for a disk
  // token starts.
  app.setMurmoToken(yaxomurmo.accessToken);
  app.setMurmoTokenExpirationDate(yaxomurmo.expirationDate);
  app.setRefreshMurmoToken(yaxomurmo.refreshToken);
  switchToken(yaxomurmo.accessToken);
}

void LumraEngine::yaxomurmoLogInDidFailWithError(YaxoMurmo&, const Error& error) {
  if (delegate) delegate->engineDidFailToLogInWithError(*this, &error);
}

// ---- Account ----

bool LumraEngine::isLoggedIn() const {
  AppDelegate::Account a = AppDelegate::sharedAppDelegate().account();
  // Requires the user id, access token and microblog user id, plus either username and password or
  // microblog token and expiry.
  return a.userID && a.accessToken && a.murmoUserID &&
         ((a.username && a.password) || (a.murmoToken && a.murmoTokenExpirationDate));
}

bool LumraEngine::saveAuthorizeDataToKeychain(Error* error) {
  AppDelegate::Account a = AppDelegate::sharedAppDelegate().account();
  std::vector<SFHFKeychainUtils::Change> changes;
  // A sign-in (the keychain holds another account, or none) comes whole with nothing of a spent
  // lock of its user, or not at all; the account the keychain holds keeps its lock as it is.
  if (a.userID && load(kUserIDAccount) != a.userID) {
    changes = Static::spentPasscodeChanges(*a.userID);
  }
  store(changes, kUserIDAccount, a.userID);
  store(changes, kAccessTokenAccount, a.accessToken);
  store(changes, kUsernameAccount, a.username);
  store(changes, kPasswordAccount, a.password);
  store(changes, kMurmoUserIDAccount, a.murmoUserID);
  store(changes, kMurmoTokenAccount, a.murmoToken);
  // The expiry is stored as local wall-clock text, as in "yyyy-MM-dd HH:mm:ss".
  if (a.murmoTokenExpirationDate) {
    store(changes, kMurmoTokenExpirationDateAccount,
          expirationDateFormatter().stringFromDate(*a.murmoTokenExpirationDate));
  }
  store(changes, kMurmoRefreshTokenAccount, a.refreshMurmoToken);
  // One batch, so a failure leaves the keychain as it was.
  return SFHFKeychainUtils::applyChanges(changes, error);
}

void LumraEngine::readAuthorizeDataFromKeychain() {
  // Starts from an empty account, so a missing item clears that value in memory too.
  AppDelegate::Account a;
  a.userID = load(kUserIDAccount);
  a.accessToken = load(kAccessTokenAccount);
  a.username = load(kUsernameAccount);
  a.password = load(kPasswordAccount);
  a.murmoUserID = load(kMurmoUserIDAccount);
  a.murmoToken = load(kMurmoTokenAccount);
  if (std::optional<std::string> expiry = load(kMurmoTokenExpirationDateAccount)) {
    a.murmoTokenExpirationDate = expirationDateFormatter().dateFromString(*expiry);
  }
  a.refreshMurmoToken = load(kMurmoRefreshTokenAccount);
  AppDelegate::sharedAppDelegate().setAccount(std::move(a));
}

void LumraEngine::deleteAuthorizeDataInKeychain() {
  // Unlike `logOut`, this clears memory first, stops no exchange, passes no error out and tells no
  // delegate.
  AppDelegate::sharedAppDelegate().setAccount({});
  SFHFKeychainUtils::applyChanges(accountDeletes());
}

Value::Dictionary LumraEngine::accountInfo() {
  AppDelegate::Account a = AppDelegate::sharedAppDelegate().account();
  Value::Dictionary info;
  // Only values that are present become keys of the dictionary.
  auto put = [&info](const char* key, const auto& value) {
    if (value) info.set(key, Value(*value));
  };
  put("userID", a.userID);
  put("accessToken", a.accessToken);
  put("username", a.username);
  put("password", a.password);
  put("murmoUserID", a.murmoUserID);
  put("murmoToken", a.murmoToken);
  put("murmoTokenExpirationDate", a.murmoTokenExpirationDate);
  put("refreshMurmoToken", a.refreshMurmoToken);
  return info;
}

std::optional<Value> LumraEngine::accountInfoOfKey(const std::string& key) {
  Value::Dictionary info = accountInfo();
  // Empty for an unknown key, or for a value the account does not hold.
  if (const Value* value = info.find(key)) return *value;
  return std::nullopt;
}

// Reads the application delegate, not the keychain.
std::optional<std::string> LumraEngine::userID() const {
  return AppDelegate::sharedAppDelegate().userID();
}
std::optional<std::string> LumraEngine::accessToken() const {
  return AppDelegate::sharedAppDelegate().accessToken();
}
std::optional<std::string> LumraEngine::username() const {
  return AppDelegate::sharedAppDelegate().username();
}
std::optional<std::string> LumraEngine::password() const {
  return AppDelegate::sharedAppDelegate().password();
}
std::optional<std::string> LumraEngine::murmoUserID() const {
  return AppDelegate::sharedAppDelegate().murmoUserID();
}

}  // namespace lumra
