#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UITabBar.h"
#include "platform/UIKit/UITabBarController.h"
#include "platform/UIKit/UITabBarItem.h"
#include "platform/UIKit/UIToolbar.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/ScreenDumpCheck.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

using Log = std::vector<std::string>;

// Records its life cycle into a shared log as "<name>.<event>". Upright only, unless it `turns`.
class Screen : public UIViewController {
 public:
  Screen(std::string name, Log& log) : name_(std::move(name)), log_(log) { setTitle(name_); }
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override {
    return turns || o == UIInterfaceOrientationPortrait;
  }
  bool turns = false;
  void viewDidLoad() override { log_.push_back(name_ + ".load"); }
  void viewWillAppear(bool) override { log_.push_back(name_ + ".willAppear"); }
  void viewDidAppear(bool) override { log_.push_back(name_ + ".didAppear"); }
  void viewWillDisappear(bool) override { log_.push_back(name_ + ".willDisappear"); }
  void viewDidDisappear(bool) override { log_.push_back(name_ + ".didDisappear"); }

 private:
  std::string name_;
  Log& log_;
};

class UIViewControllerTest : public test::UIKitTest {
 protected:
  std::shared_ptr<Screen> screen(const std::string& name) {
    return std::make_shared<Screen>(name, log);
  }
  // Shows `root` in a key window and forgets the log of that.
  void show(const std::shared_ptr<UIViewController>& root) {
    window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    log.clear();
  }
  Log take() {
    Log taken = log;
    log.clear();
    return taken;
  }

  Log log;
  std::shared_ptr<UIWindow> window;
};

TEST_F(UIViewControllerTest, ViewLoadsOnceOnFirstUseAndRootAppearsWithItsWindow) {
  auto a = screen("a");
  EXPECT_FALSE(a->isViewLoaded());
  auto view = a->view();
  EXPECT_EQ(a->view(), view);
  EXPECT_EQ(view->viewController(), a.get());
  EXPECT_EQ(take(), (Log{"a.load"}));

  auto w = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  w->setRootViewController(a);
  EXPECT_TRUE(take().empty());  // the window is not shown yet
  EXPECT_EQ(view->superview(), w.get());
  EXPECT_EQ(view->frame(), CGRectMake(0, 20, 320, 460));  // below the status bar
  w->makeKeyAndVisible();
  EXPECT_EQ(UIWindow::keyWindow(), w);
  EXPECT_EQ(take(), (Log{"a.willAppear", "a.didAppear"}));

  auto b = screen("b");
  w->setRootViewController(b);
  EXPECT_EQ(take(),
            (Log{"b.load", "a.willDisappear", "a.didDisappear", "b.willAppear", "b.didAppear"}));
  EXPECT_EQ(a->view()->superview(), nullptr);
}

TEST_F(UIViewControllerTest, NavigationPushAndPopRunAppearanceInOrder) {
  test::ScopedVirtualClock clock;
  auto root = screen("root");
  auto nav = std::make_shared<UINavigationController>(root);
  show(nav);
  EXPECT_EQ(root->navigationController(), nav.get());

  auto detail = screen("detail");
  nav->pushViewController(detail, false);
  EXPECT_EQ(take(), (Log{"detail.load", "root.willDisappear", "detail.willAppear",
                         "root.didDisappear", "detail.didAppear"}));
  EXPECT_EQ(nav->topViewController(), detail);
  EXPECT_EQ(nav->navigationBar()->topItem()->title, "detail");
  EXPECT_EQ(nav->navigationBar()->backItem()->title, "root");
  EXPECT_EQ(detail->view()->frame(), CGRectMake(0, 44, 320, 480 - 20 - 44));
  EXPECT_EQ(nav->view()->frame(), CGRectMake(0, 20, 320, 460));
  EXPECT_EQ(root->view()->superview(), nullptr);
  EXPECT_THROW(nav->pushViewController(detail, false), std::logic_error);

  // An animated push ends after the transition on the clock.
  auto third = screen("third");
  nav->pushViewController(third, true);
  EXPECT_EQ(take(), (Log{"third.load", "detail.willDisappear", "third.willAppear"}));
  clock.advance(UIViewController::kTransitionDuration);
  ASSERT_TRUE(test::runUntil([&] { return log.size() == 2; }));
  EXPECT_EQ(take(), (Log{"detail.didDisappear", "third.didAppear"}));

  auto popped = nav->popToRootViewControllerAnimated(false);
  EXPECT_EQ(popped, (std::vector<std::shared_ptr<UIViewController>>{detail, third}));
  EXPECT_EQ(take(), (Log{"third.willDisappear", "root.willAppear", "third.didDisappear",
                         "root.didAppear"}));
  EXPECT_EQ(detail->parentViewController(), nullptr);
  EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr);

  // Hiding the bar gives the content the whole height; the toolbar shows the top's items.
  nav->setNavigationBarHidden(true, false);
  EXPECT_EQ(root->view()->frame().origin.y, 0);
  root->setToolbarItems({UIBarButtonItem::itemWithTitle("Edit", UIBarButtonItemStylePlain)}, false);
  EXPECT_EQ(nav->toolbar()->items().size(), 1u);

  // Pushing while off screen sends no appearance calls.
  window->setWindowHidden(true);
  take();
  nav->pushViewController(screen("offscreen"), false);
  EXPECT_EQ(take(), (Log{"offscreen.load"}));
}

