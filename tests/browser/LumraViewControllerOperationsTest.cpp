#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/File.h"
#include "core/LoginViewController.h"
#include "core/Static.h"
#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UITabBar.h"
#include "platform/UIKit/UITextField.h"
#include "platform/UIKit/UIToolbar.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/EventLog.h"

namespace lumra {
namespace {

using test::runUntil;

class OperationsTest : public test::BrowserTest {
 protected:
  // Opens the folder `name` as a user does: on a settled screen, and done once the push has
  // ended. The screen left behind then logs its time on screen at a fixed point, not whenever
  // the animations happen to finish.
  std::shared_ptr<LumraViewController> enter(LumraViewController& browser,
                                             const std::string& name) {
    if (!runUntil([&] { return browser.appearanceState() == UIAppearanceState::kAppeared; }))
      return nullptr;
    if (!tapRow(browser, name)) return nullptr;
    if (!runUntil([&] { return topBrowser().get() != &browser; })) return nullptr;
    auto level = topBrowser();
    if (!runUntil([&] {
          return browser.appearanceState() == UIAppearanceState::kDisappeared &&
                 level->appearanceState() == UIAppearanceState::kAppeared;
        }))
      return nullptr;
    return waitForRows(*level) ? level : nullptr;
  }
  // Long-presses the row of `name` and presses `button` of the sheet that comes.
  bool longPressAndChoose(LumraViewController& browser, const std::string& name,
                          const std::string& button) {
    std::vector<std::string> titles = rowTitles(browser);
    auto it = std::find(titles.begin(), titles.end(), name);
    if (it == titles.end()) return false;
    NSIndexPath path{0, it - titles.begin()};
    browser.tableView()->scrollToRowAtIndexPath(path, UITableViewScrollPositionNone, false);
    if (!Driver::longPress(browser.tableView()->cellForRowAtIndexPath(path))) return false;
    return Driver::pressAlertButton(button);
  }
  bool waitForSheet(long tag) {
    return runUntil([&] {
      for (const auto& sheet : UIActionSheet::visibleActionSheets()) {
        if (sheet->tag == tag) return true;
      }
      return false;
    });
  }
  std::shared_ptr<UITextField> renameField() {
    return std::dynamic_pointer_cast<UITextField>(
        Driver::findViewWithTag(LumraViewController::kRenameFieldTag));
  }
};

TEST(RenameNameTest, KeepsTheExtensionAndSendsNothingUnchanged) {
  struct Case {
    const char* name;
    bool folder;
    const char* prompt;
    const char* typed;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"report.final.doc", false, "report.final", "summary", "summary.doc"},
      {"report.final.doc", false, "report.final", "report.final", std::nullopt},
      {"README", false, "README", "x", "x"},
      {"README", false, "README", "README", std::nullopt},
      {"Work", true, "Work", "Work", std::nullopt},
      {"Work", true, "Work", " Job", " Job"},
  };
  for (const Case& c : cases) {
    File file;
    if (c.folder) {
      file.dirName = c.name;
    } else {
      file.fileName = c.name;
    }
    EXPECT_EQ(LumraViewController::renamePrompt(file), c.prompt) << c.name;
    EXPECT_EQ(LumraViewController::renamedName(file, c.typed), c.sent) << c.name << "/" << c.typed;
  }
}

TEST_F(OperationsTest, RenameByLongPressMovesTheCachedCopyAndRefusesBlankNames) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  std::shared_ptr<File> welcome = browser->listContent[3];
  std::optional<std::string> cachePath = welcome->fileCachePath();
  ASSERT_TRUE(cachePath);
  std::ofstream(*cachePath) << "cached";

  ASSERT_TRUE(longPressAndChoose(*browser, "Welcome.txt", "重命名"));
  ASSERT_TRUE(runUntil([&] { return renameField() != nullptr; }));
  EXPECT_EQ(usage->names(),
            (std::vector<std::string>{"lumra_long_press", "lumra_long_press_rename"}));
  EXPECT_EQ(renameField()->text, "Welcome");
  // Only spaces: refused without a request.
  renameField()->text = "   ";
  const std::uint64_t before = served();
  ASSERT_TRUE(Driver::pressAlertButton("确定"));
  EXPECT_EQ(panelText(*browser), "操作失败/名称不能为空");
  test::runPendingWork();
  EXPECT_EQ(served(), before);

