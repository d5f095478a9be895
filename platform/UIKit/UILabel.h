#pragma once

#include <optional>
#include <string>

#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIStringDrawing.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

// A read-only text. Its size follows the fixed text metrics of UIFont.
class UILabel : public UIView {
 public:
  explicit UILabel(CGRect frame = CGRectZero);
  const char* className() const override { return "UILabel"; }

  std::string text;
  UIFont font = UIFont::systemFontOfSize(17);
  UIColor textColor = UIColor::blackColor();
  std::optional<UIColor> highlightedTextColor;
  std::optional<UIColor> shadowColor;
  CGSize shadowOffset = {0, -1};
  UITextAlignment textAlignment = UITextAlignmentLeft;
  UILineBreakMode lineBreakMode = UILineBreakModeTailTruncation;
  // 0 means as many lines as needed.
  int numberOfLines = 1;
  bool adjustsFontSizeToFitWidth = false;
  CGFloat minimumFontSize = 0;
  bool enabled = true;
  bool highlighted = false;

  // One line (numberOfLines 1) or the text wrapped within `size` with numberOfLines' limit.
  CGSize sizeThatFits(CGSize size) const override;
  std::vector<std::string> visibleTexts() const override;
};

}  // namespace lumra
