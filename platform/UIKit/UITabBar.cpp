#include "platform/UIKit/UITabBar.h"

namespace lumra {

namespace {

// An item as a person reads it: its title with its badge beside it, "More (New)".
std::string TabItemText(const UITabBarItem& item) {
  if (!item.badgeValue) return item.title;
  const std::string badge = "(" + *item.badgeValue + ")";
  return item.title.empty() ? badge : item.title + " " + badge;
}

}  // namespace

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