  ASSERT_TRUE(longPressAndChoose(*browser, "Welcome.txt", "重命名"));
  ASSERT_TRUE(runUntil([&] { return renameField() != nullptr; }));
  renameField()->text = "Hello";
  ASSERT_TRUE(Driver::pressReturn(renameField()));
  ASSERT_TRUE(runUntil([&] { return panelText(*browser) == "改名成功"; }));
  EXPECT_EQ(*welcome->fileName, "Hello.txt");
  EXPECT_FALSE(std::filesystem::exists(*cachePath));
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::path(*cachePath).parent_path() / "Hello.txt"));
  ASSERT_TRUE(runUntil([&] { return rowTitles(*browser)[3] == "Hello.txt"; }));
}

// A rename answered late, after the person left the tab and came back: the listing of the
// return must not take the rename's panel away while the rename still waits, nor let its
// result come later over a screen that showed nothing going on.
TEST_F(OperationsTest, ARenameAnsweredAfterTheTabWasLeftKeepsItsPanelUntilItsAnswer) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(longPressAndChoose(*browser, "Welcome.txt", "重命名"));
  ASSERT_TRUE(runUntil([&] { return renameField() != nullptr; }));
  renameField()->text = "Hello";
  service.scriptNextReply("/?m=file&a=rename_file", DevFault::stall(600));
  ASSERT_TRUE(Driver::pressReturn(renameField()));
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  test::runPendingWork();
  ASSERT_EQ(panelText(*browser), "正在改名");
  for (int visit = 0; visit < 2; ++visit) {
    shell->setSelectedIndex(1);
    test::runPendingWork();
    shell->setSelectedIndex(0);
    test::runPendingWork();
    // The return's listing has answered (from the cache or the service).
    ASSERT_TRUE(runUntil([&] {
      return browser->appearanceState() == UIAppearanceState::kAppeared &&
             !browser->getListEngine().isRequesting();
    }));
    test::runPendingWork();
    EXPECT_EQ(panelText(*browser), "正在改名") << "visit " << visit;
  }
  service.releaseStalls();
  ASSERT_TRUE(runUntil([&] { return panelText(*browser) == "改名成功"; }));
  EXPECT_EQ(*browser->listContent[3]->fileName, "Hello.txt");
  ASSERT_TRUE(runUntil([&] { return panelText(*browser).empty(); }));
}

TEST_F(OperationsTest, RenameAndDeleteAreRepeatedAfterANewSignIn) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  disk->expireTokens();
  ASSERT_TRUE(longPressAndChoose(*browser, "Welcome.txt", "重命名"));
  ASSERT_TRUE(runUntil([&] { return renameField() != nullptr; }));
  renameField()->text = "Hello";
  ASSERT_TRUE(Driver::pressAlertButton("确定"));
  ASSERT_TRUE(runUntil([&] { return panelText(*browser) == "改名成功"; }));
  // The repeated request sends the same name, not the extension twice.
  ASSERT_TRUE(runUntil([&] { return rowTitles(*browser)[3] == "Hello.txt"; }));

  disk->expireTokens();
  ASSERT_TRUE(longPressAndChoose(*browser, "Music", "删除"));
  ASSERT_TRUE(waitForSheet(LumraViewController::kDeleteOneSheetTag));
  ASSERT_TRUE(Driver::pressAlertButton("删除"));
  ASSERT_TRUE(runUntil([&] { return panelText(*browser) == "删除成功"; }));
  ASSERT_TRUE(runUntil([&] { return rowTitles(*browser).size() == 3; }));
}

