#pragma once

#include <memory>

#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

// Shows an image. Made with an image, it takes the image's size.
class UIImageView : public UIView {
 public:
  explicit UIImageView(CGRect frame = CGRectZero);
  explicit UIImageView(std::shared_ptr<UIImage> image);
  const char* className() const override { return "UIImageView"; }

  std::shared_ptr<UIImage> image;
  std::shared_ptr<UIImage> highlightedImage;
  bool highlighted = false;

  CGSize sizeThatFits(CGSize size) const override;
  std::vector<std::string> dumpAttributes() const override;
};

}  // namespace lumra
