/*
 * Builds the root tab shell. The navigationControllerN getters make each tab's navigation stack on
 * first call through makeStack and cache it in stacks_. setTheControllers installs all five stacks
 * when the view loads, and again on appear if emptyControllers dropped some. The reply to
 * loadTaskInfo sets taskComplete, the banner addresses and hasPushFile, and puts "New" badges on
 * the More tab (index 4) and the hot-share tab (index 3); selecting those tabs clears the badges.
 * emptyControllers returns the kept stacks to their roots and drops stacks 1 and 4.
 */
#include "core/MainViewController.h"

#include <cstdio>

#include "core/DetailViewController.h"
#include "core/ShareListScreen.h"
#include "core/Static.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UISearchDisplayController.h"
#include "platform/UIKit/UITabBar.h"
#include "platform/UIKit/UITabBarItem.h"
#include "platform/UIKit/UITableViewController.h"

namespace lumra {

namespace {

// Usage event names by tab index. The order must match stacks_ and setTheControllers, because
// tabBarControllerDidSelectViewController looks up this array with the matched stack's index.
constexpr const char* kTabEvents[] = {"global_tab_lumra", "global_tab_favorites",
                                      "global_tab_upload", "global_tab_hot_share",
                                      "global_tab_more"};

// Reads only the leading integer of the version: "4.3.2" gives 4, so true; "5.0" gives 5, so
// false. If nothing parses, major stays 0 and the result is true.
bool systemVersionBelow5() {
  int major = 0;
  std::sscanf(UIDevice::currentDevice().systemVersion().c_str(), "%d", &major);
  return major < 5;
}

// The server sends numbers; only the number 0 counts.
bool isNumberZero(const Value& value) { return value.isNumber() && value == Value(0); }

// The tab item image, or one known by name only when the bundle lacks it.
std::shared_ptr<UIImage> tabImage(const std::string& name) {
  std::shared_ptr<UIImage> image = UIImage::imageNamed(name);
  return image ? image : UIImage::imageWithNameSize(name, {30, 30});
}

// Turns off a search display only when one exists and is active, without animation.
void endSearch(UIViewController& controller) {
  const std::shared_ptr<UISearchDisplayController>& search = controller.searchDisplayController;
  if (search && search->isActive()) search->setActive(false, false);
}

// Does nothing when nothing is presented. Otherwise it dismisses without animation, using the
// older modal call on systems below version 5.
void dismissModal(UIViewController& controller) {
  if (!controller.presentedViewController()) return;
  if (systemVersionBelow5()) {
    controller.dismissModalViewControllerAnimated(false);
  } else {
    controller.dismissViewControllerAnimated(false);
  }
}

}  // namespace

// On a tablet the popover size is 320 x 600. The controller is its own tab delegate, so selections
// reach tabBarControllerDidSelectViewController. A requester exists only if the shell services
// supply a factory; without one, loadTaskInfo sends nothing.
MainViewController::MainViewController() {
  if (UIDeviceIsPad()) contentSizeForViewInPopover = CGSizeMake(320, 600);
  delegate = this;
  ShellServices& services = ShellServices::shared();
  if (services.makeTaskInfoRequester) taskInfoRequester_ = services.makeTaskInfoRequester(*this);
  taskComplete = true;
}

// Clears the delegate pointer set in the constructor, so no selection callback reaches this object
// after destruction.
MainViewController::~MainViewController() { delegate = nullptr; }

// Titles the root, wraps it in a navigation controller with the shared styling, and attaches the
// tab item. The item tags used by the getters are the tab index plus one.
std::shared_ptr<UINavigationController> MainViewController::makeStack(
    std::shared_ptr<UIViewController> root, const std::string& title,
    std::shared_ptr<UITabBarItem> item) {
  root->setTitle(title);
  auto stack = std::make_shared<UINavigationController>(root);
  Static::customizeNavigationController(*stack);
  stack->setTabBarItem(std::move(item));
  return stack;
}

// Each getter makes its stack on the first call and returns the cached stack afterwards.
// emptyControllers resets a slot to force a rebuild.
std::shared_ptr<UINavigationController> MainViewController::navigationController1() {
  if (!stacks_[0]) {
    const std::string title = "我的Lumra";
    stacks_[0] =
        makeStack(ShellServices::screen(ShellServices::shared().makeLumraViewController, title),
                  title, UITabBarItem::itemWithTitleImageTag(title, tabImage("tab_lumra.png"), 1));
  }
  return stacks_[0];
}

std::shared_ptr<UINavigationController> MainViewController::navigationController2() {
  if (!stacks_[1]) {
    const std::string title = "收藏夹";
    stacks_[1] =
        makeStack(ShellServices::screen(ShellServices::shared().favoritesListViewController, title),
                  title, UITabBarItem::itemWithTabBarSystemItemTag(UITabBarSystemItemFavorites, 2));
  }
  return stacks_[1];
}

std::shared_ptr<UINavigationController> MainViewController::navigationController3() {
  if (!stacks_[2]) {
    const std::string title = "上传";
    stacks_[2] = makeStack(
        ShellServices::screen(ShellServices::shared().uploadTaskListViewController, title), title,
        UITabBarItem::itemWithTitleImageTag(title, tabImage("tab_upload.png"), 3));
  }
  return stacks_[2];
}

std::shared_ptr<UINavigationController> MainViewController::navigationController4() {
  if (!stacks_[3]) {
    const std::string title = "热门分享";
    stacks_[3] =
        makeStack(ShellServices::screen(ShellServices::shared().makeShareListViewController, title),
                  title, UITabBarItem::itemWithTitleImageTag(title, tabImage("tab_shares.png"), 4));
  }
  return stacks_[3];
}

std::shared_ptr<UINavigationController> MainViewController::navigationController5() {
  if (!stacks_[4]) {
    const std::string title = "更多";
    stacks_[4] =
        makeStack(ShellServices::screen(ShellServices::shared().makeMoreViewController, title),
                  title, UITabBarItem::itemWithTabBarSystemItemTag(UITabBarSystemItemMore, 5));
  }
  // Rewritten on every call, so a badge the user cleared comes back as "New" whenever this getter
  // runs while taskComplete is false.
  stacks_[4]->tabBarItem()->badgeValue =
      taskComplete ? std::nullopt : std::optional<std::string>(kNewBadge);
  return stacks_[4];
}

// This order fixes the tab indices 0 to 4 that reload, the badge code and kTabEvents rely on.
void MainViewController::setTheControllers() {
  setViewControllers({navigationController1(), navigationController2(), navigationController3(),
                      navigationController4(), navigationController5()});
}

// hot_fid is sent only when a last hot file id is stored in user defaults; hot_client is always
// "ios".
void MainViewController::loadTaskInfo() {
  Value::Dictionary params;
  if (std::optional<std::string> lastHot =
          NSUserDefaults::standardUserDefaults()->stringForKey("lastHotFileId")) {
    params.set("hot_fid", *lastHot);
  }
  params.set("hot_client", "ios");
  if (taskInfoRequester_) taskInfoRequester_->requestTaskInfo(params);
}

// Acts only when tab 0 or 1 is selected and its stack exists, and reloads only if the top screen
// is a table controller.
void MainViewController::reload() {
  const std::size_t index = selectedIndex();
  if (index > 1) return;
  std::shared_ptr<UINavigationController> stack = stacks_[index];
  if (!stack) return;
  if (auto list = std::dynamic_pointer_cast<UITableViewController>(stack->topViewController())) {
    list->tableView()->reloadData();
  }
}

// Calls the getters for stacks 0, 2 and 3, so it also creates any of them that are missing. Tab 0
// is selected before anything is reset.
void MainViewController::emptyControllers() {
  setSelectedIndex(0);

  // The search scope goes back to the first button before the search on tab 0's top list is ended.
  if (auto list = std::dynamic_pointer_cast<UITableViewController>(
          navigationController1()->topViewController())) {
    const std::shared_ptr<UISearchDisplayController>& search = list->searchDisplayController;
    if (search && search->isActive()) {
      if (search->searchBar) search->searchBar->selectedScopeButtonIndex = 0;
      search->setActive(false, false);
    }
  }

  // The hot-share screen is the tab's root, also while a list is pushed over it.
  const auto& hotStack = navigationController4()->viewControllers();
  // The stack's first element is its root; an empty stack leaves nothing to reset.
  std::shared_ptr<UIViewController> hotRoot = hotStack.empty() ? nullptr : hotStack.front();
  if (auto* shares = dynamic_cast<ShareListScreen*>(hotRoot.get())) {
    // With no selected segment nothing here is reset. With one, segment 0 is selected if needed
    // and resetAHover runs in either case.
    if (std::optional<long> segment = shares->selectedSegment()) {
      if (*segment != 0) shares->selectSegment(0);
      shares->resetAHover();
    }
    if (std::shared_ptr<UITableViewController> hot = shares->hotFileListViewController()) {
      if (shares->hotListHasMoreButton()) {
        // Scrolls the hot list to its top, without animation, only when the list shows its more
        // button.
        hot->tableView()->scrollRectToVisible(CGRectMake(0, 0, 1, 1), false);
      }
      endSearch(*hot);
    }
  }

  // The shell's root navigation controller is held weakly; if it is gone, popping and dismissing
  // skip it.
  std::shared_ptr<UINavigationController> root =
      ShellServices::shared().navigationController.lock();
  // Only the stacks of tabs 0, 2 and 3 are reset in place. Stacks are popped to their roots before
  // any modal screen is dismissed.
  const std::shared_ptr<UINavigationController> kept[] = {
      navigationController1(), navigationController3(), navigationController4()};
  if (root) root->popToRootViewControllerAnimated(false);
  for (const auto& stack : kept) stack->popToRootViewControllerAnimated(false);
  if (root) dismissModal(*root);
  for (const auto& stack : kept) dismissModal(*stack);

  // The dropped slots make viewDidAppear call setTheControllers, which rebuilds tabs 1 and 4 and
  // recomputes the More badge from taskComplete.
  stacks_[1].reset();
  stacks_[4].reset();
}

void MainViewController::makeTabBarHidden(bool hidden) { makeTabBarHiddenAnimated(hidden, true); }

// With fewer than two shell subviews nothing changes. The content view is whichever of the first
// two subviews is not the tab bar. The lambda holds shared pointers, so the views live through the
// animation.
void MainViewController::makeTabBarHiddenAnimated(bool hidden, bool animated) {
  const std::shared_ptr<UIView> shell = view();
  if (shell->subviews().size() < 2) return;
  const bool barFirst = dynamic_cast<UITabBar*>(shell->subviews()[0].get()) != nullptr;
  const std::shared_ptr<UIView> content = shell->subviews()[barFirst ? 1 : 0];
  const std::shared_ptr<UITabBar> bar = tabBar();
  auto resize = [shell, content, bar, hidden] {
    CGRect frame = shell->bounds();
    // Shown bar: content height is bounds minus bar height, for example 480 - 49 = 431. Hidden
    // bar: the content takes the full bounds.
    if (!hidden) frame.size.height -= bar->frame().size.height;
    content->setFrame(frame);
  };
  if (animated) {
    UIView::animateWithDuration(kTabBarAnimationDuration, resize);
  } else {
    resize();
  }
  // The bar's hidden flag changes at once; only the content frame animates.
  bar->hidden = hidden;
}

// Replies that are not a dictionary, or lack a "data" dictionary, change nothing. Only a number
// equal to 0 in is_task_complete marks the task open. A missing key or the string "0" counts as
// complete and clears the More badge.
void MainViewController::engineRequestDidSucceedWithResult(const Value& result) {
  if (!result.isDictionary()) return;
  const Value& data = result["data"];
  if (!data.isDictionary()) return;

  // The More stack's getter sets its badge from taskComplete, so it is only asked where the
  // badge changes anyway: a badge the user has cleared stays cleared while the task stays open.
  if (isNumberZero(data["is_task_complete"])) {
    if (taskComplete) navigationController5()->tabBarItem()->badgeValue = kNewBadge;
    taskComplete = false;
  } else {
    navigationController5()->tabBarItem()->badgeValue.reset();
    taskComplete = true;
  }

  const Value& ad = data["ad"];
  // Without an "ad" dictionary the banner addresses, is_top and the hot-share badge are all left
  // as they were.
  if (!ad.isDictionary()) return;
  const Value& image = ad["img_url"];
  const Value& link = ad["link_url"];
  taskURL = image.isString() ? std::optional<std::string>(*image.string()) : std::nullopt;
  linkURL = link.isString() ? std::optional<std::string>(*link.string()) : std::nullopt;
  // is_top equal to 0 sets hasPushFile; nothing here clears it.
  if (isNumberZero(data["is_top"])) hasPushFile = true;
  // No badge is set while the hot-share tab (index 3) is the one showing.
  if (hasPushFile && selectedIndex() != 3) {
    navigationController4()->tabBarItem()->badgeValue = kNewBadge;
  }
}

// A failed request leaves the badges, banner and flags unchanged.
void MainViewController::engineRequestDidFailWithError(const Error&) {}

// Matches the selected stack by pointer identity, so a screen that is not one of the cached stacks
// logs nothing. Selecting the hot-share or More tab clears its badge.
void MainViewController::tabBarControllerDidSelectViewController(UITabBarController&,
                                                                 UIViewController& selected) {
  for (std::size_t index = 0; index < stacks_.size(); ++index) {
    if (stacks_[index].get() != &selected) continue;
    ShellServices::shared().usageEvent(kTabEvents[index]);
    if (index == 3 || index == 4) stacks_[index]->tabBarItem()->badgeValue.reset();
    return;
  }
}

// taskComplete is reset to true before the tabs are built, so the More badge starts empty. The
// update check is made only when a factory exists.
void MainViewController::viewDidLoad() {
  UITabBarController::viewDidLoad();
  taskComplete = true;
  setTheControllers();
  ShellServices& services = ShellServices::shared();
  if (services.makeUpdateCheck) updateCheck = services.makeUpdateCheck();
  if (updateCheck) updateCheck->check();
}

// One empty slot is enough to reinstall all five stacks; the getters return the cached ones for
// slots that are filled.
void MainViewController::viewDidAppear(bool animated) {
  UITabBarController::viewDidAppear(animated);
  for (const auto& stack : stacks_) {
    if (!stack) {
      setTheControllers();
      break;
    }
  }
  if (!UIDeviceIsPad()) Static::showGuideOnFirshLogin(*this);
}

// A tablet turns to any orientation; a phone stays in portrait.
bool MainViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return UIDeviceIsPad() || orientation == UIInterfaceOrientationPortrait;
}

}  // namespace lumra
