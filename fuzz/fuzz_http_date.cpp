// Dates in HTTP headers (Date, Last-Modified, Expires) in each of their three forms.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Foundation/HTTPDate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::optional<lumra::Date> date = lumra::parseHTTPDate(text)) lumra::formatHTTPDate(*date);
  return 0;
}
