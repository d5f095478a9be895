/*
 * Drives the passcode screen for five styles: set, verify, change, turn off and unlock. The phone
 * types into a zero-sized hidden field whose change callback mirrors each digit into one of four
 * secure boxes. At the fourth digit, handlePasscode judges the entry on a later run-loop pass and
 * branches on the style. Wrong or mismatched entries shake or slide the panel; errorFlag blocks
 * input from the start of each animation until its end, and the animation's start clears the
 * boxes. Unlock failures are counted in stored state, and reaching maxErrorTime signs the user out
 * and shows the sign-in screen.
 */
#include "settings/LockerViewController.h"

#include <cstdio>
#include <utility>

#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "core/LumraEngine.h"
#include "core/MainViewController.h"
#include "core/Static.h"
#include "platform/AudioToolbox/AudioServices.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSString.h"
#include "platform/QuartzCore/CALayer.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

namespace {

constexpr TimeInterval kLockerSwipeDuration = 0.5;
constexpr TimeInterval kLockerShakeDuration = 0.025;
constexpr float kLockerShakeRepeats = 8;
constexpr CGFloat kLockerShakeOffset = 14;
constexpr CGFloat kLockerEntryX[] = {25, 95, 165, 235};

bool lockerSystemVersionAtLeast6() {
  int major = 0;
  // A version string that does not start with a number leaves major at 0 and counts as older.
  std::sscanf(UIDevice::currentDevice().systemVersion().c_str(), "%d", &major);
  return major >= 6;
}

UIColor lockerRGB(int red, int green, int blue) {
  return UIColor::colorWithRedGreenBlueAlpha(red / 255.0, green / 255.0, blue / 255.0, 1);
}

}  // namespace

LockerViewController::LockerViewController(LockerStyle style) : style_(style) {
  // Restarting the app must not give fresh tries.
  if (style_ == LockerStyleUnlock) errorTime = Static::passcodeFailures().value_or(0);
}

LockerViewController::~LockerViewController() {
  // Only a loaded view is searched, so tearing down never loads the view just to clear a delegate.
  if (std::shared_ptr<UIView> field = isViewLoaded() ? element(kHiddenFieldTag) : nullptr) {
    std::static_pointer_cast<UITextField>(field)->delegate = nullptr;
  }
}

bool LockerViewController::isPad() { return UIDeviceIsPad(); }

std::shared_ptr<UIView> LockerViewController::element(long tag) const {
  // view() is not const, hence the cast; every lookup goes by tag through the whole view tree.
  return const_cast<LockerViewController*>(this)->view()->viewWithTag(tag);
}

std::shared_ptr<UILabel> LockerViewController::label(long tag) const {
  return std::dynamic_pointer_cast<UILabel>(element(tag));
}

std::shared_ptr<UITextField> LockerViewController::entryBox(int position) const {
  // Boxes are looked up as kPanelTag plus a 1-based position, the same numbering that clearPanel
  // and the input handlers use.
  return std::dynamic_pointer_cast<UITextField>(element(kPanelTag + position));
}

std::weak_ptr<CAAnimationDelegate> LockerViewController::animationDelegate() {
  std::weak_ptr<UIViewController> self = weak_from_this();
  if (std::shared_ptr<UIViewController> strong = self.lock()) {
    // Shares ownership with the controller but points at its animation-delegate base; handing out
    // only a weak pointer keeps an animation from keeping the screen alive. A controller not held
    // by a shared_ptr gets an empty one.
    return std::shared_ptr<CAAnimationDelegate>(strong, this);
  }
  return {};
}

// ---- Layout ----

void LockerViewController::loadView() {
  UIViewController::loadView();
  // The grouped tables' background, in the newer systems' colour.
  view()->setBackgroundColor(lockerSystemVersionAtLeast6() ? lockerRGB(214, 219, 228)
                                                           : lockerRGB(197, 204, 212));
}

