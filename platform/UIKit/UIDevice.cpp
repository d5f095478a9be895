#include "platform/UIKit/UIDevice.h"

#include <utility>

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

void UIDevice::resetForTesting() {
  UIDevice& device = currentDevice();
  std::lock_guard lock(device.mutex_);
  device.facts_ = Facts{};
}

}  // namespace lumra
