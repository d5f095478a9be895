#include "platform/UIKit/UIDevice.h"

#include <utility>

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

void UIDevice::resetForTesting() { currentDevice().facts_.reset(); }

}  // namespace lumra
