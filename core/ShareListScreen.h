#pragma once

#include <memory>
#include <optional>

namespace lumra {

class UITableViewController;

// The hot-share screen (root of the fourth tab) as the tab reset sees it. The share screens mix
// this into their controller class.
class ShareListScreen {
 public:
  virtual ~ShareListScreen() = default;
  // The selected segment of its segment control; nothing when the control does not exist.
  virtual std::optional<long> selectedSegment() const = 0;
  // Puts the control on `segment`, tells the control's delegate segmentedChanged: and redraws
  // the control.
  virtual void selectSegment(long segment) = 0;
  // Resets the highlighted entry of the category page.
  virtual void resetAHover() = 0;
  // The hot list, or nullptr when it does not exist.
  virtual std::shared_ptr<UITableViewController> hotFileListViewController() = 0;
  // Whether the hot list shows its footer button for further pages (its moreButton).
  virtual bool hotListHasMoreButton() const = 0;
};

}  // namespace lumra
