/*
 * The sign-in screen: a panel two pages wide pages between a quick Murmo sign-in button (page 0)
 * and account and password fields (page 1), with a lower button that flips pages and a sign-up
 * link below it. The views are made once in buildInterface and found again by tag through
 * element(), so viewDidLoad must run before layout, appearance or page handling dereferences them.
 * viewWillAppear signs the user out and fixes the page and the visible controls by whether the
 * Murmo app can be opened. login and ssoLogin hand off to the engine, whose delegate callbacks
 * show the loading alert, dismiss the screen on success or alert the failure message. On a phone,
 * editing lifts the panel and logo above the keyboard, and isPanelUp keeps the lift from being
 * applied twice.
 */
#include "core/LoginViewController.h"

#include <cstdint>
#include <optional>
#include <string>

#include "core/AppDelegate.h"
#include "core/CustomButton.h"
#include "core/MainViewController.h"
#include "core/PushUtil.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSURL.h"
#include "platform/QuartzCore/CAAnimation.h"
#include "platform/QuartzCore/CALayer.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

namespace {

// The panel is one page wide, and each of its two pages has this size; its content is two of them
// side by side.
constexpr CGFloat kPanelWidth = 320;
constexpr CGFloat kPanelHeight = 183;
// How far the keyboard pushes the panel and the logo up on a phone.
constexpr CGFloat kPanelLift = 60;
// The logo moves less than the panel, so the gap between them shrinks by 20 points while the
// keyboard is up.
constexpr CGFloat kLogoLift = 40;
constexpr TimeInterval kKeyboardMoveDuration = 0.3;
// Passwords must be longer than this (in UTF-16 units, as the field counts them).
constexpr std::size_t kShortestRefusedPasswordLength = 3;

// Takes components on a 0 to 255 scale and divides each by 255, so rgb(255, 0, 0) is full red and
// alpha stays on the 0 to 1 scale.
UIColor rgb(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha = 1) {
  return UIColor::colorWithRedGreenBlueAlpha(red / 255, green / 255, blue / 255, alpha);
}

// The bundle image, or one known by name only (no size) when the bundle lacks it, so that the
// screen still names what it shows.
std::shared_ptr<UIImage> bundleImage(const std::string& name) {
  std::shared_ptr<UIImage> image = UIImage::imageNamed(name);
  return image ? image : UIImage::imageWithNameSize(name, CGSizeZero);
}

// The view keeps its image's own size and only moves to origin; a name-only image gives a zero
// size.
std::shared_ptr<UIImageView> imageViewAt(const std::string& name, CGPoint origin) {
  auto view = std::make_shared<UIImageView>(bundleImage(name));
  view->setFrame({origin, view->frame().size});
  return view;
}

// The frame of the application's window: the key window, else the main screen.
CGRect windowFrame() {
  if (std::shared_ptr<UIWindow> window = UIApplication::sharedApplication().keyWindow()) {
    return window->frame();
  }
  // With no key window and no main screen the layout falls back to a 320 by 480 frame.
  UIScreen* screen = UIScreen::mainScreen();
  return screen ? screen->bounds() : CGRectMake(0, 0, 320, 480);
}

// The shadow is white at shadowAlpha, one point below the text, on a clear background.
std::shared_ptr<UILabel> shadowedLabel(CGRect frame, std::string text, UIFont font, UIColor colour,
                                       CGFloat shadowAlpha) {
  auto label = std::make_shared<UILabel>(frame);
  label->text = std::move(text);
  label->font = std::move(font);
  label->textColor = colour;
  label->setBackgroundColor(UIColor::clearColor());
  label->shadowColor = UIColor::whiteColor().colorWithAlphaComponent(shadowAlpha);
  label->shadowOffset = {0, 1};
  return label;
}

// The text a failed sign-in shows. Network trouble is judged by the error's code first; the
// server's refusals (code 100) by the "err_code" of the user info.
std::string failureMessage(const Error* error) {
  // A missing error, code 101 or any code below 100 is a network failure. Other codes, such as 100
  // or 102, are judged by err_code, which reads as 0 when absent and so falls to the default case.
  if (!error || error->code == 101 || error->code < 100) return "网络连接错误";
  const Value* serverCode = error->userInfo.find("err_code");
  switch (serverCode ? serverCode->int64Value() : 0) {
    case 1:
    case 2:
      return "用户名或密码错误";
    case 3:
      return "手机与服务器时间不匹配";
    case 701:
    case 900:
      return "服务器繁忙";
    case 21332:
      return "登录失败，请重试";
    default:
      break;
  }
  // Unknown server codes show the server's err_msg, or the text "(null)" when it is absent or
  // null.
  const Value* serverMessage = error->userInfo.find("err_msg");
  bool present = serverMessage && !serverMessage->isNull();
  return "未知错误: " + (present ? serverMessage->stringValue() : std::string("(null)"));
}

}  // namespace

