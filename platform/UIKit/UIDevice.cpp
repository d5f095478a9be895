/*
 * Implements the headless device singleton. Plain facts live in a guarded struct that is read and
 * written through member pointers, and the name is read from settings on every call. Orientation
 * and its observer count share a separate mutex. The identifier is read from a file under the home
 * directory, or is made and written there. A change of orientation posts a notification only while
 * begin calls outnumber end calls, and only after the lock is released.
 */
#include "platform/UIKit/UIDevice.h"

#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <utility>

#include "platform/Foundation/FileReplace.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSPathUtilities.h"

namespace lumra {

UIDevice& UIDevice::currentDevice() {
  // A function-local static is built once, on the first call, and the language makes that
  // initialization thread-safe.
  static UIDevice device;
  return device;
}

std::string UIDevice::name() const { return Settings::value(kDeviceNameSetting); }

std::string UIDevice::model() const { return facts_.get(&Facts::model); }

void UIDevice::setModel(std::string model) { facts_.set(&Facts::model, std::move(model)); }

std::string UIDevice::systemName() const { return facts_.get(&Facts::systemName); }

void UIDevice::setSystemName(std::string name) { facts_.set(&Facts::systemName, std::move(name)); }

std::string UIDevice::systemVersion() const { return facts_.get(&Facts::systemVersion); }

void UIDevice::setSystemVersion(std::string version) {
  facts_.set(&Facts::systemVersion, std::move(version));
}

namespace {

constexpr std::size_t kDeviceIdentifierLength = 40;

// Accepts only the form uniqueIdentifier writes: exactly 40 characters, each 0-9 or a-f. An
// upper-case hex digit fails, so such a stored value is replaced.
bool isDeviceIdentifier(const std::string& text) {
  if (text.size() != kDeviceIdentifierLength) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) ||
        std::isupper(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string UIDevice::uniqueIdentifier() const {
  // One mutex for every caller, so two threads cannot each find no file and write different
  // identifiers.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const std::string library = NSHomeDirectory() + "/Library";
  const std::string path = library + "/DeviceIdentifier";
  std::string stored;
  // A missing file, an empty first line or any other content falls through to making a new
  // identifier.
  if (std::ifstream in(path); in && std::getline(in, stored) && isDeviceIdentifier(stored)) {
    return stored;
  }
  // 20 random bytes, each printed as two hex digits, give the 40 characters.
  unsigned char bytes[kDeviceIdentifierLength / 2];
  // When no random bytes can be had, the result is empty and nothing is written.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  std::string made;
  for (unsigned char byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    made += hex;
  }
  // Creates the Library directory before the write.
  NSFileManager::defaultManager().createDirectoryAtPath(library, true);
  // A write cut short by a kill left its temporary file and no identifier.
  RemoveFileReplaceLeftovers(path);
  ReplaceFileContents(path, made, 0600, FileSync::kYes);
  return made;
}

UIUserInterfaceIdiom UIDevice::userInterfaceIdiom() const { return facts_.get(&Facts::idiom); }

void UIDevice::setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) {
  facts_.set(&Facts::idiom, idiom);
}

bool UIDevice::isMultitaskingSupported() const { return facts_.get(&Facts::multitaskingSupported); }

void UIDevice::setMultitaskingSupported(bool supported) {
  facts_.set(&Facts::multitaskingSupported, supported);
}

UIDeviceOrientation UIDevice::orientation() const {
  std::lock_guard lock(orientationMutex_);
  return orientation_;
}

void UIDevice::setOrientation(UIDeviceOrientation orientation) {
  bool notify;
  {
    std::lock_guard lock(orientationMutex_);
    // Notifies only on a real change: setting Portrait twice in a row posts at most once.
    notify = orientation_ != orientation && orientationObservers_ > 0;
    orientation_ = orientation;
  }
  // Posted outside the lock: observers read the device.
  if (notify) {
    NSNotificationCenter::defaultCenter().postNotificationName(
        UIDeviceOrientationDidChangeNotification, this);
  }
}

void UIDevice::beginGeneratingDeviceOrientationNotifications() {
  std::lock_guard lock(orientationMutex_);
  ++orientationObservers_;
}

void UIDevice::endGeneratingDeviceOrientationNotifications() {
  std::lock_guard lock(orientationMutex_);
  // Extra end calls are ignored, so the count never goes negative and a later begin still turns
  // notifications on.
  if (orientationObservers_ > 0) --orientationObservers_;
}

bool UIDevice::isGeneratingDeviceOrientationNotifications() const {
  std::lock_guard lock(orientationMutex_);
  return orientationObservers_ > 0;
}

// Clears the observer count too, whatever begin calls are still unmatched.
void UIDevice::resetForTesting() {
  UIDevice& device = currentDevice();
  device.facts_.reset();
  std::lock_guard lock(device.orientationMutex_);
  device.orientation_ = UIDeviceOrientationUnknown;
  device.orientationObservers_ = 0;
}

}  // namespace lumra
