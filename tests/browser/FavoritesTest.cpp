/*
 * Tests the favourites flow of the demo user, 10001, through DownloadManager's shared instance,
 * its queue and FavoritesListViewController. Favourites are inserted straight into the real table
 * and checked again with sqliteRows. SetUp clears notifications, records the open background
 * tasks, turns multitasking on and resets the manager and the screen's edit counters. TearDown
 * releases stalls, stops the manager, and unsuspends and drains its queue before resetting. Cases
 * cover queueing, outcomes in rows, notifications and cache folders, then editing, the delete
 * prompt, opening a cached favourite and the browser's favourite icons.
 */
#include <gtest/gtest.h>

#include "browser/DownloadManager.h"
#include "browser/FavoriteDB.h"
#include "browser/FavoritesListViewController.h"
#include "core/File.h"
#include "core/Static.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UITableViewCell.h"
#include "tests/browser/ReaderTestSupport.h"
#include "tests/browser/SqliteRows.h"

namespace lumra::test {
namespace {

// Byte i is (i*3+seed) mod 256, e.g. i=1 with seed 5 gives 8; different seeds give different
// bodies of the same size.
Data favouriteBody(std::size_t size, int seed) {
  Data data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 3 + seed) % 256);
  return data;
}

// The favourites of the demo user in the real table, with the app's download manager and its
// favourites screen.
class FavoritesTest : public ReaderTest {
 protected:
  // The task count is taken here, so openTasks counts only tasks this case starts; the
  // multitasking flag is saved for TearDown to restore.
  void SetUp() override {
    ReaderTest::SetUp();
    installBrowser(ShellServices::shared());
    UIApplication::sharedApplication().cancelAllLocalNotifications();
    tasksBefore_ = UIApplication::sharedApplication().activeBackgroundTasks().size();
    DownloadManager::resetSharedForTesting();
    FavoritesListViewController::resetEditCountersForTesting();
    multitasking_ = UIDevice::currentDevice().isMultitaskingSupported();
    UIDevice::currentDevice().setMultitaskingSupported(true);
  }
  // Stops first so queued operations are cancelled, then unsuspends, because a suspended queue
  // never finishes and the wait would block.
  void TearDown() override {
    service.releaseStalls();
    if (auto manager = DownloadManager::shared()) {
      manager->stop();
      manager->queue().setSuspended(false);
      manager->queue().waitUntilAllOperationsAreFinished();
    }
    runPendingWork();
    DownloadManager::resetSharedForTesting();
    UIDevice::currentDevice().setMultitaskingSupported(multitasking_);
    ReaderTest::TearDown();
  }

  // A server file of the demo user stored as a favourite.
  std::shared_ptr<File> favourite(const std::string& name, std::int32_t status = 0) {
    // Body size is 2000 plus the name length and the seed is the first character, so Plan.txt gets
    // 2008 bytes seeded with 'P'.
    auto file = serverFile(name, favouriteBody(2000 + name.size(), static_cast<int>(name[0])));
    file->fileSize = "2K";
    FavoriteDB db;
    EXPECT_EQ(db.insertFile(*file), file->fileId);
    // A new row already has status 0, so only other statuses need an update.
    if (status != 0) db.updateDownloadStatus(file->fileId, status);
    return file;
  }
  // sql's rows in the demo user's table, columns joined by "|".
  static std::vector<std::string> rows(const std::string& sql) {
    return sqliteRows(Static::documentsPath() + "/userdata/10001/userdata.sqlite", sql);
  }
  // Every queued operation is cast to a DownloadOperation; ids come in the queue's order.
  static std::vector<std::uint64_t> queuedIds() {
    std::vector<std::uint64_t> ids;
    for (const auto& queued : DownloadManager::shared()->queue().operations()) {
      ids.push_back(std::static_pointer_cast<DownloadOperation>(queued)->fileId());
    }
    return ids;
  }
  // The favourites screen on the second tab's stack, shown in a phone window.
  std::shared_ptr<FavoritesListViewController> showFavorites() {
    // Keeps the screen in the fixture's member, which the cases read after this returns.
    screen = DownloadManager::shared()->favoritesListViewController();
    show(screen);
    return screen;
  }
  static std::vector<std::string> notices() {
    std::vector<std::string> bodies;
    for (const auto& notice : UIApplication::sharedApplication().scheduledLocalNotifications()) {
      // Each notice becomes its body followed by its sound in parentheses, so a notice with no
      // sound ends in "()".
      bodies.push_back(notice.alertBody + " (" + notice.soundName + ")");
    }
    return bodies;
  }

