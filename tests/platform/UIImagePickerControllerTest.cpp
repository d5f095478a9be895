/*
 * Exercises UIImagePickerController in camera mode with a virtual clock and a temporary sandbox.
 * Settings decide whether a camera and flash exist and which files it captures. The fixture
 * presents the picker modally from a key window's root controller. Delegate results arrive on a
 * later run-loop turn, so tests drain pending work before reading what the listener collected.
 * Pictures come from a fixture file or are drawn, while movies are either recorded into the
 * temporary directory with the clocked length or copied from a fixture movie.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSURL.h"
#include "platform/MediaPlayer/ISOMediaMovie.h"
#include "platform/MediaPlayer/MPMoviePlayerController.h"
#include "platform/UIKit/UIImagePickerController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

using test::runPendingWork;

// What the camera told its delegate.
struct CameraListener : UIImagePickerControllerDelegate {
  void navigationControllerWillShowViewControllerAnimated(UINavigationController&,
                                                          UIViewController& shown, bool) override {
    // Keeps each announced controller's view so tests can inspect what the camera screen contains.
    shownViews.push_back(shown.view());
  }
  void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController&,
                                                          const Value::Dictionary& info) override {
    results.push_back(info);
  }
  std::vector<std::shared_ptr<UIView>> shownViews;
  std::vector<Value::Dictionary> results;
};

class ImagePickerCameraTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    UIKitTest::SetUp();
    // Switched on before the camera's media types are read, since the next test shows them empty
    // while the camera is off.
    Settings::setOverride(kCameraAvailableSetting.name, "1");
    window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
    root = std::make_shared<UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    picker = std::make_shared<UIImagePickerController>();
    picker->sourceType = UIImagePickerControllerSourceTypeCamera;
    picker->mediaTypes = UIImagePickerController::availableMediaTypesForSourceType(
        UIImagePickerControllerSourceTypeCamera);
    picker->delegate = &listener;
  }
  void TearDown() override {
    // The delegate is a raw pointer to listener, so it is cleared before the window and picker are
    // released.
    picker->delegate = nullptr;
    window.reset();
    Settings::clearOverrides();
    UIKitTest::TearDown();
  }
  void present() {
    root->presentModalViewController(picker, false);
    // Presentation completes on a later turn; draining here triggers the appearance callbacks.
    runPendingWork();
  }
  std::string moviePath(const Value::Dictionary& info) {
    auto url = NSURL::URLWithString(info[UIImagePickerControllerMediaURL].stringValue());
    // Returns an empty string when the media URL does not parse or has no path.
    return url ? url->path().value_or("") : "";
  }

  test::TempSandbox sandbox;
  test::ScopedVirtualClock clock;
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIViewController> root;
  std::shared_ptr<UIImagePickerController> picker;
  CameraListener listener;
};

TEST_F(ImagePickerCameraTest, TheCameraIsThereOnlyWhenTheSettingSaysSo) {
  struct Case {
    const char* camera;
    const char* flash;
    bool available;
    bool rearFlash;
  };
  for (const Case& c :
       {Case{"0", "1", false, false}, Case{"1", "1", true, true}, Case{"1", "0", true, false}}) {
    Settings::setOverride(kCameraAvailableSetting.name, c.camera);
    Settings::setOverride(kCameraFlashSetting.name, c.flash);
    EXPECT_EQ(
        UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera),
        c.available);
    EXPECT_EQ(UIImagePickerController::availableMediaTypesForSourceType(
                  UIImagePickerControllerSourceTypeCamera)
                  .size(),
              c.available ? 2u : 0u);
    EXPECT_EQ(UIImagePickerController::isFlashAvailableForCameraDevice(
                  UIImagePickerControllerCameraDeviceRear),
              c.rearFlash);
    // The front camera reports no flash in every case.
    EXPECT_FALSE(UIImagePickerController::isFlashAvailableForCameraDevice(
        UIImagePickerControllerCameraDeviceFront));
  }
  // The photo library is always there.
  EXPECT_TRUE(UIImagePickerController::isSourceTypeAvailable(
      UIImagePickerControllerSourceTypePhotoLibrary));
}

TEST_F(ImagePickerCameraTest, AppearingAnnouncesTheCameraScreenOnceWithItsCameraViewAndOverlay) {
  auto overlay = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
  picker->setCameraOverlayView(overlay);
  present();
  ASSERT_EQ(listener.shownViews.size(), 1u);
  const auto& shown = listener.shownViews[0];
  ASSERT_EQ(shown->subviews().size(), 2u);
  // The camera view comes first and the overlay sits above it.
  EXPECT_STREQ(shown->subviews()[0]->className(), "PLCameraView");
  EXPECT_EQ(shown->subviews()[1], overlay);
  EXPECT_TRUE(picker->navigationBarHidden());
  // A second viewWillAppear does not announce the screen again.
  picker->viewWillAppear(false);
  EXPECT_EQ(listener.shownViews.size(), 1u);
}

TEST_F(ImagePickerCameraTest, APictureIsAnsweredOnALaterTurnWithTheFixture) {
  present();
  // Without a file the camera draws its own JPEG.
  picker->takePicture();
  // Nothing is delivered until the run loop turns.
  EXPECT_TRUE(listener.results.empty());
  runPendingWork();
  ASSERT_EQ(listener.results.size(), 1u);
  EXPECT_EQ(listener.results[0][UIImagePickerControllerMediaType].stringValue(), "public.image");
  const Data* drawn = listener.results[0][UIImagePickerControllerOriginalImage].data();
  ASSERT_TRUE(drawn && drawn->size() > 2);
  // The drawn image starts with the JPEG start-of-image marker.
  EXPECT_EQ((*drawn)[0], 0xFF);
  EXPECT_EQ((*drawn)[1], 0xD8);

  const std::string file = NSHomeDirectory() + "/fixture.jpg";
  std::ofstream(file, std::ios::binary) << "picture bytes";
  Settings::setOverride(kCameraPictureSetting.name, file);
  picker->takePicture();
  // Video mode takes no picture.
  picker->setCameraCaptureMode(UIImagePickerControllerCameraCaptureModeVideo);
  picker->takePicture();
  runPendingWork();
  // Two results, not three: the second picture holds the fixture's bytes, and the video-mode call
  // added nothing.
  ASSERT_EQ(listener.results.size(), 2u);
  const Data* fixture = listener.results[1][UIImagePickerControllerOriginalImage].data();
  ASSERT_TRUE(fixture);
  EXPECT_EQ(std::string(fixture->begin(), fixture->end()), "picture bytes");
}

TEST_F(ImagePickerCameraTest, ARecordingYieldsAMovieInTmpAsLongAsItRan) {
  present();
  EXPECT_FALSE(picker->startVideoCapture());  // photo mode
  picker->setCameraCaptureMode(UIImagePickerControllerCameraCaptureModeVideo);
  ASSERT_TRUE(picker->startVideoCapture());
  EXPECT_FALSE(picker->startVideoCapture());
  // The virtual clock sets the movie length: advancing 12.5 yields a duration of 12.5.
  clock.advance(12.5);
  picker->stopVideoCapture();
  // The second stop is ignored, so one movie is delivered.
  picker->stopVideoCapture();
  runPendingWork();
  ASSERT_EQ(listener.results.size(), 1u);
  EXPECT_EQ(listener.results[0][UIImagePickerControllerMediaType].stringValue(), "public.movie");
  const std::string path = moviePath(listener.results[0]);
  // The movie's parent path is compared with that of NSTemporaryDirectory().
  EXPECT_EQ(std::filesystem::path(path).parent_path(),
            std::filesystem::path(NSTemporaryDirectory()).parent_path());
  std::optional<MPMediaFacts> facts = MPMoviePlayerController::probeISOMedia(path);
  ASSERT_TRUE(facts);
  EXPECT_DOUBLE_EQ(facts->duration, 12.5);
  EXPECT_TRUE(facts->hasVideo);
  // A recorded movie has video and a natural width of 640.
  EXPECT_EQ(facts->naturalSize.width, 640);
}

TEST_F(ImagePickerCameraTest, TheLengthLimitEndsARecordingOnTheClock) {
  picker->videoMaximumDuration = 720;
  present();
  picker->setCameraCaptureMode(UIImagePickerControllerCameraCaptureModeVideo);
  ASSERT_TRUE(picker->startVideoCapture());
  // One short of the 720 limit, recording goes on.
  clock.advance(719);
  runPendingWork();
  EXPECT_TRUE(picker->isRecording());
  clock.advance(1);
  // Reaching the limit stops the recording and delivers it without a stop call, so this waits for
  // the result.
  test::runUntil([&] { return !listener.results.empty(); }, 5);
  EXPECT_FALSE(picker->isRecording());
  ASSERT_EQ(listener.results.size(), 1u);
  auto facts = MPMoviePlayerController::probeISOMedia(moviePath(listener.results[0]));
  ASSERT_TRUE(facts);
  // The movie length is capped at exactly the limit.
  EXPECT_DOUBLE_EQ(facts->duration, 720);
}

TEST_F(ImagePickerCameraTest, AFixtureMovieIsCopiedAndVideoNeedsTheMovieType) {
  const std::string fixture = NSHomeDirectory() + "/fixture.mov";
  Data bytes = ISOMediaMovie(3, {320, 240});
  ASSERT_TRUE(DataWriteToFile(bytes, fixture, true));
  Settings::setOverride(kCameraMovieSetting.name, fixture);
  // Without "public.movie" in mediaTypes, the switch to video mode below is refused.
  picker->mediaTypes = {"public.image"};
  present();
  picker->setCameraCaptureMode(UIImagePickerControllerCameraCaptureModeVideo);
  EXPECT_EQ(picker->cameraCaptureMode(), UIImagePickerControllerCameraCaptureModePhoto);
  picker->mediaTypes = {"public.image", "public.movie"};
  picker->setCameraCaptureMode(UIImagePickerControllerCameraCaptureModeVideo);
  ASSERT_TRUE(picker->startVideoCapture());
  clock.advance(1);
  picker->stopVideoCapture();
  runPendingWork();
  ASSERT_EQ(listener.results.size(), 1u);
  const std::string copy = moviePath(listener.results[0]);
  // The fixture is copied: a new path with identical bytes, and the original file is kept.
  EXPECT_NE(copy, fixture);
  EXPECT_EQ(DataWithContentsOfFile(copy), bytes);
  EXPECT_TRUE(std::filesystem::exists(fixture));
}

}  // namespace
}  // namespace lumra
