#pragma once

#include <memory>
#include <string>

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

class TTStyleDelegate;
class UIImage;

// Draws one picture into a frame: its centred square, placed with a content mode.
class TTImageStyle {
 public:
  explicit TTImageStyle(TTStyleDelegate* delegate = nullptr) : delegate(delegate) {}
  // The URL argument is not kept, as callers pass none.
  static std::shared_ptr<TTImageStyle> styleWithImageURL(const std::string& imageURL,
                                                         std::shared_ptr<UIImage> defaultImage,
                                                         int contentMode, CGSize size,
                                                         TTStyleDelegate* delegate);

  std::string imageURL;
  // Kept, not drawn.
  std::shared_ptr<UIImage> defaultImage;
  CGSize size;
  // Kept; drawing takes the mode it is given.
  int contentMode = 0;
  // Not owned: the view that owns the style outlives it.
  TTStyleDelegate* delegate = nullptr;

  // The stored image; else the shared cache's image for imageURL, kept once found.
  std::shared_ptr<UIImage> image();
  void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }
  // image(), else the delegate's image.
  std::shared_ptr<UIImage> imageForContext();
  // Draws the centred square of the picture into frame under contentMode (placement and clip as
  // TTCategory::drawInRect) in the current image context; nothing without a picture. The square
  // is drawn straight at the frame's size, so a large picture is decoded no larger than needed.
  void drawInFrame(CGRect frame, int contentMode);

 private:
  std::shared_ptr<UIImage> image_;
};

}  // namespace lumra
