#pragma once

#include <memory>
#include <optional>

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

class TTImageStyle;
class UIImage;

// What a style asks of the view it draws for; both optional.
class TTStyleDelegate {
 public:
  virtual ~TTStyleDelegate() = default;
  // The image to draw; nullopt: not answered.
  virtual std::optional<std::shared_ptr<UIImage>> imageForLayerWithStyle(TTImageStyle&) {
    return std::nullopt;
  }
  // False: not answered.
  virtual bool drawInFrameWithContentMode(CGRect, int) { return false; }
};

}  // namespace lumra