std::shared_ptr<UIView> LockerViewController::createPanelTagIndex(CGRect frame, long tag) {
  auto panel = std::make_shared<UILabel>(frame);
  panel->setBounds(frame);
  panel->tag = tag;
  panel->setBackgroundColor(UIColor::clearColor());
  // Four 60-wide boxes at x 25, 95, 165 and 235 leave 10-point gaps and end at 295, inside the
  // 320-wide panel.
  for (int i = 0; i < kPasscodeLength; ++i) {
    panel->addSubview(
        createPasscodeEntryTag(CGRectMake(kLockerEntryX[i], 0, 60, 60), kFirstEntryTag + i));
  }
  return panel;
}

std::shared_ptr<UITextField> LockerViewController::createPasscodeEntryTag(CGRect frame, long tag) {
  auto box = std::make_shared<UITextField>(frame);
  box->tag = tag;
  box->borderStyle = UITextBorderStyleBezel;
  box->textColor = UIColor::blackColor();
  box->textAlignment = UITextAlignmentCenter;
  box->font = UIFont::systemFontOfSize(41);
  // Digits show as dots once mirrored into a box.
  box->secureTextEntry = true;
  box->setBackgroundColor(UIColor::whiteColor());
  box->keyboardType = UIKeyboardTypeNumberPad;
  return box;
}

void LockerViewController::viewDidLoad() {
  std::shared_ptr<UIView> root = view();
  root->addSubview(createPanelTagIndex(CGRectMake(0, 60, 320, 60), kPanelTag));

  auto field = std::make_shared<UITextField>(CGRectZero);
  field->tag = kHiddenFieldTag;
  field->delegate = this;
  field->keyboardType = UIKeyboardTypeNumberPad;
  root->addSubview(field);
  // Becoming first responder brings up the number pad; its keystrokes reach this controller only
  // through the field's change callback.
  field->becomeFirstResponder();

  auto prompt = std::make_shared<UILabel>(CGRectMake(25, 22, 270, 30));
  prompt->tag = kPromptLabelTag;
  prompt->font = UIFont::boldSystemFontOfSize(18);
  prompt->textAlignment = UITextAlignmentCenter;
  prompt->textColor = lockerRGB(66, 85, 102);
  prompt->setBackgroundColor(UIColor::clearColor());
  root->addSubview(prompt);

  auto message = std::make_shared<UILabel>(CGRectMake(25, 130, 270, 40));
  message->tag = kMessageLabelTag;
  message->font = UIFont::boldSystemFontOfSize(15);
  message->numberOfLines = 0;
  message->textAlignment = UITextAlignmentCenter;
  message->textColor = UIColor::redColor();
  message->setBackgroundColor(UIColor::clearColor());
  message->shadowColor = UIColor::whiteColor();
  message->shadowOffset = {1, 1};
  root->addSubview(message);
}

void LockerViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  struct Titles {
    const char* title;
    const char* prompt;
  };
  static constexpr Titles kTitles[] = {{"设置密码", "请输入密码"},
                                       {"输入密码", "请输入密码"},
                                       {"修改密码", "请输入原密码"},
                                       {"取消密码锁", "请输入密码"},
                                       {"解锁", "请输入密码"}};
  const int mode = static_cast<int>(style_);
  // kTitles is indexed by the style's value, so a value past LockerStyleUnlock gets no title,
  // prompt or cancel button. Unlocking offers no cancel, so that screen is left only by a right
  // passcode or a sign-out.
  if (mode >= 0 && mode <= LockerStyleUnlock) {
    setTitle(kTitles[mode].title);
    setPrompt(kTitles[mode].prompt);
    if (style_ != LockerStyleUnlock) {
      std::weak_ptr<UIViewController> self = weak_from_this();
      navigationItem()->rightBarButtonItem =
          UIBarButtonItem::itemWithTitle("取消", UIBarButtonItemStylePlain, [self](auto&) {
            if (auto strong = self.lock()) static_cast<LockerViewController&>(*strong).cancel();
          });
    }
  }
  if (UINavigationController* stack = navigationController()) {
    Static::customizeNavigationController(*stack);
  }
}

bool LockerViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  // Tablets turn to any orientation, and phones stay portrait.
  return isPad() || orientation == UIInterfaceOrientationPortrait;
}

// ---- Input ----

void LockerViewController::setPrompt(const std::string& text) {
  if (std::shared_ptr<UILabel> prompt = label(kPromptLabelTag)) prompt->text = text;
}

