/*
 * Exercises the hot-share file list through the HotShareTest fixture, which scripts the disk
 * service's replies and records each call it receives. Each test scripts replies, shows the hot
 * tab, then drives the list through its more button, search bar, pull refresh or row taps. It then
 * checks the rows, alerts, HUD text, request parameters and usage events. Two helpers wrap the
 * more button: one taps it, and the other waits until the button is enabled again and the spinner
 * has stopped, which marks a page's answer as handled. Category and recommendation lists are
 * pushed on the same stack to contrast them with the main list.
 */
#include <gtest/gtest.h>

#include "core/Adapter.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UITabBarItem.h"
#include "platform/UIKit/UITableViewCell.h"
#include "share/HotFileViewController.h"
#include "share/RecommendFileViewController.h"
#include "share/ShareCateViewController.h"
#include "tests/share/HotShareTestSupport.h"

namespace lumra::test {
namespace {

using HotFileListTest = HotShareTest;

// Sends the touch-up event straight to the button, so its action runs at once without going
// through the driver.
void tapMore(HotFileListViewController& list) {
  list.moreButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
}

// A re-enabled button alone is not enough: the spinner must also have stopped. Returns false if
// runUntil gives up, and callers assert on it, so a page that never answers fails the test.
bool answeredMore(HotFileListViewController& list) {
  return runUntil([&] { return list.moreButton->enabled && !list.indicator->isAnimating(); });
}

TEST_F(HotFileListTest, PagesComeThroughTheMoreButtonUntilAnEmptyPageSaysItWasTheLast) {
  // Two scripted pages, 501 and 502 then 503; a third request finds no script and gets an empty
  // page.
  scriptHotPages({{"1", {501, 502}}, {"2", {503}}});
  showHotTab();
  std::shared_ptr<HotFileListViewController> list = hotList();
  // The first page arrives on showing the tab, without any tap.
  EXPECT_EQ(rowNames(list->listData), (std::vector<std::string>{"file501.txt", "file502.txt"}));
  EXPECT_FALSE(list->moreButton->hidden);
  EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 2);

  tapMore(*list);
  ASSERT_TRUE(answeredMore(*list));
  EXPECT_EQ(rowNames(list->listData),
            (std::vector<std::string>{"file501.txt", "file502.txt", "file503.txt"}));
  EXPECT_TRUE(alertMessages().empty());

  // Third tap: page 3 is empty, so the list keeps its three rows, shows the last-page alert and
  // hides the button.
  tapMore(*list);
  ASSERT_TRUE(answeredMore(*list));
  EXPECT_EQ(list->listData.size(), 3u);
  EXPECT_EQ(alertMessages(), (std::vector<std::string>{"已经到最后一页"}));
  EXPECT_TRUE(list->moreButton->hidden);

  // Each call becomes "page_no/page_size/cid". The main list sends no cid, which shows as
  // "(none)", and the page size stays 50 on every page.
  std::vector<std::string> pages;
  for (const auto& call : calls()) {
    pages.push_back(param(call, "page_no") + "/" + param(call, "page_size") + "/" +
                    param(call, "cid"));
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"1/50/(none)", "2/50/(none)", "3/50/(none)"}));
}

TEST_F(HotFileListTest, AnEmptyFirstHotPageAlertsWhileAnEmptyFirstSearchPageDoesNot) {
  scriptHotPages({});
  // Waits for the alert rather than for rows, since an empty first page brings only the alert.
  showHotTab([] { return !alertMessages().empty(); });
  std::shared_ptr<HotFileListViewController> list = hotList();
  EXPECT_EQ(alertMessages(), (std::vector<std::string>{"已经到最后一页"}));
  EXPECT_TRUE(list->moreButton->hidden);
  // The alert is dismissed first, or the later empty check would still see it.
  Driver::pressAlertButton("确定");
  ASSERT_TRUE(alertMessages().empty());

  recordAction("search", "share", [](DiskService::Call&) { return listReply({}); });
  ASSERT_TRUE(Driver::search(list->searchDisplayController->searchBar, "nothing"));
  // Two calls: the first hot page and the search. An empty HUD marks the search as answered, and
  // runPendingWork lets queued work finish before the checks.
  ASSERT_TRUE(runUntil([&] { return calls().size() == 2 && panelText(list->hud).empty(); }));
  runPendingWork();
  EXPECT_EQ(param(calls().back(), "keyword"), "nothing");
  EXPECT_EQ(param(calls().back(), "page"), "1");
  EXPECT_TRUE(alertMessages().empty());
  EXPECT_TRUE(list->searchListData.empty());
  EXPECT_TRUE(list->moreButtonForSearch->hidden);
  // The search is logged as a usage event even when it finds nothing.
  EXPECT_EQ(usage->names(), (std::vector<std::string>{"hot_share_search"}));
}

