/*
 * Holds a toolbar's items and builds what lookups and dumps read from them. buttons() drops null
 * items and spaces, visibleTexts() gathers titles, and dumpAttributes() numbers each button from 1
 * and describes it through DescribeToolbarButton. Because the dump takes its numbering from
 * buttons(), a number printed there is the button's position in that list.
 */
#include "platform/UIKit/UIToolbar.h"

#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

namespace {

// Gives each listed system item a lower-case word for the dump.
const char* ToolbarSystemItemName(UIBarButtonSystemItem item) {
  switch (item) {
    case UIBarButtonSystemItemDone:
      return "done";
    case UIBarButtonSystemItemCancel:
      return "cancel";
    case UIBarButtonSystemItemEdit:
      return "edit";
    case UIBarButtonSystemItemSave:
      return "save";
    case UIBarButtonSystemItemAdd:
      return "add";
    case UIBarButtonSystemItemFlexibleSpace:
      return "flexible space";
    case UIBarButtonSystemItemFixedSpace:
      return "fixed space";
    case UIBarButtonSystemItemCompose:
      return "compose";
    case UIBarButtonSystemItemReply:
      return "reply";
    case UIBarButtonSystemItemAction:
      return "action";
    case UIBarButtonSystemItemOrganize:
      return "organize";
    case UIBarButtonSystemItemBookmarks:
      return "bookmarks";
    case UIBarButtonSystemItemSearch:
      return "search";
    case UIBarButtonSystemItemRefresh:
      return "refresh";
    case UIBarButtonSystemItemStop:
      return "stop";
    case UIBarButtonSystemItemCamera:
      return "camera";
    case UIBarButtonSystemItemTrash:
      return "trash";
    case UIBarButtonSystemItemPlay:
      return "play";
    case UIBarButtonSystemItemPause:
      return "pause";
  }
  // Reached for any enum value that has no case above.
  return "system item";
}

// What the button shows: its title, its image, its system icon or its own view.
std::string DescribeToolbarButton(const UIBarButtonItem& item) {
  // The first of these that applies wins: title, then image, then system item, then custom view;
  // an item with none of them shows an empty quoted string.
  std::string shown;
  if (!item.title.empty()) {
    shown = DumpQuoted(item.title);
  } else if (item.image) {
    shown = "image=" + item.image->dumpName();
  } else if (item.systemItem) {
    // systemItem is optional and is dereferenced only after the check above has found it set.
    shown = std::string("system=") + ToolbarSystemItemName(*item.systemItem);
  } else if (item.customView) {
    shown = item.customView->className();
    // A custom view is shown by its class name, followed by its own quoted dump texts and then its
    // dump attributes.
    for (const auto& text : item.customView->dumpTexts()) shown += " " + DumpQuoted(text);
    for (const auto& attribute : item.customView->dumpAttributes()) shown += " " + attribute;
  } else {
    shown = DumpQuoted("");
  }
  // A disabled item titled Save is described as "Save" in quotes followed by ", disabled".
  if (!item.enabled) shown += ", disabled";
  return shown;
}

}  // namespace

// The animated flag is ignored and the list is replaced whole; null entries are kept, and the
// readers below skip them.
void UIToolbar::setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool) {
  items_ = std::move(items);
}

std::vector<std::shared_ptr<UIBarButtonItem>> UIToolbar::buttons() const {
  std::vector<std::shared_ptr<UIBarButtonItem>> found;
  for (const auto& item : items_) {
    // An item whose systemItem is unset compares unequal to both space values, so it is kept.
    if (!item || item->systemItem == UIBarButtonSystemItemFlexibleSpace ||
        item->systemItem == UIBarButtonSystemItemFixedSpace) {
      continue;
    }
    found.push_back(item);
  }
  return found;
}

std::vector<std::string> UIToolbar::visibleTexts() const {
  std::vector<std::string> texts;
  for (const auto& item : items_) {
    // Titles are collected from every non-null item, including ones that buttons() would drop.
    if (item && !item->title.empty()) texts.push_back(item->title);
  }
  return texts;
}

std::vector<std::string> UIToolbar::dumpAttributes() const {
  std::vector<std::string> attributes;
  // Items [Edit system item, flexible space, image star.png] give "1: system=edit" and "2:
  // image=star.png", because the space is skipped before numbering.
  const std::vector<std::shared_ptr<UIBarButtonItem>> shown = buttons();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    attributes.push_back(std::to_string(i + 1) + ": " + DescribeToolbarButton(*shown[i]));
  }
  return attributes;
}

}  // namespace lumra
