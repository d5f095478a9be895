/*
 * Tests the photo page that shows one picture, starting with two static helpers: thumbnail sizing
 * and turning a server reply into a File. The page's load path is then tested under a fixture that
 * starts a signed-in development service and disk service. A load goes from setPhoto and loadImage
 * (or loadLargerPreview and setUrlPath) to a file-info call, a download on its own thread, a
 * cached display copy ending in .small.jpg, and finally setImage, which tells the counting
 * delegate. Each test spins the run loop until a condition holds, then checks the image size,
 * urlPath, the retry button, the progress view and how many requests were served.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "browser/DownloadOperation.h"
#include "core/AppDelegate.h"
#include "core/File.h"
#include "core/HotFile.h"
#include "core/LumraEngine.h"
#include "core/LumraUtil.h"
#include "core/Static.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "photoviewer/Photo.h"
#include "photoviewer/PhotoLocator.h"
#include "photoviewer/TTPhotoView.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIProgressView.h"
#include "tests/photoviewer/PhotoTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// Counts imageViewDidLoadImage calls so a test can check how many times the page reported a loaded
// picture.
class CountingDelegate : public TTImageViewDelegate {
 public:
  int loaded = 0;
  void imageViewDidLoadImage(TTPhotoView&, UIImage&) override { ++loaded; }
};

// The view is there and not hidden.
bool shows(const std::shared_ptr<UIView>& view) { return view && !view->hidden; }

// Builds a UIImage of the given pixel size from a one-colour PNG; only its size matters to the
// tests that use it.
std::shared_ptr<UIImage> SolidImage(std::size_t w, std::size_t h) {
  auto contents = UIImageContents::imageWithData(test::SolidPNG(w, h, 10, 20, 30));
  return UIImage::imageWithContents(contents);
}

TEST(TTPhotoViewStaticTest, ThumbnailsFitOneHundredPoints) {
  struct Case {
    std::size_t w, h;
    CGSize expected;
  };
  // Each case scales the longer side to 100 and keeps the aspect ratio: 400x200 halves to 100x50,
  // and 50x80 is enlarged by 100/80 = 1.25 to 62.5x100, so small pictures grow too.
  for (const Case& c :
       {Case{400, 200, {100, 50}}, Case{50, 80, {62.5, 100}}, Case{300, 300, {100, 100}}}) {
    auto image = SolidImage(c.w, c.h);
    ASSERT_NE(image, nullptr);
    auto fitted = TTPhotoView::thumbnailImage(*image);
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(fitted->size, c.expected) << c.w << "x" << c.h;
  }
}

TEST(TTPhotoViewStaticTest, RepliesNamingAFileOutsideTheCacheMakeNoFile) {
  const std::string sha1(40, 'a');
  // Builds a complete file-info reply, optionally dropping one key, so each required key can be
  // removed in turn; name and sha1 are parameters because bad values of either must be refused.
  auto reply = [&](const char* drop, const char* name, const std::string& hash) {
    Value::Dictionary data{{"id", Value(7)},      {"length", Value(1024)},
                           {"md5", Value("m")},   {"sha1", Value(hash)},
                           {"name", Value(name)}, {"s3_url", Value("https://s3/x")}};
    if (drop) data.erase(drop);
    return Value(data);
  };
  auto file = TTPhotoView::fileFromReply(reply(nullptr, "a.jpg", sha1), false);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->fileId, 7u);
  EXPECT_EQ(file->fileLength, 1024u);
  EXPECT_EQ(file->fileName, "a.jpg");
  EXPECT_EQ(file->fileSource, FileSourceOwn);
  // Removing any one of the six keys makes fileFromReply return null rather than a partly filled
  // File.
  for (const char* key : {"id", "length", "md5", "sha1", "name", "s3_url"}) {
    EXPECT_EQ(TTPhotoView::fileFromReply(reply(key, "a.jpg", sha1), false), nullptr) << key;
  }
  EXPECT_EQ(TTPhotoView::fileFromReply(reply(nullptr, "../a.jpg", sha1), false), nullptr);
  EXPECT_EQ(TTPhotoView::fileFromReply(reply(nullptr, "a/b.jpg", sha1), false), nullptr);
  EXPECT_EQ(TTPhotoView::fileFromReply(reply(nullptr, "a.jpg", "../../etc"), false), nullptr);
  // A public file counts "byte" as its length and carries its share's details.
  Value shared = reply("length", "a.jpg", sha1);
  Value::Dictionary& fields = *shared.dictionary();
  fields.set("byte", Value(9));
  fields.set("type", Value("jpg"));
  fields.set("size", Value("9 Bytes"));
  fields.set("vuid", Value(3001));
  fields.set("cid", Value("12"));
  fields.set("ctime", Value("1350000000"));
  fields.set("cname", Value("风景"));
  fields.set("title", Value("海边"));
  fields.set("share", Value(42));
  fields.set("url", Value("https://s.example/u1"));
  fields.set("uid", Value("88001"));
  // With the shared flag the File gets FileSourceShared and a HotFile. vuid feeds HotFile::uid
  // while uid feeds murmoUid, and numbers such as share 42 become the string "42".
  auto hot = TTPhotoView::fileFromReply(shared, true);
  ASSERT_NE(hot, nullptr);
  EXPECT_EQ(hot->fileLength, 9u);
  EXPECT_EQ(hot->fileSource, FileSourceShared);
  EXPECT_EQ(hot->fileType, "jpg");
  EXPECT_EQ(hot->fileSize, "9 Bytes");
  ASSERT_TRUE(hot->hotFile);
  const HotFile& details = *hot->hotFile;
  EXPECT_EQ(details.uid, "3001");
  EXPECT_EQ(details.cid, "12");
  EXPECT_EQ(details.ctime, "1350000000");
  EXPECT_EQ(details.cname, "风景");
  EXPECT_EQ(details.title, "海边");
  EXPECT_EQ(details.share, "42");
  EXPECT_EQ(details.url, "https://s.example/u1");
  EXPECT_EQ(details.murmoUid, "88001");
}

// Starts the development service signed in with a disk service, and provides one 320x480 page
// wired to the counting delegate.
class TTPhotoViewTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    ASSERT_TRUE(test::StartSignedIn(service_, disk_));
    page_.delegate = &delegate_;
  }
  // Undoes SetUp in reverse: the delegate is detached and the page's loads stopped before the
  // service is stopped.
  void TearDown() override {
    page_.delegate = nullptr;
    page_.stopLoading();
    test::StopSignedIn(service_);
    test::UIKitTest::TearDown();
  }

  std::string cachePath(const std::string& name) const {
    return Static::documentsPath() + "/userdata/10001/cache/files/s/" + name;
  }
  // The large locator points at name.small.jpg and the small one at name.thumb.png. The size is
  // left as CGSizeZero, so the page takes it from the loaded image.
  std::shared_ptr<Photo> photo(std::uint64_t fid, const std::string& name) {
    PhotoLocator large{fid, true, cachePath(name + ".small.jpg"), std::nullopt};
    PhotoLocator small{fid, false, cachePath(name + ".thumb.png"), std::nullopt};
    return std::make_shared<Photo>(large.JSONRepresentation(), small.JSONRepresentation(),
                                   CGSizeZero, name);
  }

  // Declared first, so it is built before and destroyed after every other member.
  test::TempSandbox sandbox_;
  DevService service_;
  std::shared_ptr<DiskService> disk_ = std::make_shared<DiskService>();
  CountingDelegate delegate_;
  TTPhotoView page_{CGRectMake(0, 0, 320, 480)};
};

TEST_F(TTPhotoViewTest, ACachedDisplayCopyShowsWithoutAnyCall) {
  // The display copy is on disk before the load, so it is served from the cache and the service
  // sees no request.
  test::WriteFileMakingFolders(cachePath("a.jpg.small.jpg"), test::SolidPNG(400, 300, 1, 2, 3));
  auto shown = photo(5, "a.jpg");
  page_.setPhoto(shown);
  // The false argument asks for a cache-only look-up; it succeeds because the copy is already on
  // disk.
  EXPECT_TRUE(page_.loadLargerPreview(false));
  EXPECT_EQ(page_.urlPath(), "documents://userdata/10001/cache/files/s/a.jpg.small.jpg");
  ASSERT_NE(page_.image(), nullptr);
  EXPECT_EQ(page_.image()->size, CGSizeMake(400, 300));
  // The Photo started at CGSizeZero and took its size from the loaded image.
  EXPECT_EQ(shown->size(), CGSizeMake(400, 300));
  EXPECT_EQ(delegate_.loaded, 1);
  // The same address again loads nothing; nil changes nothing.
  page_.setUrlPath(page_.urlPath());
  page_.setUrlPath(std::nullopt);
  EXPECT_EQ(delegate_.loaded, 1);
  EXPECT_FALSE(page_.isLoading());
  EXPECT_EQ(service_.requestsServed(), 0u);
  // Nothing cached for the thumbnail: the cache-only look-up declines it.
  EXPECT_FALSE(page_.loadVersion(TTPhotoVersionSmall, false));
}

TEST_F(TTPhotoViewTest, OnlyTheLargeVersionTellsTheDelegate) {
  // setImage on the small version does not count; the same call on the large version counts once
  // and marks the page loaded.
  page_.setPhoto(photo(5, "b.jpg"));
  page_.photoVersion = TTPhotoVersionSmall;
  page_.setImage(SolidImage(10, 10));
  EXPECT_EQ(delegate_.loaded, 0);
  page_.photoVersion = TTPhotoVersionLarge;
  page_.setImage(SolidImage(10, 10));
  EXPECT_EQ(delegate_.loaded, 1);
  EXPECT_TRUE(page_.isLoaded());
}

TEST_F(TTPhotoViewTest, AReplyMissingAKeyOffersARetry) {
  // The reply carries only id and name, which fileFromReply refuses, so the load ends on the retry
  // button instead of a download.
  disk_->addAction("file", "get_file_info", true, [](DiskService::Call&) {
    DiskService::Reply reply;
    reply.data = Value(Value::Dictionary{{"id", Value(5)}, {"name", Value("c.jpg")}});
    return reply;
  });
  page_.setPhoto(photo(5, "c.jpg"));
  page_.loadImage();
  // runUntil runs the run loop until the condition holds or the time limit passes; ASSERT stops
  // the test if it never holds.
  ASSERT_TRUE(
      test::runUntil([&] { return page_.errorButton() && !page_.errorButton()->hidden; }, 20));
  EXPECT_EQ(page_.errorButton()->tag, TTPhotoView::kErrorButtonTag);
  EXPECT_EQ(page_.errorButton()->frame().size, CGSizeMake(182, 40));
  // One request, the file-info call: no download was started.
  EXPECT_EQ(service_.requestsServed(), 1u);
}

TEST_F(TTPhotoViewTest, ANewPhotoStopsTheOldLoads) {
  test::WriteFileMakingFolders(cachePath("d.png"), test::SolidPNG(20, 20, 9, 9, 9));
  // Suspending the main queue keeps the url load waiting, so the second setPhoto has to cancel it
  // before it ever runs.
  TTURLRequestQueue::mainQueue().setSuspended(true);
  page_.setPhoto(photo(6, "d.jpg"));
  page_.setUrlPath(service_.url("/never-loaded.png"));
  page_.setPhoto(photo(7, "e.jpg"));
  TTURLRequestQueue::mainQueue().setSuspended(false);
  // Gives the resumed queue a moment to start any leftover load; the result is ignored because
  // nothing is expected to start.
  test::runUntil([] { return TTURLRequestQueue::mainQueue().totalLoading() > 0; }, 0.3);
  test::runPendingWork();
  EXPECT_EQ(page_.image(), nullptr);
  EXPECT_EQ(service_.requestsServed(), 0u);
  EXPECT_FALSE(page_.isLoading());
}

TEST_F(TTPhotoViewTest, AFullDownloadShowsTheDisplayCopy) {
  const Data content = test::SolidPNG(1600, 800, 40, 50, 60);
  // addFile stores the bytes on the development disk and returns the id the page asks for.
  const std::uint64_t fid = disk_->addFile("10001", 0, "big.png", content);
  page_.setPhoto(photo(fid, "big.png"));
  page_.loadImage();
  ASSERT_TRUE(test::runUntil([&] { return page_.downloadThread() != nullptr; }, 20));
  // Kept so the thread can be joined after the page has switched to the display copy.
  std::shared_ptr<NSThread> thread = page_.downloadThread();
  ASSERT_TRUE(test::runUntil([&] { return page_.urlPath().ends_with(".small.jpg"); }, 20));
  // Joining the thread lets its last steps finish before the checks below.
  thread->waitUntilFinished();
  EXPECT_TRUE(page_.urlPath().starts_with("documents://userdata/10001/cache/files/"))
      << page_.urlPath();
  // The transfer left the progress view at 1.0 and hidden.
  ASSERT_NE(page_.progressView(), nullptr) << "the transfer showed its progress";
  EXPECT_TRUE(page_.progressView()->hidden);
  EXPECT_FLOAT_EQ(page_.progressView()->progress(), 1.0f);
  ASSERT_NE(page_.image(), nullptr);
  // The display copy's longest side is 1024.
  EXPECT_EQ(page_.image()->size, CGSizeMake(1024, 512));
  EXPECT_EQ(delegate_.loaded, 1);
  EXPECT_TRUE(!page_.errorButton() || page_.errorButton()->hidden);
  // The operation is released once the download ends.
  EXPECT_EQ(page_.downloadOperation(), nullptr);
}

TEST_F(TTPhotoViewTest, AWholeCopyWithoutAGoodDisplayCopyShowsThePicture) {
  // The full picture reached its cache, and then the app was killed (or the disk was full)
  // before its display copy was written whole.
  struct Case {
    const char* name;
    std::optional<Data> displayCopy;
  };
  const Data notAPicture = {'<', 'h', 't', 'm', 'l', '>'};
  for (const Case& c :
       {Case{"missing", std::nullopt}, Case{"not a picture", notAPicture}, Case{"empty", Data{}}}) {
    SCOPED_TRACE(c.name);
    // Adding the name's first letter to the blue value gives each case different bytes, hence a
    // different SHA-1 and cache path.
    const Data content = test::SolidPNG(1600, 800, 40, 50, 60 + c.name[0]);
    File file;
    file.fileName = std::string("kept-") + c.name + ".png";
    // The File is built by hand with the id and SHA-1 the disk knows, so fileCachePath gives the
    // path the page will look in.
    file.fileId = disk_->addFile("10001", 0, *file.fileName, content);
    file.fileSHA1 = test::Sha1Hex(content);
    const std::string copy = file.fileCachePath().value_or("");
    ASSERT_FALSE(copy.empty());
    test::WriteFileMakingFolders(copy, content);
    if (c.displayCopy) test::WriteFileMakingFolders(copy + ".small.jpg", *c.displayCopy);
    // Counts body downloads before the load, so the test can show afterwards that the cached whole
    // copy was used instead of a new fetch.
    const std::size_t bodiesBefore = disk_->bodyRequests().size();
    CountingDelegate heard;
    TTPhotoView page(CGRectMake(0, 0, 320, 480));
    page.delegate = &heard;

    page.setPhoto(PhotoForFile(file, false));
    page.loadImage();
    // Waits for any end state (loaded, a status message or the retry button); the checks below
    // require it to be the loaded one.
    ASSERT_TRUE(test::runUntil(
        [&] { return page.isLoaded() || shows(page.statusLabel()) || shows(page.errorButton()); },
        30));
    ASSERT_NE(page.image(), nullptr);
    EXPECT_EQ(page.image()->size, CGSizeMake(1024, 512));
    EXPECT_EQ(heard.loaded, 1);
    EXPECT_FALSE(shows(page.statusLabel()));
    EXPECT_FALSE(shows(page.errorButton()));
    EXPECT_EQ(disk_->bodyRequests().size(), bodiesBefore) << "the whole copy is not fetched again";
    // The missing or unusable display copy has been rewritten as a decodable picture.
    auto remade = UIImageContents::imageWithContentsOfFile(copy + ".small.jpg");
    ASSERT_NE(remade, nullptr);
    EXPECT_NE(remade->CGImage(), nullptr);
    // This page and delegate are destroyed at the end of each pass, so the delegate is cleared and
    // the download thread joined first.
    page.delegate = nullptr;
    if (std::shared_ptr<NSThread> thread = page.downloadThread()) thread->waitUntilFinished();
  }
}

TEST_F(TTPhotoViewTest, ADisplayCopyThatCannotBeMadeIsAFailureShownOnce) {
  struct Case {
    const char* name;
    Data content;
    bool folderInItsPlace;
    bool retryOffered;
  };
  const std::vector<Case> cases = {
      // Nothing can be removed or written there: the page tells the failed load once.
      {"a folder in the display copy's place", test::SolidPNG(300, 200, 5, 6, 7), true, false},
      // The fetch succeeds but no display copy can be drawn: the retry is offered.
      {"a whole copy that is not a picture", Data{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'},
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File file;
    // Different names per case give different cache paths.
    file.fileName = std::string(c.folderInItsPlace ? "folder" : "text") + ".png";
    file.fileId = disk_->addFile("10001", 0, *file.fileName, c.content);
    file.fileSHA1 = test::Sha1Hex(c.content);
    const std::string copy = file.fileCachePath().value_or("");
    test::WriteFileMakingFolders(copy, c.content);
    if (c.folderInItsPlace) std::filesystem::create_directory(copy + ".small.jpg");
    TTPhotoView page(CGRectMake(0, 0, 320, 480));
    page.setPhoto(PhotoForFile(file, false));
    page.loadImage();
    // Waits for either failure sign; runPendingWork then lets queued follow-up work run, so a
    // second report would show here.
    ASSERT_TRUE(
        test::runUntil([&] { return shows(page.statusLabel()) || shows(page.errorButton()); }, 30));
    test::runPendingWork();
    EXPECT_FALSE(page.isLoaded());
    // The retry button appears only for the picture that cannot be drawn; the folder case stopped
    // on the status label.
    EXPECT_EQ(shows(page.errorButton()), c.retryOffered);
    EXPECT_FALSE(page.isLoading());
    if (std::shared_ptr<NSThread> thread = page.downloadThread()) thread->waitUntilFinished();
  }
}

TEST_F(TTPhotoViewTest, AFullPictureOfOtherBytesIsRefusedAndTheRetryShowsTheFile) {
  const Data content = test::SolidPNG(1200, 600, 70, 80, 90);
  const Data other = test::SolidPNG(1200, 600, 200, 10, 10);
  // Same length, so only the content hash can tell the two bodies apart.
  ASSERT_EQ(content.size(), other.size());
  File file;
  file.fileName = "other.png";
  file.fileId = disk_->addFile("10001", 0, *file.fileName, content);
  file.fileSHA1 = test::Sha1Hex(content);
  const std::string copy = file.fileCachePath().value_or("");
  // One answer of the announced length carrying another picture.
  service_.scriptNextReply("/s3/", DevFault::answer(200, std::string(other.begin(), other.end())));
  page_.setPhoto(PhotoForFile(file, false));
  page_.loadImage();
  ASSERT_TRUE(
      test::runUntil([&] { return page_.errorButton() && !page_.errorButton()->hidden; }, 30));
  EXPECT_EQ(page_.image(), nullptr);
  // Neither the refused bytes nor a display copy made from them stay in the cache.
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(copy + ".small.jpg"));

  // The retry, with the storage host answering normally, shows the file's own picture.
  page_.reload();
  ASSERT_TRUE(test::runUntil([&] { return page_.isLoaded(); }, 30));
  EXPECT_EQ(page_.image()->size, CGSizeMake(1024, 512));
  std::shared_ptr<const UIImageContents> shown =
      UIImageContents::imageWithContentsOfFile(copy + ".small.jpg");
  ASSERT_NE(shown, nullptr);
  CGImageRef pixels = shown->CGImage();
  ASSERT_NE(pixels, nullptr);
  // The first pixel byte is compared with the file's red value of 70 (the other picture's is 200);
  // the tolerance of 8 allows for the JPEG display copy.
  EXPECT_NEAR(pixels->data()[0], 70, 8) << "the file's red, not the other picture's";
}

TEST_F(TTPhotoViewTest, AFailedDownloadOffersARetry) {
  // The storage address names a body the storage host does not have.
  const std::string sha1(40, 'b');
  // The info reply is complete and well formed, but s3_url points at a path with no body, so the
  // failure comes from the download itself.
  disk_->addAction("file", "get_file_info", true, [&](DiskService::Call&) {
    DiskService::Reply reply;
    reply.data = Value(Value::Dictionary{{"id", Value(8)},
                                         {"length", Value(10)},
                                         {"md5", Value("m")},
                                         {"sha1", Value(sha1)},
                                         {"name", Value("gone.png")},
                                         {"s3_url", Value(service_.url("/s3/" + sha1))}});
    return reply;
  });
  page_.setPhoto(photo(8, "gone.png"));
  page_.loadImage();
  ASSERT_TRUE(test::runUntil([&] { return page_.downloadThread() != nullptr; }, 20));
  std::shared_ptr<NSThread> thread = page_.downloadThread();
  ASSERT_TRUE(
      test::runUntil([&] { return page_.errorButton() && !page_.errorButton()->hidden; }, 20));
  thread->waitUntilFinished();
  EXPECT_EQ(page_.image(), nullptr);
  // The operation is released after the failure as well.
  EXPECT_EQ(page_.downloadOperation(), nullptr);
}

TEST_F(TTPhotoViewTest, AStoppedDownloadNeverReachesTheReusedPage) {
  const Data content = test::SolidPNG(64, 64, 1, 1, 1);
  const std::uint64_t fid = disk_->addFile("10001", 0, "late.png", content);
  // The next storage request stalls, so the download is still running when the page gets a new
  // photo.
  service_.scriptNextReply("/s3/", DevFault::stall(20));
  page_.setPhoto(photo(fid, "late.png"));
  page_.loadImage();
  ASSERT_TRUE(test::runUntil([&] { return service_.stalledCount() > 0; }, 20));
  std::shared_ptr<NSThread> thread = page_.downloadThread();
  ASSERT_NE(thread, nullptr);
  const std::string before = page_.urlPath();
  // A different id, so the new photo is not the one being downloaded; setPhoto drops the operation
  // at once.
  page_.setPhoto(photo(fid + 1000, "other.png"));
  EXPECT_EQ(page_.downloadOperation(), nullptr);
  // Releasing the stall lets the old thread finish; its result must not reach the page, which now
  // shows another photo.
  service_.releaseStalls();
  thread->waitUntilFinished();
  test::runPendingWork();
  EXPECT_EQ(page_.image(), nullptr);
  // The old address stays until the next load; the display copy never replaced it.
  EXPECT_EQ(page_.urlPath(), before);
  EXPECT_TRUE(!page_.errorButton() || page_.errorButton()->hidden);
}

}  // namespace
}  // namespace lumra
