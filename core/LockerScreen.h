#pragma once

namespace lumra {

// The passcode screen (the phone's and its tablet form) as the application delegate sees it. The
// account tools mix this into their controller class.
class LockerScreen {
 public:
  // The style that checks the passcode before the app may be used.
  static constexpr int kStyleVerify = 4;

  virtual ~LockerScreen() = default;
  virtual int style() const = 0;
};

}  // namespace lumra
