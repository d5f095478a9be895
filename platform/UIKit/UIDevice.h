#pragma once

#include <mutex>
#include <string>

#include "platform/Foundation/Guarded.h"
#include "platform/Foundation/Settings.h"

namespace lumra {

enum UIDeviceOrientation {
  UIDeviceOrientationUnknown = 0,
  UIDeviceOrientationPortrait = 1,
  UIDeviceOrientationPortraitUpsideDown = 2,
  UIDeviceOrientationLandscapeLeft = 3,
  UIDeviceOrientationLandscapeRight = 4,
  UIDeviceOrientationFaceUp = 5,
  UIDeviceOrientationFaceDown = 6,
};

// Posted (object: the device) when the device turns while orientation notifications are on.
inline constexpr const char* UIDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";

// The name the owner gave the device, as peers on the local network see it; read on every call.
inline constexpr SettingKey kDeviceNameSetting{"device.name", "iPhone", false};

enum UIUserInterfaceIdiom {
  UIUserInterfaceIdiomPhone = 0,
  UIUserInterfaceIdiomPad = 1,
};

// The device the app runs on. A headless process has no hardware to ask, so these facts are the
// configuration of the headless device: they start as an iPhone and tests or the runner set them
// (a tablet, another system version). Safe to read and set from any thread.
class UIDevice {
 public:
  static UIDevice& currentDevice();

  // The device's name (the setting kDeviceNameSetting).
  std::string name() const;
  // "iPhone", "iPod touch" or "iPad".
  std::string model() const;
  void setModel(std::string model);
  // "iPhone OS".
  std::string systemName() const;
  void setSystemName(std::string name);
  // For example "6.1".
  std::string systemVersion() const;
  void setSystemVersion(std::string version);
  UIUserInterfaceIdiom userInterfaceIdiom() const;
  void setUserInterfaceIdiom(UIUserInterfaceIdiom idiom);
  // The device's identifier: 40 lower-case hexadecimal digits, random, made once per install
  // and kept in the sandbox (Library/DeviceIdentifier, mode 0600), so it names this install and
  // no hardware.
  std::string uniqueIdentifier() const;
  bool isMultitaskingSupported() const;
  void setMultitaskingSupported(bool supported);

  // Unknown until the device is turned.
  UIDeviceOrientation orientation() const;
  // Turns the device: while orientation notifications are generated, posts
  // UIDeviceOrientationDidChangeNotification on the calling thread when the orientation changed.
  void setOrientation(UIDeviceOrientation orientation);
  // Orientation notifications are on while begin calls outnumber end calls.
  void beginGeneratingDeviceOrientationNotifications();
  void endGeneratingDeviceOrientationNotifications();
  bool isGeneratingDeviceOrientationNotifications() const;

  // Test hook: puts every fact of the current device back to its start value.
  static void resetForTesting();

 private:
  UIDevice() = default;

  // The start values: an iPhone 4S on its system of the time.
  struct Facts {
    std::string model = "iPhone";
    std::string systemName = "iPhone OS";
    std::string systemVersion = "6.1";
    UIUserInterfaceIdiom idiom = UIUserInterfaceIdiomPhone;
    bool multitaskingSupported = true;
  };

  Guarded<Facts> facts_;
  // The orientation and its notification switch change together, under their own lock.
  mutable std::mutex orientationMutex_;
  UIDeviceOrientation orientation_ = UIDeviceOrientationUnknown;
  int orientationObservers_ = 0;
};

// Whether the app runs on a tablet: the one test every tablet-or-phone layout decision makes.
inline bool UIDeviceIsPad() {
  return UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiomPad;
}

}  // namespace lumra
