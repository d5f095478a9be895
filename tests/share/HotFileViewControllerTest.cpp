#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/FolderSelectionViewController.h"
#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "core/ShellServices.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIStringDrawing.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"
#include "share/HotFileViewController.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra::test {
namespace {

constexpr const char* kHotPageStatusPrefix = "我刚在@Lumra 发现了一个很不错的文件";

// The hot file page of another user's shared file, pushed on the phone's root navigation stack,
// signed in to an in-process disk service. The photo viewer slot notes whether the page had sent
// its microblog post when the viewer was made. (It must not wait there for the post to reach the
// service: that blocks the main thread, and the request queue may only start the post once the
// main thread has taken an earlier answer.)
class HotFileViewControllerTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    service.addModule(disk);
    Error error;
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    service.setTrustedCAOverride();
    Settings::setOverride(kDiskApiBaseSetting.name, service.httpsUrl("/"));
    storeDemoAccount(disk->issueToken("10001"));
    NSUserDefaults::standardUserDefaults()->removeObjectForKey("10001");
    ShellServices::shared().makePhotoViewController =
        [this](const std::shared_ptr<File>& file, const std::vector<std::shared_ptr<File>>& list) {
          viewerList = list;
          postBeforeViewer = page && page->murmoEngine().apiName == LumraApiMurmoStatusesUpdate &&
                             page->murmoEngine().request() != nullptr;
          auto viewer = std::make_shared<UIViewController>();
          viewer->setTitle("viewer of " + file->fileName.value_or(""));
          return viewer;
        };
    root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    ShellServices::shared().navigationController = root;
    showInWindow(root, UIScreen::mainScreen()->bounds());
  }
  void TearDown() override {
    page.reset();
    LumraReport::waitUntilAllWritten();
    NSUserDefaults::standardUserDefaults()->removeObjectForKey("10001");
    root.reset();
    ShellTest::TearDown();
    service.stop();
    Settings::clearOverrides();
  }

  // A shared file of the other account as a hot list shows it.
  std::shared_ptr<File> sharedFile(std::uint64_t fid, const std::string& name) {
    auto file = std::make_shared<File>();
    file->fileId = fid;
    file->fileName = name;
    file->fileSize = "29 Bytes";
    file->fileSource = FileSourceShared;
    file->hotFile = std::make_shared<HotFile>();
    file->hotFile->share = "3";
    file->hotFile->url = "https://lumra.example/s/" + std::to_string(fid);
    return file;
  }
  std::shared_ptr<File> sharedPicture() {
    const std::uint64_t fid = disk->addFile("10002", 0, "Sea.jpg", DataFromString("not a jpeg"));
    disk->setShared(fid, true);
    return sharedFile(fid, "Sea.jpg");
  }
  void openPage(const std::shared_ptr<File>& file) {
    page = std::make_shared<HotFileViewController>();
    page->setFile(file);
    root->pushViewController(page, false);
    runPendingWork();
  }
  std::vector<std::string> statuses() const { return disk->statuses("10001"); }
  // Chooses folder `dirID` in the chooser that "保存到Lumra" opens.
  void saveInto(std::uint64_t dirID, const std::string& name) {
    ASSERT_TRUE(Driver::tap(Driver::findViewWithText("保存到Lumra")));
    // A screen inside a navigation stack presents from the stack.
    auto stack = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
    ASSERT_TRUE(stack);
    auto chooser =
        std::dynamic_pointer_cast<FolderSelectionViewController>(stack->topViewController());
    ASSERT_TRUE(chooser);
    ASSERT_EQ(chooser->delegate, page.get());
    page->folderSelectionViewControllerDidFinishSelectWithInfo(*chooser, {dirID, name, nullptr});
  }
  bool shows(const std::string& text) {
    return runUntil([&] { return Driver::findViewWithText(text) != nullptr; });
  }
  std::string expectedStatus(const File& file) const {
    return std::string(kHotPageStatusPrefix) + "\"" + *file.fileName + "\"，推荐你也来看看！" +
           *file.hotFile->url;
  }

  // The keychain of its own: test processes running side by side would otherwise sign each
  // other's screens in with tokens their services never issued.
  TempSandbox sandbox;
  DevService service;
  std::shared_ptr<DiskService> disk = std::make_shared<DiskService>();
  std::shared_ptr<UINavigationController> root;
  std::shared_ptr<HotFileViewController> page;
  std::vector<std::shared_ptr<File>> viewerList;
  std::optional<bool> postBeforeViewer;
};

