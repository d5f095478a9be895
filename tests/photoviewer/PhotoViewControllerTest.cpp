/*
 * Tests PhotoViewController: how `initPhotos` picks the opening page and builds each page's
 * locator, how the action and star buttons wait for the centred page's large picture, and how the
 * star adds the shown file to the download manager's favourites list and removes it again. Each
 * test builds `File` objects with cache paths under /tmp/wifi and makes viewers directly or
 * through `ShellServices::shared()`. SetUp and TearDown both reset the service registry and drop
 * the shared `TTURLCache`, so no controller or cached picture from one test reaches another.
 */
#include <gtest/gtest.h>

#include "browser/BrowserInstall.h"
#include "browser/DownloadManager.h"
#include "core/AppDelegate.h"
#include "core/File.h"
#include "core/LumraEngine.h"
#include "core/MBProgressHUD.h"
#include "core/ShellServices.h"
#include "photoviewer/Photo.h"
#include "photoviewer/PhotoLocator.h"
#include "photoviewer/PhotoViewController.h"
#include "photoviewer/PhotoViewerInstall.h"
#include "photoviewer/TTPhotoView.h"
#include "photoviewer/TTURLCache.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// Only the path is set: nothing is written under /tmp/wifi, so the path serves only to form the
// pages' locators.
std::shared_ptr<File> LocalPicture(std::uint64_t id, const std::string& name) {
  auto file = std::make_shared<File>();
  file->fileId = id;
  file->fileName = name;
  file->setFileCachePath("/tmp/wifi/" + name);
  return file;
}

class PhotoViewControllerTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    ShellServices::resetForTesting();
    TTURLCache::setSharedCache(nullptr);
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  }
  void TearDown() override {
    // The window lets go of the viewer before the registry it was made through is reset.
    window->setRootViewController(nullptr);
    ShellServices::resetForTesting();
    TTURLCache::setSharedCache(nullptr);
    test::UIKitTest::TearDown();
  }

  test::TempSandbox sandbox;
  test::ScopedVirtualClock clock;
  std::shared_ptr<UIWindow> window;
};

TEST_F(PhotoViewControllerTest, OpensOnTheTappedFileByIdOrByIdentity) {
  // Two received files share an id: shown directly they stay two pages found by identity;
  // from the server the last file with the id wins.
  auto first = LocalPicture(9, "a.jpg");
  auto second = LocalPicture(9, "b.jpg");
  auto other = LocalPicture(4, "c.jpg");
  struct Case {
    bool showDirectly;
    std::shared_ptr<File> opening;
    int expected;
  };
  // Files `first` and `second` both have id 9. Shown directly, the page is found by identity, so
  // `first` opens at 0 and `second` at 1. Otherwise the last file with id 9, `second`, wins, so
  // `first` also opens at 1. An id not in the list (77) falls back to 0, and `other` (id 4) sits
  // at 2.
  const Case cases[] = {{true, first, 0},
                        {true, second, 1},
                        {false, first, 1},
                        {false, LocalPicture(77, "x.jpg"), 0},
                        {true, other, 2}};
  for (const Case& c : cases) {
    PhotoViewController viewer;
    viewer.showDirectly = c.showDirectly;
    viewer.fileListData = {first, second, other};
    viewer.file = c.opening;
    viewer.initPhotos();
    ASSERT_EQ(viewer.photos.size(), 3u);
    EXPECT_EQ(viewer.centerPhotoIndex, c.expected) << *c.opening->fileName;
    // Shown directly, the locators name the files themselves.
    auto locator = PhotoLocator::fromText(viewer.photos[1]->URLForVersion(1).value_or(""));
    ASSERT_TRUE(locator.has_value());
    // Page 1 is b.jpg. Shown directly, its locator names the cached file itself; otherwise it
    // names the ".small.jpg" display copy beside it.
    EXPECT_EQ(locator->path, c.showDirectly ? "/tmp/wifi/b.jpg" : "/tmp/wifi/b.jpg.small.jpg");
  }
}

TEST_F(PhotoViewControllerTest, ButtonsWaitForEachPagesLargePicture) {
  installPhotoViewer(ShellServices::shared());
  std::vector<std::shared_ptr<File>> files{LocalPicture(1, "a.jpg"), LocalPicture(2, "b.jpg"),
                                           LocalPicture(3, "c.jpg")};
  // `installPhotoViewer` must run first so the registry can make the viewer; opening `files[1]`
  // gives centre index 1 and the title "2 of 3".
  auto made = ShellServices::shared().photoViewController(files[1], files);
  auto viewer = std::dynamic_pointer_cast<PhotoViewController>(made);
  ASSERT_NE(viewer, nullptr);
  // Clearing the caller's vector must not empty the viewer's pages.
  files.clear();  // the viewer keeps its own list
  window->setRootViewController(std::make_shared<UINavigationController>(viewer));
  window->makeKeyAndVisible();
  // Running pending work loads the view and sets up the toolbar before its buttons are read.
  Driver::advance(0);
  EXPECT_EQ(viewer->centerPhotoIndex, 1);
  EXPECT_EQ(viewer->title(), "2 of 3");
  // Action and star stay off until the centred page's large picture arrives; share is on at once.
  EXPECT_FALSE(viewer->actionItem()->enabled);
  EXPECT_FALSE(viewer->favoritesItem()->enabled);
  EXPECT_TRUE(viewer->shareItem()->enabled);

  auto page = viewer->centerPhotoView();
  ASSERT_NE(page, nullptr);
  auto picture = UIImage::imageWithNameSize("large", {640, 480});
  // The page is passed at version 1, and the callback then turns both buttons on.
  page->photoVersion = 1;
  viewer->imageViewDidLoadImage(*page, *picture);
  EXPECT_TRUE(viewer->actionItem()->enabled);
  EXPECT_TRUE(viewer->favoritesItem()->enabled);

  // A new centre page has no large picture yet, so both buttons go back off.
  viewer->nextAction();
  Driver::advance(0);
  EXPECT_EQ(viewer->file, viewer->fileListData[2]);
  EXPECT_FALSE(viewer->actionItem()->enabled);
  EXPECT_FALSE(viewer->favoritesItem()->enabled);

  // Received files are never favourites.
  viewer->showDirectly = true;
  // With `showDirectly` set, the same load enables the action button but leaves the star off.
  viewer->imageViewDidLoadImage(*viewer->centerPhotoView(), *picture);
  EXPECT_TRUE(viewer->actionItem()->enabled);
  EXPECT_FALSE(viewer->favoritesItem()->enabled);
}

