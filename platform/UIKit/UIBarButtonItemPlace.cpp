/*
 * Finds a bar button item's on-screen rectangle by searching depth first from the given view. A
 * navigation bar puts its top item's left or right button at a fixed width near its ends, and a
 * toolbar splits its width evenly among its items. Any other view, or a bar that does not hold the
 * item, defers to its subviews in order. Rectangles are converted to the root's coordinates, and a
 * hidden subtree yields zero without being searched.
 */
#include "platform/UIKit/UIBarButtonItemPlace.h"

#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIToolbar.h"

namespace lumra {

CGRect UIBarButtonItemPlace(const UIView& view, const UIBarButtonItem& item) {
  if (view.isEffectivelyHidden()) return CGRectZero;
  // Example: a bar at x 0, 320 wide and 44 high places a left button at (5, 0, 60, 44) and a right
  // button at (255, 0, 60, 44).
  const CGRect bar = view.convertRectToView(view.bounds(), nullptr);
  // A navigation bar's button stands this far inside the bar's end, this wide.
  constexpr CGFloat kBarMargin = 5;
  constexpr CGFloat kItemWidth = 60;
  if (auto* navigation = dynamic_cast<const UINavigationBar*>(&view)) {
    // A navigation bar with no top item, or one whose buttons are not this item, falls through to
    // the toolbar check and then to its subviews.
    if (std::shared_ptr<UINavigationItem> top = navigation->topItem()) {
      if (top->leftBarButtonItem.get() == &item) {
        return CGRectMake(bar.origin.x + kBarMargin, bar.origin.y, kItemWidth, bar.size.height);
      }
      if (top->rightBarButtonItem.get() == &item) {
        return CGRectMake(CGRectGetMaxX(bar) - kBarMargin - kItemWidth, bar.origin.y, kItemWidth,
                          bar.size.height);
      }
    }
  }
  if (auto* toolbar = dynamic_cast<const UIToolbar*>(&view)) {
    const auto& items = toolbar->items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].get() != &item) continue;
      // Every item gets an equal share whatever its kind or width. Example: with 4 items on a
      // 320-wide bar, each share is 80, so the third item (i = 2) starts at x 160.
      const CGFloat share = bar.size.width / static_cast<CGFloat>(items.size());
      return CGRectMake(bar.origin.x + share * static_cast<CGFloat>(i), bar.origin.y, share,
                        bar.size.height);
    }
  }
  for (const auto& child : view.subviews()) {
    CGRect found = UIBarButtonItemPlace(*child, item);
    // The first child result with a positive size wins, in subview order. A zero-size result lets
    // the search continue.
    if (found.size.width > 0 && found.size.height > 0) return found;
  }
  return CGRectZero;
}

}  // namespace lumra
