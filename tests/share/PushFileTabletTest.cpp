#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "browser/ReaderTextViewController.h"
#include "core/PushFileScreen.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UINavigationItem.h"
#include "share/PushFileViewController.h"
#include "share/ShareInstall.h"
#include "tests/core/TabletShellTest.h"
#include "tests/support/ScreenDumpCheck.h"

namespace lumra::test {
namespace {

// A friend's pushed file, shown as the application delegate shows it (on the phone's root stack,
// on the tablet's detail stack) in the real shell against the demo seed, opened with
// "下载并打开": its reader shows over the card with the reader's toolbar, on both devices.
class PushFileOpenTest : public TabletShellTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TabletShellTest::SetUp();
    installShare(ShellServices::shared());
    ShellServices::shared().isLoggedIn = [] { return true; };
  }
  void TearDown() override {
    card.reset();
    TabletShellTest::TearDown();
  }
  bool tablet() const { return GetParam(); }

  void openCard() {
    if (tablet()) {
      showTabletShell();
      detail->operationButtonClick();  // the popover closes, as a push finds it
    } else {
      showShell();
    }
    card = std::dynamic_pointer_cast<PushFileViewController>(
        ShellServices::shared().pushFileViewController("201", 2, std::string("@小明")));
    ASSERT_TRUE(card);
    AppDelegate::sharedAppDelegate().pushThePushFileViewController(card,
                                                                   PushFileScreen::kSourcePush);
    ASSERT_TRUE(shows("下载并打开"));
  }
  UINavigationController* cardStack() const { return card->navigationController(); }

  // The reader fills the screen between its bars, which show its file and its three tools.
  void expectTheReader(CGSize screen, const std::string& what) {
    const std::string dump = screenWithoutFaults(what);
    const CGRect bar = FindScreenView(dump, "UINavigationBar", "\"Shared notes.txt\"").frame;
    EXPECT_EQ(bar, CGRectMake(0, 20, screen.width, 44)) << what << "\n" << dump;
    const ScreenView tools = FindScreenView(dump, "UIToolbar", "system=action");
    EXPECT_EQ(tools.frame, CGRectMake(0, screen.height - 44, screen.width, 44)) << what << "\n"
                                                                                << dump;
    const CGRect page = FindScreenView(dump, "UIWebView", "text_reader.html").frame;
    EXPECT_EQ(page, CGRectMake(0, 64, screen.width, screen.height - 64 - 44)) << what << "\n"
                                                                              << dump;
    EXPECT_EQ(dump.find("\"下载并打开\""), std::string::npos) << what << "\n" << dump;
  }

  std::shared_ptr<PushFileViewController> card;
};

TEST_P(PushFileOpenTest, DownloadAndOpenShowsTheReaderOverTheCard) {
  openCard();
  UINavigationController* stack = cardStack();
  ASSERT_TRUE(stack);
  ASSERT_TRUE(Driver::tapText("下载并打开"));
  ASSERT_TRUE(runUntil([&] {
    auto reader = std::dynamic_pointer_cast<ReaderTextViewController>(stack->topViewController());
    return reader && reader->isViewLoaded() && !reader->webView->hidden;
  })) << Driver::dump();
  ASSERT_TRUE(runUntil([&] { return !card->hud || card->hud->isFinished(); }));
  expectTheReader(tablet() ? CGSizeMake(768, 1024) : CGSizeMake(320, 480), "upright");
  if (!tablet()) return;

  // Turned while it reads, then back to the card: the card's panel is where a landscape card
  // puts it, and no toolbar is left at the bottom.
  turn(UIInterfaceOrientationLandscapeLeft);
  expectTheReader(CGSizeMake(1024, 768), "turned");
  stack->popViewControllerAnimated(false);
  runPendingWork();
  std::string dump = screenWithoutFaults("back on the card");
  EXPECT_EQ(FindScreenView(dump, "UIView", "tag=20122").frame, CGRectMake(332, 118, 340, 480))
      << dump;
  EXPECT_TRUE(FindScreenView(dump, "UIToolbar").line.find("[hidden]") != std::string::npos) << dump;

  // "关闭" leaves the empty pane.
  ASSERT_TRUE(Driver::tapBarButtonItem(card->navigationItem()->leftBarButtonItem));
  runPendingWork();
  dump = screenWithoutFaults("closed");
  EXPECT_NE(FindScreenView(dump, "UINavigationBar", "\"欢迎使用Lumra\"").className, "") << dump;
  EXPECT_EQ(detail->childViewController(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Devices, PushFileOpenTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tablet" : "Phone"; });

}  // namespace
}  // namespace lumra::test
