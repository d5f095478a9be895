#pragma once

#include <memory>
#include <string>

#include "core/LockerScreen.h"
#include "core/LockerViewDelegate.h"
#include "platform/QuartzCore/CAAnimation.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UITextField.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

class UILabel;

// The four-digit passcode screen, in one of five modes (LockerStyle): setting a passcode,
// verifying it, changing it, turning it off, and unlocking the application. On the phone the
// digits come from the number pad of a hidden field and show in four boxes; each full entry is
// judged on the next turn of the run loop. Steps move on with a push transition, wrong entries
// shake the boxes and vibrate; input waits while either runs.
//
// The stored passcode is a salted hash kept by Static: the screen only asks whether an entry
// matches it and never holds it. The unlock mode's wrong entries are counted per user across
// presentations and launches; the tenth clears the passcode and signs the user out. Main thread
// only; the screen lives in a shared_ptr.
class LockerViewController : public UIViewController,
                             public LockerScreen,
                             public UITextFieldDelegate,
                             public UIAlertViewDelegate,
                             public CAAnimationDelegate {
 public:
  // Tags of the screen's views.
  static constexpr long kPromptLabelTag = 10;
  static constexpr long kMessageLabelTag = 11;
  static constexpr long kHiddenFieldTag = 12;
  static constexpr long kPanelTag = 300;
  static constexpr long kFirstEntryTag = 301;  // the four boxes are 301 to 304
  // An alert with this tag signs out when answered; any other only closes the screen.
  static constexpr long kSignOutAlertTag = 13;
  // The window's view that a passed or dismissed lock takes away.
  static constexpr long kWindowCoverTag = 2031;
  static constexpr int kPasscodeLength = 4;

  // initWithStyle:
  explicit LockerViewController(LockerStyle style);
  ~LockerViewController() override;
  const char* className() const override { return "LockerViewController"; }

  // The next entry is the first of a new passcode (set and change modes).
  bool fisrtflag = true;
  // Change mode has accepted the old passcode.
  bool resetVerifyPassed = false;
  // Wrong entries counted so far; in unlock mode it goes on from the user's stored count.
  int errorTime = 0;
  // Wrong unlock entries allowed.
  int maxErrorTime = kPasscodeMaxErrorTime;
  // The first entry of a new passcode, waiting for its confirmation.
  std::string passcode;
  // Input is ignored while set (during the animations).
  bool errorFlag = false;
  // Not owned.
  LockerViewDelegate* delegate = nullptr;

  LockerStyle style() const override { return style_; }
  void setStyle(LockerStyle style) { style_ = style; }

  // The bar's "取消": tells the delegate, marks the app as verified and closes the screen.
  void cancel();
  // Judges a full entry by the mode.
  void handlePasscode(const std::string& entry);
  // Closes the screen; with `signOut`, first signs the user out and shows the sign-in screen.
  void disView(bool signOut);
  // Empties the four boxes and the hidden field.
  void clearPanel();
  // Lets input in again.
  void enableInput();
  std::shared_ptr<UIView> createPanelTagIndex(CGRect frame, long tag);
  std::shared_ptr<UITextField> createPasscodeEntryTag(CGRect frame, long tag);

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  // The hidden field's keystrokes (phone).
  bool textFieldShouldChangeCharactersInRangeReplacementString(
      UITextField& textField, NSRange range, const std::string& replacement) override;
  void alertViewClickedButtonAtIndex(UIAlertView& alertView, long buttonIndex) override;
  // Transitions and shakes clear the boxes as they start and let input in as they stop.
  void animationDidStart(const CAAnimation& animation) override;
  void animationDidStop(const CAAnimation& animation, bool finished) override;

 protected:
  std::shared_ptr<UIView> element(long tag) const;
  std::shared_ptr<UILabel> label(long tag) const;
  // Box 301 to 304 by its position 1 to 4.
  std::shared_ptr<UITextField> entryBox(int position) const;
  // Judges `entry` on the next turn, when the screen is still there.
  void scheduleHandlePasscode(const std::string& entry);
  static bool isPad();
  void hideMessage();
  // Takes the application window's cover view away.
  static void removeWindowCover();

 private:
  // A push transition of the panel from the right (on) or the left (back).
  void pushPanel(bool fromRight);
  // The wrong-entry shake and vibration, with `message` shown.
  void shakePanel(const std::string& message);
  // One of the two entries of a new passcode (set mode, and change mode once the old one
  // passed): the first is kept, the second stores it when it agrees and starts again when not.
  void enterNewPasscode(const std::string& entry, const char* confirmPrompt,
                        const char* againPrompt);
  void setPrompt(const std::string& text);
  void showMessage(const std::string& text);
  // Stores the new passcode and marks it set, before the delegate hears of it: a settings table
  // that reloads then shows the lock on.
  void storePasscode(const std::string& newPasscode);
  // The right passcode in verify, turn-off or unlock mode.
  void acceptEntry();
  // Counts an unlock try before it is judged, so that no way of ending the app and no write
  // the disk refuses gives a try that was not counted. False when the try must not be judged:
  // the count cannot be read or stored (the try is refused), or the limit was already reached
  // (the user is signed out).
  bool countUnlockTry();
  // The tenth wrong unlock entry: signs out and clears the passcode.
  void signOutAtLimit();
  // Signs out with the passcode (one write); false, with the user told, when the keychain
  // refused it: still signed in, still locked.
  bool signOutAndClearPasscode();
  std::weak_ptr<CAAnimationDelegate> animationDelegate();

  LockerStyle style_;
};

}  // namespace lumra
