#pragma once

#include <string_view>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/UIKit/UIFont.h"

namespace lumra {

enum UILineBreakMode {
  UILineBreakModeWordWrap = 0,
  UILineBreakModeCharacterWrap = 1,
  UILineBreakModeClip = 2,
  UILineBreakModeHeadTruncation = 3,
  UILineBreakModeTailTruncation = 4,
  UILineBreakModeMiddleTruncation = 5,
};

enum UITextAlignment {
  UITextAlignmentLeft = 0,
  UITextAlignmentCenter = 1,
  UITextAlignmentRight = 2,
};

// Text measurement with the fixed metrics of UIFont: each character as wide as the font says (a
// wide one such as Chinese the point size, others 0.6 x pointSize), a line 1.2 x pointSize high;
// "\n" starts a new line.
namespace UIStringDrawing {

// The size of `text` in one line per "\n"-separated piece, without wrapping.
CGSize sizeWithFont(std::string_view text, const UIFont& font);
// The size of `text` wrapped at the width of `constraint` (as many whole characters per line as
// fit, at least one), with no more lines than fit in its height (at least one). Every mode wraps:
// the truncating and clipping ones only cut the last line that fits.
CGSize sizeWithFontConstrainedToSizeLineBreakMode(std::string_view text, const UIFont& font,
                                                  CGSize constraint, UILineBreakMode mode);

}  // namespace UIStringDrawing
}  // namespace lumra
