/*
 * Tests that IconDownloader fetches a file's https thumbnail, writes an icon next to the file's
 * cache path and tells its delegate exactly once. It also tests that non-picture bytes, error
 * statuses, refused connections, other schemes and a cancel write nothing and tell nobody. The
 * fixture builds bare File objects around a thumbnail address and takes a real address from the
 * seeded listing. Each test starts a download and polls with runUntil, then runs pending work so a
 * late second delegate call would still be counted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "browser/IconDownloader.h"
#include "core/File.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/core/EngineTestSupport.h"

namespace lumra {
namespace {

using test::runUntil;

// Counts appImageDidLoad calls, so a test can check for exactly one call or none.
struct CountingRows : IconDownloaderDelegate {
  void appImageDidLoad(IconDownloader&) override { ++loaded; }
  int loaded = 0;
};

class IconDownloaderTest : public test::BrowserTest {
 protected:
  std::shared_ptr<File> fileWithThumbnail(const std::string& address) {
    auto file = std::make_shared<File>();
    file->fileName = "picture.jpg";
    // A forty-character fileSHA1 is set with the name; iconWritten later dereferences this file's
    // fileCachePath().
    file->fileSHA1 = std::string(40, 'a');
    file->thumbnailURLString = address;
    return file;
  }
  bool iconWritten(File& file) {
    // The icon is looked for at the cache path with ".icon.png" appended.
    return std::filesystem::exists(*file.fileCachePath() + ".icon.png");
  }
  // The thumbnail address of the seed's picture.
  std::string beachThumbnail() {
    auto listed = std::make_shared<LumraEngine>();
    test::RecordingScreen screen;
    listed->delegate = &screen;
    listed->loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", "1"}}, false);
    // Gives an empty address if the listing never answers; the https-prefix assertion then fails
    // and prints it.
    if (!runUntil([&] { return screen.result.has_value(); })) return "";
    return (*screen.result)["data"]["items"][0]["thumbnail"].stringValue();
  }
};

TEST_F(IconDownloaderTest, APictureBecomesTheListIconAndIsReportedOnce) {
  std::string address = beachThumbnail();
  ASSERT_EQ(address.rfind("https://", 0), 0u) << address;
  CountingRows rows;
  IconDownloader loader;
  loader.file = fileWithThumbnail(address);
  loader.delegate = &rows;
  loader.startDownload();
  ASSERT_TRUE(runUntil([&] { return rows.loaded > 0; }));
  // Draining pending work after the first call lets any repeated call land before the count is
  // checked to be one.
  test::runPendingWork();
  EXPECT_EQ(rows.loaded, 1);
  EXPECT_TRUE(iconWritten(*loader.file));
  EXPECT_TRUE(loader.file->hasIconCache());
  EXPECT_FALSE(loader.imageConnection);
}

TEST_F(IconDownloaderTest, FailuresRefusalsNonPicturesAndCancelsWriteAndReportNothing) {
  struct Case {
    const char* name;
    std::string address;
  };
  // A 300-byte reply that is no image, a 404 status and a port with nothing listening; each must
  // end with imageConnection cleared.
  const Case cases[] = {
      {"not a picture", service.url("/bytes/300")},
      {"not found", service.url("/status/404")},
      {"nobody listening", "http://127.0.0.1:1/thumb"},
  };
  for (const Case& c : cases) {
    CountingRows rows;
    IconDownloader loader;
    loader.file = fileWithThumbnail(c.address);
    loader.delegate = &rows;
    loader.startDownload();
    // Waits for the connection to go, not for a delegate call, since none should come.
    ASSERT_TRUE(runUntil([&] { return !loader.imageConnection; })) << c.name;
    test::runPendingWork();
    EXPECT_EQ(rows.loaded, 0) << c.name;
    EXPECT_FALSE(iconWritten(*loader.file)) << c.name;
  }

  // Addresses of other schemes are not loaded at all.
  CountingRows rows;
  IconDownloader local;
  local.file = fileWithThumbnail("file:///etc/passwd");
  local.delegate = &rows;
  local.startDownload();
  EXPECT_FALSE(local.imageConnection);

  // A cancel after some bytes of a stalled reply: no call, no icon.
  IconDownloader stalled;
  // The service sends 100 bytes and then holds the rest, so activeDownload has bytes when the
  // cancel happens.
  stalled.file = fileWithThumbnail(service.url("/bytes/5000?stall=5000&stall_after=100"));
  stalled.delegate = &rows;
  stalled.startDownload();
  ASSERT_TRUE(runUntil([&] { return stalled.activeDownload && !stalled.activeDownload->empty(); }));
  stalled.cancelDownload();
  // Released after the cancel, the rest of the reply may arrive; the checks below show it is
  // ignored.
  service.releaseStalls();
  test::runPendingWork();
  EXPECT_EQ(rows.loaded, 0);
  EXPECT_FALSE(iconWritten(*stalled.file));
  // The cancel also drops the delegate.
  EXPECT_FALSE(stalled.delegate);
}

TEST_F(IconDownloaderTest, TheBrowserLoadsMissingIconsOfItsRows) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(tapRow(*browser, "Photos"));
  ASSERT_TRUE(runUntil([&] { return topBrowser() != browser; }));
  auto photos = topBrowser();
  ASSERT_TRUE(waitForRows(*photos));
  std::shared_ptr<File> beach = photos->listContent[0];
  ASSERT_EQ(*beach->fileName, "beach.jpg");
  ASSERT_TRUE(runUntil([&] { return beach->hasIconCache(); }));
  auto cell = photos->tableView()->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(cell);
  ASSERT_TRUE(runUntil(
      [&] { return cell->imageView()->image && cell->imageView()->image->name != "image.png"; }));
  // One loader per picture row until the loaders are cleared: a new listing clears them.
  EXPECT_EQ(photos->imageDownloadsInProgress.size(), 4u);
  photos->clearIconDownloader();
  EXPECT_TRUE(photos->imageDownloadsInProgress.empty());
}

}  // namespace
}  // namespace lumra
