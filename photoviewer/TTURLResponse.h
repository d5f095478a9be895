#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"

namespace lumra {

class TTURLRequest;
class UIImage;
struct NSHTTPURLResponse;

// What a request's response object is handed: an image the memory cache answered with, a body,
// or nothing usable (a missing local file).
using TTURLResponseData = std::variant<std::monostate, std::shared_ptr<UIImage>, Data>;

// Turns what a request loaded into the caller's object.
class TTURLResponse {
 public:
  virtual ~TTURLResponse() = default;
  // response is null for cache and "data:" answers. An error stops the request.
  virtual std::optional<Error> requestProcessResponseData(TTURLRequest& request,
                                                          const NSHTTPURLResponse* response,
                                                          const TTURLResponseData& data) = 0;
  // For a reply whose status is an error: the error to report, or nullopt to let the queue
  // report the status itself.
  virtual std::optional<Error> requestProcessErrorResponseData(TTURLRequest&,
                                                               const NSHTTPURLResponse*,
                                                               const TTURLResponseData&) {
    return std::nullopt;
  }
};

}  // namespace lumra
