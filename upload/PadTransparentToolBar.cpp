/*
 * Records the image and the rect it covers, or a zero rect without an image.
 */
#include "upload/PadTransparentToolBar.h"

namespace lumra {

void PadTransparentToolBar::drawRect(CGRect rect) {
  drawnImage = image;
  drawnRect = image ? rect : CGRectZero;
}

}  // namespace lumra