TEST_F(OperationsTest, OperationRefusalsShowTheirTexts) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  struct Case {
    const char* module;
    const char* action;
    long code;
    const char* row;
    bool rename;
    const char* expected;
  };
  const Case cases[] = {
      {"file", "delete_file", 3, "Welcome.txt", false, "操作失败/文件被锁定"},
      {"file", "delete_file", 40308, "Welcome.txt", false, "操作失败/操作过于频繁，请稍后重试"},
      {"dir", "delete_dir", 900, "Music", false, "操作失败/系统繁忙"},
      {"file", "rename_file", 2, "Welcome.txt", true,
       "操作失败/新名称中不能包含：\\/:?*<>\"|等字符"},
      {"dir", "rename_dir", 4, "Music", true, "操作失败/新名称已经存在"},
      {"dir", "rename_dir", 77, "Music", true, "操作失败/未知错误: nope"},
  };
  for (const Case& c : cases) {
    disk->addAction(c.module, c.action, true, [c](DiskService::Call&) {
      return DiskService::Reply{c.code, "nope", Value()};
    });
    if (c.rename) {
      ASSERT_TRUE(longPressAndChoose(*browser, c.row, "重命名"));
      ASSERT_TRUE(runUntil([&] { return renameField() != nullptr; }));
      renameField()->text = "Other";
      ASSERT_TRUE(Driver::pressAlertButton("确定"));
    } else {
      ASSERT_TRUE(longPressAndChoose(*browser, c.row, "删除"));
      ASSERT_TRUE(waitForSheet(LumraViewController::kDeleteOneSheetTag));
      ASSERT_TRUE(Driver::pressAlertButton("删除"));
    }
    ASSERT_TRUE(runUntil([&] { return panelText(*browser) == c.expected; })) << c.action << c.code;
    ASSERT_TRUE(runUntil([&] { return !browser->isLoading; }));
  }
}

TEST_F(OperationsTest, ManageModeChoosesRowsAndSelectsAll) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  auto documents = enter(*browser, "Documents");
  ASSERT_TRUE(documents);
  ASSERT_TRUE(Driver::tapText("管理"));
  EXPECT_TRUE(documents->isManaging());
  EXPECT_EQ(documents->navigationItem()->rightBarButtonItem->title, "完成");
  EXPECT_TRUE(documents->navigationItem()->hidesBackButton);
  EXPECT_FALSE(shell->navigationController1()->toolbarHidden());
  EXPECT_FALSE(documents->renameBtn->enabled);
  ASSERT_TRUE(Driver::tapText("全选"));
  EXPECT_EQ(documents->selectContent, (std::vector<long>{0, 1, 2}));
  EXPECT_TRUE(documents->delBtn->enabled);
  EXPECT_FALSE(documents->renameBtn->enabled);
  EXPECT_EQ(documents->selectAllBtn->title, "全不选");
  EXPECT_EQ(documents->tableView()->indexPathsForSelectedRows().size(), 3u);
  ASSERT_TRUE(Driver::tapText("全不选"));
  EXPECT_TRUE(documents->selectContent.empty());
  // Rows tapped in manage mode are chosen, and a chosen one tapped again is not.
  ASSERT_TRUE(tapRow(*documents, "Plan.txt"));
  EXPECT_TRUE(documents->renameBtn->enabled);
  ASSERT_TRUE(tapRow(*documents, "Work"));
  EXPECT_FALSE(documents->renameBtn->enabled);
  ASSERT_TRUE(tapRow(*documents, "Plan.txt"));
  EXPECT_EQ(documents->selectContent, (std::vector<long>{0}));
  ASSERT_TRUE(Driver::tapText("完成"));
  EXPECT_FALSE(documents->isManaging());
  EXPECT_TRUE(shell->navigationController1()->toolbarHidden());
  EXPECT_TRUE(documents->selectContent.empty());
  // The root's time on screen, logged as Documents covered it, then the manage mode's events.
  EXPECT_EQ(usage->names(),
            (std::vector<std::string>{"lumra_view_duration", "lumra_manage",
                                      "lumra_edit_select_all", "lumra_edit_select_cancel"}));
}

