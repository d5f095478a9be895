#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class UIApplication;
class UILocalNotification;
class UIWindow;

// Posted by the system after the delegate heard the same event; the object is the application.
inline constexpr const char* UIApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";
// Posted when memory runs short; a Linux process gets none on its own, so the driver posts it.
inline constexpr const char* UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

enum UIInterfaceOrientation {
  UIInterfaceOrientationPortrait = 1,
  UIInterfaceOrientationPortraitUpsideDown = 2,
  UIInterfaceOrientationLandscapeLeft = 4,
  UIInterfaceOrientationLandscapeRight = 3,
};

inline bool UIInterfaceOrientationIsLandscape(UIInterfaceOrientation o) {
  return o == UIInterfaceOrientationLandscapeLeft || o == UIInterfaceOrientationLandscapeRight;
}

// The main screen as a person sees it with the interface in `orientation`: its bounds, width and
// height swapped in a landscape orientation (480 x 320 for a phone). The headless device lays a
// turned interface out in these, in place of the platform's rotated root view.
CGRect UIScreenBoundsForInterfaceOrientation(UIInterfaceOrientation orientation);

enum UIStatusBarStyle {
  UIStatusBarStyleDefault = 0,
  UIStatusBarStyleBlackTranslucent = 1,
  UIStatusBarStyleBlackOpaque = 2,
};

enum UIApplicationState {
  UIApplicationStateActive = 0,
  UIApplicationStateInactive = 1,
  UIApplicationStateBackground = 2,
};

enum UIRemoteNotificationType : unsigned {
  UIRemoteNotificationTypeNone = 0,
  UIRemoteNotificationTypeBadge = 1 << 0,
  UIRemoteNotificationTypeSound = 1 << 1,
  UIRemoteNotificationTypeAlert = 1 << 2,
  UIRemoteNotificationTypeNewsstandContentAvailability = 1 << 3,
};

// The launch option that holds the payload of the remote notification the app was opened from.
inline constexpr const char* UIApplicationLaunchOptionsRemoteNotificationKey =
    "UIApplicationLaunchOptionsRemoteNotificationKey";

using UIBackgroundTaskIdentifier = std::uint64_t;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

// The application's life-cycle callbacks. Every method is optional; those whose answer matters
// say "not answered" by default.
class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;
  virtual bool applicationDidFinishLaunchingWithOptions(UIApplication&, const Value::Dictionary&) {
    return true;
  }
  virtual void applicationDidBecomeActive(UIApplication&) {}
  virtual void applicationWillResignActive(UIApplication&) {}
  virtual void applicationDidEnterBackground(UIApplication&) {}
  virtual void applicationWillEnterForeground(UIApplication&) {}
  virtual void applicationWillTerminate(UIApplication&) {}
  virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                           const Data&) {}
  virtual void applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication&,
                                                                           const Error&) {}
  virtual void applicationDidReceiveRemoteNotification(UIApplication&, const Value::Dictionary&) {}
  virtual void applicationDidReceiveLocalNotification(UIApplication&, const UILocalNotification&) {}
  // Whether the URL was taken; unanswered means no.
  virtual bool applicationOpenURLSourceApplicationAnnotation(UIApplication&, const NSURL&,
                                                             const std::string&, const Value&) {
    return false;
  }
};

// The running application (UIApplication). Headless it is the device's record of what the app
// asked of the system: badge, status bar, URLs opened in other apps, push registration, local
// notifications and background tasks. Main thread only.
class UIApplication {
 public:
  static UIApplication& sharedApplication();

  // Not owned; whoever sets it clears it before the delegate goes away.
  UIApplicationDelegate* delegate = nullptr;
  long applicationIconBadgeNumber = 0;
  bool networkActivityIndicatorVisible = false;
  bool idleTimerDisabled = false;
  UIApplicationState applicationState = UIApplicationStateActive;

  UIStatusBarStyle statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(UIStatusBarStyle style, bool animated = false);
  bool statusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool hidden, bool animated = false);
  UIInterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }
  void setStatusBarOrientation(UIInterfaceOrientation orientation, bool animated = false);
  TimeInterval statusBarOrientationAnimationDuration() const { return 0.3; }
  // The status bar in portrait screen points: 20 points along the edge that is on top in
  // statusBarOrientation (so 20 wide in landscape); zero when hidden.
  CGRect statusBarFrame() const;

  std::shared_ptr<UIWindow> keyWindow() const;
  std::vector<std::shared_ptr<UIWindow>> windows() const;

  // URLs. A URL can be opened when an installed app handles its scheme (case-insensitive).
  // http, https, mailto, tel and sms are installed from the start; tests install more.
  using URLHandler = std::function<bool(const NSURL& url)>;
  bool canOpenURL(const NSURL& url) const;
  // Hands the URL to the scheme's handler and records it; false when no app takes it.
  bool openURL(const NSURL& url);
  void registerURLScheme(const std::string& scheme, URLHandler handler);
  void unregisterURLScheme(const std::string& scheme);
  // Every URL handed to another app, in order.
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }

  // Remote notifications: the request is recorded; the token arrives through the driver.
  void registerForRemoteNotificationTypes(unsigned types);
  unsigned enabledRemoteNotificationTypes() const { return remoteTypes_; }
  const std::vector<unsigned>& remoteNotificationRegistrations() const {
    return remoteRegistrations_;
  }

  // Local notifications: a copy of each is kept.
  void scheduleLocalNotification(const UILocalNotification& notification);
  void presentLocalNotificationNow(const UILocalNotification& notification);
  // Removes the scheduled notifications equal to `notification`.
  void cancelLocalNotification(const UILocalNotification& notification);
  void cancelAllLocalNotifications();
  std::vector<UILocalNotification> scheduledLocalNotifications() const;
  std::vector<UILocalNotification> presentedLocalNotifications() const;

  // Background tasks: ids start at 1; ending an unknown id does nothing.
  UIBackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(
      std::function<void()> handler);
  void endBackgroundTask(UIBackgroundTaskIdentifier identifier);
  std::vector<UIBackgroundTaskIdentifier> activeBackgroundTasks() const;
  // Runs the expiration handlers of the tasks still active (the system's time ran out).
  void expireBackgroundTasks();

  // Test hook: everything back to the start state.
  static void resetForTesting();

 private:
  UIApplication();

  UIStatusBarStyle statusBarStyle_ = UIStatusBarStyleDefault;
  bool statusBarHidden_ = false;
  UIInterfaceOrientation statusBarOrientation_ = UIInterfaceOrientationPortrait;
  std::map<std::string, URLHandler> schemes_;
  std::vector<std::string> openedURLs_;
  unsigned remoteTypes_ = 0;
  std::vector<unsigned> remoteRegistrations_;
  std::vector<std::shared_ptr<UILocalNotification>> scheduled_;
  std::vector<std::shared_ptr<UILocalNotification>> presented_;
  std::map<UIBackgroundTaskIdentifier, std::function<void()>> backgroundTasks_;
  UIBackgroundTaskIdentifier nextBackgroundTask_ = 1;
};

}  // namespace lumra
