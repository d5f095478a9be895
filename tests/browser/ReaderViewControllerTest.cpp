/*
 * Drives the reader screens end to end against a scripted file service. Each test builds a server
 * file, and may cache it or script stalls and faults for its address and body requests. It then
 * shows a web or image reader and polls with runUntil until the screen reaches its shown or failed
 * state. Assertions read the reader's bar items and status views, the favourites and usage
 * recorders, and the application's opened URLs. The last two tests build the download and fail
 * status views and the loading animation directly, with a virtual clock, and use no fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser/LoadingDocView.h"
#include "browser/OpenFile.h"
#include "browser/ReaderImageViewController.h"
#include "browser/ReaderWebViewController.h"
#include "core/DetailViewController.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UIToolbar.h"
#include "tests/browser/ReaderTestSupport.h"

namespace lumra::test {
namespace {

// Names the shared ReaderTest fixture for this suite; service, favourites, usage, nav, sandbox,
// show and the shown and failed helpers used below come from it.
class ReaderScreenTest : public ReaderTest {};

TEST_F(ReaderScreenTest, PassesThroughWaitingAndDownloadingToShown) {
  Data content = DataFromString("%PDF-1.4 a small document\n");
  auto file = serverFile("Doc.pdf", content);
  // Marking the file a favourite is what gives the star image and the single favourite status
  // expected at the end.
  favourites->favourites.push_back(file->fileId);
  // Hold the address reply, then the body, to see each state.
  service.scriptNextReply("/?m=file&a=get_file_info", DevFault::stall(10));
  // The second stall is on the body path keyed by the file's SHA1, so the downloading state can be
  // checked before any bytes arrive.
  service.scriptNextReply("/s3/" + *file->fileSHA1, DevFault::stall(10));
  auto reader = std::make_shared<ReaderWebViewController>();
  reader->file = file;
  show(reader);

  // Created: nothing of the file, all three items disabled, the star of a favourite.
  EXPECT_FALSE(reader->actionItem()->enabled);
  EXPECT_FALSE(reader->favoritesItem()->enabled);
  EXPECT_EQ(reader->favoritesItem()->image->name, "star_fav.png");
  EXPECT_EQ(reader->title(), "Doc.pdf");
  EXPECT_EQ(reader->navigationItem()->backBarButtonItem->title, "返回");
  // Waiting.
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  EXPECT_FALSE(reader->readerDownloadView->hidden);
  EXPECT_TRUE(reader->readerDownloadView->activityIndicatorView->isAnimating());
  EXPECT_TRUE(reader->readerDownloadView->progressView->hidden);
  EXPECT_EQ(reader->readerDownloadView->fileNameLabel->text, "Doc.pdf");
  EXPECT_FALSE(reader->refreshItem()->enabled);
  EXPECT_FALSE(reader->shareItem()->enabled);
  // The idle timer stays disabled while the reader waits on the download.
  EXPECT_TRUE(UIApplication::sharedApplication().idleTimerDisabled);
  // Downloading.
  service.releaseStalls();
  // Releasing lets the address reply through; the progress bar appearing marks the move to
  // downloading, when share is enabled but action still is not.
  ASSERT_TRUE(runUntil([&] { return !reader->readerDownloadView->progressView->hidden; }));
  EXPECT_FALSE(reader->readerDownloadView->activityIndicatorView->isAnimating());
  EXPECT_TRUE(reader->shareItem()->enabled);
  EXPECT_FALSE(reader->actionItem()->enabled);
  // Shown: the document loads in the web view, which runs the tap script.
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  service.releaseStalls();
  // Shown alone is not enough here: the wait also needs an idle web view and at least one
  // evaluated script, so the check of the last script below has something to read.
  ASSERT_TRUE(runUntil([&] {
    return shown(*reader) && !reader->webView->isLoading() &&
           !reader->webView->evaluatedScripts().empty();
  }));
  EXPECT_FALSE(reader->webView->hidden);
  EXPECT_EQ(reader->webView->evaluatedScripts().back(), ReaderWebViewController::kTapScript);
  EXPECT_TRUE(reader->actionItem()->enabled);
  EXPECT_TRUE(reader->favoritesItem()->enabled);
  EXPECT_FALSE(reader->refreshItem()->enabled);
  // A successful open records one status of 1 against the file id.
  EXPECT_EQ(favourites->statuses,
            (std::vector<std::pair<std::uint64_t, std::int32_t>>{{file->fileId, 1}}));
  // The usage event carries the lower-cased extension, here pdf.
  EXPECT_EQ(usage->events(), (std::vector<std::string>{"hot_share_file_open_success=pdf"}));
}

TEST_F(ReaderScreenTest, FailureThenRetryEndsShownWithStatusOne) {
  Data content = DataFromString("<html><body>page</body></html>");
  auto file = serverFile("page.html", content);
  // A 500 on the body request drives the reader to its failed state with the download message, and
  // refresh becomes enabled for a retry.
  service.scriptNextReply("/s3/" + *file->fileSHA1, DevFault::answer(500, "busy"));
  auto reader = std::make_shared<ReaderWebViewController>();
  reader->file = file;
  show(reader);
  ASSERT_TRUE(runUntil([&] { return failed(*reader); }));
  EXPECT_EQ(reader->readerFailView->msgTitle->text, "文件下载失败");
  EXPECT_EQ(reader->readerFailView->msgContent->text, "请尝试重新下载");
  EXPECT_TRUE(reader->refreshItem()->enabled);
  EXPECT_TRUE(reader->readerDownloadView->hidden);

  // Only the next reply was scripted, so the retry's request gets the normal body and the file is
  // shown.
  ASSERT_TRUE(Driver::tapBarButtonItem(reader->refreshItem()));
  ASSERT_TRUE(runUntil([&] { return shown(*reader); }));
  EXPECT_TRUE(reader->readerFailView->hidden);
  // Statuses are kept in order: 2 from the failed attempt, then 1 from the retry that showed the
  // file.
  EXPECT_EQ(favourites->statuses, (std::vector<std::pair<std::uint64_t, std::int32_t>>{
                                      {file->fileId, 2}, {file->fileId, 1}}));
}

TEST_F(ReaderScreenTest, AMissingFileSaysItWasDeleted) {
  auto file = serverFile("gone.doc", DataFromString("doc"));
  // An id the scripted service has no record of; the reader reports the file as deleted rather
  // than as a plain download failure.
  file->fileId = 999999;
  auto reader = std::make_shared<ReaderWebViewController>();
  reader->file = file;
  show(reader);
  ASSERT_TRUE(runUntil([&] { return failed(*reader); }));
  EXPECT_EQ(reader->readerFailView->msgContent->text, "您下载的文件不存在，可能已经被删除");
}

TEST_F(ReaderScreenTest, OpenEventsCarryTheLowerCasedExtension) {
  struct Case {
    std::string name;
    std::string event;
  };
  // Each case checks how the extension becomes the event suffix: a.PDF gives pdf, lower-cased;
  // README, with no dot, gives other; x., with a dot and nothing after it, gives an empty suffix.
  for (const Case& c : {Case{"a.PDF", "hot_share_file_open_success=pdf"},
                        Case{"README", "hot_share_file_open_success=other"},
                        Case{"x.", "hot_share_file_open_success="}}) {
    SCOPED_TRACE(c.name);
    Data content = DataFromString("content of " + c.name);
    auto file = serverFile(c.name, content);
    // With the content already cached, the reader can open without a download.
    cacheCopy(*file, content);
    // Clearing per case keeps the one expected event from mixing with the previous case's event.
    usage->clear();
    auto reader = std::make_shared<ReaderWebViewController>();
    reader->file = file;
    show(reader);
    ASSERT_TRUE(runUntil([&] { return !usage->events().empty(); }));
    EXPECT_EQ(usage->events(), (std::vector<std::string>{c.event}));
  }
}

TEST_F(ReaderScreenTest, ALocalFileShownDirectlyHasNoRefreshAndNoFavourite) {
  Data content = DataFromString("<p>received over Wi-Fi</p>");
  auto file = serverFile("local.html", content);
  cacheCopy(*file, content);
  // Zeroing the counters here lets the final check prove that showing the file directly served no
  // request at all.
  service.resetCounters();
  auto reader = std::make_shared<ReaderWebViewController>();
  reader->file = file;
  reader->showDirectly = true;
  show(reader);
  // With showDirectly the refresh item is null, not just disabled.
  EXPECT_FALSE(reader->refreshItem());
  ASSERT_TRUE(runUntil([&] { return shown(*reader); }));
  // Favourite stays disabled for a file shown directly, even once it is shown, while share and
  // action are enabled.
  EXPECT_FALSE(reader->favoritesItem()->enabled);
  EXPECT_TRUE(reader->shareItem()->enabled);
  EXPECT_TRUE(reader->actionItem()->enabled);
  EXPECT_EQ(service.requestsServed(), 0u);
}

TEST_F(ReaderScreenTest, OnATabletTheReaderFillsTheDetailPaneWithRefreshAndClose) {
  // Sets up the split view so openFile places the reader in the shared detail controller.
  showTabletSplit();
  auto detail = ShellServices::shared().detailViewController.lock();

  Data content = DataFromString("<p>tablet</p>");
  auto file = serverFile("tablet.html", content);
  file->fileExt = File::loadFileExt();
  // openFile returns a base controller pointer; the cast checks that an html file gets the web
  // reader.
  auto reader = std::dynamic_pointer_cast<ReaderWebViewController>(openFile(file, {file}));
  ASSERT_TRUE(reader);
  EXPECT_EQ(detail->childViewController(), reader);
  ASSERT_TRUE(runUntil([&] { return shown(*reader); }));
  auto item = detail->navigationItem()->rightBarButtonItem;
  ASSERT_TRUE(item && item->customView);
  auto bar = std::dynamic_pointer_cast<UIToolbar>(item->customView);
  ASSERT_TRUE(bar);
  // The detail pane's right item is a 160 by 44 toolbar of five items, with refresh third and
  // close fifth.
  EXPECT_EQ(bar->frame().size, CGSizeMake(160, 44));
  ASSERT_EQ(bar->items().size(), 5u);
  EXPECT_EQ(bar->items()[2], reader->refreshItem());
  EXPECT_EQ(bar->items()[4]->title, "关闭");
  // Taps never hide the bars on a tablet.
  EXPECT_FALSE(reader->webView->simulateNavigation(*NSURL::URLWithString("lumra:touch:tapped"),
                                                   UIWebViewNavigationTypeOther));
  EXPECT_FALSE(reader->barHidden);
  // Sending the close item's action empties the detail pane.
  ASSERT_TRUE(bar->items()[4]->sendAction());
  EXPECT_FALSE(detail->childViewController());
}

TEST_F(ReaderScreenTest, TheWebReaderDecidesEveryNavigation) {
  Data content = DataFromString("<p>links</p>");
  auto file = serverFile("links.html", content);
  cacheCopy(*file, content);
  auto reader = std::make_shared<ReaderWebViewController>();
  reader->file = file;
  show(reader);
  ASSERT_TRUE(runUntil([&] { return shown(*reader) && !reader->webView->isLoading(); }));
  // The loaded cache URL is the reference: a refused navigation must leave the request at it, and
  // a reload of it must load.
  const std::string cached = reader->webView->request()->absoluteString();

  struct Case {
    std::string url;
    UIWebViewNavigationType type;
    bool loads;
    bool opened;
  };
  // A file URL inside the sandbox's Documents folder that is not the cached file; a clicked link
  // to it is neither loaded nor passed to the application.
  const std::string other =
      NSURL::fileURLWithPath(sandbox.root() + "/Documents/secret.sqlite")->absoluteString();
  // Clicked http, https (in any letter case) and mailto links go to the application and are not
  // loaded. Unclicked navigations, the reader's own scheme, other files and ftp are dropped. Only
  // about:blank and a reload of the cached page load.
  const std::vector<Case> cases = {
      {"https://lumra.example/page", UIWebViewNavigationTypeLinkClicked, false, true},
      {"HTTP://lumra.example/", UIWebViewNavigationTypeLinkClicked, false, true},
      {"mailto:someone@lumra.example", UIWebViewNavigationTypeLinkClicked, false, true},
      // Not asked for by the user: refused and not opened.
      {"https://lumra.example/popup", UIWebViewNavigationTypeOther, false, false},
      {"lumra:touch:tapped", UIWebViewNavigationTypeOther, false, false},
      {"lumra:other", UIWebViewNavigationTypeOther, false, false},
      {other, UIWebViewNavigationTypeLinkClicked, false, false},
      {"ftp://lumra.example/x", UIWebViewNavigationTypeLinkClicked, false, false},
      {"about:blank", UIWebViewNavigationTypeOther, true, false},
      {cached, UIWebViewNavigationTypeReload, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Counting opened URLs before and after each case keeps the check independent of earlier
    // cases.
    const std::size_t openedBefore = UIApplication::sharedApplication().openedURLs().size();
    EXPECT_EQ(reader->webView->simulateNavigation(*NSURL::URLWithString(c.url), c.type), c.loads);
    const auto& opened = UIApplication::sharedApplication().openedURLs();
    EXPECT_EQ(opened.size() - openedBefore, c.opened ? 1u : 0u);
    if (!c.loads) {
      EXPECT_EQ(reader->webView->request()->absoluteString(), cached);
    }
  }
}

TEST_F(ReaderScreenTest, ATapTogglesTheBarsOnAPhoneAndUnsupportedFilesFail) {
  Data content = DataFromString("binary stuff");
  // A cached zip sends the reader straight to the unsupported-format failure without a download.
  auto file = serverFile("archive.zip", content);
  cacheCopy(*file, content);
  auto reader = std::make_shared<ReaderWebViewController>();
  reader->file = file;
  show(reader);
  ASSERT_TRUE(runUntil([&] { return failed(*reader); }));
  EXPECT_EQ(reader->readerFailView->msgTitle->text, "不支持此文件格式");
  EXPECT_EQ(reader->readerFailView->msgContent->text, "请尝试用第三方应用打开");
  // The action item stays enabled on this failure.
  EXPECT_TRUE(reader->actionItem()->enabled);

  // On a phone the tap URL toggles the bars: the first tap hides the reader's bars, the navigation
  // bar and the status bar, and the second brings them back.
  const NSURL tap = *NSURL::URLWithString("lumra:touch:tapped");
  reader->webView->simulateNavigation(tap, UIWebViewNavigationTypeOther);
  EXPECT_TRUE(reader->barHidden);
  EXPECT_TRUE(nav->navigationBarHidden());
  EXPECT_TRUE(UIApplication::sharedApplication().statusBarHidden());
  reader->webView->simulateNavigation(tap, UIWebViewNavigationTypeOther);
  EXPECT_FALSE(reader->barHidden);
  EXPECT_FALSE(nav->navigationBarHidden());
}

TEST_F(ReaderScreenTest, TheImageReaderShowsThePictureFittedAndATapHidesTheBars) {
  // The bundle's error.png gives real PNG bytes, whose decoded size the check below expects to be
  // 140 by 140.
  std::ifstream png(*NSBundle::mainBundle()->pathForResource("error", "png"), std::ios::binary);
  Data content((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  auto file = serverFile("pic.png", content);
  auto reader = std::make_shared<ReaderImageViewController>();
  reader->file = file;
  show(reader);
  // image becomes non-null once the download has finished and the picture is decoded.
  ASSERT_TRUE(runUntil([&] { return reader->image != nullptr; }));
  EXPECT_EQ(reader->image->size, CGSizeMake(140, 140));
  // Fitted means the scroll view starts at its minimum zoom.
  EXPECT_DOUBLE_EQ(reader->imageScrollView->zoomScale(), reader->imageScrollView->minimumZoomScale);
  // Showing the picture also writes a small JPEG and an icon PNG beside the cached file.
  EXPECT_TRUE(std::filesystem::exists(*file->fileCachePath() + ".small.jpg"));
  EXPECT_TRUE(std::filesystem::exists(*file->fileCachePath() + ".icon.png"));
  // A tap on the scroll view toggles the bars in the same way as the web reader's tap URL.
  ASSERT_TRUE(Driver::tap(reader->imageScrollView));
  EXPECT_TRUE(reader->barHidden);
  EXPECT_TRUE(nav->navigationBarHidden());
  ASSERT_TRUE(Driver::tap(reader->imageScrollView));
  EXPECT_FALSE(reader->barHidden);
}

TEST_F(ReaderScreenTest, TheImageReaderSavesThePictureToTheAlbumOnceItIsHere) {
  std::ifstream png(*NSBundle::mainBundle()->pathForResource("error", "png"), std::ios::binary);
  Data content((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  auto file = serverFile("pic.png", content);
  // Stalling the body keeps the cache empty for the first press.
  service.scriptNextReply("/s3/" + *file->fileSHA1, DevFault::stall(10));
  auto reader = std::make_shared<ReaderImageViewController>();
  reader->file = file;
  show(reader);
  // Each press opens a new sheet while the last one's dismissal may still be running (the
  // reader's lock keeps a user from doing that); all of them are unhooked before the reader
  // goes, or a late dismissal would call the freed reader.
  std::vector<std::shared_ptr<UIActionSheet>> sheets;
  // Declared after reader and sheets, so its destructor runs before either is destroyed and clears
  // each sheet's delegate while the reader still exists.
  struct Unhook {
    std::vector<std::shared_ptr<UIActionSheet>>& sheets;
    ~Unhook() {
      for (auto& sheet : sheets) sheet->delegate = nullptr;
    }
  } unhook{sheets};
  // Builds a sheet with the reader as delegate and the lock held, then presses index 1, the
  // save-to-album button; handling the press must release the lock.
  auto pressSave = [&] {
    // Resetting alerts first means the alert read next belongs to this press.
    UIAlertView::resetForTesting();
    auto sheet =
        std::make_shared<UIActionSheet>("", reader.get(), "取消", std::nullopt,
                                        std::vector<std::string>{"分享到Murmo", "保存到相册"});
    sheets.push_back(sheet);
    reader->shareSheet = sheet;
    reader->shareActionLock = true;
    sheet->showInView(reader->view());
    ASSERT_TRUE(sheet->pressButtonAtIndex(1));
    EXPECT_FALSE(reader->shareActionLock);
  };
  auto alertText = [&]() -> std::string {
    // Returns none when no alert appears within the wait, so a missing alert fails the comparison
    // instead of indexing an empty list.
    if (!runUntil([] { return !UIAlertView::visibleAlertViews().empty(); })) return "none";
    auto alert = UIAlertView::visibleAlertViews()[0];
    return alert->title + "|" + alert->message;
  };
  auto saved = [] { return ALAssetsLibrary::assetsInAlbum(ALAssetsGroupSavedPhotosName); };

  // While the body is held nothing is in the cache: nothing to save yet.
  ASSERT_TRUE(runUntil([&] { return service.stalledCount() == 1; }));
  pressSave();
  // An empty title with the waiting message, and no asset added.
  EXPECT_EQ(alertText(), "|还没有下载完成, 请稍候...");
  EXPECT_TRUE(saved().empty());
  service.releaseStalls();
  ASSERT_TRUE(runUntil([&] { return reader->image != nullptr; }));

  // Each save is a new newest photo of the album, a JPEG of the picture shown.
  pressSave();
  EXPECT_EQ(alertText(), "|保存成功!");
  pressSave();
  EXPECT_EQ(alertText(), "|保存成功!");
  ASSERT_EQ(saved().size(), 2u);
  // Index 1 is the second save, which the album names IMG_0002.JPG.
  EXPECT_EQ(saved()[1]->defaultRepresentation()->filename(), "IMG_0002.JPG");
  EXPECT_EQ(saved()[1]->type(), ALAssetTypePhoto);
  auto photo =
      UIImageContents::imageWithContentsOfFile(saved()[1]->defaultRepresentation()->path());
  ASSERT_TRUE(photo && photo->CGImage());
  // The saved JPEG has the size of the picture the reader shows.
  EXPECT_EQ(photo->size(), reader->image->size);

  // A library that refuses the app gets nothing, and the reader does not call it saved.
  Settings::setOverride(kAssetsLibraryDeniedSetting.name, "1");
  pressSave();
  // The refusal shows a failure alert with both a title and a message, and the album keeps its two
  // assets.
  EXPECT_EQ(alertText(), "保存失败|保存失败");
  Settings::setOverride(kAssetsLibraryDeniedSetting.name, "0");
  EXPECT_EQ(saved().size(), 2u);
}

TEST(ReaderStatusViewTest, LayoutsSitRelativeToTheMiddle) {
  // A 320 by 400 frame puts the middle at y 200, the base that each layout shifts down.
  ReaderDownloadView download(CGRectMake(0, 0, 320, 400));
  ReaderFailView fail(CGRectMake(0, 0, 320, 400));
  struct Case {
    void (ReaderDownloadView::*downloadLayout)();
    void (ReaderFailView::*failLayout)();
    CGFloat shift;
  };
  // Each case pairs one kind of layout for both views with its downward shift: 0, 25, 32, and 57,
  // which is 25 plus 32.
  for (const Case& c :
       {Case{&ReaderDownloadView::setSubViewFrame, &ReaderFailView::setSubViewFrame, 0},
        Case{&ReaderDownloadView::setSubViewFrameUpdate, &ReaderFailView::setSubViewFrameUpdate,
             25},
        Case{&ReaderDownloadView::setSubViewFrameFullScreen,
             &ReaderFailView::setSubViewFrameFullScreen, 32},
        Case{&ReaderDownloadView::setSubViewFrameFullScreenUpdate,
             &ReaderFailView::setSubViewFrameFullScreenUpdate, 57}}) {
    SCOPED_TRACE(c.shift);
    (download.*c.downloadLayout)();
    (fail.*c.failLayout)();
    // For the update layout m is 225, so the name label sits at y 161, the icon at 97 and the fail
    // title at 225.
    const CGFloat m = 200 + c.shift;
    // The x positions centre each view in the 320 width: 32+256+32 for the label, 128+64+128 for
    // the icon and 90+140+90 for the fail picture.
    EXPECT_EQ(download.fileNameLabel->frame(), CGRectMake(32, m - 64, 256, 64));
    EXPECT_EQ(download.progressView->frame(), CGRectMake(64, m, 192, 9));
    EXPECT_EQ(download.fileIconImageView->frame(), CGRectMake(128, m - 128, 64, 64));
    EXPECT_EQ(download.activityIndicatorView->frame(), CGRectMake(150, m - 6, 20, 20));
    EXPECT_EQ(fail.failImageView->frame(), CGRectMake(90, m - 140, 140, 140));
    EXPECT_EQ(fail.msgTitle->frame(), CGRectMake(0, m, 320, 32));
    EXPECT_EQ(fail.msgContent->frame(), CGRectMake(0, m + 32, 320, 24));
  }
  EXPECT_EQ(download.fileNameLabel->lineBreakMode, UILineBreakModeMiddleTruncation);
  EXPECT_TRUE(fail.failImageView->image);
}

TEST(ReaderStatusViewTest, TheLoadingAnimationStepsEveryThirdOfASecond) {
  // The virtual clock moves time only when told; runPendingWork then runs the work that is due by
  // that time.
  ScopedVirtualClock clock;
  auto loading = std::make_shared<LoadingDocView>(CGRectMake(6, 6, 24, 24));
  // Returns the 1-based index of the one visible frame, 0 when none is visible and -1 when more
  // than one is.
  auto shownFrame = [&]() -> int {
    int shown = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      if (!loading->frames()[i]->hidden) shown = shown ? -1 : static_cast<int>(i + 1);
    }
    return shown;
  };
  loading->startAnimation();
  // At 0.29 seconds no step has fired, so no frame shows.
  clock.advance(0.29);
  runPendingWork();
  EXPECT_EQ(shownFrame(), 0);
  std::vector<int> seen;
  // Steps at 0.59, 0.89, 1.19, 1.49 and 1.79 seconds show frames 1 to 4 and then wrap back to 1.
  for (int step = 0; step < 5; ++step) {
    clock.advance(0.3);
    runPendingWork();
    seen.push_back(shownFrame());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 1}));
  // Stopping hides every frame.
  loading->stopAnimation();
  EXPECT_EQ(shownFrame(), 0);
  // Restarting continues from the frame after the last one shown, so the first step shows frame 2,
  // not 1.
  loading->startAnimation();
  clock.advance(0.3);
  runPendingWork();
  EXPECT_EQ(shownFrame(), 2);
}

}  // namespace
}  // namespace lumra::test
