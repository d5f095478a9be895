/*
 * Drives the capture screen of the upload flow through a simulated picker and a test clock. It
 * covers the photo/video switch and the short lock that follows it, the recording time, flash and
 * camera choice, the result view with its folder button, handing the capture over for upload, and
 * phone and tablet layouts. The fixture builds on the upload screen fixture and turns the camera
 * setting on. It moves time in sixteenths of a second and drains the main loop after each step, so
 * timers fire at exact instants. Most tests open the camera from the upload list with openCamera,
 * tap controls through Driver, and then check frames, image names, picker state and usage events.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "browser/FolderSelectionViewController.h"
#include "core/AppDelegate.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImagePickerController.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScreen.h"
#include "tests/core/TabletSplit.h"
#include "tests/support/ScreenDumpCheck.h"
#include "tests/upload/UploadScreenTestSupport.h"
#include "upload/CameraController.h"

namespace lumra {
namespace {

using test::runPendingWork;

class CameraControllerTest : public test::UploadScreenTest {
 protected:
  void SetUp() override {
    UploadScreenTest::SetUp();
    // Every test starts with the camera-available setting forced on. Tests that need the flash or
    // movie settings add their own overrides on top of it.
    Settings::setOverride(kCameraAvailableSetting.name, "1");
  }
  void TearDown() override {
    // A camera still presented is dismissed without animation before the fixture drops its
    // pointer. The base teardown then drains the loop with no modal left on the list screen.
    if (camera && camera->presentingViewController()) {
      camera->presentingViewController()->dismissModalViewControllerAnimated(false);
    }
    camera.reset();
    // A split made by showScreenOnTablet is forgotten and the local handle emptied, so it cannot
    // carry into the next test.
    test::TabletSplit::forget();
    tablet = {};
    UploadScreenTest::TearDown();
  }
  // Lets `seconds` pass on the clock in sixteenths (exact in binary, so timers due on a
  // half second fire on it), running what falls due.
  void pass(TimeInterval seconds) {
    // lround turns seconds into whole steps. pass(2) runs 32 steps, pass(3.125) runs 50 and
    // pass(58.5) runs 936. Each step advances 1/16 and then runs what fell due, so a timer due at
    // 0.5 fires on step 8 exactly.
    for (long i = std::lround(seconds * 16); i > 0; --i) {
      clock_.advance(1.0 / 16);
      runPendingWork();
    }
  }
  // The capture screen opened from the list, its camera shown and its controls free again.
  void openCamera() {
    // showScreenOnTablet sets stack before this is called, so tablet tests keep their split
    // instead of getting a plain list screen.
    if (!stack) showScreen();
    screen->openCamera();
    // Two seconds cover both the presentation and the control lock after it. The first test sees
    // the controls still disabled at 0.5 s and free at 2 s.
    pass(2);
    // The screen keeps the controller through a base pointer. If it is not a CameraController the
    // cast yields null and the assert stops the test.
    camera = std::dynamic_pointer_cast<CameraController>(screen->cameraController);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->photoPickerController);
  }
  std::shared_ptr<UIImagePickerController> picker() { return camera->photoPickerController; }
  // controlsEnabled and controlsDisabled are not negations of each other. Each needs all four
  // controls to agree, so a half-locked state fails both.
  bool controlsEnabled() {
    return camera->imageBtn->enabled && camera->imageVideoSlider->enabled &&
           camera->imageSelectButton->enabled && camera->videoSelectButton->enabled;
  }
  bool controlsDisabled() {
    return !camera->imageBtn->enabled && !camera->imageVideoSlider->enabled &&
           !camera->imageSelectButton->enabled && !camera->videoSelectButton->enabled;
  }
  // The shutter's image name shows the mode and, while recording, the blink phase. Photo mode
  // shows cameraPhone.png, video mode shows video1Phone, and a recording alternates video1Phone
  // with video2Phone.
  std::string shutterImage() { return camera->imageBtn->imageForState(UIControlStateNormal)->name; }
  std::string timeShown() {
    // A label with no title reads as an empty string, so comparisons with a time text simply fail.
    return camera->videoTimeLabel->titleForState(UIControlStateNormal).value_or("");
  }
  // Video mode, its lock over.
  void switchToVideo() {
    // The tap must turn the slider on. The two seconds after it outlast the lock that a mode
    // change puts on the controls.
    ASSERT_TRUE(Driver::tap(camera->imageVideoSlider));
    ASSERT_TRUE(camera->imageVideoSlider->isOn());
    pass(2);
  }
  // A recording of `seconds`, then the shutter again: the video result is up.
  void record(TimeInterval seconds) {
    // The first tap starts recording, pass lets the recording timer run, and the second tap stops
    // it. The final drain lets the picker's finish callback build the result view.
    ASSERT_TRUE(Driver::tap(camera->imageBtn));
    pass(seconds);
    ASSERT_TRUE(Driver::tap(camera->imageBtn));
    runPendingWork();
  }

  // The list in the master side of a tablet's split view, which presents the capture screen.
  void showScreenOnTablet() {
    // The list goes into a navigation stack, which becomes the master side of a split built by
    // TabletSplit. That split is shown in a window the size of the upright tablet screen.
    stack = std::make_shared<UINavigationController>(screen);
    tablet = test::TabletSplit::make(stack);
    showInWindow(tablet.split, CGRectMake(0, 0, 768, 1024));
  }
  // The capture's result as a person sees it on a screen of `size`: nothing wrong on it, "确定"
  // and "重拍" inside it and, on a tablet, the photo over the whole screen and the folder bar
  // along its bottom edge.
  void expectTheResultOnScreen(CGSize size, const std::string& what) {
    // The whole dump is checked for screen faults with only the welcome picture excused. The
    // status bar flag tells the check whether the top 20 points are taken.
    const std::string whole = Driver::dump();
    const bool statusBar = !UIApplication::sharedApplication().statusBarHidden();
    // The empty detail pane's welcome picture, under the capture screen, is centred on the
    // upright screen and wider than it.
    EXPECT_EQ(test::ScreenFaults(whole, statusBar, {"[image=welcome.png]"}),
              std::vector<std::string>{})
        << what << "\n"
        << whole;
    // rfind keeps only the last presented section, the topmost presented screen, so buttons with
    // the same titles on covered screens do not count.
    const std::string dump = whole.substr(whole.rfind("== presented =="));
    for (const char* button : {"\"确定\"", "\"重拍\"", "\"我的Lumra\""}) {
      const CGRect frame = test::FindScreenView(dump, "UIButton", button).frame;
      // A button counts as inside only if it has a nonzero size and all four of its edges lie
      // within 0 to width and 0 to height.
      const bool inside = frame.size.width > 0 && frame.size.height > 0 &&
                          CGRectGetMinX(frame) >= 0 && CGRectGetMinY(frame) >= 0 &&
                          CGRectGetMaxX(frame) <= size.width && CGRectGetMaxY(frame) <= size.height;
      EXPECT_TRUE(inside) << button << " " << what << "\n" << dump;
    }
    // Phones stop here. On a tablet the folder bar must span the bottom 54 points, for example
    // from y 970 on the 1024-high upright screen, and the photo must fill the whole screen.
    if (!UIDeviceIsPad()) return;
    EXPECT_EQ(test::FindScreenView(dump, "PadTransparentToolBar").frame,
              CGRectMake(0, size.height - 54, size.width, 54))
        << what << "\n"
        << dump;
    EXPECT_EQ(test::FindScreenView(dump, "UIImageView", "[image=from data]").frame,
              CGRectMake(0, 0, size.width, size.height))
        << what << "\n"
        << dump;
  }

  // Held across helpers so they can reach the open controller. TearDown releases it after any
  // modal is dismissed.
  std::shared_ptr<CameraController> camera;
  test::TabletSplit tablet;
};

TEST_F(CameraControllerTest, AModeSwitchLocksTheControlsForAMomentButTheSameModeDoesNot) {
  // This test opens the camera by hand instead of through openCamera, so the lock can be seen half
  // a second in.
  showScreen();
  screen->openCamera();
  pass(0.5);
  camera = std::dynamic_pointer_cast<CameraController>(screen->cameraController);
  ASSERT_TRUE(camera && camera->photoPickerController);
  // Half a second after opening the controls are still locked; by 2 s they are free.
  EXPECT_TRUE(controlsDisabled());
  pass(1.5);
  EXPECT_TRUE(controlsEnabled());
  // The controls that the camera view takes.
  EXPECT_STREQ(camera->frontRearButton->superview()->className(), "PLCameraView");
  EXPECT_STREQ(camera->flashButton->superview()->className(), "PLCameraView");
  EXPECT_STREQ(camera->videoTimeLabel->superview()->className(), "PLCameraView");
  EXPECT_EQ(picker()->cameraOverlayView(), camera->_pickerAttachView);
  EXPECT_FALSE(picker()->showsCameraControls);
  // Recordings are capped at 720 seconds, at medium quality.
  EXPECT_EQ(picker()->videoMaximumDuration, 720);
  EXPECT_EQ(picker()->videoQuality, UIImagePickerControllerQualityTypeMedium);

  // The switch to video changes the picker mode and the shutter image at once and locks the
  // controls.
  ASSERT_TRUE(Driver::tap(camera->imageVideoSlider));
  EXPECT_EQ(picker()->cameraCaptureMode(), UIImagePickerControllerCameraCaptureModeVideo);
  EXPECT_EQ(shutterImage(), "video1Phone");
  EXPECT_TRUE(controlsDisabled());
  // 1.75 s after the switch the lock still holds, and 1.875 s after it the lock is gone. So the
  // lock ends between those two instants.
  pass(1.75);
  EXPECT_TRUE(controlsDisabled());
  pass(0.125);
  EXPECT_TRUE(controlsEnabled());

  // A value-changed event with the slider already on is not a mode change. The mode stays video
  // and no lock starts.
  camera->imageVideoSlider->sendActionsForControlEvents(UIControlEventValueChanged);
  EXPECT_TRUE(camera->imageVideoSlider->isOn());
  EXPECT_TRUE(controlsEnabled());

  // Sliding back to the off end returns to photo mode and locks the controls again.
  ASSERT_TRUE(Driver::slide(camera->imageVideoSlider, 0));
  EXPECT_FALSE(camera->imageVideoSlider->isOn());
  EXPECT_EQ(picker()->cameraCaptureMode(), UIImagePickerControllerCameraCaptureModePhoto);
  EXPECT_EQ(shutterImage(), "cameraPhone.png");
  EXPECT_TRUE(controlsDisabled());
}

TEST_F(CameraControllerTest, TheRecordingTimeRunsOnTheClockAndANewRecordingStartsAtZero) {
  openCamera();
  switchToVideo();
  ASSERT_TRUE(Driver::tap(camera->imageBtn));
  EXPECT_TRUE(picker()->isRecording());
  // Once recording starts, the time label shows from 00:00:00, and the cancel and camera-switch
  // buttons are hidden.
  EXPECT_FALSE(camera->videoTimeLabel->hidden);
  EXPECT_EQ(timeShown(), "00:00:00");
  EXPECT_TRUE(camera->cancelBtn->hidden);
  EXPECT_TRUE(camera->frontRearButton->hidden);
  EXPECT_EQ(shutterImage(), "video2Phone");
  // After 58.5 s on the clock the label reads 00:00:59, just as 0.5 s reads 00:00:01 after the
  // retake below. At that moment the blink is on video1Phone.
  pass(58.5);
  EXPECT_EQ(timeShown(), "00:00:59");
  EXPECT_EQ(shutterImage(), "video1Phone");
  pass(1);
  EXPECT_EQ(timeShown(), "00:01:00");

  // A second press ends it and shows the video with a play button.
  ASSERT_TRUE(Driver::tap(camera->imageBtn));
  // The drain lets the stopped recording come back as a result. The picker is released, the play
  // button and the player's view sit on the controller's view, and the player's duration is the
  // 59.5 s recorded.
  runPendingWork();
  EXPECT_FALSE(camera->_isVideoOn);
  EXPECT_FALSE(camera->photoPickerController);
  EXPECT_EQ(camera->playButton->superview(), camera->view().get());
  EXPECT_EQ(camera->_player->view()->superview(), camera->view().get());
  EXPECT_DOUBLE_EQ(camera->_player->duration(), 59.5);
  EXPECT_TRUE(camera->videoTimeLabel->hidden);
  // The static recording text is back at zero once recording stops, which is why the next
  // recording does not continue the old count.
  EXPECT_EQ(CameraController::recordingTimeText(), "00:00:00");
  EXPECT_EQ(camera->_info[UIImagePickerControllerMediaType].stringValue(), "public.movie");

  // A retake keeps video mode and counts from zero again.
  ASSERT_TRUE(Driver::tapText("重拍"));
  // The retake brings up a new picker, still in video mode, once its lock has passed.
  pass(2);
  ASSERT_TRUE(picker());
  EXPECT_EQ(picker()->cameraCaptureMode(), UIImagePickerControllerCameraCaptureModeVideo);
  ASSERT_TRUE(Driver::tap(camera->imageBtn));
  EXPECT_EQ(timeShown(), "00:00:00");
  pass(0.5);
  EXPECT_EQ(timeShown(), "00:00:01");
}

TEST_F(CameraControllerTest, ARecordingEndedMidBlinkLetsTheNextStartAtZero) {
  openCamera();
  switchToVideo();
  // Ended one second in, on the blink's second image.
  record(1);
  // The recording stopped on the blink's second image. The next recording must still start its
  // count at zero, so the blink state does not carry the time over.
  ASSERT_EQ(shutterImage(), "video2Phone");
  ASSERT_TRUE(Driver::tapText("重拍"));
  pass(2);
  ASSERT_TRUE(Driver::tap(camera->imageBtn));
  EXPECT_EQ(timeShown(), "00:00:00");
  pass(0.5);
  EXPECT_EQ(timeShown(), "00:00:01");
}

TEST_F(CameraControllerTest, TheFlashCyclesAndARetakeKeepsTheFlashAndTheCamera) {
  openCamera();
  // The flash starts on auto. Each tap moves it on, off, auto and on again, and the button image
  // follows each step.
  EXPECT_EQ(picker()->cameraFlashMode(), UIImagePickerControllerCameraFlashModeAuto);
  struct Step {
    UIImagePickerControllerCameraFlashMode mode;
    const char* image;
  };
  for (const Step& step : {Step{UIImagePickerControllerCameraFlashModeOn, "flash.png"},
                           Step{UIImagePickerControllerCameraFlashModeOff, "flashClose.png"},
                           Step{UIImagePickerControllerCameraFlashModeAuto, "flashAuto.png"},
                           Step{UIImagePickerControllerCameraFlashModeOn, "flash.png"}}) {
    ASSERT_TRUE(Driver::tap(camera->flashButton));
    EXPECT_EQ(picker()->cameraFlashMode(), step.mode);
    EXPECT_EQ(camera->flashButton->imageForState(UIControlStateNormal)->name, step.image);
  }
  // The front camera is chosen before the photo, so the retake below can show that the choice is
  // kept.
  ASSERT_TRUE(Driver::tap(camera->frontRearButton));
  EXPECT_EQ(picker()->cameraDevice(), UIImagePickerControllerCameraDeviceFront);

  // In photo mode the shutter gives a 640 by 480 picture shown on the controller's view, with no
  // play button.
  ASSERT_TRUE(Driver::tap(camera->imageBtn));
  runPendingWork();
  ASSERT_TRUE(camera->_imageView->image);
  EXPECT_EQ(camera->_imageView->image->size, CGSizeMake(640, 480));
  EXPECT_EQ(camera->_imageView->superview(), camera->view().get());
  EXPECT_FALSE(camera->playButton->superview());

  // After the retake the new picker keeps the flash on and the front camera. The result image and
  // the toolbar leave the view.
  ASSERT_TRUE(Driver::tapText("重拍"));
  runPendingWork();
  ASSERT_TRUE(picker());
  EXPECT_EQ(picker()->cameraFlashMode(), UIImagePickerControllerCameraFlashModeOn);
  EXPECT_EQ(picker()->cameraDevice(), UIImagePickerControllerCameraDeviceFront);
  EXPECT_FALSE(camera->_imageView->superview());
  EXPECT_FALSE(camera->toolbar->superview());
}

TEST_F(CameraControllerTest, WithoutAFlashTheButtonIsNeitherShownNorHeard) {
  // With the flash setting off the button never joins a view. Calling flash directly leaves
  // flashState at 0 and the picker on auto.
  Settings::setOverride(kCameraFlashSetting.name, "0");
  openCamera();
  EXPECT_FALSE(camera->flashButton->superview());
  camera->flash();
  EXPECT_EQ(camera->flashState, 0);
  EXPECT_EQ(picker()->cameraFlashMode(), UIImagePickerControllerCameraFlashModeAuto);
}

TEST_F(CameraControllerTest, ComingBackToTheAppStopsARecording) {
  openCamera();
  // In photo mode there is nothing to stop.
  ShellServices::shared().pressHomeButton();
  // In photo mode the home button leaves the controls enabled.
  EXPECT_TRUE(controlsEnabled());
  switchToVideo();
  ASSERT_TRUE(Driver::tap(camera->imageBtn));
  pass(3);
  // During a recording the home button stops it at once. The time label hides, cancel and the
  // camera switch come back, and the shutter locks. The result with its play button appears after
  // the loop runs, and the shutter frees 2 s later.
  ShellServices::shared().pressHomeButton();
  EXPECT_FALSE(camera->_isVideoOn);
  EXPECT_FALSE(picker() && picker()->isRecording());
  EXPECT_TRUE(camera->videoTimeLabel->hidden);
  EXPECT_FALSE(camera->cancelBtn->hidden);
  EXPECT_FALSE(camera->frontRearButton->hidden);
  EXPECT_FALSE(camera->imageBtn->enabled);
  runPendingWork();
  EXPECT_EQ(camera->playButton->superview(), camera->view().get());
  pass(2);
  EXPECT_TRUE(camera->imageBtn->enabled);
}

TEST_F(CameraControllerTest, UseHandsTheResultOverAndTheFileLandsInTheFolderOnTheButton) {
  const std::uint64_t trips = disk_->addFolder(kUid, 0, "Trips");
  showScreen();
  // The folder chosen on the list screen becomes the capture's target and is shown on the folder
  // button.
  screen->dirID = trips;
  screen->selectedDirName = "Trips";
  openCamera();
  ASSERT_TRUE(Driver::tap(camera->imageBtn));
  runPendingWork();
  EXPECT_EQ(camera->_folderChooseBtn->titleForState(UIControlStateNormal), "Trips");
  EXPECT_EQ(camera->_info[UIImagePickerControllerMediaType].stringValue(), "public.image");
  const Data* photo = camera->_info[UIImagePickerControllerOriginalImage].data();
  ASSERT_TRUE(photo);
  EXPECT_EQ(*photo, UIImagePickerController::cameraPictureData());

  ASSERT_TRUE(Driver::tapText("确定"));
  // runQueue runs the upload queue to its end. The photo arrives in Trips under a .JPG name, and
  // nothing arrives in folder 0.
  ASSERT_TRUE(runQueue());
  std::vector<std::string> names = serverFileNames(trips);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with(".JPG")) << names[0];
  EXPECT_TRUE(serverFileNames(0).empty());
  pass(1);
  // A second after the confirm press the capture screen is no longer presented over the list.
  EXPECT_FALSE(stack->presentedViewController());
  // The list is covered while the camera is up, so its viewing time is recorded in between.
  const std::vector<std::string> events = usage->events();
  EXPECT_EQ(usage->names(),
            (std::vector<std::string>{"upload_camera", "upload_view_duration", "upload_confirm"}));
  // The confirm event names the camera as its source.
  EXPECT_EQ(events.back(), "upload_confirm=camera");
}

TEST_F(CameraControllerTest, TheFolderButtonOpensTheChooserAndShowsTheChoice) {
  openCamera();
  ASSERT_TRUE(Driver::tap(camera->imageBtn));
  runPendingWork();
  // With no folder chosen on the list screen, the button shows "我的Lumra".
  EXPECT_EQ(camera->_folderChooseBtn->titleForState(UIControlStateNormal), "我的Lumra");
  ASSERT_TRUE(Driver::tap(camera->_folderChooseBtn));
  auto chooserStack =
      std::dynamic_pointer_cast<UINavigationController>(camera->presentedViewController());
  ASSERT_TRUE(chooserStack);
  auto chooser =
      std::dynamic_pointer_cast<FolderSelectionViewController>(chooserStack->topViewController());
  ASSERT_TRUE(chooser);
  // The chooser reports back to the camera controller. The test makes that report itself, with
  // folder 42 named Trips.
  EXPECT_EQ(chooser->delegate, static_cast<FolderSelectionDelegate*>(camera.get()));
  camera->folderSelectionViewControllerDidFinishSelectWithInfo(*chooser, {42, "Trips", nullptr});
  EXPECT_EQ(camera->_folderChooseBtn->titleForState(UIControlStateNormal), "Trips");
  // The choice goes back to the list screen too, which holds one chooser. A change-folder event is
  // logged with "-" as its value.
  EXPECT_EQ(screen->dirID, 42u);
  EXPECT_EQ(screen->selectedDirName, "Trips");
  EXPECT_EQ(screen->folderSelectionViewControllers.size(), 1u);
  const std::vector<std::string> events = usage->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "upload_change_dir=-"), events.end());
}

TEST_F(CameraControllerTest, AMovieThatCannotBeReadShowsTheAlertAndAGoodOnePlaysToItsEnd) {
  const std::string broken = NSHomeDirectory() + "/broken.mov";
  writeFile(broken, "not a movie");
  // The movie setting points recordings at a file that is not a movie, so playing it must fail.
  Settings::setOverride(kCameraMovieSetting.name, broken);
  openCamera();
  switchToVideo();
  record(2);
  // Playing the unreadable movie shows exactly one alert and leaves isPlay false. Pressing "确定"
  // closes the alert.
  ASSERT_TRUE(Driver::tap(camera->playButton));
  auto alerts = UIAlertView::visibleAlertViews();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title, "错误");
  EXPECT_EQ(alerts[0]->message, "文件无法播发");
  EXPECT_FALSE(camera->isPlay);
  ASSERT_TRUE(Driver::pressAlertButton("确定"));

  // With the override cleared, a 3 s recording plays with full-screen controls. The play button,
  // toolbar and folder bar hide, and the player frame starts 20 points above the top.
  Settings::clearOverride(kCameraMovieSetting.name);
  ASSERT_TRUE(Driver::tapText("重拍"));
  pass(2);
  record(3);
  ASSERT_TRUE(Driver::tap(camera->playButton));
  EXPECT_TRUE(camera->isPlay);
  EXPECT_TRUE(camera->playButton->hidden);
  EXPECT_TRUE(camera->toolbar->hidden);
  EXPECT_TRUE(camera->_folderChooseBar->hidden);
  EXPECT_EQ(camera->_player->controlStyle, MPMovieControlStyleFullscreen);
  EXPECT_EQ(camera->_player->playbackState(), MPMoviePlaybackStatePlaying);
  EXPECT_EQ(camera->_player->view()->frame(),
            CGRectMake(0, -20, 320, UIScreen::mainScreen()->bounds().size.height));
  auto played = camera->_player;
  // After 3.125 s, which is 50 steps, the 3 s movie has ended. A new player for the same URL
  // replaces the old one, with no controls, in the 320 by 320 preview under the 44-point toolbar.
  // The toolbar is back on top of the subviews.
  pass(3.125);
  EXPECT_FALSE(camera->isPlay);
  EXPECT_NE(camera->_player, played);
  EXPECT_EQ(camera->_player->contentURL(), played->contentURL());
  EXPECT_EQ(camera->_player->controlStyle, MPMovieControlStyleNone);
  EXPECT_EQ(camera->_player->view()->frame(), CGRectMake(0, 44, 320, 320));
  EXPECT_FALSE(camera->playButton->hidden);
  EXPECT_FALSE(camera->toolbar->hidden);
  EXPECT_EQ(camera->playButton->superview(), camera->view().get());
  EXPECT_EQ(camera->view()->subviews().back(), camera->toolbar);
}

TEST_F(CameraControllerTest, ThePhoneLaysOutFromItsTable) {
  struct Case {
    const char* version;
    CGFloat shutterY;
    CGFloat switchY;
    CGFloat barY;
  };
  // The view as loaded sits below the status bar: 460 high. Older systems use fixed places.
  for (const Case& c : {Case{"6.1", 460 - 46, 460 - 26, 460 - 57}, Case{"4.3", 433, 453, 423}}) {
    UIDevice::currentDevice().setSystemVersion(c.version);
    // Each case uses a fresh controller that is never presented. Reading view() loads it and lays
    // it out for the system version just set.
    auto shot = std::make_shared<CameraController>();
    shot->view();
    EXPECT_EQ(shot->imageBtn->frame(), CGRectMake(110, c.shutterY, 88, 40)) << c.version;
    EXPECT_EQ(shot->imageVideoSlider->frame(), CGRectMake(249, c.switchY, 61, 16)) << c.version;
    EXPECT_EQ(shot->bgview->frame(), CGRectMake(0, c.barY, 320, 56)) << c.version;
    EXPECT_EQ(shot->frontRearButton->frame(), CGRectMake(249, 10, 61, 35));
    EXPECT_EQ(shot->flashButton->frame(), CGRectMake(20, 10, 35, 35));
    EXPECT_EQ(shot->videoTimeLabel->frame(), CGRectMake(230, 10, 80, 29));
    EXPECT_EQ(shot->bgview->image->name, "bottom.png");
    // The overlay's subview order puts the bar background at the back, with every control above
    // it.
    std::vector<const UIView*> order;
    for (const auto& view : shot->_pickerAttachView->subviews()) order.push_back(view.get());
    EXPECT_EQ(order, (std::vector<const UIView*>{
                         shot->bgview.get(), shot->frontRearButton.get(), shot->imageBtn.get(),
                         shot->cancelBtn.get(), shot->imageVideoSlider.get(),
                         shot->imageSelectButton.get(), shot->videoSelectButton.get()}));
  }
  // The system version is device-wide state, so it is set back to 6.1 before the camera opens.
  UIDevice::currentDevice().setSystemVersion("6.1");
  openCamera();
  ASSERT_TRUE(Driver::tap(camera->imageBtn));
  runPendingWork();
  EXPECT_EQ(camera->toolbar->frame(), CGRectMake(0, 0, 320, 44));
  EXPECT_EQ(camera->retakeBtn->frame(), CGRectMake(10, 5, 50, 30));
  EXPECT_EQ(camera->useBtn->frame(), CGRectMake(250, 5, 60, 30));
  EXPECT_EQ(camera->previewLabel->text, "预览");
  EXPECT_EQ(camera->_folderChooseBtn->frame(), CGRectMake(19.5, 41, 281, 42));
  EXPECT_EQ(camera->_folderChooseBar->image->name, "folderSelectBottomPhone.png");
  // The folder bar sits 98 points above the bottom of the view. The preview is 320 by 320 under
  // the 44-point toolbar.
  EXPECT_EQ(camera->_folderChooseBar->frame().origin.y, camera->view()->frame().size.height - 98);
  EXPECT_EQ(camera->_imageView->frame(), CGRectMake(0, 44, 320, 320));
  EXPECT_EQ(camera->label->center().y, 15);
  // "请选择上传路径" shows whole and centred: seven characters as wide as their 12 points.
  EXPECT_EQ(camera->label->text, "请选择上传路径");
  EXPECT_NEAR(camera->label->frame().size.width, 84, 1e-9);
  // (320 − 84) / 2 = 118, which centres the label on the phone's 320-point width.
  EXPECT_NEAR(camera->label->frame().origin.x, 118, 1e-9);
  // The phone's capture screen never rotates.
  EXPECT_FALSE(camera->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
}

TEST_F(CameraControllerTest, TheTabletLaysOutForItsOrientationAndFollowsARotation) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
  showScreen();
  // The controller is presented by hand rather than through openCamera, so the pad idiom and the
  // 768 by 1024 bounds are in place before it loads.
  camera = std::make_shared<CameraController>();
  camera->delegate = screen.get();
  screen->cameraController = camera;
  screen->presentModalViewController(camera, false);
  pass(2);
  ASSERT_TRUE(picker());
  // On a tablet the status bar hides and no overlay is used. The flash button is not placed, the
  // shutter goes into the picker's camera view, and the camera switch sits on the transparent bar.
  EXPECT_TRUE(UIApplication::sharedApplication().statusBarHidden());
  EXPECT_FALSE(picker()->cameraOverlayView());
  EXPECT_FALSE(camera->flashButton->superview());
  EXPECT_STREQ(camera->imageBtn->superview()->className(), "PLCameraView");
  EXPECT_EQ(camera->frontRearButton->superview(), camera->bgview.get());
  EXPECT_EQ(camera->bgview->image->name, "transparent.png");
  struct Place {
    std::shared_ptr<UIView> view;
    CGRect portrait;
    CGRect landscape;
  };
  // Landscape adds 256 (1024 − 768) to x for every right-side control, for example the shutter
  // goes from 681 to 937. The bar moves up 256 and the shutter up 128 (502 to 374), and cancel
  // stays put.
  const std::vector<Place> places = {
      {camera->imageBtn, CGRectMake(681, 502, 67, 67), CGRectMake(937, 374, 67, 67)},
      {camera->bgview, CGRectMake(0, 971, 768, 53), CGRectMake(0, 715, 1024, 53)},
      {camera->imageVideoSlider, CGRectMake(686, 29, 60, 16), CGRectMake(942, 29, 60, 16)},
      {camera->imageSelectButton, CGRectMake(688, 7.5, 17, 14), CGRectMake(944, 7.5, 17, 14)},
      {camera->videoSelectButton, CGRectMake(726, 7.5, 18, 12), CGRectMake(982, 7.5, 18, 12)},
      {camera->frontRearButton, CGRectMake(596, 9.5, 76, 34), CGRectMake(852, 9.5, 76, 34)},
      {camera->videoTimeLabel, CGRectMake(668, 20, 80, 29), CGRectMake(924, 20, 80, 29)},
      {camera->cancelBtn, CGRectMake(10, 9, 70, 34), CGRectMake(10, 9, 70, 34)},
  };
  for (const Place& place : places) EXPECT_EQ(place.view->frame(), place.portrait);

  ASSERT_TRUE(Driver::tap(camera->imageBtn));
  runPendingWork();
  // The result's folder bar is 54 high at the bottom, at y 970 = 1024 − 54, and the photo fills
  // the screen.
  EXPECT_EQ(camera->_folderChooseBar->frame(), CGRectMake(0, 970, 768, 54));
  EXPECT_EQ(camera->_folderChooseBar->image->name, "blackBottom.png");
  EXPECT_EQ(camera->useBtn->frame(), CGRectMake(685, 10, 75, 38));
  EXPECT_EQ(camera->retakeBtn->frame(), CGRectMake(591, 10, 75, 38));
  EXPECT_EQ(camera->_folderChooseBtn->frame(), CGRectMake(149, 10, 226, 38));
  EXPECT_EQ(camera->label->frame(), CGRectMake(8, 10, 124, 38));
  EXPECT_EQ(camera->_imageView->frame(), CGRectMake(0, 0, 768, 1024));

  // The question about landscape left both answers yes and lays the controls out again. That is
  // why the frames below are checked straight after it.
  EXPECT_TRUE(camera->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
  for (const Place& place : places) EXPECT_EQ(place.view->frame(), place.landscape);
  EXPECT_EQ(camera->_folderChooseBar->frame(), CGRectMake(0, 714, 1024, 54));
  EXPECT_EQ(camera->useBtn->frame(), CGRectMake(941, 10, 75, 38));
  EXPECT_EQ(camera->retakeBtn->frame(), CGRectMake(847, 10, 75, 38));
  EXPECT_EQ(camera->_imageView->frame(), CGRectMake(0, 0, 1024, 768));
  // The play button is centred on the 1024 by 768 screen: 476 + 36 = 512 and 348 + 36 = 384.
  EXPECT_EQ(camera->playButton->frame(), CGRectMake(476, 348, 72, 72));
}

TEST_F(CameraControllerTest, TheResultOnATabletIsLaidOutForTheScreenUprightAndTurned) {
  showScreenOnTablet();
  openCamera();
  ASSERT_TRUE(Driver::tap(camera->imageBtn));
  runPendingWork();
  // The result is checked upright, turned and upright again, so a layout that holds only on the
  // first pass is caught.
  expectTheResultOnScreen(CGSizeMake(768, 1024), "upright");
  ASSERT_TRUE(Driver::rotate(UIInterfaceOrientationLandscapeLeft));
  runPendingWork();
  expectTheResultOnScreen(CGSizeMake(1024, 768), "turned");
  ASSERT_TRUE(Driver::rotate(UIInterfaceOrientationPortrait));
  runPendingWork();
  expectTheResultOnScreen(CGSizeMake(768, 1024), "upright again");
}

// On a tablet the folder button at the bottom of the result opens the chooser above it: the
// panel lies on the screen clear of the button and of its caption, upright and turned.
TEST_F(CameraControllerTest, TheTabletsChooserStandsClearOfTheButtonItPointsFrom) {
  showScreenOnTablet();
  openCamera();
  ASSERT_TRUE(Driver::tap(camera->imageBtn));
  runPendingWork();
  ASSERT_TRUE(Driver::tap(camera->_folderChooseBtn));
  // The chooser shows in the app delegate's reader popover.
  std::shared_ptr<UIPopoverController> popover = AppDelegate::sharedAppDelegate().readerPopover();
  ASSERT_TRUE(popover && popover->isPopoverVisible());
  auto onScreen = [](const UIView& view) { return view.convertRectToView(view.bounds(), nullptr); };
  for (const CGSize screen : {CGSizeMake(768, 1024), CGSizeMake(1024, 768)}) {
    SCOPED_TRACE(screen.width);
    // The wider size is reached by rotating first. The popover stays up through the rotation and
    // is checked again in its new place.
    if (screen.width > screen.height) {
      ASSERT_TRUE(Driver::rotate(3));
      runPendingWork();
    }
    const CGRect panel = popover->screenFrame();
    // The panel keeps its 320 by 624 size and its top is at y 20 or lower. It ends above both the
    // folder button and its label, each converted to window coordinates.
    EXPECT_EQ(panel.size, CGSizeMake(320, 624));
    EXPECT_GE(panel.origin.y, 20);
    for (const UIView* below : {static_cast<UIView*>(camera->_folderChooseBtn.get()),
                                static_cast<UIView*>(camera->label.get())}) {
      EXPECT_LE(CGRectGetMaxY(panel), CGRectGetMinY(onScreen(*below))) << Driver::dump();
    }
    EXPECT_EQ(test::ScreenFaults(Driver::dump(), false, {"[image=welcome.png]"}),
              std::vector<std::string>{});
  }
  // The popover is dismissed without animation before the fixture's teardown runs.
  popover->dismissPopoverAnimated(false);
}

TEST_F(CameraControllerTest, TheResultOnAPhoneStaysInsideTheScreen) {
  openCamera();
  ASSERT_TRUE(Driver::tap(camera->imageBtn));
  runPendingWork();
  expectTheResultOnScreen(CGSizeMake(320, 480), "phone");
  // The phone's result refuses to rotate.
  EXPECT_FALSE(Driver::rotate(UIInterfaceOrientationLandscapeLeft));
}

TEST_F(CameraControllerTest, ImageAndVideoSelectedSetTheModeWithoutTheLock) {
  openCamera();
  // videoSelected and imageSelected set the mode directly. videoSelected sets lastState to 1 and
  // imageSelected sets _isImage. Unlike a slider change, neither locks the controls.
  camera->videoSelected();
  EXPECT_TRUE(camera->imageVideoSlider->isOn());
  EXPECT_EQ(camera->lastState, 1);
  EXPECT_EQ(picker()->cameraCaptureMode(), UIImagePickerControllerCameraCaptureModeVideo);
  EXPECT_EQ(shutterImage(), "video1Phone");
  EXPECT_TRUE(controlsEnabled());
  camera->imageSelected();
  EXPECT_FALSE(camera->imageVideoSlider->isOn());
  EXPECT_TRUE(camera->_isImage);
  EXPECT_EQ(picker()->cameraCaptureMode(), UIImagePickerControllerCameraCaptureModePhoto);
  EXPECT_EQ(shutterImage(), "cameraPhone.png");
  EXPECT_TRUE(controlsEnabled());
}

TEST_F(CameraControllerTest, CancelClosesBothScreensAndHandsNothingOver) {
  openCamera();
  // Cancel closes the capture screen and the list's presented screen within a second, and nothing
  // joins the upload list.
  ASSERT_TRUE(Driver::tap(camera->cancelBtn));
  pass(1);
  EXPECT_FALSE(camera->presentedViewController());
  EXPECT_FALSE(stack->presentedViewController());
  EXPECT_TRUE(manager->uploadList().empty());
}

}  // namespace
}  // namespace lumra
