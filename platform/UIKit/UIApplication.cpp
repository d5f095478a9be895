/*
 * The shared application object records what the app asks of the system: status bar settings, URLs
 * handed to scheme handlers, push registration requests, copies of local notifications and
 * background tasks with their expiration handlers. sharedApplication hands out one function-local
 * instance, and resetForTesting restores it by assigning a freshly constructed one, which
 * reinstalls the default schemes. Every scheme is lowercased before it is stored or looked up, so
 * registration and lookup agree whatever the case. Window queries pass straight to UIWindow, and
 * the screen geometry helpers fall back to 320 x 480 when there is no main screen.
 */
#include "platform/UIKit/UIApplication.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UILocalNotification.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

UIApplication::UIApplication() {
  // "itms-apps" is the store's: opening it is only recorded.
  for (const char* scheme : {"http", "https", "mailto", "tel", "sms", "itms-apps"}) {
    // Each default scheme gets a handler that accepts every URL, so openURL on one records the URL
    // and returns true.
    schemes_[scheme] = [](const NSURL&) { return true; };
  }
}

UIApplication& UIApplication::sharedApplication() {
  static UIApplication application;
  return application;
}

// Assigning a new instance, rather than replacing the static, keeps earlier references from
// sharedApplication valid. It also clears the delegate, the badge, every recorded list and the
// background task counter.
void UIApplication::resetForTesting() { sharedApplication() = UIApplication(); }

// The animated flag is ignored here and in the two setters below; the change takes effect at once.
void UIApplication::setStatusBarStyle(UIStatusBarStyle style, bool) { statusBarStyle_ = style; }

void UIApplication::setStatusBarHidden(bool hidden, bool) { statusBarHidden_ = hidden; }

void UIApplication::setStatusBarOrientation(UIInterfaceOrientation orientation, bool) {
  statusBarOrientation_ = orientation;
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const { return UIWindow::keyWindow(); }

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
  return UIWindow::windows();
}

bool UIApplication::canOpenURL(const NSURL& url) const {
  return url.scheme() && schemes_.count(ASCIILowercase(*url.scheme())) > 0;
}

bool UIApplication::openURL(const NSURL& url) {
  if (!url.scheme()) return false;
  auto it = schemes_.find(ASCIILowercase(*url.scheme()));
  if (it == schemes_.end()) return false;
  // The handler is copied before the call so that it stays alive if it unregisters or replaces its
  // own scheme while running.
  URLHandler handler = it->second;
  // The URL is recorded before the handler runs, so it appears in openedURLs even when the handler
  // returns false. An empty handler counts as taking the URL.
  openedURLs_.push_back(url.absoluteString());
  return handler ? handler(url) : true;
}

void UIApplication::registerURLScheme(const std::string& scheme, URLHandler handler) {
  schemes_[ASCIILowercase(scheme)] = std::move(handler);
}

void UIApplication::unregisterURLScheme(const std::string& scheme) {
  schemes_.erase(ASCIILowercase(scheme));
}

void UIApplication::registerForRemoteNotificationTypes(unsigned types) {
  remoteTypes_ = types;
  // The enabled types are overwritten by the latest request, while every request is appended to
  // the history.
  remoteRegistrations_.push_back(types);
}

void UIApplication::scheduleLocalNotification(const UILocalNotification& notification) {
  scheduled_.push_back(std::make_shared<UILocalNotification>(notification));
}

void UIApplication::presentLocalNotificationNow(const UILocalNotification& notification) {
  presented_.push_back(std::make_shared<UILocalNotification>(notification));
}

void UIApplication::cancelLocalNotification(const UILocalNotification& notification) {
  // Removes every equal entry, not just the first, comparing by value, so a copy of a scheduled
  // notification cancels it. Presented notifications are left alone.
  std::erase_if(scheduled_, [&](const auto& kept) { return *kept == notification; });
}

void UIApplication::cancelAllLocalNotifications() { scheduled_.clear(); }

std::vector<UILocalNotification> UIApplication::scheduledLocalNotifications() const {
  std::vector<UILocalNotification> result;
  for (const auto& kept : scheduled_) result.push_back(*kept);
  return result;
}

std::vector<UILocalNotification> UIApplication::presentedLocalNotifications() const {
  std::vector<UILocalNotification> result;
  for (const auto& kept : presented_) result.push_back(*kept);
  return result;
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithExpirationHandler(
    std::function<void()> handler) {
  // Ids count up from 1 within one instance, so UIBackgroundTaskInvalid (0) never names a task.
  // Ids are not reused until a reset.
  UIBackgroundTaskIdentifier id = nextBackgroundTask_++;
  backgroundTasks_[id] = std::move(handler);
  return id;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier) {
  backgroundTasks_.erase(identifier);
}

std::vector<UIBackgroundTaskIdentifier> UIApplication::activeBackgroundTasks() const {
  std::vector<UIBackgroundTaskIdentifier> ids;
  // The map is ordered, so the ids come back in ascending order.
  for (const auto& entry : backgroundTasks_) ids.push_back(entry.first);
  return ids;
}

void UIApplication::expireBackgroundTasks() {
  // The handlers are copied out first because a handler may call endBackgroundTask, which would
  // erase from the map during iteration. Expiry does not remove tasks; they stay active until they
  // are ended.
  std::vector<std::function<void()>> handlers;
  for (const auto& entry : backgroundTasks_) handlers.push_back(entry.second);
  for (const auto& handler : handlers) {
    if (handler) handler();
  }
}

CGRect UIScreenBoundsForInterfaceOrientation(UIInterfaceOrientation orientation) {
  const UIScreen* screen = UIScreen::mainScreen();
  // Example: on the fallback screen, a landscape orientation gives 480 x 320 and keeps the origin.
  CGRect bounds = screen ? screen->bounds() : CGRectMake(0, 0, 320, 480);
  if (UIInterfaceOrientationIsLandscape(orientation)) {
    std::swap(bounds.size.width, bounds.size.height);
  }
  return bounds;
}

CGRect UIApplication::statusBarFrame() const {
  // The frame uses the unswapped portrait bounds. On 320 x 480, LandscapeRight gives (300, 0, 20,
  // 480) and PortraitUpsideDown gives (0, 460, 320, 20).
  if (statusBarHidden_) return CGRectZero;
  const UIScreen* screen = UIScreen::mainScreen();
  const CGRect bounds = screen ? screen->bounds() : CGRectMake(0, 0, 320, 480);
  const CGFloat width = bounds.size.width, height = bounds.size.height;
  switch (statusBarOrientation_) {
    case UIInterfaceOrientationPortraitUpsideDown:
      return CGRectMake(0, height - 20, width, 20);
    case UIInterfaceOrientationLandscapeLeft:
      return CGRectMake(0, 0, 20, height);
    case UIInterfaceOrientationLandscapeRight:
      return CGRectMake(width - 20, 0, 20, height);
    default:
      return CGRectMake(0, 0, width, 20);
  }
}

}  // namespace lumra
