#pragma once

#include <map>
#include <string>

namespace lumra {

class WIFISend;

// What an offer being built tells the screen. All optional.
class WIFISendDelegate {
 public:
  virtual ~WIFISendDelegate() = default;
  // The offer of count files is being built (on the main thread; the builder waits for it).
  virtual void WIFISendBegan(WIFISend& send, int count) {}
  // The FileShareReq arguments, inToken apart (send.token); on the building thread.
  virtual void WIFISendReady(WIFISend& send, const std::map<std::string, std::string>& params) {}
  // A file could not be offered (2014); on the main thread.
  virtual void WIFISendErrCode(int code, const std::string& msg, WIFISend& send) {}
};

}  // namespace lumra