TEST_F(OperationsTest, BatchDeletesReportOnceAndOnlyFullSuccessRemovesRows) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  auto documents = enter(*browser, "Documents");
  ASSERT_TRUE(documents);
  auto asked = std::make_shared<test::EventLog>();
  disk->addAction("dir", "batch_delete_dir", true, [asked](DiskService::Call& call) {
    asked->add("dirs:" + call.params["dir_ids"]);
    return DiskService::Reply{0, "", Value::Dictionary{}};
  });
  disk->addAction("file", "batch_delete_file", true, [asked](DiskService::Call& call) {
    asked->add("files:" + call.params["fids"]);
    return DiskService::Reply{2, "no such file", Value()};
  });

  // Folders only: one request, one report.
  documents->manage();
  documents->selectContent = {0};
  documents->delFiles();
  ASSERT_TRUE(runUntil([&] { return panelText(*documents) == "操作完成"; }));
  EXPECT_EQ(asked->events(), (std::vector<std::string>{"dirs:3"}));
  // The chosen row went before the choice was emptied.
  EXPECT_EQ(rowTitles(*documents), (std::vector<std::string>{"Plan.txt", "Plan.pdf"}));
  EXPECT_TRUE(documents->selectContent.empty());
  ASSERT_TRUE(runUntil([&] { return rowTitles(*documents).size() == 3 && !documents->isLoading; }));

  // Folders and files, the files partly refused: nothing reported until both replied, then a
  // failure, rows kept, and the relisting follows.
  // The files' reply is held by the service (outside its lock, so the folders' request, sent
  // at the same time, is answered whichever arrives first).
  service.scriptNextReply("/?m=file&a=batch_delete_file", DevFault::stall(10));
  documents->selectContent = {0, 2, 1};
  documents->delFiles();
  ASSERT_TRUE(runUntil([&] { return asked->events().size() == 3; }));
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  // The folder reply arrives and is counted; the report waits for the files.
  ASSERT_TRUE(runUntil(
      [&] { return documents->operationEngine().request()->responseStatusCode() == 200; }));
  test::runPendingWork();
  EXPECT_EQ(panelText(*documents), "正在删除");
  const std::uint64_t before = served();
  service.releaseStalls();
  ASSERT_TRUE(runUntil([&] { return panelText(*documents) == "操作失败/未知错误: no such file"; }));
  std::vector<std::string> second = asked->events();
  second.erase(second.begin());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(second, (std::vector<std::string>{"dirs:3", "files:105,102"}));
  EXPECT_EQ(rowTitles(*documents).size(), 3u);
  ASSERT_TRUE(runUntil([&] { return served() > before && !documents->isLoading; }));
}

TEST_F(OperationsTest, ATransportFailureOfOneBatchRequestStillReportsAndRelists) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  disk->addAction("file", "batch_delete_file", true, [released](DiskService::Call&) {
    released.wait_for(std::chrono::seconds(5));
    return DiskService::Reply{0, "", Value::Dictionary{}};
  });
  browser->manage();
  browser->selectContent = {2, 3};
  browser->delFiles();
  // The folder request is answered; the file request fails in transport.
  ASSERT_TRUE(runUntil([&] { return panelText(*browser) == "正在删除"; }));
  browser->operationEngine1().cancel();
  browser->engineRequestDidFailWithError(
      browser->operationEngine1(),
      Error(ASIHTTPRequestErrorDomain, ASIConnectionFailureErrorType, {}));
  release.set_value();
  ASSERT_TRUE(runUntil([&] { return panelText(*browser) == "操作失败/请检查网络连接"; }));
  ASSERT_TRUE(runUntil([&] { return rowTitles(*browser).size() == 3 && !browser->isLoading; }));
  EXPECT_EQ(rowTitles(*browser), (std::vector<std::string>{"Photos", "Documents", "Welcome.txt"}));
}

