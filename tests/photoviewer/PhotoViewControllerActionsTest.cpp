/*
 * Drives the photo viewer's share menu and the actions it leads to against the in-process disk
 * service. The actions are the folder chooser, saving to the album, saving into the user's own
 * disk, the recommendation post, queuing uploads of Wi-Fi files and "open in". The fixture makes
 * three kinds of picture files, own, another user's share and received, and opens a fresh viewer
 * over them. It swaps the shell's share, message and upload factories for recorders that write
 * into `handed`. Results are read from the visible alert, the HUD panel, the presented chooser,
 * the disk service's posted statuses and `handed`. TearDown closes every sheet and alert before it
 * releases the viewer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "browser/DownloadManager.h"
#include "browser/FolderSelectionViewController.h"
#include "core/HotFile.h"
#include "core/Static.h"
#include "photoviewer/PhotoViewController.h"
#include "photoviewer/PhotoViewerInstall.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSURL.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIDocumentInteractionController.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIPopoverController.h"
#include "tests/browser/ReaderTestSupport.h"
#include "tests/photoviewer/PhotoTestSupport.h"

namespace lumra::test {
namespace {

// A link share that only records what it was asked.
class RecordingLinkShare : public LinkShare {
 public:
  // `log` is not owned and must outlive the share. The fixture passes its own `handed` list.
  RecordingLinkShare(int way, std::vector<std::string>* log) : way_(way), log_(log) {}
  void getLinkForFile(const std::shared_ptr<File>& file) override {
    // Writes "share <way> <fileId>", the form the menu test expects for each share button.
    log_->push_back("share " + std::to_string(way_) + " " + std::to_string(file->fileId));
  }

 private:
  int way_;
  std::vector<std::string>* log_;
};

// The photo viewer's menus and actions on the demo user's pictures, another user's public share
// and files received over Wi-Fi, against the in-process disk service.
class PhotoViewControllerActionsTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    // The viewer is installed into the shell's services before the factories below are replaced,
    // so those replacements are the ones the viewer calls.
    installPhotoViewer(ShellServices::shared());
    DownloadManager::resetSharedForTesting();
    UIDocumentInteractionController::resetForTesting();
    ShellServices& services = ShellServices::shared();
    // The delegate and presenting controller are ignored. Only the share channel number and later
    // the file id are kept.
    services.makeShares = [this](int way, ShareDelegate*, UIViewController*) {
      return std::make_unique<RecordingLinkShare>(way, &handed);
    };
    // Records the file id and returns a plain controller so the viewer has something to present.
    services.makeShareMurmoMsgViewController = [this](const std::shared_ptr<File>& file) {
      handed.push_back("message " + std::to_string(file->fileId));
      return std::make_shared<UIViewController>();
    };
    // Writes "upload <url> <dir> <task>" with single spaces. The upload test cuts this line apart
    // again by those positions.
    services.uploadFromExternalAppWithURL = [this](const std::string& url, std::uint64_t dir,
                                                   const std::string& task) {
      handed.push_back("upload " + url + " " + std::to_string(dir) + " " + task);
    };
  }
  void TearDown() override {
    // Sheets and alerts are closed through their cancel buttons without animation, so none stays
    // visible into the next test. Only then is the viewer released.
    for (const auto& sheet : UIActionSheet::visibleActionSheets()) {
      sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
    }
    for (const auto& alert : UIAlertView::visibleAlertViews()) {
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    }
    viewer.reset();
    UIDocumentInteractionController::resetForTesting();
    DownloadManager::resetSharedForTesting();
    ReaderTest::TearDown();
  }

  // The viewer over files, opened on files[index], pushed on a phone's navigation stack.
  void open(const std::vector<std::shared_ptr<File>>& files, std::size_t index,
            bool directly = false) {
    // Each call builds a new viewer. The pending work runs so the viewer has finished appearing
    // before the test acts.
    viewer = std::make_shared<PhotoViewController>();
    viewer->fileListData = files;
    viewer->file = files[index];
    viewer->showDirectly = directly;
    show(viewer);
    runPendingWork();
  }

  // A picture of the demo user in the root folder, its full copy and its display copy cached.
  std::shared_ptr<File> ownPicture(const std::string& name, std::size_t width = 40) {
    // The full copy is `width` x 30 and mostly red. The display copy next to it is 20 x 10 and
    // blue, so a saved picture's width tells which copy was used.
    Data content = SolidPNG(width, 30, 200, 10, 10);
    auto file = serverFile(name, content);
    cacheCopy(*file, content);
    WriteFileMakingFolders(*file->fileCachePath() + ".small.jpg", SolidPNG(20, 10, 0, 0, 200));
    return file;
  }
  // Another user's public share of a picture, cached.
  std::shared_ptr<File> sharedPicture() {
    // Every call returns a new File with the same id, 201. The name ends in .txt although the body
    // is a PNG.
    auto file = std::make_shared<File>();
    file->fileId = 201;
    file->fileName = "Shared notes.txt";
    file->fileSource = FileSourceShared;
    Data content = SolidPNG(40, 30, 10, 200, 10);
    file->fileLength = content.size();
    file->fileSHA1 = readerSha1Hex(content);
    file->fileMD5 = Hash::md5WithData(content);
    cacheCopy(*file, content);
    WriteFileMakingFolders(*file->fileCachePath() + ".small.jpg", content);
    // The hot file's URL is the link the recommendation post ends with.
    file->hotFile = std::make_shared<HotFile>();
    file->hotFile->url = "https://lumra.example/s/abc";
    return file;
  }
  // A picture received over Wi-Fi at `folder`/`name` (the name as the peer sent it).
  std::shared_ptr<File> receivedPicture(const std::string& folder, const std::string& name,
                                        std::uint8_t red = 9) {
    auto file = std::make_shared<File>();
    // Id 0 marks a file not on the disk service. The body is always stored as picture.png in the
    // given folder, whatever name the peer sent.
    file->fileId = 0;
    file->fileName = name;
    const std::string path = NSHomeDirectory() + "/Documents/wifi/" + folder + "/picture.png";
    // The red channel tells received copies apart. The upload test checks it in each queued copy.
    WriteFileMakingFolders(path, SolidPNG(40, 30, red, 0, 0));
    file->setFileCachePath(path);
    return file;
  }

  std::string panel() const {
    // Gives "" when no HUD was shown or it has finished, otherwise "label/details", or only the
    // label when details are empty.
    if (!viewer->hud || viewer->hud->isFinished()) return "";
    std::string details = viewer->hud->detailsLabelText();
    return viewer->hud->labelText() + (details.empty() ? "" : "/" + details);
  }
  // The top alert as "title/message", "" when none.
  static std::string alert() {
    auto alerts = UIAlertView::visibleAlertViews();
    return alerts.empty() ? "" : alerts.back()->title + "/" + alerts.back()->message;
  }
  static void dismissAlerts() {
    for (const auto& shown : UIAlertView::visibleAlertViews()) {
      shown->dismissWithClickedButtonIndex(shown->cancelButtonIndex(), false);
    }
  }
  // The folder chooser the viewer presented, if any.
  std::shared_ptr<FolderSelectionViewController> chooser() const {
    // Only a navigation controller presented over the stack, with a folder chooser on top, counts.
    auto stack = std::dynamic_pointer_cast<UINavigationController>(nav->presentedViewController());
    return stack ? std::dynamic_pointer_cast<FolderSelectionViewController>(
                       stack->topViewController())
                 : nullptr;
  }
  // Chooses folder dirId, listed in a folder whose parent is parentId (none: the root).
  void choose(std::uint64_t dirId, std::optional<std::uint64_t> parentId = std::nullopt) {
    std::shared_ptr<File> listed;
    // With no parentId, `listed` stays null and stands for the root. Otherwise a File carrying
    // only the parent id is passed as the listed folder.
    if (parentId) {
      listed = std::make_shared<File>();
      listed->dirParentId = *parentId;
    }
    auto shown = chooser();
    ASSERT_TRUE(shown);
    // Calls the viewer's chooser delegate directly with the chosen id, a placeholder name and the
    // listed folder.
    viewer->folderSelectionViewControllerDidFinishSelectWithInfo(*shown, {dirId, "x", listed});
  }
  // The album's pictures, oldest first.
  static std::vector<std::string> albumPictures() {
    std::filesystem::path album =
        std::filesystem::path(ALAssetsLibrary::libraryRoot()) / ALAssetsGroupSavedPhotosName;
    std::error_code ec;
    std::vector<std::string> names;
    // A missing album folder sets `ec` and gives an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(album, ec)) {
      names.push_back(entry.path().string());
    }
    // Sorted by full path. The tests read the last entry as the picture just added.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<PhotoViewController> viewer;
  // What reached the link shares, the direct-message slot and the upload list.
  std::vector<std::string> handed;
};

TEST_F(PhotoViewControllerActionsTest, EachMenuCaseAndIndexRunsItsAction) {
  // The enum values also index `sheets`: received is 0, shared 1 and own 2.
  enum Kind { kReceived, kShared, kOwn };
  struct Case {
    Kind kind;
    long index;
    std::string expected;
  };
  // The expected outcome has one of these forms: "chooser", an alert as "title/message", "murmo"
  // for a new status, or the first recorded line. The last index of each kind is the cancel
  // button, which expects nothing.
  const std::vector<Case> cases = {
      {kReceived, 0, "chooser"},
      {kReceived, 1, "/保存成功!"},
      {kReceived, 2, ""},
      {kShared, 0, "chooser"},
      {kShared, 1, "/保存成功!"},
      {kShared, 2, "murmo"},
      {kShared, 3, ""},
      {kOwn, 0, "share 0 #"},
      {kOwn, 1, "message #"},
      {kOwn, 2, "share 2 #"},
      {kOwn, 3, "share 3 #"},
      {kOwn, 4, "/保存成功!"},
      {kOwn, 5, ""},
  };
  // The first entry of each sheet is its title, empty for the received and shared menus, followed
  // by the button titles in order.
  const std::vector<std::vector<std::string>> sheets = {
      {"", "上传到Lumra", "保存到相册", "取消"},
      {"", "保存到我的Lumra", "保存到相册", "发Murmo推荐", "取消"},
      {"请选择文件分享方式", "分享到Murmo", "私信分享", "电子邮件", "手机短信", "保存到相册",
       "取消"}};
  // One own file serves all its cases. The shared and received files are made anew for each case.
  std::shared_ptr<File> own = ownPicture("view.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " at " + std::to_string(c.index));
    handed.clear();
    std::shared_ptr<File> shown = c.kind == kOwn      ? own
                                  : c.kind == kShared ? sharedPicture()
                                                      : receivedPicture("a", "a.png");
    // Only received files are shown directly.
    open({shown}, 0, c.kind == kReceived);
    // The status count before the press lets a recommendation post be detected as one more status.
    const std::size_t postsBefore = disk->statuses("10001").size();
    ASSERT_TRUE(Driver::tapBarButtonItem(viewer->shareItem()));
    auto shownSheets = UIActionSheet::visibleActionSheets();
    ASSERT_EQ(shownSheets.size(), 1u);
    std::vector<std::string> texts{shownSheets[0]->title};
    for (long i = 0; i < shownSheets[0]->numberOfButtons(); ++i) {
      texts.push_back(shownSheets[0]->buttonTitleAtIndex(i));
    }
    EXPECT_EQ(texts, sheets[c.kind]);
    ASSERT_TRUE(shownSheets[0]->pressButtonAtIndex(c.index));

    // Outcomes are checked in a fixed order: chooser, alert, new status, then the first recorded
    // line.
    auto observed = [&]() -> std::string {
      if (chooser()) return "chooser";
      if (!alert().empty()) return alert();
      if (disk->statuses("10001").size() > postsBefore) return "murmo";
      return handed.empty() ? "" : handed[0];
    };
    std::string expected = c.expected;
    // '#' stands for the own file's id. For example, "share 0 #" becomes "share 0 " followed by
    // that id.
    if (auto hash = expected.find('#'); hash != std::string::npos) {
      expected.replace(hash, 1, std::to_string(own->fileId));
    }
    // An empty expectation cannot be waited for, so pending work runs once and the check confirms
    // that nothing happened.
    if (expected.empty()) {
      runPendingWork();
    } else {
      runUntil([&] { return !observed().empty(); });
    }
    EXPECT_EQ(observed(), expected);
    // The share lock must be released after each action, or the next tap would be ignored.
    EXPECT_TRUE(runUntil([&] { return !viewer->shareActionLock; })) << "cleared on dismissal";
    dismissAlerts();
    // Closes the chooser if one was presented, ready for the next case.
    if (nav->presentedViewController()) nav->dismissModalViewControllerAnimated(false);
  }
}

TEST_F(PhotoViewControllerActionsTest, SecondTapAndTheReaderPopoverLeaveTheMenuAlone) {
  open({ownPicture("view.png")}, 0);
  ASSERT_TRUE(Driver::tapBarButtonItem(viewer->shareItem()));
  // The second tap comes while the sheet is up and must not open another.
  ASSERT_TRUE(Driver::tapBarButtonItem(viewer->shareItem()));
  EXPECT_EQ(UIActionSheet::visibleActionSheets().size(), 1u) << "the second tap is ignored";
  ASSERT_TRUE(Driver::pressAlertButton("取消"));
  ASSERT_TRUE(runUntil([&] { return !viewer->shareActionLock; }));

  // With the reader popover visible, the share button opens no sheet and leaves the lock unset.
  auto popover = std::make_shared<UIPopoverController>(std::make_shared<UIViewController>());
  AppDelegate::sharedAppDelegate().setReaderPopover(popover);
  popover->presentPopoverFromBarButtonItem(viewer->actionItem(), UIPopoverArrowDirectionDown,
                                           false);
  ASSERT_TRUE(popover->isPopoverVisible());
  ASSERT_TRUE(Driver::tapBarButtonItem(viewer->shareItem()));
  EXPECT_TRUE(UIActionSheet::visibleActionSheets().empty());
  EXPECT_FALSE(viewer->shareActionLock);
  popover->dismissPopoverAnimated(false);
  AppDelegate::sharedAppDelegate().setReaderPopover(nullptr);
}

TEST_F(PhotoViewControllerActionsTest, OnATabletTheFolderChooserIsTheReaderPopover) {
  // On a tablet, the chooser goes into the shared reader popover, anchored on the share item with
  // the arrow down.
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  open({sharedPicture()}, 0);
  ASSERT_TRUE(Driver::tapBarButtonItem(viewer->shareItem()));
  ASSERT_TRUE(Driver::pressAlertButton("保存到我的Lumra"));
  std::shared_ptr<UIPopoverController> popover = AppDelegate::sharedAppDelegate().readerPopover();
  ASSERT_TRUE(popover && popover->isPopoverVisible());
  EXPECT_EQ(popover->anchorBarButtonItem(), viewer->shareItem());
  EXPECT_EQ(popover->arrowDirections(), UIPopoverArrowDirectionDown);
  auto stack = std::dynamic_pointer_cast<UINavigationController>(popover->contentViewController());
  ASSERT_TRUE(stack);
  EXPECT_TRUE(std::dynamic_pointer_cast<FolderSelectionViewController>(stack->topViewController()));
  EXPECT_FALSE(nav->presentedViewController()) << "nothing is presented over the viewer";
  // The lock is released while the chooser is still up, but the share button must still open
  // nothing.
  ASSERT_TRUE(runUntil([&] { return !viewer->shareActionLock; }));
  // While the chooser is up the share button opens nothing.
  ASSERT_TRUE(Driver::tapBarButtonItem(viewer->shareItem()));
  EXPECT_TRUE(UIActionSheet::visibleActionSheets().empty());
  popover->dismissPopoverAnimated(false);
  AppDelegate::sharedAppDelegate().setReaderPopover(nullptr);
}

TEST_F(PhotoViewControllerActionsTest, TheAlbumTakesTheFullCopyUpToFiveMebibytes) {
  // The full copy is 40 pixels wide, the display copy 20.
  struct Case {
    std::uint64_t length;
    bool fullCopy, displayCopy;
    std::string alert;
    std::size_t savedWidth;  // 0: nothing reaches the album
  };
  // 5242880 bytes is 5 x 1024 x 1024. At that length the 40-pixel full copy is saved, and one byte
  // more falls back to the 20-pixel display copy. With no display copy, that fails. With no full
  // copy, the display copy is used at any length, and with neither copy the save fails as not yet
  // downloaded.
  const Case cases[] = {
      {5242880, true, true, "/保存成功!", 40},         {5242881, true, true, "/保存成功!", 20},
      {5242881, true, false, "保存失败/保存失败", 0},  {100, false, true, "/保存成功!", 20},
      {100, false, false, "保存失败/下载还未完成", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Each case gets its own file name, so removing one case's copies leaves the others alone.
    auto file = ownPicture("p" + std::to_string(++n) + ".png");
    file->fileLength = c.length;
    if (!c.fullCopy) std::filesystem::remove(*file->fileCachePath());
    if (!c.displayCopy) std::filesystem::remove(*file->fileCachePath() + ".small.jpg");
    open({file}, 0);
    const std::size_t before = albumPictures().size();
    viewer->saveToPhotosAlbum();
    ASSERT_TRUE(runUntil([&] { return !alert().empty(); }));
    EXPECT_EQ(alert(), c.alert);
    std::vector<std::string> after = albumPictures();
    // The album grows by one picture only when something was saved.
    ASSERT_EQ(after.size(), before + (c.savedWidth ? 1 : 0));
    if (c.savedWidth) {
      auto saved = UIImageContents::imageWithContentsOfFile(after.back());
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->pixelWidth(), c.savedWidth);
    }
    dismissAlerts();
  }
}

TEST_F(PhotoViewControllerActionsTest, TheAlbumSaysSavedOnlyWhenItTookAPicture) {
  // A received "picture" that is no picture, then an album the user closed to the app.
  auto broken = receivedPicture("b", "broken.png");
  // Three bytes that are no image replace the received PNG body.
  WriteFileMakingFolders(*broken->fileCachePath(), Data{'n', 'o', 't'});
  open({broken}, 0, true);
  viewer->saveToPhotosAlbum();
  ASSERT_TRUE(runUntil([&] { return !alert().empty(); }));
  EXPECT_EQ(alert(), "保存失败/保存失败");
  EXPECT_TRUE(albumPictures().empty());
  dismissAlerts();

  open({ownPicture("view.png")}, 0);
  // The override stands for an album the user closed to the app.
  Settings::setOverride(kAssetsLibraryDeniedSetting.name, "1");
  viewer->saveToPhotosAlbum();
  ASSERT_TRUE(runUntil([&] { return !alert().empty(); }));
  EXPECT_EQ(alert(), "保存失败/保存失败");
  EXPECT_TRUE(albumPictures().empty());
}

TEST_F(PhotoViewControllerActionsTest, SavingIntoTheOwnDiskReadsEachRefusal) {
  const std::uint64_t folder = disk->addFolder("10001", 0, "Inbox");
  CacheModel& cache = CacheModel::cacheModel();
  // Cached listings are keyed by "1_" and the MD5 of the dir_id request parameters.
  auto listingKey = [](std::uint64_t dir) {
    return "1_" +
           Hash::md5WithString(Static::stringFromDictionary({{"dir_id", std::to_string(dir)}}));
  };
  // Listings are seeded for the target folder and for 7, the parent passed to the chooser. After
  // the save, both entries must be gone.
  for (std::uint64_t dir : {folder, std::uint64_t{7}}) {
    cache.setCacheData(Value("listing"), listingKey(dir), kCacheServiceApi);
  }
  cache.flush();
  open({sharedPicture()}, 0);
  viewer->selectDestinationFolder();
  choose(folder, 7);
  ASSERT_TRUE(runUntil([&] { return panel() == "保存成功"; }));
  cache.flush();
  EXPECT_FALSE(cache.getCacheFromKey(listingKey(folder), kCacheServiceApi));
  EXPECT_FALSE(cache.getCacheFromKey(listingKey(7), kCacheServiceApi));

  struct Refusal {
    long code;
    std::string panel;
  };
  // Codes 1, 6 and 909 share one message. An unknown code such as 55 shows the server's err_msg
  // after a fixed prefix.
  const Refusal refusals[] = {
      {1, "保存失败/系统繁忙"},         {6, "保存失败/系统繁忙"},
      {909, "保存失败/系统繁忙"},       {3, "保存失败/文件不存在"},
      {4, "保存失败/同名的文件已存在"}, {7, "保存失败/空间不足,请申请扩容, 或者清理您的回收站"},
      {802, "保存失败/文件不提供分享"}, {40308, "保存失败/操作过于频繁，请稍后重试"},
      {55, "保存失败/未知错误: odd"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.code);
    // Only the next request to this path gets the scripted reply. Each refusal is scripted again
    // before each save.
    service.scriptNextReply("/?m=file&a=save_file_to_my_box",
                            DevFault::answer(200, "{\"err_code\":" + std::to_string(refusal.code) +
                                                      ",\"err_msg\":\"odd\"}"));
    viewer->saveToLumra();
    ASSERT_TRUE(runUntil([&] { return panel() == refusal.panel; })) << panel();
  }
  // A dropped connection gives the network failure panel instead of a refusal.
  service.scriptNextReply("/?m=file&a=save_file_to_my_box", DevFault::reset());
  viewer->saveToLumra();
  ASSERT_TRUE(runUntil([&] { return panel() == "操作失败/请检查网络连接"; })) << panel();

  // An error of no known kind ends the saving panel too.
  service.scriptNextReply("/?m=file&a=save_file_to_my_box", DevFault::stall(5));
  viewer->saveToLumra();
  ASSERT_TRUE(runUntil([&] { return panel() == "正在保存"; }));
  // A 404 error from NSURLErrorDomain matches no known kind and ends with the bare failure panel.
  // The stalled request is then cancelled.
  viewer->engineRequestDidFailWithError(*viewer->engine, Error{"NSURLErrorDomain", 404, {}});
  EXPECT_EQ(panel(), "操作失败");
  viewer->engine->cancel();
}

TEST_F(PhotoViewControllerActionsTest, TheRecommendationReadsItsRefusals) {
  open({sharedPicture()}, 0);
  viewer->sendMurmo();
  ASSERT_TRUE(runUntil([&] { return panel() == "Murmo发送成功"; }));
  // The status names the shared file and ends with its hot file link.
  EXPECT_EQ(disk->statuses("10001"),
            (std::vector<std::string>{
                "我刚在@Lumra 发现了一个很不错的文件\"Shared notes.txt\"，推荐你也来看看！"
                "https://lumra.example/s/abc"}));
  struct Refusal {
    std::string body;
    std::string panel;
  };
  // An empty body scripts nothing, so the real service answers the repeated identical status, and
  // the viewer shows the repeat message. Code 10013 gives its own message, and any other code
  // gives the generic failure.
  const Refusal refusals[] = {
      {"", "Murmo内容重复"},
      {"{\"err_code\":10013,\"err_msg\":\"no user\"}", "您尚未开通YaxoMurmo服务"},
      {"{\"err_code\":3,\"err_msg\":\"other\"}", "发送失败"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.panel);
    // Lets the previous send finish before the next one starts.
    runPendingWork();
    if (!refusal.body.empty()) {
      service.scriptNextReply("/murmo/statuses/update", DevFault::answer(200, refusal.body));
    }
    viewer->sendMurmo();
    ASSERT_TRUE(runUntil([&] { return panel() == refusal.panel; })) << panel();
  }
}

TEST_F(PhotoViewControllerActionsTest, AnExpiredSignInRepeatsTheSaveButNotTheRecommendation) {
  const std::uint64_t folder = disk->addFolder("10001", 0, "Inbox");
  open({sharedPicture()}, 0);
  viewer->selectDestinationFolder();
  // Expiring the tokens between opening the chooser and choosing makes the save meet an expired
  // sign-in.
  disk->expireTokens();
  choose(folder);
  ASSERT_TRUE(runUntil([&] { return panel() == "正在重新登录"; }));
  ASSERT_TRUE(runUntil([&] { return panel() == "保存成功"; })) << panel();
  runPendingWork();
  // The copy exists now: one more save finds its name taken.
  viewer->saveToLumra();
  ASSERT_TRUE(runUntil([&] { return panel() == "保存失败/同名的文件已存在"; })) << panel();

  disk->expireTokens();
  // Counts requests served at the status endpoint, so a repeated attempt would show up as more
  // than one.
  const std::uint64_t postsBefore = service.requestsServed("/murmo/statuses/update");
  viewer->sendMurmo();
  ASSERT_TRUE(runUntil([&] { return panel() == "正在重新登录"; }));
  ASSERT_TRUE(runUntil([&] { return panel().empty(); }));
  runPendingWork();
  // Only the first attempt reached the endpoint, and after signing in again the post is not
  // repeated, so no status exists.
  EXPECT_EQ(service.requestsServed("/murmo/statuses/update"), postsBefore + 1);
  EXPECT_TRUE(disk->statuses("10001").empty());
}

TEST_F(PhotoViewControllerActionsTest, EachUploadOfAReceivedFileGetsItsOwnCopy) {
  // Two different received files with one name, and a name that climbs out of its folder.
  auto first = receivedPicture("a", "same.png", 10);
  auto second = receivedPicture("b", "same.png", 20);
  // The third name tries to climb out of its folder. Its copy must still land inside the temporary
  // folder under the last part of the name.
  auto climbing = receivedPicture("c", "../../escape.png", 30);
  open({first, second, climbing}, 0, true);
  std::vector<std::string> copies;
  for (std::size_t page = 0; page < 3; ++page) {
    viewer->file = viewer->fileListData[page];
    viewer->selectDestinationFolder();
    // Chooses folder 9 inside folder 5, and the queued task names both, so both listings can be
    // cleared.
    choose(9, 5);
    EXPECT_EQ(panel(), "添加到上传队列成功");
    ASSERT_EQ(handed.size(), page + 1);
    const std::string& line = handed.back();
    // The recorded line is "upload <url> 9 <task>". Cutting the seven characters of "upload " from
    // the front and this tail from the back leaves the URL.
    const std::string tail = " 9 " + Static::taskOfClearDirsCache({"9", "5"});
    ASSERT_GT(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    std::optional<NSURL> url = NSURL::URLWithString(line.substr(7, line.size() - 7 - tail.size()));
    ASSERT_TRUE(url && url->path());
    copies.push_back(*url->path());
    nav->dismissModalViewControllerAnimated(false);
  }
  const std::string tmp = NSTemporaryDirectory();
  for (std::size_t i = 0; i < copies.size(); ++i) {
    SCOPED_TRACE(copies[i]);
    EXPECT_TRUE(PathStaysInside(tmp, copies[i]));
    EXPECT_EQ(LastPathComponent(copies[i]), i < 2 ? "same.png" : "escape.png");
    auto picture = UIImageContents::imageWithContentsOfFile(copies[i]);
    ASSERT_TRUE(picture);
    ASSERT_TRUE(picture->CGImage());
    // The first byte is the red channel: 10, 20 and 30 for the three pages, so each copy holds the
    // body of its own file.
    EXPECT_EQ(picture->CGImage()->data()[0], 10 * (i + 1)) << "each copy holds its own file";
  }
  EXPECT_NE(copies[0], copies[1]);

  // A name that is no file name queues nothing.
  viewer->file = receivedPicture("d", "..");
  viewer->selectDestinationFolder();
  choose(9);
  EXPECT_EQ(panel(), "添加到上传队列失败");
  EXPECT_EQ(handed.size(), 3u);
}

TEST_F(PhotoViewControllerActionsTest, OpenInOffersThePagesOwnFile) {
  // Installs an app that opens png and jpg files, so the "open in" menu finds a reader.
  UIDocumentInteractionController::installApplication({"Viewer", {"png", "jpg"}});
  auto first = ownPicture("one.png");
  auto second = ownPicture("two.png");
  // Only the second page loses its full copy. It can be handed off only through its display copy.
  std::filesystem::remove(*second->fileCachePath());
  open({first, second}, 0);
  viewer->presentOptionsMenu();
  ASSERT_TRUE(viewer->docController);
  EXPECT_EQ(viewer->docController->name, "one.png");
  ASSERT_TRUE(viewer->docController->chooseApplication("Viewer"));

  // Turning the page without animation and running pending work makes the second file current
  // before the menu opens again.
  viewer->moveToPhotoAtIndex(1, false);
  runPendingWork();
  viewer->presentOptionsMenu();
  EXPECT_EQ(viewer->docController->name, "two.png");
  ASSERT_TRUE(viewer->docController->chooseApplication("Viewer"));
  auto handoffs = UIDocumentInteractionController::handoffs();
  ASSERT_EQ(handoffs.size(), 2u);
  EXPECT_EQ(handoffs[0].path, *first->fileCachePath());
  EXPECT_EQ(handoffs[1].path, *second->fileCachePath() + ".small.jpg")
      << "only the display copy of the second page is there";

  // Resetting removes the installed app. The menu then shows the no-reader alert and keeps no
  // document controller.
  UIDocumentInteractionController::resetForTesting();
  viewer->moveToPhotoAtIndex(0, false);
  runPendingWork();
  viewer->presentOptionsMenu();
  EXPECT_EQ(alert(), "/没有检测到可用的阅读器.");
  EXPECT_FALSE(viewer->docController);
}

}  // namespace
}  // namespace lumra::test
