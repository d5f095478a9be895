/*
 * Tests the reader's toolbar actions: the favourites star, the share sheet chosen by the file's
 * kind and source, saving another user's shared file into a chosen folder, posting a Murmo
 * recommendation, queueing a local file for upload, and opening the file in another app. Each test
 * opens a reader through open() on a file that ownFile() puts on the in-process server or that
 * sharedFile() builds by hand. It then taps toolbar items and answers sheets and alerts through
 * Driver. Results are read through panel(), the reply cache, the shared DownloadManager and the
 * recorded document handoffs. SetUp and TearDown reset those shared singletons, so favourites and
 * handoffs do not carry over between tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser/DownloadManager.h"
#include "browser/FolderSelectionViewController.h"
#include "browser/ReaderTextViewController.h"
#include "browser/ReaderWebViewController.h"
#include "core/CacheModel.h"
#include "core/MBProgressHUD.h"
#include "core/OrphanedCall.h"
#include "core/Static.h"
#include "foundation/Hash.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIDocumentInteractionController.h"
#include "platform/UIKit/UIImage.h"
#include "tests/browser/ReaderTestSupport.h"

namespace lumra::test {
namespace {

// The toolbar actions of a reader showing a text file of the demo user, or another user's
// shared file, against the in-process disk service.
class ReaderActionsTest : public ReaderTest {
 protected:
  // The shared download manager and the document interaction state are reset before each test and
  // again after it, so no favourite or handoff from another test is counted.
  void SetUp() override {
    ReaderTest::SetUp();
    installBrowser(ShellServices::shared());
    DownloadManager::resetSharedForTesting();
    UIDocumentInteractionController::resetForTesting();
  }
  void TearDown() override {
    // Leftover sheets and alerts are dismissed through their cancel buttons, without animation,
    // before the reader is dropped.
    for (const auto& sheet : UIActionSheet::visibleActionSheets()) {
      sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
    }
    for (const auto& alert : UIAlertView::visibleAlertViews()) {
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    }
    reader.reset();
    UIDocumentInteractionController::resetForTesting();
    DownloadManager::resetSharedForTesting();
    ReaderTest::TearDown();
  }

  // A reader of file, shown and fetched.
  template <typename Reader = ReaderTextViewController>
  void open(const std::shared_ptr<File>& file, bool directly = false) {
    // The reader class is a template parameter, so the same helper opens text and web readers.
    // showDirectly is set before show().
    reader = std::make_shared<Reader>();
    reader->file = file;
    reader->showDirectly = directly;
    show(reader);
    ASSERT_TRUE(runUntil([&] { return shown(*reader); }));
  }
  // A file of the demo user on the server, with the four bytes "plan" as content.
  std::shared_ptr<File> ownFile(const std::string& name = "Plan.txt") {
    return serverFile(name, Data{'p', 'l', 'a', 'n'});
  }
  // Another user's shared file as the hot list shows it.
  std::shared_ptr<File> sharedFile(const std::string& name = "Shared notes.txt") {
    // The length, SHA1 and MD5 come from the one-byte content, and cacheCopy puts that content in
    // the local cache, so the reader can show it without a transfer. The hot file's url is what a
    // recommendation appends to its text.
    auto file = std::make_shared<File>();
    file->fileId = 201;
    file->fileName = name;
    file->fileSource = FileSourceShared;
    Data content{'s'};
    file->fileLength = content.size();
    file->fileSHA1 = readerSha1Hex(content);
    file->fileMD5 = Hash::md5WithData(content);
    file->fileExt = File::loadFileExt();
    cacheCopy(*file, content);
    file->hotFile = std::make_shared<HotFile>();
    file->hotFile->url = "https://lumra.example/s/abc";
    return file;
  }
  // Empty when no panel is up or the panel has finished; otherwise the label, plus "/" and the
  // details when there are any, as in "保存失败/同名的文件已存在".
  std::string panel() const {
    if (!reader->hud || reader->hud->isFinished()) return "";
    std::string details = reader->hud->detailsLabelText();
    return reader->hud->labelText() + (details.empty() ? "" : "/" + details);
  }
  // The title and the buttons of the share sheet, after a tap on the share button.
  std::vector<std::string> sheet() {
    // Reads the topmost visible sheet: its title first, which is empty for several sheets, then
    // every button title in order.
    std::vector<std::string> out;
    auto sheets = UIActionSheet::visibleActionSheets();
    if (sheets.empty()) return out;
    out.push_back(sheets.back()->title);
    for (long i = 0; i < sheets.back()->numberOfButtons(); ++i) {
      out.push_back(sheets.back()->buttonTitleAtIndex(i));
    }
    return out;
  }
  // Chooses the folder as the chooser would, with `parent` as the chosen folder's entry.
  std::shared_ptr<FolderSelectionViewController> chooser() {
    // The chooser is presented modally in its own navigation stack over nav; null when nothing is
    // presented or its top screen is another type.
    auto stack = std::dynamic_pointer_cast<UINavigationController>(nav->presentedViewController());
    if (!stack) return nullptr;
    return std::dynamic_pointer_cast<FolderSelectionViewController>(stack->topViewController());
  }
  void choose(std::uint64_t dirId, const std::shared_ptr<File>& parent) {
    auto shown = chooser();
    ASSERT_TRUE(shown);
    // Calls the reader's delegate method directly, as the chooser does when a folder is picked,
    // with "x" as the folder name.
    reader->folderSelectionViewControllerDidFinishSelectWithInfo(*shown, {dirId, "x", parent});
  }
  // Waits until the chooser has listed its folders and their listing is in the reply cache, so
  // that nothing it stores can land after a save has cleared the listings.
  void waitChooserListed() {
    ASSERT_TRUE(chooser());
    ASSERT_TRUE(runUntil([&] { return !chooser()->listContent.empty(); }));
    // Writes the cache out so that the chooser's stored listing is in place before a test plants
    // or checks entries.
    CacheModel::cacheModel().flush();
  }

  // The reply-cache key of a folder's listing.
  static std::string listingKey(std::uint64_t dir) {
    // The reply-cache key of a listing is "1_" followed by the MD5 of the string made from the
    // single parameter dir_id. Tests use it to plant listings and to check that a save removed
    // them.
    return "1_" +
           Hash::md5WithString(Static::stringFromDictionary({{"dir_id", std::to_string(dir)}}));
  }

  // Held as the base type so one helper serves both reader classes; TearDown releases it.
  std::shared_ptr<ReaderViewController> reader;
};

TEST_F(ReaderActionsTest, TheStarAddsAndRemovesTheFavourite) {
  // The panel's life is its own delay and fade on the clock, whatever else the machine runs;
  // the file is shown from the cache, with no transfer to wait for.
  ScopedVirtualClock clock;
  // The virtual clock makes the panel's delay and fade depend only on Driver::advance.
  std::shared_ptr<File> file = ownFile();
  cacheCopy(*file, Data{'p', 'l', 'a', 'n'});
  open(file);
  // The first tap adds the file to favourites. It shows a text-only panel without dimming,
  // switches the star image and queues no download because the file is already cached.
  ASSERT_TRUE(Driver::tapBarButtonItem(reader->favoritesItem()));
  EXPECT_EQ(panel(), "收藏成功");
  EXPECT_EQ(reader->hud->mode(), MBProgressHUDModeText);
  EXPECT_FALSE(reader->hud->dimBackground);
  EXPECT_EQ(reader->favoritesItem()->image->name, "star_fav.png");
  ASSERT_EQ(DownloadManager::shared()->favoritesList().size(), 1u);
  EXPECT_TRUE(DownloadManager::shared()->queue().operations().empty()) << "nothing queued";
  // Half a second shown, then its fade.
  Driver::advance(0.5 + MBProgressHUD::kAnimationDuration - 0.05);
  EXPECT_EQ(panel(), "收藏成功");
  Driver::advance(0.1);
  EXPECT_FALSE(reader->hud) << "the text goes by itself";

  // The second tap removes the favourite and switches the star image back.
  ASSERT_TRUE(Driver::tapBarButtonItem(reader->favoritesItem()));
  EXPECT_EQ(panel(), "取消收藏成功");
  EXPECT_EQ(reader->favoritesItem()->image->name, "star_unfav.png");
  EXPECT_TRUE(DownloadManager::shared()->favoritesList().empty());
}

TEST_F(ReaderActionsTest, TheShareSheetDependsOnTheFile) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<File>()> file;
    bool directly;
    std::vector<std::string> sheet;
  };
  // A local file shown directly offers only upload. A shared file offers save and recommendation,
  // plus save to the album for a picture. The user's own file gets the titled sheet of four share
  // ways.
  const std::vector<Case> cases = {
      {"local file", [&] { return ownFile("local.txt"); }, true, {"", "上传到Lumra", "取消"}},
      {"shared picture",
       [&] { return sharedFile("view.png"); },
       false,
       {"", "保存到我的Lumra", "发Murmo推荐", "保存到相册", "取消"}},
      {"shared text",
       [&] { return sharedFile(); },
       false,
       {"", "保存到我的Lumra", "发Murmo推荐", "取消"}},
      {"own file",
       [&] { return ownFile(); },
       false,
       {"请选择文件分享方式", "分享到Murmo", "私信分享", "电子邮件", "手机短信", "取消"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.file(), c.directly);
    // The second tap comes while shareActionLock is set, so it opens no second sheet.
    ASSERT_TRUE(Driver::tapBarButtonItem(reader->shareItem()));
    ASSERT_TRUE(Driver::tapBarButtonItem(reader->shareItem()));
    EXPECT_EQ(UIActionSheet::visibleActionSheets().size(), 1u) << "the second tap is ignored";
    EXPECT_EQ(sheet(), c.sheet);
    ASSERT_TRUE(Driver::pressAlertButton("取消"));
    // The lock is released once the sheet is cancelled, so the next case can open its own sheet.
    EXPECT_TRUE(runUntil([&] { return !reader->shareActionLock; })) << "cleared on dismissal";
  }
}

TEST_F(ReaderActionsTest, SavingASharedFileClearsTheChosenListingsAndRetriesAfterSignIn) {
  const std::uint64_t folder = disk->addFolder("10001", 0, "Inbox");
  CacheModel& cache = CacheModel::cacheModel();
  // Stored listings of the chosen folder and of the root, 0, which a successful save must remove.
  for (std::uint64_t dir : {folder, std::uint64_t{0}}) {
    cache.setCacheData(Value("listing"), listingKey(dir), kCacheServiceApi);
  }
  cache.flush();
  open(sharedFile());
  ASSERT_TRUE(Driver::tapBarButtonItem(reader->shareItem()));
  ASSERT_TRUE(Driver::pressAlertButton("保存到我的Lumra"));
  waitChooserListed();
  // The sign-in has expired meanwhile: the save signs in again and is sent once more.
  disk->expireTokens();
  choose(folder, nullptr);
  ASSERT_TRUE(runUntil([&] { return panel() == "正在重新登录"; }));
  ASSERT_TRUE(runUntil([&] { return panel() == "保存成功"; }));
  cache.flush();
  EXPECT_FALSE(cache.getCacheFromKey(listingKey(folder), kCacheServiceApi));
  EXPECT_FALSE(cache.getCacheFromKey(listingKey(0), kCacheServiceApi));

  // The same file saved again into the same folder is refused as a duplicate; the service's reason
  // follows the slash.
  choose(folder, nullptr);
  ASSERT_TRUE(runUntil([&] { return panel() == "保存失败/同名的文件已存在"; }));
}

// The reader goes while its save waits (a sign-out, another file in the tablet's pane): its
// panel goes with it, and the save, answered later, still clears the listings it changed.
TEST_F(ReaderActionsTest, ASaveWhoseReaderWentStillClearsTheChosenListings) {
  const std::uint64_t folder = disk->addFolder("10001", 0, "Inbox");
  CacheModel& cache = CacheModel::cacheModel();
  open(sharedFile());
  ASSERT_TRUE(Driver::tapBarButtonItem(reader->shareItem()));
  ASSERT_TRUE(Driver::pressAlertButton("保存到我的Lumra"));
  waitChooserListed();
  // Planted only after the chooser has listed, so its own stored listing cannot overwrite them.
  for (std::uint64_t dir : {folder, std::uint64_t{0}}) {
    cache.setCacheData(Value("listing"), listingKey(dir), kCacheServiceApi);
  }
  cache.flush();
  // The service holds the save's answer for 600 s, so the reader can be dropped while the call
  // waits.
  service.scriptNextReply("/?m=file&a=save_file_to_my_box", DevFault::stall(600));
  choose(folder, nullptr);
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  ASSERT_TRUE(runUntil([&] { return panel() == "正在保存"; }));

  // The reader leaves the stack and the test drops its pointer. Its panel goes with it, and the
  // waiting call is left as one orphaned call.
  nav->setViewControllers({std::make_shared<UIViewController>()}, false);
  reader.reset();
  runPendingWork();
  EXPECT_FALSE(Driver::findViewOfType<MBProgressHUD>());
  EXPECT_EQ(OrphanedCall::count(), 1u);

  // Once released, the orphaned call completes and still clears both listings, with no panel shown
  // anywhere.
  service.releaseStalls();
  ASSERT_TRUE(runUntil([] { return OrphanedCall::count() == 0; }));
  cache.flush();
  EXPECT_FALSE(cache.getCacheFromKey(listingKey(folder), kCacheServiceApi));
  EXPECT_FALSE(cache.getCacheFromKey(listingKey(0), kCacheServiceApi));
  EXPECT_FALSE(Driver::findViewOfType<MBProgressHUD>());
}

TEST_F(ReaderActionsTest, TheRecommendationIsPostedOnceAndItsRefusalsRead) {
  open(sharedFile("view.png"));
  ASSERT_TRUE(Driver::tapBarButtonItem(reader->shareItem()));
  ASSERT_TRUE(Driver::pressAlertButton("发Murmo推荐"));
  ASSERT_TRUE(runUntil([&] { return panel() == "Murmo发送成功"; }));
  // The status posted for user 10001 is the fixed text with the file name in quotes, followed by
  // the hot file's url.
  EXPECT_EQ(
      disk->statuses("10001"),
      (std::vector<std::string>{"我刚在@Lumra 发现了一个很不错的文件\"view.png\"，推荐你也来看看！"
                                "https://lumra.example/s/abc"}));
  runPendingWork();
  // Sending the same text again gets the repeat refusal.
  reader->sendMurmo();
  ASSERT_TRUE(runUntil([&] { return panel() == "Murmo内容重复"; }));

  // The next answer carries err_code 10013, which the reader shows as 您尚未开通YaxoMurmo服务.
  service.scriptNextReply("/murmo/statuses/update",
                          DevFault::answer(200, "{\"err_code\":10013,\"err_msg\":\"no user\"}"));
  reader->sendMurmo();
  ASSERT_TRUE(runUntil([&] { return panel() == "您尚未开通YaxoMurmo服务"; }));
}

TEST_F(ReaderActionsTest, UploadOfALocalFileGoesToTheUploadList) {
  std::vector<std::string> handed;
  // Records what the reader hands to the upload list as "path dirId task".
  ShellServices::shared().uploadFromWIFITransferWithFilePath =
      [&](const std::string& path, std::uint64_t dirId, const std::string& task) {
        handed.push_back(path + " " + std::to_string(dirId) + " " + task);
      };
  auto file = ownFile("local.txt");
  open(file, true);
  ASSERT_TRUE(Driver::tapBarButtonItem(reader->shareItem()));
  ASSERT_TRUE(Driver::pressAlertButton("上传到Lumra"));
  auto parent = std::make_shared<File>();
  parent->dirParentId = 5;
  // The parent's dirParentId 5 and the chosen folder 9 both go into the cache-clearing task handed
  // with the upload.
  choose(9, parent);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], *file->fileCachePath() + " 9 " + Static::taskOfClearDirsCache({"9", "5"}));
  EXPECT_EQ(panel(), "已添加到上传队列");

  // With no upload hook, choosing queues nothing, so the reader keeps the panel it already had.
  ShellServices::shared().uploadFromWIFITransferWithFilePath = nullptr;
  std::shared_ptr<MBProgressHUD> shownBefore = reader->hud;
  choose(9, nullptr);
  EXPECT_EQ(reader->hud, shownBefore) << "nothing was queued, so nothing is announced";
}

TEST_F(ReaderActionsTest, OpenInOffersTheDisplayCopyOrSaysNoAppTakesIt) {
  // The bundled error.png gives the photo real image bytes.
  std::ifstream png(*NSBundle::mainBundle()->pathForResource("error", "png"), std::ios::binary);
  Data content((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  auto file = serverFile("photo.png", content);
  open<ReaderWebViewController>(file);
  // The installed app accepts only jpg, so the original png could not be handed to it.
  UIDocumentInteractionController::installApplication({"Viewer", {"jpg"}});
  // Only the display copy is left.
  { std::ofstream(*file->fileCachePath() + ".small.jpg") << "jpeg"; }
  std::filesystem::remove(*file->fileCachePath());
  ASSERT_TRUE(Driver::tapBarButtonItem(reader->actionItem()));
  ASSERT_TRUE(reader->docController);
  EXPECT_EQ(reader->docController->name, "photo.png");
  ASSERT_TRUE(reader->docController->isMenuVisible());
  ASSERT_TRUE(reader->docController->chooseApplication("Viewer"));
  ASSERT_EQ(UIDocumentInteractionController::handoffs().size(), 1u);
  EXPECT_EQ(UIDocumentInteractionController::handoffs()[0].path,
            *file->fileCachePath() + ".small.jpg");

  // No installed app takes a text file, so the action shows the no-reader alert and creates no
  // controller.
  open(ownFile("Plan.txt"));
  ASSERT_TRUE(Driver::tapBarButtonItem(reader->actionItem()));
  ASSERT_EQ(UIAlertView::visibleAlertViews().size(), 1u);
  EXPECT_EQ(UIAlertView::visibleAlertViews()[0]->message, "没有检测到可用的阅读器.");
  EXPECT_FALSE(reader->docController);
}

}  // namespace
}  // namespace lumra::test
