/*
 * Lets the view it backs supply the layer's contents: display sets them straight from the
 * override's picture, or to null without one.
 */
#include "photoviewer/TTImageLayer.h"

#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra {

void TTImageLayer::display() {
  if (!override) {
    CALayer::display();
    return;
  }
  std::shared_ptr<UIImage> image = override();
  contents = image && image->contents ? image->contents->CGImage() : nullptr;
}

}  // namespace lumra
