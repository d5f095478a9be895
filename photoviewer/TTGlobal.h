#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/CoreGraphics/CGAffineTransform.h"
#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Error.h"

namespace lumra {

// Device and orientation facts of the viewer. Orientations are the platform's integers:
// 1 portrait, 2 upside down, 3 and 4 landscape. Main thread.
bool isPadDevice();
// The status bar's orientation as reported, and the same with 0 read as portrait.
int interfaceOrientation();
int currentInterfaceOrientation();
// A tablet takes every orientation; a phone 1, 3 and 4.
bool isSupportedOrientation(int orientation);
// Status bar plus a 44-point bar (33 on a phone in landscape).
CGFloat topBarsHeight();
CGFloat toolbarHeightForOrientation(int orientation);
// The screen bounds, width and height swapped while the status bar is in landscape.
CGRect screenBoundsForOrientation(int orientation);
// 2: -pi, 3: pi/2, 4: 3pi/2, anything else the identity.
CGAffineTransform rotateTransformForOrientation(int orientation);

// The text for key in the bundle's "Settings.bundle" strings; the key itself when absent.
std::string localizedSettingsString(const std::string& key);
// A user text for a loading error: time-out, no connection, other URL errors, other domains.
std::string errorDescription(const Error& error);

// The two local URL forms of the picture cache: "bundle://" + a resource of the application
// bundle, "documents://" + a path under Documents. Exact prefixes only.
inline constexpr std::string_view kTTBundleURLPrefix = "bundle://";
inline constexpr std::string_view kTTDocumentsURLPrefix = "documents://";
bool isBundleURL(std::string_view url);
bool isDocumentsURL(std::string_view url);

// The bundle's resource folder (or Documents) joined with relativePath, sub-folders kept.
// nullopt when relativePath has a ".." component: these paths come from server replies and must
// not leave their folder.
std::optional<std::string> pathForBundleResource(std::string_view relativePath);
std::optional<std::string> pathForDocumentsResource(std::string_view relativePath);

// The count of running picture loads behind the status bar's activity indicator, safe from any
// thread: the indicator shows on the first start and hides when the count falls to zero (a stop
// without a start leaves zero).
void networkRequestStarted();
void networkRequestStopped();
// The count now.
int networkRequestCount();

}  // namespace lumra
