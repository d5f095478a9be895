/*
 * A spinner whose size comes from its style and whose spinning is only a flag: start and stop set
 * it and, with hidesWhenStopped, show or hide the view. The dump lists "animating" only while it
 * spins.
 */
#include "platform/UIKit/UIActivityIndicatorView.h"

namespace lumra {

namespace {
CGFloat SideFor(UIActivityIndicatorViewStyle style) {
  return style == UIActivityIndicatorViewStyleWhiteLarge ? 37 : 20;
}
}  // namespace

UIActivityIndicatorView::UIActivityIndicatorView(UIActivityIndicatorViewStyle style)
    : UIView(CGRectMake(0, 0, SideFor(style), SideFor(style))), activityIndicatorViewStyle(style) {
  hidden = true;
  opaque = false;
  userInteractionEnabled = false;
}

void UIActivityIndicatorView::startAnimating() {
  animating_ = true;
  if (hidesWhenStopped) hidden = false;
}

void UIActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped) hidden = true;
}

std::vector<std::string> UIActivityIndicatorView::dumpAttributes() const {
  if (!animating_) return {};
  return {"animating"};
}

}  // namespace lumra
