#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/BrowserInstall.h"
#include "core/LoginViewController.h"
#include "core/MBProgressHUD.h"
#include "devservice/DevService.h"
#include "platform/MessageUI/MFMailComposeViewController.h"
#include "platform/MessageUI/MFMessageComposeViewController.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UISearchBar.h"
#include "share/FeedbackViewController.h"
#include "share/ShareInstall.h"
#include "share/ShareMurmoMsgViewController.h"
#include "share/ShareMurmoViewController.h"
#include "tests/core/TabletShellTest.h"
#include "tests/support/ScreenDumpCheck.h"

namespace lumra::test {
namespace {

// The sharing composers of a file of the tablet's browser, each opened from the file's menu in
// the popover as a person opens it, and turned while it shows.
class ComposerSheetTabletTest : public TabletShellTest {
 protected:
  void SetUp() override {
    TabletShellTest::SetUp();
    installBrowser(ShellServices::shared());
    installShare(ShellServices::shared());
    MFMailComposeViewController::setAvailableForTesting(true);
    MFMailComposeViewController::setCanSendMailForTesting(true);
  }
  void TearDown() override {
    for (const auto& sheet : UIActionSheet::visibleActionSheets()) {
      sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
    }
    if (split) split->dismissViewControllerAnimated(false);
    runPendingWork();
    MFMailComposeViewController::resetForTesting();
    MFMessageComposeViewController::resetForTesting();
    UIAlertView::resetForTesting();
    TabletShellTest::TearDown();
  }

  // The composer that `choice` of "分享到..." opens for "Plan.txt" in "Documents", from the
  // browser in the popover ("操作" brings the popover back after a composer closed it).
  void openComposer(const std::string& choice, const std::string& shown) {
    if (!split) {
      showTabletShell(0);
      ASSERT_TRUE(shows("Documents"));
      ASSERT_TRUE(selectRowShowing("Documents"));
    } else if (!popover()->isPopoverVisible()) {
      ASSERT_TRUE(Driver::tapText("操作"));
    }
    ASSERT_TRUE(shows("Plan.txt"));
    ASSERT_TRUE(Driver::longPress(Driver::findViewWithText("Plan.txt")));
    ASSERT_TRUE(Driver::pressAlertButton("分享到..."));
    // The share menu comes once the first menu has gone.
    ASSERT_TRUE(runUntil([&] { return Driver::pressAlertButton(choice); }));
    ASSERT_TRUE(runUntil([&] {
      return split->presentedViewController() && Driver::findViewWithText(shown);
    })) << Driver::dump();
  }

  // The composer's sheet stands in the middle of the screen, whole, with nothing wrong around.
  void expectCentred(CGSize screen, const std::string& what) {
    const std::string dump = screenWithoutFaults(what);
    const CGRect frame = split->presentedViewController()->view()->frame();
    EXPECT_EQ(frame, CGRectMake((screen.width - 540) / 2, (screen.height - 620) / 2, 540, 620))
        << what << "\n"
        << dump;
  }
};

TEST_F(ComposerSheetTabletTest, EachComposerTurnsAndStaysCentredInsideTheScreen) {
  struct Case {
    const char* choice;
    const char* shown;
  };
  for (const Case& c : {Case{"分享到Murmo", "分享到YaxoMurmo"}, Case{"私信分享", "收件人："},
                        Case{"电子邮件", "发送"}, Case{"手机短信", "收件人: "}}) {
    SCOPED_TRACE(c.choice);
    ASSERT_NO_FATAL_FAILURE(openComposer(c.choice, c.shown));
    expectCentred({768, 1024}, "upright");
    turn(UIInterfaceOrientationLandscapeLeft);
    expectCentred({1024, 768}, "turned");
    turn(UIInterfaceOrientationPortrait);
    expectCentred({768, 1024}, "upright again");
    split->dismissViewControllerAnimated(false);
    runPendingWork();
  }
}

// The direct-message composer's friend picker turns with the device, and the composer it goes back
// to after a pick stands as the device does, its sheet centred in the turned screen.
TEST_F(ComposerSheetTabletTest, TheFriendPickerTurnsAndTheComposerFollowsAfterAPick) {
  ASSERT_NO_FATAL_FAILURE(openComposer("私信分享", "收件人："));
  auto stack = std::dynamic_pointer_cast<UINavigationController>(split->presentedViewController());
  ASSERT_TRUE(stack);
  ASSERT_TRUE(Driver::tap(Driver::findViewWithTag(901)));
  ASSERT_TRUE(shows("alice"));
  turn(static_cast<UIInterfaceOrientation>(3));
  EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), 3);
  expectCentred({1024, 768}, "the picker turned");
  ASSERT_TRUE(selectRowShowing("alice"));
  ASSERT_TRUE(runUntil([&] { return stack->viewControllers().size() == 1; }));
  runPendingWork();
  EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), 3);
  expectCentred({1024, 768}, "back on the composer");
  EXPECT_TRUE(shows("alice"));
}