  static std::string topSheetTitle() {
    auto sheets = UIActionSheet::visibleActionSheets();
    // The most recently shown sheet's title, or (none) when no sheet is visible.
    return sheets.empty() ? std::string("(none)") : sheets.back()->title;
  }

  std::shared_ptr<FavoritesListViewController> screen;
  // Background tasks that earlier cases of the process left.
  std::size_t openTasks() const {
    // Subtracts the count seen in SetUp.
    return UIApplication::sharedApplication().activeBackgroundTasks().size() - tasksBefore_;
  }

  bool multitasking_ = false;
  std::size_t tasksBefore_ = 0;
};

// With the queue suspended, start queues the Waiting and Failed favourites in list order but not
// the Succeeded one, each with its own background task. Stop empties the manager's list, and
// draining ends both tasks.
TEST_F(FavoritesTest, StartQueuesWhatIsNotDownloadedInListOrder) {
  favourite("a.txt", DownloadStatusSucceeded);
  auto waiting = favourite("b.txt", DownloadStatusWaiting);
  auto failed = favourite("c.txt", DownloadStatusFailed);
  std::shared_ptr<DownloadManager> manager = DownloadManager::shared();
  NSOperationQueue& queue = manager->queue();
  auto drain = [&] {
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    runPendingWork();
  };
  // Suspending keeps operations queued, so their order and tasks can be checked before any of them
  // runs.
  queue.setSuspended(true);
  manager->start();
  EXPECT_EQ(queuedIds(), (std::vector<std::uint64_t>{waiting->fileId, failed->fileId}));
  EXPECT_EQ(openTasks(), 2u) << "one background task per download";
  manager->stop();
  EXPECT_TRUE(manager->favoritesList().empty());
  drain();
  EXPECT_EQ(openTasks(), 0u) << "cancelled before they ran";

  // restartFailedDownloadFiles queues only the failed favourite. Expiring background time ends its
  // task, and removing it before it runs leaves its status at 2.
  queue.setSuspended(true);
  manager->restartFailedDownloadFiles();
  EXPECT_EQ(queuedIds(), (std::vector<std::uint64_t>{failed->fileId}));
  UIApplication::sharedApplication().expireBackgroundTasks();
  runPendingWork();
  EXPECT_EQ(openTasks(), 0u) << "ended when its time ran out";
  manager->remove(failed);
  drain();
  EXPECT_EQ(
      rows("select download_status from file_info where fid=" + std::to_string(failed->fileId)),
      (std::vector<std::string>{"2"}))
      << "a removed download changes nothing";

  // Once every favourite is Succeeded, start queues nothing.
  FavoriteDB().updateDownloadStatus(waiting->fileId, DownloadStatusSucceeded);
  FavoriteDB().updateDownloadStatus(failed->fileId, DownloadStatusSucceeded);
  queue.setSuspended(true);
  manager->start();
  EXPECT_TRUE(queuedIds().empty());
  queue.setSuspended(false);
}

// The first favourite downloads and the second gets a 404. The table shows 1 and 2 in sort order
// and the manager's list agrees.
TEST_F(FavoritesTest, OutcomesReachTableListAndOneNotification) {
  auto first = favourite("first.txt");
  auto second = favourite("second.txt");
  service.scriptNextReply("/s3/" + *second->fileSHA1, DevFault::answer(404, "gone"));
  UILocalNotification upload;
  upload.alertBody = "uploads";
  UIApplication::sharedApplication().scheduleLocalNotification(upload);

  std::shared_ptr<DownloadManager> manager = DownloadManager::shared();
  manager->start();
  // The queue empties once both operations have ended; pending main-thread work then delivers
  // their outcomes.
  ASSERT_TRUE(runUntil([&] { return manager->queue().operationCount() == 0; }));
  runPendingWork();

  EXPECT_EQ(rows("select fid, download_status from file_info order by sort"),
            (std::vector<std::string>{std::to_string(first->fileId) + "|1",
                                      std::to_string(second->fileId) + "|2"}));
  ASSERT_EQ(manager->favoritesList().size(), 2u);
  EXPECT_EQ(manager->favoritesList()[0]->downloadStatus, DownloadStatusSucceeded);
  EXPECT_EQ(manager->favoritesList()[1]->downloadStatus, DownloadStatusFailed);
  // The failure's notice replaced the success's; the upload queue's stays.
  EXPECT_EQ(notices(), (std::vector<std::string>{"uploads ()",
                                                 "second.txt\r\n文件下载失败! (alarmsound.caf)"}));
  EXPECT_EQ(openTasks(), 0u);
}

