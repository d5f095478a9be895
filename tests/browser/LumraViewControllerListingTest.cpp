/*
 * Drives the folder browser against the test disk service through the BrowserTest helpers. It
 * covers listing, cached revisits, pulls, failure texts in the result panel, a new sign-in after
 * expired tokens, the viewer chosen for each file kind and the tablet split layout. Replies arrive
 * asynchronously, so tests poll with runUntil and compare served() request counts taken before and
 * after a step. Settings overrides change the reply-size bound and the API base for single steps,
 * and the disk service's actions are replaced to script refusals.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/OpenFile.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/LumraUtil.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UITableViewCell.h"
#include "tests/browser/BrowserTestSupport.h"

namespace lumra {
namespace {

using test::runUntil;

class ListingTest : public test::BrowserTest {};

// Walks up the superviews from each view showing the text and returns the first table cell it
// meets, or null when no view shows it.
std::shared_ptr<UITableViewCell> cellShowing(const std::string& text) {
  for (const auto& view : Driver::findViewsWithText(text)) {
    for (UIView* up = view.get(); up; up = up->superview()) {
      if (auto* cell = dynamic_cast<UITableViewCell*>(up)) {
        // The cell is reached by raw pointer, so shared_from_this gives back shared ownership.
        return std::static_pointer_cast<UITableViewCell>(cell->shared_from_this());
      }
    }
  }
  return nullptr;
}

TEST_F(ListingTest, ListsTheRootThenRevisitsFromTheCacheAndAPullAlwaysAsks) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  EXPECT_EQ(rowTitles(*browser),
            (std::vector<std::string>{"Photos", "Documents", "Music", "Welcome.txt"}));
  auto documents = cellShowing("Documents");
  ASSERT_TRUE(documents);
  // Documents holds Work and two files.
  EXPECT_NE(documents->detailTextLabel()->text.find(", 3个对象"), std::string::npos)
      << documents->detailTextLabel()->text;
  EXPECT_EQ(documents->accessoryType, UITableViewCellAccessoryDisclosureIndicator);
  auto welcome = cellShowing("Welcome.txt");
  ASSERT_TRUE(welcome);
  EXPECT_NE(welcome->detailTextLabel()->text.find(", 42.00 B"), std::string::npos);
  EXPECT_EQ(welcome->accessoryType, UITableViewCellAccessoryNone);
  EXPECT_EQ(welcome->textLabel()->lineBreakMode, UILineBreakModeMiddleTruncation);

  // A folder opens as a new level below this one.
  ASSERT_TRUE(Driver::tap(documents));
  ASSERT_TRUE(runUntil([&] { return topBrowser() != browser; }));
  auto level = topBrowser();
  EXPECT_EQ(level->title(), "Documents");
  // Documents has dirID 2 and the root, its parent, 0.
  EXPECT_EQ(level->dirID.load(), 2u);
  EXPECT_EQ(level->parentDirId.load(), 0u);
  ASSERT_TRUE(waitForRows(*level));
  EXPECT_EQ(rowTitles(*level), (std::vector<std::string>{"Work", "Plan.txt", "Plan.pdf"}));

  // Back at the root, the cached listing answers at once: no request, no spinner.
  const std::uint64_t before = served();
  shell->navigationController1()->popViewControllerAnimated(false);
  test::runPendingWork();
  EXPECT_EQ(served(), before);
  EXPECT_FALSE(browser->isLoading);

  // A pull asks the service even with a cached listing.
  ASSERT_TRUE(Driver::pull(browser->tableView()));
  EXPECT_TRUE(browser->isLoading);
  // While loading, the right bar button is either absent or disabled.
  EXPECT_FALSE(browser->navigationItem()->rightBarButtonItem &&
               browser->navigationItem()->rightBarButtonItem->enabled);
  ASSERT_TRUE(runUntil([&] { return !browser->isLoading; }));
  EXPECT_EQ(served(), before + 1);
}

TEST_F(ListingTest, ListingFailuresShowTheirTexts) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  struct Case {
    long errCode;
    const char* expected;
    bool reloads;
  };
  // Codes 902 and 900 both read as busy and 2 as a missing folder, while any other code shows the
  // service's message, here "boom", after the unknown-error text.
  const Case cases[] = {
      {902, "加载失败/系统繁忙", false},
      {900, "加载失败/系统繁忙", false},
      {2, "加载失败/目录不存在", false},
      {77, "加载失败/未知错误: boom", false},
  };
  for (const Case& c : cases) {
    // Each round makes getlist answer with that case's code and the message "boom".
    disk->addAction("dir", "getlist", true, [c](DiskService::Call&) {
      return DiskService::Reply{c.errCode, "boom", Value()};
    });
    const std::uint64_t before = served();
    browser->getFileListUseCache(false);
    // Waits for both a served request and the end of loading, so the panel shows this round's
    // reply and not the previous one.
    ASSERT_TRUE(runUntil([&] { return served() > before && !browser->isLoading; })) << c.errCode;
    EXPECT_EQ(panelText(*browser), c.expected);
    // The table keeps its rows.
    EXPECT_EQ(rowTitles(*browser).size(), 4u);
  }

  // A listing past the answer's bound names its cause, and the table keeps its rows.
  Settings::setOverride(kMaxApiReplyBytes.name, "4096");
  disk->addAction("dir", "getlist", true, [](DiskService::Call&) {
    Value::Array items;
    for (int i = 0; i < 1000; ++i) items.push_back(Value{{"id", Value(std::to_string(i))}});
    return DiskService::Reply{0, "", Value{{"items", Value(std::move(items))}}};
  });
  browser->getFileListUseCache(false);
  ASSERT_TRUE(runUntil([&] { return panelText(*browser) == "加载失败/目录中文件过多，无法加载"; }))
      << panelText(*browser);
  EXPECT_FALSE(browser->isLoading);
  EXPECT_EQ(rowTitles(*browser).size(), 4u);
  Settings::clearOverride(kMaxApiReplyBytes.name);

  // Transport failures and unreadable replies ask to check the network; other codes name it.
  Settings::setOverride(kDiskApiBaseSetting.name, "https://127.0.0.1:1/");
  browser->getFileListUseCache(false);
  ASSERT_TRUE(runUntil([&] { return panelText(*browser) == "操作失败/请检查网络连接"; }));
  Settings::setOverride(kDiskApiBaseSetting.name, service.httpsUrl("/"));
  browser->getListEngine().apiName = LumraApiDirGetList;
  // Failures are reported by hand: code 101 in LumraSDKErrorDomain reads as a network problem,
  // while 102 is named as an unknown error with its number.
  browser->engineRequestDidFailWithError(browser->getListEngine(),
                                         Error(LumraSDKErrorDomain, 101, {}));
  EXPECT_EQ(panelText(*browser), "操作失败/请检查网络连接");
  browser->engineRequestDidFailWithError(browser->getListEngine(),
                                         Error(LumraSDKErrorDomain, 102, {}));
  EXPECT_EQ(panelText(*browser), "操作失败/未知错误: 102");
  // The result panel goes by itself.
  ASSERT_TRUE(runUntil([&] { return panelText(*browser).empty(); }));
}

TEST_F(ListingTest, AnExpiredSignInSignsInAgainAndListsAgain) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  // Refused tokens make the listing sign in again first; the added Fresh folder then shows as the
  // fifth row, after the three seeded folders.
  disk->expireTokens();
  disk->addFolder("10001", 0, "Fresh");
  browser->getFileListUseCache(false);
  ASSERT_TRUE(runUntil([&] { return panelText(*browser) == "正在重新登录"; }));
  ASSERT_TRUE(runUntil([&] { return rowTitles(*browser).size() == 5; }));
  EXPECT_EQ(rowTitles(*browser)[3], "Fresh");
}

TEST_F(ListingTest, FilesOpenInTheViewerOfTheirKind) {
  disk->addFile("10001", 0, "song.mp3", DataFromString("id3"));
  disk->addFile("10001", 0, "a.png", DataFromString("png"));
  disk->addFile("10001", 0, "report.doc", DataFromString("doc"));
  disk->addFile("10001", 0, "b.jpg", DataFromString("jpg"));
  std::vector<std::vector<std::string>> photoCalls;
  // The photo viewer factory is replaced to record the tapped file's name followed by the names of
  // the pictures it is given.
  ShellServices::shared().makePhotoViewController =
      [&](const std::shared_ptr<File>& file, const std::vector<std::shared_ptr<File>>& images) {
        std::vector<std::string> call{*file->fileName};
        for (const auto& image : images) call.push_back(*image->fileName);
        photoCalls.push_back(call);
        return std::make_shared<UIViewController>();
      };
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  struct Case {
    const char* name;
    const char* reader;
  };
  for (const Case& c : {Case{"Welcome.txt", "ReaderTextViewController"},
                        Case{"song.mp3", "ReaderMediaViewController"},
                        Case{"report.doc", "ReaderWebViewController"}}) {
    ASSERT_TRUE(tapRow(*browser, c.name)) << c.name;
    std::shared_ptr<UIViewController> reader = root->topViewController();
    ASSERT_TRUE(reader) << c.name;
    EXPECT_EQ(std::string(reader->className()), c.reader);
    EXPECT_EQ(reader->title(), c.name);
    // Opening a file leaves no row selected.
    EXPECT_FALSE(browser->tableView()->indexPathForSelectedRow());
    root->popViewControllerAnimated(false);
    test::runPendingWork();
  }
  // A picture pages through the pictures of the same list, in list order.
  ASSERT_TRUE(tapRow(*browser, "b.jpg"));
  ASSERT_EQ(photoCalls.size(), 1u);
  // Tapping b.jpg passes only the list's pictures, a.png then b.jpg, leaving song.mp3 and
  // report.doc out.
  EXPECT_EQ(photoCalls[0], (std::vector<std::string>{"b.jpg", "a.png", "b.jpg"}));
}

TEST_F(ListingTest, OnATabletReadersGoToTheDetailPaneAndPicturesAreModal) {
  // A tablet idiom and a split controller with its detail controller registered in ShellServices
  // make openFile choose the tablet paths.
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  auto detail = std::make_shared<DetailViewController>();
  auto split = std::make_shared<UISplitViewController>();
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 768, 1024));
  auto master = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
  split->setViewControllers({master, std::make_shared<UINavigationController>(detail)});
  window->setRootViewController(split);
  window->makeKeyAndVisible();
  ShellServices::shared().splitViewController = split;
  ShellServices::shared().detailViewController = detail;
  test::runPendingWork();

  auto text = std::make_shared<File>();
  text->fileName = "notes.txt";
  openFile(text, {text});
  // A text file opens inside the detail pane as a DetailPaneViewer child, and the pane takes its
  // name as the title.
  ASSERT_TRUE(std::dynamic_pointer_cast<DetailPaneViewer>(detail->childViewController()));
  EXPECT_EQ(detail->title(), "notes.txt");

  auto picture = std::make_shared<File>();
  picture->fileName = "p.jpg";
  // A picture is presented modally in a navigation controller over the split view, and the viewer
  // is returned so its close button can be tested.
  std::shared_ptr<UIViewController> viewer = openFile(picture, {text, picture});
  auto modal = std::dynamic_pointer_cast<UINavigationController>(split->presentedViewController());
  ASSERT_TRUE(modal);
  EXPECT_EQ(modal->topViewController(), viewer);
  EXPECT_EQ(viewer->title(), "p.jpg");
  ASSERT_TRUE(viewer->navigationItem()->rightBarButtonItem);
  EXPECT_EQ(viewer->navigationItem()->rightBarButtonItem->title, "关闭");
  // Pressing 关闭 dismisses the modal, which the wait below confirms.
  ASSERT_TRUE(viewer->navigationItem()->rightBarButtonItem->sendAction());
  ASSERT_TRUE(runUntil([&] { return !split->presentedViewController(); }));
  // Clearing the window's root detaches the split controller the test built.
  window->setRootViewController(nullptr);
}

}  // namespace
}  // namespace lumra
