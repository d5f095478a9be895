#pragma once

#include <atomic>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Guarded.h"

namespace lumra {

// The status bar's height in points, when it shows.
inline constexpr CGFloat kUIStatusBarHeight = 20;

// The device's display. Headless, it is only its configuration: the scale and the bounds in
// points, starting as an iPhone 4S screen (320 by 480 points at scale 2). A device can also be
// configured without a main screen. Safe to read and set from any thread.
class UIScreen {
 public:
  // The main screen, or nullptr when the device is configured without one.
  static UIScreen* mainScreen();
  // Headless device configuration: whether there is a main screen at all.
  static void setHasMainScreen(bool present);

  // Device pixels per point: 1.0, or 2.0 on a Retina display.
  CGFloat scale() const;
  void setScale(CGFloat scale);
  // The screen in points, origin at zero, in portrait.
  CGRect bounds() const;
  void setBounds(CGRect bounds);
  // The part of the screen left to the application: the bounds less the 20-point status bar at
  // the top, in portrait.
  CGRect applicationFrame() const;

  // Test hook: puts the main screen back to its start configuration, present.
  static void resetForTesting();

 private:
  UIScreen() = default;
  static UIScreen& instance();

  struct Configuration {
    CGFloat scale = 2.0;
    CGRect bounds = CGRectMake(0, 0, 320, 480);
  };

  static std::atomic<bool> present_;
  Guarded<Configuration> configuration_;
};

}  // namespace lumra
