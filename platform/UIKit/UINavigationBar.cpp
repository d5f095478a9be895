/*
 * Keeps a navigation bar's item stack and derives what the bar shows from its top two items: the
 * back button's title, the texts read off the bar, and the bar's height. setItems swaps the whole
 * stack at once, and topItem and backItem read its last two entries.
 */
#include "platform/UIKit/UINavigationBar.h"

#include "platform/UIKit/UIBarButtonItem.h"

namespace lumra {

// The animated flag changes nothing; the new stack takes effect in one step.
void UINavigationBar::setItems(std::vector<std::shared_ptr<UINavigationItem>> items, bool) {
  items_ = std::move(items);
}

std::shared_ptr<UINavigationItem> UINavigationBar::topItem() const {
  return items_.empty() ? nullptr : items_.back();
}

std::shared_ptr<UINavigationItem> UINavigationBar::backItem() const {
  return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
}

std::optional<std::string> UINavigationBar::backButtonTitle() const {
  auto top = topItem();
  auto back = backItem();
  if (!top || !back || top->leftBarButtonItem || top->hidesBackButton) return std::nullopt;
  // The item below the top supplies the title: its own back item's title first, else its plain
  // title.
  const std::string title = back->backBarButtonItem ? back->backBarButtonItem->title : back->title;
  // Below an untitled screen the platform's back button reads "Back".
  return title.empty() ? std::string(kUntitledBackButtonTitle) : title;
}

std::vector<std::string> UINavigationBar::visibleTexts() const {
  std::vector<std::string> texts;
  auto top = topItem();
  if (!top) return texts;
  if (!top->prompt.empty()) texts.push_back(top->prompt);
  if (top->leftBarButtonItem && !top->leftBarButtonItem->title.empty()) {
    texts.push_back(top->leftBarButtonItem->title);
  } else if (std::optional<std::string> back = backButtonTitle()) {
    texts.push_back(*back);
  }
  // A custom title view takes the title's place, so the text title counts only without one.
  if (!top->titleView && !top->title.empty()) texts.push_back(top->title);
  if (top->rightBarButtonItem && !top->rightBarButtonItem->title.empty()) {
    texts.push_back(top->rightBarButtonItem->title);
  }
  return texts;
}

CGSize UINavigationBar::sizeThatFits(CGSize) const {
  auto top = topItem();
  return {bounds().size.width, top && !top->prompt.empty() ? 74.0 : 44.0};
}

}  // namespace lumra
