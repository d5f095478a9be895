#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "browser/BrowserInstall.h"
#include "browser/LumraViewController.h"
#include "core/File.h"
#include "core/LoginViewController.h"
#include "core/MBProgressHUD.h"
#include "core/OrphanedCall.h"
#include "core/ShareDelegate.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UITableViewCell.h"
#include "platform/UIKit/UITextField.h"
#include "tests/core/TabletShellTest.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra::test {
namespace {

// A link share that asks the service for the link as the share subsystem does (so the test can
// hold its answer) and tells its screen when the request goes and when the link came.
class ServiceLinkShare : public LinkShare, public LumraEngineDelegate {
 public:
  explicit ServiceLinkShare(ShareDelegate* delegate) : delegate_(delegate) {
    engine_.delegate = this;
  }
  ~ServiceLinkShare() override { engine_.delegate = nullptr; }
  void getLinkForFile(const std::shared_ptr<File>& file) override {
    engine_.loadRequestWithApiNameParamsUseCache(LumraApiLinkcommonNew,
                                                 {{"fid", std::to_string(file->fileId)}}, false);
  }
  void engineDidStartRequest(LumraEngine&) override { delegate_->sharesStartCreateLink(*this); }
  void engineRequestDidSucceedWithResult(LumraEngine&, const Value&) override {
    delegate_->sharesCreateLinkSuccessWithLink(*this, "link");
  }

 private:
  ShareDelegate* delegate_;
  LumraEngine engine_;
};

enum class Operation { kRename, kDelete, kLinkShare };

struct Case {
  const char* what;
  Operation operation;
  bool tablet;
};

// The browser in the real tab shell, on a phone or a tablet, over the virtual clock: a call of a
// folder's screen whose answer the service holds while the person leaves the screen.
class PanelGoesWithItsScreenTest : public TabletShellTest {
 protected:
  void SetUp() override {
    TabletShellTest::SetUp();
    installBrowser(ShellServices::shared());
    ShellServices::shared().makeShares = [](int, ShareDelegate* delegate, UIViewController*) {
      return std::make_unique<ServiceLinkShare>(delegate);
    };
  }
  void TearDown() override {
    service.releaseStalls();
    runUntil([] { return OrphanedCall::count() == 0; });
    TabletShellTest::TearDown();
  }

  void show(bool tablet) {
    if (tablet) {
      showTabletShell();
    } else {
      showShell();
    }
  }
  std::shared_ptr<LumraViewController> top() {
    return std::dynamic_pointer_cast<LumraViewController>(
        shell->navigationController1()->topViewController());
  }
  static std::vector<std::string> rows(const LumraViewController& browser) {
    std::vector<std::string> titles;
    for (const auto& file : browser.listContent) {
      titles.push_back(file->isDir() ? file->dirName.value_or("") : file->fileName.value_or(""));
    }
    return titles;
  }
  static std::shared_ptr<UITableViewCell> cellOf(LumraViewController& browser,
                                                 const std::string& name) {
    std::vector<std::string> titles = rows(browser);
    auto it = std::find(titles.begin(), titles.end(), name);
    if (it == titles.end()) return nullptr;
    NSIndexPath path{0, it - titles.begin()};
    browser.tableView()->scrollToRowAtIndexPath(path, UITableViewScrollPositionNone, false);
    return browser.tableView()->cellForRowAtIndexPath(path);
  }
  // The folder's screen, its rows listed, after a tap on its row in `from`.
  std::shared_ptr<LumraViewController> open(LumraViewController& from, const std::string& name) {
    std::shared_ptr<UITableViewCell> cell = cellOf(from, name);
    if (!cell || !Driver::tap(cell)) return nullptr;
    Driver::advance(1);
    if (!runUntil([&] { return top().get() != &from && !top()->listContent.empty(); })) {
      return nullptr;
    }
    return top();
  }
  // Whether a finger on the row of `name` lands in its cell, in screen coordinates.
  static bool rowTakesTouches(LumraViewController& browser, const std::string& name) {
    std::shared_ptr<UITableViewCell> cell = cellOf(browser, name);
    if (!cell) return false;
    UIView* screen = cell.get();
    while (screen->superview()) screen = screen->superview();
    const CGRect bounds = cell->bounds();
    std::shared_ptr<UIView> hit = screen->hitTest(
        cell->convertPointToView({CGRectGetMidX(bounds), CGRectGetMidY(bounds)}, nullptr));
    return hit && hit->isDescendantOfView(cell.get());
  }
  // The panels in the tab's navigation stack, shown or not.
  std::size_t panelsOverTheTab() {
    return MBProgressHUD::allHUDsForView(*shell->navigationController1()->view()).size();
  }
  static std::string shownPanel() {
    std::shared_ptr<MBProgressHUD> panel = Driver::findViewOfType<MBProgressHUD>();
    return panel ? panel->labelText() : "";
  }

