// Links a page navigates to: the native calls of the web-page bridge, from any URL text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Foundation/NSURL.h"
#include "share/BridgeViewController.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (std::optional<lumra::NSURL> url = lumra::NSURL::URLWithString(text)) {
    lumra::BridgeViewController::nativeCallForURL(*url);
  }
  return 0;
}
