#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/BrowserInstall.h"
#include "platform/MessageUI/MFMailComposeViewController.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "share/ShareInstall.h"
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
                        Case{"电子邮件", "发送"}}) {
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

}  // namespace
}  // namespace lumra::test