  // Starts `operation` on Plan.txt of `folder` with its answer held; the panel it shows.
  std::string startHeld(LumraViewController& folder, Operation operation) {
    const char* path = operation == Operation::kRename   ? "/?m=file&a=rename_file"
                       : operation == Operation::kDelete ? "/?m=file&a=delete_file"
                                                         : "/1/linkcommon/new";
    service.scriptNextReply(path, DevFault::stall(600));
    std::shared_ptr<UITableViewCell> cell = cellOf(folder, "Plan.txt");
    if (!cell || !Driver::longPress(cell)) return "no long press";
    // Each sheet and alert tells its choice once it has gone.
    auto press = [](const char* button) {
      const bool pressed = Driver::pressAlertButton(button);
      Driver::advance(1);
      return pressed;
    };
    switch (operation) {
      case Operation::kRename: {
        if (!press("重命名")) return "no rename";
        auto field = std::dynamic_pointer_cast<UITextField>(
            Driver::findViewWithTag(LumraViewController::kRenameFieldTag));
        if (!field) return "no field";
        field->text = "Goal";
        if (!Driver::pressReturn(field)) return "no return";
        break;
      }
      case Operation::kDelete:
        if (!press("删除") || !press("删除")) return "no delete";
        break;
      case Operation::kLinkShare:
        if (!press("分享到...") || !press("电子邮件")) return "no share";
        break;
    }
    if (!service.waitUntil([&] { return service.stalledCount() == 1; }, 30)) return "not held";
    runPendingWork();
    Driver::advance(1);
    return shownPanel();
  }

