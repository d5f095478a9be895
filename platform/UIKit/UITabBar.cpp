/*
 * Lays the bar's items side by side in equal widths and turns a one-finger tap into a selection.
 * touchesBegan records the item under the finger. touchesEnded clears that record and tells the
 * delegate only when the finger lifts on the same item. The text helpers show each item by its
 * title, by its badge in parentheses, or by both joined with a space.
 */
#include "platform/UIKit/UITabBar.h"

#include <utility>

#include "platform/UIKit/UITouch.h"

namespace lumra {

namespace {

// An item as a person reads it: its title with its badge beside it, "More (New)".
std::string TabItemText(const UITabBarItem& item) {
  // With no badge the title stands alone, even when it is empty.
  if (!item.badgeValue) return item.title;
  const std::string badge = "(" + *item.badgeValue + ")";
  // For example, title "More" with badge "New" gives "More (New)", and an empty title with the
  // same badge gives "(New)".
  return item.title.empty() ? badge : item.title + " " + badge;
}

}  // namespace

CGRect UITabBar::itemFrame(std::size_t index) const {
  const CGRect area = bounds();
  // An index past the end gives the zero rect, and the check comes before the division so an empty
  // bar never divides by zero.
  if (items.empty() || index >= items.size()) return CGRectZero;
  // For example, a 320-point bar with 4 items gives each item 80 points, and item 2 starts at x
  // 160.
  const CGFloat width = area.size.width / static_cast<CGFloat>(items.size());
  return CGRectMake(area.origin.x + width * static_cast<CGFloat>(index), area.origin.y, width,
                    area.size.height);
}

std::size_t UITabBar::itemIndexAtPoint(CGPoint point) const {
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (CGRectContainsPoint(itemFrame(index), point)) return index;
  }
  return items.size();
}

void UITabBar::touchesBegan(const Touches& touches) {
  landedItem_.reset();
  // A touch with several fingers leaves nothing recorded, so its end selects nothing.
  if (touches.size() != 1) return;
  const std::size_t index = itemIndexAtPoint(touches.front()->locationInView(this));
  if (index < items.size()) landedItem_ = index;
}

void UITabBar::touchesEnded(const Touches& touches) {
  // The record is cleared before any early return, so each new touch starts with nothing recorded.
  const std::optional<std::size_t> landed = std::exchange(landedItem_, std::nullopt);
  if (!landed || touches.size() != 1) return;
  const std::size_t index = itemIndexAtPoint(touches.front()->locationInView(this));
  // The finger must lift on the item it landed on, and a null item slot is never reported.
  if (index != *landed || !items[index]) return;
  // The delegate may replace the items: the tapped one is kept for the call.
  std::shared_ptr<UITabBarItem> item = items[index];
  if (delegate) delegate->tabBarDidSelectItem(*this, *item);
}

bool UITabBar::itemShowsText(const UITabBarItem& item, const std::string& text) {
  return !text.empty() && (item.title == text || TabItemText(item) == text);
}

std::vector<std::string> UITabBar::visibleTexts() const {
  std::vector<std::string> texts;
  for (const auto& item : items) {
    if (!item) continue;
    if (!item->title.empty()) texts.push_back(item->title);
    if (item->badgeValue) {
      texts.push_back("(" + *item->badgeValue + ")");
      if (!item->title.empty()) texts.push_back(TabItemText(*item));
    }
  }
  return texts;
}

std::vector<std::string> UITabBar::dumpTexts() const {
  std::vector<std::string> texts;
  for (const auto& item : items) {
    if (!item) continue;
    if (std::string text = TabItemText(*item); !text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace lumra
