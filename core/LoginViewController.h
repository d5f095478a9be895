#pragma once

#include <memory>

#include "core/LumraEngine.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIScrollView.h"
#include "platform/UIKit/UITextField.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

class UIButton;

// The host (and port) of the maker's site that serves the sign-up page.
inline constexpr SettingKey kRegisterHostSetting{"register.host", "localhost:8443", false};

// The modal sign-in screen, presented inside its own navigation controller. Two pages side by
// side in a paging panel: page 1 signs in through the Murmo microblog (reachable only when the
// Murmo app is installed), page 2 with account and password. The screen drives its own engine,
// shows a progress alert while it signs in, turns failures into one-button alerts, and on
// success starts the account's background work and dismisses itself.
//
// Every time it is about to show it signs the user out: the stored account (in the application
// delegate and the keychain) is deleted. Main thread only.
class LoginViewController : public UIViewController,
                            public UITextFieldDelegate,
                            public LumraEngineDelegate,
                            public UIScrollViewDelegate,
                            public UIAlertViewDelegate {
 public:
  // Tags of the screen's elements.
  static constexpr long kLoadingIndicatorTag = 1002;
  static constexpr long kMurmoPageTag = 1003;
  static constexpr long kAccountPageTag = 1004;
  static constexpr long kMurmoPassButtonTag = 1005;  // "Murmo用户快速通道": to page 1
  static constexpr long kLogoTag = 1006;
  static constexpr long kOwnAccountButtonTag = 1007;  // "我要自己输入帐号": to page 2
  static constexpr long kRegisterLinkTag = 1008;
  static constexpr long kLoginFrameTag = 1009;

  // The URL whose opening tells whether the Murmo app is installed.
  static constexpr const char* kMurmoAppProbeURL = "yaxomurmosso://login";
  // The system settings page an alert button of this screen opens.
  static constexpr const char* kGeneralSettingsURL = "prefs:root=General";
  // The path of the sign-up page on the maker's site.
  static constexpr const char* kRegisterPath = "/murmo/reg.php";

  // Makes the two fields and the engine (whose delegate this screen is).
  LoginViewController();
  ~LoginViewController() override;
  const char* className() const override { return "LoginViewController"; }

  // The account name and password fields.
  std::shared_ptr<UITextField> account;
  std::shared_ptr<UITextField> password;
  // The two-page panel; made when the view loads.
  std::shared_ptr<UIScrollView> panel;
  // The panel is moved up to make room for the keyboard (phone only).
  bool isPanelUp = false;

  // The progress alert, made on first use.
  std::shared_ptr<UIAlertView> loadingView();
  // The engine that signs in.
  LumraEngine& engine() { return *engine_; }

  // The sign-in button and the password field's return key: checks the input (an empty account
  // shakes the sign-in box, a password of 3 characters or fewer is refused by an alert) and
  // signs in with the two texts.
  void login();
  // The Murmo button: swaps the Murmo token the application delegate holds, or else starts
  // single sign-on.
  void ssoLogin();
  // Page changes: flipLeft shows page 1, flipRight page 2. movePage scrolls the panel so that
  // page `page` (0 or 1) is in view.
  void flipLeft();
  void flipRight();
  void movePage(int page, bool animated);
  // Opens the sign-up page in the system browser.
  void pushToRegisterViewController();

  // The progress alert: shown with a running spinner, and dismissed (button 0, animated).
  void showLoadingView();
  void hideLoadingView();
  // Shakes the sign-in box sideways (a layer position animation).
  void shakeLoginFrame();
  // Phone only: moves the panel (60 points) and the logo (40 points) up for the keyboard, or
  // back down; nothing when they already are where asked.
  void changeLoginViewPosition(bool up);
  // After a page change: ends editing, moves the panel down and shows the buttons of the page
  // in view.
  void handleChangePage();
  // Tablet only: lays the screen out for `orientation`.
  void changeInterfaceOrientation(UIInterfaceOrientation orientation);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // Every orientation on a tablet, portrait only on a phone.
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;
  void willRotateToInterfaceOrientation(UIInterfaceOrientation orientation,
                                        TimeInterval duration) override;
  void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation orientation,
                                                 TimeInterval duration) override;
  // A touch outside the fields ends editing (phone only).
  void touchesBegan(const Touches& touches) override;

  // LumraEngineDelegate.
  void engineDidStartLogIn(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineDidFailToLogInWithError(LumraEngine& engine, const Error* error) override;

  // UITextFieldDelegate.
  bool textFieldShouldReturn(UITextField& textField) override;
  void textFieldDidBeginEditing(UITextField& textField) override;

  // UIScrollViewDelegate.
  void scrollViewDidEndScrollingAnimation(UIScrollView& scrollView) override;
  void scrollViewDidEndDecelerating(UIScrollView& scrollView) override;

  // UIAlertViewDelegate: a button press opens the system settings.
  void alertViewClickedButtonAtIndex(UIAlertView& alertView, long buttonIndex) override;

 private:
  // Builds the phone or tablet layout of the loaded view.
  void buildInterface();
  std::shared_ptr<UIView> makeMurmoPage();
  std::shared_ptr<UIView> makeAccountPage();
  std::shared_ptr<UIButton> makeLowerButton(const std::string& title, const std::string& icon);
  // Places the two lower buttons and the sign-up link at the bottom of the view.
  void placeBottomControls();
  // Ends editing in both fields.
  void endEditing();
  std::shared_ptr<UIView> element(long tag);

  std::unique_ptr<LumraEngine> engine_;
  std::shared_ptr<UIAlertView> loadingView_;
};

}  // namespace lumra
