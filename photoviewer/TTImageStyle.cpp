#include "photoviewer/TTImageStyle.h"

#include <algorithm>

#include "photoviewer/TTCategory.h"
#include "photoviewer/TTStyleDelegate.h"
#include "photoviewer/TTURLCache.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra {

std::shared_ptr<TTImageStyle> TTImageStyle::styleWithImageURL(const std::string& /*imageURL*/,
                                                              std::shared_ptr<UIImage> defaultImage,
                                                              int contentMode, CGSize size,
                                                              TTStyleDelegate* delegate) {
  auto style = std::make_shared<TTImageStyle>(delegate);
  style->defaultImage = std::move(defaultImage);
  style->contentMode = contentMode;
  style->size = size;
  return style;
}

std::shared_ptr<UIImage> TTImageStyle::image() {
  if (!image_ && !imageURL.empty()) image_ = TTURLCache::sharedCache()->imageForURL(imageURL);
  return image_;
}

std::shared_ptr<UIImage> TTImageStyle::imageForContext() {
  if (auto stored = image()) return stored;
  if (delegate) {
    if (auto answered = delegate->imageForLayerWithStyle(*this)) return *answered;
  }
  return nullptr;
}

void TTImageStyle::drawInFrame(CGRect frame, int mode) {
  std::shared_ptr<UIImage> picture = imageForContext();
  if (!picture || !picture->contents) return;
  const CGFloat w = picture->size.width, h = picture->size.height;
  const CGFloat side = std::min(w, h);
  if (!(side > 0)) return;
  // Where the s x s square lands, as drawInRect:contentMode: places an image of that size.
  const auto square = UIImage::imageWithNameSize("", {side, side});
  const CGRect placed = TTCategory::convertRect(*square, frame, mode);
  const CGFloat kx = placed.size.width / side, ky = placed.size.height / side;
  const CGFloat offsetX = w > h ? (w - h) / 2 : 0;
  const CGFloat offsetY = h > w ? (h - w) / 2 : 0;
  // The whole picture at the square's scale, cut to the square (and to the frame except for the
  // aspect modes): the same pixels as cutting the square first, without a full-size decode.
  const CGRect whole =
      CGRectMake(placed.origin.x - offsetX * kx, placed.origin.y - offsetY * ky, w * kx, h * ky);
  CGContext* context = UIGraphicsGetCurrentContext();
  if (!context) return;
  context->saveGState();
  context->clipToRect(placed);
  const bool exact = frame.size.width == side && frame.size.height == side;
  if (!exact && mode != 1 && mode != 2) context->clipToRect(frame);
  picture->contents->drawInRect(whole);
  context->restoreGState();
}

}  // namespace lumra