// Favourites whose storage host answers with a page that is not the file but has its length:
// each row says the download failed, the table records it, the notice names the failure, and
// the file's cache folder holds nothing.
TEST_F(FavoritesTest, AnAnswerThatIsNotTheFileFailsTheFavouriteAndLeavesNoCopy) {
  // Large enough that the page may still be arriving when its headers are judged.
  constexpr std::size_t kSize = 600000;
  // notTheFileAnswers gives named faults for a body of kSize bytes; file i below is paired with
  // answer i.
  std::vector<NotTheFile> answers = notTheFileAnswers(kSize);
  // A 200 of the announced length whose bytes are not the listing's MD5.
  answers.push_back({"200 of other bytes", 200, DevFault::answer(200, std::string(kSize, 'x'))});
  std::vector<std::shared_ptr<File>> files;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    auto file =
        serverFile("fav" + std::to_string(i) + ".txt", favouriteBody(kSize, static_cast<int>(i)));
    file->fileSize = "3K";
    ASSERT_EQ(FavoriteDB().insertFile(*file), file->fileId);
    // Scripts each file's own body path, so every favourite meets exactly one of the answers.
    service.scriptNextReply("/s3/" + *file->fileSHA1, answers[i].fault);
    files.push_back(file);
  }
  // The screen is shown before start, so its rows receive the outcomes as they happen.
  showFavorites();
  std::shared_ptr<DownloadManager> manager = DownloadManager::shared();
  manager->start();
  ASSERT_TRUE(runUntil([&] { return manager->queue().operationCount() == 0; }));
  runPendingWork();

  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(answers[i].name);
    const std::string fid = std::to_string(files[i]->fileId);
    EXPECT_EQ(rows("select download_status from file_info where fid=" + fid),
              (std::vector<std::string>{"2"}));
    std::shared_ptr<UITableViewCell> cell = screen->cellForFileId(files[i]->fileId);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->detailTextLabel()->text, "3K, 下载失败");
    // The cache folder must be empty: neither a copy nor a partial may remain.
    EXPECT_EQ(folderNames(std::filesystem::path(*files[i]->fileCachePath()).parent_path()),
              std::vector<std::string>{});
  }
  // Only one notice remains, the one naming fav3.txt.
  EXPECT_EQ(notices(), (std::vector<std::string>{"fav3.txt\r\n文件下载失败! (alarmsound.caf)"}));
}

// After the first favourite is deleted and the list re-read, row 0 holds the second. Progress
// updates must find the row by file id rather than by the row it first had.
TEST_F(FavoritesTest, AnOutcomeUpdatesTheVisibleRowFoundByFileId) {
  auto first = favourite("one.txt");
  auto second = favourite("two.txt");
  showFavorites();
  ASSERT_EQ(screen->tableView()->numberOfRowsInSection(0), 2);
  // The list changes under the screen: the second favourite is now the first row.
  FavoriteDB().deleteFile(first->fileId);
  DownloadManager::shared()->readFavoritesList();
  screen->tableView()->reloadData();

  screen->updateProgress(0.456f, second);
  runPendingWork();
  auto cell = screen->tableView()->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(cell);
  // 0.456 shows as 45.6%, and 1.0 as 100%.
  EXPECT_EQ(cell->detailTextLabel()->text, "2K, 下载中, 45.6%");
  screen->updateProgress(1.0f, second);
  runPendingWork();
  EXPECT_EQ(cell->detailTextLabel()->text, "2K, 下载中, 100%");

  // Running the real download replaces the in-progress text with the downloaded status while
  // keeping 100%.
  DownloadManager::shared()->start();
  ASSERT_TRUE(runUntil([&] { return DownloadManager::shared()->queue().operationCount() == 0; }));
  runPendingWork();
  EXPECT_EQ(cell->detailTextLabel()->text, "2K, 已下载, 100%");
}

