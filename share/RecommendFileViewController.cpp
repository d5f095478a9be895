/*
 * Narrows the hot-file list to one page of up to 100 recommendations for the user: the base
 * class's table and engine stay, this class swaps in the request and the handling of its answer,
 * and with no recommendations it shows a panel that counts down before the screen pops itself off
 * its stack.
 */
#include "share/RecommendFileViewController.h"

#include "core/Adapter.h"
#include "platform/UIKit/UINavigationController.h"

namespace lumra {

RecommendFileViewController::RecommendFileViewController() { isRecommend = true; }

RecommendFileViewController::~RecommendFileViewController() {
  // The timer's block holds a raw this, so the timer is stopped before the screen goes.
  if (countdown_) countdown_->invalidate();
}

void RecommendFileViewController::viewDidLoad() {
  HotFileListViewController::viewDidLoad();
  // Only the first page shows: no more button, no search.
  tableView()->setTableFooterView(nullptr);
  tableView()->setTableHeaderView(nullptr);
}

void RecommendFileViewController::getHotFileList() {
  getListEngine->loadRequestWithApiNameParamsUseCache(
      LumraApiRecommendListForUser,
      {{"page_size", "100"}, {"page_no", std::to_string(listDataPageNo)}}, false);
}

long RecommendFileViewController::tableViewNumberOfRowsInSection(UITableView&, long) {
  return static_cast<long>(listData.size());
}

void RecommendFileViewController::engineRequestDidSucceedWithResult(LumraEngine& engine,
                                                                    const Value& result) {
  hidePanel();
  refreshFail = false;
  if (engine.apiName != LumraApiRecommendListForUser) return;
  stopLoading();
  // Page 1 replaces the list; later pages would append to it.
  if (listDataPageNo == 1) listData.clear();
  // Recommendations come as the "data" array; anything else means there are none to show.
  if (!result["data"].isArray()) {
    showNoRecommendation();
    return;
  }
  Adapter::FileList files = Adapter::adapterForRecommend(result);
  listData.insert(listData.end(), files.begin(), files.end());
  tableView()->reloadData();
}

void RecommendFileViewController::showNoRecommendation() {
  std::shared_ptr<MBProgressHUD> panel = showPanel("没有推荐信息", "", true);
  panel->setDetailsLabelText(std::to_string(kCountdownSeconds));
  // A countdown already running is stopped, so two timers never pop the screen.
  if (countdown_) countdown_->invalidate();
  auto left = std::make_shared<int>(kCountdownSeconds);
  std::weak_ptr<MBProgressHUD> weakPanel = panel;
  countdown_ =
      NSTimer::scheduledTimerWithTimeInterval(1, true, [this, left, weakPanel](NSTimer& timer) {
        // left is shared so the count survives between ticks: with kCountdownSeconds of 3 the
        // panel shows 3, then 2, then 1, and the third tick reaches 0, hides the panel and pops
        // the screen.
        if (--*left > 0) {
          if (auto shown = weakPanel.lock()) shown->setDetailsLabelText(std::to_string(*left));
          return;
        }
        timer.invalidate();
        // The panel goes with the screen rather than staying over the page below.
        if (auto shown = weakPanel.lock()) shown->hide(false);
        if (UINavigationController* stack = navigationController()) {
          stack->popViewControllerAnimated(true);
        }
      });
}

}  // namespace lumra
