#pragma once

#include <string>

namespace lumra {

class WIFIReceive;

// What a fetch tells the screen, on the main thread. All optional.
class WIFIReceiveDelegate {
 public:
  virtual ~WIFIReceiveDelegate() = default;
  // The file is stored.
  virtual void WIFIReceiveSuccess(WIFIReceive& receive) {}
  // The fetch failed: 404, 2012 or 2013 with its text. Nothing of the file is left.
  virtual void WIFIReceiveErrCode(int code, const std::string& msg, WIFIReceive& receive) {}
  // Share of the file received, 0..1.
  virtual void WIFIReceiveProgress(float progress, WIFIReceive& receive) {}
};

}  // namespace lumra
