#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIGestureRecognizer.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScrollView.h"
#include "platform/UIKit/UISearchBar.h"
#include "platform/UIKit/UISlider.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UITabBarController.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"
#include "platform/UIKit/UITextField.h"
#include "platform/UIKit/UITextView.h"
#include "platform/UIKit/UIToolbar.h"
#include "platform/UIKit/UITouch.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// A view that keeps each event it is handed: the phase and the fingers' tap counts.
class TouchLog : public UIView {
 public:
  using UIView::UIView;
  struct Event {
    std::string phase;
    std::vector<unsigned> tapCounts;
    std::vector<CGPoint> points;
  };
  std::vector<Event> events;

  void touchesBegan(const Touches& t) override { record("began", t); }
  void touchesMoved(const Touches& t) override { record("moved", t); }
  void touchesEnded(const Touches& t) override { record("ended", t); }
  void touchesCancelled(const Touches& t) override { record("cancelled", t); }

 private:
  void record(const char* phase, const Touches& touches) {
    Event event{phase, {}, {}};
    for (const auto& touch : touches) {
      event.tapCounts.push_back(touch->tapCount());
      event.points.push_back(touch->locationInView(this));
    }
    events.push_back(event);
  }
};

// A list of one row that counts its selections.
struct OneRowList : UITableViewDataSource, UITableViewDelegate {
  long tableViewNumberOfRowsInSection(UITableView&, long) override { return 1; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&,
                                                                  NSIndexPath) override {
    return std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "Cell");
  }
  void tableViewDidSelectRowAtIndexPath(UITableView&, NSIndexPath) override { ++selections; }
  int selections = 0;
};

// Counts the drags a scroll view begins.
struct DragCount : UIScrollViewDelegate {
  void scrollViewWillBeginDragging(UIScrollView&) override { ++begun; }
  int begun = 0;
};

class DriverTouchTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    Driver::resetTouchesForTesting();
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    Driver::resetTouchesForTesting();
    test::UIKitTest::TearDown();
  }

  test::ScopedVirtualClock clock;
  std::shared_ptr<UIWindow> window;
};

TEST_F(DriverTouchTest, HitTestingPassesHiddenFadedAndNonInteractiveViews) {
  auto back = std::make_shared<TouchLog>(CGRectMake(0, 0, 320, 480));
  window->addSubview(back);
  auto hidden = std::make_shared<TouchLog>(CGRectMake(0, 0, 320, 480));
  hidden->hidden = true;
  auto faded = std::make_shared<TouchLog>(CGRectMake(0, 0, 320, 480));
  faded->setAlpha(0);
  auto inert = std::make_shared<TouchLog>(CGRectMake(0, 0, 320, 480));
  inert->userInteractionEnabled = false;
  auto elsewhere = std::make_shared<TouchLog>(CGRectMake(200, 200, 50, 50));
  for (const auto& v : {hidden, faded, inert, elsewhere}) window->addSubview(v);

  EXPECT_EQ(window->hitTest({10, 10}), back);
  EXPECT_EQ(window->hitTest({210, 210}), elsewhere);
  EXPECT_EQ(window->hitTest({400, 10}), nullptr);
  ASSERT_TRUE(Driver::touchDown(back, {{0, {10, 20}}}));
  ASSERT_EQ(back->events.size(), 1u);
  EXPECT_EQ(back->events[0].points[0], CGPointMake(10, 20));
  EXPECT_TRUE(hidden->events.empty() && faded->events.empty() && inert->events.empty());

  // A page-like view that does not handle touches passes them to its superview.
  auto child = std::make_shared<UIView>(CGRectMake(100, 100, 50, 50));
  back->addSubview(child);
  Driver::touchUp({0});
  back->events.clear();
  Driver::tapAt(child, {5, 5});
  ASSERT_EQ(back->events.size(), 2u);
  EXPECT_EQ(back->events[0].points[0], CGPointMake(105, 105));
}

