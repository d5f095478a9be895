#include "platform/UIKit/UIPopoverController.h"

#include <algorithm>

#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIToolbar.h"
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

// Where `item` shows on screen: in a navigation bar (the left or right end) or a toolbar (its
// share of the bar) of a window; the zero rectangle when no bar on screen holds it.
CGRect BarItemRect(const UIView& view, const UIBarButtonItem& item) {
  if (view.isEffectivelyHidden()) return CGRectZero;
  const CGRect bar = view.convertRectToView(view.bounds(), nullptr);
  constexpr CGFloat kItemWidth = 60;
  if (auto* navigation = dynamic_cast<const UINavigationBar*>(&view)) {
    if (std::shared_ptr<UINavigationItem> top = navigation->topItem()) {
      if (top->leftBarButtonItem.get() == &item) {
        return CGRectMake(bar.origin.x + kPopoverMargin, bar.origin.y, kItemWidth, bar.size.height);
      }
      if (top->rightBarButtonItem.get() == &item) {
        return CGRectMake(CGRectGetMaxX(bar) - kPopoverMargin - kItemWidth, bar.origin.y,
                          kItemWidth, bar.size.height);
      }
    }
  }
  if (auto* toolbar = dynamic_cast<const UIToolbar*>(&view)) {
    const auto& items = toolbar->items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].get() != &item) continue;
      const CGFloat share = bar.size.width / static_cast<CGFloat>(items.size());
      return CGRectMake(bar.origin.x + share * static_cast<CGFloat>(i), bar.origin.y, share,
                        bar.size.height);
    }
  }
  for (const auto& child : view.subviews()) {
    CGRect found = BarItemRect(*child, item);
    if (!IsEmptyAnchor(found)) return found;
  }
  return CGRectZero;
}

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
  return content_->contentSizeForViewInPopover;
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
  const CGSize size = popoverContentSize();
  CGRect anchor = anchorRect_;
  if (anchorItem_) {
    anchor = CGRectZero;
    for (const auto& window : UIWindow::windows()) {
      anchor = BarItemRect(*window, *anchorItem_);
      if (!IsEmptyAnchor(anchor)) break;
    }
    // An item on no bar: the top left corner, below the status bar, as the bars sit there.
    if (IsEmptyAnchor(anchor)) anchor = CGRectMake(kPopoverMargin, 20, 60, 44);
  } else if (std::shared_ptr<UIView> view = anchorView_.lock()) {
    anchor = view->convertRectToView(anchorRect_, nullptr);
  }
  const CGFloat below = screen.size.height - CGRectGetMaxY(anchor);
  unsigned side = arrows_;
  if (side == 0 || side == UIPopoverArrowDirectionAny) {
    side = below >= CGRectGetMinY(anchor) ? UIPopoverArrowDirectionUp : UIPopoverArrowDirectionDown;
  }
  CGPoint origin{CGRectGetMidX(anchor) - size.width / 2, CGRectGetMidY(anchor) - size.height / 2};
  if (side & UIPopoverArrowDirectionUp) {
    origin.y = CGRectGetMaxY(anchor) + kPopoverArrow;
  } else if (side & UIPopoverArrowDirectionDown) {
    origin.y = CGRectGetMinY(anchor) - kPopoverArrow - size.height;
  } else if (side & UIPopoverArrowDirectionLeft) {
    origin.x = CGRectGetMaxX(anchor) + kPopoverArrow;
  } else if (side & UIPopoverArrowDirectionRight) {
    origin.x = CGRectGetMinX(anchor) - kPopoverArrow - size.width;
  }
  // Kept on the screen, below the status bar, however large the anchor or the content.
  const CGFloat top = screen.origin.y + 20;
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

bool UIPopoverController::dismissByTouchOutside(const UIView* touched) {
  if (!visible_) return false;
  if (touched) {
    for (const std::weak_ptr<UIView>& weak : passthroughViews) {
      std::shared_ptr<UIView> passthrough = weak.lock();
      if (passthrough &&
          (touched == passthrough.get() || touched->isDescendantOfView(passthrough.get()))) {
        return false;
      }
    }
  }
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