// A batch delete whose sign-in expired signs in again and finishes as a single delete does:
// the chosen rows go, the panel reports, the folder is listed again.
TEST_F(OperationsTest, ABatchDeleteAfterAnExpiredSignInSignsInAgainAndFinishes) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  auto documents = enter(*browser, "Documents");
  ASSERT_TRUE(documents);

  // Files only, chosen by taps and confirmed in the sheet: one request, sent again; the
  // relisting asks the service, so the rows that go are gone there.
  disk->expireTokens();
  ASSERT_TRUE(Driver::tapText("管理"));
  ASSERT_TRUE(tapRow(*documents, "Plan.txt"));
  ASSERT_TRUE(tapRow(*documents, "Plan.pdf"));
  ASSERT_TRUE(Driver::tapBarButtonItem(documents->delBtn));
  ASSERT_TRUE(waitForSheet(LumraViewController::kDeleteChosenSheetTag));
  ASSERT_TRUE(Driver::pressAlertButton("删除"));
  ASSERT_TRUE(runUntil([&] { return panelText(*documents) == "操作完成"; }))
      << panelText(*documents);
  ASSERT_TRUE(runUntil([&] {
    return rowTitles(*documents) == std::vector<std::string>{"Work"} && !documents->isLoading;
  }));

  // A folder and a file, both refused at once: each request signs in and is sent again, and
  // the batch reports once both came back.
  const std::uint64_t file = disk->addFile("10001", 2, "Notes.txt", DataFromString("notes"));
  ASSERT_NE(file, 0u);
  documents->getFileListUseCache(false);
  ASSERT_TRUE(runUntil([&] { return rowTitles(*documents).size() == 2 && !documents->isLoading; }));
  disk->expireTokens();
  documents->selectContent = {0, 1};
  documents->delFiles();
  ASSERT_TRUE(runUntil([&] { return panelText(*documents) == "操作完成"; }))
      << panelText(*documents);
  ASSERT_TRUE(runUntil([&] { return rowTitles(*documents).empty() && !documents->isLoading; }));
}

// A service that refuses the new sign-in too: the request is sent again once, then the batch
// reports the refusal and lists again.
TEST_F(OperationsTest, ABatchDeleteStillRefusedAfterTheNewSignInReportsIt) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  auto asked = std::make_shared<std::atomic<int>>(0);
  disk->addAction("file", "batch_delete_file", true, [asked](DiskService::Call&) {
    ++*asked;
    return DiskService::Reply{702, "token expired", Value(), std::nullopt};
  });
  browser->manage();
  browser->selectContent = {3};
  browser->delFiles();
  ASSERT_TRUE(runUntil([&] { return panelText(*browser) == "操作失败/未知错误: token expired"; }))
      << panelText(*browser);
  EXPECT_EQ(asked->load(), 2);
  ASSERT_TRUE(runUntil([&] { return !browser->isLoading; }));
  EXPECT_EQ(rowTitles(*browser).size(), 4u);
}

TEST_F(OperationsTest, ASubFolderDeleteDropsTheParentsListingTheRootNothingElse) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  auto documents = enter(*browser, "Documents");
  ASSERT_TRUE(documents);
  auto cached = [](const char* dirId) {
    return CacheModel::cacheModel()
        .getCacheFromKey(LumraEngine::ApiCacheKey(1, {{"dir_id", dirId}}), "Api")
        .has_value();
  };
  ASSERT_TRUE(runUntil([&] { return cached("0") && cached("2"); }));
  ASSERT_TRUE(longPressAndChoose(*documents, "Plan.txt", "删除"));
  ASSERT_TRUE(waitForSheet(LumraViewController::kDeleteOneSheetTag));
  ASSERT_TRUE(Driver::pressAlertButton("删除"));
  ASSERT_TRUE(runUntil([&] { return panelText(*documents) == "删除成功"; }));
  EXPECT_TRUE(runUntil([&] { return !cached("0"); }));
  ASSERT_TRUE(runUntil([&] { return cached("2"); }));

  shell->navigationController1()->popViewControllerAnimated(false);
  ASSERT_TRUE(runUntil([&] { return cached("0") && !browser->isLoading; }));
  ASSERT_TRUE(longPressAndChoose(*browser, "Welcome.txt", "删除"));
  ASSERT_TRUE(waitForSheet(LumraViewController::kDeleteOneSheetTag));
  ASSERT_TRUE(Driver::pressAlertButton("删除"));
  ASSERT_TRUE(runUntil([&] { return panelText(*browser) == "删除成功"; }));
  EXPECT_TRUE(cached("2"));
  EXPECT_EQ(usage->names().back(), "lumra_long_press_delete");
}

