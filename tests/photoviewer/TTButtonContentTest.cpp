/*
 * Tests `TTButtonContent`, which turns a JSON `PhotoLocator` into a thumbnail image for a view. A
 * `.thumb.png` file already at the locator's path is shown at once with no request. Otherwise the
 * server's "file/view_thumb" action is asked for an address, the picture is loaded from it, and
 * the thumbnail is saved under the locator's path. The fixture starts a signed-in `DevService`
 * with an in-process `DiskService` and makes the per-file cache folder. Helpers build locators,
 * record each thumbnail call's parameters and add pictures whose SHA-1 forms the default thumbnail
 * address. The last test drives the favourites grid to check that oversized thumbnails are held
 * and stored at their drawn size.
 */
#include <gtest/gtest.h>

#include "core/AppDelegate.h"
#include "core/File.h"
#include "core/LumraEngine.h"
#include "core/LumraUtil.h"
#include "core/Static.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "photoviewer/PhotoLocator.h"
#include "photoviewer/TTButtonContent.h"
#include "photoviewer/TTThumbView.h"
#include "photoviewer/TTThumbsTableViewCell.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "photoviewer/ThumbsViewController.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UIView.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/photoviewer/PhotoTestSupport.h"
#include "tests/support/PNGRows.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

class TTButtonContentTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    ASSERT_TRUE(test::StartSignedIn(service_, disk_));
    // The per-file cache folder, as File makes it.
    NSFileManager::defaultManager().createDirectoryAtPath(
        Static::documentsPath() + "/userdata/10001/cache/files/s", true);
  }
  void TearDown() override {
    test::StopSignedIn(service_);
    test::UIKitTest::TearDown();
  }

  std::string thumbPath(const std::string& name) const {
    return Static::documentsPath() + "/userdata/10001/cache/files/s/" + name + ".thumb.png";
  }
  // A small locator carries the fid and the thumbnail path; "share" is set to "1" only for shared
  // files.
  std::string smallLocator(std::uint64_t fid, const std::string& name, bool shared = false) {
    PhotoLocator locator;
    locator.fid = fid;
    locator.path = thumbPath(name);
    if (shared) locator.share = "1";
    return locator.JSONRepresentation();
  }
  // Records API 36's parameters and answers with `answer` (the real address when empty).
  void recordThumbCalls(std::string answer = {}) {
    // Each call's parameters are kept in `calls_`. With no answer given, the reply points at the
    // last added picture's SHA-1 under "/thumb/" on the dev service.
    disk_->addAction("file", "view_thumb", true, [this, answer](DiskService::Call& call) {
      calls_.push_back(call.params);
      DiskService::Reply reply;
      reply.data = Value(answer.empty() ? service_.url("/thumb/" + sha1_) : answer);
      return reply;
    });
  }
  // The SHA-1 is kept as 40 lowercase hex digits for the thumbnail address; the returned id is the
  // file's fid on the disk service.
  std::uint64_t addPicture(const Data& png) {
    unsigned char digest[20];
    CC_SHA1(png.data(), png.size(), digest);
    sha1_ = LowerHex(digest, sizeof digest);
    return disk_->addFile("10001", 0, "pic.png", png);
  }
  bool waitFor(const std::function<bool()>& condition) { return test::runUntil(condition, 20); }

  test::TempSandbox sandbox_;
  DevService service_;
  std::shared_ptr<DiskService> disk_ = std::make_shared<DiskService>();
  std::vector<std::map<std::string, std::string>> calls_;
  std::string sha1_;
  UIView button_;
};

TEST_F(TTButtonContentTest, ACachedThumbnailFileShowsWithoutAnyCall) {
  test::WriteFileMakingFolders(thumbPath("a.jpg"), test::SolidPNG(100, 75, 255, 0, 0));
  // A thumbnail file already on disk is loaded during `setImageURL` itself: the image is set, the
  // view marked for redraw, nothing is loading and no request is served.
  TTButtonContent content(&button_);
  content.setImageURL(smallLocator(5, "a.jpg"));
  ASSERT_NE(content.image, nullptr);
  EXPECT_EQ(content.image->size.width, 100);
  EXPECT_EQ(content.imageURL(), "documents://userdata/10001/cache/files/s/a.jpg.thumb.png");
  EXPECT_TRUE(button_.needsDisplay());
  EXPECT_FALSE(content.isLoading());
  EXPECT_EQ(service_.requestsServed(), 0u);
}

TEST_F(TTButtonContentTest, AsksTheServerThenKeepsTheThumbnail) {
  // The picture is 300 × 150; the server's thumbnail comes back 100 wide.
  const std::uint64_t fid = addPicture(test::SolidPNG(300, 150, 0, 0, 255));
  TTButtonContent content(&button_);
  const std::string locator = smallLocator(fid, "pic.png");
  content.setImageURL(locator);
  ASSERT_TRUE(waitFor([&] { return content.image != nullptr; }));
  EXPECT_EQ(content.image->size.width, 100) << "the server's 100-pixel thumbnail";
  ASSERT_TRUE(waitFor(
      [&] { return NSFileManager::defaultManager().fileExistsAtPath(thumbPath("pic.png")); }));

  // The same locator again: the saved file answers, the server hears nothing more.
  const auto served = service_.requestsServed();
  TTButtonContent reused(&button_);
  reused.setImageURL(locator);
  EXPECT_NE(reused.image, nullptr);
  content.setImageURL(content.imageURL());
  EXPECT_EQ(service_.requestsServed(), served);
}