TEST_F(DriverTouchTest, TapCountsFollowThePreviousTapInTimeAndPlace) {
  auto view = std::make_shared<TouchLog>(CGRectMake(0, 0, 320, 480));
  window->addSubview(view);
  struct Case {
    TimeInterval pause;
    CGPoint point;
    unsigned expected;
  };
  const Case cases[] = {
      {1.0, {100, 100}, 1},                        // first tap
      {0.2, {105, 100}, 2},                        // near and soon
      {0.3, {100, 106}, 3}, {0.2, {130, 100}, 1},  // too far
      {0.4, {130, 100}, 1},                        // too late
  };
  for (const Case& c : cases) {
    Driver::advance(c.pause);
    view->events.clear();
    Driver::tapAt(view, c.point);
    ASSERT_FALSE(view->events.empty());
    EXPECT_EQ(view->events.front().tapCounts.front(), c.expected) << c.point.x << "," << c.point.y;
  }
  // A forced count wins; a drag does not count as a tap for the next finger.
  view->events.clear();
  Driver::touchDown(view, {{0, {10, 10}}}, 2);
  ASSERT_FALSE(view->events.empty());
  EXPECT_EQ(view->events.back().tapCounts.front(), 2u);
  Driver::touchMove(view, {{0, {60, 10}}});
  Driver::touchUp({0});
  view->events.clear();
  Driver::tapAt(view, {60, 10});
  ASSERT_FALSE(view->events.empty());
  EXPECT_EQ(view->events.back().tapCounts.front(), 1u);
}

TEST_F(DriverTouchTest, FingersLandingTogetherFormOneEvent) {
  auto multi = std::make_shared<TouchLog>(CGRectMake(0, 0, 160, 480));
  multi->multipleTouchEnabled = true;
  auto single = std::make_shared<TouchLog>(CGRectMake(160, 0, 160, 480));
  window->addSubview(multi);
  window->addSubview(single);

  Driver::touchDown(window, {{0, {10, 10}}, {1, {50, 50}}, {2, {200, 10}}, {3, {250, 50}}});
  ASSERT_EQ(multi->events.size(), 1u);
  EXPECT_EQ(multi->events[0].tapCounts.size(), 2u);
  ASSERT_EQ(single->events.size(), 1u);
  EXPECT_EQ(single->events[0].tapCounts.size(), 1u);  // its second finger never arrives

  Driver::touchMove(window, {{0, {20, 10}}, {1, {60, 50}}});
  EXPECT_EQ(multi->events.back().phase, "moved");
  EXPECT_EQ(multi->events.back().points[1], CGPointMake(60, 50));
  Driver::touchCancel({0, 1});
  EXPECT_EQ(multi->events.back().phase, "cancelled");
  EXPECT_FALSE(Driver::touchUp({0}));
  EXPECT_TRUE(Driver::touchUp({2}));
}

// A screen that allows the orientations its device allows and logs the rotation calls.
class RotatingScreen : public UIViewController {
 public:
  explicit RotatingScreen(bool pad) : pad_(pad) {}
  std::vector<std::string> calls;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override {
    return pad_ || o == UIInterfaceOrientationPortrait;
  }
  void willRotateToInterfaceOrientation(UIInterfaceOrientation o, TimeInterval) override {
    calls.push_back("will " + std::to_string(o) + " " + size());
  }
  void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation o, TimeInterval) override {
    calls.push_back("animate " + std::to_string(o) + " " + size());
  }
  void didRotateFromInterfaceOrientation(UIInterfaceOrientation o) override {
    calls.push_back("did " + std::to_string(o));
  }

 private:
  std::string size() {
    CGSize s = view()->frame().size;
    return std::to_string(static_cast<int>(s.width)) + "x" +
           std::to_string(static_cast<int>(s.height));
  }
  bool pad_;
};

