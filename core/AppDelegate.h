#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/LockerViewDelegate.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

class CLogReport;
class DDFileLogger;
class DetailViewController;
class LumraEngine;
class MainViewController;
class UINavigationController;
class UIPopoverController;
class UISplitViewController;
class UIView;
class UIViewController;
class UIWindow;

// The host of the app's own links ("yaxolumra://<host>?action=recv_file&fid=...").
inline constexpr SettingKey kAppLinkHostSetting{"app.link_host", "com.yaxo.lumra", false};
// The usage-analytics agent's application key.
inline constexpr SettingKey kAnalyticsAppKeySetting{"analytics.app_key", "7c1e9a05b3d2f6487e0a9c31",
                                                    false};

// The application's delegate: one per process, reached through sharedAppDelegate(). It builds the
// logging, the window and the root screens at launch, holds the signed-in account, the shared
// engine and the lock flags for the whole run, reacts to the life-cycle events (activation,
// notifications, URLs handed over by other apps), presents the sign-in screen and raises the
// passcode lock.
//
// Launching is what the platform does: make it the application's delegate and call
//   UIApplication::sharedApplication().delegate = &AppDelegate::sharedAppDelegate();
//   AppDelegate::sharedAppDelegate().applicationDidFinishLaunchingWithOptions(app, options);
//
// Everything but the account and isActive is main-thread only. The account values are written
// on the main thread but read from any thread (report uploads, the reply cache), so every
// accessor holds the account lock.
class AppDelegate : public UIApplicationDelegate, public LockerViewDelegate {
 public:
  // The eight account values together, as one consistent reading.
  struct Account {
    std::optional<std::string> userID;
    std::optional<std::string> accessToken;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> murmoUserID;
    std::optional<std::string> murmoToken;
    std::optional<Date> murmoTokenExpirationDate;
    std::optional<std::string> refreshMurmoToken;
  };

  // The process's delegate, made on first use.
  static AppDelegate& sharedAppDelegate();
  // Test hook: drops the shared delegate so that the next sharedAppDelegate() makes a fresh one.
  // No other thread may be using the delegate meanwhile.
  static void resetSharedAppDelegateForTesting();

  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;
  ~AppDelegate() override;

  // Every value of the account, read at once.
  Account account() const;
  // Replaces every value of the account at once, so no reader sees half of two accounts.
  void setAccount(Account account);

  std::optional<std::string> userID() const;
  void setUserID(std::optional<std::string> v);
  std::optional<std::string> accessToken() const;
  void setAccessToken(std::optional<std::string> v);
  std::optional<std::string> username() const;
  void setUsername(std::optional<std::string> v);
  std::optional<std::string> password() const;
  void setPassword(std::optional<std::string> v);
  std::optional<std::string> murmoUserID() const;
  void setMurmoUserID(std::optional<std::string> v);
  std::optional<std::string> murmoToken() const;
  void setMurmoToken(std::optional<std::string> v);
  std::optional<Date> murmoTokenExpirationDate() const;
  void setMurmoTokenExpirationDate(std::optional<Date> v);
  std::optional<std::string> refreshMurmoToken() const;
  void setRefreshMurmoToken(std::optional<std::string> v);

  // ---- The shell, made at launch ----

  std::shared_ptr<UIWindow> window;
  // The root stack around mainViewController, its bar hidden. Phone screens push onto it.
  std::shared_ptr<UINavigationController> navigationController;
  // Tablet only: the window's root, with navigationController (master) and
  // detailNavigationController (detail).
  std::shared_ptr<UISplitViewController> splitViewController;
  std::shared_ptr<MainViewController> mainViewController;
  // Tablet only: the right-hand pane and the stack around it.
  std::shared_ptr<DetailViewController> detailViewController;
  std::shared_ptr<UINavigationController> detailNavigationController;
  // The application-wide disk engine, without a delegate.
  std::unique_ptr<LumraEngine> globalEngine;
  // Tablet: content screens that pickers swap into readerPopover, as a stack.
  std::vector<std::shared_ptr<UIViewController>> readerPopoverContentArray;

  // The microblog app handed control back after single sign-on; the next activation skips the
  // automatic sign-in.
  bool isMurmoSSOLogin = false;
  // No passcode check is pending; a file handed over by another app is taken at once only then.
  bool verifyPassed = false;
  // Between becoming active and resigning active. The upload queue reads it from its threads.
  std::atomic<bool> isActive{false};
  // A passcode is set.
  bool hasPasscode = false;
  // The passcode screen is up.
  bool isLocked = false;
  // A file handed over by another app and not yet taken.
  std::optional<NSURL> url;

  // Tablet: the popover opened from a viewer. Setting another one first closes the old one
  // without animation.
  std::shared_ptr<UIPopoverController> readerPopover() const { return readerPopover_; }
  void setReaderPopover(std::shared_ptr<UIPopoverController> popover);

  // ---- Life cycle ----