void LockerViewController::showMessage(const std::string& text) {
  if (std::shared_ptr<UILabel> message = label(kMessageLabelTag)) {
    message->text = text;
    message->hidden = false;
  }
}

void LockerViewController::hideMessage() {
  if (std::shared_ptr<UILabel> message = label(kMessageLabelTag)) message->hidden = true;
}

bool LockerViewController::textFieldShouldChangeCharactersInRangeReplacementString(
    UITextField& textField, NSRange range, const std::string& replacement) {
  // Keystrokes are refused while an animation runs.
  if (errorFlag) return false;
  const std::size_t length = UTF16Length(textField.text);
  const std::size_t start = std::min<std::size_t>(range.location, length);
  const std::size_t end = std::min<std::size_t>(start + range.length, length);
  const std::string changed = UTF16Substring(textField.text, 0, start).value_or("") + replacement +
                              UTF16Substring(textField.text, end, length - end).value_or("");
  // A deletion names the box it empties: the one after the remaining digits.
  const std::size_t n = UTF16Length(changed) + (replacement.empty() ? 1 : 0);
  // Anything that would pass four digits, such as a paste, is refused.
  if (n > static_cast<std::size_t>(kPasscodeLength)) return false;
  if (std::shared_ptr<UITextField> box = entryBox(static_cast<int>(n))) box->text = replacement;
  hideMessage();
  if (n < static_cast<std::size_t>(kPasscodeLength)) return true;
  // The fourth digit is kept out of the field and handed on instead; the field keeps three
  // characters until clearPanel empties it.
  scheduleHandlePasscode(changed);
  return false;
}

void LockerViewController::scheduleHandlePasscode(const std::string& entry) {
  // Judging waits for a later pass of the main run loop, after this callback has returned and the
  // fourth box shows its dot; a screen released by then is skipped.
  std::weak_ptr<UIViewController> self = weak_from_this();
  NSRunLoop::mainRunLoop()->performBlock([self, entry] {
    std::shared_ptr<UIViewController> strong = self.lock();
    if (!strong) return;
    auto& locker = static_cast<LockerViewController&>(*strong);
    locker.handlePasscode(entry);
  });
}

void LockerViewController::clearPanel() {
  for (int i = 1; i <= kPasscodeLength; ++i) {
    if (std::shared_ptr<UITextField> box = entryBox(i)) box->text.clear();
  }
  if (auto field = std::dynamic_pointer_cast<UITextField>(element(kHiddenFieldTag))) {
    field->text.clear();
  }
}

void LockerViewController::enableInput() { errorFlag = false; }

// The panel empties as its swipe or shake begins, so the next entry starts on clean boxes.
void LockerViewController::animationDidStart(const CAAnimation&) { clearPanel(); }

void LockerViewController::animationDidStop(const CAAnimation&, bool) { enableInput(); }

// ---- Judging ----

void LockerViewController::pushPanel(bool fromRight) {
  std::shared_ptr<UIView> panel = element(kPanelTag);
  if (fromRight) {
    view()->exchangeSubviewAtIndex(0, 1);
  } else {
    view()->exchangeSubviewAtIndex(1, 0);
  }
  errorFlag = true;
  if (!panel) return;
  // Pushes the panel sideways for 0.5 s; input resumes when the delegate hears it stop.
  CATransition swipe = CATransition::animation();
  swipe.type = kCATransitionPush;
  swipe.subtype = fromRight ? kCATransitionFromRight : kCATransitionFromLeft;
  swipe.duration = kLockerSwipeDuration;
  swipe.timingFunction = kCAMediaTimingFunctionEaseInEaseOut;
  swipe.delegate = animationDelegate();
  panel->layer().addAnimation(swipe, "swipe");
}

