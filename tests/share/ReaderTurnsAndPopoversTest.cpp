#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/BrowserInstall.h"
#include "browser/CreateFolderViewController.h"
#include "browser/ReaderViewController.h"
#include "core/PushFileScreen.h"
#include "core/Static.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItemPlace.h"
#include "platform/UIKit/UIToolbar.h"
#include "platform/UIKit/UIWindow.h"
#include "share/PushFileViewController.h"
#include "share/ShareInstall.h"
#include "tests/core/TabletShellTest.h"
#include "tests/support/ScreenDumpCheck.h"

namespace lumra::test {
namespace {

// The real shell, signed in past the first-use guide, with the browser's readers and the sharing
// screens, on the device a fixture shows it on.
class ReaderOverShellTest : public TabletShellTest {
 protected:
  void SetUp() override {
    TabletShellTest::SetUp();
    installBrowser(ShellServices::shared());
    installShare(ShellServices::shared());
    ShellServices::shared().isLoggedIn = [] { return true; };
    Static::alwaysHiddenGuide();
  }
  void TearDown() override {
    for (const auto& sheet : UIActionSheet::visibleActionSheets()) {
      sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
    }
    for (const auto& shown : UIPopoverController::visiblePopovers()) {
      shown->dismissPopoverAnimated(false);
    }
    runPendingWork();
    TabletShellTest::TearDown();
  }

  // The reader `shown` gives once it shows its file.
  static std::shared_ptr<ReaderViewController> readerShowing(
      const std::function<std::shared_ptr<UIViewController>()>& shown) {
    std::shared_ptr<ReaderViewController> reader;
    EXPECT_TRUE(runUntil([&] {
      reader = std::dynamic_pointer_cast<ReaderViewController>(shown());
      return reader && reader->isViewLoaded() && !reader->webView->hidden;
    })) << Driver::dump();
    return reader;
  }
};

constexpr const char* kFriendLine = "您的好友 @小明 向您推送了此文件，赶快看看吧";

// A phone's screens over a reader the device turned sideways: the pushed-file card, which stands
// upright only, and the tab shell's screens, each come back upright in an upright window, whole.
class PushFileTurnedReaderTest : public ReaderOverShellTest {
 protected:
  void SetUp() override {
    ReaderOverShellTest::SetUp();
    showShell();
  }
  void TearDown() override {
    cards.clear();
    ReaderOverShellTest::TearDown();
  }

  // A friend's push of the shared notes, as the application delegate shows it.
  void pushCard() {
    auto card = std::dynamic_pointer_cast<PushFileViewController>(
        ShellServices::shared().pushFileViewController("201", 2, std::string("@小明")));
    ASSERT_TRUE(card);
    cards.push_back(card);
    AppDelegate::sharedAppDelegate().pushThePushFileViewController(card,
                                                                   PushFileScreen::kSourcePush);
    ASSERT_TRUE(shows(kFriendLine));
  }
  // The card's "下载并打开": its reader, read to the end of its fetch, then the device turned.
  void openTheReaderAndTurn() {
    ASSERT_TRUE(Driver::tapText("下载并打开"));
    ASSERT_TRUE(readerShowing([&] { return root->topViewController(); }));
    turn(static_cast<UIInterfaceOrientation>(3));
    ASSERT_EQ(UIWindow::keyWindow()->frame(), CGRectMake(0, 0, 480, 320));
  }
  // The window stands upright and the views `texts` name lie inside it, nothing wrong around.
  static void expectUpright(const std::vector<std::string>& texts, const std::string& what) {
    ASSERT_TRUE(runUntil([] {
      return UIApplication::sharedApplication().statusBarOrientation() ==
             UIInterfaceOrientationPortrait;
    }));
    runPendingWork();
    const std::string dump = screenWithoutFaults(what);
    EXPECT_EQ(UIWindow::keyWindow()->frame(), CGRectMake(0, 0, 320, 480)) << what;
    const std::vector<ScreenView> views = ParseScreenDump(dump);
    for (const std::string& text : texts) {
      const auto view = std::find_if(views.begin(), views.end(), [&](const ScreenView& v) {
        return v.shown && v.line.find("\"" + text + "\"") != std::string::npos;
      });
      ASSERT_NE(view, views.end()) << text << " " << what << "\n" << dump;
      const CGRect f = view->frame;
      EXPECT_TRUE(f.origin.x >= 0 && f.origin.y >= 0 && CGRectGetMaxX(f) <= 320 &&
                  CGRectGetMaxY(f) <= 480)
          << view->line << " " << what << "\n"
          << dump;
    }
  }