  // Sets up logging, the usage records, the window and the shell; then starts the uploads (signed
  // in) or presents the sign-in screen (unless the launch notification opens a pushed file),
  // opens the launch notification and raises the lock when a passcode is due. Returns true.
  bool applicationDidFinishLaunchingWithOptions(UIApplication& application,
                                                const Value::Dictionary& launchOptions) override;
  // Registers for pushes, switches the push user, wakes the upload list, shows the status bar,
  // cancels the reminders, uploads the reports and logs, signs in again (except right after
  // a microblog sign-on) and takes the files left in the inbox.
  void applicationDidBecomeActive(UIApplication& application) override;
  void applicationWillResignActive(UIApplication& application) override;
  // Keeps a new device token in the user default "deviceToken" and tells the push service.
  void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication& application,
                                                                   const Data& token) override;
  // Clears the badge; a notification the user opened (the app was not active) is handled.
  void applicationDidReceiveRemoteNotification(UIApplication& application,
                                               const Value::Dictionary& payload) override;
  // Takes the app's own link, the microblog sign-on call-back, or a file from the inbox that
  // another app handed over: signed in, it goes to the uploads; signed out, the user is told that
  // it goes up after the sign-in, which takes it from the inbox. False for anything else.
  bool applicationOpenURLSourceApplicationAnnotation(UIApplication& application, const NSURL& url,
                                                     const std::string& sourceApplication,
                                                     const Value& annotation) override;

  // ---- Screens ----

  // Signs the user out of the interface: stops the uploads, resets the tabs and the detail pane,
  // and presents the sign-in screen.
  void presentLoginViewController();
  // Covers the app and presents the passcode screen when a passcode is due. Nothing happens
  // when no passcode screen can be made.
  void passcodeLock();
  // Presents the launch cover on the root, without animation.
  void showBackground();
  // Presents the passcode screen in unlock mode on `presenter` when a passcode is due and the
  // screen can be made; without a passcode it only clears hasPasscode.
  void presentPasscodeViewController(UIViewController& presenter);
  // Whether the top of the root's presented chain is the passcode check.
  bool isPasscodeLoginShowed() const;
  // Dismisses every alert and action sheet, then the modal screens (see closeWindows).
  void clearAVASPresentedViews();
  // Dismisses the modal screens above the root, unless nobody is signed in or the passcode
  // check shows.
  void closeWindows();
  // Takes the file in url (a file URL only) to the upload list for the root folder.
  void openURLFromOut();
  // Signed in and unlocked: hands every file left in the inbox (one that could not be added
  // when it came, or one handed over while nobody was signed in) to the upload list for the root
  // folder. Run at every activation, after every sign-in and once the lock is passed; `taken`
  // names a file already handed to the uploads, which is left out.
  void takeInboxFiles(const std::optional<std::string>& taken = std::nullopt);
  // Cancels the scheduled local notifications.
  void clearAlarm();
  // Replaces the scheduled local notifications with one weekly reminder to open the app, first
  // three days from today at 10:10 (and the current second) in the default time zone.
  void scheduleAlarm();
  // Lays the launch image for this device and orientation over the window, in front of
  // everything, and fades it out over 2 s as it grows past the window; then it goes.
  void addWelcomeAnimation();

  // The pairs of a URL query: split on "&", then on "=" (only pieces of exactly two parts
  // count), values percent-decoded with "+" as space and trimmed; a later key replaces an
  // earlier one. A value that does not decode is left out.
  static std::map<std::string, std::string> parseQueryString(const std::string& query);
  // A file URL inside the inbox folder that another app handed over: the only files taken.
  static bool isInboxFile(const NSURL& url);

  // ---- Pushed files ----

  // Opens the pushed-file screen for a notification payload of act 1 or 2 with a file id;
  // ignores anything else.
  void handlePushMessage(const Value::Dictionary& payload);
  // Shows a pushed-file screen (a PushFileScreen) from anywhere and reports the open with
  // `source` ("push" or "link"), which the screen is told.
  void pushThePushFileViewController(const std::shared_ptr<UIViewController>& viewController,
                                     const std::string& source);

  void setIsLocked(bool locked) { isLocked = locked; }
  // LockerViewDelegate: a file handed over while locked is taken now, and so is every file left
  // in the inbox.
  void lockerVerifyPassed(UIViewController& locker) override;

 private:
  AppDelegate() = default;

  bool isPad() const;
  // The split view on a tablet, the root stack on a phone.
  std::shared_ptr<UIViewController> rootController() const;
  void dismissMasterPopover() const;
  void clearDetailPane() const;
  void setUpLogging();
  void fillShellServices();
  // Dismisses every alert and action sheet below `view`.
  static void checkViews(UIView& view);
  bool openOwnLink(const NSURL& url);

  std::shared_ptr<UIPopoverController> readerPopover_;
  std::shared_ptr<DDFileLogger> fileLogger_;
  std::shared_ptr<CLogReport> logReport_;
  // Report uploads started on other threads.
  dispatch_group_t backgroundWork_ = dispatch_group_create();

  template <typename T>
  T get(T Account::*field) const {
    std::lock_guard lock(accountMutex_);
    return account_.*field;
  }
  template <typename T>
  void set(T Account::*field, T v) {
    std::lock_guard lock(accountMutex_);
    account_.*field = std::move(v);
  }

  mutable std::mutex accountMutex_;
  Account account_;  // guarded by accountMutex_
};

}  // namespace lumra