TEST_F(HotFileViewControllerTest, OpenWithTheSwitchUntouchedPostsBeforeTheViewer) {
  std::shared_ptr<File> picture = sharedPicture();
  openPage(picture);
  ASSERT_TRUE(page->murmoSwitch->on);
  EXPECT_FALSE(page->murmoHintLabel->hidden);
  // The hint stands whole in its frame, and its frame on the screen.
  const UILabel& hint = *page->murmoHintLabel;
  EXPECT_LE(UIStringDrawing::sizeWithFont(hint.text, hint.font).width, hint.frame().size.width)
      << hint.text;
  EXPECT_LE(CGRectGetMaxX(hint.convertRectToView(hint.bounds(), nullptr)), 320);

  ASSERT_TRUE(Driver::tap(Driver::findViewWithText("下载并打开")));
  ASSERT_TRUE(runUntil([&] { return postBeforeViewer.has_value(); }));
  EXPECT_TRUE(*postBeforeViewer);
  ASSERT_TRUE(runUntil([&] { return !statuses().empty(); }));
  EXPECT_EQ(statuses(), std::vector<std::string>{expectedStatus(*picture)});
  ASSERT_EQ(viewerList.size(), 1u);
  EXPECT_EQ(viewerList[0], picture);
  ASSERT_TRUE(picture->s3URL);
  EXPECT_NE(picture->s3URL->absoluteString().find("/s3/"), std::string::npos);
  EXPECT_EQ(root->topViewController()->title(), "viewer of Sea.jpg");
  // The page's details call carries the token.
  EXPECT_EQ(disk->fileInfoAnonTokens(), std::vector<bool>{true});
}

TEST_F(HotFileViewControllerTest, SavePostsOnlyAfterTheCopySucceeded) {
  std::shared_ptr<File> notes = sharedFile(201, "Shared notes.txt");
  openPage(notes);
  saveInto(2, "Documents");
  ASSERT_TRUE(shows("保存成功"));
  ASSERT_TRUE(runUntil([&] { return statuses().size() == 1; }));
  EXPECT_EQ(statuses()[0], expectedStatus(*notes));

  // The copy is there now: a second save into the same folder is refused and posts nothing.
  saveInto(2, "Documents");
  ASSERT_TRUE(shows("同名的文件已存在"));
  EXPECT_TRUE(Driver::findViewWithText("保存失败"));
  runUntil([] { return false; }, 0.3);
  EXPECT_EQ(statuses().size(), 1u);
}

TEST_F(HotFileViewControllerTest, SwitchOffIsKeptForTheAccountAndStopsThePost) {
  openPage(sharedFile(201, "Shared notes.txt"));
  page->murmoSwitch->on = false;
  page->murmoSwitch->sendActionsForControlEvents(UIControlEventValueChanged);
  EXPECT_TRUE(page->murmoHintLabel->hidden);
  EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("10001"), "0");
  EXPECT_FALSE(HotFileViewController::murmoSwitchOnForUser("10001"));
  EXPECT_TRUE(HotFileViewController::murmoSwitchOnForUser("10002"));

  saveInto(2, "Documents");
  ASSERT_TRUE(shows("保存成功"));
  runUntil([] { return false; }, 0.3);
  EXPECT_TRUE(statuses().empty());

  // A new page of the same account starts off.
  openPage(sharedFile(201, "Shared notes.txt"));
  EXPECT_FALSE(page->murmoSwitch->on);
  EXPECT_TRUE(page->murmoHintLabel->hidden);
}

