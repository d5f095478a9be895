/*
 * Answers device and orientation questions from the shared application, screen and device; turns
 * URL error codes and settings keys into display text; builds resource paths that refuse any ".."
 * component; and keeps a lock-guarded count of running network loads. The orientation helpers read
 * the status bar's orientation on each call, not their argument. The network pair must be called
 * in matching starts and stops for the activity indicator to follow the loads.
 */
#include "photoviewer/TTGlobal.h"

#include <mutex>
#include <numbers>

#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSURLConnection.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIScreen.h"

namespace lumra {

namespace {

// Splits on '/' and compares each component with "..", including an empty one after a trailing
// slash. "a/../b" and "a/.." give true, while "..." and "a..b" give false. The loop ends once
// start passes the end, at path.size() + 1.
bool ttGlobalHasParentComponent(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> ttGlobalJoin(const std::string& folder, std::string_view relativePath) {
  if (ttGlobalHasParentComponent(relativePath)) return std::nullopt;
  return StringByAppendingPathComponent(folder, std::string(relativePath));
}

bool ttGlobalIsPortrait(int orientation) { return orientation == 1 || orientation == 2; }

struct TTNetworkCounter {
  std::mutex mutex;
  int count = 0;
};

// Created on first use. A function-local static is initialised thread-safely, so that first call
// may come from any thread.
TTNetworkCounter& ttNetworkCounter() {
  static NoDestructor<TTNetworkCounter> counter;
  return *counter;
}

}  // namespace

bool isPadDevice() { return UIDeviceIsPad(); }

int interfaceOrientation() { return UIApplication::sharedApplication().statusBarOrientation(); }

int currentInterfaceOrientation() {
  const int orientation = interfaceOrientation();
  // A reported 0 is read as 1, so callers never see 0.
  return orientation == 0 ? 1 : orientation;
}

bool isSupportedOrientation(int orientation) {
  if (isPadDevice()) return true;
  return orientation == 1 || orientation == 3 || orientation == 4;
}

CGFloat topBarsHeight() {
  const CGRect frame = UIApplication::sharedApplication().statusBarFrame();
  if (ttGlobalIsPortrait(interfaceOrientation())) return frame.size.height + 44;
  // In landscape, the width of the status bar frame is taken as its thickness.
  return frame.size.width + (isPadDevice() ? 44 : 33);
}

CGFloat toolbarHeightForOrientation(int /*orientation*/) {
  // The status bar's orientation decides, as the viewer always passes the current one.
  if (ttGlobalIsPortrait(interfaceOrientation()) || isPadDevice()) return 44;
  return 33;
}

CGRect screenBoundsForOrientation(int /*orientation*/) {
  const UIScreen* screen = UIScreen::mainScreen();
  // With no main screen, the result is a zero rect.
  CGRect bounds = screen ? screen->bounds() : CGRectZero;
  const int current = interfaceOrientation();
  if (current == 3 || current == 4) std::swap(bounds.size.width, bounds.size.height);
  return bounds;
}

CGAffineTransform rotateTransformForOrientation(int orientation) {
  switch (orientation) {
    case 2:
      return CGAffineTransformMakeRotation(-std::numbers::pi);
    case 3:
      return CGAffineTransformMakeRotation(std::numbers::pi / 2);
    case 4:
      return CGAffineTransformMakeRotation(3 * std::numbers::pi / 2);
    default:
      return CGAffineTransformIdentity;
  }
}

std::string localizedSettingsString(const std::string& key) {
  auto path = pathForBundleResource("Settings.bundle");
  if (!path) return key;
  // The key doubles as the default value, so a missing entry returns the key.
  return NSBundle(*path).localizedStringForKey(key, key, "");
}

std::string errorDescription(const Error& error) {
  // Only the two URL codes with their own text are told apart; every other URL code shares one
  // message.
  if (error.domain != NSURLErrorDomain) return localizedSettingsString("Error");
  switch (error.code) {
    case -1001:
      return localizedSettingsString("Connection Timed Out");
    case -1009:
      return localizedSettingsString("No Internet Connection");
    default:
      return localizedSettingsString("Connection Error");
  }
}

bool isBundleURL(std::string_view url) { return url.starts_with(kTTBundleURLPrefix); }

bool isDocumentsURL(std::string_view url) { return url.starts_with(kTTDocumentsURLPrefix); }

std::optional<std::string> pathForBundleResource(std::string_view relativePath) {
  return ttGlobalJoin(NSBundle::mainBundle()->resourcePath(), relativePath);
}

std::optional<std::string> pathForDocumentsResource(std::string_view relativePath) {
  // Read each time: the sandbox root is chosen at launch and tests swap it.
  auto documents = NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true);
  if (documents.empty()) return std::nullopt;
  return ttGlobalJoin(documents.front(), relativePath);
}

void networkRequestStarted() {
  auto& counter = ttNetworkCounter();
  std::lock_guard lock(counter.mutex);
  // The indicator is switched on only at the step from 0 to 1.
  if (counter.count == 0) UIApplication::sharedApplication().networkActivityIndicatorVisible = true;
  ++counter.count;
}

void networkRequestStopped() {
  auto& counter = ttNetworkCounter();
  std::lock_guard lock(counter.mutex);
  // A stop at 1 or 0 sets the count to 0 and hides the indicator, so the count never goes
  // negative: start, start, stop, stop gives 1 and then 0, and an extra stop stays at 0.
  if (counter.count <= 1) {
    counter.count = 0;
    UIApplication::sharedApplication().networkActivityIndicatorVisible = false;
  } else {
    --counter.count;
  }
}

int networkRequestCount() {
  auto& counter = ttNetworkCounter();
  std::lock_guard lock(counter.mutex);
  return counter.count;
}

}  // namespace lumra
