#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/CFNetwork/HTTPHeaders.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {

// The head of an HTTP reply as a URL load reports it (NSHTTPURLResponse).
struct NSHTTPURLResponse {
  NSURL URL;
  long statusCode = 0;
  HTTPHeaders allHeaderFields;

  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const {
    return allHeaderFields.value(field);
  }
};

}  // namespace lumra
