/*
 * Checks the values a file record derives from its fields: the reader kind and icons chosen by
 * extension, folder handling, the download address built from the signed-in user id, the cache
 * path keyed by SHA-1 under the user's folder, the cached list icon, and icons with badges drawn
 * on. Each test resets the shared app delegate and signs in user 12345, so addresses and paths
 * carry that id. Settings overrides are cleared afterwards. A friend record's ordering is checked
 * at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/File.h"
#include "core/Friend.h"
#include "core/LumraUtil.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// A well-formed 40-character hex SHA-1 that the cache path tests use as the valid case.
const std::string kSHA1 = "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8";

// Path of a PNG in the main bundle, or an empty string when the bundle has none by that name.
std::string bundleImage(const std::string& name) {
  return NSBundle::mainBundle()->pathForResource(name, "png").value_or("");
}

class FileTest : public ::testing::Test {
 protected:
  // Constructor and destructor both reset the shared delegate, so no user id carries over between
  // tests.
  FileTest() {
    AppDelegate::resetSharedAppDelegateForTesting();
    AppDelegate::sharedAppDelegate().setUserID("12345");
  }
  ~FileTest() override {
    AppDelegate::resetSharedAppDelegateForTesting();
    Settings::clearOverrides();
  }

  // Builds a plain file with the fixed id 77; the SHA-1 defaults to the valid constant.
  static File namedFile(std::string name, std::string sha1 = kSHA1) {
    File f;
    f.fileName = std::move(name);
    f.fileSHA1 = std::move(sha1);
    f.fileId = 77;
    return f;
  }
  // Root of all per-user data inside the sandbox; each user's cache folders are created under it.
  std::string userFolder() const { return sandbox_.root() + "/Documents/userdata"; }

  test::TempSandbox sandbox_;
};

TEST_F(FileTest, ExtensionPicksTheTableRowCaseInsensitively) {
  struct Case {
    const char* name;
    const char* reader;
    const char* icon;
  };
  // Only the last dot counts and case is ignored, so holiday.tar.jpg is an image and Report.PDF a
  // pdf. No extension, an unknown one, or an empty one after a trailing dot all fall back to
  // other.
  for (const Case& c :
       {Case{"Report.PDF", "pdf", "pdf.png"}, Case{"holiday.tar.jpg", "image", "image.png"},
        Case{"README", "other", "other.png"}, Case{"notes.unknownkind", "other", "other.png"},
        Case{"trailing.", "other", "other.png"}}) {
    SCOPED_TRACE(c.name);
    File f = namedFile(c.name);
    EXPECT_FALSE(f.isDir());
    EXPECT_EQ(f.reader(), c.reader);
    ASSERT_TRUE(f.icon());
    EXPECT_EQ(f.icon()->name, c.icon);
  }
  // The big icon is the @4x variant, 128 points wide.
  File f = namedFile("song.MP3");
  ASSERT_TRUE(f.bigIcon());
  EXPECT_EQ(f.bigIcon()->name, "music@4x.png");
  EXPECT_EQ(f.bigIcon()->size.width, 128);
}

TEST_F(FileTest, FolderHasItsOwnKindIconAndNoURL) {
  File folder;
  folder.dirName = "Photos";
  // A directory name makes the record a folder even after setIsDir(false).
  folder.setIsDir(false);
  EXPECT_TRUE(folder.isDir());
  EXPECT_EQ(folder.reader(), "dir");
  EXPECT_EQ(folder.icon()->name, "folder.png");
  EXPECT_EQ(folder.bigIcon()->name, "folder@4x.png");
  EXPECT_FALSE(folder.fileURL());
  EXPECT_FALSE(folder.fileCachePath());

  File nameless;
  // A default record with no directory name is not a folder.
  EXPECT_FALSE(nameless.isDir());
}

TEST_F(FileTest, DownloadURLNeedsASignedInUser) {
  Settings::setOverride(kDiskApiBaseSetting.name, "https://disk.example/");
  File f = namedFile("a.txt");
  // The largest 64-bit id appears in full in the address, with no sign and no wrap.
  f.fileId = 18446744073709551615ull;
  ASSERT_TRUE(f.fileURL());
  EXPECT_EQ(f.fileURL()->absoluteString(),
            "https://disk.example/?m=file&a=jump_to_s3&uid=12345&fid=18446744073709551615");

  // With no signed-in user no address is made.
  AppDelegate::sharedAppDelegate().setUserID(std::nullopt);
  File anonymous = namedFile("a.txt");
  EXPECT_FALSE(anonymous.fileURL());
}

TEST_F(FileTest, CachePathLivesInTheUsersSHA1Folder) {
  File f = namedFile("My Report.pdf");
  std::string folder = userFolder() + "/12345/cache/files/" + kSHA1;
  EXPECT_EQ(f.fileCachePath(), folder + "/My Report.pdf");
  bool isDirectory = false;
  // Asking for the path also creates the SHA-1 folder on disk.
  EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPathIsDirectory(folder, &isDirectory));
  EXPECT_TRUE(isDirectory);

  // A rename stores a new name; the stored path stays until it is set anew.
  f.fileName = "Other.pdf";
  EXPECT_EQ(f.fileCachePath(), folder + "/My Report.pdf");
}

TEST_F(FileTest, ServiceValuesThatWouldLeaveTheCacheMakeNoPath) {
  struct Case {
    const char* name;
    std::string sha1;
    bool folderMade;
  };
  // A SHA-1 that is empty, a parent reference, 39 characters long, or ending in a slash yields no
  // path and no user folder. A bad file name yields no path as well, but it is refused only after
  // the folder chain was made, so the user folder exists.
  for (const Case& c :
       {Case{"a.txt", "", false}, Case{"a.txt", "..", false},
        Case{"a.txt", "../../../../etc", false}, Case{"a.txt", kSHA1.substr(1), false},
        Case{"a.txt", kSHA1.substr(1) + "/", false}, Case{"../../x", kSHA1, true},
        Case{"..", kSHA1, true}, Case{".", kSHA1, true}, Case{"a/b", kSHA1, true}}) {
    SCOPED_TRACE(std::string(c.name) + " " + c.sha1);
    File f = namedFile(c.name, c.sha1);
    EXPECT_FALSE(f.fileCachePath());
    EXPECT_EQ(NSFileManager::defaultManager().fileExistsAtPath(userFolder()), c.folderMade);
  }
  // A name with an embedded NUL is refused.
  File withNul = namedFile(std::string("a\0b", 3));
  EXPECT_FALSE(withNul.fileCachePath());

  // A user id holding a parent reference is refused, and no user means no path; no folder named
  // (null) is created for the missing id.
  AppDelegate::sharedAppDelegate().setUserID("../other");
  File badUser = namedFile("a.txt");
  EXPECT_FALSE(badUser.fileCachePath());
  AppDelegate::sharedAppDelegate().setUserID(std::nullopt);
  File anonymous = namedFile("a.txt");
  EXPECT_FALSE(anonymous.fileCachePath());
  EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(userFolder() + "/(null)"));
}

TEST_F(FileTest, CachedListIconIsPreferredAndCounts) {
  File f = namedFile("photo.jpg");
  EXPECT_TRUE(f.hasIconCache());  // no thumbnail expected
  f.thumbnailURLString = "";
  EXPECT_TRUE(f.hasIconCache());
  // A thumbnail address with no cached icon file on disk means the icon is not cached yet.
  f.thumbnailURLString = "https://thumbs.example/1";
  EXPECT_FALSE(f.hasIconCache());

  // The icon's own bytes: a copy of a bundle PNG of another size.
  std::string iconPath = *f.fileCachePath() + ".icon.png";
  ASSERT_TRUE(NSFileManager::defaultManager().copyItemAtPath(bundleImage("folder@4x"), iconPath));
  EXPECT_TRUE(f.hasIconCache());
  ASSERT_TRUE(f.icon());
  EXPECT_EQ(f.icon()->name, iconPath);
  EXPECT_EQ(f.icon()->size.width, 128);

  // Without an own table row the kind icon is used even when a cached one exists.
  File other = namedFile("archive.unknownkind");
  ASSERT_TRUE(NSFileManager::defaultManager().copyItemAtPath(bundleImage("folder@4x"),
                                                             *other.fileCachePath() + ".icon.png"));
  EXPECT_EQ(other.icon()->name, "other.png");
}

TEST_F(FileTest, BadgesAreDrawnAtTheBottomLeftOfTheIcon) {
  File f = namedFile("doc.pdf");
  std::shared_ptr<UIImage> fav = f.favIcon();
  ASSERT_TRUE(fav && fav->contents);
  EXPECT_EQ(fav->size.width, 32);
  EXPECT_EQ(fav->size.height, 32);
  // Reads raw pixels, checking the badge one pixel in from the bottom-left corner and the icon
  // itself one pixel in from the top-right.
  CGImageRef pixels = fav->contents->CGImage();
  ASSERT_TRUE(pixels);
  std::size_t w = pixels->width(), h = pixels->height();
  const std::uint8_t* badge = pixels->pixel(1, h - 2);  // favourite badge: yellow
  const std::uint8_t* icon = pixels->pixel(w - 2, 1);   // the icon itself
  EXPECT_EQ(std::vector<int>(badge, badge + 3), (std::vector<int>{240, 200, 0}));
  EXPECT_NE(std::vector<int>(icon, icon + 3), (std::vector<int>{240, 200, 0}));

  EXPECT_EQ(f.downloadIcon(), f.icon());
  // Running status swaps the download icon from the plain icon to one composed with the syncing
  // badge, named by joining both names with a plus.
  f.iconRunStatus();
  ASSERT_TRUE(f.downloadIcon());
  EXPECT_NE(f.downloadIcon(), f.icon());
  EXPECT_EQ(f.downloadIcon()->name, "pdf.png+syncing.png");
}

TEST(FriendTest, CompareIsCaseSensitive) {
  std::vector<Friend> friends(3);
  friends[0].screenName = "bob";
  friends[1].screenName = "Alice";
  friends[2].screenName = "alice";
  // The order is plain case-sensitive comparison: uppercase Alice sorts before lowercase alice,
  // and both before bob.
  std::sort(friends.begin(), friends.end(),
            [](const Friend& a, const Friend& b) { return a.compare(b) < 0; });
  EXPECT_EQ(friends[0].screenName, "Alice");
  EXPECT_EQ(friends[1].screenName, "alice");
  EXPECT_EQ(friends[2].screenName, "bob");
}

}  // namespace
}  // namespace lumra