// The direct-message composer's sending panel lies on its own sheet, in screen coordinates, as
// a person sees it, upright and turned: it covers the sheet's bar, so neither 取消 nor a second
// 发送 can be reached while the first send runs.
TEST_F(ComposerSheetTabletTest, TheMessageComposersSendingPanelCoversItsSheet) {
  ASSERT_NO_FATAL_FAILURE(openComposer("私信分享", "收件人："));
  auto stack = std::dynamic_pointer_cast<UINavigationController>(split->presentedViewController());
  ASSERT_TRUE(stack);
  auto composer =
      std::dynamic_pointer_cast<ShareMurmoMsgViewController>(stack->topViewController());
  ASSERT_TRUE(composer);
  ASSERT_TRUE(Driver::tap(Driver::findViewWithTag(901)));
  ASSERT_TRUE(shows("alice"));
  ASSERT_TRUE(selectRowShowing("alice"));
  ASSERT_TRUE(runUntil([&] { return stack->viewControllers().size() == 1; }));
  ASSERT_TRUE(Driver::type(composer->textView, "看看"));
  // Every send fails, so the composer stays and asks whether to send again.
  disk->failDirectMessagesTo("2000202", 1);

  // The progress panel a finger landing at `point` of the screen meets on the sheet.
  auto panelAt = [&](CGPoint point) -> MBProgressHUD* {
    UIView& sheet = *stack->view();
    const CGPoint inSheet{point.x - sheet.frame().origin.x, point.y - sheet.frame().origin.y};
    for (UIView* up = sheet.hitTest(inSheet).get(); up; up = up->superview()) {
      if (auto* panel = dynamic_cast<MBProgressHUD*>(up)) return panel;
    }
    return nullptr;
  };
  for (UIInterfaceOrientation orientation :
       {UIInterfaceOrientationPortrait, UIInterfaceOrientationLandscapeLeft}) {
    SCOPED_TRACE(orientation);
    if (orientation != UIApplication::sharedApplication().statusBarOrientation()) turn(orientation);
    service.scriptNextReply("/murmo/direct_messages/new", DevFault::stall(600));
    if (orientation == UIInterfaceOrientationPortrait) {
      ASSERT_TRUE(Driver::tapBarButtonItem(composer->navigationItem()->rightBarButtonItem));
      ASSERT_TRUE(runUntil([] { return Driver::pressAlertButton("发送"); })) << Driver::dump();
    } else {
      // The failure's question stayed up through the turn.
      ASSERT_TRUE(Driver::pressAlertButton("重新发送")) << Driver::dump();
    }
    ASSERT_TRUE(runUntil([&] { return service.stalledCount() == 1; }, 30));
    ASSERT_TRUE(shows("正在发送")) << Driver::dump();

    const std::string dump = Driver::dump();
    const CGRect sheet = stack->view()->frame();
    const ScreenView label = FindScreenView(dump, "UILabel", "\"正在发送\"");
    ASSERT_FALSE(label.className.empty()) << dump;
    EXPECT_TRUE(CGRectGetMinX(label.frame) >= CGRectGetMinX(sheet) &&
                CGRectGetMaxX(label.frame) <= CGRectGetMaxX(sheet) &&
                CGRectGetMinY(label.frame) >= CGRectGetMinY(sheet) &&
                CGRectGetMaxY(label.frame) <= CGRectGetMaxY(sheet))
        << dump;
    std::shared_ptr<MBProgressHUD> panel;
    for (const auto& shown : MBProgressHUD::allHUDsForView(*stack->view())) {
      if (shown->labelText() == "正在发送" && !shown->isFinished()) panel = shown;
    }
    ASSERT_TRUE(panel);
    CGRect onScreen = panel->convertRectToView(panel->bounds(), nullptr);
    onScreen.origin.x += sheet.origin.x;
    onScreen.origin.y += sheet.origin.y;
    EXPECT_EQ(onScreen, sheet) << dump;
    for (const auto& item : {composer->navigationItem()->leftBarButtonItem,
                             composer->navigationItem()->rightBarButtonItem}) {
      const CGPoint finger = Driver::touchPoint(*stack->navigationBar(), *item);
      EXPECT_EQ(panelAt(finger), panel.get())
          << item->title << " at " << finger.x << "," << finger.y << "\n"
          << dump;
    }

    service.releaseStalls();
    ASSERT_TRUE(shows("发送完毕！成功：0，失败：1"));
  }
}

// A sheet up when the service says the sign-in expired and signing in again fails: the sign-in
// screen comes up on top in its place, and nothing of the sheet (its panel) is left.
enum class ExpiredUnder { kStatusComposer, kMessageComposer, kFriendPicker, kFeedback };

