/*
 * Tests for the sign-in screen, driven through its views, its engine callbacks and the shell hooks
 * in ShellServices. LoginScreenTest builds the root the way the application delegate does,
 * presents the screen over it, and wires the usage-event, upload and task-info hooks into the
 * `events` and `steps` vectors, so each test can check what was asked for and in what order.
 * LoginViewControllerTest adds a virtual clock and phone/tablet and Murmo-app switches, and covers
 * layout, the input checks made before anything is sent, error messages, keyboard and page
 * behaviour, rotation and the sign-up link. LoginEndToEndTest runs the same screen against a local
 * DevService hosting the disk API. A last test checks the pixels CustomButton draws.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/CustomButton.h"
#include "core/LoginViewController.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "core/MainViewController.h"
#include "core/PushUtil.h"
#include "core/ShellServices.h"
#include "core/YaxoMurmo/YaxoMurmo.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "foundation/SFHFKeychainUtils.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/Foundation/Settings.h"
#include "platform/QuartzCore/CALayer.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using L = LoginViewController;

// The shell's API 38 requester, writing into the shared step log.
class StepRequester : public TaskInfoRequester {
 public:
  // The vector is held by reference, so it must outlive the requester; here it is the fixture's
  // `steps`.
  explicit StepRequester(std::vector<std::string>& steps) : steps_(steps) {}
  // The request dictionary is ignored: only the step name is recorded, which is enough to show the
  // task-info load comes after startUploads.
  void requestTaskInfo(const Value::Dictionary&) override { steps_.push_back("loadTaskInfo"); }

 private:
  std::vector<std::string>& steps_;
};

// The application's root as the application delegate builds it (the tab shell in a navigation
// stack with its bar hidden), with the later subsystems' slots recording what the sign-in screen
// asks of them. The sign-in screen is presented over it as the delegate does: inside its own
// navigation controller.
class LoginScreenTest : public test::ShellTest {
 protected:
  void SetUp() override {
    test::ShellTest::SetUp();
    // Overrides are cleared before the API base is set, so this override is the only one a test
    // starts with.
    Settings::clearOverrides();
    // Nothing listens there: a sign-in the checks let through fails without reaching anyone.
    Settings::setOverride(kDiskApiBaseSetting.name, "http://127.0.0.1:1/");
    // Reset so the push retry count starts from zero; the success test expects exactly one
    // attempt.
    PushUtil::resetForTesting();
    ShellServices& services = ShellServices::shared();
    // Events are appended in call order, and tests compare whole vectors, so duplicates and order
    // both matter.
    services.recordUsageEvent = [this](const std::string& name) { events.push_back(name); };
    // Besides logging the step, the hook takes a snapshot of the screen's state at the moment
    // uploads start, which lets the tests show the account's work begins before the dismissal.
    services.startUploads = [this] {
      steps.push_back("startUploads");
      // The screen is still up while the account's work starts.
      alertUpAtStart = login && login->loadingView()->isVisible();
      // Something is presented over the root only while the sign-in screen's navigation controller
      // is still up.
      presentedAtStart = root->presentedViewController() != nullptr;
    };
    // Each call makes a new requester, but every one of them writes into the same `steps` vector.
    services.makeTaskInfoRequester = [this](MainViewController&) {
      return std::make_unique<StepRequester>(steps);
    };
    shell = std::make_shared<MainViewController>();
    root = std::make_shared<UINavigationController>(shell);
    root->setNavigationBarHidden(true, false);
    // The sign-in screen reaches the shell through this slot; SuccessWithoutAShellStillDismisses
    // clears it to show that dismissal does not depend on it.
    services.navigationController = root;
  }
  void TearDown() override {
    // The screen is released first because it is presented over the root; the shell goes last.
    login.reset();
    root.reset();
    shell.reset();
    test::ShellTest::TearDown();
    // The shared YaxoMurmo made by ssoLogin would otherwise carry its tokens into the next test.
    LumraEngine::resetSharedYaxoMurmoForTesting();
    PushUtil::resetForTesting();
    LumraReport::waitUntilAllWritten();  // before the sandbox goes
    Settings::clearOverrides();
  }

  // Shows the root in a window of `bounds` and presents the sign-in screen over it.
  void present(CGRect bounds = CGRectMake(0, 0, 320, 480)) {
    showInWindow(root, bounds);
    login = std::make_shared<LoginViewController>();
    // Wrapping the screen in its own navigation controller makes login->navigationController() the
    // object that root reports as presented. Presenting without animation means no clock advance
    // is needed.
    root->presentViewController(std::make_shared<UINavigationController>(login), false);
    // Runs work queued on the main loop, so the tests see the screen only after everything the
    // presentation queued has run.
    test::runPendingWork();
  }
  // Searches the screen's own view tree, so `login` must already exist and have loaded its view.
  std::shared_ptr<UIView> tagged(long tag) { return login->view()->viewWithTag(tag); }
  // The last visible alert is the one shown most recently. When none is up the result is nullptr,
  // so tests can write EXPECT_FALSE(topAlert()).
  std::shared_ptr<UIAlertView> topAlert() {
    auto alerts = UIAlertView::visibleAlertViews();
    return alerts.empty() ? nullptr : alerts.back();
  }

  // Declared first among the fixture's members, so it is destroyed after all of them.
  test::TempSandbox sandbox;
  std::shared_ptr<MainViewController> shell;
  std::shared_ptr<UINavigationController> root;
  std::shared_ptr<LoginViewController> login;
  std::vector<std::string> events;
  std::vector<std::string> steps;
  // These two flags are written by the startUploads hook and stay false if uploads never start.
  bool alertUpAtStart = false;
  bool presentedAtStart = false;
};

// The screen on a virtual clock, with or without the Murmo app, on a phone or a tablet.
class LoginViewControllerTest : public LoginScreenTest {
 protected:
  // A scheme registered with no handler is enough for the screen to treat the app as installed.
  // Call this before present(), because the first page is chosen when the screen appears.
  void installMurmoApp() {
    UIApplication::sharedApplication().registerURLScheme("yaxomurmosso", nullptr);
  }
  // The idiom and the screen bounds are set together; tests then pass the same 768 × 1024 bounds
  // to present().
  void usePad() {
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
  }
  // Moves the clock past the end of animations and animated transitions, and runs the main loop
  // until `ended` shows that what they end with has happened (their ends arrive from the
  // dispatch timer thread).
  bool passAnimations(const std::function<bool()>& ended) {
    // Half a second covers the 0.3-second keyboard and rotation animations the tests log.
    clock.advance(0.5);
    // The result is whatever runUntil reports, and callers assert it, so an animation that never
    // ends fails the test.
    return test::runUntil(ended);
  }
  // After a drag the page logic runs only once deceleration stops, so tests wait here before
  // checking the offset.
  bool panelAtRest() {
    return passAnimations([&] { return !login->panel->isDecelerating(); });
  }
  // The order is Murmo pass button, own-account button, register link, matching the constants
  // below.
  std::vector<bool> hiddenFlags() {
    return {tagged(L::kMurmoPassButtonTag)->hidden, tagged(L::kOwnAccountButtonTag)->hidden,
            tagged(L::kRegisterLinkTag)->hidden};
  }

  // Virtual time moves only through clock.advance, which keeps animation ends deterministic.
  test::ScopedVirtualClock clock;
};

// Hidden flags of buttons 1005 and 1007 and link 1008.
const std::vector<bool> kMurmoPageButtons = {true, false, true};
// On the account page, the Murmo pass button (the way back) and the register link show, and the
// own-account button hides.
const std::vector<bool> kAccountPageButtons = {false, true, false};
// Without the Murmo app both page buttons hide, so no button leads away from the account page.
const std::vector<bool> kAccountOnlyButtons = {true, true, false};

TEST_F(LoginViewControllerTest, PhoneLayoutPlacesEveryElement) {
  present();
  EXPECT_EQ(login->title(), "Lumra");
  EXPECT_TRUE(login->navigationController()->navigationBarHidden());
  EXPECT_EQ(login->view()->backgroundColor()->patternImageName, "login_iphone_background.png");

  // The lower controls hang from the view's height h: buttons at h − 79 and the link at h − 29, so
  // with h = 480 they sit at 401 and 451.
  const CGFloat bottom = login->view()->bounds().size.height;
  struct Placed {
    long tag;
    CGRect frame;
  };
  // The two pages sit side by side, at x 0 and x 320, inside the panel's 640-wide content.
  for (const Placed& p : std::vector<Placed>{
           {L::kLogoTag, CGRectMake(100, 65, 120, 60)},
           {L::kMurmoPageTag, CGRectMake(0, 0, 320, 183)},
           {L::kAccountPageTag, CGRectMake(320, 0, 320, 183)},
           {L::kLoginFrameTag, CGRectMake(20, 14, 279, 91)},
           {L::kMurmoPassButtonTag, CGRectMake(86, bottom - 79, 148, 35)},
           {L::kOwnAccountButtonTag, CGRectMake(86, bottom - 79, 148, 35)},
           {L::kRegisterLinkTag, CGRectMake(125, bottom - 29, 70, 14)},
       }) {
    EXPECT_EQ(tagged(p.tag)->frame(), p.frame) << "tag " << p.tag;
  }
  EXPECT_EQ(login->panel->frame(), CGRectMake(0, 140, 320, 183));
  EXPECT_EQ(login->panel->contentSize, CGSizeMake(640, 183));
  EXPECT_FALSE(login->panel->showsHorizontalScrollIndicator);
  EXPECT_EQ(login->account->frame(), CGRectMake(40, 1, 239, 44));
  EXPECT_EQ(login->password->frame(), CGRectMake(40, 44, 239, 44));
  // The fields are subviews of the login frame, so the shake applied to that frame moves them as
  // well.
  EXPECT_EQ(login->account->superview(), tagged(L::kLoginFrameTag).get());

  // The sign-in button has no tag and is found by its title, spaces included.
  auto signIn = std::dynamic_pointer_cast<UIButton>(Driver::findViewWithText("登 录"));
  ASSERT_TRUE(signIn);
  EXPECT_EQ(signIn->frame(), CGRectMake(20, 114, 279, 44));
  EXPECT_EQ(signIn->backgroundImageForState(UIControlStateHighlighted)->name,
            "login_login_button_pressed.png");
  auto link = std::dynamic_pointer_cast<CustomButton>(tagged(L::kRegisterLinkTag));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->currentTitle(), "注册新帐号");
  EXPECT_TRUE(link->showsTouchWhenHighlighted);

  // Both fields share keyboard settings and use the screen as their delegate; that is how return
  // keys and editing events reach it.
  for (const auto& field : {login->account, login->password}) {
    EXPECT_EQ(field->keyboardType, UIKeyboardTypeEmailAddress);
    EXPECT_EQ(field->autocorrectionType, 1);
    EXPECT_EQ(field->autocapitalizationType, 0);
    EXPECT_EQ(field->clearButtonMode, UITextFieldViewModeWhileEditing);
    EXPECT_EQ(field->delegate, login.get());
  }
  EXPECT_EQ(login->account->placeholder, "YaxoMurmo/博客/邮箱/通行证");
  EXPECT_EQ(login->account->returnKeyType, UIReturnKeyNext);
  EXPECT_EQ(login->password->placeholder, "请输入密码");
  EXPECT_EQ(login->password->returnKeyType, UIReturnKeyDone);
  EXPECT_TRUE(login->password->secureTextEntry);
  EXPECT_FALSE(login->account->secureTextEntry);
}

TEST_F(LoginViewControllerTest, TallPhoneGetsItsOwnBackground) {
  // Screen bounds are set before present() because the background is picked from the screen's
  // height when the view loads.
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 320, 568));
  present(CGRectMake(0, 0, 320, 568));
  EXPECT_EQ(login->view()->backgroundColor()->patternImageName, "login_iphone5_background.png");
}

TEST_F(LoginViewControllerTest, WithoutTheMurmoAppOnlyTheAccountPageIsReachable) {
  present();
  EXPECT_EQ(hiddenFlags(), kAccountOnlyButtons);
  EXPECT_EQ(login->panel->contentOffset().x, 320);
  EXPECT_FALSE(login->panel->scrollEnabled);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(Driver::findViewWithText("注册新帐号"));
  // The leading spaces are part of the button's title, and the search needs the exact text.
  EXPECT_FALSE(Driver::findViewWithText("      Murmo用户快速通道"));
}

TEST_F(LoginViewControllerTest, WithTheMurmoAppTheMurmoPageComesFirst) {
  installMurmoApp();
  present();
  EXPECT_EQ(hiddenFlags(), kMurmoPageButtons);
  EXPECT_EQ(login->panel->contentOffset().x, 0);
  EXPECT_TRUE(login->panel->scrollEnabled);
  // The display event is logged once, when the Murmo page is the one shown.
  EXPECT_EQ(events, std::vector<std::string>{"login_view_display"});
}

TEST_F(LoginViewControllerTest, AppearingSignsTheUserOut) {
  AppDelegate::Account account;
  account.userID = "1";
  account.accessToken = "t";
  account.username = "u";
  account.password = "p";
  account.murmoUserID = "2";
  account.murmoToken = "m";
  account.murmoTokenExpirationDate = Date{1767225600};
  account.refreshMurmoToken = "r";
  AppDelegate::sharedAppDelegate().setAccount(account);
  // The account is written to the keychain so the test can check below that appearing removes it.
  LumraEngine().saveAuthorizeDataToKeychain();
  // A microblog client that holds a token from an earlier single sign-on.
  installMurmoApp();
  // ssoLogin creates the shared YaxoMurmo; the assertion that follows relies on that.
  LumraEngine().ssoLogin();
  std::shared_ptr<YaxoMurmo> murmo = LumraEngine::sharedYaxoMurmo();
  ASSERT_TRUE(murmo);
  murmo->accessToken = "murmo-access";
  murmo->userID = "2";
  murmo->refreshToken = "murmo-refresh";

  // Only appearing happens here: no button is pressed, yet tokens, account info and keychain
  // entries must all be gone afterwards.
  present();
  EXPECT_FALSE(murmo->accessToken);
  EXPECT_FALSE(murmo->userID);
  EXPECT_TRUE(LumraEngine::accountInfo().empty());
  EXPECT_FALSE(
      SFHFKeychainUtils::getPasswordForUsername("LumraAccessToken", kLumraKeychainServiceName));
  EXPECT_FALSE(
      SFHFKeychainUtils::getPasswordForUsername("LumraMurmoToken", kLumraKeychainServiceName));
}

TEST_F(LoginViewControllerTest, EmptyAccountShakesTheSignInBoxAndSendsNothing) {
  present();
  Driver::type(login->password, "secret");
  // The password is filled in but the account is empty, so the check that fails is the account
  // one.
  ASSERT_TRUE(Driver::tapText("登 录"));

  std::optional<CABasicAnimation> shake =
      tagged(L::kLoginFrameTag)->layer().animationForKey("position");
  ASSERT_TRUE(shake);
  CGPoint centre = tagged(L::kLoginFrameTag)->center();
  EXPECT_EQ(shake->keyPath, "position");
  // The shake goes 5 points either side of the frame's centre. The frame is 20, 14, 279, 91, so
  // centre x is 159.5 and the shake runs from 154.5 to 164.5.
  EXPECT_EQ(std::get<CGPoint>(shake->fromValue), (CGPoint{centre.x - 5, centre.y}));
  EXPECT_EQ(std::get<CGPoint>(shake->toValue), (CGPoint{centre.x + 5, centre.y}));
  EXPECT_DOUBLE_EQ(shake->duration, 0.08);
  EXPECT_EQ(shake->repeatCount, 3);
  EXPECT_TRUE(shake->autoreverses);
  // No alert and no usage event means the screen stopped before any sign-in was sent.
  EXPECT_FALSE(topAlert());
  EXPECT_TRUE(events.empty());
}

TEST_F(LoginViewControllerTest, PasswordsOfThreeCharactersOrFewerAreRefused) {
  present();
  struct Case {
    std::string password;
    bool accepted;
  };
  // Lengths count UTF-16 units, as the field does: an emoji counts two.
  for (const Case& c : std::vector<Case>{{"", false},
                                         {"abc", false},
                                         {"密码1", false},
                                         {"\xF0\x9F\x98\x80"
                                          "a",
                                          false},
                                         {"abcd", true},
                                         {"密码12", true},
                                         {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", true}}) {
    SCOPED_TRACE(c.password);
    // Alerts and events are reset each round, so topAlert and events reflect only this password.
    UIAlertView::resetForTesting();
    events.clear();
    login->account->text = "someone@lumra.example";
    login->password->text = c.password;
    // Calling login() directly runs the same checks as the button. Lengths in UTF-16 units: "密码1"
    // is 3 and is refused, while "密码12" is 4 and accepted; one emoji plus "a" is 2 + 1 = 3 and
    // refused, while two emoji make 4 and are accepted.
    login->login();
    if (c.accepted) {
      EXPECT_EQ(events, std::vector<std::string>{"login_password_button"});
      // An accepted password goes on to a real attempt, and the progress alert is up while it
      // runs.
      EXPECT_TRUE(login->loadingView()->isVisible());
      // That attempt can end in another alert, so the check is only that the short-password
      // message is not the top one.
      EXPECT_FALSE(topAlert() && topAlert()->message == "密码不能少于4个字符");
    } else {
      EXPECT_TRUE(events.empty());
      ASSERT_TRUE(topAlert());
      EXPECT_EQ(topAlert()->message, "密码不能少于4个字符");
      EXPECT_EQ(topAlert()->title, "");
      EXPECT_EQ(topAlert()->buttonTitleAtIndex(0), "确定");
      EXPECT_EQ(topAlert()->numberOfButtons(), 1);
    }
    // The account is filled in every case, so no case shakes the box.
    EXPECT_FALSE(tagged(L::kLoginFrameTag)->layer().animationForKey("position"));
  }
}

TEST_F(LoginViewControllerTest, ReturnKeysMoveToThePasswordThenSignIn) {
  present();
  // Typing an empty string still focuses the field, which is what the return-key checks need.
  Driver::type(login->account, "");
  EXPECT_TRUE(login->account->isEditing());
  // The account field's return key moves editing to the password field rather than signing in.
  EXPECT_TRUE(Driver::pressReturn(login->account));
  EXPECT_TRUE(login->password->isEditing());
  // The account is still empty: the password's return key runs the sign-in checks.
  EXPECT_TRUE(Driver::pressReturn(login->password));
  EXPECT_TRUE(tagged(L::kLoginFrameTag)->layer().animationForKey("position"));
}

TEST_F(LoginViewControllerTest, ProgressAlertShowsWhileSigningIn) {
  present();
  // Calling the engine callback directly shows the progress alert without sending anything.
  login->engineDidStartLogIn(login->engine());
  std::shared_ptr<UIAlertView> alert = topAlert();
  ASSERT_TRUE(alert);
  // The alert shown is the same object the screen keeps as its loading view, which is how later
  // callbacks can hide it.
  EXPECT_EQ(alert, login->loadingView());
  EXPECT_EQ(alert->title, "");
  EXPECT_EQ(alert->message, "正在登录");
  EXPECT_EQ(alert->numberOfButtons(), 0);
  // With the screen as the alert's delegate, its dismissals reach the screen too; see
  // AButtonOfItsAlertsOpensTheGeneralSettings.
  EXPECT_EQ(alert->delegate, login.get());
  auto spinner = std::dynamic_pointer_cast<UIActivityIndicatorView>(
      alert->viewWithTag(L::kLoadingIndicatorTag));
  ASSERT_TRUE(spinner);
  EXPECT_EQ(spinner->frame(), CGRectMake(120, 48, 37, 37));
  EXPECT_EQ(spinner->activityIndicatorViewStyle, UIActivityIndicatorViewStyleWhiteLarge);
  EXPECT_TRUE(spinner->isAnimating());
}

TEST_F(LoginViewControllerTest, FailuresShowOneMessageChosenByTheError) {
  present();
  struct Case {
    const char* name;
    std::optional<Error> error;
    std::string message;
  };
  // Builds an SDK-domain error whose user info carries the server's err_code and err_msg.
  auto server = [](long code, Value::Dictionary info) {
    return Error("LumraSDKErrorDomain", code, std::move(info));
  };
  // Only code 100 looks at err_code, which may be a number or a string ("2"). Codes 1 and 2 mean a
  // bad login, 3 a clock mismatch, 701 and 900 a busy server, and 21332 asks for a retry. Any
  // other code shows err_msg, or "(null)" when the message is absent. A null error, or any code
  // other than 100, is a network error.
  const std::vector<Case> cases = {
      {"no error", std::nullopt, "网络连接错误"},
      {"transport", server(2, {}), "网络连接错误"},
      {"code 101 wins over err_code", server(101, {{"err_code", 3}}), "网络连接错误"},
      {"wrong password", server(100, {{"err_code", 1}}), "用户名或密码错误"},
      {"unknown account", server(100, {{"err_code", "2"}}), "用户名或密码错误"},
      {"clock", server(100, {{"err_code", 3}}), "手机与服务器时间不匹配"},
      {"busy 701", server(100, {{"err_code", 701}}), "服务器繁忙"},
      {"busy 900", server(100, {{"err_code", 900}}), "服务器繁忙"},
      {"retry", server(100, {{"err_code", 21332}}), "登录失败，请重试"},
      {"other", server(100, {{"err_code", 21331}, {"err_msg", "账号被冻结"}}),
       "未知错误: 账号被冻结"},
      {"other without text", server(100, {{"err_code", 42}}), "未知错误: (null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UIAlertView::resetForTesting();
    // The progress alert is put up first, so each round also checks that a failure hides it.
    login->engineDidStartLogIn(login->engine());
    // The no-error case passes a null pointer, which the screen must handle like a network
    // failure.
    login->engineDidFailToLogInWithError(login->engine(), c.error ? &*c.error : nullptr);
    EXPECT_FALSE(login->loadingView()->isVisible());
    // Exactly one alert remains: the progress alert is gone and a single message is shown.
    ASSERT_EQ(UIAlertView::visibleAlertViews().size(), 1u);
    EXPECT_EQ(topAlert()->message, c.message);
    EXPECT_EQ(topAlert()->title, "");
    EXPECT_EQ(topAlert()->buttonTitleAtIndex(0), "确定");
  }
  // The screen stays for another attempt.
  EXPECT_EQ(root->presentedViewController().get(), login->navigationController());
}

TEST_F(LoginViewControllerTest, SuccessStartsTheAccountsWorkThenDismisses) {
  present();
  login->engineDidStartLogIn(login->engine());
  // Captured before the sign-in completes, because afterwards the root no longer reports a
  // presented controller.
  std::shared_ptr<UIViewController> presented = root->presentedViewController();
  login->engineDidLogIn(login->engine());

  // Uploads start before the task-info request; both happen while the screen is still presented.
  EXPECT_EQ(steps, (std::vector<std::string>{"startUploads", "loadTaskInfo"}));
  EXPECT_TRUE(alertUpAtStart);
  EXPECT_TRUE(presentedAtStart);
  EXPECT_FALSE(login->loadingView()->isVisible());
  // The device's push users are cleared (a first attempt; this device has no push id to send).
  EXPECT_EQ(PushUtil::getInstance().retryTime(), 1);
  EXPECT_FALSE(root->presentedViewController());
  // Dismissed with an animation.
  EXPECT_EQ(presented->appearanceState(), UIAppearanceState::kDisappearing);
  EXPECT_TRUE(passAnimations(
      [&] { return presented->appearanceState() == UIAppearanceState::kDisappeared; }));
}

TEST_F(LoginViewControllerTest, SuccessWithoutAShellStillDismisses) {
  // With no navigation controller and no upload hook, there is no shell for the screen to reach.
  ShellServices::shared().navigationController.reset();
  ShellServices::shared().startUploads = nullptr;
  present();
  login->engineDidStartLogIn(login->engine());
  login->engineDidLogIn(login->engine());
  // An empty log shows neither the upload hook nor the task-info requester ran, although the
  // requester factory is still set.
  EXPECT_TRUE(steps.empty());
  EXPECT_FALSE(root->presentedViewController());
  EXPECT_TRUE(UIAlertView::visibleAlertViews().empty());
}

TEST_F(LoginViewControllerTest, KeyboardLiftsThePanelOnAPhone) {
  present();
  const CGRect panel = login->panel->frame();
  const CGRect logo = tagged(L::kLogoTag)->frame();
  // The log is cleared so that only the keyboard's animations are counted.
  UIView::resetAnimationsForTesting();

  ASSERT_TRUE(Driver::tap(login->account));
  EXPECT_TRUE(login->isPanelUp);
  // The panel rises 60 points and the logo 40, both in a single 0.3-second animation.
  EXPECT_EQ(login->panel->frame().origin.y, panel.origin.y - 60);
  EXPECT_EQ(tagged(L::kLogoTag)->frame().origin.y, logo.origin.y - 40);
  ASSERT_EQ(UIView::animationLog().size(), 1u);
  EXPECT_DOUBLE_EQ(UIView::animationLog()[0].duration, 0.3);

  // Moving to the other field keeps the panel where it is.
  ASSERT_TRUE(Driver::tap(login->password));
  EXPECT_EQ(login->panel->frame().origin.y, panel.origin.y - 60);
  // The log still holds one entry: moving between fields adds no animation.
  EXPECT_EQ(UIView::animationLog().size(), 1u);

  // A touch on the screen outside the fields ends editing and brings the panel down.
  ASSERT_TRUE(Driver::tap(login->view()));
  EXPECT_FALSE(login->password->isEditing());
  EXPECT_FALSE(login->isPanelUp);
  EXPECT_EQ(login->panel->frame(), panel);
  EXPECT_EQ(tagged(L::kLogoTag)->frame(), logo);
}

TEST_F(LoginViewControllerTest, KeyboardMovesNothingOnATablet) {
  usePad();
  present(CGRectMake(0, 0, 768, 1024));
  const CGRect panel = login->panel->frame();
  ASSERT_TRUE(Driver::tap(login->account));
  // On a tablet the panel never rises, whatever field is tapped.
  EXPECT_FALSE(login->isPanelUp);
  EXPECT_EQ(login->panel->frame(), panel);
  ASSERT_TRUE(Driver::tap(login->view()));
  // On a tablet a tap on the background does not end editing either.
  EXPECT_TRUE(login->account->isEditing());
}

TEST_F(LoginViewControllerTest, LowerButtonsFlipThePagesAndTrackThem) {
  installMurmoApp();
  present();
  // The display event logged by present() is cleared, so only events from page flips remain.
  events.clear();

  ASSERT_TRUE(Driver::tapText("      我要自己输入帐号"));
  // The offset changes at once, but the buttons switch only when the scrolling animation ends.
  EXPECT_EQ(login->panel->contentOffset().x, 320);
  // The buttons follow when the scrolling animation ends.
  EXPECT_EQ(hiddenFlags(), kMurmoPageButtons);
  EXPECT_TRUE(passAnimations([&] { return hiddenFlags() == kAccountPageButtons; }));
  // Flipping to the account page logs nothing; flipping back to the Murmo page logs the display
  // event again.
  EXPECT_TRUE(events.empty());

  ASSERT_TRUE(Driver::tapText("      Murmo用户快速通道"));
  EXPECT_EQ(login->panel->contentOffset().x, 0);
  EXPECT_TRUE(passAnimations([&] { return hiddenFlags() == kMurmoPageButtons; }));
  EXPECT_EQ(events, std::vector<std::string>{"login_view_display"});
}

TEST_F(LoginViewControllerTest, ADragThatComesToRestChangesThePage) {
  installMurmoApp();
  present();
  // Dragging the content 320 points left brings the account page, at offset 320, into view.
  login->panel->drag({-320, 0});
  ASSERT_TRUE(panelAtRest());
  EXPECT_EQ(login->panel->contentOffset().x, 320);
  EXPECT_EQ(hiddenFlags(), kAccountPageButtons);

  // Resting on the account page while a field is edited changes nothing.
  ASSERT_TRUE(Driver::tap(login->account));
  // A 40-point drag comes back to rest on the account page, so editing and the raised panel are
  // kept.
  login->panel->drag({-40, 0});
  ASSERT_TRUE(panelAtRest());
  EXPECT_EQ(login->panel->contentOffset().x, 320);
  EXPECT_TRUE(login->account->isEditing());
  EXPECT_TRUE(login->isPanelUp);

  // Resting on the Murmo page ends editing and brings the panel down.
  login->panel->drag({320, 0});
  ASSERT_TRUE(panelAtRest());
  EXPECT_EQ(login->panel->contentOffset().x, 0);
  EXPECT_FALSE(login->account->isEditing());
  EXPECT_FALSE(login->isPanelUp);
  EXPECT_EQ(hiddenFlags(), kMurmoPageButtons);
}

TEST_F(LoginViewControllerTest, TabletLayoutFollowsTheOrientation) {
  usePad();
  present(CGRectMake(0, 0, 768, 1024));
  auto view = login->view();
  // The panel's and logo's positions come from the view's horizontal centre. At 768 wide that is
  // 384, so the logo sits at x 322 and the own-account button at x 310.
  const CGFloat centreX = CGRectGetMidX(view->bounds());
  const CGFloat bottom = view->bounds().size.height;
  struct Case {
    UIInterfaceOrientation orientation;
    CGFloat logoY, panelY;
    const char* background;
  };
  for (const Case& c : std::vector<Case>{
           {UIInterfaceOrientationPortrait, 132, 300, "login_ipad_background_portrait.png"},
           {UIInterfaceOrientationLandscapeLeft, 102, 270, "login_ipad_background_landscape.png"},
           {UIInterfaceOrientationPortraitUpsideDown, 132, 300,
            "login_ipad_background_portrait.png"},
           {UIInterfaceOrientationLandscapeRight, 102, 270, "login_ipad_background_landscape.png"},
       }) {
    SCOPED_TRACE(c.orientation);
    // Only the layout step of a rotation is run, and the view's bounds stay as they are; each
    // orientation moves logo and panel up by 30 in landscape.
    login->willRotateToInterfaceOrientation(c.orientation, 0.3);
    EXPECT_EQ(tagged(L::kLogoTag)->frame().origin, (CGPoint{centreX - 62, c.logoY}));
    EXPECT_EQ(login->panel->center(), (CGPoint{centreX, c.panelY}));
    EXPECT_EQ(view->backgroundColor()->patternImageName, c.background);
    EXPECT_EQ(tagged(L::kOwnAccountButtonTag)->frame(),
              CGRectMake(centreX - 74, bottom - 79, 148, 35));
    EXPECT_EQ(tagged(L::kRegisterLinkTag)->center(), (CGPoint{centreX, bottom - 22}));
    // On a tablet every orientation is allowed.
    EXPECT_TRUE(login->shouldAutorotateToInterfaceOrientation(c.orientation));
  }
}

TEST_F(LoginViewControllerTest, TabletStartsFromItsOwnOriginsBeforeTheLayout) {
  usePad();
  showInWindow(root, CGRectMake(0, 0, 768, 1024));
  login = std::make_shared<LoginViewController>();
  // Loading the view without presenting it shows the positions set before any rotation layout:
  // logo at x 324 (384 − 60) and panel at x 234 (384 − 150), y 310.
  login->view();
  EXPECT_EQ(tagged(L::kLogoTag)->frame().origin, (CGPoint{384 - 60, 132}));
  EXPECT_EQ(login->panel->frame().origin, (CGPoint{384 - 150, 310}));
}

TEST_F(LoginViewControllerTest, PhoneRotatesOnlyToPortrait) {
  present();
  EXPECT_TRUE(login->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortrait));
  for (auto o : {UIInterfaceOrientationPortraitUpsideDown, UIInterfaceOrientationLandscapeLeft,
                 UIInterfaceOrientationLandscapeRight}) {
    EXPECT_FALSE(login->shouldAutorotateToInterfaceOrientation(o));
  }
  const CGRect panel = login->panel->frame();
  // On a phone the layout step leaves the panel where it was.
  login->willRotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft, 0.3);
  EXPECT_EQ(login->panel->frame(), panel);
}

TEST_F(LoginViewControllerTest, SignUpLinkOpensTheSignUpPageOverHttps) {
  present();
  ASSERT_TRUE(Driver::tapText("注册新帐号"));
  // The second tap uses the new host, so the host is read on each tap, not when the screen is
  // created.
  Settings::setOverride(kRegisterHostSetting.name, "signup.lumra.example");
  ASSERT_TRUE(Driver::tapText("注册新帐号"));
  EXPECT_EQ(UIApplication::sharedApplication().openedURLs(),
            (std::vector<std::string>{"https://localhost:8443/murmo/reg.php",
                                      "https://signup.lumra.example/murmo/reg.php"}));
}

TEST_F(LoginViewControllerTest, AButtonOfItsAlertsOpensTheGeneralSettings) {
  UIApplication::sharedApplication().registerURLScheme("prefs", nullptr);
  present();
  // An alert built with the screen as its delegate, like the ones the screen shows for failures.
  auto alert = std::make_shared<UIAlertView>("", "网络连接错误", login.get(), "确定");
  alert->show();
  ASSERT_TRUE(Driver::pressAlertButton("确定"));
  EXPECT_EQ(UIApplication::sharedApplication().openedURLs(),
            std::vector<std::string>{"prefs:root=General"});
  // Its dismissal ends after the screen has gone.
  alert->delegate = nullptr;

  // The progress alert dismissed in code reports no button.
  login->engineDidStartLogIn(login->engine());
  // Dismissing the progress alert in code reports no button, so no second URL is opened.
  login->hideLoadingView();
  EXPECT_EQ(UIApplication::sharedApplication().openedURLs().size(), 1u);
}

// The sign-in screen against the devservice's disk API and its demo account, on the real clock
// (the sign-in is signed with the current time).
class LoginEndToEndTest : public LoginScreenTest {
 protected:
  void SetUp() override {
    LoginScreenTest::SetUp();
    // The disk module is added before start() so the service serves it from its first request.
    service.addModule(disk);
    Error error;
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    // Trusting the service's CA lets the screen's https requests reach it.
    service.setTrustedCAOverride();
    // Replaces the unreachable API base set in LoginScreenTest::SetUp with the running service.
    Settings::setOverride(kDiskApiBaseSetting.name, service.httpsUrl("/"));
  }
  void TearDown() override {
    // The screen and shared state are torn down before the service stops.
    LoginScreenTest::TearDown();
    service.stop();
  }
  // Counts requests to the root path, which is where sign-in attempts go.
  std::uint64_t signInCalls() const { return service.requestsServed("/"); }
  void enter(const std::shared_ptr<UITextField>& field, const std::string& text) {
    // The field is cleared first so typing replaces its text instead of appending to it.
    field->clearText();
    ASSERT_TRUE(Driver::type(field, text));
  }

  std::shared_ptr<DiskService> disk = std::make_shared<DiskService>();
  DevService service;
};

TEST_F(LoginEndToEndTest, SignsInWithAccountAndPasswordThroughTheScreen) {
  present();

  // No account: the box shakes and nothing is sent.
  enter(login->password, "demo1234");
  ASSERT_TRUE(Driver::tapText("登 录"));
  EXPECT_TRUE(tagged(L::kLoginFrameTag)->layer().animationForKey("position"));
  EXPECT_FALSE(topAlert());
  // The shake is removed so that the check after the next attempt sees only new animations.
  tagged(L::kLoginFrameTag)->layer().removeAllAnimations();

  // A short password: the alert, and nothing is sent.
  enter(login->account, "demo@lumra.example");
  enter(login->password, "dem");
  ASSERT_TRUE(Driver::tapText("登 录"));
  ASSERT_TRUE(topAlert());
  EXPECT_EQ(topAlert()->message, "密码不能少于4个字符");
  ASSERT_TRUE(Driver::pressAlertButton("确定"));
  EXPECT_FALSE(tagged(L::kLoginFrameTag)->layer().animationForKey("position"));
  // Neither refused attempt reached the server.
  EXPECT_EQ(signInCalls(), 0u);

  // A wrong password: progress while the server answers, then its message; the screen stays.
  enter(login->password, "demo4321");
  // The password field's return key signs in, just as the button does.
  ASSERT_TRUE(Driver::pressReturn(login->password));
  EXPECT_TRUE(login->loadingView()->isVisible());
  EXPECT_TRUE(Driver::findViewWithText("正在登录"));
  // Waits for an alert other than the progress one, namely the server's answer.
  ASSERT_TRUE(test::runUntil([&] { return topAlert() && topAlert() != login->loadingView(); }));
  EXPECT_EQ(topAlert()->message, "用户名或密码错误");
  EXPECT_FALSE(login->loadingView()->isVisible());
  EXPECT_EQ(root->presentedViewController().get(), login->navigationController());
  EXPECT_FALSE(AppDelegate::sharedAppDelegate().accessToken());
  // The wrong password made one request and stored no token.
  EXPECT_EQ(signInCalls(), 1u);
  ASSERT_TRUE(Driver::pressAlertButton("确定"));

  // The right password: the account is stored, its work starts and the screen goes.
  enter(login->password, "demo1234");
  ASSERT_TRUE(Driver::tapText("登 录"));
  // The screen goes once the sign-in succeeds and the account's work has started.
  ASSERT_TRUE(test::runUntil([&] { return !root->presentedViewController(); }));
  EXPECT_EQ(steps, (std::vector<std::string>{"startUploads", "loadTaskInfo"}));
  EXPECT_TRUE(alertUpAtStart);
  EXPECT_TRUE(presentedAtStart);
  EXPECT_TRUE(UIAlertView::visibleAlertViews().empty());
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  // These identifiers are those of DiskService's demo account.
  EXPECT_EQ(app.userID(), "10001");
  EXPECT_EQ(app.murmoUserID(), "2000100");
  EXPECT_EQ(app.username(), "demo@lumra.example");
  EXPECT_TRUE(app.accessToken());
  EXPECT_TRUE(LumraEngine().isLoggedIn());
  EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("LumraUserID", kLumraKeychainServiceName),
            "10001");
  // One event per attempt that was sent; the two refused attempts logged nothing.
  EXPECT_EQ(events, (std::vector<std::string>{"login_password_button", "login_password_button"}));
}

TEST_F(LoginEndToEndTest, MurmoButtonSwapsAHeldTokenElseStartsSingleSignOn) {
  std::vector<std::string> opened;
  // Records each URL the screen opens and reports it as handled; registering the scheme also makes
  // the Murmo app count as installed.
  UIApplication::sharedApplication().registerURLScheme("yaxomurmosso", [&](const NSURL& url) {
    opened.push_back(url.absoluteString());
    return true;
  });
  present();
  AppDelegate& app = AppDelegate::sharedAppDelegate();

  // No Murmo token: single sign-on through the Murmo app.
  ASSERT_TRUE(Driver::tapText("直接进入"));
  ASSERT_EQ(opened.size(), 1u);
  // rfind from position 0 is a prefix check on the single sign-on URL.
  EXPECT_EQ(opened[0].rfind("yaxomurmosso://login?", 0), 0u) << opened[0];
  EXPECT_EQ(app.username(), "");
  EXPECT_EQ(app.password(), "");
  EXPECT_EQ(signInCalls(), 0u);

  // A held token is swapped instead, and the swap signs in.
  app.setMurmoToken("demo-murmo-token");
  ASSERT_TRUE(Driver::tapText("直接进入"));
  EXPECT_TRUE(login->loadingView()->isVisible());
  ASSERT_TRUE(test::runUntil([&] { return !root->presentedViewController(); }));
  // No new URL was opened for the swap.
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(app.userID(), "10001");
  EXPECT_EQ(app.murmoUserID(), "2000100");
  EXPECT_EQ(steps, (std::vector<std::string>{"startUploads", "loadTaskInfo"}));
  // The display event comes from present(), then one Murmo-button event per tap.
  EXPECT_EQ(events, (std::vector<std::string>{"login_view_display", "login_murmo_button",
                                              "login_murmo_button"}));
}

TEST(CustomButtonTest, DrawsAnUnderlineAlongTheBottomInTheLinkColour) {
  auto button = std::make_shared<CustomButton>(CGRectMake(0, 0, 70, 14));
  // A scale of 1 makes one pixel one point, so the 70 × 14 button maps directly to pixel rows 0 to
  // 13.
  UIGraphicsBeginImageContextWithOptions({70, 14}, false, 1);
  button->drawRect(button->bounds());
  std::shared_ptr<const UIImageContents> image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  ASSERT_TRUE(image);
  CGImageRef pixels = image->CGImage();
  ASSERT_TRUE(pixels);
  // The one-point line is centred on the bottom edge: the last row holds its inner half.
  for (std::size_t x : {0u, 35u, 69u}) {
    // Row 13 is the last row of the image, where the inner half of the line falls.
    const std::uint8_t* p = pixels->pixel(x, 13);
    EXPECT_GT(p[3], 100) << x;
    // Premultiplied: the colour's proportions survive.
    EXPECT_NEAR(p[2], p[3], 2);
    // Dividing a channel by alpha undoes the premultiplication, giving the colour's own channel
    // value.
    EXPECT_NEAR(p[1] * 255.0 / p[3], 187, 4);
    EXPECT_NEAR(p[0] * 255.0 / p[3], 99, 4);
  }
  // Rows 0 to 11 at the middle column are fully transparent, so nothing is drawn above the line.
  for (std::size_t y = 0; y < 12; ++y) EXPECT_EQ(pixels->pixel(35, y)[3], 0) << y;

  // Without a context it draws nothing and does not fail.
  button->drawRect(button->bounds());
}

}  // namespace
}  // namespace lumra