TEST_F(DriverTouchTest, RotationIsRefusedByAPhoneScreenAndTakenByATabletOne) {
  int notifications = 0;
  NSNotificationCenter::defaultCenter().addObserver(
      this, [&](const NSNotification&) { ++notifications; },
      UIDeviceOrientationDidChangeNotification, nullptr);

  auto phone = std::make_shared<RotatingScreen>(false);
  window->setRootViewController(phone);
  phone->view()->setFrame(CGRectMake(0, 0, 320, 480));
  EXPECT_FALSE(Driver::rotate(3));
  EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), 1);
  EXPECT_TRUE(phone->calls.empty());
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(UIDevice::currentDevice().orientation(), 3);

  auto tablet = std::make_shared<RotatingScreen>(true);
  window->setRootViewController(tablet);
  tablet->view()->setFrame(CGRectMake(0, 0, 320, 480));
  EXPECT_TRUE(Driver::rotate(4));
  EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), 4);
  EXPECT_EQ(tablet->calls, (std::vector<std::string>{"will 4 320x480", "animate 4 480x320"}));
  Driver::advance(0.29);
  EXPECT_EQ(tablet->calls.size(), 2u);
  Driver::advance(0.02);
  ASSERT_FALSE(tablet->calls.empty());
  EXPECT_EQ(tablet->calls.back(), "did 1");
  // Face up turns the device, not the interface.
  EXPECT_FALSE(Driver::rotate(5));
  EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), 4);
  EXPECT_EQ(notifications, 3);
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

// Both sides of a tablet's split view hear the turn, down to the screens on top of their
// stacks, each laid out for the turned size by the time it animates.
TEST_F(DriverTouchTest, RotationReachesTheScreensOnBothSidesOfASplitView) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  auto master = std::make_shared<RotatingScreen>(true);
  auto detail = std::make_shared<RotatingScreen>(true);
  auto split = std::make_shared<UISplitViewController>();
  split->setViewControllers({std::make_shared<UINavigationController>(master),
                             std::make_shared<UINavigationController>(detail)});
  window->setRootViewController(split);
  // Upright the master list waits in a popover: only the detail side is on screen.
  ASSERT_TRUE(Driver::rotate(3));
  Driver::advance(0.3);
  EXPECT_TRUE(master->calls.empty());
  EXPECT_EQ(detail->calls.size(), 3u);
  detail->calls.clear();
  // Turned, both sides show and both turn back.
  ASSERT_TRUE(Driver::rotate(1));
  for (const auto& side : {master, detail}) {
    ASSERT_EQ(side->calls.size(), 2u);
    EXPECT_TRUE(side->calls[0].starts_with("will 1 "));
    EXPECT_TRUE(side->calls[1].starts_with("animate 1 "));
  }
  Driver::advance(0.3);
  EXPECT_EQ(master->calls.back(), "did 3");
  EXPECT_EQ(detail->calls.back(), "did 3");
}

// A turn under a presented screen that stays upright is not lost: the screen below takes it
// when the presented one goes.
TEST_F(DriverTouchTest, ATurnUnderAnUprightPresentedScreenReachesTheScreenBelowWhenItGoes) {
  auto below = std::make_shared<RotatingScreen>(true);
  window->setRootViewController(below);
  below->view()->setFrame(CGRectMake(0, 0, 320, 480));
  auto upright = std::make_shared<RotatingScreen>(false);
  below->presentModalViewController(upright, false);
  EXPECT_FALSE(Driver::rotate(3));
  EXPECT_EQ(window->frame(), CGRectMake(0, 0, 320, 480));
  EXPECT_TRUE(below->calls.empty());
  below->dismissModalViewControllerAnimated(false);
  EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), 3);
  EXPECT_EQ(window->frame(), CGRectMake(0, 0, 480, 320));
  ASSERT_EQ(below->calls.size(), 2u);
  EXPECT_TRUE(below->calls[0].starts_with("will 3 "));
  EXPECT_EQ(below->calls[1], "animate 3 480x320");
  EXPECT_TRUE(upright->calls.empty());
}

// And an upright screen comes back upright from under a presented screen that turned.
TEST_F(DriverTouchTest, AnUprightScreenComesBackUprightFromUnderATurnedPresentedScreen) {
  auto below = std::make_shared<RotatingScreen>(false);
  window->setRootViewController(below);
  below->view()->setFrame(CGRectMake(0, 0, 320, 480));
  auto turning = std::make_shared<RotatingScreen>(true);
  below->presentModalViewController(turning, false);
  ASSERT_TRUE(Driver::rotate(3));
  EXPECT_EQ(window->frame(), CGRectMake(0, 0, 480, 320));
  below->dismissModalViewControllerAnimated(false);
  EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), 1);
  EXPECT_EQ(window->frame(), CGRectMake(0, 0, 320, 480));
  EXPECT_EQ(below->view()->frame(), CGRectMake(0, 0, 320, 480));
}