TEST_F(HotFileViewControllerTest, DetailsWithoutStorageAddressOpenNothing) {
  disk->addAction("file", "get_file_info_anon", false, [](DiskService::Call&) {
    return DiskService::Reply{0, "", Value{{"fid", Value("201")}}, std::nullopt};
  });
  std::shared_ptr<File> picture = sharedPicture();
  openPage(picture);
  ASSERT_TRUE(Driver::tap(Driver::findViewWithText("下载并打开")));
  ASSERT_TRUE(shows("获取文件信息失败"));
  EXPECT_TRUE(Driver::findViewWithText("文件不存在"));
  runUntil([] { return false; }, 0.3);
  EXPECT_FALSE(postBeforeViewer.has_value());
  EXPECT_EQ(root->topViewController(), page);
  EXPECT_FALSE(picture->s3URL);
  EXPECT_TRUE(statuses().empty());
}

TEST_F(HotFileViewControllerTest, ExpiredSignInRepeatsOpenAndSaveOnce) {
  // The open: the stale token is refused, the page signs in again and asks once more.
  std::shared_ptr<File> picture = sharedPicture();
  openPage(picture);
  disk->expireTokens();
  ASSERT_TRUE(Driver::tap(Driver::findViewWithText("下载并打开")));
  ASSERT_TRUE(runUntil([&] { return postBeforeViewer.has_value(); }));
  EXPECT_EQ(disk->fileInfoAnonTokens(), (std::vector<bool>{true, true}));
  EXPECT_EQ(root->topViewController()->title(), "viewer of Sea.jpg");

  // The save: sent again after the new sign-in.
  root->popToRootViewControllerAnimated(false);
  openPage(sharedFile(201, "Shared notes.txt"));
  disk->expireTokens();
  saveInto(2, "Documents");
  ASSERT_TRUE(shows("保存成功"));

  // A service that keeps refusing the sign-in gets one repeat, then the refusal shows.
  std::atomic<int> saves = 0;  // counted on a service thread
  disk->addAction("file", "save_file_to_my_box", false, [&saves](DiskService::Call&) {
    ++saves;
    return DiskService::Reply{702, "token expired", Value(), std::nullopt};
  });
  saveInto(3, "Work");
  ASSERT_TRUE(shows("系统繁忙"));
  EXPECT_TRUE(Driver::findViewWithText("保存失败"));
  EXPECT_EQ(saves, 2);
}

TEST_F(HotFileViewControllerTest, RelatedFilesFillTheTable) {
  openPage(sharedFile(201, "Shared notes.txt"));
  ASSERT_TRUE(runUntil([&] { return !page->listData().empty(); }));
  UITableView& table = *page->tableView();
  EXPECT_EQ(page->tableViewTitleForHeaderInSection(table, 0), "相关推荐");
  ASSERT_EQ(page->tableViewNumberOfRowsInSection(table, 0), 1);
  EXPECT_EQ(*page->listData()[0]->fileName, "Travel guide.pdf");
  std::shared_ptr<UITableViewCell> cell = page->tableViewCellForRowAtIndexPath(table, {0, 0});
  EXPECT_EQ(cell->detailTextLabel()->text, "4.00 KB  下载量: 12");

  // A related file opens its own page on the same stack.
  page->tableViewDidSelectRowAtIndexPath(table, {0, 0});
  auto related = std::dynamic_pointer_cast<HotFileViewController>(root->topViewController());
  ASSERT_TRUE(related);
  EXPECT_EQ(related->file()->fileId, 501u);

  // A file with no related files shows neither title nor rows.
  openPage(sharedPicture());
  runUntil([] { return false; }, 0.3);
  EXPECT_EQ(page->tableViewTitleForHeaderInSection(*page->tableView(), 0), std::nullopt);
  EXPECT_EQ(page->tableViewNumberOfRowsInSection(*page->tableView(), 0), 0);
}

