#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/CFNetwork/HTTPHeaders.h"
#include "platform/Foundation/NSString.h"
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
  // The Content-Type without its parameters, trimmed and lower-cased; "" when there is none.
  std::string MIMEType() const {
    std::string type = allHeaderFields.value("Content-Type").value_or("");
    type = type.substr(0, type.find(';'));
    const auto first = type.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return ASCIILowercase(type.substr(first, type.find_last_not_of(" \t") - first + 1));
  }
};

}  // namespace lumra