// The fields are made here rather than in viewDidLoad because makeAccountPage places these same
// objects and the destructor clears their delegates.
LoginViewController::LoginViewController() {
  setTitle("Lumra");
  auto makeField = [this](std::string placeholder, UIReturnKeyType returnKey) {
    auto field = std::make_shared<UITextField>();
    field->placeholder = std::move(placeholder);
    field->borderStyle = UITextBorderStyleNone;
    field->keyboardType = UIKeyboardTypeEmailAddress;
    field->autocorrectionType = 1;
    field->autocapitalizationType = 0;
    field->returnKeyType = returnKey;
    field->clearButtonMode = UITextFieldViewModeWhileEditing;
    field->contentVerticalAlignment = UIControlContentVerticalAlignmentCenter;
    field->textColor = rgb(16, 60, 92);
    field->delegate = this;
    return field;
  };
  account = makeField("YaxoMurmo/博客/邮箱/通行证", UIReturnKeyNext);
  password = makeField("请输入密码", UIReturnKeyDone);
  password->secureTextEntry = true;
  // The engine is owned by this screen and reports back through its delegate; the destructor
  // clears that delegate first.
  engine_ = std::make_unique<LumraEngine>();
  engine_->delegate = this;
}

// Every delegate pointing at this screen is cleared, so that no field, panel, engine or alert
// calls back into a freed object.
LoginViewController::~LoginViewController() {
  engine_->delegate = nullptr;
  account->delegate = nullptr;
  password->delegate = nullptr;
  if (panel) panel->setDelegate(nullptr);
  // A shown alert outlives the screen in the list of visible alerts.
  if (loadingView_) loadingView_->delegate = nullptr;
}

// The alert is made on first use and reused for every later sign-in; showLoadingView finds its
// spinner again by kLoadingIndicatorTag.
std::shared_ptr<UIAlertView> LoginViewController::loadingView() {
  if (!loadingView_) {
    loadingView_ = std::make_shared<UIAlertView>("", "正在登录", this, std::nullopt);
    auto spinner =
        std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleWhiteLarge);
    spinner->setFrame(CGRectMake(120, 48, 37, 37));
    spinner->tag = kLoadingIndicatorTag;
    loadingView_->addSubview(spinner);
  }
  return loadingView_;
}

void LoginViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  buildInterface();
}

