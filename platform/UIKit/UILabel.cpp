/*
 * Sizes a label for layout: one line at the text's natural width, or word-wrapped text within a
 * width limit and a height limit.
 */
#include "platform/UIKit/UILabel.h"

#include <algorithm>

namespace lumra {

UILabel::UILabel(CGRect frame) : UIView(frame) {
  userInteractionEnabled = false;
  opaque = false;
}

CGSize UILabel::sizeThatFits(CGSize size) const {
  if (numberOfLines == 1) return UIStringDrawing::sizeWithFont(text, font);
  // A count of 0 leaves the height unbounded (1e9). Three lines of a 20-point line height cap it
  // at 60. A given height caps it again, but never below one line.
  CGFloat height = numberOfLines > 0 ? font.lineHeight() * numberOfLines : 1e9;
  if (size.height > 0) height = std::min(height, std::max(size.height, font.lineHeight()));
  CGFloat width = size.width > 0 ? size.width : 1e9;
  return UIStringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(text, font, {width, height},
                                                                     UILineBreakModeWordWrap);
}

std::vector<std::string> UILabel::visibleTexts() const {
  if (text.empty()) return {};
  return {text};
}

}  // namespace lumra