// A rename or a delete whose answer is held while the person signs out: the service made the
// change all the same, so the first folder after the next sign-in lists what the service holds,
// not the listing stored before the change, whether the answer lands before the new sign-in or
// after it.
TEST_F(OperationsTest, AChangeAnsweredAfterASignOutShowsInTheListAfterTheNextSignIn) {
  struct Case {
    const char* what;
    const char* path;
    const char* row;
    const char* newName;  // a rename's; none for a delete
    bool answerBeforeSignIn;
    std::vector<std::string> service;
  };
  const Case cases[] = {
      {"delete",
       "/?m=file&a=delete_file",
       "Welcome.txt",
       nullptr,
       true,
       {"Photos", "Documents", "Music"}},
      {"rename", "/?m=dir&a=rename_dir", "Music", "Songs", true, {"Photos", "Documents", "Songs"}},
      {"rename answered after the sign-in",
       "/?m=dir&a=rename_dir",
       "Photos",
       "Pictures",
       false,
       {"Pictures", "Documents", "Songs"}},
  };
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  ASSERT_EQ(rowTitles(*browser),
            (std::vector<std::string>{"Photos", "Documents", "Music", "Welcome.txt"}));
  auto signIn = [&] {
    auto stack = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
    ASSERT_TRUE(stack && !stack->viewControllers().empty());
    auto login = std::dynamic_pointer_cast<LoginViewController>(stack->viewControllers().front());
    ASSERT_TRUE(login);
    login->account->text = "demo@lumra.example";
    login->password->text = "demo1234";
    login->login();
    ASSERT_TRUE(runUntil([&] {
      return !root->presentedViewController() &&
             browser->appearanceState() == UIAppearanceState::kAppeared;
    }));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service.scriptNextReply(c.path, DevFault::stall(600));
    if (c.newName) {
      ASSERT_TRUE(longPressAndChoose(*browser, c.row, "重命名"));
      ASSERT_TRUE(runUntil([&] { return renameField() != nullptr; }));
      renameField()->text = c.newName;
      ASSERT_TRUE(Driver::pressAlertButton("确定"));
    } else {
      ASSERT_TRUE(longPressAndChoose(*browser, c.row, "删除"));
      ASSERT_TRUE(waitForSheet(LumraViewController::kDeleteOneSheetTag));
      ASSERT_TRUE(Driver::pressAlertButton("删除"));
    }
    // The service has made the change; its answer is held.
    ASSERT_TRUE(runUntil([&] { return service.stalledCount() == 1; }, 30));

    LumraEngine().logOut();
    AppDelegate::sharedAppDelegate().presentLoginViewController();
    test::runPendingWork();
    if (c.answerBeforeSignIn) {
      service.releaseStalls();
      ASSERT_TRUE(runUntil([&] { return !browser->operationEngine().isRequesting(); }));
      test::runPendingWork();
    }
    ASSERT_NO_FATAL_FAILURE(signIn());
    auto listed = [&] {
      return rowTitles(*browser) == c.service && !browser->getListEngine().isRequesting();
    };
    ASSERT_TRUE(runUntil(listed)) << testing::PrintToString(rowTitles(*browser));
    if (!c.answerBeforeSignIn) {
      service.releaseStalls();
      ASSERT_TRUE(runUntil([&] { return !browser->operationEngine().isRequesting(); }));
      ASSERT_TRUE(runUntil(listed)) << testing::PrintToString(rowTitles(*browser));
    }
    test::runPendingWork();
    EXPECT_EQ(rowTitles(*browser), c.service);
    ASSERT_TRUE(runUntil([&] { return panelText(*browser).empty(); }));
  }
}

}  // namespace
}  // namespace lumra