void LoginViewController::buildInterface() {
  std::shared_ptr<UIView> root = view();
  root->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  CGRect window = windowFrame();
  CGFloat windowCentreX = CGRectGetMidX(window);
  bool pad = UIDeviceIsPad();

  // The logo sits 60 points left of the window centre, lower on a tablet (y 132) than on a phone
  // (y 65).
  std::shared_ptr<UIImageView> logo =
      imageViewAt("login_logo.png", {windowCentreX - 60, pad ? CGFloat(132) : CGFloat(65)});
  logo->tag = kLogoTag;
  root->addSubview(logo);

  // On a phone the panel spans the full 320-point width at x 0; on a tablet it starts 150 points
  // left of the centre, e.g. x 234 in a 768-wide window.
  panel = std::make_shared<UIScrollView>(
      CGRectMake(pad ? windowCentreX - 150 : 0, pad ? 310 : 140, kPanelWidth, kPanelHeight));
  // With paging on and content two pages wide, the panel rests at offset 0 (Murmo page) or at
  // offset 320 (account page).
  panel->contentSize = {2 * kPanelWidth, kPanelHeight};
  panel->pagingEnabled = true;
  panel->showsHorizontalScrollIndicator = false;
  panel->showsVerticalScrollIndicator = false;
  panel->setBackgroundColor(UIColor::clearColor());
  // As the panel's delegate this screen gets the scroll-end calls that run handleChangePage.
  panel->setDelegate(this);
  panel->addSubview(makeMurmoPage());
  panel->addSubview(makeAccountPage());
  root->addSubview(panel);

  // The leading spaces in each title leave room for the icon that makeLowerButton places at x 6.
  std::shared_ptr<UIButton> toAccount =
      makeLowerButton("      我要自己输入帐号", "login_input_logo.png");
  toAccount->tag = kOwnAccountButtonTag;
  // Own-account moves to page 1 and the Murmo pass moves back to page 0, both animated.
  toAccount->addTarget(
      this, [this](UIControl&) { flipRight(); }, UIControlEventTouchUpInside);
  root->addSubview(toAccount);
  std::shared_ptr<UIButton> toMurmo =
      makeLowerButton("      Murmo用户快速通道", "login_little_murmo_logo.png");
  toMurmo->tag = kMurmoPassButtonTag;
  toMurmo->addTarget(
      this, [this](UIControl&) { flipLeft(); }, UIControlEventTouchUpInside);
  root->addSubview(toMurmo);

  auto signUp = std::make_shared<CustomButton>(CGRectMake(0, 0, 70, 14));
  signUp->tag = kRegisterLinkTag;
  signUp->setTitle("注册新帐号", UIControlStateNormal);
  signUp->setTitleColor(rgb(99, 187, 255), UIControlStateNormal);
  signUp->titleLabel().font = UIFont::systemFontOfSize(14);
  signUp->contentHorizontalAlignment = UIControlContentHorizontalAlignmentRight;
  signUp->showsTouchWhenHighlighted = true;
  signUp->addTarget(
      this, [this](UIControl&) { pushToRegisterViewController(); }, UIControlEventTouchUpInside);
  root->addSubview(signUp);
  // Must follow adding all three bottom controls, because it looks each of them up by tag.
  placeBottomControls();

  // A phone's background is picked by window height: taller than 480 gets the tall image. A
  // tablet's is set per orientation in changeInterfaceOrientation.
  if (!pad) {
    const char* background =
        window.size.height > 480 ? "login_iphone5_background.png" : "login_iphone_background.png";
    root->setBackgroundColor(UIColor::colorWithPatternImage(*bundleImage(background)));
  }
}

std::shared_ptr<UIView> LoginViewController::makeMurmoPage() {
  auto page = std::make_shared<UIView>(CGRectMake(0, 0, kPanelWidth, kPanelHeight));
  page->tag = kMurmoPageTag;
  page->setBackgroundColor(UIColor::clearColor());

  auto button = std::make_shared<UIButton>(CGRectMake(35, 34, 250, 102));
  button->setBackgroundImage(bundleImage("login_sso_button.png"), UIControlStateNormal);
  button->setBackgroundImage(bundleImage("login_sso_button_pressed.png"),
                             UIControlStateHighlighted);
  button->addTarget(
      this, [this](UIControl&) { ssoLogin(); }, UIControlEventTouchUpInside);

  std::shared_ptr<UIImageView> murmoLogo = imageViewAt("login_murmo_logo.png", {23, 20});
  button->addSubview(murmoLogo);
  // Both labels start 42 points past the logo's width and shrink by it: with a 40-point logo they
  // sit at x 82, 150 wide, ending at 232 inside the 250-wide button.
  CGFloat w = murmoLogo->frame().size.width;
  button->addSubview(shadowedLabel(CGRectMake(w + 42, 28, 190 - w, 20), "使用当前Murmo帐号",
                                   UIFont::systemFontOfSize(14), rgb(0, 18, 35), 0.5));
  std::shared_ptr<UILabel> enter =
      shadowedLabel(CGRectMake(w + 42, 48, 190 - w, 30), "直接进入",
                    UIFont::fontWithNameSize("Helvetica-Bold", 20), rgb(198, 0, 0), 0.7);
  button->addSubview(enter);
  // The arrow follows the text of the second label, centred on its line.
  CGRect enterFrame = enter->frame();
  // sizeThatFits measures the text itself, not the label's frame, so the arrow lands 4 points
  // after the last character rather than after the label's right edge.
  CGFloat textWidth = enter->sizeThatFits(enterFrame.size).width;
  std::shared_ptr<UIImageView> arrow = imageViewAt("login_bigger_than.png", CGPointZero);
  CGSize arrowSize = arrow->frame().size;
  arrow->setFrame(
      {{enterFrame.origin.x + textWidth + 4, CGRectGetMidY(enterFrame) - arrowSize.height / 2},
       arrowSize});
  button->addSubview(arrow);

  page->addSubview(button);
  return page;
}

