#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/CacheModel.h"
#include "core/Static.h"
#include "platform/UIKit/UISwitch.h"
#include "settings/LockerForPadViewController.h"
#include "settings/MoreViewController.h"
#include "settings/SettingsInstall.h"
#include "share/ShareInstall.h"
#include "tests/core/TabletShellTest.h"
#include "tests/support/ScreenDumpCheck.h"

namespace lumra::test {
namespace {

// The More tab's sheets on a tablet, each opened as a person opens it from the real shell, and
// turned while it shows: it stays centred and inside the screen, and the pane around it turns
// with it.
class FormSheetTabletTest : public TabletShellTest {
 protected:
  void SetUp() override {
    TabletShellTest::SetUp();
    installShare(ShellServices::shared());
    installSettings(ShellServices::shared());
    // Signed in, past the first-use guide: what the passcode lock asks before it covers.
    ShellServices::shared().isLoggedIn = [] { return true; };
    Static::alwaysHiddenGuide();
  }
  void TearDown() override {
    if (split) split->dismissViewControllerAnimated(false);
    runPendingWork();
    TabletShellTest::TearDown();
  }

  std::shared_ptr<MoreViewController> more() {
    return std::dynamic_pointer_cast<MoreViewController>(
        shell->navigationController5()->viewControllers().front());
  }

  enum class Sheet { kFeedback, kTaskPage, kPasscodeKeypad, kUnlock };
  // Opens `sheet` from the More tab shown in the popover, as a person does.
  void open(Sheet sheet) {
    switch (sheet) {
      case Sheet::kFeedback:
        ASSERT_TRUE(selectRowShowing("意见反馈"));
        ASSERT_TRUE(shows("提交"));
        return;
      case Sheet::kTaskPage:
        // The banner's link, as the task information gives it.
        shell->linkURL = "https://lumra.example/task";
        more()->openTaskPage();
        ASSERT_TRUE(shows("关闭"));
        return;
      case Sheet::kPasscodeKeypad: {
        ASSERT_TRUE(selectRowShowing("密码锁"));
        runPendingWork();
        std::shared_ptr<UISwitch> toggle = Driver::findViewOfType<UISwitch>();
        ASSERT_TRUE(toggle);
        ASSERT_TRUE(Driver::tap(toggle));
        ASSERT_TRUE(shows("设置密码"));
        return;
      }
      case Sheet::kUnlock:
        Static::setPasscode("1234");
        CacheModel::cacheModel().flush();
        AppDelegate::sharedAppDelegate().passcodeLock();
        runPendingWork();
        ASSERT_TRUE(shows("解锁"));
        return;
    }
  }

  // The sheet on top of what the split view presents.
  std::shared_ptr<UIViewController> topSheet() const {
    std::shared_ptr<UIViewController> top = split->presentedViewController();
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return top;
  }