// A screen that takes only upright opens upright over a turned one, which hears the turn; when it
// goes, the device still turned, the screen below turns back.
TEST_F(DriverTouchTest, AnUprightOnlyScreenOpensUprightOverATurnedOne) {
  auto below = std::make_shared<RotatingScreen>(true);
  window->setRootViewController(below);
  below->view()->setFrame(CGRectMake(0, 0, 320, 480));
  ASSERT_TRUE(Driver::rotate(3));
  Driver::advance(0.3);
  below->calls.clear();
  auto upright = std::make_shared<RotatingScreen>(false);
  below->presentModalViewController(upright, false);
  EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), 1);
  EXPECT_EQ(window->frame(), CGRectMake(0, 0, 320, 480));
  EXPECT_EQ(upright->view()->frame(), CGRectMake(0, 20, 320, 460));
  ASSERT_EQ(below->calls.size(), 2u);
  EXPECT_EQ(below->calls[1], "animate 1 320x480");
  below->calls.clear();
  below->dismissModalViewControllerAnimated(false);
  EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), 3);
  ASSERT_EQ(below->calls.size(), 2u);
  EXPECT_EQ(below->calls[1], "animate 3 480x320");
}

// A turn made while a presented screen covered a stack reaches the screen in the stack when it
// comes back: it is laid out for the orientation it returns to.
TEST_F(DriverTouchTest, AScreenBackFromUnderATurnedPresentedScreenHearsTheTurnItMissed) {
  auto below = std::make_shared<RotatingScreen>(true);
  auto stack = std::make_shared<UINavigationController>(below);
  window->setRootViewController(stack);
  stack->view()->setFrame(CGRectMake(0, 0, 320, 480));
  stack->presentModalViewController(std::make_shared<RotatingScreen>(true), false);
  ASSERT_TRUE(Driver::rotate(3));
  EXPECT_TRUE(below->calls.empty());
  stack->dismissModalViewControllerAnimated(false);
  ASSERT_EQ(below->calls, (std::vector<std::string>{"will 3 480x276", "animate 3 480x276"}));
  Driver::advance(0.3);
  EXPECT_EQ(below->calls.back(), "did 1");
  // Back in the orientation it was laid out for, it hears nothing more.
  below->calls.clear();
  stack->presentModalViewController(std::make_shared<RotatingScreen>(true), false);
  stack->dismissModalViewControllerAnimated(false);
  Driver::advance(0.3);
  EXPECT_TRUE(below->calls.empty());
}

