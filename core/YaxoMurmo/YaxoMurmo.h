#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/YaxoMurmo/YaxoMurmoAuthorizeView.h"
#include "core/YaxoMurmo/YaxoMurmoRequest.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class YaxoMurmo;

// The microblog client's registration with Murmo.
inline constexpr SettingKey kYaxoMurmoAppKey{"murmo.app_key", "4702913586", false};
inline constexpr SettingKey kYaxoMurmoAppSecret{"murmo.app_secret",
                                                "5be07a3c91d4f6e28a0c3b7d15f9e46a", true};
// The registered redirect URI: the callback page of the disk service's authorisation host.
inline constexpr SettingKey kYaxoMurmoRedirectURI{"murmo.redirect_uri",
                                                  "http://127.0.0.1:8080/callback.php", false};
// The Murmo API site, whose cookies a sign-out deletes (over http and https).
inline constexpr SettingKey kYaxoMurmoSiteURL{"murmo.site_url", "http://127.0.0.1:8080", false};

// What a sign-in reports. Every method is optional.
class YaxoMurmoDelegate {
 public:
  virtual ~YaxoMurmoDelegate() = default;
  virtual void yaxomurmoDidLogIn(YaxoMurmo&) {}
  virtual void yaxomurmoDidLogOut(YaxoMurmo&) {}
  virtual void yaxomurmoLogInDidCancel(YaxoMurmo&) {}
  virtual void yaxomurmoLogInDidFailWithError(YaxoMurmo&, const Error&) {}
  virtual void yaxomurmoAccessTokenInvalidOrExpired(YaxoMurmo&, const Error&) {}
};

// The Murmo OAuth 2 client: obtains an access token by single sign-on through the Murmo app
// (custom URL schemes), by the web authorisation panel when no Murmo app answers, or by a
// refresh token. It keeps the token in memory only; whoever persists it uses the keychain.
//
// Main thread only. Make it with std::make_shared: it stays alive while it reports, so its
// owner may replace it from a delegate call. The delegate is not owned.
class YaxoMurmo : public YaxoMurmoAuthorizeViewDelegate,
                  public YaxoMurmoRequestDelegate,
                  public std::enable_shared_from_this<YaxoMurmo> {
 public:
  // Without a scheme, the SSO call-back scheme is "yaxomurmosso.<appKey>://".
  YaxoMurmo(std::string appKey, std::string appSecret, std::string appRedirectURI,
            YaxoMurmoDelegate* delegate, std::optional<std::string> ssoCallbackScheme = {});
  ~YaxoMurmo() override;
  YaxoMurmo(const YaxoMurmo&) = delete;
  YaxoMurmo& operator=(const YaxoMurmo&) = delete;

  std::string appKey;
  std::string appSecret;
  std::string appRedirectURI;
  std::string ssoCallbackScheme;

  std::optional<std::string> userID;
  std::optional<std::string> accessToken;
  std::optional<std::string> refreshToken;
  std::optional<Date> expirationDate;

  YaxoMurmoDelegate* delegate = nullptr;
  // The token request in flight.
  std::shared_ptr<YaxoMurmoRequest> request;
  // API requests started through requestWithURL and not finished.
  std::vector<std::shared_ptr<YaxoMurmoRequest>> requests;
  // An SSO exchange was started and its call-back is awaited.
  bool ssoLoggingIn = false;

  // Reports at once when the token is still valid; otherwise clears it and opens the Murmo app
  // (the tablet app first) or, when none answers, the web panel.
  void logIn();
  // Exchanges the refresh token for a new access token.
  void reLogin();
  void logOut();
  // Takes the Murmo app's call-back while an SSO exchange is pending; always answers true.
  bool handleOpenURL(const NSURL& url);
  // Whether handleOpenURL would act on `url`: an SSO exchange is pending and this is its
  // call-back.
  bool awaitsOpenURL(const NSURL& url) const;
  // An SSO exchange still pending when the app comes back counts as cancelled.
  void applicationDidBecomeActive();
  // Forgets the access token, the user id and the expiry (the refresh token stays) and deletes
  // the Murmo site's cookies.
  void removeAuthData();

  bool isLoggedIn() const;
  bool isAuthorizeExpired() const;
  bool isAuthValid() const;

  // Starts an API call: path under the OAuth host's "/2/" with the access token added. nullptr
  // without a valid token; then the client's and the request delegate's failures are reported
  // on a later pass of the main loop (21315 "Token expired").
  std::shared_ptr<YaxoMurmoRequest> requestWithURL(const std::string& path,
                                                   std::optional<Value::Dictionary> params,
                                                   const std::string& httpMethod,
                                                   YaxoMurmoRequestDelegate* requestDelegate);
  void requestAccessTokenWithAuthorizationCode(const std::string& code);

  // Hooks of the tracked API requests.
  void requestDidFinish(YaxoMurmoRequest& finished);
  void requestDidFailWithInvalidToken(const Error& error);
  void notifyTokenExpired(YaxoMurmoRequestDelegate* requestDelegate);

  void authorizeViewDidRecieveAuthorizationCode(YaxoMurmoAuthorizeView&,
                                                const std::string& code) override;
  void authorizeViewDidFailWithErrorInfo(YaxoMurmoAuthorizeView&,
                                         const Value::Dictionary& errorInfo) override;
  void authorizeViewDidCancel(YaxoMurmoAuthorizeView&) override;

  void requestDidFailWithError(YaxoMurmoRequest* failed, const Error& error) override;
  void requestDidFinishLoadingWithResult(YaxoMurmoRequest* finished, const Value& result) override;

 private:
  void startTokenRequest(Value::Dictionary params);
  // True when the platform opened the SSO URL of the scheme.
  bool openSSOApp(const std::string& baseURL);
  void logInDidFinishWithAuthInfo(const Value& authInfo);
  void logInDidFailWithErrorInfo(const Value::Dictionary& errorInfo);

  // The panel shown by logIn, so that it cannot report to a client that is gone.
  std::weak_ptr<YaxoMurmoAuthorizeView> authorizeView_;
};

}  // namespace lumra
