#include "platform/UIKit/UIPopoverController.h"

#include <algorithm>

#include "platform/UIKit/UIView.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

namespace {

std::vector<std::shared_ptr<UIPopoverController>>& VisiblePopovers() {
  static std::vector<std::shared_ptr<UIPopoverController>> visible;
  return visible;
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
    content_->view()->setFrame({CGPointZero, popoverContentSize()});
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
}

void UIPopoverController::present(unsigned arrows, bool animated) {
  arrows_ = arrows;
  if (visible_) return;
  visible_ = true;
  VisiblePopovers().push_back(shared_from_this());
  if (content_) {
    content_->view()->setFrame({CGPointZero, popoverContentSize()});
    content_->beginAppearanceTransition(true, animated);
    content_->endAppearanceTransition();
  }
}

void UIPopoverController::presentPopoverFromBarButtonItem(std::shared_ptr<UIBarButtonItem> item,
                                                          unsigned arrows, bool animated) {
  anchorItem_ = std::move(item);
  present(arrows, animated);
}

void UIPopoverController::presentPopoverFromRect(CGRect, std::shared_ptr<UIView>, unsigned arrows,
                                                 bool animated) {
  anchorItem_.reset();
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
