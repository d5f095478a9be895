#pragma once

#include <memory>
#include <string>

namespace lumra {

class UIBarButtonItem;
class UIView;

// What a navigation bar shows for one controller: title (or a title view), prompt, and the
// bar button items on either side.
class UINavigationItem {
 public:
  std::string title;
  std::string prompt;
  std::shared_ptr<UIView> titleView;
  std::shared_ptr<UIBarButtonItem> leftBarButtonItem;
  std::shared_ptr<UIBarButtonItem> rightBarButtonItem;
  std::shared_ptr<UIBarButtonItem> backBarButtonItem;
  bool hidesBackButton = false;

  // The animated forms set the same items; headless there is nothing to animate.
  void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool animated);
  void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool animated);
};

}  // namespace lumra
