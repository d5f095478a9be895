#pragma once

#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

// The device rules every screen of the hot-share tab follows.
namespace HotShareLayout {

inline bool isPad() { return UIDeviceIsPad(); }

// A tablet turns every way; a phone stays upright.
inline bool shouldAutorotate(UIInterfaceOrientation orientation) {
  return isPad() || orientation == UIInterfaceOrientationPortrait;
}

}  // namespace HotShareLayout
}  // namespace lumra
