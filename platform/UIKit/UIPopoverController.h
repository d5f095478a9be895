#pragma once

#include <memory>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

class UIBarButtonItem;
class UIPopoverController;
class UIView;
class UIViewController;

enum UIPopoverArrowDirection : unsigned {
  UIPopoverArrowDirectionUp = 1 << 0,
  UIPopoverArrowDirectionDown = 1 << 1,
  UIPopoverArrowDirectionLeft = 1 << 2,
  UIPopoverArrowDirectionRight = 1 << 3,
  UIPopoverArrowDirectionAny = 0xF,
};

class UIPopoverControllerDelegate {
 public:
  virtual ~UIPopoverControllerDelegate() = default;
  // Whether a touch outside may close the popover; unanswered means yes.
  virtual bool popoverControllerShouldDismissPopover(UIPopoverController&) { return true; }
  virtual void popoverControllerDidDismissPopover(UIPopoverController&) {}
};

// A floating panel (tablet) showing a content controller, anchored to a bar button item or a
// rectangle. Dismissing in code tells the delegate nothing; only a touch outside does. A visible
// popover is kept alive by the system's list of visible popovers; one popover shows at a time, so
// presenting one closes any other (in code, its delegate not told).
class UIPopoverController : public std::enable_shared_from_this<UIPopoverController> {
 public:
  explicit UIPopoverController(std::shared_ptr<UIViewController> content);

  // Not owned.
  UIPopoverControllerDelegate* delegate = nullptr;
  // Views outside the popover that keep taking touches while it shows: a touch in one of them
  // (or in a view inside one) leaves the popover up.
  std::vector<std::weak_ptr<UIView>> passthroughViews;

  std::shared_ptr<UIViewController> contentViewController() const { return content_; }
  void setContentViewController(std::shared_ptr<UIViewController> content, bool animated);
  // The content's contentSizeForViewInPopover until set.
  CGSize popoverContentSize() const;
  void setPopoverContentSize(CGSize size, bool animated);

  void presentPopoverFromBarButtonItem(std::shared_ptr<UIBarButtonItem> item, unsigned arrows,
                                       bool animated);
  void presentPopoverFromRect(CGRect rect, std::shared_ptr<UIView> view, unsigned arrows,
                              bool animated);
  void dismissPopoverAnimated(bool animated);
  bool isPopoverVisible() const { return visible_; }
  unsigned arrowDirections() const { return arrows_; }
  std::shared_ptr<UIBarButtonItem> anchorBarButtonItem() const { return anchorItem_; }
  // Where the panel shows, in screen coordinates: beside its anchor on the side its arrow
  // allows, or, where the panel does not fit there, on another side, so that it never covers its
  // anchor; kept on the screen. The content's view takes this frame while the popover shows.
  CGRect screenFrame() const { return screenFrame_; }
  // Places the panel again by its anchor (after the screen turned); nothing when hidden.
  void reposition();

  // Whether a touch on `touched` outside the panel goes on to it: it is one of the passthrough
  // views or inside one.
  bool passesThrough(const UIView& touched) const;
  // A touch outside the popover, on `touched` when given: a touch in a passthrough view
  // changes nothing; otherwise asks the delegate, then dismisses and tells it. Returns whether
  // the popover closed.
  bool dismissByTouchOutside(const UIView* touched = nullptr);

  static std::vector<std::shared_ptr<UIPopoverController>> visiblePopovers();
  // Test hook: forgets the visible popovers.
  static void resetForTesting();

 private:
  void present(unsigned arrows, bool animated);
  void place();

  std::shared_ptr<UIViewController> content_;
  CGSize contentSize_;
  bool contentSizeSet_ = false;
  bool visible_ = false;
  unsigned arrows_ = 0;
  std::shared_ptr<UIBarButtonItem> anchorItem_;
  std::weak_ptr<UIView> anchorView_;
  CGRect anchorRect_ = CGRectZero;
  CGRect screenFrame_ = CGRectZero;
};

}  // namespace lumra