// What holds for a presented screen holds for a pushed one: a screen pushed over a turned stack is
// asked first whether it takes the orientation, and the screen a pop returns to follows the
// device and hears the turns made while it was covered.
TEST_F(DriverTouchTest, APushedScreenIsAskedAndAPoppedToOneFollowsTheDevice) {
  // `bottom` at the root of a stack filling the window, a screen that turns pushed over it, and
  // the device turned sideways: the screen on top stands sideways.
  struct Turned {
    std::shared_ptr<RotatingScreen> bottom = nullptr;
    std::shared_ptr<RotatingScreen> top = std::make_shared<RotatingScreen>(true);
    std::shared_ptr<UINavigationController> stack = nullptr;
  };
  auto turnedStack = [&](bool bottomTurns) {
    UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationPortrait);
    UIDevice::currentDevice().setOrientation(UIDeviceOrientationPortrait);
    window->setFrame(CGRectMake(0, 0, 320, 480));
    Turned made;
    made.bottom = std::make_shared<RotatingScreen>(bottomTurns);
    made.stack = std::make_shared<UINavigationController>(made.bottom);
    window->setRootViewController(made.stack);
    made.stack->view()->setFrame(CGRectMake(0, 0, 320, 480));
    made.stack->pushViewController(made.top, false);
    EXPECT_TRUE(Driver::rotate(3));
    Driver::advance(0.3);
    EXPECT_EQ(window->frame(), CGRectMake(0, 0, 480, 320));
    made.bottom->calls.clear();
    made.top->calls.clear();
    return made;
  };
  const UIApplication& application = UIApplication::sharedApplication();
  // The screen within the window, as a person sees it.
  auto onScreen = [](UIViewController& screen) {
    return screen.view()->convertRectToView(screen.view()->bounds(), nullptr);
  };

  {
    SCOPED_TRACE("an upright screen pushed over the turned one");
    Turned turned = turnedStack(true);
    auto upright = std::make_shared<RotatingScreen>(false);
    turned.stack->pushViewController(upright, false);
    EXPECT_EQ(application.statusBarOrientation(), UIInterfaceOrientationPortrait);
    EXPECT_EQ(window->frame(), CGRectMake(0, 0, 320, 480));
    EXPECT_EQ(onScreen(*upright), CGRectMake(0, 44, 320, 436));
    // Back to the screen that turns, the device still sideways: it turns with the device.
    turned.stack->popViewControllerAnimated(false);
    EXPECT_EQ(application.statusBarOrientation(), 3);
    EXPECT_EQ(window->frame(), CGRectMake(0, 0, 480, 320));
    ASSERT_EQ(turned.top->calls.size(), 2u);
    EXPECT_EQ(turned.top->calls[1], "animate 3 480x276");
  }
  {
    SCOPED_TRACE("popped back to an upright screen");
    Turned turned = turnedStack(false);
    turned.stack->popViewControllerAnimated(false);
    EXPECT_EQ(application.statusBarOrientation(), UIInterfaceOrientationPortrait);
    EXPECT_EQ(window->frame(), CGRectMake(0, 0, 320, 480));
    EXPECT_EQ(onScreen(*turned.bottom), CGRectMake(0, 44, 320, 436));
  }
  {
    SCOPED_TRACE("popped back to a screen that turns, covered while the device turned");
    Turned turned = turnedStack(true);
    turned.stack->popToRootViewControllerAnimated(false);
    EXPECT_EQ(turned.bottom->calls,
              (std::vector<std::string>{"will 3 480x276", "animate 3 480x276"}));
    Driver::advance(0.3);
    ASSERT_FALSE(turned.bottom->calls.empty());
    EXPECT_EQ(turned.bottom->calls.back(), "did 1");
  }
}