std::shared_ptr<UIView> LoginViewController::makeAccountPage() {
  // The second page starts one panel width in, at x 320, which is the offset movePage(1) scrolls
  // to.
  auto page = std::make_shared<UIView>(CGRectMake(kPanelWidth, 0, kPanelWidth, kPanelHeight));
  page->tag = kAccountPageTag;
  page->setBackgroundColor(UIColor::clearColor());

  auto box = std::make_shared<UIView>(CGRectMake(20, 14, 279, 91));
  box->tag = kLoginFrameTag;
  box->setBackgroundColor(UIColor::clearColor());
  auto frameImage = std::make_shared<UIImageView>(bundleImage("login_input_frame.png"));
  frameImage->setFrame(box->bounds());
  box->addSubview(frameImage);
  box->addSubview(imageViewAt("login_account.png", {15, 13}));
  box->addSubview(imageViewAt("login_password.png", {15, 56}));
  // The fields fill the box right of the icons, stacked 44 points tall at y 1 and y 44 inside the
  // 91-point box.
  account->setFrame(CGRectMake(40, 1, 239, 44));
  box->addSubview(account);
  password->setFrame(CGRectMake(40, 44, 239, 44));
  box->addSubview(password);
  page->addSubview(box);

  auto signIn = std::make_shared<UIButton>(CGRectMake(20, 114, 279, 44));
  signIn->setTitle("登 录", UIControlStateNormal);
  signIn->setBackgroundImage(bundleImage("login_login_button.png"), UIControlStateNormal);
  signIn->setBackgroundImage(bundleImage("login_login_button_pressed.png"),
                             UIControlStateHighlighted);
  signIn->titleLabel().font = UIFont::fontWithNameSize("Helvetica-Bold", 18);
  signIn->setTitleColor(rgb(81, 85, 103), UIControlStateNormal);
  signIn->setTitleShadowColor(UIColor::whiteColor(), UIControlStateNormal);
  signIn->titleLabel().shadowOffset = {0, 1};
  signIn->addTarget(
      this, [this](UIControl&) { login(); }, UIControlEventTouchUpInside);
  page->addSubview(signIn);
  return page;
}

std::shared_ptr<UIButton> LoginViewController::makeLowerButton(const std::string& title,
                                                               const std::string& icon) {
  auto button = std::make_shared<UIButton>();
  button->setTitle(title, UIControlStateNormal);
  button->setBackgroundImage(bundleImage("login_lower_button.png"), UIControlStateNormal);
  button->setBackgroundImage(bundleImage("login_lower_button_pressed.png"),
                             UIControlStateHighlighted);
  button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  button->titleLabel().font = UIFont::systemFontOfSize(14);
  button->contentHorizontalAlignment = UIControlContentHorizontalAlignmentCenter;
  button->addSubview(imageViewAt(icon, {6, 7}));
  return button;
}

