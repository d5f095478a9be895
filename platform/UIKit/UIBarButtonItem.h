#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/UIKit/UIBarItem.h"

namespace lumra {

class UIView;

enum UIBarButtonItemStyle {
  UIBarButtonItemStylePlain = 0,
  UIBarButtonItemStyleBordered = 1,
  UIBarButtonItemStyleDone = 2,
};

enum UIBarButtonSystemItem {
  UIBarButtonSystemItemDone = 0,
  UIBarButtonSystemItemCancel = 1,
  UIBarButtonSystemItemEdit = 2,
  UIBarButtonSystemItemSave = 3,
  UIBarButtonSystemItemAdd = 4,
  UIBarButtonSystemItemFlexibleSpace = 5,
  UIBarButtonSystemItemFixedSpace = 6,
  UIBarButtonSystemItemCompose = 7,
  UIBarButtonSystemItemReply = 8,
  UIBarButtonSystemItemAction = 9,
  UIBarButtonSystemItemOrganize = 10,
  UIBarButtonSystemItemBookmarks = 11,
  UIBarButtonSystemItemSearch = 12,
  UIBarButtonSystemItemRefresh = 13,
  UIBarButtonSystemItemStop = 14,
  UIBarButtonSystemItemCamera = 15,
  UIBarButtonSystemItemTrash = 16,
  UIBarButtonSystemItemPlay = 17,
  UIBarButtonSystemItemPause = 18,
};

// A button in a navigation bar or toolbar. Its action (target and selector) is a function given
// the item; the driver's tap calls it when the item is enabled.
class UIBarButtonItem : public UIBarItem {
 public:
  using Action = std::function<void(UIBarButtonItem& sender)>;

  const char* className() const override { return "UIBarButtonItem"; }

  UIBarButtonItemStyle style = UIBarButtonItemStylePlain;
  std::optional<UIBarButtonSystemItem> systemItem;
  std::shared_ptr<UIView> customView;
  CGFloat width = 0;
  Action action;

  static std::shared_ptr<UIBarButtonItem> itemWithTitle(std::string title,
                                                        UIBarButtonItemStyle style,
                                                        Action action = {});
  static std::shared_ptr<UIBarButtonItem> itemWithImage(std::shared_ptr<UIImage> image,
                                                        UIBarButtonItemStyle style,
                                                        Action action = {});
  // System items are titled as the platform shows them ("Done", "Cancel", ...; spaces "").
  static std::shared_ptr<UIBarButtonItem> itemWithBarButtonSystemItem(UIBarButtonSystemItem item,
                                                                      Action action = {});
  static std::shared_ptr<UIBarButtonItem> itemWithCustomView(std::shared_ptr<UIView> view);

  // Runs the action as a tap would; false when disabled or without an action.
  bool sendAction();
};

}  // namespace lumra
