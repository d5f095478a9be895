#pragma once

#include <optional>

#include "platform/Foundation/NSHTTPURLResponse.h"
#include "platform/Foundation/NSURLProtectionSpace.h"

namespace lumra {

// A server asked for credentials (NSURLAuthenticationChallenge): the realm and the reply that
// asked. The connection sends none of its own accord: the load goes on without credentials and
// ends with the server's 401. Server-trust checks are never challenges here: certificates are
// always validated and a failure fails the load.
struct NSURLAuthenticationChallenge {
  NSURLProtectionSpace protectionSpace;
  long previousFailureCount = 0;
  std::optional<NSHTTPURLResponse> failureResponse;
};

}  // namespace lumra
