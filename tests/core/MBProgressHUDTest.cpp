/*
 * Tests the MBProgressHUD panel on a 320 x 480 host view under a virtual clock. The tests cover
 * grace and minimum show times, animated hides, the class helpers that find and hide panels, calls
 * from worker threads landing on the main loop, panels tied to a screen leaving with it, layout
 * sizes worked out from fixed text metrics, the indicator each mode picks, turning with the
 * interface, and the pixels drawn for the panel, the dimming and the round progress view. advance
 * moves the clock and runs the timers that came due. passAnimation only moves the clock, so a test
 * follows it with runUntil.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/MBProgressHUD.h"
#include "core/MBProgressHUDResult.h"
#include "core/MBRoundProgressView.h"
#include "platform/CoreGraphics/CGContext.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UITabBarController.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

class CountingDelegate : public MBProgressHUDDelegate {
 public:
  // Counts calls, so a test can check that the delegate hears of a hide exactly once and only once
  // the hide has finished.
  void hudWasHidden(MBProgressHUD&) override { ++hidden; }
  int hidden = 0;
};

class MBProgressHUDTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    // Every frame and size worked out in the layout tests below is against this 320 x 480 host.
    host = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
  }
  // Moves the virtual clock and runs what became due on the main loop's timers.
  void advance(TimeInterval seconds) {
    // The clock moves first so that timers now due are found when the pending work runs.
    clock.advance(seconds);
    test::runPendingWork();
  }
  // Moves the clock just past the end of a show or hide animation (sums of decimal fractions on
  // the clock can fall a hair short of the exact end).
  void passAnimation() { clock.advance(MBProgressHUD::kAnimationDuration + 1e-3); }
  std::shared_ptr<MBProgressHUD> addHUD() {
    // The panel is added but not shown, so a test starts from alpha 0.
    auto hud = MBProgressHUD::initWithView(*host);
    host->addSubview(hud);
    return hud;
  }

  test::ScopedVirtualClock clock;
  std::shared_ptr<UIView> host;
};

TEST_F(MBProgressHUDTest, GraceTimeShowsOnlyWhileATaskStillRuns) {
  auto idle = addHUD();
  // With a grace time but no task, show(true) never makes the panel visible, even a full second
  // later.
  idle->graceTime = 0.5;
  idle->show(true);
  advance(1.0);
  EXPECT_EQ(idle->alpha(), 0);
  EXPECT_FALSE(idle->showStarted());

  auto busy = addHUD();
  busy->graceTime = 0.5;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The task blocks on the future, so it stays in progress until the test releases it.
  busy->showWhileExecuting([released] { released.wait(); }, false);
  EXPECT_TRUE(busy->taskInProgress);
  advance(0.4);
  EXPECT_EQ(busy->alpha(), 0);
  // At 0.5 s the grace time has run out while the task still runs, so the panel appears.
  advance(0.1);
  EXPECT_EQ(busy->alpha(), 1);
  ASSERT_TRUE(busy->showStarted());

  release.set_value();
  ASSERT_TRUE(test::runUntil([&] { return busy->isFinished(); }));
  EXPECT_FALSE(busy->taskInProgress);
  EXPECT_EQ(busy->alpha(), 0);
  // Once the task has ended the panel is hidden and has no indicator left.
  EXPECT_EQ(busy->indicator(), nullptr);
}

TEST_F(MBProgressHUDTest, MinimumShowTimeDefersTheHide) {
  auto hud = addHUD();
  hud->minShowTime = 1.0;
  hud->show(false);
  advance(0.2);
  // Shown at 0.2 s into a minimum of 1.0 s, the hide waits on a timer for the remaining 0.8 s.
  hud->hide(false);
  EXPECT_EQ(hud->alpha(), 1);
  ASSERT_TRUE(hud->minShowTimer());
  advance(0.7);
  EXPECT_EQ(hud->alpha(), 1);
  EXPECT_FALSE(hud->isFinished());
  // At 1.0 s the minimum time is up and the deferred hide runs.
  advance(0.1);
  EXPECT_EQ(hud->alpha(), 0);
  EXPECT_TRUE(hud->isFinished());
}

TEST_F(MBProgressHUDTest, AnimatedHideRestsAtTwoPercentUntilItFinishes) {
  for (int type : {MBProgressHUDAnimationFade, MBProgressHUDAnimationZoom}) {
    SCOPED_TRACE(type);
    CountingDelegate delegate;
    auto hud = addHUD();
    hud->animationType = type;
    hud->delegate = &delegate;
    hud->removeFromSuperViewOnHide = true;
    hud->show(true);
    EXPECT_EQ(hud->alpha(), 1);
    EXPECT_TRUE(CGAffineTransformIsIdentity(hud->transform()));
    hud->hide(true);
    // An animated hide drops alpha to 0.02 at once and holds it there, with zoom also scaling to
    // 0.5, until the animation ends.
    EXPECT_DOUBLE_EQ(hud->alpha(), 0.02);
    EXPECT_FALSE(hud->isFinished());
    if (type == MBProgressHUDAnimationZoom) {
      EXPECT_DOUBLE_EQ(hud->transform().a, 0.5);
    }
    EXPECT_EQ(delegate.hidden, 0);
    passAnimation();
    // Only after the animation does the hide finish, call the delegate and remove the panel, since
    // removeFromSuperViewOnHide is set.
    ASSERT_TRUE(test::runUntil([&] { return hud->isFinished(); }));
    EXPECT_EQ(hud->alpha(), 0);
    EXPECT_TRUE(hud->isFinished());
    EXPECT_EQ(delegate.hidden, 1);
    EXPECT_EQ(hud->superview(), nullptr);
  }
}

TEST_F(MBProgressHUDTest, AHideNeverShownFinishesAtOnceEvenWhenAnimated) {
  CountingDelegate delegate;
  auto hud = addHUD();
  hud->delegate = &delegate;
  hud->hide(true);
  EXPECT_TRUE(hud->isFinished());
  EXPECT_EQ(delegate.hidden, 1);
  // removeFromSuperViewOnHide is not set here, so the panel stays on its host.
  EXPECT_EQ(hud->superview(), host.get());
}

TEST_F(MBProgressHUDTest, ClassOperationsFindAndHideTheLastPanel) {
  EXPECT_FALSE(MBProgressHUD::hideHUDForView(*host, false));
  auto first = MBProgressHUD::showHUDAddedTo(*host, false);
  host->addSubview(std::make_shared<UIView>());
  auto second = MBProgressHUD::showHUDAddedTo(*host, false);
  host->addSubview(std::make_shared<UIView>());
  // The plain views added after the panels are skipped: the last panel among the subviews is
  // found, and allHUDsForView keeps subview order.
  EXPECT_EQ(MBProgressHUD::HUDForView(*host), second);
  EXPECT_EQ(MBProgressHUD::allHUDsForView(*host),
            (std::vector<std::shared_ptr<MBProgressHUD>>{first, second}));

  // Only the last panel goes, and it leaves the host even though removeFromSuperViewOnHide was not
  // set; the first stays shown.
  EXPECT_TRUE(MBProgressHUD::hideHUDForView(*host, false));
  EXPECT_EQ(second->superview(), nullptr);
  EXPECT_EQ(first->superview(), host.get());
  EXPECT_EQ(first->alpha(), 1);

  MBProgressHUD::showHUDAddedTo(*host, false);
  // Two panels are left by now, the first and the new one, and both are hidden.
  EXPECT_EQ(MBProgressHUD::hideAllHUDsForView(*host, false), 2u);
  EXPECT_TRUE(MBProgressHUD::allHUDsForView(*host).empty());
}

TEST_F(MBProgressHUDTest, HideAfterDelayFromAWorkerThreadHidesOnTheMainLoop) {
  auto hud = addHUD();
  hud->show(false);
  std::thread worker([&] { hud->hideAfterDelay(false, 1.5); });
  // Joining ensures the call was made before the clock moves; the hide itself waits for the main
  // loop.
  worker.join();
  advance(1.4);
  EXPECT_EQ(hud->alpha(), 1);
  advance(0.1);
  EXPECT_TRUE(hud->isFinished());
}

TEST_F(MBProgressHUDTest, ResultPanelsShowTheirPictureThenLeave) {
  for (const char* picture : {"37x-Checkmark.png", "X.png"}) {
    SCOPED_TRACE(picture);
    auto image = UIImage::imageNamed(picture);
    ASSERT_TRUE(image);
    auto hud = MBProgressHUD::showHUDAddedTo(*host, false);
    hud->setCustomView(std::make_shared<UIImageView>(image));
    hud->setMode(MBProgressHUDModeCustomView);
    hud->setLabelText("Done");
    hud->removeFromSuperViewOnHide = true;
    hud->hideAfterDelay(true, 1.5);
    hud->layoutIfNeeded();
    // x = round((320 - 37) / 2) = 142, and y = round((480 - 100.2) / 2) + 20 = 190 + 20 = 210.
    EXPECT_EQ(hud->indicator()->frame(), CGRectMake(142, 210, 37, 37));
    // The image, the 4-point gap, one label line, and 20 points of margin above and below.
    EXPECT_NEAR(hud->size().height, 37 + 4 + 19.2 + 40, 1e-9);
    advance(1.5);
    // At 1.5 s the delayed hide starts its animation, resting at 0.02.
    EXPECT_DOUBLE_EQ(hud->alpha(), 0.02);
    passAnimation();
    ASSERT_TRUE(test::runUntil([&] { return hud->superview() == nullptr; }));
  }
}

// Text metrics: a Latin character is 0.6 x the point size wide, a line 1.2 x high. The label is
// bold 16 (9.6 x 19.2 per character), the details bold 12 (7.2 x 14.4).
// A screen that counts the hides of its panels.
class PanelScreen : public UIViewController, public MBProgressHUDDelegate {
 public:
  void hudWasHidden(MBProgressHUD& hidden) override {
    ++hides;
    // The screen removes the panel itself when told of the hide.
    hidden.removeFromSuperview();
  }
  int hides = 0;
};

// A panel raised for a screen goes as the screen leaves (popped, dismissed inside what it was
// presented in, its tab dropped), wherever the panel lies; the screen hears that it hid. A
// panel of nobody's stays.
TEST_F(MBProgressHUDTest, APanelOfAScreenGoesWhenTheScreenLeaves) {
  auto raise = [](UIView& over, MBProgressHUDDelegate* screen) {
    // The panel is tied to the given screen, or to none when that is null.
    std::shared_ptr<MBProgressHUD> panel = MBProgressHUDAddedTo(over, screen, true);
    panel->show(false);
    return panel;
  };
  auto base = std::make_shared<UIViewController>();
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->setRootViewController(base);
  window->makeKeyAndVisible();

  // Popped from its navigation stack, the panel over the stack's view.
  auto popped = std::make_shared<PanelScreen>();
  auto stack = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
  stack->pushViewController(popped, false);
  auto poppedPanel = raise(*stack->view(), popped.get());
  // A panel tied to no screen stays on the stack's view and unfinished after the pop.
  auto nobodys = raise(*stack->view(), nullptr);
  stack->popViewControllerAnimated(false);
  EXPECT_EQ(poppedPanel->superview(), nullptr);
  EXPECT_EQ(popped->hides, 1);
  EXPECT_EQ(nobodys->superview(), stack->view().get());
  EXPECT_FALSE(nobodys->isFinished());

  // Inside a presented stack that is dismissed, the panel over the window.
  auto inside = std::make_shared<PanelScreen>();
  base->presentViewController(std::make_shared<UINavigationController>(inside), false);
  auto insidePanel = raise(*window, inside.get());
  base->dismissViewControllerAnimated(false);
  EXPECT_EQ(insidePanel->superview(), nullptr);
  EXPECT_EQ(inside->hides, 1);

  // The root of a tab that the tabs no longer hold, the panel over the tabs.
  auto tabRoot = std::make_shared<PanelScreen>();
  auto kept = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
  auto tabs = std::make_shared<UITabBarController>();
  tabs->setViewControllers({kept, std::make_shared<UINavigationController>(tabRoot)});
  auto tabPanel = raise(*tabs->view(), tabRoot.get());
  tabs->setViewControllers({kept});
  EXPECT_EQ(tabPanel->superview(), nullptr);
  EXPECT_EQ(tabRoot->hides, 1);
  // Clears the root so the presented and tab screens are let go before the test ends.
  window->setRootViewController(nullptr);
}

TEST_F(MBProgressHUDTest, LayoutSizesThePanelAroundItsContent) {
  struct Case {
    const char* name;
    int mode;
    std::string label;
    std::string details;
    bool square;
    CGSize minSize;
    CGSize expected;
  };
  // With a margin of 20, "Loading" is 7 x 9.6 = 67.2 wide, giving 107.2, and one line gives 19.2 +
  // 40 = 59.2. A spinner of 37 gives 77; spinner plus label gives 37 + 4 + 19.2 + 40 = 100.2;
  // "Please wait" is 11 x 7.2 = 79.2, giving width 119.2 and height 118.6 with a second gap of 4
  // and 14.4. A 480-point label is capped at 280 = 240 + 40, square raises the height to the
  // width, and minSize wins over a smaller fit.
  const std::vector<Case> cases = {
      {"spinner only", 0, "", "", false, CGSizeZero, {77, 77}},
      {"label only", 4, "Loading", "", false, CGSizeZero, {107.2, 59.2}},
      {"spinner and label", 0, "Loading", "", false, CGSizeZero, {107.2, 100.2}},
      {"all three", 0, "Loading", "Please wait", false, CGSizeZero, {119.2, 118.6}},
      {"details only", 4, "", "Please wait", false, CGSizeZero, {119.2, 54.4}},
      {"label wider than the room", 4, std::string(50, 'x'), "", false, CGSizeZero, {280, 59.2}},
      {"square", 0, "Loading", "", true, CGSizeZero, {107.2, 107.2}},
      {"minimum size", 0, "", "", false, {150, 120}, {150, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hud = addHUD();
    hud->setMode(c.mode);
    hud->setLabelText(c.label);
    hud->setDetailsLabelText(c.details);
    hud->square = c.square;
    hud->setMinSize(c.minSize);
    hud->layoutIfNeeded();
    EXPECT_NEAR(hud->size().width, c.expected.width, 1e-9);
    EXPECT_NEAR(hud->size().height, c.expected.height, 1e-9);
  }
}

// The results and work the screens report, as a person reads them on a phone: each title whole
// on its line (bold 16) and each details text whole in as many lines of the panel's room (320 -
// 4 x 20 = 240) as it needs (bold 12). The widths needed are those the characters take, a
// Chinese one the point size and a Latin one 0.6 of it.
TEST_F(MBProgressHUDTest, TheScreensTextsShowWholeOnThePanel) {
  struct Case {
    std::string label;
    CGFloat labelNeeds;
    std::string details;
    CGFloat detailsNeeds;
    int detailsLines;
  };
  // The needs follow the stated widths: four Chinese characters take 4 x 16 = 64, four more with
  // five Latin ones take 64 + 48 = 112, and six with three dots take 96 + 28.8 = 124.8. A details
  // need of 276 is past 240, so it takes two lines.
  const std::vector<Case> cases = {
      {"收藏成功", 64, "", 0, 0},
      {"保存成功", 64, "", 0, 0},
      {"发送成功", 64, "3", 7.2, 1},
      {"添加完成", 64, "", 0, 0},
      {"签到成功", 64, "签到成功！您已获取10MLumra空间，好运指数3星!", 276, 2},
      {"发送Murmo成功", 112, "Murmo发送成功,您又增加了10M空间!", 204, 1},
      {"正在清理缓存...", 124.8, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto hud = addHUD();
    hud->setCustomView(
        std::make_shared<UIImageView>(UIImage::imageWithNameSize("37x-Checkmark.png", {37, 37})));
    hud->setMode(3);
    hud->setLabelText(c.label);
    hud->setDetailsLabelText(c.details);
    hud->layoutIfNeeded();
    const CGRect label = hud->label()->frame();
    EXPECT_GE(label.size.width + 1e-9, c.labelNeeds);
    EXPECT_NEAR(label.size.height, 19.2, 1e-9);
    const CGRect details = hud->detailsLabel()->frame();
    EXPECT_NEAR(details.size.height, 14.4 * c.detailsLines, 1e-9);
    // The lines together must have room for the whole text, and no line may be wider than the
    // panel's room of 240.
    EXPECT_GE(details.size.width * c.detailsLines + 1e-9, c.detailsNeeds);
    EXPECT_LE(details.size.width, 240);
    // The panel holds its texts with its margins.
    EXPECT_GE(hud->size().width + 1e-9, std::max(label.size.width, details.size.width) + 40);
    EXPECT_GE(label.origin.x, 0);
    EXPECT_LE(CGRectGetMaxX(label), 320);
  }
}

TEST_F(MBProgressHUDTest, LayoutStacksTheItemsInTheMiddleShiftedByTheOffsets) {
  auto hud = addHUD();
  hud->setLabelText("Loading");
  hud->setDetailsLabelText("Please wait");
  hud->xOffset = 10;
  hud->yOffset = -30;
  hud->layoutIfNeeded();
  // Content height 118.6 - 40: starts at round((480 - 118.6) / 2) + 20 - 30.
  const CGFloat top = 171;
  // x = round((320 - 37) / 2) + 10 = 152; the label's x is round((320 - 67.2) / 2) + 10 = 136.
  EXPECT_EQ(hud->indicator()->frame(), CGRectMake(152, top, 37, 37));
  EXPECT_EQ(hud->label()->frame().origin, CGPointMake(136, top + 37 + 4));
  EXPECT_NEAR(hud->detailsLabel()->frame().origin.y, top + 37 + 4 + 19.2 + 4, 1e-9);
  // round((320 - 79.2) / 2) + 10 = 120 + 10 = 130.
  EXPECT_NEAR(hud->detailsLabel()->frame().origin.x, 130, 1e-9);
}

TEST_F(MBProgressHUDTest, ModeChoosesTheIndicator) {
  auto custom =
      std::make_shared<UIImageView>(UIImage::imageWithNameSize("37x-Checkmark.png", {37, 37}));
  auto hud = addHUD();
  // A new panel starts with a spinner as its indicator.
  EXPECT_TRUE(std::dynamic_pointer_cast<UIActivityIndicatorView>(hud->indicator()));
  hud->setMode(MBProgressHUDModeAnnularDeterminate);
  auto round = std::dynamic_pointer_cast<MBRoundProgressView>(hud->indicator());
  ASSERT_TRUE(round);
  EXPECT_TRUE(round->isAnnular());
  // The pie mode keeps the round view it has, ring and all.
  hud->setMode(MBProgressHUDModeDeterminate);
  EXPECT_EQ(hud->indicator(), round);
  EXPECT_TRUE(round->isAnnular());
  hud->setCustomView(custom);
  hud->setMode(MBProgressHUDModeCustomView);
  EXPECT_EQ(hud->indicator(), custom);
  EXPECT_EQ(custom->superview(), hud.get());
  // Custom mode takes the round view off the panel and puts the custom view in its place.
  EXPECT_EQ(round->superview(), nullptr);
  hud->setMode(MBProgressHUDModeText);
  EXPECT_EQ(hud->indicator(), nullptr);
  // Text mode leaves no indicator, and the custom view is removed from the panel too.
  EXPECT_EQ(custom->superview(), nullptr);
}

TEST_F(MBProgressHUDTest, ProgressReachesTheIndicatorWithoutARelayout) {
  auto hud = addHUD();
  hud->setMode(MBProgressHUDModeDeterminate);
  hud->layoutIfNeeded();
  hud->setProgress(0.4f);
  // Progress goes straight to the round view without asking for a new layout, while a new label
  // text does ask for one.
  EXPECT_FALSE(hud->needsLayout());
  EXPECT_FLOAT_EQ(std::static_pointer_cast<MBRoundProgressView>(hud->indicator())->progress(),
                  0.4f);
  hud->setLabelText("Uploading");
  EXPECT_TRUE(hud->needsLayout());
}

TEST_F(MBProgressHUDTest, ChangesFromAWorkerThreadReachTheViewsOnTheMainThread) {
  auto hud = addHUD();
  hud->setMode(MBProgressHUDModeDeterminate);
  std::thread worker([&] {
    hud->setLabelText("50%");
    hud->setProgress(0.5f);
  });
  worker.join();
  EXPECT_EQ(hud->labelText(), "50%");
  // The stored text changes at once on the worker, but the label view keeps its old text until the
  // main loop runs.
  EXPECT_EQ(hud->label()->text, "");
  test::runPendingWork();
  EXPECT_EQ(hud->label()->text, "50%");
  EXPECT_FLOAT_EQ(std::static_pointer_cast<MBRoundProgressView>(hud->indicator())->progress(),
                  0.5f);
}

TEST_F(MBProgressHUDTest, InAWindowThePanelTurnsWithTheInterface) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->makeKeyAndVisible();
  auto hud = MBProgressHUD::initWithWindow(*window);
  window->addSubview(hud);
  UIDevice& device = UIDevice::currentDevice();
  device.beginGeneratingDeviceOrientationNotifications();
  UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationLandscapeRight);
  device.setOrientation(UIDeviceOrientationLandscapeLeft);
  device.endGeneratingDeviceOrientationNotifications();
  // After the turn to landscape the panel's bounds swap to 480 x 320.
  EXPECT_EQ(hud->bounds().size, CGSizeMake(480, 320));
  // In an affine transform b is the sine of the angle, so 1 means a quarter turn.
  EXPECT_NEAR(hud->rotationTransform().b, 1, 1e-12);
  EXPECT_NEAR(hud->transform().b, 1, 1e-12);
}

// Reads pixel (x, y) of an image as RGBA bytes.
std::vector<int> pixelAt(const CGImage& image, std::size_t x, std::size_t y) {
  // Reads four bytes per pixel, with rows width x 4 bytes apart and no padding.
  const std::uint8_t* p = image.data() + (y * image.width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Draws a 200 x 200 panel (spinner only, so 77 x 77 from (62, 62)) into a new image.
CGImageRef drawPanel(bool dim) {
  // The spinner-only panel is 77 wide, so it starts at round((200 - 77) / 2) = 62.
  auto hud = MBProgressHUD::initWithFrame(CGRectMake(0, 0, 200, 200));
  hud->dimBackground = dim;
  hud->layoutIfNeeded();
  UIGraphicsBeginImageContextWithOptions({200, 200}, false, 1);
  hud->drawRect(hud->bounds());
  CGImageRef image = UIGraphicsGetCurrentContext()->createImage();
  UIGraphicsEndImageContext();
  return image;
}

TEST_F(MBProgressHUDTest, DrawsARoundedBlackPanel) {
  CGImageRef image = drawPanel(false);
  // The middle of the panel is black with alpha 204, that is 0.8 x 255.
  EXPECT_EQ(pixelAt(*image, 100, 100), (std::vector<int>{0, 0, 0, 204}));
  EXPECT_EQ(pixelAt(*image, 62, 100)[3], 204);
  // Column 61 lies just outside the panel's left edge at 62.
  EXPECT_EQ(pixelAt(*image, 61, 100)[3], 0);
  // The corners are rounded off.
  EXPECT_EQ(pixelAt(*image, 62, 62)[3], 0);
  // Ten points along the top edge is past the rounded corner, so the pixel is filled.
  EXPECT_EQ(pixelAt(*image, 72, 62)[3], 204);
}

TEST_F(MBProgressHUDTest, DimmingDarkensTowardsTheEdges) {
  CGImageRef image = drawPanel(true);
  // Black from alpha 0 at the centre to 0.75 at a radius of 200 points.
  for (auto [x, y] : {std::pair<std::size_t, std::size_t>{0, 0}, {100, 40}, {10, 100}}) {
    // Pixel centres lie half a point in; at (0, 0) the distance is about 140.7, so the alpha is
    // about 0.75 x 140.7 / 200 x 255 = 134.6.
    const double distance = std::hypot(x + 0.5 - 100, y + 0.5 - 100);
    EXPECT_NEAR(pixelAt(*image, x, y)[3], 0.75 * distance / 200 * 255, 2) << x << "," << y;
  }
}

TEST_F(MBProgressHUDTest, RoundProgressDrawsAPieOrARingFromTheTop) {
  for (bool annular : {false, true}) {
    SCOPED_TRACE(annular);
    auto view = std::make_shared<MBRoundProgressView>();
    view->setAnnular(annular);
    // At 0.25 the view fills the quarter turn clockwise from the top.
    view->setProgress(0.25f);
    UIGraphicsBeginImageContextWithOptions({37, 37}, false, 1);
    view->drawRect(view->bounds());
    CGImageRef image = UIGraphicsGetCurrentContext()->createImage();
    UIGraphicsEndImageContext();
    // A quarter turn clockwise from the top is filled; the quarter before the top is faint.
    const std::size_t nearX = annular ? 23 : 25, farX = annular ? 13 : 11;
    const std::size_t y = annular ? 3 : 12;
    EXPECT_GT(pixelAt(*image, nearX, y)[3], 230);
    EXPECT_EQ(pixelAt(*image, nearX, y)[0], pixelAt(*image, nearX, y)[3]);
    // The unfilled part still shows faintly, at an alpha of about 26.
    EXPECT_NEAR(pixelAt(*image, farX, y)[3], 26, 3);
  }
}

}  // namespace
}  // namespace lumra