// A finger step outside an open popover's panel is the popover's: it closes, its delegate asked
// and then told, and the step goes no further; the next one reaches the screen. A step inside the
// panel or on a passthrough view goes on and leaves the popover up; a delegate that keeps the
// popover up still takes the touch.
TEST_F(DriverTouchTest, AFingerOutsideAPopoverClosesItAndGoesNoFurther) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  window->setFrame(CGRectMake(0, 0, 768, 1024));
  int taps = 0;
  auto button = [&](CGRect frame) {
    auto made = std::make_shared<UIButton>(frame);
    made->addTarget(
        this, [&](UIControl&) { ++taps; }, UIControlEventTouchUpInside);
    return made;
  };
  auto outside = button(CGRectMake(600, 900, 100, 40));
  window->addSubview(outside);
  auto toolbar = std::make_shared<UIToolbar>(CGRectMake(0, 980, 768, 44));
  auto share = UIBarButtonItem::itemWithTitle("分享", UIBarButtonItemStyleBordered,
                                              [&](UIBarButtonItem&) { ++taps; });
  toolbar->setItems({share});
  window->addSubview(toolbar);
  auto field = std::make_shared<UITextField>(CGRectMake(400, 600, 200, 30));
  window->addSubview(field);
  auto passthrough = std::make_shared<UIView>(CGRectMake(0, 600, 300, 300));
  auto passing = button(CGRectMake(10, 10, 100, 40));
  passthrough->addSubview(passing);
  window->addSubview(passthrough);
  // One view for each other kind of finger step, each outside the panel.
  int presses = 0;
  auto pressable = std::make_shared<UIView>(CGRectMake(350, 700, 100, 40));
  pressable->addGestureRecognizer(
      std::make_shared<UILongPressGestureRecognizer>([&](UIGestureRecognizer& press) {
        if (press.state() == UIGestureRecognizerStateBegan) ++presses;
      }));
  window->addSubview(pressable);
  OneRowList rows;
  auto table = std::make_shared<UITableView>(CGRectMake(460, 640, 140, 100));
  table->dataSource = &rows;
  table->setDelegate(&rows);
  window->addSubview(table);
  auto tabs = std::make_shared<UITabBarController>();
  tabs->setViewControllers(
      {std::make_shared<UIViewController>(), std::make_shared<UIViewController>()}, false);
  tabs->view()->setFrame(CGRectMake(350, 800, 250, 100));
  window->addSubview(tabs->view());
  auto raw = std::make_shared<TouchLog>(CGRectMake(460, 760, 100, 30));
  window->addSubview(raw);
  auto slider = std::make_shared<UISlider>(CGRectMake(350, 905, 200, 30));
  slider->maximumValue = 10;
  window->addSubview(slider);
  auto searchBar = std::make_shared<UISearchBar>(CGRectMake(610, 700, 150, 44));
  window->addSubview(searchBar);
  DragCount drags;
  auto scroller = std::make_shared<UIScrollView>(CGRectMake(610, 760, 150, 100));
  scroller->contentSize = CGSizeMake(150, 1000);
  scroller->setDelegate(&drags);
  window->addSubview(scroller);
  auto note = std::make_shared<UITextView>(CGRectMake(350, 940, 200, 30));
  window->addSubview(note);
  window->layoutIfNeeded();

  auto content = std::make_shared<UIViewController>();
  content->contentSizeForViewInPopover = CGSizeMake(320, 300);
  auto inside = button(CGRectMake(10, 10, 100, 40));
  content->view()->addSubview(inside);

  struct Delegate : UIPopoverControllerDelegate {
    bool keep = false;
    int asked = 0, told = 0;
    bool popoverControllerShouldDismissPopover(UIPopoverController&) override {
      ++asked;
      return !keep;
    }
    void popoverControllerDidDismissPopover(UIPopoverController&) override { ++told; }
  } delegate;
  auto popover = std::make_shared<UIPopoverController>(content);
  popover->delegate = &delegate;
  popover->passthroughViews = {passthrough};
  auto open = [&] {
    popover->presentPopoverFromRect(CGRectMake(10, 100, 10, 10), window, UIPopoverArrowDirectionUp,
                                    false);
    ASSERT_TRUE(popover->isPopoverVisible());
    delegate.asked = delegate.told = 0;
    taps = 0;
  };

  struct Step {
    const char* what;
    std::function<bool()> act;
    std::function<int()> done;
  };
  const Step steps[] = {
      {"a tap", [&] { return Driver::tap(outside); }, [&] { return taps; }},
      {"a toolbar's button", [&] { return Driver::tapBarButtonItem(share); }, [&] { return taps; }},
      {"a toolbar's text", [&] { return Driver::tapText("分享"); }, [&] { return taps; }},
      {"typing into a field", [&] { return Driver::type(field, "x"); },
       [&] { return static_cast<int>(field->text.size()); }},
      {"a long press", [&] { return Driver::longPress(pressable); }, [&] { return presses; }},
      {"a row selection",
       [&] {
         return Driver::selectRow(table, {0, 0});
       },
       [&] { return rows.selections; }},
      {"a tab switch", [&] { return Driver::switchTab(1); },
       [&] { return static_cast<int>(tabs->selectedIndex()); }},
      {"a raw touch",
       [&] {
         return Driver::tapAt(raw, {5, 5});
       },
       [&] {
         return static_cast<int>(std::count_if(raw->events.begin(), raw->events.end(),
                                               [](const auto& e) { return e.phase == "began"; }));
       }},
      {"a slide", [&] { return Driver::slide(slider, slider->value() + 1); },
       [&] { return static_cast<int>(std::lround(slider->value())); }},
      {"a search", [&] { return Driver::search(searchBar, "x"); },
       [&] { return static_cast<int>(searchBar->text.size()); }},
      {"a pull", [&] { return Driver::pull(scroller); }, [&] { return drags.begun; }},
      {"a drag",
       [&] {
         return Driver::drag(scroller, {0, -30});
       },
       [&] { return drags.begun; }},
      {"typing into a text view", [&] { return Driver::type(note, "x"); },
       [&] { return static_cast<int>(note->text.size()); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    open();
    const int before = step.done();
    // Taken by the popover, the step did what a finger does there: it passes.
    EXPECT_TRUE(step.act());
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(delegate.asked, 1);
    EXPECT_EQ(delegate.told, 1);
    EXPECT_EQ(step.done(), before);
    EXPECT_TRUE(step.act());
    EXPECT_EQ(step.done(), before + 1);
  }

  // Inside the panel, and on a passthrough view: the popover stays and the tap goes on.
  open();
  ASSERT_TRUE(Driver::tap(inside));
  ASSERT_TRUE(Driver::tap(passing));
  EXPECT_EQ(taps, 2);
  EXPECT_TRUE(popover->isPopoverVisible());
  EXPECT_EQ(delegate.asked, 0);
  // Kept up by its delegate, it still takes the touch.
  delegate.keep = true;
  Driver::tap(outside);
  EXPECT_TRUE(popover->isPopoverVisible());
  EXPECT_EQ(delegate.asked, 1);
  EXPECT_EQ(delegate.told, 0);
  EXPECT_EQ(taps, 2);
  popover->dismissPopoverAnimated(false);
}

TEST_F(DriverTouchTest, DumpsShowTransformsThatAreNotTheIdentity) {
  auto turned = std::make_shared<UIView>(CGRectMake(0, 0, 100, 50));
  turned->setTransform(CGAffineTransformScale(CGAffineTransformMakeRotation(M_PI / 2), 2, 2));
  window->addSubview(turned);
  window->addSubview(std::make_shared<UIView>(CGRectMake(0, 0, 10, 10)));
  const std::string dump = Driver::dump();
  EXPECT_NE(dump.find("[transform=0,2,-2,0,0,0]"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("transform=1,0,0,1"), std::string::npos) << dump;
}

TEST_F(DriverTouchTest, AFingerDragsAScrollViewAndATapGoesOnUpTheChain) {
  auto under = std::make_shared<TouchLog>(CGRectMake(0, 0, 320, 480));
  window->addSubview(under);
  auto pages = std::make_shared<UIScrollView>(CGRectMake(0, 0, 320, 480));
  pages->contentSize = {960, 480};
  pages->pagingEnabled = true;
  under->addSubview(pages);
  auto page = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
  pages->addSubview(page);

  // A swipe over a page (its touches go up to the scroll view) turns to the next page; what is
  // above it saw the finger go down, then hears it was cancelled.
  ASSERT_TRUE(Driver::swipe(window, {300, 240}, {20, 240}));
  EXPECT_EQ(pages->contentOffset().x, 320);
  ASSERT_EQ(under->events.size(), 2u);
  EXPECT_EQ(under->events[0].phase, "began");
  EXPECT_EQ(under->events[1].phase, "cancelled");
  // Less than the slop is a tap: the scroll view stays and the touches reach its superview.
  under->events.clear();
  ASSERT_TRUE(Driver::swipe(window, {100, 240}, {95, 240}));
  EXPECT_EQ(pages->contentOffset().x, 320);
  ASSERT_EQ(under->events.size(), 5u);
  EXPECT_EQ(under->events.front().phase, "began");
  EXPECT_EQ(under->events.back().phase, "ended");
  // With scrolling off nothing moves.
  under->events.clear();
  pages->scrollEnabled = false;
  ASSERT_TRUE(Driver::swipe(window, {300, 240}, {20, 240}));
  EXPECT_EQ(pages->contentOffset().x, 320);
  EXPECT_EQ(under->events.back().phase, "ended");
}

}  // namespace
}  // namespace lumra
