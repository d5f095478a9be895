#include "platform/UIKit/UIDevice.h"

#include <utility>

#include "platform/Foundation/NSNotificationCenter.h"

namespace lumra {

UIDevice& UIDevice::currentDevice() {
  static UIDevice device;
  return device;
}

std::string UIDevice::model() const { return facts_.get(&Facts::model); }

void UIDevice::setModel(std::string model) { facts_.set(&Facts::model, std::move(model)); }

std::string UIDevice::systemName() const { return facts_.get(&Facts::systemName); }

void UIDevice::setSystemName(std::string name) { facts_.set(&Facts::systemName, std::move(name)); }

std::string UIDevice::systemVersion() const { return facts_.get(&Facts::systemVersion); }

void UIDevice::setSystemVersion(std::string version) {
  facts_.set(&Facts::systemVersion, std::move(version));
}

UIUserInterfaceIdiom UIDevice::userInterfaceIdiom() const { return facts_.get(&Facts::idiom); }

void UIDevice::setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) {
  facts_.set(&Facts::idiom, idiom);
}

bool UIDevice::isMultitaskingSupported() const {
  return facts_.get(&Facts::multitaskingSupported);
}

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
  if (orientationObservers_ > 0) --orientationObservers_;
}

bool UIDevice::isGeneratingDeviceOrientationNotifications() const {
  std::lock_guard lock(orientationMutex_);
  return orientationObservers_ > 0;
}

void UIDevice::resetForTesting() {
  UIDevice& device = currentDevice();
  device.facts_.reset();
  std::lock_guard lock(device.orientationMutex_);
  device.orientation_ = UIDeviceOrientationUnknown;
  device.orientationObservers_ = 0;
}

}  // namespace lumra
