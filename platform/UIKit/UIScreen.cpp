/*
 * Holds one process-wide screen whose scale and bounds live in a Guarded configuration, beside an
 * atomic flag that decides whether mainScreen hands the screen out at all.
 */
#include "platform/UIKit/UIScreen.h"

namespace lumra {

std::atomic<bool> UIScreen::present_{true};

UIScreen& UIScreen::instance() {
  static UIScreen screen;
  return screen;
}

UIScreen* UIScreen::mainScreen() { return present_.load() ? &instance() : nullptr; }

void UIScreen::setHasMainScreen(bool present) { present_.store(present); }

CGFloat UIScreen::scale() const { return configuration_.get(&Configuration::scale); }

void UIScreen::setScale(CGFloat scale) { configuration_.set(&Configuration::scale, scale); }

CGRect UIScreen::bounds() const { return configuration_.get(&Configuration::bounds); }

void UIScreen::setBounds(CGRect bounds) { configuration_.set(&Configuration::bounds, bounds); }

CGRect UIScreen::applicationFrame() const {
  CGRect frame = bounds();
  // With the start bounds of 320 by 480, this yields origin y 20 and height 460.
  frame.origin.y += kUIStatusBarHeight;
  frame.size.height -= kUIStatusBarHeight;
  return frame;
}

void UIScreen::resetForTesting() {
  instance().configuration_.reset();
  present_.store(true);
}

}  // namespace lumra
