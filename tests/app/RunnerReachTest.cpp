#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Runner.h"
#include "app/RunnerScript.h"
#include "core/MBProgressHUD.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"
#include "platform/UIKit/UITableViewController.h"
#include "platform/UIKit/UITextField.h"
#include "platform/UIKit/UITouch.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// A list of two rows that counts what reaches it: row selections and its "管理" button.
class CountingList : public UITableViewController {
 public:
  CountingList() : UITableViewController(UITableViewStylePlain) {}
  void viewDidLoad() override {
    UITableViewController::viewDidLoad();
    navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::itemWithTitle("管理", UIBarButtonItemStylePlain,
                                       [this](UIBarButtonItem&) { ++manages; }),
        false);
  }
  long tableViewNumberOfRowsInSection(UITableView&, long) override { return 2; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&,
                                                                  NSIndexPath path) override {
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "Cell");
    cell->textLabel()->text = path.row == 0 ? "Documents" : "Photos";
    return cell;
  }
  void tableViewDidSelectRowAtIndexPath(UITableView&, NSIndexPath path) override {
    selected.push_back(path.row);
  }
  int manages = 0;
  std::vector<long> selected;
};

// A view that counts the touches that reach it.
class TouchCount : public UIView {
 public:
  using UIView::UIView;
  void touchesBegan(const Touches&) override { ++began; }
  int began = 0;
};

// The runner's steps played on a screen built here, in the runner's own process.
class RunnerReachTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    Driver::resetTouchesForTesting();
  }
  void TearDown() override {
    for (const auto& popover : UIPopoverController::visiblePopovers()) {
      popover->dismissPopoverAnimated(false);
    }
    if (window) window->setRootViewController(nullptr);
    window.reset();
    Driver::resetTouchesForTesting();
    test::UIKitTest::TearDown();
  }

  // The list in a navigation stack on a phone.
  void showList() {
    list = std::make_shared<CountingList>();
    stack = std::make_shared<UINavigationController>(list);
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    window->setRootViewController(stack);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    test::runPendingWork();
  }
  // The row showing `text`, its middle on the screen.
  static CGPoint rowPoint(const std::string& text) {
    std::shared_ptr<UIView> label = Driver::findViewWithText(text);
    EXPECT_TRUE(label) << Driver::dump();
    if (!label) return {};
    return Driver::touchPoint(*label);
  }
  static std::string at(CGPoint point) {
    return std::to_string(static_cast<int>(point.x)) + " " +
           std::to_string(static_cast<int>(point.y));
  }

  // Plays one line; its failure, "" when it passed.
  std::string play(const std::string& line) {
    RunnerScript::Step step;
    std::string error;
    EXPECT_TRUE(RunnerScript::parseLine(line, step, &error)) << line << ": " << error;
    std::string failure;
    return runner.play(step, &failure) ? "" : failure;
  }

  test::ScopedVirtualClock clock;
  std::ostringstream out, err;
  // Short: a refused step waits this long (real time) for the panel to go.
  Runner runner{out, err, 0.2};
  std::shared_ptr<CountingList> list;
  std::shared_ptr<UINavigationController> stack;
  std::shared_ptr<UIWindow> window;
};