  ScopedVirtualClock clock;
};

const char* PanelOf(Operation operation) {
  return operation == Operation::kRename   ? "正在改名"
         : operation == Operation::kDelete ? "正在删除"
                                           : "正在生成分享链接";
}

class PanelGoesWithItsScreenCases : public PanelGoesWithItsScreenTest,
                                    public ::testing::WithParamInterface<Case> {};

// The person taps the tab they are on while a call of the folder Documents waits: the folder's
// screen goes with its panel, the top list takes touches, and the answer that comes later shows
// nowhere but in the next listing of the folder.
TEST_P(PanelGoesWithItsScreenCases, TheTabTappedAgainEndsThePanelAndTheAnswerReachesTheList) {
  const Case c = GetParam();
  show(c.tablet);
  std::shared_ptr<LumraViewController> root = top();
  ASSERT_TRUE(root && runUntil([&] { return !root->listContent.empty(); }));
  std::shared_ptr<LumraViewController> documents = open(*root, "Documents");
  ASSERT_TRUE(documents);
  ASSERT_EQ(startHeld(*documents, c.operation), PanelOf(c.operation));
  ASSERT_FALSE(rowTakesTouches(*documents, "Work")) << "the panel covers the rows";

  ASSERT_TRUE(Driver::switchTab(0));
  Driver::advance(1);
  ASSERT_EQ(top(), root);
  documents.reset();
  EXPECT_EQ(panelsOverTheTab(), 0u);
  EXPECT_EQ(shownPanel(), "");
  ASSERT_TRUE(runUntil([&] { return !root->getListEngine().isRequesting(); }));
  EXPECT_TRUE(rowTakesTouches(*root, "Documents"));

  service.releaseStalls();
  ASSERT_TRUE(runUntil([] { return OrphanedCall::count() == 0; }));
  runPendingWork();
  Driver::advance(2);
  EXPECT_EQ(panelsOverTheTab(), 0u);
  EXPECT_EQ(shownPanel(), "");
  EXPECT_TRUE(rowTakesTouches(*root, "Documents"));

  documents = open(*root, "Documents");
  ASSERT_TRUE(documents);
  const std::vector<std::string> listed = rows(*documents);
  const std::vector<std::string> expected =
      c.operation == Operation::kRename ? std::vector<std::string>{"Work", "Goal.txt", "Plan.pdf"}
      : c.operation == Operation::kDelete
          ? std::vector<std::string>{"Work", "Plan.pdf"}
          : std::vector<std::string>{"Work", "Plan.txt", "Plan.pdf"};
  EXPECT_EQ(listed, expected);
}

INSTANTIATE_TEST_SUITE_P(OnPhoneAndTablet, PanelGoesWithItsScreenCases,
                         ::testing::Values(Case{"RenamePhone", Operation::kRename, false},
                                           Case{"DeletePhone", Operation::kDelete, false},
                                           Case{"LinkSharePhone", Operation::kLinkShare, false},
                                           Case{"RenameTablet", Operation::kRename, true},
                                           Case{"DeleteTablet", Operation::kDelete, true},
                                           Case{"LinkShareTablet", Operation::kLinkShare, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.what);
                         });

// A sign-out on a phone while a link share of a folder waits: after the next sign-in the file
// list has no panel over it and takes touches.
TEST_F(PanelGoesWithItsScreenTest, ASignOutEndsThePanelOfAFolderCall) {
  show(false);
  std::shared_ptr<LumraViewController> list = top();
  ASSERT_TRUE(list && runUntil([&] { return !list->listContent.empty(); }));
  std::shared_ptr<LumraViewController> documents = open(*list, "Documents");
  ASSERT_TRUE(documents);
  ASSERT_EQ(startHeld(*documents, Operation::kLinkShare), "正在生成分享链接");
  documents.reset();

  // Signed out from the More tab, as its button does.
  ASSERT_TRUE(Driver::switchTab(4));
  Driver::advance(1);
  LumraEngine().logOut();
  AppDelegate::sharedAppDelegate().presentLoginViewController();
  Driver::advance(1);
  EXPECT_EQ(panelsOverTheTab(), 0u);

  auto stack = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
  ASSERT_TRUE(stack && !stack->viewControllers().empty());
  auto login = std::dynamic_pointer_cast<LoginViewController>(stack->viewControllers().front());
  ASSERT_TRUE(login);
  login->account->clearText();
  ASSERT_TRUE(Driver::type(login->account, "demo@lumra.example"));
  login->password->clearText();
  ASSERT_TRUE(Driver::type(login->password, "demo1234"));
  ASSERT_TRUE(Driver::tapText("登 录"));
  ASSERT_TRUE(runUntil([&] { return !root->presentedViewController(); }));
  Driver::advance(1);
  service.releaseStalls();
  runPendingWork();
  Driver::advance(2);

  ASSERT_EQ(shell->selectedIndex(), 0u);
  ASSERT_EQ(top(), list);
  ASSERT_TRUE(runUntil([&] { return !list->listContent.empty(); }));
  EXPECT_EQ(panelsOverTheTab(), 0u);
  EXPECT_EQ(shownPanel(), "");
  EXPECT_TRUE(rowTakesTouches(*list, "Documents"));
}

}  // namespace
}  // namespace lumra::test
