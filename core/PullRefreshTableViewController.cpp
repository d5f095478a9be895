/*
 * Wires the pull header into a table controller. viewDidLoad adds the header to the table, and the
 * scroll callbacks track dragging and feed followScroll. Letting go beyond the header height runs
 * startLoading and then refresh. When the subclass calls stopLoading, the inset animates back and
 * the completion restores the rest state unless a new load has begun.
 */
#include "core/PullRefreshTableViewController.h"

#include <numbers>

#include "core/PullRefreshHeader.h"

namespace lumra {

PullRefreshTableViewController::PullRefreshTableViewController(UITableViewStyle style)
    : UITableViewController(style),
      textPull("下拉可以刷新..."),
      textRelease("释放即可刷新..."),
      textLoading("加载中...") {}

void PullRefreshTableViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  addPullToRefreshHeader();
}

void PullRefreshTableViewController::addPullToRefreshHeader() {
  refreshHeaderView = PullRefreshHeader::build(refreshLabel, refreshArrow, refreshSpinner);
  tableView()->addSubview(refreshHeaderView);
}

// Drags that begin while loading are not tracked.
void PullRefreshTableViewController::scrollViewWillBeginDragging(UIScrollView&) {
  if (isLoading) return;
  isDragging = true;
}

void PullRefreshTableViewController::scrollViewDidScroll(UIScrollView& scrollView) {
  PullRefreshHeader::followScroll(scrollView, isLoading, isDragging, *refreshLabel, *refreshArrow,
                                  textPull, textRelease);
}

void PullRefreshTableViewController::scrollViewDidEndDragging(UIScrollView& scrollView, bool) {
  if (isLoading) return;
  isDragging = false;
  // Reloads only if released at -52 or beyond: -60 reloads, -40 does not.
  if (scrollView.contentOffset().y <= -kRefreshHeaderHeight) startLoadingWithRefresh();
}

void PullRefreshTableViewController::startLoading() {
  isLoading = true;
  auto table = tableView();
  UIView::animateWithDuration(kAnimationDuration, [&] {
    // A top inset equal to the header's height holds the header in view while the reload runs.
    table->contentInset = UIEdgeInsetsMake(kRefreshHeaderHeight, 0, 0, 0);
    table->setContentOffset(CGPointMake(0, -kRefreshHeaderHeight));
    refreshLabel->text = textLoading;
    refreshArrow->hidden = true;
    refreshSpinner->startAnimating();
  });
}

void PullRefreshTableViewController::stopLoading() {
  isLoading = false;
  auto table = tableView();
  // The completion keeps only a weak pointer; if the controller is gone by then, nothing runs.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  UIView::animateWithDuration(
      kAnimationDuration,
      [&] {
        table->contentInset = UIEdgeInsetsZero;
        PullRefreshHeader::rotateArrow(*refreshArrow, 2 * std::numbers::pi);
      },
      [weak](bool) {
        if (auto self = std::static_pointer_cast<PullRefreshTableViewController>(weak.lock())) {
          self->stopLoadingComplete();
        }
      });
}

void PullRefreshTableViewController::stopLoadingComplete() {
  // A load begun while the header went back keeps its spinner and words.
  if (isLoading) return;
  PullRefreshHeader::showRest(*refreshLabel, *refreshArrow, *refreshSpinner, textPull);
}

// The loading state is set before refresh, so a refresh that calls stopLoading right away still
// ends with the header at rest.
void PullRefreshTableViewController::startLoadingWithRefresh() {
  startLoading();
  refresh();
}

}  // namespace lumra