TEST_F(HotFileListTest, ANetworkFailureAfterMoreAsksForTheSamePageNextTime) {
  scriptHotPages({{"1", {501}}, {"2", {502}}});
  showHotTab();
  std::shared_ptr<HotFileListViewController> list = hotList();
  // The fault resets the next hot request, so page 2 fails.
  service.scriptNextReply("/?m=file&a=hot", DevFault::reset());
  tapMore(*list);
  ASSERT_TRUE(runUntil([&] { return panelText(list->hud) == "操作失败/请检查网络连接"; }));
  // The page number stays 1 after the failure, which is why the second tap asks for page 2 again.
  EXPECT_EQ(list->listDataPageNo, 1);
  EXPECT_TRUE(list->moreButton->enabled);
  // The list had rows: taps still open files.
  EXPECT_FALSE(list->refreshFail);

  tapMore(*list);
  ASSERT_TRUE(answeredMore(*list));
  EXPECT_EQ(rowNames(list->listData), (std::vector<std::string>{"file501.txt", "file502.txt"}));
  EXPECT_EQ(param(calls().back(), "page_no"), "2");
}

// The hot pages and the search share one engine: a search sent while a page is on its way
// drops that page, whose spinner and more button must not wait for it for ever.
TEST_F(HotFileListTest, ASearchThatDropsAPageInFlightEndsItsSpinnerAndAsksThePageAgainLater) {
  scriptHotPages({{"1", {501}}, {"2", {502}}});
  showHotTab();
  std::shared_ptr<HotFileListViewController> list = hotList();
  recordAction("search", "share", [](DiskService::Call&) { return listReply({601}); });
  // The stall holds page 2's reply so a search can be sent while it is in flight; stalledCount
  // confirms the request reached the service.
  service.scriptNextReply("/?m=file&a=hot", DevFault::stall(600));
  tapMore(*list);
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  ASSERT_TRUE(list->indicator->isAnimating());

  ASSERT_TRUE(Driver::search(list->searchDisplayController->searchBar, "plan"));
  ASSERT_TRUE(runUntil([&] { return list->searchListData.size() == 1; }));
  ASSERT_TRUE(runUntil([&] { return panelText(list->hud).empty(); }));
  // Cancelling returns to the main list, and releasing the stall lets the dropped request end. The
  // checks after it show that its spinner stopped and the page count did not move.
  list->searchDisplayController->searchBar->pressCancelButton();
  service.releaseStalls();
  runPendingWork();
  EXPECT_FALSE(list->indicator->isAnimating());
  EXPECT_TRUE(list->moreButton->enabled);
  EXPECT_EQ(list->listDataPageNo, 1);

  // The dropped page is the one the next tap asks for.
  tapMore(*list);
  ASSERT_TRUE(answeredMore(*list));
  EXPECT_EQ(rowNames(list->listData), (std::vector<std::string>{"file501.txt", "file502.txt"}));
  EXPECT_EQ(param(calls().back(), "page_no"), "2");
}

