#include "platform/UIKit/UITabBar.h"

namespace lumra {

std::vector<std::string> UITabBar::visibleTexts() const {
  std::vector<std::string> texts;
  for (const auto& item : items) {
    if (!item) continue;
    if (!item->title.empty()) texts.push_back(item->title);
    if (item->badgeValue) texts.push_back("(" + *item->badgeValue + ")");
  }
  return texts;
}

}  // namespace lumra