class SignInExpiredUnderASheetTest : public ComposerSheetTabletTest,
                                     public testing::WithParamInterface<ExpiredUnder> {
 protected:
  bool signInOnTop() const {
    auto stack =
        std::dynamic_pointer_cast<UINavigationController>(split->presentedViewController());
    return stack && !stack->presentedViewController() && !stack->viewControllers().empty() &&
           std::dynamic_pointer_cast<LoginViewController>(stack->viewControllers().front());
  }
  // The service finds the sign-in expired, and signing in again is refused.
  void expireAndRefuseSignIn() {
    disk->expireTokens();
    disk->expireTokensOnDirectMessageTo("2000900");
    for (int i = 0; i < 8; ++i) {
      service.scriptNextReply("/?m=auth",
                              DevFault::answer(200, R"({"err_code":1,"err_msg":"密码错误"})"));
    }
  }
  template <typename Screen>
  std::shared_ptr<Screen> sheetRoot() const {
    auto stack =
        std::dynamic_pointer_cast<UINavigationController>(split->presentedViewController());
    return stack ? std::dynamic_pointer_cast<Screen>(stack->viewControllers().front()) : nullptr;
  }
};

TEST_P(SignInExpiredUnderASheetTest, TheSignInScreenComesOnTopAndNoPanelStays) {
  switch (GetParam()) {
    case ExpiredUnder::kStatusComposer: {
      ASSERT_NO_FATAL_FAILURE(openComposer("分享到Murmo", "分享到YaxoMurmo"));
      auto composer = sheetRoot<ShareMurmoViewController>();
      ASSERT_TRUE(composer);
      ASSERT_TRUE(Driver::type(composer->murmoContent, "看看"));
      expireAndRefuseSignIn();
      ASSERT_TRUE(Driver::tapBarButtonItem(composer->navigationItem()->rightBarButtonItem));
      break;
    }
    case ExpiredUnder::kMessageComposer: {
      ASSERT_NO_FATAL_FAILURE(openComposer("私信分享", "收件人："));
      auto composer = sheetRoot<ShareMurmoMsgViewController>();
      ASSERT_TRUE(composer);
      ASSERT_TRUE(Driver::tap(Driver::findViewWithTag(901)));
      ASSERT_TRUE(shows("alice"));
      ASSERT_TRUE(selectRowShowing("alice"));
      ASSERT_TRUE(runUntil(
          [&] { return composer->navigationController()->viewControllers().size() == 1; }));
      ASSERT_TRUE(Driver::type(composer->textView, "看看"));
      expireAndRefuseSignIn();
      ASSERT_TRUE(Driver::tapBarButtonItem(composer->navigationItem()->rightBarButtonItem));
      ASSERT_TRUE(runUntil([] { return Driver::pressAlertButton("发送"); })) << Driver::dump();
      break;
    }
    case ExpiredUnder::kFriendPicker:
      ASSERT_NO_FATAL_FAILURE(openComposer("私信分享", "收件人："));
      ASSERT_TRUE(Driver::tap(Driver::findViewWithTag(901)));
      ASSERT_TRUE(shows("alice"));
      expireAndRefuseSignIn();
      // The picker's search asks the service.
      ASSERT_TRUE(Driver::search(Driver::findViewOfType<UISearchBar>(), "a"));
      break;
    case ExpiredUnder::kFeedback: {
      showTabletShell(0);
      auto feedback = std::make_shared<FeedbackViewController>();
      auto stack = std::make_shared<UINavigationController>(feedback);
      stack->modalPresentationStyle = UIModalPresentationFormSheet;
      detail->presentViewController(stack, true);
      runPendingWork();
      ASSERT_TRUE(Driver::type(feedback->feedbackContent, "请加个夜间模式"));
      expireAndRefuseSignIn();
      ASSERT_TRUE(Driver::tapBarButtonItem(feedback->navigationItem()->rightBarButtonItem));
      break;
    }
  }
  ASSERT_TRUE(runUntil([&] { return signInOnTop(); }, 60)) << Driver::dump();
  runPendingWork();
  for (const auto& panel : Driver::findViewsOfType<MBProgressHUD>()) {
    EXPECT_TRUE(panel->isFinished()) << panel->labelText() << "\n" << Driver::dump();
  }
  EXPECT_FALSE(Driver::findViewWithText("正在重新登录"));
}

INSTANTIATE_TEST_SUITE_P(Sheets, SignInExpiredUnderASheetTest,
                         testing::Values(ExpiredUnder::kStatusComposer,
                                         ExpiredUnder::kMessageComposer,
                                         ExpiredUnder::kFriendPicker, ExpiredUnder::kFeedback));

}  // namespace
}  // namespace lumra::test