TEST_F(HotFileListTest, APinnedFilesCellReusedForAPlainFileLosesItsBadge) {
  // One row, so its cell is the one reused.
  scriptHotPages({{"1", {501}}});
  showHotTab();
  std::shared_ptr<HotFileListViewController> list = hotList();
  std::shared_ptr<UITableViewCell> cell = list->tableView()->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->textLabel()->text, "file501.txt");
  EXPECT_EQ(cell->detailTextLabel()->text, "1.00 KB  下载量: 3");
  // The badge, found by tag, and the background colour (255, 246, 202) mark the first file's row.
  ASSERT_TRUE(cell->contentView()->viewWithTag(HotFileListViewController::kPinnedBadgeTag));
  EXPECT_EQ(cell->contentView()->backgroundColor(),
            UIColor::colorWithRedGreenBlueAlpha(255 / 255.0, 246 / 255.0, 202 / 255.0, 1));

  // A pull brings a first page whose first file is not pinned: the same cell shows it.
  scriptHotPages({{"1", {502}}});
  // refresh asks for page 1 again, which now holds only 502.
  list->refresh();
  ASSERT_TRUE(runUntil(
      [&] { return rowNames(list->listData) == std::vector<std::string>{"file502.txt"}; }));
  std::shared_ptr<UITableViewCell> reused = list->tableView()->cellForRowAtIndexPath({0, 0});
  // The same pointer means the table reused the cell, so badge and colour must be removed on
  // reuse, not only left off new cells.
  ASSERT_EQ(reused, cell);
  EXPECT_EQ(reused->textLabel()->text, "file502.txt");
  EXPECT_FALSE(reused->contentView()->viewWithTag(HotFileListViewController::kPinnedBadgeTag));
  EXPECT_EQ(reused->contentView()->backgroundColor(), UIColor::clearColor());
}

TEST_F(HotFileListTest, OnlyTheMainListClearsTheTabBadgeAndStoresTheNewestHotFile) {
  NSUserDefaults& defaults = *NSUserDefaults::standardUserDefaults();
  // Storing "1" first shows that the main list overwrites the key with the newest file id, 501.
  defaults.setObject(Value("1"), HotFileListViewController::kLastHotFileIdKey);
  showHotTab();
  EXPECT_EQ(defaults.stringForKey(HotFileListViewController::kLastHotFileIdKey), "501");
  EXPECT_FALSE(shell->hasPushFile);

  // A category list leaves both alone.
  shell->hasPushFile = true;
  // The push flag and tab badge are set again so the category list can be seen to leave them
  // untouched.
  stack()->tabBarItem()->badgeValue = MainViewController::kNewBadge;
  defaults.setObject(Value("1"), HotFileListViewController::kLastHotFileIdKey);
  auto category = std::make_shared<HotFileListViewController>();
  category->setShareListViewController(shareList.get());
  // A cateID makes this a category list; its answer holds a different file.
  category->cateID = "4";
  stack()->pushViewController(category, false);
  ASSERT_TRUE(runUntil([&] { return !category->listData.empty(); }));
  EXPECT_EQ(rowNames(category->listData), (std::vector<std::string>{"Family recipes.txt"}));
  EXPECT_EQ(defaults.stringForKey(HotFileListViewController::kLastHotFileIdKey), "1");
  EXPECT_TRUE(shell->hasPushFile);
  EXPECT_EQ(stack()->tabBarItem()->badgeValue, MainViewController::kNewBadge);
  // A category list has no search bar.
  EXPECT_FALSE(category->searchDisplayController);

  // The main list's next answer clears them again.
  stack()->popToRootViewControllerAnimated(false);
  // A new answer for the root hot list clears the flag and badge and stores 501 again.
  hotList()->refresh();
  ASSERT_TRUE(runUntil([&] { return !shell->hasPushFile; }));
  EXPECT_FALSE(stack()->tabBarItem()->badgeValue);
  EXPECT_EQ(defaults.stringForKey(HotFileListViewController::kLastHotFileIdKey), "501");
}