// Both lower buttons share one frame; viewWillAppear and handleChangePage keep at most one of them
// visible.
void LoginViewController::placeBottomControls() {
  CGRect bounds = view()->bounds();
  CGFloat centreX = CGRectGetMidX(bounds);
  CGFloat height = bounds.size.height;
  // They keep to the bottom when the container resizes the view.
  const unsigned stickToBottom = UIViewAutoresizingFlexibleTopMargin |
                                 UIViewAutoresizingFlexibleLeftMargin |
                                 UIViewAutoresizingFlexibleRightMargin;
  for (long tag : {kOwnAccountButtonTag, kMurmoPassButtonTag}) {
    std::shared_ptr<UIView> button = element(tag);
    // For a 320 by 480 view the buttons get x 86, y 401 and width 148, ending 44 points above the
    // bottom.
    button->setFrame(CGRectMake(centreX - 74, height - 79, 148, 35));
    button->autoresizingMask = stickToBottom;
  }
  std::shared_ptr<UIView> signUp = element(kRegisterLinkTag);
  // The link's size is set first, then its centre; in a 480-tall view that centre sits at y 458.
  signUp->setBounds(CGRectMake(0, 0, 70, 14));
  signUp->setCenter({centreX, height - 22});
  signUp->autoresizingMask = stickToBottom;
}

// viewWithTag searches the root view and its subviews; callers use the result without a null
// check, so the tag must have been added by buildInterface.
std::shared_ptr<UIView> LoginViewController::element(long tag) { return view()->viewWithTag(tag); }

void LoginViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (UINavigationController* navigation = navigationController()) {
    navigation->setNavigationBarHidden(true, false);
  }
  // Whoever reaches this screen is signed out, of the microblog client too.
  if (std::shared_ptr<YaxoMurmo> murmo = LumraEngine::sharedYaxoMurmo()) murmo->removeAuthData();
  // The engine's stored authorisation is removed from the keychain as well.
  engine_->deleteAuthorizeDataInKeychain();

  // If the Murmo app can be opened both pages stay usable and the current page is left as it is;
  // otherwise the panel is held on the account page with scrolling off.
  std::optional<NSURL> murmoApp = NSURL::URLWithString(kMurmoAppProbeURL);
  bool hasMurmoApp = murmoApp && UIApplication::sharedApplication().canOpenURL(*murmoApp);
  element(kMurmoPassButtonTag)->hidden = true;
  if (hasMurmoApp) {
    ShellServices::shared().usageEvent("login_view_display");
    element(kOwnAccountButtonTag)->hidden = false;
    element(kRegisterLinkTag)->hidden = true;
    panel->scrollEnabled = true;
  } else {
    element(kOwnAccountButtonTag)->hidden = true;
    element(kRegisterLinkTag)->hidden = false;
    // Unanimated: the controls for the account page are set directly in this branch rather than by
    // handleChangePage.
    movePage(1, false);
    panel->scrollEnabled = false;
  }
  // Lays out the tablet form for the current orientation; on a phone it does nothing.
  changeInterfaceOrientation(interfaceOrientation());
}

bool LoginViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  // A phone stays upright; a tablet turns to any orientation.
  return UIDeviceIsPad() || orientation == UIInterfaceOrientationPortrait;
}

void LoginViewController::willRotateToInterfaceOrientation(UIInterfaceOrientation orientation,
                                                           TimeInterval duration) {
  UIViewController::willRotateToInterfaceOrientation(orientation, duration);
  changeInterfaceOrientation(orientation);
}

void LoginViewController::willAnimateRotationToInterfaceOrientation(
    UIInterfaceOrientation orientation, TimeInterval duration) {
  UIViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
  // Before the turn the view still had its old size, so the centre above was the old one: now
  // that the view took the turned size, the logo and the panel are centred on it.
  changeInterfaceOrientation(orientation);
}

// Tablet only. The logo goes 62 points left of the centre at y 132 upright or 102 sideways, and
// the panel's centre at y 300 or 270; e.g. a 768-wide upright view puts the logo at x 322.
void LoginViewController::changeInterfaceOrientation(UIInterfaceOrientation orientation) {
  if (!UIDeviceIsPad()) return;
  placeBottomControls();
  std::shared_ptr<UIView> root = view();
  CGFloat centreX = CGRectGetMidX(root->bounds());
  bool portrait = orientation == UIInterfaceOrientationPortrait ||
                  orientation == UIInterfaceOrientationPortraitUpsideDown;
  std::shared_ptr<UIView> logo = element(kLogoTag);
  logo->setFrame({{centreX - 62, portrait ? CGFloat(132) : CGFloat(102)}, logo->frame().size});
  panel->setCenter({centreX, portrait ? CGFloat(300) : CGFloat(270)});
  const char* background =
      portrait ? "login_ipad_background_portrait.png" : "login_ipad_background_landscape.png";
  root->setBackgroundColor(UIColor::colorWithPatternImage(*bundleImage(background)));
}