  std::vector<std::shared_ptr<PushFileViewController>> cards;
};

TEST_F(PushFileTurnedReaderTest, TheCardStandsUprightOverATurnedReaderAndBackFromOne) {
  const std::vector<std::string> card = {"下载并打开", "保存到Lumra", kFriendLine};
  pushCard();
  openTheReaderAndTurn();
  // Back to the card with the reader's back button, the device still sideways.
  ASSERT_TRUE(Driver::tapText("好友推荐"));
  ASSERT_TRUE(runUntil([&] { return root->topViewController() == cards.back(); }));
  expectUpright(card, "back to the card from the turned reader");

  // A new push arrives while the reader is turned.
  openTheReaderAndTurn();
  pushCard();
  EXPECT_EQ(root->topViewController(), cards.back());
  expectUpright(card, "a push over the turned reader");
}

// The browser, its reader turned and closed: the shell comes back upright with its tab bar at the
// bottom of the upright screen.
TEST_F(PushFileTurnedReaderTest, TheBrowserComesBackUprightFromATurnedReader) {
  ASSERT_TRUE(shows("Documents"));
  ASSERT_TRUE(selectRowShowing("Documents"));
  ASSERT_TRUE(shows("Plan.txt"));
  ASSERT_TRUE(selectRowShowing("Plan.txt"));
  ASSERT_TRUE(readerShowing([&] { return root->topViewController(); }));
  turn(static_cast<UIInterfaceOrientation>(3));
  ASSERT_EQ(UIWindow::keyWindow()->frame(), CGRectMake(0, 0, 480, 320));
  // Back by the reader's back button ("Back": the shell under it has no title).
  ASSERT_TRUE(Driver::tapText("Back"));
  ASSERT_TRUE(runUntil([&] { return root->topViewController() == shell; }));
  expectUpright({"Plan.txt", "我的Lumra"}, "the browser back from the turned reader");
  const std::string dump = Driver::dump();
  EXPECT_EQ(FindScreenView(dump, "UITabBar").frame, CGRectMake(0, 431, 320, 49)) << dump;
}

// A hot share read in the tablet's detail pane, opened from its page in the tabs' popover, with
// the popovers a person opens over it: the tabs' popover from "操作", and the reader's own popover
// holding the folder chooser of its share menu's "保存到我的Lumra".
class ReaderPopoverTabletTest : public ReaderOverShellTest {
 protected:
  void SetUp() override {
    ReaderOverShellTest::SetUp();
    showTabletShell(3);
    ASSERT_TRUE(shows("Travel guide.pdf"));
    ASSERT_TRUE(selectRowShowing("Travel guide.pdf"));
    ASSERT_TRUE(shows("下载并打开"));
    ASSERT_TRUE(Driver::tapText("下载并打开"));
    reader = readerShowing([&] { return detail->childViewController(); });
    ASSERT_TRUE(reader);
    ASSERT_FALSE(popover()->isPopoverVisible());
  }
  void TearDown() override {
    reader.reset();
    ReaderOverShellTest::TearDown();
  }