void LockerViewController::shakePanel(const std::string& message) {
  errorFlag = true;
  if (std::shared_ptr<UIView> panel = element(kPanelTag)) {
    const CGPoint centre = panel->center();
    CABasicAnimation shake = CABasicAnimation::animationWithKeyPath("position");
    shake.delegate = animationDelegate();
    shake.duration = kLockerShakeDuration;
    // Eight autoreversing 0.025 s swings make a 0.4 s shake of 14 points each way around the
    // centre.
    shake.repeatCount = kLockerShakeRepeats;
    shake.autoreverses = true;
    shake.fromValue = CGPoint{centre.x - kLockerShakeOffset, centre.y};
    shake.toValue = CGPoint{centre.x + kLockerShakeOffset, centre.y};
    panel->layer().addAnimation(shake, "position");
  }
  showMessage(message);
  AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
}

void LockerViewController::handlePasscode(const std::string& entry) {
  switch (style_) {
    case LockerStyleSet:
      enterNewPasscode(entry, "请再次输入新密码", "请输入新密码");
      return;

    case LockerStyleChange:
      // After the old passcode is accepted, change runs the same two-step entry as set, with its
      // own prompts.
      if (resetVerifyPassed) {
        enterNewPasscode(entry, "确认密码", "输入新密码");
        return;
      }
      if (Static::passcodeMatches(entry)) {
        resetVerifyPassed = true;
        setPrompt("输入新密码");
        pushPanel(true);
        return;
      }
      // Already unlocked to get here: the old passcode may be tried without limit.
      ++errorTime;
      shakePanel("密码输入错误，请重新输入");
      return;

    case LockerStyleVerify:
    case LockerStyleTurnOff:
    case LockerStyleUnlock:
      // Unlock records the try in storage before judging it, so even an entry that is about to
      // fail is already counted.
      if (style_ == LockerStyleUnlock && !countUnlockTry()) return;
      if (Static::passcodeMatches(entry)) {
        acceptEntry();
        return;
      }
      if (style_ != LockerStyleUnlock) {
        shakePanel("密码错误，请重新输入");
        return;
      }
      {
        char text[96];
        // errorTime already includes this try, so the first wrong entry reads 1 of maxErrorTime.
        std::snprintf(text, sizeof text, "密码错误，请重新输入(失败%d/%d)", errorTime,
                      maxErrorTime);
        shakePanel(text);
      }
      if (errorTime >= maxErrorTime) signOutAtLimit();
      return;
  }
}

bool LockerViewController::countUnlockTry() {
  std::optional<int> counted = Static::passcodeFailures();
  if (counted && *counted >= maxErrorTime) {
    // Reached when the sign-out could not be stored: nothing more is judged.
    errorTime = *counted;
    signOutAtLimit();
    return false;
  }
  // With no stored count, or a count that cannot be raised, the entry is refused outright rather
  // than judged uncounted.
  if (!counted || !Static::setPasscodeFailures(*counted + 1)) {
    shakePanel("无法记录输入次数，请稍后再试");
    return false;
  }
  // A right entry is counted too; acceptEntry sets the stored count back to 0.
  errorTime = *counted + 1;
  return true;
}

void LockerViewController::signOutAtLimit() {
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  // Refused, the lock stays up and the next entry tries again.
  if (!signOutAndClearPasscode()) return;
  // Only after a stored sign-out are the tabs emptied and, on a tablet, the detail pane cleared.
  if (app.mainViewController) app.mainViewController->emptyControllers();
  if (isPad() && app.detailViewController) {
    app.detailViewController->setChildViewController(nullptr);
  }
  disView(true);
}

bool LockerViewController::signOutAndClearPasscode() {
  // The account and the user's lock go in one write of the keychain: a kill at any instant
  // leaves both or neither, never an account without its lock nor a spent lock for the next
  // sign-in. Refused, the user hears it and stays signed in, as the next launch finds them.
  Error error;
  // Constructs a temporary engine just for the sign-out; on failure the alert text is derived from
  // the error.
  if (!LumraEngine().logOut(&error)) {
    Static::alertTitle("", LumraEngine::signOutNotStoredText(error));
    return false;
  }
  AppDelegate::sharedAppDelegate().hasPasscode = false;
  return true;
}

void LockerViewController::removeWindowCover() {
  std::shared_ptr<UIWindow> window = AppDelegate::sharedAppDelegate().window;
  if (!window) return;
  // The cover is found by tag on the app window; with none there, nothing happens.
  if (std::shared_ptr<UIView> cover = window->viewWithTag(kWindowCoverTag)) {
    cover->removeFromSuperview();
  }
}