// An empty account shakes the box; a password of 3 or fewer UTF-16 units, e.g. "abc", is refused
// with an alert, while "abcd" passes. The result comes back through the engine's delegate calls
// below.
void LoginViewController::login() {
  if (account->text.empty()) {
    shakeLoginFrame();
    return;
  }
  if (UTF16Length(password->text) <= kShortestRefusedPasswordLength) {
    Static::alertTitle("", "密码不能少于4个字符");
    return;
  }
  ShellServices::shared().usageEvent("login_password_button");
  engine_->logInUsingUsername(account->text, password->text);
}

// The stored username and password are cleared first. A stored Murmo token is handed to the engine
// when there is one; otherwise the engine starts its own single sign-on.
void LoginViewController::ssoLogin() {
  ShellServices::shared().usageEvent("login_murmo_button");
  AppDelegate& application = AppDelegate::sharedAppDelegate();
  application.setUsername("");
  application.setPassword("");
  if (std::optional<std::string> murmoToken = application.murmoToken()) {
    engine_->switchToken(murmoToken);
  } else {
    engine_->ssoLogin();
  }
}

void LoginViewController::flipLeft() { movePage(0, true); }

void LoginViewController::flipRight() { movePage(1, true); }

// Scrolls to the page's rectangle: page 1 in a 320-wide panel is the rectangle starting at x 320.
void LoginViewController::movePage(int page, bool animated) {
  CGSize size = panel->frame().size;
  panel->scrollRectToVisible(CGRectMake(page * size.width, 0, size.width, size.height), animated);
}

void LoginViewController::pushToRegisterViewController() {
  // Over https: the page asks for an account name and password.
  std::string address = "https://" + Settings::value(kRegisterHostSetting) + kRegisterPath;
  if (std::optional<NSURL> url = NSURL::URLWithString(address)) {
    UIApplication::sharedApplication().openURL(*url);
  }
}

// The spinner is started after show; the cast skips a view with that tag that is not a spinner.
void LoginViewController::showLoadingView() {
  std::shared_ptr<UIAlertView> alert = loadingView();
  alert->show();
  if (auto spinner = std::dynamic_pointer_cast<UIActivityIndicatorView>(
          alert->viewWithTag(kLoadingIndicatorTag))) {
    spinner->startAnimating();
  }
}

void LoginViewController::hideLoadingView() {
  if (loadingView_) loadingView_->dismissWithClickedButtonIndex(0, true);
}

// The box swings 5 points either side of its centre, 0.08 s each way, reversing three times, about
// 0.48 s in all; only the layer's animation moves, so its centre is left where it was.
void LoginViewController::shakeLoginFrame() {
  std::shared_ptr<UIView> box = element(kLoginFrameTag);
  CGPoint centre = box->center();
  CABasicAnimation shake = CABasicAnimation::animationWithKeyPath("position");
  shake.duration = 0.08;
  shake.repeatCount = 3;
  shake.autoreverses = true;
  shake.fromValue = CGPoint{centre.x - 5, centre.y};
  shake.toValue = CGPoint{centre.x + 5, centre.y};
  box->layer().addAnimation(shake, "position");
}

// Phone only. A second call with the same direction returns at once, so repeated begin-editing
// calls lift once. Lifting moves the panel up 60 and the logo up 40, e.g. the panel from y 140 to
// y 80; lowering reverses it.
void LoginViewController::changeLoginViewPosition(bool up) {
  if (UIDeviceIsPad() || up == isPanelUp) return;
  isPanelUp = up;
  CGFloat direction = up ? -1 : 1;
  std::shared_ptr<UIView> logo = element(kLogoTag);
  UIView::animateWithDuration(kKeyboardMoveDuration, [&] {
    CGRect panelFrame = panel->frame();
    panelFrame.origin.y += direction * kPanelLift;
    panel->setFrame(panelFrame);
    CGRect logoFrame = logo->frame();
    logoFrame.origin.y += direction * kLogoLift;
    logo->setFrame(logoFrame);
  });
}

