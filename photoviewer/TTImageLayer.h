#pragma once

#include <functional>
#include <memory>

#include "platform/QuartzCore/CALayer.h"

namespace lumra {

class UIImage;

// The layer behind the photo page view: it shows the view's current picture as its contents.
class TTImageLayer : public CALayer {
 public:
  // The picture of the view it backs, which sets this and clears it before it goes; empty: the
  // layer displays as any layer.
  std::function<std::shared_ptr<UIImage>()> override;

  void display() override;
};

}  // namespace lumra
