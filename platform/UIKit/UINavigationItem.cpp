/*
 * Sets the bar button items. The animated flag changes nothing, since the item only stores them.
 */
#include "platform/UIKit/UINavigationItem.h"

#include <utility>

namespace lumra {

void UINavigationItem::setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool) {
  leftBarButtonItem = std::move(item);
}

void UINavigationItem::setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool) {
  rightBarButtonItem = std::move(item);
}

}  // namespace lumra