  // A finger on the reader's share button, in the pane's toolbar.
  bool tapShare() { return Driver::tapBarButtonItem(reader->shareItem()); }
  // The share button's place on the screen.
  CGRect shareButton() const {
    return UIBarButtonItemPlace(*UIWindow::keyWindow(), *reader->shareItem());
  }
  // The folder chooser of the share menu, in the reader's own popover.
  void openTheChooser() {
    ASSERT_TRUE(tapShare());
    ASSERT_TRUE(shows("保存到我的Lumra"));
    ASSERT_TRUE(Driver::pressAlertButton("保存到我的Lumra"));
    ASSERT_TRUE(shows("选择一个目标文件夹"));
    ASSERT_TRUE(AppDelegate::sharedAppDelegate().readerPopover());
    ASSERT_TRUE(AppDelegate::sharedAppDelegate().readerPopover()->isPopoverVisible());
  }
  static std::size_t popoversShown() { return UIPopoverController::visiblePopovers().size(); }

  std::shared_ptr<ReaderViewController> reader;
};

// A finger outside the open popover closes it and does nothing more; the next one acts. Never two
// popovers at once.
TEST_F(ReaderPopoverTabletTest, AFingerOutsideThePopoverClosesItFirst) {
  // The tabs' popover open, a finger on the share button: the popover closes, no menu comes.
  ASSERT_TRUE(Driver::tapText("操作"));
  ASSERT_TRUE(popover()->isPopoverVisible());
  ASSERT_TRUE(tapShare());
  EXPECT_FALSE(popover()->isPopoverVisible());
  EXPECT_TRUE(UIActionSheet::visibleActionSheets().empty());
  screenWithoutFaults("the tabs' popover closed by a finger on the share button");

  // The chooser open in the reader's popover, a finger on "操作": the chooser closes and the tabs'
  // popover does not open until the next finger.
  openTheChooser();
  EXPECT_EQ(popoversShown(), 1u);
  ASSERT_TRUE(Driver::tapText("操作"));
  EXPECT_EQ(popoversShown(), 0u) << Driver::dump();
  ASSERT_TRUE(Driver::tapText("操作"));
  EXPECT_TRUE(popover()->isPopoverVisible());
  EXPECT_EQ(popoversShown(), 1u);
  screenWithoutFaults("the tabs' popover alone");
}

// The new-folder dialog opened from the chooser in the reader's popover takes the panel the tabs'
// popover gives it, 320 x 600, above the share button it points from, upright and turned; closed,
// it gives the chooser back its own panel.
TEST_F(ReaderPopoverTabletTest, TheNewFolderDialogKeepsItsPanelInTheReadersPopover) {
  openTheChooser();
  std::shared_ptr<UIPopoverController> readerPopover =
      AppDelegate::sharedAppDelegate().readerPopover();
  const CGSize chooserPanel = readerPopover->screenFrame().size;
  EXPECT_EQ(chooserPanel, CGSizeMake(320, 624));
  ASSERT_TRUE(Driver::tapText("新建文件夹"));
  ASSERT_TRUE(shows("新建"));
  ASSERT_TRUE(
      std::dynamic_pointer_cast<UINavigationController>(readerPopover->contentViewController()));
  for (const UIInterfaceOrientation orientation :
       {UIInterfaceOrientationPortrait, static_cast<UIInterfaceOrientation>(3)}) {
    SCOPED_TRACE(orientation);
    if (orientation != UIInterfaceOrientationPortrait) turn(orientation);
    const std::string dump = screenWithoutFaults("the dialog in the reader's popover");
    const CGRect panel = readerPopover->screenFrame();
    EXPECT_EQ(panel.size, CGSizeMake(320, 600)) << dump;
    EXPECT_LE(CGRectGetMaxY(panel), CGRectGetMinY(shareButton())) << dump;
    EXPECT_GE(panel.origin.y, 20) << dump;
  }
  ASSERT_TRUE(Driver::tapText("取消"));
  ASSERT_TRUE(shows("选择一个目标文件夹"));
  EXPECT_EQ(readerPopover->screenFrame().size, chooserPanel);
}

}  // namespace
}  // namespace lumra::test
