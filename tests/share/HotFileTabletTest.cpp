#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "share/HotFileListViewController.h"
#include "share/HotFileViewController.h"
#include "share/ShareInstall.h"
#include "share/ShareListViewController.h"
#include "tests/core/TabletShellTest.h"
#include "tests/support/ScreenDumpCheck.h"

namespace lumra::test {
namespace {

// The hot-share tab of the real shell against the demo seed, on a tablet (in the detail pane's
// popover) and on a phone: a pinned file's page saves a copy through the folder chooser.
class HotFileTabletTest : public TabletShellTest {
 protected:
  void SetUp() override {
    TabletShellTest::SetUp();
    installShare(ShellServices::shared());
  }
  void TearDown() override {
    UIAlertView::resetForTesting();
    TabletShellTest::TearDown();
  }

  // Shows the hot tab on the device and opens the page of the pinned file.
  void openPinnedPage(bool tablet) {
    if (tablet) {
      showTabletShell(3);
    } else {
      showShell();
      shell->setSelectedIndex(3);
      runPendingWork();
    }
    ASSERT_TRUE(shows("Travel guide.pdf"));
    ASSERT_TRUE(selectRowShowing("Travel guide.pdf"));
    ASSERT_TRUE(shows("保存到Lumra"));
    ASSERT_TRUE(shows("相关推荐"));
  }
  // The chooser that "保存到Lumra" opened, in "Documents".
  void chooseDocuments() {
    ASSERT_TRUE(Driver::tapText("保存到Lumra"));
    ASSERT_TRUE(shows("选择一个目标文件夹"));
    ASSERT_TRUE(shows("Documents"));
    ASSERT_TRUE(selectRowShowing("Documents"));
    ASSERT_TRUE(shows("Work"));
  }
  // The page shows in the layer where it was opened: its bar at the top of the popover on a
  // tablet, below the status bar on a phone, with the tab bar back at the bottom.
  void expectThePageBack(bool tablet, const std::string& what) {
    const std::string dump = screenWithoutFaults(what);
    const std::string layer = tablet ? "== popover ==" : "== key window ==";
    ASSERT_NE(dump.find(layer), std::string::npos) << dump;
    const std::string shown = dump.substr(dump.find(layer));
    // The popover's panel stands beside its anchor: the bar is at the panel's top.
    const std::vector<ScreenView> views = ParseScreenDump(shown);
    ASSERT_FALSE(views.empty()) << dump;
    const CGRect top =
        tablet ? CGRectMake(views.front().frame.origin.x, views.front().frame.origin.y, 320, 44)
               : CGRectMake(0, 20, 320, 44);
    EXPECT_EQ(FindScreenView(shown, "UINavigationBar", "\"文件信息\"").frame, top) << what << "\n"
                                                                                   << dump;
    EXPECT_NE(FindScreenView(shown, "UIButton", "\"保存到Lumra\"").className, "") << dump;
    EXPECT_EQ(shown.find("选择一个目标文件夹"), std::string::npos) << what << "\n" << dump;
    if (!tablet) {
      EXPECT_EQ(FindScreenView(dump, "UITabBar").frame, CGRectMake(0, 431, 320, 49)) << dump;
    }
  }
};

struct SaveCase {
  const char* what;
  bool tablet;
  bool turned;  // the tablet turns while the chooser shows
};

class HotFileSaveTest : public HotFileTabletTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(HotFileSaveTest, ChoosingAFolderSavesAndBringsThePageBack) {
  const SaveCase& c = GetParam();
  openPinnedPage(c.tablet);
  chooseDocuments();
  if (c.turned) turn(UIInterfaceOrientationLandscapeLeft);
  ASSERT_TRUE(Driver::tapText("选择"));
  ASSERT_TRUE(shows("保存成功")) << Driver::dump();
  expectThePageBack(c.tablet, c.what);
}

INSTANTIATE_TEST_SUITE_P(Devices, HotFileSaveTest,
                         ::testing::Values(SaveCase{"phone", false, false},
                                           SaveCase{"tablet, upright", true, false},
                                           SaveCase{"tablet, turned", true, true}),
                         [](const auto& info) {
                           return std::string(info.param.tablet ? "Tablet" : "Phone") +
                                  (info.param.turned ? "Turned" : "");
                         });

TEST_F(HotFileTabletTest, CancellingTheChooserBringsThePageBackOnATablet) {
  openPinnedPage(true);
  chooseDocuments();
  ASSERT_TRUE(Driver::tapText("取消"));
  runPendingWork();
  expectThePageBack(true, "cancelled");
  // The page is the popover's again: its own way back still leads to the hot list.
  ASSERT_TRUE(Driver::tapText("返回列表"));
  runPendingWork();
  EXPECT_EQ(popover()->contentViewController(), root);
  EXPECT_TRUE(detail->popoverContentArray.empty());
}

// The first page of the hot list comes late; the person searches before it comes, then cancels
// the search (answered or still on its way): the page the search dropped is asked for again,
// and the list shows its files, with no panel of the search left over it.
struct DroppedPageCase {
  bool tablet;
  bool searchAnswered;
};

class HotListFirstPageTest : public HotFileTabletTest,
                             public ::testing::WithParamInterface<DroppedPageCase> {};

TEST_P(HotListFirstPageTest, APageDroppedByASearchIsAskedAgainWhenTheSearchIsCancelled) {
  const DroppedPageCase& c = GetParam();
  // Every hot page is held until the test lets them go.
  auto holdPages = std::make_shared<std::atomic<bool>>(true);
  auto pagesAsked = std::make_shared<std::atomic<int>>(0);
  service.handleQuery(
      "", "/", "m=file&a=hot&type=ios",
      [holdPages, pagesAsked](const DevRequest&, DevResponse& response) {
        ++*pagesAsked;
        response.setHeader("Content-Type", "application/json; charset=utf-8");
        response.setBody(R"({"err_code":0,"err_msg":"","data":{"items":[)"
                         R"({"id":"501","name":"Travel guide.pdf","size_format":"69 B"},)"
                         R"({"id":"502","name":"Piano sonata.mp3","size_format":"25 B"},)"
                         R"({"id":"503","name":"Lumra handbook.txt","size_format":"51 B"},)"
                         R"({"id":"504","name":"Family recipes.txt","size_format":"36 B"}]}})");
        if (*holdPages) response.stall(600);
      });
  if (c.tablet) {
    showTabletShell(3);
  } else {
    showShell();
    shell->setSelectedIndex(3);
    runPendingWork();
  }
  auto shares = std::dynamic_pointer_cast<ShareListViewController>(
      shell->navigationController4()->viewControllers().front());
  ASSERT_TRUE(shares);
  std::shared_ptr<HotFileListViewController> list = shares->hotFileList();
  ASSERT_TRUE(list && list->searchDisplayController);
  ASSERT_TRUE(runUntil([&] { return service.stalledCount() >= 1; }, 30));

  if (!c.searchAnswered) service.scriptNextReply("/?m=search&a=share", DevFault::stall(600));
  ASSERT_TRUE(Driver::search(list->searchDisplayController->searchBar, "guide"));
  if (c.searchAnswered) {
    ASSERT_TRUE(runUntil(
        [&] { return !list->searchListData.empty() && !list->getListEngine->isRequesting(); }));
  } else {
    ASSERT_TRUE(shows("正在搜索"));
  }
  const int asked = pagesAsked->load();
  ASSERT_TRUE(Driver::tapText("Cancel")) << Driver::dump();
  ASSERT_FALSE(list->searchDisplayController->isActive());
  // The page is asked for again: the list says it is loading, and nothing says that a search
  // still runs.
  ASSERT_TRUE(runUntil([&] { return pagesAsked->load() == asked + 1; }, 30));
  ASSERT_TRUE(runUntil([&] { return !Driver::findViewWithText("正在搜索"); })) << Driver::dump();
  EXPECT_TRUE(list->isLoading) << Driver::dump();
  EXPECT_TRUE(shows("加载中...")) << Driver::dump();

  *holdPages = false;
  service.releaseStalls();
  ASSERT_TRUE(shows("Travel guide.pdf")) << Driver::dump();
  ASSERT_TRUE(runUntil([&] { return !list->getListEngine->isRequesting() && !list->isLoading; }))
      << Driver::dump();
  runPendingWork();
  EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 4) << Driver::dump();
  EXPECT_FALSE(Driver::findViewWithText("正在搜索")) << Driver::dump();
}

INSTANTIATE_TEST_SUITE_P(Devices, HotListFirstPageTest,
                         ::testing::Values(DroppedPageCase{false, true},
                                           DroppedPageCase{true, true},
                                           DroppedPageCase{false, false},
                                           DroppedPageCase{true, false}),
                         [](const auto& info) {
                           return std::string(info.param.tablet ? "Tablet" : "Phone") +
                                  (info.param.searchAnswered ? "" : "SearchOnItsWay");
                         });

}  // namespace
}  // namespace lumra::test
