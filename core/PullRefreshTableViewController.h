#pragma once

#include <memory>
#include <string>

#include "core/PullRefreshHeader.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UITableViewController.h"

namespace lumra {

// The base of the table screens that reload when the list is pulled down past its top: a header
// above the first row shows an arrow and a status text while the user pulls, and a spinner while
// the subclass reloads. A subclass overrides refresh() and calls stopLoading() when the reload
// ends. Main thread only.
class PullRefreshTableViewController : public UITableViewController {
 public:
  // The pull threshold and the height of the header.
  static constexpr CGFloat kRefreshHeaderHeight = PullRefreshHeader::kHeight;
  static constexpr TimeInterval kAnimationDuration = 0.3;

  explicit PullRefreshTableViewController(UITableViewStyle style = UITableViewStylePlain);
  const char* className() const override { return "PullRefreshTableViewController"; }

  // The status texts: pull further, let go, loading. A subclass may replace them.
  std::string textPull;
  std::string textRelease;
  std::string textLoading;

  std::shared_ptr<UIView> refreshHeaderView;
  std::shared_ptr<UILabel> refreshLabel;
  std::shared_ptr<UIImageView> refreshArrow;
  std::shared_ptr<UIActivityIndicatorView> refreshSpinner;
  bool isDragging = false;
  bool isLoading = false;

  void viewDidLoad() override;
  void addPullToRefreshHeader();
  // Shows the loading state; for reloads the user did not start by pulling.
  virtual void startLoading();
  virtual void stopLoading();
  void startLoadingWithRefresh();
  // Reloads the data; empty here.
  virtual void refresh() {}

  void scrollViewWillBeginDragging(UIScrollView& scrollView) override;
  void scrollViewDidScroll(UIScrollView& scrollView) override;
  void scrollViewDidEndDragging(UIScrollView& scrollView, bool willDecelerate) override;

 private:
  void stopLoadingComplete();
};

}  // namespace lumra
