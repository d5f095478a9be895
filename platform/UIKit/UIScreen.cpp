#include "platform/UIKit/UIScreen.h"

namespace lumra {

std::atomic<bool> UIScreen::present_{true};

UIScreen& UIScreen::instance() {
  static UIScreen screen;
  return screen;
}

UIScreen* UIScreen::mainScreen() { return present_.load() ? &instance() : nullptr; }

void UIScreen::setHasMainScreen(bool present) { present_.store(present); }

CGFloat UIScreen::scale() const {
  std::lock_guard lock(mutex_);
  return configuration_.scale;
}

void UIScreen::setScale(CGFloat scale) {
  std::lock_guard lock(mutex_);
  configuration_.scale = scale;
}

CGRect UIScreen::bounds() const {
  std::lock_guard lock(mutex_);
  return configuration_.bounds;
}

void UIScreen::setBounds(CGRect bounds) {
  std::lock_guard lock(mutex_);
  configuration_.bounds = bounds;
}

CGRect UIScreen::applicationFrame() const {
  constexpr CGFloat kStatusBarHeight = 20;
  CGRect frame = bounds();
  frame.origin.y += kStatusBarHeight;
  frame.size.height -= kStatusBarHeight;
  return frame;
}

void UIScreen::resetForTesting() {
  UIScreen& screen = instance();
  {
    std::lock_guard lock(screen.mutex_);
    screen.configuration_ = Configuration{};
  }
  present_.store(true);
}

}  // namespace lumra
