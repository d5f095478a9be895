/*
 * Drives YaxoMurmo end to end against a local HTTPS DevService, with MurmoEndpoints answering the
 * oauth2 and API paths, a UIKit test driver, and MurmoRecorder turning delegate calls into
 * strings. Before each test the fixture points the OAuth and redirect settings at the service, and
 * it clears them afterwards. makeClient reads those settings, so every client must be made after
 * SetUp. Sign-in reaches the client through the web panel (YaxoMurmoAuthorizeView), through
 * FakeMurmoApp answering via handleOpenURL, or through direct token requests. Most delegate calls
 * arrive on a later run-loop turn, so tests wait with waitForEvents or runPendingWork before
 * checking.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/YaxoMurmo/YaxoMurmo.h"
#include "devservice/DevService.h"
#include "devservice/MurmoEndpoints.h"
#include "platform/Foundation/NSHTTPCookieStorage.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// kEncodedRedirect is kRedirect as the request encoder escapes it, so query expectations can be
// built by concatenation. kAppKey also forms the call-back scheme "yaxomurmosso.<key>://".
constexpr const char* kAppKey = "4702913586";
constexpr const char* kAppSecret = "5b6e1e33acb8ee4f91f4fb6a7b5f0dc4";
constexpr const char* kRedirect = "http://disk.test/callback.php";
constexpr const char* kEncodedRedirect = "http%3A%2F%2Fdisk.test%2Fcallback.php";
constexpr const char* kUid = "1404376560";

// Records what the client reports, one line per call.
struct MurmoRecorder : YaxoMurmoDelegate {
  // Holds calls in the order they arrive. Tests compare the whole vector, so an extra or repeated
  // call fails them.
  std::vector<std::string> events;
  // Keeps the last error from a failure or token-invalid call, so error fields can be checked
  // after the event.
  std::optional<Error> error;
  void yaxomurmoDidLogIn(YaxoMurmo&) override { events.push_back("login"); }
  void yaxomurmoDidLogOut(YaxoMurmo&) override { events.push_back("logout"); }
  void yaxomurmoLogInDidCancel(YaxoMurmo&) override { events.push_back("cancel"); }
  void yaxomurmoLogInDidFailWithError(YaxoMurmo&, const Error& e) override {
    events.push_back("fail:" + std::to_string(e.code));
    error = e;
  }
  void yaxomurmoAccessTokenInvalidOrExpired(YaxoMurmo&, const Error& e) override {
    events.push_back("invalid:" + std::to_string(e.code));
    error = e;
  }
};

// A failure with a null request is recorded differently, which shows when requestWithURL refused
// to create one.
struct RequestRecorder : YaxoMurmoRequestDelegate {
  std::vector<std::string> events;
  std::optional<Value> result;
  void requestDidFailWithError(YaxoMurmoRequest* request, const Error& e) override {
    events.push_back(std::string(request ? "fail:" : "fail-without-request:") +
                     std::to_string(e.code));
  }
  void requestDidFinishLoadingWithResult(YaxoMurmoRequest*, const Value& value) override {
    events.push_back("result");
    result = value;
  }
};

// The Murmo app as an installed URL-scheme handler: it records what it was opened with and
// answers the sign-in through the client's call-back, as the system would deliver it.
struct FakeMurmoApp {
  std::vector<std::string> opened;
  // When set, the reply is posted to the main run loop rather than run inside the handler. logIn
  // therefore returns first, and ssoLoggingIn can be seen while the exchange is still pending.
  std::function<void(const NSURL&)> answer;

  void install(const std::string& scheme) {
    UIApplication::sharedApplication().registerURLScheme(scheme, [this](const NSURL& url) {
      opened.push_back(url.absoluteString());
      if (answer) {
        // Copied so the posted block does not depend on the member after the handler returns.
        auto reply = answer;
        NSRunLoop::mainRunLoop()->performBlock([reply, url] { reply(url); });
      }
      return true;
    });
  }
};

class YaxoMurmoTest : public test::UIKitTest {
 protected:
  // The CA override lets the client's HTTPS calls to the local service pass certificate checks.
  // The certificate-failure case clears it on purpose. The window is made key and visible so the
  // sign-in panel has a window to join, which the panel->window() checks rely on.
  void SetUp() override {
    UIKitTest::SetUp();
    NSHTTPCookieStorage::sharedHTTPCookieStorage().resetForTesting();
    ASSERT_TRUE(service.start());
    service.setTrustedCAOverride();
    murmo = std::make_shared<MurmoEndpoints>(kAppKey, kAppSecret);
    service.addModule(murmo);
    // The OAuth base is the service root, so authorize and token requests land on MurmoEndpoints.
    Settings::setOverride(kYaxoMurmoOAuthURL.name, service.httpsUrl(""));
    Settings::setOverride(kYaxoMurmoRedirectURI.name, kRedirect);
    window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
    window->makeKeyAndVisible();
  }

  void TearDown() override {
    Settings::clearOverride(kYaxoMurmoOAuthURL.name);
    // Cleared here even though SetUp never sets it, because the cookie test overrides the site
    // URL.
    Settings::clearOverride(kYaxoMurmoSiteURL.name);
    Settings::clearOverride(kYaxoMurmoRedirectURI.name);
    NSHTTPCookieStorage::sharedHTTPCookieStorage().resetForTesting();
    UIKitTest::TearDown();
  }

  // The expectations below assume these settings give kAppKey and kAppSecret, the values
  // MurmoEndpoints was built with.
  std::shared_ptr<YaxoMurmo> makeClient() {
    // Configured as the application configures it.
    return std::make_shared<YaxoMurmo>(Settings::value(kYaxoMurmoAppKey),
                                       Settings::value(kYaxoMurmoAppSecret),
                                       Settings::value(kYaxoMurmoRedirectURI), &recorder);
  }

  // Counts recorded events, not kinds of event. Callers assert on the result so that a call that
  // never arrives stops the test.
  bool waitForEvents(std::size_t count = 1) {
    return Driver::runUntil([&] { return recorder.events.size() >= count; });
  }

  std::string callback(const std::string& query) {
    return std::string("yaxomurmosso.") + kAppKey + "://?" + query;
  }

  test::TempSandbox sandbox;
  DevService service;
  std::shared_ptr<MurmoEndpoints> murmo;
  std::shared_ptr<UIWindow> window;
  MurmoRecorder recorder;
};

// A URL that fails to parse marks the test failed but returns about:blank, so the remaining checks
// still run.
NSURL URL(const std::string& text) {
  auto url = NSURL::URLWithString(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(*NSURL::URLWithString("about:blank"));
}

TEST_F(YaxoMurmoTest, TokenStateFollowsTheClock) {
  // The virtual clock makes the expiry boundary exact: at +10 s the token is still valid, and at
  // +10.5 s it has expired.
  test::ScopedVirtualClock clock;
  auto client = makeClient();
  EXPECT_EQ(client->ssoCallbackScheme, "yaxomurmosso.4702913586://");
  EXPECT_FALSE(client->isLoggedIn());
  EXPECT_FALSE(client->isAuthorizeExpired());

  client->userID = kUid;
  client->accessToken = "tok";
  // Signed-in needs an expiration date as well as user and token.
  EXPECT_FALSE(client->isLoggedIn());
  client->expirationDate = Date::now().addingTimeInterval(10);
  EXPECT_TRUE(client->isAuthValid());
  clock.advance(10);  // the expiry itself still counts as valid
  EXPECT_TRUE(client->isAuthValid());
  clock.advance(0.5);
  EXPECT_TRUE(client->isAuthorizeExpired());
  // Being signed in only needs the fields present, so it stays true after expiry, while
  // isAuthValid does not.
  EXPECT_TRUE(client->isLoggedIn());
  EXPECT_FALSE(client->isAuthValid());

  // A still-valid token answers logIn at once.
  client->expirationDate = Date::now().addingTimeInterval(60);
  // A valid token makes logIn report "login" at once, opening neither an app nor the panel.
  client->logIn();
  EXPECT_EQ(recorder.events, std::vector<std::string>{"login"});
  EXPECT_TRUE(UIApplication::sharedApplication().openedURLs().empty());
}

TEST_F(YaxoMurmoTest, WebPanelSignInExchangesTheCodeForAToken) {
  auto client = makeClient();
  // With no sign-on app installed, logIn falls back to the web panel and leaves ssoLoggingIn
  // false.
  client->logIn();
  EXPECT_FALSE(client->ssoLoggingIn);

  auto panel = Driver::findViewOfType<YaxoMurmoAuthorizeView>();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->webView->loadedRequests(),
            std::vector<std::string>{service.httpsUrl("/2/oauth2/authorize") +
                                     "?client_id=4702913586&response_type=code&redirect_uri=" +
                                     kEncodedRedirect + "&display=mobile&forcelogin=true"});
  // The activity indicator runs from the panel's first load until that load finishes.
  EXPECT_TRUE(panel->indicatorView->isAnimating());
  panel->webView->simulateFinishLoad();
  EXPECT_FALSE(panel->indicatorView->isAnimating());

  // Pages of the service load; the redirect with the code never does.
  EXPECT_TRUE(panel->webView->simulateNavigation(URL(service.httpsUrl("/2/oauth2/authorize")),
                                                 UIWebViewNavigationTypeFormSubmitted));
  std::string code = murmo->issueCode(kUid, kRedirect);
  // Returning false means the panel refused the load. It keeps the code and starts the token
  // exchange, whose answer arrives later.
  EXPECT_FALSE(panel->webView->simulateNavigation(URL(std::string(kRedirect) + "?code=" + code),
                                                  UIWebViewNavigationTypeFormSubmitted));
  ASSERT_TRUE(waitForEvents());
  EXPECT_EQ(recorder.events, std::vector<std::string>{"login"});
  EXPECT_EQ(client->userID, kUid);
  ASSERT_TRUE(client->accessToken);
  EXPECT_TRUE(murmo->isAccessTokenValid(*client->accessToken));
  EXPECT_TRUE(client->refreshToken);
  ASSERT_TRUE(client->expirationDate);
  // The expiry comes from the service's lifetime. The 60 s tolerance allows for the real clock
  // moving during the exchange.
  EXPECT_NEAR(client->expirationDate->timeIntervalSinceNow(), 157679999, 60);
  EXPECT_TRUE(client->isAuthValid());
  // A finished token request is dropped, and the panel and its modal background are both taken off
  // screen.
  EXPECT_FALSE(client->request);
  EXPECT_EQ(panel->superview(), nullptr);
  EXPECT_EQ(panel->modalBackgroundView->superview(), nullptr);

  // What went over the wire: every parameter in the query, and again in the multipart body,
  // which carries no Content-Type of its own.
  std::optional<DevRequest> sent = murmo->lastTokenRequest();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->tls);
  EXPECT_EQ(sent->method, "POST");
  EXPECT_EQ(sent->query, std::string("client_id=4702913586&client_secret=") + kAppSecret +
                             "&grant_type=authorization_code&redirect_uri=" + kEncodedRedirect +
                             "&code=" + code);
  EXPECT_FALSE(sent->header("Content-Type"));
  const std::string b = "--293iosfksdfkiowjksdf31jsiuwq003s02dsaffafass3qw\r\n";
  // Each part ends with a boundary line, so the whole body is the opening boundary followed by the
  // parts.
  auto part = [&](const std::string& name, const std::string& value) {
    return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n" + b;
  };
  EXPECT_EQ(std::string(sent->body.begin(), sent->body.end()),
            b + part("client_id", kAppKey) + part("client_secret", kAppSecret) +
                part("grant_type", "authorization_code") + part("redirect_uri", kRedirect) +
                part("code", code));
}

TEST_F(YaxoMurmoTest, WebPanelRedirects) {
  struct Case {
    std::string url;
    std::vector<std::string> events;
    long errorCode;
    std::string description;
  };
  const std::string oauth2 = service.httpsUrl("/2/oauth2/");
  // The last case shows the redirect is still recognised when it is embedded after a service path.
  const Case cases[] = {
      // A redirect without code or error is held back, and the panel stays.
      {std::string(kRedirect) + "?state=1", {}, 0, ""},
      {std::string(kRedirect) + "?error_code=21330&error=access_denied", {"cancel"}, 0, ""},
      {std::string(kRedirect) +
           "?error_uri=%2F2%2Foauth2%2Fauthorize&error=invalid_request&error_code=21323&"
           "error_description=bad%20client",
       {"fail:21323"},
       21323,
       "bad client"},
      {oauth2 + kRedirect + "?error_code=21330", {"cancel"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    recorder.events.clear();
    auto client = makeClient();
    client->logIn();
    auto panel = Driver::findViewOfType<YaxoMurmoAuthorizeView>();
    ASSERT_TRUE(panel);
    // Every redirect to kRedirect is refused whatever it carries. runPendingWork then delivers the
    // delegate calls, which are posted rather than immediate.
    EXPECT_FALSE(panel->webView->simulateNavigation(URL(c.url), UIWebViewNavigationTypeOther));
    test::runPendingWork();
    EXPECT_EQ(recorder.events, c.events);
    // The panel stays in its window only when no delegate call was made.
    EXPECT_EQ(panel->window() != nullptr, c.events.empty());
    if (c.errorCode) {
      ASSERT_TRUE(recorder.error);
      EXPECT_EQ(recorder.error->domain, kYaxoMurmoSDKErrorDomain);
      EXPECT_EQ(recorder.error->code, c.errorCode);
      EXPECT_EQ(recorder.error->localizedDescription(), c.description);
      // The service's error fields are kept under userInfo["error"], and error_description becomes
      // the localized description.
      EXPECT_EQ(recorder.error->userInfo["error"]["error_uri"].stringValue(),
                "/2/oauth2/authorize");
    }
    if (panel->window()) {
      // Closing a panel that is still open ends the sign-in as a cancel and removes the panel.
      EXPECT_TRUE(Driver::tap(panel->closeButton));
      test::runPendingWork();
      EXPECT_EQ(recorder.events, std::vector<std::string>{"cancel"});
      EXPECT_EQ(panel->window(), nullptr);
    }
  }
}

TEST_F(YaxoMurmoTest, WebPanelSizesItselfForScreenAndOrientation) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  UIDevice::currentDevice().setMultitaskingSupported(false);
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
  window->setFrame(CGRectMake(0, 0, 768, 1024));
  UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationLandscapeRight);

  auto client = makeClient();
  client->logIn();
  auto panel = Driver::findViewOfType<YaxoMurmoAuthorizeView>();
  ASSERT_TRUE(panel);
  // 0.6 of the 768 x 1004 application frame, turned sideways and centred on it.
  EXPECT_EQ(panel->bounds().size, (CGSize{602, 460}));
  // The centre is 384 = 768 / 2 across, and 522 = 20 + 1004 / 2 down, measured from the
  // application frame under the status bar.
  EXPECT_EQ(panel->center(), (CGPoint{384, 522}));
  EXPECT_EQ(panel->closeButton->frame(), CGRectMake(2, 2, 29, 29));
  EXPECT_EQ(panel->webView->frame(), CGRectMake(11, 11, 580, 439));
  EXPECT_EQ(panel->modalBackgroundView->frame(), window->frame());

  // The pop-in runs to its end at the landscape transform.
  ASSERT_TRUE(Driver::runUntil([] { return UIView::animationLog().size() >= 3; }));
  std::vector<TimeInterval> durations;
  for (const auto& record : UIView::animationLog()) durations.push_back(record.duration);
  EXPECT_EQ(durations.size(), 3u);
  EXPECT_NEAR(durations[0], 0.2, 1e-9);
  EXPECT_NEAR(durations[1], 0.15, 1e-9);
  EXPECT_NEAR(durations[2], 0.15, 1e-9);
  CGAffineTransform turned = panel->transform();
  EXPECT_NEAR(turned.b, 1, 1e-9);
  EXPECT_NEAR(turned.c, -1, 1e-9);

  // Turning back to portrait re-sizes it untransformed.
  UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationPortrait);
  // The device orientation change is what triggers the re-layout, which reads the status-bar
  // orientation set just before it.
  UIDevice::currentDevice().setOrientation(UIDeviceOrientationLandscapeLeft);
  EXPECT_EQ(panel->bounds().size, (CGSize{460, 602}));
  EXPECT_EQ(panel->transform(), CGAffineTransformIdentity);
  EXPECT_EQ(panel->webView->frame().size, (CGSize{438, 581}));

  EXPECT_TRUE(Driver::tap(panel->closeButton));
  // Closing the panel also stops the device orientation notifications it had turned on.
  EXPECT_FALSE(UIDevice::currentDevice().isGeneratingDeviceOrientationNotifications());
}

TEST_F(YaxoMurmoTest, SingleSignOnThroughTheMurmoApp) {
  FakeMurmoApp app;
  app.install("yaxomurmosso");
  std::shared_ptr<YaxoMurmo> client = makeClient();
  app.answer = [&](const NSURL&) {
    MurmoEndpoints::Grant grant = murmo->issueToken(kUid);
    EXPECT_TRUE(client->handleOpenURL(URL(callback("access_token=" + grant.accessToken +
                                                   "&expires_in=157679999&remind_in=3600&"
                                                   "refresh_token=" +
                                                   grant.refreshToken + "&uid=" + kUid))));
  };

  // With the app's scheme installed, logIn opens the app instead of the panel and stays pending
  // until the call-back arrives.
  client->logIn();
  EXPECT_TRUE(client->ssoLoggingIn);
  EXPECT_FALSE(Driver::findViewOfType<YaxoMurmoAuthorizeView>());
  // callback_uri is the client's own scheme, percent-encoded, so the app knows where to reply.
  EXPECT_EQ(app.opened, std::vector<std::string>{std::string("yaxomurmosso://login?client_id=") +
                                                 kAppKey + "&redirect_uri=" + kEncodedRedirect +
                                                 "&callback_uri=yaxomurmosso.4702913586%3A%2F%2F"});
  ASSERT_TRUE(waitForEvents());
  EXPECT_EQ(recorder.events, std::vector<std::string>{"login"});
  EXPECT_FALSE(client->ssoLoggingIn);
  EXPECT_EQ(client->userID, kUid);
  ASSERT_TRUE(client->accessToken);
  EXPECT_TRUE(murmo->isAccessTokenValid(*client->accessToken));
  // remind_in (3600) sets the expiry here, not expires_in.
  EXPECT_NEAR(client->expirationDate->timeIntervalSinceNow(), 3600, 60);

  // The same call-back again, with nothing pending, is ignored but still taken.
  std::string before = *client->accessToken;
  // With no exchange pending, the URL is still reported as handled, but it changes nothing and
  // sends no event.
  EXPECT_TRUE(client->handleOpenURL(URL(callback("access_token=other&uid=2&remind_in=1"))));
  EXPECT_EQ(client->accessToken, before);
  EXPECT_EQ(recorder.events.size(), 1u);
}

TEST_F(YaxoMurmoTest, TabletTriesTheTabletAppFirst) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  FakeMurmoApp phoneApp;
  phoneApp.install("yaxomurmosso");
  auto client = makeClient();
  // On a tablet with only the phone scheme installed, that scheme is used.
  client->logIn();
  EXPECT_EQ(phoneApp.opened.size(), 1u);
  EXPECT_TRUE(client->ssoLoggingIn);

  FakeMurmoApp tabletApp;
  tabletApp.install("yaxomurmohdsso");
  // Once the tablet scheme is installed it is tried first, and the phone app is not opened again.
  client->logIn();
  ASSERT_EQ(tabletApp.opened.size(), 1u);
  EXPECT_TRUE(tabletApp.opened[0].starts_with("yaxomurmohdsso://login?client_id=4702913586&"));
  EXPECT_EQ(phoneApp.opened.size(), 1u);

  // Without multitasking the apps are not asked at all.
  UIDevice::currentDevice().setMultitaskingSupported(false);
  // Turning multitasking off sends logIn to the web panel even though both apps are installed.
  client->logIn();
  EXPECT_FALSE(client->ssoLoggingIn);
  EXPECT_TRUE(Driver::findViewOfType<YaxoMurmoAuthorizeView>());
  EXPECT_EQ(tabletApp.opened.size(), 1u);
}

TEST_F(YaxoMurmoTest, SingleSignOnCallBacks) {
  FakeMurmoApp app;
  app.install("yaxomurmosso");
  struct Case {
    std::string query;
    std::vector<std::string> events;
    std::string description;
  };
  const Case cases[] = {
      {"sso_error_user_cancelled=1", {"cancel"}, ""},
      {"sso_error_invalid_params=1", {"fail:202"}, "Invalid sso params"},
      {"error_code=21330&error=access_denied", {"cancel"}, ""},
      {"error=sso_failed&error_code=21338&error_description=sso%20failed",
       {"fail:21338"},
       "sso failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    recorder.events.clear();
    auto client = makeClient();
    client->logIn();
    ASSERT_TRUE(client->ssoLoggingIn);
    // Another scheme is not the call-back, and leaves the exchange pending.
    EXPECT_TRUE(client->handleOpenURL(URL("yaxomurmosso.1://?sso_error_user_cancelled=1")));
    EXPECT_TRUE(client->ssoLoggingIn);
    EXPECT_TRUE(client->handleOpenURL(URL(callback(c.query))));
    EXPECT_FALSE(client->ssoLoggingIn);
    EXPECT_EQ(recorder.events, c.events);
    if (!c.description.empty()) {
      EXPECT_EQ(recorder.error->domain, kYaxoMurmoSDKErrorDomain);
      EXPECT_EQ(recorder.error->localizedDescription(), c.description);
    }
  }

  // An exchange the user walked away from ends as a cancel when the app is back.
  recorder.events.clear();
  auto client = makeClient();
  client->logIn();
  // Only the first activation while an exchange is pending reports a cancel, because that cancel
  // ends the exchange. The second activation adds nothing.
  client->applicationDidBecomeActive();
  client->applicationDidBecomeActive();
  EXPECT_EQ(recorder.events, std::vector<std::string>{"cancel"});
}

TEST_F(YaxoMurmoTest, TokenReplyFieldsSetTheExpiry) {
  test::ScopedVirtualClock clock;
  FakeMurmoApp app;
  app.install("yaxomurmosso");
  const Date distantFuture = Date::fromReferenceInterval(63113904000.0);
  struct Case {
    std::string fields;
    bool loggedIn;  // an event is sent whenever token and uid are there
    std::optional<Date> expiry;
  };
  const Date now = Date::now();
  // remind_in wins over expires_in when both are present. A lifetime of zero in either field means
  // the expiry is set to distantFuture.
  const Case cases[] = {
      {"access_token=t&uid=1&remind_in=100&expires_in=5", true, now.addingTimeInterval(100)},
      {"access_token=t&uid=1&remind_in=0", true, distantFuture},
      {"access_token=t&uid=1&expires_in=3600", true, now.addingTimeInterval(3600)},
      {"access_token=t&uid=1&expires_in=0", true, distantFuture},
      // Without any lifetime the client has no expiry and so is not signed in.
      {"access_token=t&uid=1", false, std::nullopt},
      {"access_token=t&remind_in=100", false, std::nullopt},
      {"uid=1&remind_in=100", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    recorder.events.clear();
    auto client = makeClient();
    client->logIn();
    client->handleOpenURL(URL(callback(c.fields)));
    // Built from the case text, so "login" is expected exactly when both access_token and uid were
    // sent.
    bool hasToken = c.fields.find("access_token") != std::string::npos &&
                    c.fields.find("uid") != std::string::npos;
    EXPECT_EQ(recorder.events,
              hasToken ? std::vector<std::string>{"login"} : std::vector<std::string>{});
    EXPECT_EQ(client->isLoggedIn(), c.loggedIn);
    EXPECT_EQ(client->expirationDate, c.expiry);
  }
}

TEST_F(YaxoMurmoTest, TokenRequestFailuresReachTheDelegate) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    long code;
    std::string domain;
  };
  // This grant's refresh token is revoked up front, so renewing with it is refused.
  MurmoEndpoints::Grant revoked = murmo->issueToken(kUid);
  murmo->revokeRefreshToken(revoked.refreshToken);
  const Case cases[] = {
      {"reply that is no JSON", [&] { murmo->setNextTokenReply(200, "<html>busy</html>"); },
       kYaxoMurmoErrorCodeParseError, kYaxoMurmoSDKErrorDomain},
      {"unknown code", [] {}, 21325, kYaxoMurmoSDKErrorDomain},
      // A token-invalid code on a token request still ends the sign-in.
      {"revoked refresh token", [] {}, 21327, kYaxoMurmoSDKErrorDomain},
      {"untrusted certificate", [] { Settings::clearOverride(DevService::kCAFileSettingName); }, 0,
       "NSOSStatusErrorDomain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.events.clear();
    recorder.error.reset();
    c.arrange();
    auto client = makeClient();
    // Only this case renews with a refresh token. The others exchange an authorization code the
    // service never issued.
    if (c.name == "revoked refresh token") {
      client->refreshToken = revoked.refreshToken;
      client->reLogin();
    } else {
      client->requestAccessTokenWithAuthorizationCode("no-such-code");
    }
    ASSERT_TRUE(waitForEvents());
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_TRUE(recorder.events[0].starts_with("fail:"));
    ASSERT_TRUE(recorder.error);
    EXPECT_EQ(recorder.error->domain, c.domain);
    // The certificate failure's code comes from the TLS layer and is not fixed, so only its domain
    // is checked.
    if (c.code) {
      EXPECT_EQ(recorder.error->code, c.code);
    }
    // After any failure the in-flight request is dropped and no token is kept.
    EXPECT_FALSE(client->request);
    EXPECT_FALSE(client->accessToken);
  }
}

TEST_F(YaxoMurmoTest, ParseErrorCarriesTheParserError) {
  // The value is not quoted, so the reply is invalid JSON.
  murmo->setNextTokenReply(200, "{\"access_token\": tok}");
  auto client = makeClient();
  client->requestAccessTokenWithAuthorizationCode("c");
  ASSERT_TRUE(waitForEvents());
  ASSERT_TRUE(recorder.error);
  // Besides code 200, the error carries the parser's own details: its position key in
  // userInfo["error"] and the parser error as the underlying error.
  EXPECT_EQ(recorder.error->code, 200);
  EXPECT_EQ(recorder.error->localizedDescription(), "Data parse error");
  EXPECT_TRUE(recorder.error->userInfo["error"].dictionary()->contains("JKAtIndexKey"));
  ASSERT_TRUE(recorder.error->underlying);
  EXPECT_EQ(recorder.error->underlying->domain, "JKErrorDomain");
}

TEST_F(YaxoMurmoTest, RemoveAuthDataKeepsTheRefreshTokenAndDropsSiteCookies) {
  Settings::setOverride(kYaxoMurmoSiteURL.name, "http://murmo.test");
  auto& storage = NSHTTPCookieStorage::sharedHTTPCookieStorage();
  auto cookie = [](const char* name, const char* domain, bool secure) {
    Value::Dictionary properties{{NSHTTPCookieName, name},
                                 {NSHTTPCookieValue, "v"},
                                 {NSHTTPCookieDomain, domain},
                                 {NSHTTPCookiePath, "/"}};
    if (secure) properties.set(NSHTTPCookieSecure, true);
    return *NSHTTPCookie::cookieWithProperties(properties);
  };
  // Only cookies whose domain matches the site URL's host should be dropped, with or without a
  // leading dot and whether secure or not. The disk.test cookie must stay.
  storage.setCookie(cookie("SUB", "murmo.test", false));
  storage.setCookie(cookie("SUBP", ".murmo.test", true));
  storage.setCookie(cookie("keep", "disk.test", false));

  MurmoEndpoints::Grant grant = murmo->issueToken(kUid);
  auto client = makeClient();
  client->accessToken = grant.accessToken;
  client->userID = kUid;
  client->refreshToken = grant.refreshToken;
  client->expirationDate = Date::now().addingTimeInterval(100);
  // logOut clears the token, user and expiry and reports "logout", but keeps the refresh token for
  // reLogin.
  client->logOut();
  EXPECT_EQ(recorder.events, std::vector<std::string>{"logout"});
  EXPECT_FALSE(client->accessToken);
  EXPECT_FALSE(client->userID);
  EXPECT_FALSE(client->expirationDate);
  ASSERT_EQ(storage.cookies().size(), 1u);
  EXPECT_EQ(storage.cookies()[0].name(), "keep");

  // The kept refresh token renews the sign-in.
  recorder.events.clear();
  client->reLogin();
  ASSERT_TRUE(waitForEvents());
  EXPECT_EQ(recorder.events, std::vector<std::string>{"login"});
  EXPECT_NE(client->accessToken, grant.accessToken);
  EXPECT_NE(client->refreshToken, grant.refreshToken);
  EXPECT_TRUE(client->isAuthValid());
  // Renewal sends the kept refresh token with grant_type=refresh_token, and the service hands back
  // a new token pair.
  EXPECT_EQ(murmo->lastTokenRequest()->query,
            std::string("client_id=4702913586&client_secret=") + kAppSecret +
                "&grant_type=refresh_token&refresh_token=" + grant.refreshToken);
}

TEST_F(YaxoMurmoTest, ApiRequests) {
  auto client = makeClient();
  RequestRecorder calls;

  // Without a valid token nothing is sent and both sides hear of it later.
  EXPECT_FALSE(client->requestWithURL("account/get_uid.json", std::nullopt, "GET", &calls));
  EXPECT_TRUE(recorder.events.empty());
  ASSERT_TRUE(waitForEvents());
  EXPECT_EQ(recorder.events, std::vector<std::string>{"invalid:21315"});
  EXPECT_EQ(recorder.error->localizedDescription(), "Token expired");
  EXPECT_EQ(calls.events, std::vector<std::string>{"fail-without-request:21315"});

  MurmoEndpoints::Grant grant = murmo->issueToken(kUid);
  client->accessToken = grant.accessToken;
  client->userID = kUid;
  client->expirationDate = Date::now().addingTimeInterval(100);
  calls.events.clear();
  auto request = client->requestWithURL("account/get_uid.json", std::nullopt, "GET", &calls);
  ASSERT_TRUE(request);
  // The client holds each request until it finishes. Afterwards the request is removed and its
  // back-pointer to the client is cleared.
  EXPECT_EQ(client->requests.size(), 1u);
  ASSERT_TRUE(Driver::runUntil([&] { return !calls.events.empty(); }));
  EXPECT_EQ(calls.events, std::vector<std::string>{"result"});
  EXPECT_EQ((*calls.result)["uid"].stringValue(), kUid);
  EXPECT_TRUE(client->requests.empty());
  EXPECT_EQ(request->yaxomurmo, nullptr);

  // A token the service no longer knows goes to the client, not to the request's delegate.
  recorder.events.clear();
  calls.events.clear();
  // The service rejects this token. The client's delegate gets the token-invalid call, and the
  // request's delegate hears nothing.
  client->accessToken = "2.00revoked";
  request = client->requestWithURL("account/get_uid.json", std::nullopt, "GET", &calls);
  ASSERT_TRUE(waitForEvents());
  EXPECT_EQ(recorder.events, std::vector<std::string>{"invalid:21332"});
  test::runPendingWork();
  EXPECT_TRUE(calls.events.empty());
  EXPECT_TRUE(client->requests.empty());
}

TEST_F(YaxoMurmoTest, ANewTokenRequestReplacesTheOneInFlight) {
  std::string first = murmo->issueCode(kUid, kRedirect);
  std::string second = murmo->issueCode("2", kRedirect);
  auto client = makeClient();
  client->requestAccessTokenWithAuthorizationCode(first);
  // The second exchange replaces the first, so there is one "login", for the second code's user.
  client->requestAccessTokenWithAuthorizationCode(second);
  ASSERT_TRUE(waitForEvents());
  EXPECT_EQ(recorder.events, std::vector<std::string>{"login"});
  EXPECT_EQ(client->userID, "2");
}

TEST_F(YaxoMurmoTest, ReleasingTheClientSilencesItsPanelAndRequest) {
  auto client = makeClient();
  client->logIn();
  auto panel = Driver::findViewOfType<YaxoMurmoAuthorizeView>();
  ASSERT_TRUE(panel);
  client->requestAccessTokenWithAuthorizationCode(murmo->issueCode(kUid, kRedirect));
  // Releasing the client detaches it from its panel. Closing the panel and the pending token reply
  // then reach no delegate, and the panel still leaves its window.
  client.reset();
  EXPECT_EQ(panel->delegate, nullptr);
  EXPECT_TRUE(Driver::tap(panel->closeButton));
  test::runPendingWork();
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(panel->window(), nullptr);
}

}  // namespace
}  // namespace lumra
