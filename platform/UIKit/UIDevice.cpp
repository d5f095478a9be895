#include "platform/UIKit/UIDevice.h"

#include <utility>

#include "platform/Foundation/NSNotificationCenter.h"

namespace lumra {

UIDevice& UIDevice::currentDevice() {
  static UIDevice device;
  return device;
}

std::string UIDevice::model() const {
  std::lock_guard lock(mutex_);
  return facts_.model;
}

void UIDevice::setModel(std::string model) {
  std::lock_guard lock(mutex_);
  facts_.model = std::move(model);
}

std::string UIDevice::systemName() const {
  std::lock_guard lock(mutex_);
  return facts_.systemName;
}

void UIDevice::setSystemName(std::string name) {
  std::lock_guard lock(mutex_);
  facts_.systemName = std::move(name);
}

std::string UIDevice::systemVersion() const {
  std::lock_guard lock(mutex_);
  return facts_.systemVersion;
}

void UIDevice::setSystemVersion(std::string version) {
  std::lock_guard lock(mutex_);
  facts_.systemVersion = std::move(version);
}

UIUserInterfaceIdiom UIDevice::userInterfaceIdiom() const {
  std::lock_guard lock(mutex_);
  return facts_.idiom;
}

void UIDevice::setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) {
  std::lock_guard lock(mutex_);
  facts_.idiom = idiom;
}

UIDeviceOrientation UIDevice::orientation() const {
  std::lock_guard lock(mutex_);
  return facts_.orientation;
}

void UIDevice::setOrientation(UIDeviceOrientation orientation) {
  bool notify;
  {
    std::lock_guard lock(mutex_);
    notify = facts_.orientation != orientation && facts_.orientationObservers > 0;
    facts_.orientation = orientation;
  }
  // Posted outside the lock: observers read the device.
  if (notify) {
    NSNotificationCenter::defaultCenter().postNotificationName(
        UIDeviceOrientationDidChangeNotification, this);
  }
}

void UIDevice::beginGeneratingDeviceOrientationNotifications() {
  std::lock_guard lock(mutex_);
  ++facts_.orientationObservers;
}

void UIDevice::endGeneratingDeviceOrientationNotifications() {
  std::lock_guard lock(mutex_);
  if (facts_.orientationObservers > 0) --facts_.orientationObservers;
}

bool UIDevice::isGeneratingDeviceOrientationNotifications() const {
  std::lock_guard lock(mutex_);
  return facts_.orientationObservers > 0;
}

void UIDevice::resetForTesting() {
  UIDevice& device = currentDevice();
  std::lock_guard lock(device.mutex_);
  device.facts_ = Facts{};
}

}  // namespace lumra