// A progress panel over the stack takes every finger that lands on it: a text step aimed under it
// fails naming it, as a point step there does nothing; once it has gone, both reach the list.
TEST_F(RunnerReachTest, StepsUnderAProgressPanelAreRefusedNamingIt) {
  showList();
  const CGPoint documents = rowPoint("Documents");
  const CGPoint manage = Driver::touchPoint(*stack->navigationBar(), "管理");
  std::shared_ptr<MBProgressHUD> panel = MBProgressHUD::showHUDAddedTo(*stack->view(), false);
  panel->setLabelText("正在改名");
  test::runPendingWork();

  const std::string under = "that a finger reaches: it is under the progress panel \"正在改名\"";
  EXPECT_NE(play("tap 管理").find(under), std::string::npos) << play("tap 管理");
  EXPECT_NE(play("select Documents").find(under), std::string::npos);
  EXPECT_EQ(play("tap-at " + at(documents)), "");
  EXPECT_EQ(play("tap-at " + at(manage)), "");
  EXPECT_EQ(list->manages, 0);
  EXPECT_EQ(list->selected, std::vector<long>{});

  panel->hide(false);
  panel->removeFromSuperview();
  test::runPendingWork();
  EXPECT_EQ(play("tap 管理"), "");
  EXPECT_EQ(list->manages, 1);
  EXPECT_EQ(play("select Photos"), "");
  EXPECT_EQ(list->selected, std::vector<long>{1});
}

// A finger's tap on a row selects it as select does; one that drags the list, or lifts far from
// where it landed, does not.
TEST_F(RunnerReachTest, ATapAtARowsPointSelectsTheRow) {
  showList();
  const CGPoint documents = rowPoint("Documents");
  EXPECT_EQ(play("tap-at " + at(documents)), "");
  EXPECT_EQ(list->selected, std::vector<long>{0});
  const CGPoint photos = rowPoint("Photos");
  EXPECT_EQ(play("swipe " + at(photos) + " " + at({photos.x, photos.y + 60})), "");
  EXPECT_EQ(list->selected, std::vector<long>{0});
  // The list settles before the next finger.
  Driver::advance(2);
  EXPECT_EQ(play("tap-at " + at(rowPoint("Photos"))), "");
  EXPECT_EQ(list->selected, (std::vector<long>{0, 1}));
}

// On a tablet a point step outside an open popover is the popover's: it closes, the step passes
// and nothing under the point hears the finger; the next step reaches the screen.
TEST_F(RunnerReachTest, APointStepOutsideAPopoverClosesItAndPasses) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  window = std::make_shared<UIWindow>(CGRectMake(0, 0, 768, 1024));
  window->makeKeyAndVisible();
  auto below = std::make_shared<TouchCount>(CGRectMake(0, 0, 768, 1024));
  window->addSubview(below);
  auto content = std::make_shared<UIViewController>();
  content->contentSizeForViewInPopover = CGSizeMake(320, 300);
  auto popover = std::make_shared<UIPopoverController>(content);
  for (const char* step :
       {"tap-at 600 900", "swipe 600 900 300 900", "double-tap 600 900", "pinch 600 900 40 120"}) {
    SCOPED_TRACE(step);
    popover->presentPopoverFromRect(CGRectMake(10, 100, 10, 10), window, UIPopoverArrowDirectionUp,
                                    false);
    ASSERT_TRUE(popover->isPopoverVisible());
    below->began = 0;
    EXPECT_EQ(play(step), "");
    EXPECT_FALSE(popover->isPopoverVisible());
    // A double tap's second tap lands on the screen the first one uncovered.
    EXPECT_EQ(below->began, std::string(step).starts_with("double-tap") ? 1 : 0);
    Driver::advance(1);
  }
  EXPECT_EQ(play("tap-at 600 900"), "");
  EXPECT_EQ(below->began, 1);

  // Typing into a field outside it: the finger that would focus the field closes the popover,
  // and the step types nothing on a second try.
  auto field = std::make_shared<UITextField>(CGRectMake(400, 600, 200, 30));
  field->placeholder = "名称";
  window->addSubview(field);
  popover->presentPopoverFromRect(CGRectMake(10, 100, 10, 10), window, UIPopoverArrowDirectionUp,
                                  false);
  EXPECT_EQ(play("type 名称 abc"), "");
  EXPECT_FALSE(popover->isPopoverVisible());
  EXPECT_EQ(field->text, "");
  EXPECT_EQ(play("type 名称 abc"), "");
  EXPECT_EQ(field->text, "abc");
}

}  // namespace
}  // namespace lumra