// An empty list shows no rows, separator style 0, and both the edit and thumbnail buttons off.
TEST_F(FavoritesTest, EmptyListShowsOnlyThePictureWithButtonsOff) {
  showFavorites();
  EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 0);
  EXPECT_EQ(screen->tableView()->separatorStyle, 0);
  EXPECT_FALSE(screen->editButtonItem()->enabled);
  EXPECT_FALSE(screen->thumbButtonItem()->enabled);
  EXPECT_EQ(screen->title(), "收藏夹");

  favourite("plain.txt");
  // viewWillAppear re-reads the list. The thumbnail button turns on only once a picture is among
  // the favourites, and that picture is the only entry in imgListData.
  screen->viewWillAppear(false);
  EXPECT_TRUE(screen->editButtonItem()->enabled);
  EXPECT_FALSE(screen->thumbButtonItem()->enabled) << "no picture among the favourites";
  favourite("pic.png");
  screen->viewWillAppear(false);
  EXPECT_TRUE(screen->thumbButtonItem()->enabled);
  ASSERT_EQ(screen->imgListData.size(), 1u);
  EXPECT_EQ(screen->imgListData[0]->fileName, "pic.png");
}

// Moving row 3 to row 0 in edit mode rewrites sort as 0 to 3 in the new order r3, r0, r1, r2.
TEST_F(FavoritesTest, MovingARowRenumbersTheTable) {
  std::vector<std::shared_ptr<File>> files;
  for (const char* name : {"r0.txt", "r1.txt", "r2.txt", "r3.txt"})
    files.push_back(favourite(name));
  showFavorites();
  ASSERT_TRUE(Driver::tapBarButtonItem(screen->editButtonItem()));
  ASSERT_TRUE(screen->tableView()->isEditing());
  ASSERT_TRUE(screen->tableView()->moveRowAsUser({0, 3}, {0, 0}));
  EXPECT_EQ(rows("select fid, sort from file_info order by sort"),
            (std::vector<std::string>{
                std::to_string(files[3]->fileId) + "|0", std::to_string(files[0]->fileId) + "|1",
                std::to_string(files[1]->fileId) + "|2", std::to_string(files[2]->fileId) + "|3"}));
  EXPECT_EQ(screen->tableView()->cellForRowAtIndexPath({0, 0})->textLabel()->text, "r3.txt");
}

// The sheet keeps the file it asked about. After a cancel nothing is removed. On the second try
// a.txt is deleted under the sheet, so row 1 becomes c.txt, yet confirming still deletes b.txt and
// leaves only c.txt.
TEST_F(FavoritesTest, DeleteConfirmationKeepsTheFileItWasAskedFor) {
  auto a = favourite("a.txt");
  favourite("b.txt");
  favourite("c.txt");
  showFavorites();
  ASSERT_TRUE(Driver::tapBarButtonItem(screen->editButtonItem()));

  ASSERT_TRUE(screen->tableView()->commitEditingStyleAsUser({0, 1}));
  ASSERT_EQ(topSheetTitle(), "确定要删除\"b.txt\"吗?");
  ASSERT_TRUE(Driver::pressAlertButton("取消"));
  EXPECT_EQ(DownloadManager::shared()->favoritesList().size(), 3u);

  ASSERT_TRUE(screen->tableView()->commitEditingStyleAsUser({0, 1}));
  // A reader removes the first favourite while the sheet is up: row 1 is now c.txt.
  FavoriteDB().deleteFile(a->fileId);
  DownloadManager::shared()->readFavoritesList();
  ASSERT_EQ(topSheetTitle(), "确定要删除\"b.txt\"吗?");
  ASSERT_TRUE(Driver::pressAlertButton("删除"));
  EXPECT_EQ(rows("select name from file_info"), (std::vector<std::string>{"c.txt"}));
  EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 1);
}