  // The sheet of `size` stands in the middle of the screen (below the status bar for the
  // phone-sized sheets, which centre on the split view), inside it, with nothing wrong around it.
  void expectCentred(CGSize size, bool belowStatusBar, CGSize screen, const std::string& what) {
    const std::string dump = screenWithoutFaults(what);
    std::shared_ptr<UIViewController> sheet = topSheet();
    ASSERT_TRUE(sheet) << what;
    const CGRect frame = sheet->view()->frame();
    const CGFloat middleY = belowStatusBar ? 20 + (screen.height - 20) / 2 : screen.height / 2;
    EXPECT_EQ(frame.size, size) << what << "\n" << dump;
    EXPECT_EQ(CGRectGetMidX(frame), screen.width / 2) << what << "\n" << dump;
    EXPECT_EQ(CGRectGetMidY(frame), middleY) << what << "\n" << dump;
    EXPECT_GE(frame.origin.y, 20) << what << "\n" << dump;
    EXPECT_LE(CGRectGetMaxY(frame), screen.height) << what << "\n" << dump;
    // The empty pane around the sheet is laid out for the screen it is on (the unlock sheet
    // stands on a cover that hides the pane).
    if (sheet->presentingViewController() != split.get()) return;
    const CGFloat welcomeX = screen.width > screen.height ? 0 : -128;
    EXPECT_EQ(FindScreenView(dump, "UIImageView", "[image=welcome.png]").frame.origin.x, welcomeX)
        << what << "\n"
        << dump;
  }
};

TEST_F(FormSheetTabletTest, EachSheetStaysCentredInsideTheScreenWhenItTurns) {
  struct Case {
    const char* what;
    Sheet sheet;
    CGSize size;
    bool belowStatusBar;
  };
  const std::vector<Case> cases = {
      {"feedback form", Sheet::kFeedback, {540, 620}, false},
      {"task page", Sheet::kTaskPage, {320, 480}, true},
      {"passcode keypad", Sheet::kPasscodeKeypad, {320, 480}, true},
      {"unlock sheet", Sheet::kUnlock, {320, 480}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    showTabletShell(4);
    ASSERT_TRUE(shows("意见反馈"));
    open(c.sheet);
    ASSERT_TRUE(topSheet());
    expectCentred(c.size, c.belowStatusBar, {768, 1024}, "upright");
    turn(UIInterfaceOrientationLandscapeLeft);
    expectCentred(c.size, c.belowStatusBar, {1024, 768}, "turned");
    turn(UIInterfaceOrientationPortrait);
    expectCentred(c.size, c.belowStatusBar, {768, 1024}, "upright again");
    // Opened while turned, it stands where a turn would have put it.
    split->dismissViewControllerAnimated(false);
    runPendingWork();
    Static::clearPasscode();
    turn(UIInterfaceOrientationLandscapeRight);
    if (!popover()->isPopoverVisible()) detail->operationButtonClick();
    shell->navigationController5()->popToRootViewControllerAnimated(false);
    runPendingWork();
    open(c.sheet);
    expectCentred(c.size, c.belowStatusBar, {1024, 768}, "opened turned");
    split->dismissViewControllerAnimated(false);
    runPendingWork();
    Static::clearPasscode();
    turn(UIInterfaceOrientationPortrait);
    window.reset();
  }
}

TEST_F(FormSheetTabletTest, TheKeypadShowsEachKeysPictureInsideTheSheet) {
  showTabletShell(4);
  ASSERT_TRUE(shows("意见反馈"));
  open(Sheet::kPasscodeKeypad);
  const std::string dump = screenWithoutFaults("keypad");
  // The sheet: the root of the layer over the key window.
  CGRect sheet = CGRectZero;
  for (const ScreenView& view : ParseScreenDump(dump)) {
    if (view.layer != "key window" && view.depth == 0) sheet = view.frame;
  }
  EXPECT_EQ(sheet.size, CGSizeMake(320, 480)) << dump;
  std::vector<std::pair<long, std::string>> keys;
  for (int digit = 1; digit <= 9; ++digit) {
    keys.emplace_back(LockerForPadViewController::kFirstKeyTag + digit - 1,
                      "key_" + std::to_string(digit) + ".png");
  }
  keys.emplace_back(LockerForPadViewController::kBlankKeyTag, "key_blank.png");
  keys.emplace_back(LockerForPadViewController::kZeroKeyTag, "key_0.png");
  keys.emplace_back(LockerForPadViewController::kDeleteKeyTag, "key_delete.png");
  for (const auto& [tag, picture] : keys) {
    const ScreenView key = FindScreenView(
        dump, "UIButton", "tag=" + std::to_string(tag) + " [background=" + picture + "]");
    ASSERT_EQ(key.className, "UIButton") << picture << " is not shown\n" << dump;
    EXPECT_TRUE(key.shown && key.placed) << key.line;
    // Where a finger touches the key.
    EXPECT_TRUE(CGRectContainsPoint(sheet, {CGRectGetMidX(key.frame), CGRectGetMidY(key.frame)}))
        << key.line;
  }
}

}  // namespace
}  // namespace lumra::test