TEST_F(PhotoViewControllerTest, TheStarTogglesTheFavouriteAndTheQueuesList) {
  AppDelegate::resetSharedAppDelegateForTesting();
  DownloadManager::resetSharedForTesting();
  installPhotoViewer(ShellServices::shared());
  installBrowser(ShellServices::shared());
  // Each test file gets a length, hashes and a SHA-1 that differs by id: 11 % 6 = 5 gives 40 'f's,
  // and 12 % 6 = 0 gives 40 'a's.
  auto picture = [](std::uint64_t id, const std::string& name) {
    auto file = std::make_shared<File>();
    file->fileId = id;
    file->fileName = name;
    file->fileLength = 2048;
    file->fileMD5 = "d41d8cd98f00b204e9800998ecf8427e";
    file->fileSHA1 = std::string(40, static_cast<char>('a' + id % 6));
    return file;
  };
  std::vector<std::shared_ptr<File>> files{picture(11, "a.jpg"), picture(12, "b.jpg")};

  // Each call makes a fresh viewer on `files[1]` (id 12) in a new navigation stack as the window's
  // root.
  auto show = [&] {
    auto viewer = std::dynamic_pointer_cast<PhotoViewController>(
        ShellServices::shared().photoViewController(files[1], files));
    window->setRootViewController(std::make_shared<UINavigationController>(viewer));
    window->makeKeyAndVisible();
    Driver::advance(0);
    return viewer;
  };
  auto favouriteIds = [] {
    std::vector<std::uint64_t> ids;
    for (const auto& f : DownloadManager::shared()->favoritesList()) ids.push_back(f->fileId);
    return ids;
  };

  // Signed out the table cannot open: nothing changes and nothing is said.
  {
    // With no account the favourite is not saved: `favFile` returns false, the star stays empty
    // and no progress panel is made.
    auto viewer = show();
    EXPECT_FALSE(viewer->favFile());
    EXPECT_EQ(viewer->favoritesItem()->image->name, "star_unfav.png");
    EXPECT_EQ(viewer->hud, nullptr);
    window->setRootViewController(nullptr);
  }

  // Every engine reads the account from the keychain when it is made: it goes there too.
  LumraEngine keychain;
  AppDelegate::Account account;
  account.userID = "345";
  AppDelegate::sharedAppDelegate().setAccount(account);
  // The account with user 345 is written to the keychain so that engines made afterwards, such as
  // the one behind the favourites, find it.
  keychain.saveAuthorizeDataToKeychain();
  auto viewer = show();
  ASSERT_EQ(viewer->centerPhotoIndex, 1);
  EXPECT_TRUE(viewer->favFile());
  EXPECT_EQ(viewer->favoritesItem()->image->name, "star_fav.png");
  ASSERT_NE(viewer->hud, nullptr);
  EXPECT_EQ(viewer->hud->labelText(), "收藏成功");
  // Only id 12, the centred file, enters the favourites list.
  EXPECT_EQ(favouriteIds(), std::vector<std::uint64_t>{12});

  // A viewer opened again finds the star filled; the star's button takes it out.
  viewer = show();
  EXPECT_EQ(viewer->favoritesItem()->image->name, "star_fav.png");
  // This viewer's large picture never loaded, so the star is turned on by hand before its action
  // is sent.
  viewer->favoritesItem()->enabled = true;
  EXPECT_TRUE(viewer->favoritesItem()->sendAction());
  EXPECT_EQ(viewer->favoritesItem()->image->name, "star_unfav.png");
  ASSERT_NE(viewer->hud, nullptr);
  EXPECT_EQ(viewer->hud->labelText(), "取消收藏成功");
  EXPECT_TRUE(favouriteIds().empty());

  window->setRootViewController(nullptr);
  Driver::advance(1);
  // The keychain entry and both shared managers are cleared so the account and favourites reach no
  // later test.
  keychain.deleteAuthorizeDataInKeychain();
  DownloadManager::resetSharedForTesting();
  AppDelegate::resetSharedAppDelegateForTesting();
}

}  // namespace
}  // namespace lumra