void LoginViewController::endEditing() {
  if (account->isEditing()) account->resignFirstResponder();
  if (password->isEditing()) password->resignFirstResponder();
}

// Drops the keyboard and lowers the panel before swapping controls. Any offset other than exactly
// one page width counts as the Murmo page: 0 shows the own-account button, 320 shows the Murmo
// pass and the sign-up link.
void LoginViewController::handleChangePage() {
  endEditing();
  changeLoginViewPosition(false);
  bool murmoPageInView = panel->contentOffset().x != panel->frame().size.width;
  if (murmoPageInView) {
    ShellServices::shared().usageEvent("login_view_display");
    element(kOwnAccountButtonTag)->hidden = false;
    element(kMurmoPassButtonTag)->hidden = true;
    element(kRegisterLinkTag)->hidden = true;
  } else {
    element(kMurmoPassButtonTag)->hidden = false;
    element(kRegisterLinkTag)->hidden = false;
    element(kOwnAccountButtonTag)->hidden = true;
  }
}

// On a phone, a touch outside the fields closes the keyboard and lowers the panel.
void LoginViewController::touchesBegan(const Touches&) {
  if (UIDeviceIsPad()) return;
  endEditing();
  changeLoginViewPosition(false);
}

void LoginViewController::engineDidStartLogIn(LumraEngine&) { showLoadingView(); }

void LoginViewController::engineDidLogIn(LumraEngine&) {
  // Dismissing may release this screen; it stays alive to the end of this call.
  std::shared_ptr<UIViewController> keep = weak_from_this().lock();
  ShellServices& services = ShellServices::shared();
  // The upload callback is optional and is called only when set.
  if (services.startUploads) services.startUploads();
  // Files handed over while nobody was signed in wait in the inbox.
  AppDelegate::sharedAppDelegate().takeInboxFiles();
  if (std::shared_ptr<UINavigationController> root = services.navigationController.lock()) {
    if (!root->viewControllers().empty()) {
      // Task info is reloaded only when the navigation stack's first controller is the main shell.
      if (auto* shell = dynamic_cast<MainViewController*>(root->viewControllers().front().get())) {
        shell->loadTaskInfo();
      }
    }
  }
  hideLoadingView();
  PushUtil::getInstance().clearUsers();
  // Dismissal comes last because it may release this screen, which keep holds until the call ends.
  dismissModalViewControllerAnimated(true);
}

// The loading alert goes before the failure alert, so both are never shown together.
void LoginViewController::engineDidFailToLogInWithError(LumraEngine&, const Error* error) {
  hideLoadingView();
  Static::alertTitle("", failureMessage(error));
}

// Return in the account field moves on to the password; return in the password signs in.
bool LoginViewController::textFieldShouldReturn(UITextField& textField) {
  if (&textField == account.get()) {
    password->becomeFirstResponder();
  } else if (&textField == password.get()) {
    login();
  }
  return true;
}

// Editing either field lifts the panel, which changeLoginViewPosition does only once.
void LoginViewController::textFieldDidBeginEditing(UITextField&) { changeLoginViewPosition(true); }

void LoginViewController::scrollViewDidEndScrollingAnimation(UIScrollView&) { handleChangePage(); }

// After a swipe that ends on the account page while a field is editing, nothing changes, so the
// keyboard and the lifted panel stay; any other end runs handleChangePage.
void LoginViewController::scrollViewDidEndDecelerating(UIScrollView&) {
  bool accountPageInView = panel->contentOffset().x == panel->frame().size.width;
  if (accountPageInView && (account->isEditing() || password->isEditing())) return;
  handleChangePage();
}

// Any button of an alert with this screen as its delegate opens the general settings URL, whatever
// its index.
void LoginViewController::alertViewClickedButtonAtIndex(UIAlertView&, long) {
  if (std::optional<NSURL> url = NSURL::URLWithString(kGeneralSettingsURL)) {
    UIApplication::sharedApplication().openURL(*url);
  }
}

}  // namespace lumra