TEST_F(TTButtonContentTest, ThumbnailCallsCarryShareOnlyForSharedFiles) {
  addPicture(test::SolidPNG(30, 30, 0, 255, 0));
  recordThumbCalls();
  // Both contents draw into the same view, as cells sharing a button would.
  TTButtonContent own(&button_), shared(&button_);
  own.setImageURL(smallLocator(7, "own.png"));
  ASSERT_TRUE(waitFor([&] { return own.image != nullptr; }));
  shared.setImageURL(smallLocator(8, "shared.png", true));
  ASSERT_TRUE(waitFor([&] { return shared.image != nullptr; }));
  // Exactly two calls: fid 7 without "share", and fid 8 with "share" = "1". Both ask for size 100.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].at("fid"), "7");
  EXPECT_EQ(calls_[0].at("size"), "100");
  EXPECT_FALSE(calls_[0].contains("share"));
  EXPECT_EQ(calls_[1].at("share"), "1");

  // A large locator has no thumbnail path: it asks the server too.
  PhotoLocator large;
  large.fid = 9;
  large.large = true;
  large.path = thumbPath("big");
  TTButtonContent big(&button_);
  // A large locator is sent to the server even though a thumbnail path is set, making the third
  // call.
  big.setImageURL(large.JSONRepresentation());
  ASSERT_TRUE(waitFor([&] { return big.image != nullptr; }));
  EXPECT_EQ(calls_.size(), 3u);
}

TEST_F(TTButtonContentTest, OnlyWebAddressesFromTheServerAreLoaded) {
  // The file exists, so any of these non-web answers would have an image to load if it were
  // followed; each must leave the image empty.
  test::WriteFileMakingFolders(Static::documentsPath() + "/secret.png",
                               test::SolidPNG(4, 4, 1, 1, 1));
  for (const char* answer : {"documents://secret.png", "file:///etc/hostname", "data:,x"}) {
    calls_.clear();
    recordThumbCalls(answer);
    TTButtonContent content(&button_);
    content.setImageURL(smallLocator(3, "x.png"));
    // The check waits until the call was made and loading stopped, then runs pending work so a
    // late image would have arrived.
    ASSERT_TRUE(waitFor([&] { return !calls_.empty() && !content.isLoading(); })) << answer;
    test::runPendingWork();
    EXPECT_EQ(content.image, nullptr) << answer;
  }
}

TEST_F(TTButtonContentTest, AReusedCellSavesEachThumbnailUnderItsOwnPath) {
  addPicture(test::SolidPNG(60, 60, 255, 0, 0));
  const std::string redSha1 = sha1_;
  // After this `sha1_` is green's, so the handler answers red's address for fid "1" and green's
  // for every other fid.
  const std::uint64_t green = addPicture(test::SolidPNG(60, 60, 0, 255, 0));
  (void)green;
  // Two different answers by fid.
  disk_->addAction("file", "view_thumb", true, [&](DiskService::Call& call) {
    DiskService::Reply reply;
    reply.data = Value(service_.url("/thumb/" + (call.params["fid"] == "1" ? redSha1 : sha1_)));
    return reply;
  });
  TTButtonContent cell(&button_);
  cell.setImageURL(smallLocator(1, "red.png"));
  ASSERT_TRUE(waitFor([&] { return cell.image != nullptr; }));
  // One content is reused for a second fid, as a recycled cell is; each thumbnail must still be
  // saved under its own locator path.
  cell.setImageURL(smallLocator(2, "green.png"));
  ASSERT_TRUE(waitFor([&] {
    auto& files = NSFileManager::defaultManager();
    return files.fileExistsAtPath(thumbPath("red.png")) &&
           files.fileExistsAtPath(thumbPath("green.png"));
  }));
  // The red channel at pixel (10, 10) tells the two solid colours apart: above 200 means red.
  auto colour = [](const std::string& path) {
    auto image = UIImageContents::imageWithContentsOfFile(path)->CGImage();
    return std::string(image->pixel(10, 10)[0] > 200 ? "red" : "green");
  };
  EXPECT_EQ(colour(thumbPath("red.png")), "red");
  EXPECT_EQ(colour(thumbPath("green.png")), "green");
}

