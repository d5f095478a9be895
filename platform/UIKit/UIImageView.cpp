/*
 * A view that shows an image and ignores touches; built from an image it takes that image's point
 * size, and it sizes to and dumps that image.
 */
#include "platform/UIKit/UIImageView.h"

namespace lumra {

UIImageView::UIImageView(CGRect frame) : UIView(frame) { userInteractionEnabled = false; }

UIImageView::UIImageView(std::shared_ptr<UIImage> newImage)
    : UIView(newImage ? CGRect{CGPointZero, newImage->size} : CGRectZero),
      image(std::move(newImage)) {
  userInteractionEnabled = false;
}

CGSize UIImageView::sizeThatFits(CGSize size) const { return image ? image->size : size; }

std::vector<std::string> UIImageView::dumpAttributes() const {
  if (!image) return {};
  return {"image=" + image->dumpName()};
}

}  // namespace lumra
