#include "platform/UIKit/UIToolbar.h"

namespace lumra {

void UIToolbar::setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool) {
  items_ = std::move(items);
}

std::vector<std::string> UIToolbar::visibleTexts() const {
  std::vector<std::string> texts;
  for (const auto& item : items_) {
    if (item && !item->title.empty()) texts.push_back(item->title);
  }
  return texts;
}

}  // namespace lumra