// The edit-view display event is logged once per table pass while editing. Entering edit mode logs
// one, the pass after a move or a delete adds none, and a reload adds one. Sort and delete events
// are still logged.
TEST_F(FavoritesTest, EditDisplayEventOncePerPassAndNotAfterDeleteOrMove) {
  for (const char* name : {"e0.txt", "e1.txt", "e2.txt"}) favourite(name);
  showFavorites();
  usage->clear();
  auto displays = [&] {
    int count = 0;
    // Counts every occurrence of the display event in the usage log.
    for (const std::string& name : usage->names()) count += name == "favorites_edit_view_display";
    return count;
  };
  ASSERT_TRUE(Driver::tapBarButtonItem(screen->editButtonItem()));
  EXPECT_EQ(displays(), 1);
  ASSERT_TRUE(screen->tableView()->moveRowAsUser({0, 2}, {0, 0}));
  EXPECT_EQ(displays(), 1) << "the pass after a move";
  screen->tableView()->reloadData();
  EXPECT_EQ(displays(), 2);
  ASSERT_TRUE(screen->tableView()->commitEditingStyleAsUser({0, 0}));
  ASSERT_TRUE(Driver::pressAlertButton("删除"));
  EXPECT_EQ(displays(), 2) << "the pass after a delete";
  std::vector<std::string> names = usage->names();
  EXPECT_NE(std::find(names.begin(), names.end(), "favorites_edit_sort"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "favorites_edit_delete"), names.end());
}

// A favourite with a complete cached copy opens in a ReaderViewController without any request. The
// screen is pushed onto the shell root, which ShellServices and the app delegate both point at, so
// the reader lands on that stack.
TEST_F(FavoritesTest, OpeningAFavouriteUsesTheCachedCopyWithoutARequest) {
  auto file = favourite("Plan.txt");
  // 2000+8 and seed 'P' reproduce the body favourite gave Plan.txt, so the cached copy is
  // complete.
  cacheCopy(*file, favouriteBody(2000 + 8, 'P'));
  auto shellRoot = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
  ShellServices::shared().navigationController = shellRoot;
  AppDelegate::sharedAppDelegate().navigationController = shellRoot;
  showInWindow(shellRoot, CGRectMake(0, 0, 320, 480));
  screen = DownloadManager::shared()->favoritesListViewController();
  shellRoot->pushViewController(screen, false);
  service.resetCounters();
  ASSERT_TRUE(Driver::selectRow(screen->tableView(), {0, 0}));
  auto reader = std::dynamic_pointer_cast<ReaderViewController>(shellRoot->topViewController());
  ASSERT_TRUE(reader);
  ASSERT_TRUE(runUntil([&] { return shown(*reader); }));
  EXPECT_EQ(service.requestsServed(), 0u);
}

// In the browser, only the favourite's row shows the favourite icon.
TEST_F(FavoritesTest, TheBrowserMarksFavouritesInItsRows) {
  favourite("starred.txt");
  serverFile("plain.txt", favouriteBody(10, 1));
  std::shared_ptr<DownloadManager> manager = DownloadManager::shared();
  manager->readFavoritesList();
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  std::vector<std::string> titles = rowTitles(*browser);
  auto row = [&](const std::string& name) {
    long at = std::find(titles.begin(), titles.end(), name) - titles.begin();
    // Scrolls the row into view before asking for its cell, so that a cell exists for that row.
    browser->tableView()->scrollToRowAtIndexPath({0, at}, UITableViewScrollPositionNone, false);
    return browser->tableView()->cellForRowAtIndexPath({0, at});
  };
  ASSERT_EQ(manager->favoritesList().size(), 1u);
  std::shared_ptr<UITableViewCell> starred = row("starred.txt");
  ASSERT_TRUE(starred);
  EXPECT_EQ(starred->imageView()->image, manager->favoritesList()[0]->favIcon());
  std::shared_ptr<UITableViewCell> plain = row("plain.txt");
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->imageView()->image, manager->favoritesList()[0]->favIcon());
}

}  // namespace
}  // namespace lumra::test
