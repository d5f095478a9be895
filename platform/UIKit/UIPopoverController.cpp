#include "platform/UIKit/UIPopoverController.h"

#include <algorithm>

#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIBarButtonItemPlace.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIView.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

namespace {

std::vector<std::shared_ptr<UIPopoverController>>& VisiblePopovers() {
  static std::vector<std::shared_ptr<UIPopoverController>> visible;
  return visible;
}

// The arrow's length, and the margin the panel keeps from the screen's edges.
constexpr CGFloat kPopoverArrow = 13;
constexpr CGFloat kPopoverMargin = 5;

bool IsEmptyAnchor(const CGRect& r) { return r.size.width <= 0 || r.size.height <= 0; }

CGRect PopoverScreenBounds() {
  std::shared_ptr<UIWindow> window = UIWindow::keyWindow();
  return window ? window->bounds() : UIScreen::mainScreen()->bounds();
}

}  // namespace

UIPopoverController::UIPopoverController(std::shared_ptr<UIViewController> content)
    : content_(std::move(content)) {}

void UIPopoverController::setContentViewController(std::shared_ptr<UIViewController> content,
                                                   bool) {
  if (content == content_) return;
  if (visible_ && content_) {
    content_->beginAppearanceTransition(false, false);
    content_->endAppearanceTransition();
  }
  content_ = std::move(content);
  if (visible_ && content_) {
    place();
    content_->beginAppearanceTransition(true, false);
    content_->endAppearanceTransition();
  }
}

CGSize UIPopoverController::popoverContentSize() const {
  if (contentSizeSet_ || !content_) return contentSize_;
  // A navigation stack takes the size its top screen declares, with room for the bars it shows
  // around it.
  auto* stack = dynamic_cast<UINavigationController*>(content_.get());
  std::shared_ptr<UIViewController> top = stack ? stack->topViewController() : nullptr;
  if (!top) return content_->contentSizeForViewInPopover;
  CGSize size = top->contentSizeForViewInPopover;
  if (!stack->navigationBarHidden()) size.height += UINavigationController::kBarHeight;
  if (!stack->toolbarHidden()) size.height += UINavigationController::kBarHeight;
  return size;
}

void UIPopoverController::setPopoverContentSize(CGSize size, bool) {
  contentSize_ = size;
  contentSizeSet_ = true;
  if (visible_) place();
}

void UIPopoverController::reposition() {
  if (visible_) place();
}

void UIPopoverController::place() {
  const CGRect screen = PopoverScreenBounds();
  // The content declares its size as its view loads.
  if (content_) content_->view();
  // Kept on the screen, below the status bar, however large the content: a taller one is cut
  // to the screen, with its bars at the panel's ends.
  const CGFloat top = screen.origin.y + 20;
  CGSize size = popoverContentSize();
  size.width = std::min(size.width, screen.size.width - 2 * kPopoverMargin);
  size.height = std::min(size.height, CGRectGetMaxY(screen) - kPopoverMargin - top);
  CGRect anchor = anchorRect_;
  if (anchorItem_) {
    anchor = CGRectZero;
    for (const auto& window : UIWindow::windows()) {
      anchor = UIBarButtonItemPlace(*window, *anchorItem_);
      if (!IsEmptyAnchor(anchor)) break;
    }
    // An item on no bar: the top left corner, below the status bar, as the bars sit there.
    if (IsEmptyAnchor(anchor)) anchor = CGRectMake(kPopoverMargin, 20, 60, 44);
  } else if (std::shared_ptr<UIView> view = anchorView_.lock()) {
    anchor = view->convertRectToView(anchorRect_, nullptr);
  }
  // The panel goes on a side its arrow allows where it fits whole, the first of up, down, left,
  // right; where none does, on the side with the most room, cut to it: a panel never covers what
  // it points from.
  const CGFloat room[] = {
      CGRectGetMaxY(screen) - kPopoverMargin - CGRectGetMaxY(anchor) - kPopoverArrow,
      CGRectGetMinY(anchor) - kPopoverArrow - top,
      CGRectGetMaxX(screen) - kPopoverMargin - CGRectGetMaxX(anchor) - kPopoverArrow,
      CGRectGetMinX(anchor) - kPopoverArrow - kPopoverMargin - screen.origin.x,
  };
  const unsigned sides[] = {UIPopoverArrowDirectionUp, UIPopoverArrowDirectionDown,
                            UIPopoverArrowDirectionLeft, UIPopoverArrowDirectionRight};
  const unsigned allowed = arrows_ == 0 ? UIPopoverArrowDirectionAny : arrows_;
  auto fits = [&](std::size_t i) {
    const bool vertical = i < 2;
    return room[i] >= (vertical ? size.height : size.width);
  };
  std::size_t side = 4;
  for (std::size_t i = 0; i < 4 && side == 4; ++i) {
    if ((allowed & sides[i]) && fits(i)) side = i;
  }
  for (std::size_t i = 0; i < 4 && side == 4; ++i) {
    if (fits(i)) side = i;
  }
  if (side == 4) {
    side = 0;
    for (std::size_t i = 1; i < 4; ++i) {
      if (room[i] > room[side]) side = i;
    }
    if (side < 2) {
      size.height = std::max<CGFloat>(0, room[side]);
    } else {
      size.width = std::max<CGFloat>(0, room[side]);
    }
  }
  CGPoint origin{CGRectGetMidX(anchor) - size.width / 2, CGRectGetMidY(anchor) - size.height / 2};
  switch (sides[side]) {
    case UIPopoverArrowDirectionUp:
      origin.y = CGRectGetMaxY(anchor) + kPopoverArrow;
      break;
    case UIPopoverArrowDirectionDown:
      origin.y = CGRectGetMinY(anchor) - kPopoverArrow - size.height;
      break;
    case UIPopoverArrowDirectionLeft:
      origin.x = CGRectGetMaxX(anchor) + kPopoverArrow;
      break;
    default:
      origin.x = CGRectGetMinX(anchor) - kPopoverArrow - size.width;
      break;
  }
  // Kept on the screen, however large the anchor.
  origin.x = std::max(screen.origin.x + kPopoverMargin,
                      std::min(origin.x, CGRectGetMaxX(screen) - kPopoverMargin - size.width));
  origin.y =
      std::max(top, std::min(origin.y, CGRectGetMaxY(screen) - kPopoverMargin - size.height));
  screenFrame_ = {origin, size};
  if (content_) content_->view()->setFrame(screenFrame_);
}

