/*
 * Drives the Murmo OAuth 2 sign-in and the API calls made with its token. logIn either reports a
 * still-valid token, hands off to an installed Murmo app by URL scheme, or shows the authorisation
 * panel. The app's answer arrives in handleOpenURL, and a return to the app without an answer
 * counts as a cancel. A code from the panel is exchanged for a token by the POST in
 * startTokenRequest. Both the SSO answer and the token reply end in logInDidFinishWithAuthInfo,
 * which stores the credentials and tells the delegate. The single token request lives in request;
 * API requests live in requests, each pointing back at this client until it finishes or the client
 * is destroyed.
 */
#include "core/YaxoMurmo/YaxoMurmo.h"

#include <algorithm>
#include <utility>

#include "platform/Foundation/NSHTTPCookieStorage.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"

namespace lumra {

namespace {

// The platform's distant future, 4001-01-01 UTC.
const Date kDistantFuture = Date::fromReferenceInterval(63113904000.0);

// A reply or call-back field as text: strings as they are, numbers in decimal; nullopt when
// absent or of another kind.
std::optional<std::string> TextOf(const Value& value) {
  if (const std::string* text = value.string()) return *text;
  // Numbers go through stringValue, so a numeric uid 12345 becomes the text "12345".
  if (value.isNumber()) return value.stringValue();
  return std::nullopt;
}

Error MakeError(long code, std::string description, Value::Dictionary userInfo = {}) {
  // The description is set last, so it overwrites any NSLocalizedDescriptionKey already present in
  // userInfo.
  userInfo.set(NSLocalizedDescriptionKey, std::move(description));
  return Error(kYaxoMurmoSDKErrorDomain, code, std::move(userInfo));
}

}  // namespace

YaxoMurmo::YaxoMurmo(std::string appKey, std::string appSecret, std::string appRedirectURI,
                     YaxoMurmoDelegate* delegate, std::optional<std::string> ssoCallbackScheme)
    : appKey(std::move(appKey)),
      appSecret(std::move(appSecret)),
      appRedirectURI(std::move(appRedirectURI)),
      delegate(delegate) {
  this->ssoCallbackScheme =
      ssoCallbackScheme ? std::move(*ssoCallbackScheme) : "yaxomurmosso." + this->appKey + "://";
}

YaxoMurmo::~YaxoMurmo() {
  if (request) {
    // The delegate is cleared before disconnecting, so the request reports nothing to a client
    // being destroyed.
    request->delegate = nullptr;
    request->disconnect();
  }
  // Tracked API requests are not cancelled; they only lose their back pointer, so their hooks no
  // longer reach this object.
  for (const auto& tracked : requests) tracked->yaxomurmo = nullptr;
  // The panel may outlive the client, so its delegate is cleared only if the panel still exists.
  if (auto view = authorizeView_.lock()) view->delegate = nullptr;
}

// User id, token and expiry must all be present; a refresh token alone does not count.
bool YaxoMurmo::isLoggedIn() const { return userID && accessToken && expirationDate; }

bool YaxoMurmo::isAuthorizeExpired() const {
  // Without an expiry date the token never counts as expired, and it expires only once now is
  // strictly after that date.
  return expirationDate && Date::now() > *expirationDate;
}

bool YaxoMurmo::isAuthValid() const { return isLoggedIn() && !isAuthorizeExpired(); }

void YaxoMurmo::logIn() {
  // Holds a strong reference when one exists, so a delegate that drops its owner's pointer during
  // a report does not destroy this object mid-method.
  auto keepAlive = weak_from_this().lock();
  if (isAuthValid()) {
    if (delegate) delegate->yaxomurmoDidLogIn(*this);
    return;
  }
  // A stale token is discarded before any new attempt; the refresh token survives.
  removeAuthData();
  ssoLoggingIn = false;

  // SSO is tried only where multitasking lets the app be left and resumed; on a pad the tablet
  // scheme goes first, then the phone scheme if it failed.
  if (UIDevice::currentDevice().isMultitaskingSupported()) {
    if (UIDeviceIsPad()) {
      ssoLoggingIn = openSSOApp("yaxomurmohdsso://login");
    }
    if (!ssoLoggingIn) ssoLoggingIn = openSSOApp("yaxomurmosso://login");
  }
  // Once an app has opened, the outcome arrives later through handleOpenURL or
  // applicationDidBecomeActive.
  if (ssoLoggingIn) return;

  Value::Dictionary params{{"client_id", appKey},
                           {"response_type", "code"},
                           {"redirect_uri", appRedirectURI},
                           {"display", "mobile"},
                           {"forcelogin", "true"}};
  // The code the panel obtains comes back in authorizeViewDidRecieveAuthorizationCode.
  auto view = std::make_shared<YaxoMurmoAuthorizeView>(std::move(params), this);
  // Only a weak reference is kept, used by the destructor to detach the panel.
  authorizeView_ = view;
  view->show();
}

bool YaxoMurmo::openSSOApp(const std::string& baseURL) {
  Value::Dictionary params{
      {"client_id", appKey}, {"redirect_uri", appRedirectURI}, {"callback_uri", ssoCallbackScheme}};
  std::optional<NSURL> url =
      NSURL::URLWithString(YaxoMurmoRequest::serializeURL(baseURL, params, "GET"));
  // False when the URL cannot be built or the platform refuses it, which lets logIn fall back.
  return url && UIApplication::sharedApplication().openURL(*url);
}

void YaxoMurmo::reLogin() {
  // Without a refresh token an empty one is sent; the reply takes the same path as a code
  // exchange.
  startTokenRequest({{"client_id", appKey},
                     {"client_secret", appSecret},
                     {"grant_type", "refresh_token"},
                     {"refresh_token", refreshToken.value_or("")}});
}

void YaxoMurmo::logOut() {
  auto keepAlive = weak_from_this().lock();
  // Credentials are cleared before the delegate hears of it, so isLoggedIn is already false during
  // the call.
  removeAuthData();
  if (delegate) delegate->yaxomurmoDidLogOut(*this);
}

bool YaxoMurmo::awaitsOpenURL(const NSURL& url) const {
  return ssoLoggingIn && url.absoluteString().starts_with(ssoCallbackScheme);
}

bool YaxoMurmo::handleOpenURL(const NSURL& url) {
  // A URL that is not the awaited call-back still answers true, with no action taken.
  if (!awaitsOpenURL(url)) return true;
  const std::string& text = url.absoluteString();
  auto keepAlive = weak_from_this().lock();
  // Clearing the flag before reporting keeps a later applicationDidBecomeActive from also
  // reporting a cancel.
  ssoLoggingIn = false;

  auto param = [&text](const char* name) {
    return YaxoMurmoRequest::getParamValueFromUrl(text, name);
  };
  // The cases are checked in order: cancellation, bad parameters, a server error code, and
  // otherwise a token answer.
  if (param("sso_error_user_cancelled")) {
    if (delegate) delegate->yaxomurmoLogInDidCancel(*this);
  } else if (param("sso_error_invalid_params")) {
    if (delegate) {
      delegate->yaxomurmoLogInDidFailWithError(
          *this, MakeError(kYaxoMurmoErrorCodeSSOParamsError, "Invalid sso params"));
    }
  } else if (param("error_code")) {
    Value::Dictionary info;
    for (const char* key : {"error", "error_uri", "error_code", "error_description"}) {
      if (auto value = param(key)) info.set(key, *value);
    }
    logInDidFailWithErrorInfo(info);
  } else {
    Value::Dictionary info;
    for (const char* key : {"access_token", "expires_in", "remind_in", "refresh_token", "uid"}) {
      // Only the listed fields present in the URL are copied, as text; logInDidFinishWithAuthInfo
      // reads them like the token reply.
      if (auto value = param(key)) info.set(key, *value);
    }
    logInDidFinishWithAuthInfo(Value(std::move(info)));
  }
  return true;
}

void YaxoMurmo::applicationDidBecomeActive() {
  if (!ssoLoggingIn) return;
  auto keepAlive = weak_from_this().lock();
  ssoLoggingIn = false;
  if (delegate) delegate->yaxomurmoLogInDidCancel(*this);
}

void YaxoMurmo::removeAuthData() {
  accessToken.reset();
  userID.reset();
  expirationDate.reset();

  // Secure cookies are only listed for https, so both forms of the site are asked.
  std::string site = Settings::value(kYaxoMurmoSiteURL);
  std::vector<std::string> sites{site};
  if (site.starts_with("http://")) sites.push_back("https://" + site.substr(7));
  auto& storage = NSHTTPCookieStorage::sharedHTTPCookieStorage();
  for (const std::string& text : sites) {
    // A site that is not a valid URL is skipped.
    if (auto url = NSURL::URLWithString(text)) {
      for (const NSHTTPCookie& cookie : storage.cookiesForURL(*url)) storage.deleteCookie(cookie);
    }
  }
}

std::shared_ptr<YaxoMurmoRequest> YaxoMurmo::requestWithURL(
    const std::string& path, std::optional<Value::Dictionary> params, const std::string& httpMethod,
    YaxoMurmoRequestDelegate* requestDelegate) {
  // Missing params become an empty dictionary, so access_token can always be added.
  Value::Dictionary values = params ? std::move(*params) : Value::Dictionary();
  if (!isAuthValid()) {
    std::weak_ptr<YaxoMurmo> weak = weak_from_this();
    // The weak pointer drops the report if the client is destroyed before the block runs.
    NSRunLoop::mainRunLoop()->performBlock([weak, requestDelegate] {
      if (auto self = weak.lock()) self->notifyTokenExpired(requestDelegate);
    });
    return nullptr;
  }
  // Overwrites any access_token the caller passed.
  values.set("access_token", *accessToken);
  auto apiRequest = YaxoMurmoRequest::requestWithURL(YaxoMurmoOAuthURL("/2/") + path, httpMethod,
                                                     std::move(values), requestDelegate);
  apiRequest->yaxomurmo = this;
  // The request is tracked before connect, so requestDidFinish can find it whenever it completes.
  requests.push_back(apiRequest);
  apiRequest->connect();
  return apiRequest;
}

void YaxoMurmo::requestAccessTokenWithAuthorizationCode(const std::string& code) {
  startTokenRequest({{"client_id", appKey},
                     {"client_secret", appSecret},
                     {"grant_type", "authorization_code"},
                     {"redirect_uri", appRedirectURI},
                     {"code", code}});
}

void YaxoMurmo::startTokenRequest(Value::Dictionary params) {
  // Only one token request runs at a time: an older one is detached and dropped, so its reply is
  // never taken.
  if (request) {
    request->delegate = nullptr;
    request->disconnect();
    request.reset();
  }
  request = YaxoMurmoRequest::requestWithURL(YaxoMurmoOAuthURL("/2/oauth2/access_token"), "POST",
                                             std::move(params), this);
  // The reply arrives in requestDidFinishLoadingWithResult or requestDidFailWithError, since this
  // client is the delegate.
  request->connect();
}

void YaxoMurmo::requestDidFinish(YaxoMurmoRequest& finished) {
  auto found = std::find_if(requests.begin(), requests.end(), [&finished](const auto& tracked) {
    return tracked.get() == &finished;
  });
  // Unknown requests, including ones already removed, are ignored.
  if (found == requests.end()) return;
  // Keep the request alive until it returns from this call.
  std::shared_ptr<YaxoMurmoRequest> keep = *found;
  requests.erase(found);
  keep->yaxomurmo = nullptr;
}

void YaxoMurmo::requestDidFailWithInvalidToken(const Error& error) {
  auto keepAlive = weak_from_this().lock();
  if (delegate) delegate->yaxomurmoAccessTokenInvalidOrExpired(*this, error);
}

void YaxoMurmo::notifyTokenExpired(YaxoMurmoRequestDelegate* requestDelegate) {
  auto keepAlive = weak_from_this().lock();
  Error error = MakeError(kYaxoMurmoErrorCodeTokenExpired, "Token expired");
  if (delegate) delegate->yaxomurmoAccessTokenInvalidOrExpired(*this, error);
  // The request delegate gets a null request, because no request was made.
  if (requestDelegate) requestDelegate->requestDidFailWithError(nullptr, error);
}

void YaxoMurmo::authorizeViewDidRecieveAuthorizationCode(YaxoMurmoAuthorizeView&,
                                                         const std::string& code) {
  requestAccessTokenWithAuthorizationCode(code);
}

void YaxoMurmo::authorizeViewDidFailWithErrorInfo(YaxoMurmoAuthorizeView&,
                                                  const Value::Dictionary& errorInfo) {
  logInDidFailWithErrorInfo(errorInfo);
}

void YaxoMurmo::authorizeViewDidCancel(YaxoMurmoAuthorizeView&) {
  auto keepAlive = weak_from_this().lock();
  if (delegate) delegate->yaxomurmoLogInDidCancel(*this);
}

void YaxoMurmo::requestDidFailWithError(YaxoMurmoRequest* failed, const Error& error) {
  // Only the current token request counts; API requests and replaced token requests are ignored.
  if (!failed || failed != request.get()) return;
  auto keepAlive = weak_from_this().lock();
  // The request is reset before reporting, so the delegate may start a new sign-in from the call.
  request.reset();
  if (delegate) delegate->yaxomurmoLogInDidFailWithError(*this, error);
}

void YaxoMurmo::requestDidFinishLoadingWithResult(YaxoMurmoRequest* finished, const Value& result) {
  if (!finished || finished != request.get()) return;
  auto keepAlive = weak_from_this().lock();
  request.reset();
  logInDidFinishWithAuthInfo(result);
}

void YaxoMurmo::logInDidFinishWithAuthInfo(const Value& authInfo) {
  std::optional<std::string> token = TextOf(authInfo["access_token"]);
  std::optional<std::string> uid = TextOf(authInfo["uid"]);
  // Without both token and uid, nothing changes and nothing is reported.
  if (!token || !uid) return;

  // "remind_in" is the token's remaining life; "expires_in" stands in when it is missing.
  const Value* lifetime = nullptr;
  if (!authInfo["remind_in"].isNull()) {
    lifetime = &authInfo["remind_in"];
  } else if (!authInfo["expires_in"].isNull()) {
    lifetime = &authInfo["expires_in"];
  }
  if (lifetime) {
    std::int64_t seconds = lifetime->int64Value();
    // Zero means no limit and gives the distant future, while 3600 gives one hour from now; with
    // neither field present, the previous expirationDate stays as it was.
    expirationDate = seconds == 0 ? kDistantFuture
                                  : Date::now().addingTimeInterval(static_cast<double>(seconds));
  }
  accessToken = std::move(token);
  userID = std::move(uid);
  // Replaced even when the reply lacks one, which clears the old refresh token.
  refreshToken = TextOf(authInfo["refresh_token"]);
  if (delegate) delegate->yaxomurmoDidLogIn(*this);
}

void YaxoMurmo::logInDidFailWithErrorInfo(const Value::Dictionary& errorInfo) {
  auto keepAlive = weak_from_this().lock();
  const Value& code = errorInfo["error_code"];
  // The error code is compared as text, and 21330 is reported as a cancellation rather than a
  // failure.
  if (code.stringValue() == "21330") {
    if (delegate) delegate->yaxomurmoLogInDidCancel(*this);
    return;
  }
  // The code is read as a number, and the whole error info is kept under "error" in userInfo.
  Error error =
      MakeError(static_cast<long>(code.int64Value()), errorInfo["error_description"].stringValue(),
                {{"error", Value(errorInfo)}});
  if (delegate) delegate->yaxomurmoLogInDidFailWithError(*this, error);
}

}  // namespace lumra