// What the service leaves out of a file (its size, its download count) is left out of the page's
// facts line and of the related rows, never written as a placeholder.
TEST_F(HotFileViewControllerTest, TheFactsLeaveOutWhatTheServiceDidNotGive) {
  struct Case {
    std::optional<std::string> size;
    std::optional<std::string> share;
    const char* header;
    const char* row;
  };
  const Case cases[] = {
      {"29 Bytes", "7", "大小: 29 Bytes    下载量: 7", "29 Bytes  下载量: 7"},
      {"29 Bytes", std::nullopt, "大小: 29 Bytes", "29 Bytes"},
      {std::nullopt, "7", "下载量: 7", "下载量: 7"},
      {std::nullopt, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    disk->addAction("recommend", "list_for_file", true, [c](DiskService::Call&) {
      Value::Dictionary entry{{"id", Value("501")}, {"name", Value("Travel guide.pdf")}};
      if (c.size) entry.set("size_format", Value(*c.size));
      if (c.share) entry.set("share", Value(*c.share));
      return DiskService::Reply{0, "", Value(Value::Array{Value(std::move(entry))}), std::nullopt};
    });
    std::shared_ptr<File> file = sharedFile(201, "Shared notes.txt");
    file->fileSize = c.size;
    file->hotFile->share = c.share;
    openPage(file);
    ASSERT_TRUE(runUntil([&] { return !page->listData().empty(); }));
    std::shared_ptr<UITableViewCell> cell =
        page->tableViewCellForRowAtIndexPath(*page->tableView(), {0, 0});
    EXPECT_EQ(cell->detailTextLabel()->text, c.row);
    const auto labels = Driver::findViewsOfType<UILabel>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [&](const auto& label) { return label->text == c.header; }));
    for (const auto& label : labels) {
      EXPECT_EQ(label->text.find("(null)"), std::string::npos) << label->text;
    }
  }
}

TEST_F(HotFileViewControllerTest, OnATabletTheChooserTakesThePopoverUntilTheListComesBack) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  auto detail = std::make_shared<DetailViewController>();
  detail->view();
  ASSERT_TRUE(detail->masterPopoverController);
  ShellServices::shared().detailViewController = detail;
  UIPopoverController& popover = *detail->masterPopoverController;
  page = std::make_shared<HotFileViewController>();
  page->setFile(sharedFile(201, "Shared notes.txt"));
  auto stack = std::make_shared<UINavigationController>(page);
  popover.setContentViewController(stack, false);
  page->view();

  page->selectDestinationFolder();
  auto chooserStack =
      std::dynamic_pointer_cast<UINavigationController>(popover.contentViewController());
  ASSERT_TRUE(chooserStack);
  EXPECT_TRUE(
      std::dynamic_pointer_cast<FolderSelectionViewController>(chooserStack->topViewController()));
  EXPECT_EQ(popover.popoverContentSize().width, 320);
  EXPECT_EQ(popover.popoverContentSize().height, 600);
  ASSERT_EQ(detail->popoverContentArray.size(), 1u);
  EXPECT_EQ(detail->popoverContentArray[0], stack);

  // "返回列表" puts back what the popover showed before, then the list.
  ASSERT_EQ(page->navigationItem()->rightBarButtonItem->title, "返回列表");
  page->dismiss();
  EXPECT_EQ(popover.contentViewController(), stack);
  EXPECT_TRUE(detail->popoverContentArray.empty());
  page->dismiss();
  EXPECT_EQ(popover.contentViewController(), root);
}

TEST(HotFileExtensionTest, EventsNameTheLowerCaseExtension) {
  EXPECT_EQ(HotFileViewController::extensionForEvent("Guide.PDF"), "pdf");
  EXPECT_EQ(HotFileViewController::extensionForEvent("a.tar.GZ"), "gz");
  EXPECT_EQ(HotFileViewController::extensionForEvent("README"), "other");
}

}  // namespace
}  // namespace lumra::test