void UIPopoverController::present(unsigned arrows, bool animated) {
  arrows_ = arrows;
  if (visible_) {
    place();
    return;
  }
  // One popover at a time: another one open closes, as a touch outside it would have closed it,
  // but without a word to its delegate, as a dismissal in code.
  const std::vector<std::shared_ptr<UIPopoverController>> open = VisiblePopovers();
  for (const auto& other : open) {
    if (other.get() != this) other->dismissPopoverAnimated(animated);
  }
  visible_ = true;
  VisiblePopovers().push_back(shared_from_this());
  place();
  if (content_) {
    content_->beginAppearanceTransition(true, animated);
    content_->endAppearanceTransition();
  }
}

void UIPopoverController::presentPopoverFromBarButtonItem(std::shared_ptr<UIBarButtonItem> item,
                                                          unsigned arrows, bool animated) {
  anchorItem_ = std::move(item);
  anchorView_.reset();
  present(arrows, animated);
}

void UIPopoverController::presentPopoverFromRect(CGRect rect, std::shared_ptr<UIView> view,
                                                 unsigned arrows, bool animated) {
  anchorItem_.reset();
  anchorView_ = view;
  anchorRect_ = rect;
  present(arrows, animated);
}

void UIPopoverController::dismissPopoverAnimated(bool animated) {
  if (!visible_) return;
  std::shared_ptr<UIPopoverController> self = shared_from_this();
  visible_ = false;
  std::erase(VisiblePopovers(), self);
  if (content_) {
    content_->beginAppearanceTransition(false, animated);
    content_->endAppearanceTransition();
  }
}

bool UIPopoverController::passesThrough(const UIView& touched) const {
  for (const std::weak_ptr<UIView>& weak : passthroughViews) {
    std::shared_ptr<UIView> passthrough = weak.lock();
    if (passthrough &&
        (&touched == passthrough.get() || touched.isDescendantOfView(passthrough.get()))) {
      return true;
    }
  }
  return false;
}

bool UIPopoverController::dismissByTouchOutside(const UIView* touched) {
  if (!visible_ || (touched && passesThrough(*touched))) return false;
  if (delegate && !delegate->popoverControllerShouldDismissPopover(*this)) return false;
  std::shared_ptr<UIPopoverController> self = shared_from_this();
  dismissPopoverAnimated(true);
  if (delegate) delegate->popoverControllerDidDismissPopover(*this);
  return true;
}

std::vector<std::shared_ptr<UIPopoverController>> UIPopoverController::visiblePopovers() {
  return VisiblePopovers();
}

void UIPopoverController::resetForTesting() { VisiblePopovers().clear(); }

}  // namespace lumra
