/*
 * Checks the tab shell MainViewController inside a phone-sized window. It covers the five
 * navigation stacks the shell builds when its view loads, the usage events and badge clearing on
 * user tab switches, and how task-info answers set badges, the banner URL and the flags. It also
 * covers how emptyControllers resets the stacks before sign-in, and how tab-bar hiding, reload and
 * rotation behave. The fixture points ShellServices factories at fakes and recorders before making
 * the shell. Each test then calls showOnScreen, and only that view load creates the stacks and
 * runs the update check.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/MainViewController.h"
#include "core/PlaceholderViewController.h"
#include "core/ShellServices.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UITabBar.h"
#include "platform/UIKit/UITabBarItem.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra {
namespace {

// Update checker that does nothing but count check calls into an int the fixture owns. The shell
// holding it is reset in TearDown, before that int goes away.
class CountingUpdateCheck : public UpdateChecker {
 public:
  explicit CountingUpdateCheck(int& checks) : checks_(checks) {}
  void check() override { ++checks_; }

 private:
  int& checks_;
};

// A phone showing the tab shell inside the root navigation stack (its bar hidden), with the
// services of the later subsystems replaced by fakes that record what the shell does.
class MainViewControllerTest : public test::ShellTest {
 protected:
  void SetUp() override {
    test::ShellTest::SetUp();
    ShellServices& services = ShellServices::shared();
    // lumraList is only assigned when the shell calls this factory, so it stays null until the
    // view has loaded. A second call replaces it with a new list.
    services.makeLumraViewController = [this] {
      lumraList = std::make_shared<test::CountingList>();
      return lumraList;
    };
    // Made once here rather than inside the factory, so every call hands back the same controller.
    // The emptyControllers test relies on this to find the same list in the remade favourites
    // stack.
    favoritesList = std::make_shared<test::CountingList>();
    services.favoritesListViewController = [this] { return favoritesList; };
    services.makeShareListViewController = [this] {
      shareList = std::make_shared<test::FakeShareList>();
      return shareList;
    };
    // Each requester is a new fake, but all of them append to the one taskCalls vector, so calls
    // from every requester accumulate in order.
    services.makeTaskInfoRequester = [this](MainViewController&) {
      return std::make_unique<test::FakeTaskInfoRequester>(taskCalls);
    };
    services.makeUpdateCheck = [this] { return std::make_unique<CountingUpdateCheck>(checks); };
    services.recordUsageEvent = [this](const std::string& name) { events.push_back(name); };
    // The shell is built only after every factory is set. The first test shows its stacks stay
    // empty until the view is shown.
    shell = std::make_shared<MainViewController>();
    root = std::make_shared<UINavigationController>(shell);
    root->setNavigationBarHidden(true, false);
    // Code that reaches the root stack through ShellServices finds this one; the sign-in test
    // presents over it.
    services.navigationController = root;
  }
  void TearDown() override {
    // The root stack holds the shell as its first screen, so both are dropped before the base
    // teardown runs.
    root.reset();
    shell.reset();
    test::ShellTest::TearDown();
  }

  // Putting the root stack in a 320×480 window loads the shell's view, which is what builds the
  // tabs.
  void showOnScreen() { showInWindow(root, CGRectMake(0, 0, 320, 480)); }
  // Gives "-" when no badge is set, so expectations can tell an absent badge from a text one.
  std::string badge(std::size_t tab) const {
    return shell->viewControllers()[tab]->tabBarItem()->badgeValue.value_or("-");
  }

  test::TempSandbox sandbox;
  std::shared_ptr<MainViewController> shell;
  std::shared_ptr<UINavigationController> root;
  std::shared_ptr<test::CountingList> lumraList, favoritesList;
  std::shared_ptr<test::FakeShareList> shareList;
  std::vector<Value::Dictionary> taskCalls;
  std::vector<std::string> events;
  int checks = 0;
};

TEST_F(MainViewControllerTest, MakesTheFiveStacksWhenItsViewLoads) {
  // Neither the stacks nor the update check exist before the view loads; showing it builds all
  // five stacks and checks exactly once.
  EXPECT_TRUE(shell->viewControllers().empty());
  EXPECT_EQ(checks, 0);
  showOnScreen();
  EXPECT_EQ(checks, 1);
  ASSERT_TRUE(shell->updateCheck);

  struct Tab {
    const char* title;
    const char* itemTitle;
    long tag;
    std::optional<UITabBarSystemItem> systemItem;
  };
  // Expected stacks in tab order. Only the favourites and more tabs use system items, whose item
  // titles are the English system names; the rest repeat the root screen's title.
  const Tab tabs[] = {{"我的Lumra", "我的Lumra", 1, std::nullopt},
                      {"收藏夹", "Favorites", 2, UITabBarSystemItemFavorites},
                      {"上传", "上传", 3, std::nullopt},
                      {"热门分享", "热门分享", 4, std::nullopt},
                      {"更多", "More", 5, UITabBarSystemItemMore}};
  ASSERT_EQ(shell->viewControllers().size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    auto stack = std::dynamic_pointer_cast<UINavigationController>(shell->viewControllers()[i]);
    ASSERT_TRUE(stack) << i;
    EXPECT_EQ(stack->viewControllers().front()->title(), tabs[i].title) << i;
    EXPECT_EQ(stack->tabBarItem()->title, tabs[i].itemTitle) << i;
    EXPECT_EQ(stack->tabBarItem()->tag, tabs[i].tag) << i;
    EXPECT_EQ(stack->tabBarItem()->systemItem, tabs[i].systemItem) << i;
    EXPECT_TRUE(stack->navigationBar()->tintColor) << i;
  }
  // The numbered getters count from one, so navigationController4 is index 3. Tabs 1, 2 and 4 hold
  // the screens the fixture's factories returned.
  EXPECT_EQ(shell->navigationController1()->topViewController(), lumraList);
  EXPECT_EQ(shell->navigationController2()->topViewController(), favoritesList);
  EXPECT_EQ(shell->navigationController4()->topViewController(), shareList);
  // Without the upload and account subsystems, placeholders hold their tabs.
  for (std::size_t i : {2, 4}) {
    auto stack = std::dynamic_pointer_cast<UINavigationController>(shell->viewControllers()[i]);
    EXPECT_TRUE(std::dynamic_pointer_cast<PlaceholderViewController>(stack->topViewController()));
  }
  // The getters return the stacks they made.
  EXPECT_EQ(shell->navigationController3(), shell->viewControllers()[2]);
}

TEST_F(MainViewControllerTest, TabSelectionRecordsTheTabAndClearsItsBadge) {
  showOnScreen();
  shell->navigationController4()->tabBarItem()->badgeValue = "New";
  shell->navigationController5()->tabBarItem()->badgeValue = "New";
  shell->navigationController2()->tabBarItem()->badgeValue = "3";
  // The order 1, 2, 3, 4, 0 makes each switch a real change of tab, so each one records exactly
  // one event, in the order expected below.
  for (std::size_t tab : {1, 2, 3, 4, 0}) ASSERT_TRUE(Driver::switchTab(tab));
  EXPECT_EQ(events, (std::vector<std::string>{"global_tab_favorites", "global_tab_upload",
                                              "global_tab_hot_share", "global_tab_more",
                                              "global_tab_lumra"}));
  // The favourites badge survives its tab being selected, while the hot-share and more badges are
  // gone after theirs were.
  EXPECT_EQ(badge(1), "3");
  EXPECT_EQ(badge(3), "-");
  EXPECT_EQ(badge(4), "-");
  // Selecting in code is no user's choice: nothing is recorded.
  shell->setSelectedIndex(2);
  EXPECT_EQ(events.size(), 5u);
}

TEST_F(MainViewControllerTest, LoadTaskInfoSendsTheLastHotFileWhenStored) {
  showOnScreen();
  // With nothing stored, only hot_client is sent. After lastHotFileId is stored, the second call
  // adds it as hot_fid with the same text.
  shell->loadTaskInfo();
  NSUserDefaults::standardUserDefaults()->setObject("8812", "lastHotFileId");
  shell->loadTaskInfo();
  ASSERT_EQ(taskCalls.size(), 2u);
  EXPECT_EQ(taskCalls[0], (Value::Dictionary{{"hot_client", "ios"}}));
  EXPECT_EQ(taskCalls[1], (Value::Dictionary{{"hot_fid", "8812"}, {"hot_client", "ios"}}));
}

TEST_F(MainViewControllerTest, TaskAnswersDriveTheBadgesAndTheBanner) {
  showOnScreen();
  struct Step {
    const char* what;
    Value answer;
    std::size_t selectedTab;
    bool taskComplete;
    const char* moreBadge;
    const char* hotBadge;
    std::optional<std::string> taskURL;
    bool hasPushFile;
  };
  using D = Value::Dictionary;
  const Value ad = D{{"img_url", "http://img/1.png"}, {"link_url", "http://link/1"}};
  // The steps run in order on one shell, so each expectation includes state left by earlier steps.
  // The sixth answer has no is_task_complete, so taskComplete stays true from the fifth. The more
  // badge set by the third answer is gone once the fifth reports the task done. The seventh
  // answer's text "0" leaves taskComplete and the banner from the sixth unchanged.
  const std::vector<Step> steps = {
      {"not a dictionary", Value("oops"), 0, true, "-", "-", std::nullopt, false},
      {"data not a dictionary", D{{"data", Value::Array{}}}, 0, true, "-", "-", std::nullopt,
       false},
      {"task open, no ad", D{{"data", D{{"is_task_complete", 0}, {"is_top", 0}}}}, 0, false, "New",
       "-", std::nullopt, false},
      {"task still open, ad not a dictionary",
       D{{"data", D{{"is_task_complete", 0}, {"ad", "x"}, {"is_top", 0}}}}, 0, false, "New", "-",
       std::nullopt, false},
      {"task done, banner, newer hot shares",
       D{{"data", D{{"is_task_complete", 1}, {"ad", ad}, {"is_top", 0}}}}, 0, true, "-", "New",
       "http://img/1.png", true},
      {"is_top other than 0 keeps the mark",
       D{{"data", D{{"ad", D{{"img_url", "http://img/2.png"}}}, {"is_top", 1}}}}, 0, true, "-",
       "New", "http://img/2.png", true},
      {"the text \"0\" is no number", D{{"data", D{{"is_task_complete", "0"}}}}, 0, true, "-",
       "New", "http://img/2.png", true},
  };
  for (const Step& step : steps) {
    shell->setSelectedIndex(step.selectedTab);
    shell->engineRequestDidSucceedWithResult(step.answer);
    EXPECT_EQ(shell->taskComplete, step.taskComplete) << step.what;
    EXPECT_EQ(badge(4), step.moreBadge) << step.what;
    EXPECT_EQ(badge(3), step.hotBadge) << step.what;
    EXPECT_EQ(shell->taskURL, step.taskURL) << step.what;
    EXPECT_EQ(shell->hasPushFile, step.hasPushFile) << step.what;
  }
  EXPECT_FALSE(shell->linkURL);  // the last banner had no link
}

TEST_F(MainViewControllerTest, MoreBadgeIsSetOnlyWhenTheTaskTurnsOpen) {
  showOnScreen();
  const Value open = Value::Dictionary{{"data", Value::Dictionary{{"is_task_complete", 0}}}};
  // The first open answer flips taskComplete from its starting true to false and sets the badge.
  // After the user clears it, a second open answer finds the task already open and sets nothing.
  shell->engineRequestDidSucceedWithResult(open);
  EXPECT_EQ(badge(4), "New");
  ASSERT_TRUE(Driver::switchTab(4));  // the user looks: badge gone
  EXPECT_EQ(badge(4), "-");
  shell->engineRequestDidSucceedWithResult(open);
  EXPECT_EQ(badge(4), "-");
  EXPECT_FALSE(shell->taskComplete);
}

TEST_F(MainViewControllerTest, NewerHotSharesWhileTheirTabIsShownSetNoBadge) {
  showOnScreen();
  ASSERT_TRUE(Driver::switchTab(3));
  // An empty ad dictionary still marks a newer hot share, but with no img_url there is no banner.
  // With tab 3 on screen, no badge is put on it.
  shell->engineRequestDidSucceedWithResult(
      Value::Dictionary{{"data", Value::Dictionary{{"ad", Value::Dictionary{}}, {"is_top", 0}}}});
  EXPECT_TRUE(shell->hasPushFile);
  EXPECT_EQ(badge(3), "-");
  EXPECT_FALSE(shell->taskURL);

  // A failed request changes neither flag.
  shell->engineRequestDidFailWithError(Error("LumraErrorDomain", 500));
  EXPECT_TRUE(shell->hasPushFile);
  EXPECT_TRUE(shell->taskComplete);
}

TEST_F(MainViewControllerTest, EmptyControllersResetsEveryTabAndRemakesTabsOneAndFour) {
  showOnScreen();
  // Tab 0: a pushed list with an active search on scope 2.
  auto search = std::make_shared<test::CountingList>();
  search->searchDisplayController =
      std::make_shared<UISearchDisplayController>(std::make_shared<UISearchBar>(), search.get());
  search->searchDisplayController->searchBar->selectedScopeButtonIndex = 2;
  search->searchDisplayController->setActive(true, false);
  shell->navigationController1()->pushViewController(search, false);
  // Tab 2 and 3 pushed, a modal screen on tab 0.
  shell->navigationController3()->pushViewController(std::make_shared<UIViewController>(), false);
  shareList->segment = 1;
  shareList->moreButton = true;
  shareList->hotList->searchDisplayController->setActive(true, false);
  auto hotTable = shareList->hotList->tableView();
  // A 300-point-high table with 2000 points of content scrolled to 700, so the reset of the offset
  // to 0 can be seen.
  hotTable->setFrame(CGRectMake(0, 0, 320, 300));
  hotTable->contentSize = CGSizeMake(320, 2000);
  hotTable->setContentOffset(CGPointMake(0, 700));
  shell->navigationController1()->presentViewController(std::make_shared<UIViewController>(),
                                                        false);
  ASSERT_TRUE(Driver::switchTab(2));

  // The stacks are captured before emptying so the identity checks below can tell kept stacks from
  // remade ones.
  const auto tab0 = shell->navigationController1(), tab2 = shell->navigationController3(),
             tab3 = shell->navigationController4(), tab1 = shell->navigationController2(),
             tab4 = shell->navigationController5();
  const auto root0 = tab0->viewControllers().front();

  // Expected afterwards: tab 0 selected, searches ended and their scope back to 0, the share
  // list's segment moved once to 0 and its hover reset once, the hot table at the top, tabs 0 and
  // 2 popped to their roots, and tab 0's modal dismissed.
  shell->emptyControllers();
  // The sign-in screen appears over the shell, as the application delegate shows it.
  auto signIn = std::make_shared<UIViewController>();
  root->presentViewController(signIn, false);

  EXPECT_EQ(shell->selectedIndex(), 0u);
  EXPECT_FALSE(search->searchDisplayController->isActive());
  EXPECT_EQ(search->searchDisplayController->searchBar->selectedScopeButtonIndex, 0);
  EXPECT_EQ(shareList->segment, 0);
  EXPECT_EQ(shareList->segmentChanges, 1);
  EXPECT_EQ(shareList->hoverResets, 1);
  EXPECT_EQ(hotTable->contentOffset().y, 0);
  EXPECT_FALSE(shareList->hotList->searchDisplayController->isActive());
  EXPECT_EQ(tab0->viewControllers().size(), 1u);
  EXPECT_EQ(tab2->viewControllers().size(), 1u);
  EXPECT_FALSE(tab0->presentedViewController());

  // Signed in again: the shell appears and remakes the dropped stacks.
  root->dismissViewControllerAnimated(false);
  // The remake only shows after pending main-loop work has run. Stacks 0, 2 and 3 are kept with
  // their root screens, while stacks 1 and 4 are new objects.
  test::runPendingWork();
  ASSERT_EQ(shell->viewControllers().size(), 5u);
  EXPECT_EQ(shell->viewControllers()[0], tab0);
  EXPECT_EQ(shell->viewControllers()[2], tab2);
  EXPECT_EQ(shell->viewControllers()[3], tab3);
  EXPECT_EQ(tab0->viewControllers().front(), root0);
  EXPECT_NE(shell->viewControllers()[1], tab1);
  EXPECT_NE(shell->viewControllers()[4], tab4);
  // The favourites screen belongs to the download manager: the new stack holds the same one.
  EXPECT_EQ(shell->navigationController2()->viewControllers().front(), favoritesList);
}

TEST_F(MainViewControllerTest, EmptyControllersLeavesASegmentAlreadyOnZeroAlone) {
  showOnScreen();
  // With the segment already on 0 there is no segment change, but the hover reset still happens
  // once.
  shell->emptyControllers();
  EXPECT_EQ(shareList->segmentChanges, 0);
  EXPECT_EQ(shareList->hoverResets, 1);

  shareList->segment.reset();  // no segment control: the category page is not touched
  shell->emptyControllers();
  EXPECT_EQ(shareList->hoverResets, 1);
}

TEST_F(MainViewControllerTest, HidingTheTabBarGivesItsRoomToTheContent) {
  // The virtual clock and the animation log let the test read the tab bar's animation without
  // waiting for it.
  test::ScopedVirtualClock clock;
  showOnScreen();
  const CGRect bounds = shell->view()->bounds();
  std::shared_ptr<UIView> content = shell->contentView();

  shell->makeTabBarHiddenAnimated(true, false);
  // Hidden, the content view takes the whole bounds. Shown again, it is kUITabBar::kHeight points
  // shorter, in one logged animation of 0.5 seconds.
  EXPECT_EQ(content->frame(), bounds);
  EXPECT_TRUE(shell->tabBar()->hidden);

  // Clearing the log first means only the animation of showing the bar is counted.
  UIView::resetAnimationsForTesting();
  shell->makeTabBarHidden(false);
  EXPECT_EQ(content->frame(), CGRectMake(bounds.origin.x, bounds.origin.y, bounds.size.width,
                                         bounds.size.height - UITabBar::kHeight));
  EXPECT_FALSE(shell->tabBar()->hidden);
  ASSERT_EQ(UIView::animationLog().size(), 1u);
  EXPECT_EQ(UIView::animationLog()[0].duration, 0.5);

  // With the tab bar first in the subviews, the content view is the second one.
  shell->view()->sendSubviewToBack(shell->tabBar().get());
  // The content is still resized after the reorder, so the shell finds it whether the tab bar is
  // first or second among the subviews.
  shell->makeTabBarHiddenAnimated(true, false);
  EXPECT_EQ(content->frame(), bounds);
}

TEST_F(MainViewControllerTest, HidingTheTabBarOfAShellWithOneSubviewDoesNothing) {
  // With only one subview there is nothing to take as the content, so the call leaves both the
  // subview's frame and the tab bar as they were.
  auto single = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
  auto only = std::make_shared<UIView>(CGRectMake(0, 0, 320, 200));
  single->addSubview(only);
  shell->setView(single);
  shell->makeTabBarHiddenAnimated(true, false);
  EXPECT_EQ(only->frame(), CGRectMake(0, 0, 320, 200));
  EXPECT_FALSE(shell->tabBar()->hidden);
}

TEST_F(MainViewControllerTest, ReloadRefreshesTheListOfTheFirstTwoTabsOnly) {
  showOnScreen();
  // Each table is loaded once first, so the counts below start from a filled table. A reload is
  // seen as more row queries.
  lumraList->tableView()->reloadData();
  favoritesList->tableView()->reloadData();
  const int lumraBefore = lumraList->rowQueries, favoritesBefore = favoritesList->rowQueries;

  // Only the list on top of the selected tab is refreshed: tab 0's list here, and after the switch
  // only the favourites list.
  shell->reload();
  EXPECT_GT(lumraList->rowQueries, lumraBefore);
  ASSERT_TRUE(Driver::switchTab(1));
  const int lumraAfter = lumraList->rowQueries;
  shell->reload();
  EXPECT_GT(favoritesList->rowQueries, favoritesBefore);
  EXPECT_EQ(lumraList->rowQueries, lumraAfter);

  const int favoritesAfter = favoritesList->rowQueries;
  // With a plain screen pushed on the favourites stack, its top is no list and reload touches
  // nothing. Tab 2 is outside the first two tabs, so reload does nothing there either.
  shell->navigationController2()->pushViewController(std::make_shared<UIViewController>(), false);
  shell->reload();  // the top screen is no list
  ASSERT_TRUE(Driver::switchTab(2));
  shell->reload();
  EXPECT_EQ(favoritesList->rowQueries, favoritesAfter);
  EXPECT_EQ(lumraList->rowQueries, lumraAfter);
}

TEST_F(MainViewControllerTest, RotatesOnATabletOnly) {
  // On the default phone idiom only portrait is allowed. After switching to the tablet idiom,
  // landscape is allowed too.
  EXPECT_TRUE(shell->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortrait));
  EXPECT_FALSE(shell->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  EXPECT_TRUE(shell->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
  // Made after the idiom change, this shell takes the tablet popover size of 320×600 at
  // construction.
  auto padShell = std::make_shared<MainViewController>();
  EXPECT_EQ(padShell->contentSizeForViewInPopover, CGSizeMake(320, 600));
}

}  // namespace
}  // namespace lumra
