/*
 * Keeps a progress fraction clamped to 0–1 and sizes the view by style; the dump reports the
 * fraction as a rounded whole percent.
 */
#include "platform/UIKit/UIProgressView.h"

#include <cmath>
#include <cstdio>

namespace lumra {

UIProgressView::UIProgressView(UIProgressViewStyle style)
    : UIView(CGRectMake(0, 0, 150, style == UIProgressViewStyleBar ? 11 : 9)),
      progressViewStyle(style) {
  opaque = false;
}

void UIProgressView::setProgress(float progress) {
  if (std::isnan(progress)) progress = 0;
  progress_ = progress < 0 ? 0 : (progress > 1 ? 1 : progress);
}

std::vector<std::string> UIProgressView::dumpAttributes() const {
  char text[32];
  // For example, 0.456 becomes 45.6, rounds to 46, and dumps as progress=46%.
  std::snprintf(text, sizeof text, "progress=%d%%", static_cast<int>(std::lround(progress_ * 100)));
  return {text};
}

}  // namespace lumra