// Every thumbnail of the favourites' grid answered with a picture of 8000 x 8000 pixels (and one
// such file stored by an earlier version): each thumbnail is kept, and stored, at the size it is
// drawn (75 points on this screen), never at the server's; the next opening, from the stored
// files, costs no more.
TEST_F(TTButtonContentTest, AGridOfOversizedThumbnailsKeepsAndStoresWhatItDraws) {
  // Every thumbnail call answers with the address of this 8000 × 8000 PNG.
  const Data huge = test::SolidPNGOfRows(8000, 8000, 30, 160, 90);
  service_.handle("GET", "/huge.png", [&huge](const DevRequest&, DevResponse& response) {
    response.setHeader("Content-Type", "image/png");
    response.setBody(huge);
  });
  recordThumbCalls(service_.url("/huge.png"));
  std::vector<std::shared_ptr<File>> favourites;
  std::vector<std::string> thumbFiles;
  // Four favourites, each with its own cache folder named by id; the fourth already holds the huge
  // picture as its stored thumbnail.
  for (std::uint64_t id = 1; id <= 4; ++id) {
    const std::string folder =
        Static::documentsPath() + "/userdata/10001/cache/files/" + std::to_string(id);
    NSFileManager::defaultManager().createDirectoryAtPath(folder, true);
    auto file = std::make_shared<File>();
    file->fileId = id;
    file->fileName = "p" + std::to_string(id) + ".png";
    file->setFileCachePath(folder + "/" + *file->fileName);
    thumbFiles.push_back(*file->fileCachePath() + ".thumb.png");
    favourites.push_back(std::move(file));
  }
  test::WriteFileMakingFolders(thumbFiles.back(), huge);
  // Drawn size in pixels: 75 points × screen scale, e.g. 150 at scale 2.
  const std::size_t side = static_cast<std::size_t>(75 * UIScreen::mainScreen()->scale());

  // The grid's thumbnails once every one shows; each is checked to be held at the drawn size.
  auto open = [&](const std::shared_ptr<UIWindow>& window) {
    auto grid = std::make_shared<ThumbsViewController>();
    grid->fileListData = favourites;
    auto root = std::make_shared<UINavigationController>(grid);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    Driver::advance(0);
    std::vector<std::shared_ptr<TTThumbView>> thumbs;
    // The first two rows of the grid are read, and rows with no cell are skipped; hidden thumb
    // views are empty slots and are left out.
    for (long row = 0; row < 2; ++row) {
      auto cell = std::dynamic_pointer_cast<TTThumbsTableViewCell>(
          grid->tableView()->cellForRowAtIndexPath({0, row}));
      if (!cell) continue;
      for (const auto& thumb : cell->thumbViews()) {
        if (!thumb->hidden) thumbs.push_back(thumb);
      }
    }
    EXPECT_EQ(thumbs.size(), favourites.size());
    // Each picture decoded reduced is heavy work on a busy machine: a generous bound.
    EXPECT_TRUE(test::runUntil(
        [&] {
          return std::all_of(thumbs.begin(), thumbs.end(), [](const auto& thumb) {
            return thumb->imageForCurrentState() != nullptr;
          });
        },
        300));
    for (const auto& thumb : thumbs) {
      std::shared_ptr<UIImage> image = thumb->imageForCurrentState();
      ASSERT_TRUE(image && image->contents);
      // The short side matches the drawn size, and the decoded pixels are exactly side × side. The
      // centre pixel keeps the source colour (30, 160, 90) with full alpha.
      EXPECT_EQ(std::min(image->contents->pixelWidth(), image->contents->pixelHeight()), side);
      // Held decoded at that size: drawing it decodes nothing more.
      const CGImageRef pixels = image->contents->CGImage();
      ASSERT_TRUE(pixels);
      EXPECT_EQ(pixels->width() * pixels->height(), side * side);
      EXPECT_EQ(std::vector<int>(pixels->pixel(side / 2, side / 2),
                                 pixels->pixel(side / 2, side / 2) + 4),
                (std::vector<int>{30, 160, 90, 255}));
    }
    // The cache holds no more than the drawn pixels. With four thumbs at scale 2 that is 4 × 150²
    // = 90,000, against 64,000,000 for one full-size picture.
    EXPECT_LE(TTURLCache::sharedCache()->totalPixelCount(), thumbs.size() * side * side);
    window->setRootViewController(nullptr);
  };
  auto stored = [&](const std::string& path) {
    auto picture = UIImageContents::imageWithContentsOfFile(path);
    return picture && picture->pixelWidth() == side && picture->pixelHeight() == side;
  };

  open(std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480)));
  // No call names fid 4: its stored file was read instead of asking the server.
  EXPECT_TRUE(std::none_of(calls_.begin(), calls_.end(), [](const auto& call) {
    return call.at("fid") == "4";
  })) << "the stored file answered the last";
  // Each stored file ends up side × side, the pre-written 8000-pixel one included.
  EXPECT_TRUE(test::runUntil(
      [&] { return std::all_of(thumbFiles.begin(), thumbFiles.end(), stored); }, 300))
      << "every file stored at the drawn size, the earlier version's too";

  const std::size_t asked = calls_.size();
  // With the shared cache dropped, no picture is held in memory, so the second opening must come
  // from the stored files with no new calls.
  TTURLCache::setSharedCache(nullptr);
  open(std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480)));
  EXPECT_EQ(calls_.size(), asked) << "the next opening reads the stored files";
}

}  // namespace
}  // namespace lumra
