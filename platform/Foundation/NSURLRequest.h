#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/CFNetwork/HTTPHeaders.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {

// Cache policies, with the platform's values. This platform keeps no URL cache, so every policy
// loads from the network.
enum NSURLRequestCachePolicy {
  NSURLRequestUseProtocolCachePolicy = 0,
  NSURLRequestReloadIgnoringLocalCacheData = 1,
  NSURLRequestReturnCacheDataElseLoad = 2,
  NSURLRequestReturnCacheDataDontLoad = 3,
};

// A URL load request (NSMutableURLRequest): what NSURLConnection sends.
class NSURLRequest {
 public:
  explicit NSURLRequest(NSURL url,
                        NSURLRequestCachePolicy cachePolicy = NSURLRequestUseProtocolCachePolicy,
                        TimeInterval timeoutInterval = 60)
      : URL(std::move(url)), cachePolicy(cachePolicy), timeoutInterval(timeoutInterval) {}

  NSURL URL;
  NSURLRequestCachePolicy cachePolicy;
  // Seconds without progress after which the load fails.
  TimeInterval timeoutInterval;
  std::string HTTPMethod = "GET";
  Data HTTPBody;
  // Send the stored cookies for the URL and store the cookies the reply sets.
  bool HTTPShouldHandleCookies = true;

  void setValueForHTTPHeaderField(std::string value, std::string_view field) {
    headers_.set(field, std::move(value));
  }
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const {
    return headers_.value(field);
  }
  const HTTPHeaders& allHTTPHeaderFields() const { return headers_; }

 private:
  HTTPHeaders headers_;
};

}  // namespace lumra