// Records each step of leaving a navigation stack with whether it still has its navigation
// controller then.
class LeavingScreen : public UIViewController {
 public:
  explicit LeavingScreen(Log& log) : log_(log) {}
  void viewWillDisappear(bool) override { note("willDisappear"); }
  void viewDidDisappear(bool) override { note("didDisappear"); }
  void willMoveToParentViewController(UIViewController* parent) override {
    if (!parent) note("willMove");
  }
  void didMoveToParentViewController(UIViewController* parent) override {
    if (!parent) note("didMove");
  }

 private:
  void note(const std::string& step) {
    log_.push_back(step + (navigationController() ? " in stack" : " gone"));
  }
  Log& log_;
};

// As on the phone, a controller leaving a stack, by any of the ways to leave it, still has its
// navigation controller in viewWillDisappear (where screens hide the bars they showed), while the
// stack's top is already the next one; it has none from viewDidDisappear on.
TEST_F(UIViewControllerTest, AControllerLeavingAStackKeepsItsNavigationControllerUntilItHasGone) {
  test::ScopedVirtualClock clock;
  auto root = screen("root");
  auto nav = std::make_shared<UINavigationController>(root);
  show(nav);
  struct Way {
    std::string name;
    bool animated;
    std::function<void(UINavigationController&)> leave;
  };
  const std::vector<Way> ways = {
      {"pop", false, [](auto& stack) { stack.popViewControllerAnimated(false); }},
      {"animated pop", true, [](auto& stack) { stack.popViewControllerAnimated(true); }},
      {"pop to root", true, [](auto& stack) { stack.popToRootViewControllerAnimated(true); }},
      {"replaced", true, [root](auto& stack) { stack.setViewControllers({root}, true); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Log steps;
    auto leaving = std::make_shared<LeavingScreen>(steps);
    nav->pushViewController(leaving, false);
    steps.clear();
    way.leave(*nav);
    EXPECT_EQ(nav->topViewController(), root);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    if (way.animated) {
      EXPECT_EQ(steps, (Log{"willMove in stack", "willDisappear in stack"}));
      clock.advance(UIViewController::kTransitionDuration);
      ASSERT_TRUE(test::runUntil([&] { return steps.size() == 4; }));
    }
    EXPECT_EQ(steps, (Log{"willMove in stack", "willDisappear in stack", "didDisappear gone",
                          "didMove gone"}));
    EXPECT_EQ(leaving->parentViewController(), nullptr);
  }

  // Taken back while on its way out, it is the stack's top again once both transitions end.
  Log steps;
  auto back = std::make_shared<LeavingScreen>(steps);
  nav->pushViewController(back, false);
  nav->popViewControllerAnimated(true);
  nav->pushViewController(back, false);
  clock.advance(UIViewController::kTransitionDuration);
  test::runPendingWork();
  EXPECT_EQ(nav->topViewController(), back);
  EXPECT_EQ(back->navigationController(), nav.get());
  EXPECT_EQ(back->appearanceState(), UIAppearanceState::kAppeared);
}

// Where a navigation stack under the status bar puts its top screen's view, by the bars' looks
// and the screen's full-screen layout: an opaque bar stands above the content, a translucent one
// lets it run on beneath, and a full-screen screen with nothing opaque above reaches up under the
// status bar too.
TEST_F(UIViewControllerTest, NavigationContentRunsBeneathTranslucentBarsAndTheStatusBar) {
  struct Case {
    const char* what;
    bool fullScreen;
    int navigationBarStyle;
    bool navigationBarHidden;
    int toolbarStyle;
    CGRect expected;
  };
  const Case cases[] = {
      {"opaque bars", false, UIBarStyleBlack, false, UIBarStyleDefault, {0, 44, 320, 372}},
      {"opaque bars, full screen",
       true,
       UIBarStyleDefault,
       false,
       UIBarStyleBlack,
       {0, 44, 320, 372}},
      {"translucent bars",
       false,
       UIBarStyleBlackTranslucent,
       false,
       UIBarStyleBlackTranslucent,
       {0, 0, 320, 460}},
      {"translucent bars, full screen",
       true,
       UIBarStyleBlackTranslucent,
       false,
       UIBarStyleBlackTranslucent,
       {0, -20, 320, 480}},
      {"no bar, full screen", true, UIBarStyleDefault, true, UIBarStyleDefault, {0, -20, 320, 436}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto top = screen("top");
    top->wantsFullScreenLayout = c.fullScreen;
    auto stack = std::make_shared<UINavigationController>(screen("root"));
    stack->navigationBar()->barStyle = c.navigationBarStyle;
    stack->toolbar()->barStyle = c.toolbarStyle;
    show(stack);
    ASSERT_EQ(stack->view()->frame(), CGRectMake(0, 20, 320, 460));
    stack->setToolbarHidden(false, false);
    stack->setNavigationBarHidden(c.navigationBarHidden, false);
    stack->pushViewController(top, false);
    EXPECT_EQ(top->view()->frame(), c.expected);
    // Back to a screen of the ordinary layout, the status bar's strip is left out again.
    stack->popViewControllerAnimated(false);
    EXPECT_GE(stack->topViewController()->view()->frame().origin.y, 0);
    window.reset();
  }
}

TEST_F(UIViewControllerTest, ModalChainPresentsFromTheOutermostAndDismissesEverythingAbove) {
  auto root = screen("root");
  auto nav = std::make_shared<UINavigationController>(root);
  show(nav);

  auto login = screen("login");
  auto loginNav = std::make_shared<UINavigationController>(login);
  root->presentModalViewController(loginNav, false);
  EXPECT_EQ(nav->presentedViewController(), loginNav);  // the container presents
  EXPECT_EQ(loginNav->presentingViewController(), nav.get());
  // As on the platform, the presenter's did-disappear follows the presented did-appear.
  EXPECT_EQ(take(), (Log{"login.load", "root.willDisappear", "login.willAppear", "login.didAppear",
                         "root.didDisappear"}));

  // A second presentation from the same presenter is ignored, as the platform does.
  root->presentModalViewController(screen("ignored"), false);
  EXPECT_EQ(nav->presentedViewController(), loginNav);
  take();

  auto sheet = screen("sheet");
  bool presented = false;
  login->presentViewController(sheet, false, [&] { presented = true; });
  EXPECT_TRUE(presented);
  EXPECT_EQ(loginNav->presentedViewController(), sheet);
  EXPECT_THROW(root->presentViewController(sheet, false), std::logic_error);
  take();

  // Dismissing from the root takes the whole chain down; only the top and the root are seen.
  bool dismissed = false;
  root->dismissViewControllerAnimated(false, [&] { dismissed = true; });
  EXPECT_TRUE(dismissed);
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  EXPECT_EQ(loginNav->presentingViewController(), nullptr);
  EXPECT_EQ(take(), (Log{"sheet.willDisappear", "root.willAppear", "sheet.didDisappear",
                         "root.didAppear"}));

  // A presented controller dismisses itself through its presenter.
  root->presentModalViewController(loginNav, false);
  take();
  login->dismissModalViewControllerAnimated(false);
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  EXPECT_EQ(take(), (Log{"login.willDisappear", "root.willAppear", "login.didDisappear",
                         "root.didAppear"}));
}

TEST_F(UIViewControllerTest, FormSheetOnATabletLeavesThePresenterOnScreen) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
  auto root = screen("root");
  show(root);
  auto form = screen("form");
  form->modalPresentationStyle = UIModalPresentationFormSheet;
  root->presentViewController(form, false);
  EXPECT_EQ(take(), (Log{"form.load", "form.willAppear", "form.didAppear"}));
  EXPECT_EQ(form->view()->frame(), CGRectMake(114, 202, 540, 620));
  root->dismissViewControllerAnimated(false);
  EXPECT_EQ(take(), (Log{"form.willDisappear", "form.didDisappear"}));
}

TEST_F(UIViewControllerTest, APresentedScreenStartsBelowAShownStatusBar) {
  // Each case presents a navigation stack over a window's root and reads where the stack and
  // its bar end up on the screen.
  struct Case {
    const char* what;
    bool tablet;
    UIInterfaceOrientation orientation;
    bool statusBarHidden;
    UIModalPresentationStyle style;
    // The stack itself asks for the whole screen (a player, whose bar is hidden), or the screen
    // in it does (a picture viewer under a translucent bar).
    bool stackFullScreen, topFullScreen;
    CGRect presented, bar;
    // The screen takes every orientation; one that takes only upright opens upright.
    bool topTurns = false;
  };
  const auto portrait = UIInterfaceOrientationPortrait;
  const auto full = UIModalPresentationFullScreen;
  const Case cases[] = {
      {"phone", false, portrait, false, full, false, false, {0, 20, 320, 460}, {0, 20, 320, 44}},
      {"phone, turned",
       false,
       UIInterfaceOrientationLandscapeLeft,
       false,
       full,
       false,
       false,
       {0, 20, 480, 300},
       {0, 20, 480, 44},
       true},
      {"phone, turned, a screen that takes only upright",
       false,
       UIInterfaceOrientationLandscapeLeft,
       false,
       full,
       false,
       false,
       {0, 20, 320, 460},
       {0, 20, 320, 44}},
      {"phone, no status bar",
       false,
       portrait,
       true,
       full,
       false,
       false,
       {0, 0, 320, 480},
       {0, 0, 320, 44}},
      {"phone, the whole screen asked for",
       false,
       portrait,
       false,
       full,
       true,
       false,
       {0, 0, 320, 480},
       {0, 0, 320, 44}},
      {"phone, a full-screen picture under a translucent bar",
       false,
       portrait,
       false,
       full,
       false,
       true,
       {0, 20, 320, 460},
       {0, 20, 320, 44}},
      {"tablet", true, portrait, false, full, false, false, {0, 20, 768, 1004}, {0, 20, 768, 44}},
      {"tablet, page sheet",
       true,
       portrait,
       false,
       UIModalPresentationPageSheet,
       false,
       false,
       {0, 20, 768, 1004},
       {0, 20, 768, 44}},
      {"tablet, form sheet",
       true,
       portrait,
       false,
       UIModalPresentationFormSheet,
       false,
       false,
       {114, 202, 540, 620},
       {114, 202, 540, 44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UIDevice::currentDevice().setUserInterfaceIdiom(c.tablet ? UIUserInterfaceIdiomPad
                                                             : UIUserInterfaceIdiomPhone);
    UIScreen::mainScreen()->setBounds(c.tablet ? CGRectMake(0, 0, 768, 1024)
                                               : CGRectMake(0, 0, 320, 480));
    UIApplication& application = UIApplication::sharedApplication();
    application.setStatusBarOrientation(c.orientation);
    application.setStatusBarHidden(c.statusBarHidden);
    auto root = screen("root");
    show(root);
    window->setFrame(UIScreenBoundsForInterfaceOrientation(c.orientation));
    auto top = screen("top");
    top->turns = c.topTurns;
    top->wantsFullScreenLayout = c.topFullScreen;
    auto stack = std::make_shared<UINavigationController>(top);
    stack->wantsFullScreenLayout = c.stackFullScreen;
    stack->modalPresentationStyle = c.style;
    if (c.topFullScreen) stack->navigationBar()->barStyle = UIBarStyleBlackTranslucent;
    if (c.stackFullScreen) stack->setNavigationBarHidden(true, false);
    root->presentViewController(stack, false);

    const std::string dump = Driver::dump();
    const test::ScreenView bar = test::FindScreenView(dump, "UINavigationBar", "\"top\"");
    EXPECT_EQ(stack->view()->frame(), c.presented) << dump;
    EXPECT_EQ(bar.frame, c.bar) << dump;
    EXPECT_EQ(test::ScreenFaults(dump, !c.statusBarHidden), std::vector<std::string>{}) << dump;
    if (c.topFullScreen) {
      // The picture runs on up under the status bar, to the top of the screen.
      EXPECT_EQ(top->view()->convertRectToView(top->view()->bounds(), nullptr).origin.y +
                    stack->view()->frame().origin.y,
                0);
    }
    root->dismissViewControllerAnimated(false);
    window.reset();
    application.setStatusBarHidden(false);
  }
}

class TabDelegate : public UITabBarControllerDelegate {
 public:
  bool tabBarControllerShouldSelectViewController(UITabBarController& tabs,
                                                  UIViewController& vc) override {
    asked.push_back(vc.title());
    return vc.title() != "locked";
  }
  void tabBarControllerDidSelectViewController(UITabBarController&, UIViewController& vc) override {
    selected.push_back(vc.title());
  }
  Log asked, selected;
};

TEST_F(UIViewControllerTest, TabsSelectInCodeSilentlyAndByTapThroughTheDelegate) {
  auto tabs = std::make_shared<UITabBarController>();
  auto first = screen("first");
  auto second = screen("second");
  auto locked = screen("locked");
  auto secondNav = std::make_shared<UINavigationController>(second);
  secondNav->setTitle("second");
  first->setTabBarItem(UITabBarItem::itemWithTitleImageTag("我的Lumra", nullptr, 1));
  secondNav->setTabBarItem(
      UITabBarItem::itemWithTabBarSystemItemTag(UITabBarSystemItemFavorites, 2));
  tabs->setViewControllers({first, secondNav, locked});
  TabDelegate delegate;
  tabs->delegate = &delegate;
  show(tabs);

  // Subview 0 is the content, subview 1 the tab bar.
  ASSERT_EQ(tabs->view()->subviews().size(), 2u);
  EXPECT_EQ(tabs->view()->subviews()[1], tabs->tabBar());
  EXPECT_EQ(tabs->tabBar()->frame(), CGRectMake(0, 480 - 20 - 49, 320, 49));
  EXPECT_EQ(first->view()->superview(), tabs->contentView().get());
  EXPECT_EQ(tabs->tabBar()->items[1]->title, "Favorites");

  tabs->setSelectedIndex(1);
  EXPECT_EQ(take(), (Log{"second.load", "first.willDisappear", "second.willAppear",
                         "first.didDisappear", "second.didAppear"}));
  EXPECT_TRUE(delegate.selected.empty());

  EXPECT_FALSE(tabs->selectTabAsUser(2));
  EXPECT_EQ(tabs->selectedIndex(), 1u);
  EXPECT_TRUE(tabs->selectTabAsUser(0));
  EXPECT_EQ(tabs->selectedViewController(), first);
  EXPECT_EQ(delegate.asked, (Log{"locked", "first"}));
  EXPECT_EQ(delegate.selected, (Log{"first"}));

  // Tapping the selected navigation tab again pops it to its root.
  tabs->setSelectedIndex(1);
  secondNav->pushViewController(screen("deep"), false);
  EXPECT_TRUE(tabs->selectTabAsUser(1));
  EXPECT_EQ(secondNav->viewControllers().size(), 1u);

  // Badges live on the items the tab bar shows.
  secondNav->tabBarItem()->badgeValue = "New";
  EXPECT_EQ(tabs->tabBar()->dumpTexts(),
            (std::vector<std::string>{"我的Lumra", "Favorites (New)", "locked"}));

  // Replacing the tabs keeps an in-range selection.
  tabs->setViewControllers({first, secondNav});
  EXPECT_EQ(tabs->selectedIndex(), 1u);
  EXPECT_EQ(locked->parentViewController(), nullptr);
}

class SplitDelegate : public UISplitViewControllerDelegate {
 public:
  std::optional<bool> splitViewControllerShouldHideViewControllerInOrientation(
      UISplitViewController&, UIViewController&, UIInterfaceOrientation) override {
    return alwaysHide;
  }
  void splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(
      UISplitViewController&, UIViewController&, const std::shared_ptr<UIBarButtonItem>& item,
      const std::shared_ptr<UIPopoverController>& pc) override {
    item->title = "操作";
    popover = pc;
    ++hides;
  }
  void splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(
      UISplitViewController&, UIViewController&, const std::shared_ptr<UIBarButtonItem>&) override {
    ++shows;
  }
  std::optional<bool> alwaysHide;
  std::shared_ptr<UIPopoverController> popover;
  int hides = 0, shows = 0;
};

TEST_F(UIViewControllerTest, SplitViewHidesTheMasterPerOrientationAndOffersItInAPopover) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
  UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
  auto master = screen("master");
  auto detail = screen("detail");
  auto split = std::make_shared<UISplitViewController>();
  SplitDelegate delegate;
  split->delegate = &delegate;
  split->setViewControllers({master, detail});
  show(split);
  EXPECT_FALSE(split->isMasterHidden());
  EXPECT_EQ(master->view()->frame().size.width, 320);
  EXPECT_EQ(master->appearanceState(), UIAppearanceState::kAppeared);

  split->willRotateToInterfaceOrientation(UIInterfaceOrientationPortrait, 0.3);
  EXPECT_TRUE(split->isMasterHidden());
  EXPECT_EQ(delegate.hides, 1);
  EXPECT_EQ(split->masterBarButtonItem()->title, "操作");
  EXPECT_EQ(take(), (Log{"master.willDisappear", "master.didDisappear"}));
  EXPECT_EQ(detail->view()->frame().size.width, 768);

  // The offered popover shows the master; dismissing in code tells its delegate nothing.
  ASSERT_TRUE(delegate.popover);
  delegate.popover->presentPopoverFromBarButtonItem(split->masterBarButtonItem(),
                                                    UIPopoverArrowDirectionUp, true);
  EXPECT_TRUE(delegate.popover->isPopoverVisible());
  EXPECT_EQ(UIPopoverController::visiblePopovers().size(), 1u);
  EXPECT_EQ(take(), (Log{"master.willAppear", "master.didAppear"}));
  delegate.popover->dismissPopoverAnimated(false);
  EXPECT_TRUE(UIPopoverController::visiblePopovers().empty());

  split->willRotateToInterfaceOrientation(UIInterfaceOrientationLandscapeRight, 0.3);
  EXPECT_EQ(delegate.shows, 1);
  EXPECT_FALSE(split->masterBarButtonItem());

  // A delegate that always hides keeps the master out in landscape too.
  delegate.alwaysHide = true;
  split->updateForInterfaceOrientation(UIInterfaceOrientationLandscapeLeft);
  EXPECT_TRUE(split->isMasterHidden());
}

// A popover's panel takes its content's size, a navigation stack's being its top screen's with the
// bars it shows; it is cut to the screen; and it goes beside its anchor on the side its arrow
// allows where it fits there, else on another side: it never covers what it points from. Each
// rule has a row of its own that fails without it.
TEST_F(UIViewControllerTest, APopoversPanelTakesItsContentsSizeAndLiesOnTheScreenBesideItsAnchor) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
  show(screen("root"));
  // A stack as a chooser is: its top screen declares its size and the toolbar shows.
  auto chooserStack = [](CGFloat height) -> std::shared_ptr<UIViewController> {
    auto top = std::make_shared<UIViewController>();
    top->contentSizeForViewInPopover = CGSizeMake(320, height);
    auto stack = std::make_shared<UINavigationController>(top);
    stack->setToolbarHidden(false, false);
    return stack;
  };
  auto tall = [](CGFloat) -> std::shared_ptr<UIViewController> {
    auto content = std::make_shared<UIViewController>();
    content->contentSizeForViewInPopover = CGSizeMake(320, 1100);
    return content;
  };
  auto large = [](CGFloat) -> std::shared_ptr<UIViewController> {
    auto content = std::make_shared<UIViewController>();
    content->contentSizeForViewInPopover = CGSizeMake(700, 900);
    return content;
  };
  struct Case {
    const char* what;
    std::function<std::shared_ptr<UIViewController>(CGFloat)> content;
    CGFloat height;
    bool turned;
    CGRect anchor;
    unsigned arrows;
    CGRect panel;
  };
  const Case cases[] = {
      {"a stack's panel: its top screen's size and its two bars, below its anchor", chooserStack,
       300, false, CGRectMake(300, 100, 60, 44), UIPopoverArrowDirectionUp,
       CGRectMake(170, 157, 320, 388)},
      {"a content taller than the screen, cut to it", tall, 0, false, CGRectMake(5, 500, 10, 10),
       UIPopoverArrowDirectionLeft, CGRectMake(28, 20, 320, 999)},
      {"no room below a bar at the bottom: above it", chooserStack, 536, false,
       CGRectMake(149, 980, 226, 38), UIPopoverArrowDirectionUp, CGRectMake(102, 343, 320, 624)},
      {"no room below a bar at the bottom, turned: above it", chooserStack, 536, true,
       CGRectMake(149, 724, 226, 38), UIPopoverArrowDirectionUp, CGRectMake(102, 87, 320, 624)},
      {"fitting on no side: on the roomiest (above), cut to its room", large, 0, false,
       CGRectMake(300, 600, 100, 100), UIPopoverArrowDirectionAny, CGRectMake(5, 20, 700, 567)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window->setFrame(c.turned ? CGRectMake(0, 0, 1024, 768) : CGRectMake(0, 0, 768, 1024));
    auto popover = std::make_shared<UIPopoverController>(c.content(c.height));
    popover->presentPopoverFromRect(c.anchor, window, c.arrows, false);
    EXPECT_EQ(popover->screenFrame(), c.panel);
    EXPECT_EQ(popover->contentViewController()->view()->frame(), c.panel);
    popover->dismissPopoverAnimated(false);
  }
}

// One popover shows at a time: presenting a second closes the first, in code, its delegate told
// nothing.
TEST_F(UIViewControllerTest, PresentingAPopoverClosesTheOneOpen) {
  struct Delegate : UIPopoverControllerDelegate {
    int dismissed = 0;
    void popoverControllerDidDismissPopover(UIPopoverController&) override { ++dismissed; }
  } delegate;
  auto anchor = std::make_shared<UIView>(CGRectMake(0, 0, 768, 1024));
  auto first = std::make_shared<UIPopoverController>(screen("first"));
  first->delegate = &delegate;
  auto second = std::make_shared<UIPopoverController>(screen("second"));
  first->presentPopoverFromRect(CGRectMake(0, 0, 10, 10), anchor, UIPopoverArrowDirectionAny,
                                false);
  second->presentPopoverFromRect(CGRectMake(300, 300, 10, 10), anchor, UIPopoverArrowDirectionAny,
                                 false);
  EXPECT_FALSE(first->isPopoverVisible());
  EXPECT_TRUE(second->isPopoverVisible());
  EXPECT_EQ(UIPopoverController::visiblePopovers(),
            std::vector<std::shared_ptr<UIPopoverController>>{second});
  EXPECT_EQ(take(),
            (Log{"first.load", "first.willAppear", "first.didAppear", "first.willDisappear",
                 "first.didDisappear", "second.load", "second.willAppear", "second.didAppear"}));
  EXPECT_EQ(delegate.dismissed, 0);
  second->dismissPopoverAnimated(false);
}

TEST_F(UIViewControllerTest, PopoverStaysUpForTouchesInItsPassthroughViews) {
  auto anchor = std::make_shared<UIView>(CGRectMake(0, 0, 768, 1024));
  auto passthrough = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  auto inside = std::make_shared<UIView>(CGRectMake(10, 10, 20, 20));
  passthrough->addSubview(inside);
  auto elsewhere = std::make_shared<UIView>(CGRectMake(200, 200, 50, 50));
  anchor->addSubview(passthrough);
  anchor->addSubview(elsewhere);
  auto popover = std::make_shared<UIPopoverController>(std::make_shared<UIViewController>());
  popover->passthroughViews = {passthrough};
  popover->presentPopoverFromRect(CGRectMake(0, 0, 10, 10), anchor, 15, false);
  EXPECT_FALSE(popover->dismissByTouchOutside(passthrough.get()));
  EXPECT_FALSE(popover->dismissByTouchOutside(inside.get()));
  EXPECT_TRUE(popover->isPopoverVisible());
  EXPECT_TRUE(popover->dismissByTouchOutside(elsewhere.get()));
  EXPECT_FALSE(popover->isPopoverVisible());
  UIPopoverController::resetForTesting();
}

}  // namespace
}  // namespace lumra