void LockerViewController::enterNewPasscode(const std::string& entry, const char* confirmPrompt,
                                            const char* againPrompt) {
  // fisrtflag true means this is the first of the two entries; the first is held in passcode, and
  // the panel slides in from the right for the confirmation.
  if (fisrtflag) {
    passcode = entry;
    setPrompt(confirmPrompt);
    hideMessage();
    fisrtflag = false;
    pushPanel(true);
  } else if (entry == passcode) {
    storePasscode(entry);
    if (delegate) {
      // Set reports lockerSetSuccess; the change style reports lockerResetSuccess.
      if (style_ == LockerStyleSet) {
        delegate->lockerSetSuccess(*this);
      } else {
        delegate->lockerResetSuccess(*this);
      }
    }
    disView(false);
  } else {
    setPrompt(againPrompt);
    showMessage("两次密码输入不一致，请重新输入");
    // A mismatch starts over at the first entry and slides the panel back from the left.
    fisrtflag = true;
    pushPanel(false);
    AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
  }
}

void LockerViewController::acceptEntry() {
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  if (style_ == LockerStyleUnlock) Static::setPasscodeFailures(0);
  // The lock is taken off in the app state and the window cover removed before the screen goes,
  // with the delegate told in between.
  app.isLocked = false;
  if (delegate) delegate->lockerVerifyPassed(*this);
  removeWindowCover();
  app.verifyPassed = true;
  switch (style_) {
    case LockerStyleUnlock:
      // An unlock screen is dismissed through the app's root container, the split view on a tablet
      // or the navigation controller on a phone, rather than through itself.
      if (isPad()) {
        if (app.splitViewController) app.splitViewController->dismissViewControllerAnimated(true);
      } else if (app.navigationController) {
        app.navigationController->dismissViewControllerAnimated(true);
      }
      break;
    case LockerStyleTurnOff:
      // Turning the lock off clears the stored passcode only after the entry has matched it.
      Static::clearPasscode();
      app.hasPasscode = false;
      disView(false);
      break;
    default:
      dismissViewControllerAnimated(true);
      break;
  }
}

void LockerViewController::storePasscode(const std::string& newPasscode) {
  // Landed before the screen goes, so a lock raised right after finds it.
  Static::setPasscode(newPasscode);
  // The first entry is dropped once stored, so it is not kept in memory.
  passcode.clear();
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  app.verifyPassed = true;
  app.hasPasscode = true;
}

void LockerViewController::disView(bool signOut) {
  if (!signOut) {
    dismissViewControllerAnimated(true);
    return;
  }
  // Kept alive through the steps below, which take the screen off.
  std::shared_ptr<UIViewController> keep = shared_from_this();
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  // Signed out before the lock goes: refused, the lock stays up.
  if (!signOutAndClearPasscode()) return;
  removeWindowCover();
  app.verifyPassed = true;
  if (app.navigationController) {
    app.navigationController->popToRootViewControllerAnimated(false);
    // The lock and its cover go first: a stack that still presents them could not show the
    // sign-in screen.
    if (app.navigationController->presentedViewController()) {
      app.navigationController->dismissViewControllerAnimated(false);
    }
  }
  if (app.splitViewController && app.splitViewController->presentedViewController()) {
    app.splitViewController->dismissViewControllerAnimated(false);
  }
  // The sign-in screen resets the tabs and the detail pane before it shows; doing it again after
  // would dismiss it from the root.
  app.presentLoginViewController();
}

void LockerViewController::cancel() {
  if (delegate) delegate->lockerCancel(*this);
  // Cancelling still marks verification as passed in the app state.
  AppDelegate::sharedAppDelegate().verifyPassed = true;
  dismissViewControllerAnimated(true);
}

void LockerViewController::alertViewClickedButtonAtIndex(UIAlertView& alertView, long) {
  // Whichever button was pressed, the sign-out alert leads to the full sign-out, and any other
  // alert only closes the screen.
  disView(alertView.tag == kSignOutAlertTag);
}

}  // namespace lumra
