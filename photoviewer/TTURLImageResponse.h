#pragma once

#include <memory>

#include "photoviewer/TTURLResponse.h"

namespace lumra {

// Error domain and code of a body that is no picture.
inline constexpr const char* kTTNetworkErrorDomain = "three20.network";
inline constexpr long kTTNetworkErrorCodeInvalidImage = 100;

// Makes a picture of what a request loaded and files it in the shared cache's memory.
class TTURLImageResponse : public TTURLResponse {
 public:
  std::optional<Error> requestProcessResponseData(TTURLRequest& request,
                                                  const NSHTTPURLResponse* response,
                                                  const TTURLResponseData& data) override;

  const std::shared_ptr<UIImage>& image() const { return image_; }

 private:
  std::shared_ptr<UIImage> image_;
};

}  // namespace lumra
