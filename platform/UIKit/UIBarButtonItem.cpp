/*
 * Factory functions build shared bar button items, each filling one kind of content (a title, an
 * image, a system item or a custom view) along with a style and an action. sendAction runs the
 * action the way a tap does, but only for an enabled item that has an action. Only the Done system
 * item gets a style other than plain.
 */
#include "platform/UIKit/UIBarButtonItem.h"

#include <utility>

namespace lumra {

namespace {

// Only these four system items have words. Every other item, including the spaces and icon items
// such as Add, gets the empty title.
const char* SystemItemTitle(UIBarButtonSystemItem item) {
  switch (item) {
    case UIBarButtonSystemItemDone:
      return "Done";
    case UIBarButtonSystemItemCancel:
      return "Cancel";
    case UIBarButtonSystemItemEdit:
      return "Edit";
    case UIBarButtonSystemItemSave:
      return "Save";
    default:
      return "";
  }
}

}  // namespace

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::itemWithTitle(std::string title,
                                                                UIBarButtonItemStyle style,
                                                                Action action) {
  auto item = std::make_shared<UIBarButtonItem>();
  item->title = std::move(title);
  item->style = style;
  item->action = std::move(action);
  return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::itemWithImage(std::shared_ptr<UIImage> image,
                                                                UIBarButtonItemStyle style,
                                                                Action action) {
  auto item = std::make_shared<UIBarButtonItem>();
  item->image = std::move(image);
  item->style = style;
  item->action = std::move(action);
  return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::itemWithBarButtonSystemItem(
    UIBarButtonSystemItem systemItem, Action action) {
  auto item = std::make_shared<UIBarButtonItem>();
  item->systemItem = systemItem;
  item->title = SystemItemTitle(systemItem);
  // Every other system item keeps the plain style.
  if (systemItem == UIBarButtonSystemItemDone) item->style = UIBarButtonItemStyleDone;
  item->action = std::move(action);
  return item;
}

// A custom view item gets no action; it keeps the plain style and an empty title.
std::shared_ptr<UIBarButtonItem> UIBarButtonItem::itemWithCustomView(std::shared_ptr<UIView> view) {
  auto item = std::make_shared<UIBarButtonItem>();
  item->customView = std::move(view);
  return item;
}

bool UIBarButtonItem::sendAction() {
  if (!enabled || !action) return false;
  // The action is copied before it runs so that it stays alive if it clears or replaces the item's
  // own action during the call.
  Action run = action;
  run(*this);
  return true;
}

}  // namespace lumra
