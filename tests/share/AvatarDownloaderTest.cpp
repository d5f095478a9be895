/*
 * Tests AvatarDownloader, which fetches one avatar picture for a table row and reports back to its
 * delegate by row. The tests cover decoded images, failures, cancellation, refused URL schemes,
 * and sign-in pages served instead of pictures. load() builds a downloader for a row, starts it
 * and keeps it in downloaders until TearDown. RecordingAvatarRows keeps images by row and failed
 * rows in order.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/LumraUtil.h"
#include "platform/UIKit/UIImage.h"
#include "share/AvatarDownloader.h"
#include "tests/share/ShareTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra::test {
namespace {

struct RecordingAvatarRows : AvatarDownloaderProtocol {
  void updateViewWithImage(const std::shared_ptr<UIImage>& image,
                           const NSIndexPath& indexPath) override {
    images[indexPath.row] = image;
  }
  void updateImageFailedAtIndexPath(const NSIndexPath& indexPath) override {
    failed.push_back(indexPath.row);
  }
  std::map<long, std::shared_ptr<UIImage>> images;
  std::vector<long> failed;
};

struct CountingSignIns : LumraEngineDelegate {
  void engineDidStartLogIn(LumraEngine&) override { ++starts; }
  void engineDidLogIn(LumraEngine&) override { ++done; }
  int starts = 0;
  int done = 0;
};

class AvatarDownloaderTest : public ShareServiceTest {
 protected:
  void TearDown() override {
    // The engine's delegate is cleared before the engine is dropped, because the test's
    // CountingSignIns is a local that is already gone by TearDown.
    downloaders.clear();
    if (auto& engine = AppDelegate::sharedAppDelegate().globalEngine) engine->delegate = nullptr;
    AppDelegate::sharedAppDelegate().globalEngine.reset();
    ShareServiceTest::TearDown();
  }
  AvatarDownloader& load(long row, const std::string& url) {
    auto downloader = std::make_unique<AvatarDownloader>();
    downloader->delegate = &rows;
    downloader->indexPath = NSIndexPath::indexPathForRowInSection(row, 0);
    downloader->downLoadPic(url);
    downloaders.push_back(std::move(downloader));
    return *downloaders.back();
  }
  std::string avatar(const std::string& friendId) {
    return service.httpsUrl("/avatar/" + friendId + ".png");
  }

  RecordingAvatarRows rows;
  std::vector<std::unique_ptr<AvatarDownloader>> downloaders;
};

// A picture that fails to decode is dropped silently: row 0 gets neither an image nor a failure.
TEST_F(AvatarDownloaderTest, DeliversDecodablePicturesAndDropsTheRest) {
  load(0, avatar("2000204"));  // served as PNG, but broken
  load(1, avatar("2000201"));
  load(2, avatar("2000202"));
  ASSERT_TRUE(runUntil([&] { return rows.images.size() == 2; }));
  EXPECT_TRUE(rows.images.count(1) && rows.images.count(2));
  EXPECT_GT(rows.images[1]->size.width, 0);
  ASSERT_TRUE(runUntil([&] { return disk->avatarRequests() == 3; }));
  // A predicate that is never true just spins the run loop for 0.3 s, giving a late delivery for
  // row 0 time to show.
  runUntil([] { return false; }, 0.3);
  EXPECT_EQ(rows.images.count(0), 0u);
  EXPECT_TRUE(rows.failed.empty());

  // A load that fails tells the row; a cancelled one tells nothing.
  load(3, "https://127.0.0.1:1/avatar.png");
  ASSERT_TRUE(runUntil([&] { return rows.failed == std::vector<long>{3}; }));
  load(4, avatar("2000205")).cancelDownload();
  runUntil([] { return false; }, 0.3);
  EXPECT_EQ(rows.images.count(4), 0u);
}

TEST_F(AvatarDownloaderTest, OnlyWebAddressesAreFetched) {
  const std::uint64_t connections = service.connectionsAccepted();
  // Any URL that is not a web address fails at once for its row without opening a connection, as
  // the unchanged accepted-connection count shows.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/a.png", "data:image/png;base64,",
                          "javascript:alert(1)", "", "not a url"}) {
    SCOPED_TRACE(url);
    rows.failed.clear();
    load(7, url);
    EXPECT_EQ(rows.failed, std::vector<long>{7});
  }
  runUntil([] { return false; }, 0.2);
  EXPECT_EQ(disk->avatarRequests(), 0);
  EXPECT_EQ(service.connectionsAccepted(), connections);
}

// The service answers a sign-in page for every row's avatar: one sign-in serves them all.
TEST_F(AvatarDownloaderTest, SignInPagesOnSeveralRowsStartOneSignIn) {
  // The token request is stalled, so the first sign-in stays running. Sign-in pages on three rows
  // then start only one sign-in, and no row gets an image or a failure meanwhile. Once that
  // sign-in is done, a new sign-in page starts a second one.
  CountingSignIns signIns;
  auto& engine = AppDelegate::sharedAppDelegate().globalEngine;
  engine = std::make_unique<LumraEngine>();
  engine->delegate = &signIns;
  service.scriptNextReply("/?m=auth&a=get_token", DevFault::stall(30));
  for (long row = 0; row < 3; ++row) load(row, avatar("2000203"));
  ASSERT_TRUE(runUntil([&] { return signIns.starts == 1; }));
  ASSERT_TRUE(runUntil([&] { return disk->avatarRequests() == 3; }));
  runUntil([] { return false; }, 0.3);
  EXPECT_EQ(signIns.starts, 1);
  EXPECT_TRUE(rows.images.empty());
  EXPECT_TRUE(rows.failed.empty());

  service.releaseStalls();
  ASSERT_TRUE(runUntil([&] { return signIns.done == 1; }));
  // A later sign-in page, with none running, asks again.
  load(5, avatar("2000203"));
  ASSERT_TRUE(runUntil([&] { return signIns.starts == 2; }));
}

}  // namespace
}  // namespace lumra::test
