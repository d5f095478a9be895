/*
 * Checks that saving an image to the saved-photos album reports its outcome on a later run-loop
 * turn. It also checks that the saved file is numbered one past the album's highest existing photo
 * and reads back at the same pixel size. A fixture points the assets library root at a temporary
 * directory through a settings override, so each test starts from an empty library. Four failing
 * saves are each checked for their own error code: a null image, an image made from a name and
 * size, denied access, and a library root that is a regular file. None of them may add a file to
 * the album.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIImageWriteToSavedPhotosAlbum.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

class SavedPhotosAlbumTest : public test::UIKitTest {
 protected:
  // Redirects the assets library root to this fixture's temporary directory, so saves never touch
  // a shared library.
  void SetUp() override {
    UIKitTest::SetUp();
    Settings::setOverride(kAssetsLibraryRootSetting.name, library.path());
  }
  // Clears every override, including any denied flag or root path that a test changed part way
  // through.
  void TearDown() override {
    UIKitTest::TearDown();
    Settings::clearOverrides();
  }

  // The outcome of one save as its completion hears it: empty for success, else the error code.
  std::optional<long> save(const std::shared_ptr<const UIImage>& image) {
    // Set only by the completion, so the two checks below can tell an immediate call from a
    // deferred one.
    bool told = false;
    std::optional<long> code;
    UIImageWriteToSavedPhotosAlbum(image, [&](const Error* error) {
      told = true;
      if (error) code = error->code;
    });
    // Checking before the run loop turns shows that the completion is not called from inside the
    // save call itself.
    EXPECT_FALSE(told) << "the outcome comes on a later turn";
    // If the wait times out, the failure is recorded and code is returned as it stands, which is
    // empty.
    EXPECT_TRUE(test::runUntil([&] { return told; }));
    return code;
  }
  // Reads the album through the assets library rather than the filesystem, so only files the
  // library counts as assets appear.
  std::vector<std::string> albumFiles() {
    std::vector<std::string> names;
    for (const auto& asset : ALAssetsLibrary::assetsInAlbum(ALAssetsGroupSavedPhotosName)) {
      names.push_back(asset->defaultRepresentation()->filename());
    }
    return names;
  }

  test::TempDir library;
};

// Every byte of the image is 200, at four bytes per pixel, so a 30 by 20 picture carries 2400
// bytes.
std::shared_ptr<UIImage> solidPicture(std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> pixels(width * height * 4, 200);
  return UIImage::imageWithContents(
      UIImageContents::imageWithCGImage(CGImage::create(width, height, std::move(pixels), true)));
}

TEST_F(SavedPhotosAlbumTest, APhotoIsNumberedAfterTheAlbumsHighestAndReadsBack) {
  // The album holds a camera photo and a file that is no photo; the album folder is made when
  // missing.
  EXPECT_EQ(save(solidPicture(30, 20)), std::nullopt);
  // The first save has already created the album folder, so the files written next go into it.
  const std::string album = library.file(ALAssetsGroupSavedPhotosName);
  ASSERT_TRUE(DataWriteToFile(Data{1, 2, 3}, album + "/IMG_0041.JPG", false));
  ASSERT_TRUE(DataWriteToFile(Data{1}, album + "/IMG_9999.txt", false));

  // With IMG_0041.JPG as the highest photo, the new file becomes IMG_0042.JPG. The .txt file's
  // 9999 is not counted, and the first save's IMG_0001.JPG stays in place.
  EXPECT_EQ(save(solidPicture(30, 20)), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(album + "/IMG_0001.JPG"));
  ASSERT_TRUE(std::filesystem::exists(album + "/IMG_0042.JPG"));
  // Decoding the saved file shows that the 30 by 20 size survived the write.
  auto saved = UIImageContents::imageWithContentsOfFile(album + "/IMG_0042.JPG");
  ASSERT_TRUE(saved && saved->CGImage());
  EXPECT_EQ(saved->pixelWidth(), 30u);
  EXPECT_EQ(saved->pixelHeight(), 20u);
}

TEST_F(SavedPhotosAlbumTest, FailuresAreToldAndLeaveTheAlbumAsItWas) {
  // A null image and a name-and-size image both fail as invalid data before anything is written.
  EXPECT_EQ(save(nullptr), ALAssetsLibraryWriteInvalidDataError);
  EXPECT_EQ(save(UIImage::imageWithNameSize("drawn.png", {10, 10})),
            ALAssetsLibraryWriteInvalidDataError);
  // The denied flag is reset to "0" right after its check, so the next failure comes only from the
  // root path.
  Settings::setOverride(kAssetsLibraryDeniedSetting.name, "1");
  EXPECT_EQ(save(solidPicture(4, 4)), ALAssetsLibraryAccessUserDeniedError);
  Settings::setOverride(kAssetsLibraryDeniedSetting.name, "0");
  // A library folder that is a file cannot take the album.
  Settings::setOverride(kAssetsLibraryRootSetting.name, library.file("taken"));
  // The override is set first and the file is created at that path, so the save finds a regular
  // file where it needs a folder.
  ASSERT_TRUE(DataWriteToFile(Data{1}, library.file("taken"), false));
  EXPECT_EQ(save(solidPicture(4, 4)), ALAssetsLibraryWriteFailedError);
  // Restoring the root lets albumFiles look at the real album and confirm that none of the four
  // failures left a file.
  Settings::setOverride(kAssetsLibraryRootSetting.name, library.path());
  EXPECT_TRUE(albumFiles().empty());
}

}  // namespace
}  // namespace lumra