TEST_F(HotFileListTest, RecommendationsWithoutAListGoBackAfterTwoSecondsOfCountdown) {
  showHotTab();
  // The virtual clock moves the countdown by whole seconds instead of waiting in real time.
  ScopedVirtualClock clock;
  recordAction("recommend", "list_for_user", [](DiskService::Call&) {
    DiskService::Reply reply;
    // An empty items array is the case with no recommendations; the HUD text ends with the seconds
    // left, starting at 2.
    reply.data = Value{{"items", Value(Value::Array{})}};
    return reply;
  });
  auto recommend = std::make_shared<RecommendFileViewController>();
  recommend->setShareListViewController(shareList.get());
  stack()->pushViewController(recommend, false);
  ASSERT_TRUE(runUntil([&] { return panelText(recommend->hud) == "没有推荐信息/2"; }));
  // Recommendations ask for a single page of 100.
  EXPECT_EQ(param(calls().back(), "page_size"), "100");
  EXPECT_EQ(param(calls().back(), "page_no"), "1");
  // Neither the search bar nor the more button.
  EXPECT_FALSE(recommend->tableView()->tableHeaderView());
  EXPECT_FALSE(recommend->tableView()->tableFooterView());

  // After one second the panel shows 1 and the screen stays; after the next second it pops back to
  // shareList.
  clock.advance(1);
  ASSERT_TRUE(runUntil([&] { return panelText(recommend->hud) == "没有推荐信息/1"; }));
  EXPECT_EQ(stack()->topViewController(), recommend);
  clock.advance(1);
  ASSERT_TRUE(runUntil([&] { return stack()->topViewController() == shareList; }));
  // The panel went with the screen.
  EXPECT_EQ(panelText(recommend->hud), "");
}

TEST_F(HotFileListTest, RecommendationsShowTheirListWithoutBadges) {
  showHotTab();
  auto recommend = std::make_shared<RecommendFileViewController>();
  recommend->setShareListViewController(shareList.get());
  stack()->pushViewController(recommend, false);
  // Waits for both recommended rows before checking the first cell.
  ASSERT_TRUE(runUntil([&] { return recommend->listData.size() == 2; }));
  EXPECT_EQ(rowNames(recommend->listData),
            (std::vector<std::string>{"Weekend plan.txt", "Family recipes.txt"}));
  std::shared_ptr<UITableViewCell> cell = recommend->tableView()->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(cell);
  // Even the first row of a recommendation list gets no pinned badge.
  EXPECT_FALSE(cell->contentView()->viewWithTag(HotFileListViewController::kPinnedBadgeTag));
}

TEST_F(HotFileListTest, ARowOpensTheHotFilePageOnTheStackItsListLivesOn) {
  showHotTab();
  ASSERT_TRUE(Driver::selectRow(hotList()->tableView(), {0, 0}));
  runPendingWork();
  EXPECT_TRUE(std::dynamic_pointer_cast<HotFileViewController>(stack()->topViewController()));
  // A longer timeout is used, since the event can be recorded after the page is pushed.
  ASSERT_TRUE(runUntil([&] { return !usage->events().empty(); }, 30));
  EXPECT_EQ(usage->events(), (std::vector<std::string>{"hot_share_recommend_file=-"}));

  // From a category's list, whose page is its own stack's, without the hot list's event.
  stack()->popToRootViewControllerAnimated(false);
  auto category = std::make_shared<HotFileListViewController>();
  category->setShareListViewController(shareList.get());
  category->cateID = "3";
  // With cateViewController set, the page still goes on this stack, which then holds three
  // controllers: root, category and page.
  category->cateViewController = shareList->shareCateViewController().get();
  stack()->pushViewController(category, false);
  ASSERT_TRUE(runUntil([&] { return !category->listData.empty(); }));
  usage->clear();
  ASSERT_TRUE(Driver::selectRow(category->tableView(), {0, 0}));
  runPendingWork();
  EXPECT_TRUE(std::dynamic_pointer_cast<HotFileViewController>(stack()->topViewController()));
  EXPECT_EQ(stack()->viewControllers().size(), 3u);
  // The condition never holds, so this simply waits 0.2 and gives any late event time to arrive
  // before checking that none was logged.
  runUntil([] { return false; }, 0.2);
  EXPECT_TRUE(usage->events().empty());
}

}  // namespace
}  // namespace lumra::test
