/*
 * Runs a camera screen over the platform's image picker: it builds its own capture controls, opens
 * a picker with the stock controls hidden, and then shows the captured photo or movie with retake,
 * use and folder choices. On a phone the controls ride on an overlay view; on a tablet they are
 * added inside the picker's camera view each time the picker shows a screen. Timers and control
 * actions hold the screen only weakly, and a process-wide count, ticked by a repeating timer,
 * drives the recording label. The picker's finish callback builds the result views, and use()
 * hands the picker's info to the delegate.
 */
#include "upload/CameraController.h"

#include <cstdio>
#include <cstdlib>

#include "browser/FolderSelectionViewController.h"
#include "core/AppDelegate.h"
#include "core/CLog.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSThread.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIWindow.h"
#include "upload/ImagePicker/ELCImagePickerController.h"
#include "upload/UploadTaskListViewController.h"

namespace lumra {

namespace {

constexpr int kCameraAspectFit = 1;  // UIViewContentModeScaleAspectFit
constexpr int kCameraBlackTranslucent = 2;

// The recording time, one count for every capture screen: only one records at a time, and all
// of it runs on the main thread.
struct CameraRecordingTime {
  // Seconds and minutes roll over at 60 in setVideoDuration, while hours grow without bound;
  // takeVideo and stopDuration reset all three by assigning an empty struct.
  int seconds = 0;
  int minutes = 0;
  int hours = 0;
};

// A function-local static, so there is one instance for the whole process, made on first use and
// shared by every CameraController.
CameraRecordingTime& cameraRecordingTime() {
  static CameraRecordingTime time;
  return time;
}

// strtod reads only the leading number of the version string, so "4.3.2" gives 4.3 and counts as
// below 5, while "5.1" does not; a string with no leading number parses to 0 and also counts as
// below 5.
bool cameraSystemBelow5() {
  return std::strtod(UIDevice::currentDevice().systemVersion().c_str(), nullptr) < 5;
}

// Gives null when the named image is not found, so a missing asset leaves that button state
// without a background. The cap is the left width kept unstretched, with no top cap.
std::shared_ptr<UIImage> cameraStretched(const char* name, long cap) {
  std::shared_ptr<UIImage> image = UIImage::imageNamed(name);
  return image ? image->stretchableImageWithLeftCapWidth(cap, 0) : nullptr;
}

// Sets the normal and highlighted backgrounds from two image names that share the same left cap.
void cameraBackgrounds(UIButton& button, const char* normal, const char* pressed, long cap) {
  button.setBackgroundImage(cameraStretched(normal, cap), UIControlStateNormal);
  button.setBackgroundImage(cameraStretched(pressed, cap), UIControlStateHighlighted);
}

// The tablet size is fixed here, not read from the screen: 1024 by 768 for a landscape orientation
// and 768 by 1024 for any other.
CGSize cameraPadSize(UIInterfaceOrientation orientation) {
  return UIInterfaceOrientationIsLandscape(orientation) ? CGSizeMake(1024, 768)
                                                        : CGSizeMake(768, 1024);
}

// Replaces a view made by an earlier capture, taking the old one off the screen.
template <typename T>
std::shared_ptr<T> cameraRenew(std::shared_ptr<T>& slot, std::shared_ptr<T> made) {
  // The old view is taken off the screen first, so a second capture's result screen does not keep
  // the first set of views under the new one. The slot then owns the new view, and the same
  // pointer is returned.
  if (slot) slot->removeFromSuperview();
  slot = std::move(made);
  return slot;
}

}  // namespace

// On a tablet the screen hides the status bar and lays itself out for the whole screen: it asks
// for the whole screen when it is presented, not for the part below the bar.
CameraController::CameraController() { wantsFullScreenLayout = UIDeviceIsPad(); }

// The observer is removed first, so no playback-finished registration stays for this object. Then
// the picker's delegate pointer back to this screen is cleared, the player and the recording timer
// are stopped, and the folder chooser forgets this screen as its delegate.
CameraController::~CameraController() {
  stopObservingPlayer();
  releasePicker();
  if (_player) _player->stop();
  if (videoTime) videoTime->invalidate();
  ELCImagePickerController::forgetChooserDelegate(this);
}

// Pads each part to at least two digits, so 1 hour, 2 minutes and 5 seconds gives "01:02:05"; the
// 32-byte buffer still holds the text once hours grow past two digits.
std::string CameraController::recordingTimeText() {
  const CameraRecordingTime& time = cameraRecordingTime();
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hours, time.minutes, time.seconds);
  return text;
}

// Runs a member function once, after a delay, on a one-shot timer. The timer holds only a weak
// pointer, so a pending step does not keep the screen alive, and a screen that is already gone
// skips the step. The static_pointer_cast relies on weak_from_this referring to this
// CameraController.
void CameraController::afterDelay(TimeInterval seconds, void (CameraController::*step)()) {
  std::weak_ptr<UIViewController> weak = weak_from_this();
  NSTimer::scheduledTimerWithTimeInterval(seconds, false, [weak, step](NSTimer&) {
    if (auto self = std::static_pointer_cast<CameraController>(weak.lock())) ((*self).*step)();
  });
}

// Wraps a member function as a control action under the same weak-pointer rule as afterDelay, so
// the buttons built in preparePickerOverView and prepareSelectViews never keep their screen alive.
UIControl::Action CameraController::controlAction(void (CameraController::*step)()) {
  std::weak_ptr<UIViewController> weak = weak_from_this();
  return [weak, step](UIControl&) {
    if (auto self = std::static_pointer_cast<CameraController>(weak.lock())) ((*self).*step)();
  };
}

// The picker's delegate is cleared only while it still points here, so a delegate set by anyone
// else is left in place; dropping the pointer then gives up this screen's hold on the picker.
void CameraController::releasePicker() {
  if (!photoPickerController) return;
  if (photoPickerController->delegate == this) photoPickerController->delegate = nullptr;
  photoPickerController.reset();
}

// Removes every registration this object has with the default center, not only the playback one;
// play adds at most one at a time, guarded by isPlay.
void CameraController::stopObservingPlayer() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

// Each player starts paused, with no controls and aspect-fit scaling. play switches it to
// full-screen controls, and moviePlayerFinish makes a fresh player with these settings for the
// same URL.
std::shared_ptr<MPMoviePlayerController> CameraController::makePlayer(
    std::optional<NSURL> url) const {
  auto player = std::make_shared<MPMoviePlayerController>(std::move(url));
  player->shouldAutoplay = false;
  player->controlStyle = MPMovieControlStyleNone;
  player->scalingMode = MPMovieScalingModeAspectFit;
  return player;
}

// ---- Loading and appearing ----

void CameraController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // Each load starts in photo mode. lastState 0 means photo and 1 means video, and showCamera
  // reads it to choose the picker's capture mode.
  _isImage = true;
  lastState = 0;
  _orientation = UIApplication::sharedApplication().statusBarOrientation();
  // Without a camera the method stops here, and the image view, player, bottom bar and controls
  // stay unbuilt.
  if (!UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera)) {
    return;
  }
  _imageView = std::make_shared<UIImageView>();
  _imageView->contentMode = kCameraAspectFit;
  // The player starts with no content; a movie URL is set only once a video has been picked.
  _player = makePlayer(std::nullopt);
  // The rear camera's flash alone decides whether the flash button is ever added and whether flash
  // taps do anything.
  isFlashAvailable = UIImagePickerController::isFlashAvailableForCameraDevice(
      UIImagePickerControllerCameraDeviceRear);
  preparePickerOverView();
}

void CameraController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // The status bar is hidden on a tablet and shown on a phone, each time the screen appears.
  UIApplication::sharedApplication().setStatusBarHidden(UIDeviceIsPad(), false);
  // status is set to 1 here and not reset in this file, so only the first appearance opens the
  // camera. The camera opens a tenth of a second later on a timer, not inside this call.
  if (status == 0) {
    afterDelay(0.1, &CameraController::showCamera);
    status = 1;
  }
}

// Every orientation asked about is recorded in _orientation, including refused ones. A phone
// accepts only portrait. A tablet accepts all of them and lays out the capture controls and the
// result bar for the asked orientation at once.
bool CameraController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) {
  _orientation = orientation;
  if (!UIDeviceIsPad()) return orientation == UIInterfaceOrientationPortrait;
  UIApplication::sharedApplication().setStatusBarHidden(true, false);
  setPadViewFrame(orientation);
  setPadToolbarFrame(orientation);
  return true;
}

void CameraController::willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation orientation,
                                                                 TimeInterval duration) {
  UIViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
  // Only a tablet with a loaded view and built controls is laid out again; bgview stays null when
  // viewDidLoad returned early for lack of a camera.
  if (!UIDeviceIsPad() || !isViewLoaded() || !bgview) return;
  // The views took the turned size by their masks after the layout above, which stretched the
  // bars past the screen's edge: the screen is laid out again for the size it now has.
  setPadViewFrame(orientation);
  setPadToolbarFrame(orientation);
  // An open folder-chooser popover is anchored again at the folder button's new place, which
  // folderButtonRect works out from the bar's and the button's frames.
  std::shared_ptr<UIPopoverController> popover = AppDelegate::sharedAppDelegate().readerPopover();
  if (popover && popover->isPopoverVisible()) {
    popover->presentPopoverFromRect(folderButtonRect(), view(), UIPopoverArrowDirectionUp, true);
  }
}

// ---- Capture controls ----

void CameraController::preparePickerOverView() {
  // The overlay takes the view's frame as it is at this point and is clear, so the camera preview
  // shows through it; only a phone attaches it to the picker.
  _pickerAttachView = std::make_shared<UIView>(view()->frame());
  _pickerAttachView->setBackgroundColor(UIColor::clearColor());
  bgview = std::make_shared<PadTransparentToolBar>();

  // act binds controlAction to this screen, so each control gets a weak-pointer action for one
  // member function.
  auto act = [this](void (CameraController::*step)()) { return controlAction(step); };
  imageBtn = UIButton::buttonWithType(UIButtonTypeCustom);
  // The shutter: takePicture passes it on to takeVideo when the screen is in video mode.
  imageBtn->addTarget(this, act(&CameraController::takePicture), UIControlEventTouchUpInside);
  cancelBtn = UIButton::buttonWithType(UIButtonTypeCustom);
  cancelBtn->setTitle("取消", UIControlStateNormal);
  cancelBtn->addTarget(this, act(&CameraController::back), UIControlEventTouchUpInside);
  frontRearButton = UIButton::buttonWithType(UIButtonTypeCustom);
  frontRearButton->setBackgroundColor(UIColor::clearColor());
  frontRearButton->addTarget(this, act(&CameraController::frontBack), UIControlEventTouchUpInside);
  flashButton = UIButton::buttonWithType(UIButtonTypeCustom);
  flashButton->setBackgroundColor(UIColor::clearColor());
  flashButton->addTarget(this, act(&CameraController::flash), UIControlEventTouchUpInside);
  imageSelectButton = UIButton::buttonWithType(UIButtonTypeCustom);
  videoSelectButton = UIButton::buttonWithType(UIButtonTypeCustom);

  // The switch starts off, which means photo mode; imageVideoChanged reads on as video.
  imageVideoSlider = std::make_shared<CameraSwitch>(CGRectZero);
  imageVideoSlider->setOn(false);
  imageVideoSlider->addTarget(this, act(&CameraController::imageVideoChanged),
                              UIControlEventValueChanged);

  // The timer label is a button so it can carry a stretchable background. Interaction is off so it
  // takes no touches, and it stays hidden until a recording starts.
  videoTimeLabel = UIButton::buttonWithType(UIButtonTypeCustom);
  videoTimeLabel->hidden = true;
  videoTimeLabel->userInteractionEnabled = false;
  videoTimeLabel->setBackgroundImage(cameraStretched("timerBackground.png", 5),
                                     UIControlStateNormal);

  // A phone gets fixed frames, and its controls are added to the overlay now. A tablet gets only
  // images here; its controls get their parents and frames in addSomeElements once the picker
  // shows a screen.
  if (UIDeviceIsPad()) {
    setPadViewImages();
  } else {
    setPhoneViewFrames();
    setPhoneViewImages();
  }
}

void CameraController::setPhoneViewFrames() {
  // Positions assume a 320-point-wide phone. Below system 5 the bottom row sits at fixed y values;
  // otherwise each is measured up from the view's height, so a view 568 points tall puts the bar
  // at 568 - 57 = 511.
  const CGFloat h = view()->frame().size.height;
  const bool fixed = cameraSystemBelow5();
  bgview->setFrame(CGRectMake(0, fixed ? 423 : h - 57, 320, 56));
  imageBtn->setFrame(CGRectMake(110, fixed ? 433 : h - 46, 88, 40));
  cancelBtn->setFrame(CGRectMake(10, fixed ? 438 : h - 41, 38, 30));
  cancelBtn->titleLabel().font = UIFont::systemFontOfSize(12);
  cancelBtn->setTitleColor(UIColor::colorWithWhite(45 / 255.0, 1), UIControlStateNormal);
  cancelBtn->setTitleShadowColor(UIColor::whiteColor(), UIControlStateNormal);
  imageVideoSlider->setFrame(CGRectMake(249, fixed ? 453 : h - 26, 61, 16));
  imageSelectButton->setFrame(CGRectMake(250, fixed ? 433.5 : h - 45.5, 16, 14));
  videoSelectButton->setFrame(CGRectMake(289, fixed ? 434.5 : h - 44.5, 18, 12));
  frontRearButton->setFrame(CGRectMake(249, 10, 61, 35));
  flashButton->setFrame(CGRectMake(20, 10, 35, 35));
  videoTimeLabel->setFrame(CGRectMake(230, 10, 80, 29));
  // The flash button and the timer label are not placed on the overlay here; addSomeElements adds
  // them to the picker's camera view.
  for (const std::shared_ptr<UIView>& control :
       {std::static_pointer_cast<UIView>(bgview), std::static_pointer_cast<UIView>(frontRearButton),
        std::static_pointer_cast<UIView>(imageBtn), std::static_pointer_cast<UIView>(cancelBtn),
        std::static_pointer_cast<UIView>(imageVideoSlider),
        std::static_pointer_cast<UIView>(imageSelectButton),
        std::static_pointer_cast<UIView>(videoSelectButton)}) {
    _pickerAttachView->addSubview(control);
  }
}

void CameraController::setPhoneViewImages() {
  bgview->image = UIImage::imageNamed("bottom.png");
  bgview->setBackgroundColor(UIColor::clearColor());
  imageBtn->setImage(UIImage::imageNamed("cameraPhone.png"), UIControlStateNormal);
  cameraBackgrounds(*imageBtn, "cameraBackPhone.png", "cameraBackPressedPhone", 18);
  cameraBackgrounds(*cancelBtn, "cancelPhone.png", "canclePressedPhone.png", 4);
  imageSelectButton->setImage(UIImage::imageNamed("imageIconPhone.png"), UIControlStateNormal);
  videoSelectButton->setImage(UIImage::imageNamed("videoIconPhone.png"), UIControlStateNormal);
  cameraBackgrounds(*frontRearButton, "frontrearBackPhone.png", "frontrearBackPressedPhone.png",
                    17);
  frontRearButton->setImage(UIImage::imageNamed("frontRearPhone.png"), UIControlStateNormal);
  flashButton->setBackgroundImage(UIImage::imageNamed("cancelTrans.png"), UIControlStateNormal);
  // The flash button starts on the auto image, the first entry of the cycle in flash().
  flashButton->setImage(UIImage::imageNamed("flashAuto.png"), UIControlStateNormal);
}

void CameraController::setPadViewImages() {
  // The tablet's bottom bar uses a transparent image, and its shutter gets a pressed image as
  // well. Flash images are set, but addSomeElements does not add the flash button on a tablet.
  bgview->image = UIImage::imageNamed("transparent.png");
  imageBtn->setImage(UIImage::imageNamed("cameraImage.png"), UIControlStateNormal);
  imageBtn->setImage(UIImage::imageNamed("cameraImagePressed.png"), UIControlStateHighlighted);
  cameraBackgrounds(*cancelBtn, "cancelTrans.png", "cancelTransPressed.png", 17);
  cancelBtn->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
  cancelBtn->titleLabel().font = UIFont::systemFontOfSize(16);
  imageSelectButton->setImage(UIImage::imageNamed("imageIcon.png"), UIControlStateNormal);
  videoSelectButton->setImage(UIImage::imageNamed("videoIcon.png"), UIControlStateNormal);
  frontRearButton->setBackgroundImage(cameraStretched("cancelTransPressed.png", 15),
                                      UIControlStateNormal);
  frontRearButton->setImage(UIImage::imageNamed("frontRear.png"), UIControlStateNormal);
  flashButton->setImage(UIImage::imageNamed("flashAuto.png"), UIControlStateNormal);
}

void CameraController::setPadViewFrame(UIInterfaceOrientation orientation) {
  // Controls are placed from the right edge so they follow the orientation. In landscape the
  // shutter sits at x = 1024 - 87 = 937, y = 768 / 2 - 10 = 374; in portrait at x = 681, y = 502.
  const CGSize size = cameraPadSize(orientation);
  const CGFloat w = size.width;
  const CGFloat h = size.height;
  // On a tablet cancelBtn gets a parent only in addSomeElements, so its frame is set only after
  // that.
  if (cancelBtn->superview()) cancelBtn->setFrame(CGRectMake(10, 9, 70, 34));
  bgview->setFrame(CGRectMake(0, h - 53, w, 53));
  bgview->setBackgroundColor(UIColor::clearColor());
  imageBtn->setFrame(CGRectMake(w - 87, h / 2 - 10, 67, 67));
  imageVideoSlider->setFrame(CGRectMake(w - 82, 29, 60, 16));
  imageSelectButton->setFrame(CGRectMake(w - 80, 7.5, 17, 14));
  videoSelectButton->setFrame(CGRectMake(w - 42, 7.5, 18, 12));
  frontRearButton->setFrame(CGRectMake(w - 172, 9.5, 76, 34));
  videoTimeLabel->setFrame(CGRectMake(w - 100, 20, 80, 29));
  // The result views follow the same orientation; setPadResultFrame touches only the ones already
  // built.
  setPadResultFrame(orientation);
}

// ---- The camera ----

void CameraController::showCamera() {
  // Any earlier picker is let go first, so only one picker at a time has this screen as its
  // delegate.
  releasePicker();
  auto picker = std::make_shared<UIImagePickerController>();
  picker->sourceType = UIImagePickerControllerSourceTypeCamera;
  // Asks for every media type the camera offers, so one picker can capture both photos and videos.
  picker->mediaTypes = UIImagePickerController::availableMediaTypesForSourceType(
      UIImagePickerControllerSourceTypeCamera);
  picker->videoQuality = UIImagePickerControllerQualityTypeMedium;
  picker->videoMaximumDuration = kVideoMaximumDuration;
  // The platform's own capture controls are hidden, and this screen's buttons drive the capture
  // instead.
  picker->showsCameraControls = false;
  picker->delegate = this;
  // On a phone the controls ride on the overlay; on a tablet addSomeElements adds them inside the
  // picker's view.
  if (!UIDeviceIsPad()) picker->setCameraOverlayView(_pickerAttachView);
  picker->setCameraDevice(_isFont ? UIImagePickerControllerCameraDeviceFront
                                  : UIImagePickerControllerCameraDeviceRear);
  photoPickerController = picker;
  presentModalViewController(picker, false);
  // The capture mode comes from lastState, so a retake reopens in the mode last chosen.
  picker->setCameraCaptureMode(lastState == 1 ? UIImagePickerControllerCameraCaptureModeVideo
                                              : UIImagePickerControllerCameraCaptureModePhoto);
  // The mode controls and the shutter stay disabled for kControlsLock seconds after each opening.
  lockControls();
}

void CameraController::navigationControllerWillShowViewControllerAnimated(UINavigationController&,
                                                                          UIViewController& shown,
                                                                          bool) {
  // The picker's delegate also receives its navigation calls, so the controls are added again to
  // each screen the picker shows.
  addSomeElements(shown);
}

std::shared_ptr<UIView> CameraController::findView(const std::shared_ptr<UIView>& view,
                                                   const std::string& name) {
  // A depth-first search by class name: first the view itself, then each child's subtree in order.
  // The first match wins, and a null view or no match gives null.
  if (!view) return nullptr;
  if (view->className() == name) return view;
  for (const std::shared_ptr<UIView>& child : view->subviews()) {
    if (std::shared_ptr<UIView> found = findView(child, name)) return found;
  }
  return nullptr;
}

void CameraController::addSomeElements(UIViewController& shown) {
  // Without the platform's camera view the shown screen's own view takes the controls.
  std::shared_ptr<UIView> cameraView = findView(shown.view(), "PLCameraView");
  if (!cameraView) cameraView = shown.view();
  // The timer label goes on the camera view on both kinds of device.
  cameraView->addSubview(videoTimeLabel);
  // On a tablet the controls go into the bottom bar, the bar and the shutter are then added to the
  // camera view, and the frames are set for the current status-bar orientation.
  if (UIDeviceIsPad()) {
    for (const std::shared_ptr<UIView>& control :
         {std::static_pointer_cast<UIView>(frontRearButton),
          std::static_pointer_cast<UIView>(cancelBtn), std::static_pointer_cast<UIView>(imageBtn),
          std::static_pointer_cast<UIView>(imageVideoSlider),
          std::static_pointer_cast<UIView>(imageSelectButton),
          std::static_pointer_cast<UIView>(videoSelectButton)}) {
      bgview->addSubview(control);
    }
    cameraView->addSubview(bgview);
    cameraView->addSubview(imageBtn);
    setPadViewFrame(UIApplication::sharedApplication().statusBarOrientation());
    return;
  }
  // On a phone only the camera-switch button, and with a flash the flash button, are added here.
  // Each time, the picker's flash is set to auto.
  cameraView->addSubview(frontRearButton);
  if (isFlashAvailable) {
    if (photoPickerController) {
      photoPickerController->setCameraFlashMode(UIImagePickerControllerCameraFlashModeAuto);
    }
    cameraView->addSubview(flashButton);
  }
}

void CameraController::setControlsEnabled(bool enabled) {
  // The camera-switch, flash and cancel buttons are not touched here; takeVideo and
  // pressHomeButton handle those by hiding them.
  imageVideoSlider->enabled = enabled;
  imageSelectButton->enabled = enabled;
  videoSelectButton->enabled = enabled;
  imageBtn->enabled = enabled;
}

void CameraController::lockControls() {
  // Disables now and schedules imageBtnEnable after kControlsLock seconds. Two calls close
  // together schedule two re-enables, and the first one to fire turns the controls back on.
  setControlsEnabled(false);
  afterDelay(kControlsLock, &CameraController::imageBtnEnable);
}

void CameraController::imageBtnEnable() { setControlsEnabled(true); }

void CameraController::setShutterImages(bool video) {
  // A tablet sets both the normal and the pressed shutter image; a phone changes only the normal
  // one.
  if (UIDeviceIsPad()) {
    imageBtn->setImage(UIImage::imageNamed(video ? "Video1.png" : "cameraImage.png"),
                       UIControlStateNormal);
    imageBtn->setImage(UIImage::imageNamed(video ? "VideoPressed.png" : "cameraImagePressed.png"),
                       UIControlStateHighlighted);
  } else {
    imageBtn->setImage(UIImage::imageNamed(video ? "video1Phone" : "cameraPhone.png"),
                       UIControlStateNormal);
  }
}

void CameraController::imageVideoChanged() {
  // A lock applies only when the mode really changes from the one recorded in lastState, so an
  // event that repeats the current mode does not disable the controls. Switching into video also
  // stops any recording timer still running.
  const bool video = imageVideoSlider->isOn();
  if (photoPickerController) {
    photoPickerController->setCameraCaptureMode(
        video ? UIImagePickerControllerCameraCaptureModeVideo
              : UIImagePickerControllerCameraCaptureModePhoto);
  }
  setShutterImages(video);
  if (video) {
    if (lastState == 0) lockControls();
    _isImage = false;
    lastState = 1;
    if (videoTime) videoTime->invalidate();
  } else {
    if (lastState == 1) lockControls();
    _isImage = true;
    lastState = 0;
  }
}

void CameraController::imageSelected() {
  // An icon tap sets the mode directly, moving the switch without animation and without locking
  // the controls, unlike a change made on the switch.
  imageVideoSlider->setOnAnimated(false, false);
  _isImage = true;
  lastState = 0;
  if (photoPickerController) {
    photoPickerController->setCameraCaptureMode(UIImagePickerControllerCameraCaptureModePhoto);
  }
  setShutterImages(false);
}

void CameraController::videoSelected() {
  imageVideoSlider->setOnAnimated(true, false);
  _isImage = false;
  lastState = 1;
  if (photoPickerController) {
    photoPickerController->setCameraCaptureMode(UIImagePickerControllerCameraCaptureModeVideo);
  }
  setShutterImages(true);
}

void CameraController::takePicture() {
  // The shutter's single entry point. In video mode it toggles recording through takeVideo. In
  // photo mode it first puts the picker back into photo mode if it is not in it, then takes the
  // picture.
  if (!_isImage) {
    takeVideo();
    return;
  }
  if (!photoPickerController) return;
  if (photoPickerController->cameraCaptureMode() != UIImagePickerControllerCameraCaptureModePhoto) {
    photoPickerController->setCameraCaptureMode(UIImagePickerControllerCameraCaptureModePhoto);
  }
  photoPickerController->takePicture();
}

void CameraController::takeVideo() {
  // A first press starts a recording and a second press stops it, as _isVideoOn tells. On both
  // presses the mode controls are disabled and the camera-switch and flash buttons are hidden.
  imageVideoSlider->enabled = false;
  imageSelectButton->enabled = false;
  videoSelectButton->enabled = false;
  frontRearButton->hidden = true;
  flashButton->hidden = true;
  if (!photoPickerController) return;
  if (photoPickerController->cameraCaptureMode() != UIImagePickerControllerCameraCaptureModeVideo) {
    photoPickerController->setCameraCaptureMode(UIImagePickerControllerCameraCaptureModeVideo);
  }
  // Stopping only asks the picker to stop. The flag, the count and the label are reset when the
  // picker delivers the movie to imagePickerControllerDidFinishPickingMediaWithInfo.
  if (_isVideoOn) {
    photoPickerController->stopVideoCapture();
    return;
  }
  // A capture screen closed while it recorded never stopped its count: a new recording starts
  // from zero, as its label says.
  cameraRecordingTime() = {};
  videoTimeLabel->hidden = false;
  videoTimeLabel->setTitle("00:00:00", UIControlStateNormal);
  // The blink starts from its first image, so the tick fired below does not count a second.
  imageBtn->setImage(UIImage::imageNamed(UIDeviceIsPad() ? "Video1.png" : "video1Phone"),
                     UIControlStateNormal);
  cancelBtn->hidden = true;
  photoPickerController->startVideoCapture();
  _isVideoOn = true;
  // Any older timer is stopped so only one ticks. The new timer repeats every kTimerTick and holds
  // only a weak pointer to the screen.
  if (videoTime) videoTime->invalidate();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  videoTime = NSTimer::scheduledTimerWithTimeInterval(kTimerTick, true, [weak](NSTimer&) {
    if (auto self = std::static_pointer_cast<CameraController>(weak.lock())) {
      self->changeImageBtnImage();
    }
  });
  changeImageBtnImage();
}

void CameraController::changeImageBtnImage() {
  // Blinks the shutter between two images by comparing image names, and counts a second only on
  // the step back to the first image. So the sequence second, first, second, first moves the label
  // to 00:00:02. When the first image is not found, every call takes the counting branch.
  const char* first = UIDeviceIsPad() ? "Video1.png" : "video1Phone";
  const char* second = UIDeviceIsPad() ? "Video2.png" : "video2Phone";
  std::shared_ptr<UIImage> shown = imageBtn->imageForState(UIControlStateNormal);
  std::shared_ptr<UIImage> firstImage = UIImage::imageNamed(first);
  if (shown && firstImage && shown->name == firstImage->name) {
    imageBtn->setImage(UIImage::imageNamed(second), UIControlStateNormal);
    return;
  }
  imageBtn->setImage(UIImage::imageNamed(first), UIControlStateNormal);
  setVideoDuration();
}

void CameraController::setVideoDuration() {
  CameraRecordingTime& time = cameraRecordingTime();
  // Carries seconds into minutes and minutes into hours, so at 00:59:59 the next call gives
  // 01:00:00.
  if (++time.seconds == 60) {
    time.seconds = 0;
    if (++time.minutes == 60) {
      time.minutes = 0;
      ++time.hours;
    }
  }
  videoTimeLabel->setTitle(recordingTimeText(), UIControlStateNormal);
}

void CameraController::stopDuration() {
  // The timer and the shared count are always reset; the label is touched only when it exists.
  if (videoTime) videoTime->invalidate();
  cameraRecordingTime() = {};
  if (videoTimeLabel) {
    videoTimeLabel->hidden = true;
    videoTimeLabel->setTitle("00:00:00", UIControlStateNormal);
  }
}

void CameraController::pressHomeButton() {
  // Ends a recording from outside the shutter, and does nothing in photo mode. It shows the
  // buttons takeVideo hid, stops the count, asks the picker to stop, and keeps the shutter off for
  // kControlsLock seconds. Below system 5 the view's height is set back to 460.
  if (_isImage) return;
  _isVideoOn = false;
  imageBtn->enabled = false;
  stopDuration();
  cancelBtn->hidden = false;
  frontRearButton->hidden = false;
  flashButton->hidden = false;
  if (photoPickerController) photoPickerController->stopVideoCapture();
  afterDelay(kControlsLock, &CameraController::imageBtnEnable);
  if (cameraSystemBelow5()) {
    CGRect frame = view()->frame();
    frame.size.height = 460;
    view()->setFrame(frame);
  }
}

void CameraController::frontBack() {
  // _isFont changes even with no picker, and showCamera opens the next picker on the camera it
  // names.
  _isFont = !_isFont;
  if (photoPickerController) {
    photoPickerController->setCameraDevice(_isFont ? UIImagePickerControllerCameraDeviceFront
                                                   : UIImagePickerControllerCameraDeviceRear);
  }
}

void CameraController::flash() {
  if (!isFlashAvailable) return;
  // Cycles through three states: index 0 is auto, 1 is on and 2 is off, so from 2 the next tap
  // gives 0. The button image and the picker's mode come from the same index, and the modulo keeps
  // it within both tables.
  flashState = (flashState + 1) % 3;
  static constexpr UIImagePickerControllerCameraFlashMode kModes[] = {
      UIImagePickerControllerCameraFlashModeAuto, UIImagePickerControllerCameraFlashModeOn,
      UIImagePickerControllerCameraFlashModeOff};
  static constexpr const char* kImages[] = {"flashAuto.png", "flash.png", "flashClose.png"};
  if (photoPickerController) photoPickerController->setCameraFlashMode(kModes[flashState]);
  flashButton->setImage(UIImage::imageNamed(kImages[flashState]), UIControlStateNormal);
}

void CameraController::back() {
  // keep holds the screen alive while the dismissals below run. The picker shown over this screen
  // is closed first without animation, the tablet's status bar comes back, and then this screen is
  // dismissed from its presenter.
  stopDuration();
  std::shared_ptr<UIViewController> keep = shared_from_this();
  if (presentedViewController()) dismissModalViewControllerAnimated(false);
  if (UIDeviceIsPad()) UIApplication::sharedApplication().setStatusBarHidden(false, false);
  if (UIViewController* presenter = presentingViewController()) {
    presenter->dismissModalViewControllerAnimated(true);
  }
}

void CameraController::imagePickerControllerDidCancel(UIImagePickerController&) {
  // Closes only the picker and leaves this screen shown under it.
  if (presentedViewController()) dismissModalViewControllerAnimated(false);
}

// ---- The result ----

void CameraController::imagePickerControllerDidFinishPickingMediaWithInfo(
    UIImagePickerController&, const Value::Dictionary& info) {
  // As in back(), keep holds the screen during the dismissal. The picker is let go and the result
  // views are rebuilt before the info is stored for use().
  std::shared_ptr<UIViewController> keep = shared_from_this();
  if (presentedViewController()) dismissModalViewControllerAnimated(false);
  releasePicker();
  prepareSelectViews();
  _info = info;
  const Value* type = info.find(UIImagePickerControllerMediaType);
  // A missing type gives an empty string, which matches neither branch, so only the layout below
  // runs.
  const std::string mediaType = type ? type->stringValue() : "";
  if (mediaType == kUTTypeImage) {
    const Value* photo = info.find(UIImagePickerControllerOriginalImage);
    // The photo is decoded from the data in the info; without data the image view shows no image.
    _imageView->image =
        photo && photo->data()
            ? UIImage::imageWithContents(UIImageContents::imageWithData(*photo->data()))
            : nullptr;
    view()->addSubview(_imageView);
    _player->view()->removeFromSuperview();
    playButton->removeFromSuperview();
  } else if (mediaType == kUTTypeMovie) {
    // A movie result also ends the recording: the flag, the count and the label are reset and
    // cancel is shown again. The shutter stays off until the next picker's lock runs out.
    _isVideoOn = false;
    imageBtn->enabled = false;
    stopDuration();
    cancelBtn->hidden = false;
    const Value* movie = info.find(UIImagePickerControllerMediaURL);
    _player->setContentURL(movie ? NSURL::URLWithString(movie->stringValue()) : std::nullopt);
    _player->prepareToPlay();
    view()->addSubview(_player->view());
    view()->addSubview(playButton);
    _imageView->removeFromSuperview();
  }
  // A tablet lays out the result for the current status-bar orientation and returns; a phone uses
  // its fixed frames below.
  if (UIDeviceIsPad()) {
    const UIInterfaceOrientation orientation =
        UIApplication::sharedApplication().statusBarOrientation();
    setPadResultFrame(orientation);
    setPadSelectViews();
    setPadToolbarFrame(orientation);
    return;
  }
  setPhoneResultFrame();
  setPhoneSelectViewFrames();
  setPhoneSelectViews();
  // On a phone the folder bar gets its background, label and button here; on a tablet
  // setPadSelectViews does the same.
  _folderChooseBar->image = UIImage::imageNamed("folderSelectBottomPhone.png");
  _folderChooseBar->addSubview(label);
  _folderChooseBar->addSubview(_folderChooseBtn);
  view()->addSubview(_folderChooseBar);
}

void CameraController::prepareSelectViews() {
  auto act = [this](void (CameraController::*step)()) { return controlAction(step); };
  const UIColor shadow =
      UIColor::colorWithRedGreenBlueAlpha(246 / 255.0, 247 / 255.0, 249 / 255.0, 1);

  // Every result-screen view is built anew for each capture, and cameraRenew takes the earlier one
  // off the screen, so a retake does not leave two sets.
  cameraRenew(playButton, UIButton::buttonWithType(UIButtonTypeCustom));
  playButton->setBackgroundImage(UIImage::imageNamed("play.png"), UIControlStateNormal);
  playButton->addTarget(this, act(&CameraController::play), UIControlEventTouchUpInside);

  cameraRenew(toolbar, std::make_shared<UIToolbar>());
  toolbar->barStyle = kCameraBlackTranslucent;
  toolbar->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin;

  cameraRenew(useBtn, UIButton::buttonWithType(UIButtonTypeCustom));
  useBtn->setTitle("确定", UIControlStateNormal);
  useBtn->addTarget(this, act(&CameraController::use), UIControlEventTouchUpInside);
  cameraRenew(retakeBtn, UIButton::buttonWithType(UIButtonTypeCustom));
  retakeBtn->setTitle("重拍", UIControlStateNormal);
  retakeBtn->addTarget(this, act(&CameraController::retakePhoto), UIControlEventTouchUpInside);
  for (UIButton* button : {useBtn.get(), retakeBtn.get()}) {
    button->setTitleShadowColor(shadow, UIControlStateNormal);
    button->titleLabel().shadowOffset = CGSizeMake(1, 1);
  }

  cameraRenew(label, std::make_shared<UILabel>());
  label->text = "请选择上传路径";
  label->textColor = UIColor::whiteColor();
  label->setBackgroundColor(UIColor::clearColor());

  cameraRenew(_folderChooseBtn, UIButton::buttonWithType(UIButtonTypeCustom));
  cameraBackgrounds(*_folderChooseBtn, "btn_select_folder.png", "btn_select_folder_press.png", 4);
  _folderChooseBtn->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  _folderChooseBtn->setTitleShadowColor(UIColor::whiteColor(), UIControlStateNormal);
  _folderChooseBtn->titleLabel().shadowOffset = CGSizeMake(0, 1);
  _folderChooseBtn->contentHorizontalAlignment = UIControlContentHorizontalAlignmentLeft;
  _folderChooseBtn->setImage(UIImage::imageNamed("boxFolderIcon.png"), UIControlStateNormal);
  _folderChooseBtn->addTarget(this, act(&CameraController::selectDestinationFolder),
                              UIControlEventTouchUpInside);
  _folderChooseBtn->titleEdgeInsets = UIEdgeInsets{0, 23, 0, 0};
  _folderChooseBtn->imageEdgeInsets = UIEdgeInsets{1, 16, 0, 200};
  _folderChooseBtn->titleLabel().lineBreakMode = UILineBreakModeTailTruncation;
  // The folder title is the delegate's selected directory, or the root folder's name when there is
  // no delegate or it names none.
  std::string folder = delegate ? delegate->selectedDirName : "";
  if (folder.empty()) folder = UploadTaskListViewController::kRootDirName;
  _folderChooseBtn->setTitle(folder, UIControlStateNormal);

  cameraRenew(previewLabel, std::make_shared<UILabel>());

  // The folder bar is sized for a phone, 98 points high at the view's bottom; on a tablet
  // setPadToolbarFrame gives it its size.
  const CGFloat height = view()->frame().size.height;
  cameraRenew(_folderChooseBar,
              std::make_shared<PadTransparentToolBar>(CGRectMake(0, height - 98, 320, 98)));
  _folderChooseBar->barStyle = kCameraBlackTranslucent;
  _folderChooseBar->autoresizingMask =
      UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin;
}

void CameraController::setPhoneResultFrame() {
  // The phone result is a 320-point square below the 44-point toolbar, with the 72-point play
  // button centred across it: (320 - 72) / 2 = 124.
  _imageView->setFrame(CGRectMake(0, 44, 320, 320));
  _player->view()->setFrame(CGRectMake(0, 44, 320, 320));
  playButton->setFrame(CGRectMake(124, 180, 72, 72));
}

void CameraController::setPhoneResultFullScreen() {
  // The full-screen movie's height comes from the key window, or from the main screen when there
  // is none; the view starts 20 points above the top.
  std::shared_ptr<UIWindow> window = UIApplication::sharedApplication().keyWindow();
  const CGFloat height =
      window ? window->bounds().size.height : UIScreen::mainScreen()->bounds().size.height;
  _player->view()->setFrame(CGRectMake(0, -20, 320, height));
}

void CameraController::setPadResultFrame(UIInterfaceOrientation orientation) {
  // On a tablet the result fills the screen and the play button is centred; in portrait it sits at
  // ((768 - 72) / 2, (1024 - 72) / 2) = (348, 476). setPadViewFrame calls this before any result
  // exists, hence the checks for null.
  const CGSize size = cameraPadSize(orientation);
  const CGRect screen = CGRectMake(0, 0, size.width, size.height);
  if (_imageView) _imageView->setFrame(screen);
  if (_player) _player->view()->setFrame(screen);
  if (playButton) {
    playButton->setFrame(CGRectMake((size.width - 72) / 2, (size.height - 72) / 2, 72, 72));
  }
}

void CameraController::setPhoneSelectViewFrames() {
  toolbar->setFrame(CGRectMake(0, 0, 320, 44));
  retakeBtn->setFrame(CGRectMake(10, 5, 50, 30));
  useBtn->setFrame(CGRectMake(250, 5, 60, 30));
  previewLabel->setFrame(CGRectMake(140, 5, 80, 30));
  label->font = UIFont::systemFontOfSize(12);
  label->sizeToFit();
  label->setCenter(CGPointMake(160, 15));
  label->shadowOffset = CGSizeMake(0.5, 0);
  _folderChooseBtn->setFrame(CGRectMake(19.5, 41, 281, 42));
  _folderChooseBtn->titleEdgeInsets = UIEdgeInsets{0, 23, 0, 0};
  _folderChooseBtn->imageEdgeInsets = UIEdgeInsets{1, 13.5, 0, 200};
  _folderChooseBtn->titleLabel().font = UIFont::systemFontOfSize(18);
  _folderChooseBtn->titleLabel().shadowOffset = CGSizeMake(1, 0);
}

void CameraController::setPhoneSelectViews() {
  cameraBackgrounds(*retakeBtn, "blackBtnPhone.png", "blackPressedBtnPhone.png", 13);
  cameraBackgrounds(*useBtn, "blueBtnPhone.png", "bluePressedBtnPhone.png", 5);
  for (UIButton* button : {retakeBtn.get(), useBtn.get()}) {
    button->titleLabel().font = UIFont::systemFontOfSize(12);
    button->setTitleShadowColor(UIColor::whiteColor(), UIControlStateNormal);
    button->titleLabel().shadowOffset = CGSizeMake(0.5, 0);
  }
  previewLabel->text = "预览";
  previewLabel->textColor = UIColor::whiteColor();
  previewLabel->font = UIFont::systemFontOfSize(20);
  previewLabel->setBackgroundColor(UIColor::clearColor());
  previewLabel->shadowOffset = CGSizeMake(0.5, 0);
  // On a phone the retake and use buttons and the preview title sit in the top toolbar.
  toolbar->addSubview(retakeBtn);
  toolbar->addSubview(useBtn);
  toolbar->addSubview(previewLabel);
  view()->addSubview(toolbar);
}

void CameraController::setPadSelectViews() {
  // On a tablet the use and retake buttons go into the folder bar instead of the top toolbar,
  // which is built but not added to the view.
  _folderChooseBar->image = UIImage::imageNamed("blackBottom.png");
  cameraBackgrounds(*useBtn, "blueBtn.png", "bluePressedBtn.png", 6);
  cameraBackgrounds(*retakeBtn, "blackBtn.png", "blackPressedBtn.png", 6);
  _folderChooseBar->addSubview(useBtn);
  _folderChooseBar->addSubview(retakeBtn);
  _folderChooseBar->addSubview(_folderChooseBtn);
  _folderChooseBar->addSubview(label);
  view()->addSubview(_folderChooseBar);
}

void CameraController::setPadToolbarFrame(UIInterfaceOrientation orientation) {
  // Returns early before the first result, when the bar does not exist yet. Landscape puts the
  // 54-point bar at 768 - 54 = 714 and portrait at 1024 - 54 = 970, and the use button stays 83
  // points from the right edge: 941 or 685.
  if (!_folderChooseBar) return;
  const bool landscape = UIInterfaceOrientationIsLandscape(orientation);
  _folderChooseBar->setFrame(landscape ? CGRectMake(0, 714, 1024, 54)
                                       : CGRectMake(0, 970, 768, 54));
  label->setFrame(CGRectMake(8, 10, 124, 38));
  _folderChooseBtn->setFrame(CGRectMake(149, 10, 226, 38));
  _folderChooseBtn->titleEdgeInsets = UIEdgeInsets{0, 23, 0, 0};
  _folderChooseBtn->imageEdgeInsets = UIEdgeInsets{1, 16, 0, 20};
  useBtn->setFrame(CGRectMake(landscape ? 941 : 685, 10, 75, 38));
  retakeBtn->setFrame(CGRectMake(landscape ? 847 : 591, 10, 75, 38));
}

// ---- Result actions ----

void CameraController::play() {
  // A player whose duration is not positive is treated as having nothing to play, and an alert is
  // shown instead.
  if (_player->duration() <= 0) {
    auto alert = std::make_shared<UIAlertView>("错误", "文件无法播发", nullptr, "确定");
    alert->show();
    return;
  }
  // isPlay keeps the finish observer to one registration per playback; moviePlayerFinish and
  // retakePhoto remove it and clear the flag.
  if (!isPlay) {
    std::weak_ptr<UIViewController> weak = weak_from_this();
    NSNotificationCenter::defaultCenter().addObserver(
        this,
        [weak](const NSNotification&) {
          if (auto self = std::static_pointer_cast<CameraController>(weak.lock())) {
            self->moviePlayerFinish();
          }
        },
        MPMoviePlayerPlaybackDidFinishNotification, _player.get());
    isPlay = true;
  }
  // The bars and the play button are hidden while the movie plays; moviePlayerFinish shows them
  // again.
  _folderChooseBar->hidden = true;
  playButton->hidden = true;
  toolbar->hidden = true;
  if (!UIDeviceIsPad()) setPhoneResultFullScreen();
  _player->controlStyle = MPMovieControlStyleFullscreen;
  _player->scalingMode = MPMovieScalingModeAspectFit;
  _player->stop();
  _player->play();
}

void CameraController::moviePlayerFinish() {
  // Replaces the finished player with a fresh one for the same URL and frame, so the result screen
  // goes back to a paused player with a play button.
  const CGRect frame = _player->view()->frame();
  std::optional<NSURL> url = _player->contentURL();
  stopObservingPlayer();
  playButton->removeFromSuperview();
  _player->view()->removeFromSuperview();
  _player->stop();
  // The finished player is still reporting its end: it goes on a later turn.
  std::shared_ptr<MPMoviePlayerController> finished = std::move(_player);
  // The empty block captures the old player, so it is released only after the main thread has run
  // that block.
  performOnMainThread([finished] {}, false);
  isPlay = false;
  _player = makePlayer(std::move(url));
  _player->view()->setFrame(frame);
  _player->prepareToPlay();
  view()->addSubview(_player->view());
  if (!UIDeviceIsPad()) {
    UIApplication::sharedApplication().setStatusBarHidden(false, false);
    setPhoneResultFrame();
  }
  view()->addSubview(playButton);
  // The bar holding the use button is raised above the new player view: the folder bar on a tablet
  // and the top toolbar on a phone.
  view()->bringSubviewToFront(UIDeviceIsPad() ? static_cast<UIView*>(_folderChooseBar.get())
                                              : toolbar.get());
  _folderChooseBar->hidden = false;
  playButton->hidden = false;
  toolbar->hidden = false;
}

void CameraController::retakePhoto() {
  // Takes down the result views and opens a new picker. On a tablet the folder bar stays in place
  // under the new picker.
  isPlay = false;
  stopObservingPlayer();
  _player->view()->removeFromSuperview();
  _imageView->removeFromSuperview();
  playButton->removeFromSuperview();
  toolbar->removeFromSuperview();
  if (!UIDeviceIsPad()) _folderChooseBar->removeFromSuperview();
  showCamera();
  frontRearButton->hidden = false;
  // The flash mode last chosen is applied to the new picker from flashState, with the same order
  // as in flash().
  if (isFlashAvailable && photoPickerController) {
    static constexpr UIImagePickerControllerCameraFlashMode kModes[] = {
        UIImagePickerControllerCameraFlashModeAuto, UIImagePickerControllerCameraFlashModeOn,
        UIImagePickerControllerCameraFlashModeOff};
    photoPickerController->setCameraFlashMode(kModes[flashState]);
    flashButton->hidden = false;
  }
}

void CameraController::use() {
  // Logs the event, hands the whole picker info to the delegate for upload, then dismisses this
  // screen; keep holds the screen alive during the dismissal.
  CLog::logUsageEvent("upload_confirm", "camera");
  if (UIDeviceIsPad()) UIApplication::sharedApplication().setStatusBarHidden(false, false);
  std::shared_ptr<UIViewController> keep = shared_from_this();
  if (delegate) delegate->uploadCameraImage(_info);
  if (UIViewController* presenter = presentingViewController()) {
    presenter->dismissModalViewControllerAnimated(true);
  }
}

// ---- Target folder ----

CGRect CameraController::folderButtonRect() const {
  // The button's frame is relative to the bar, so the bar's origin is added to it: with the
  // tablet's landscape bar at y 714, the rect starts at (149, 724). If either view is missing, the
  // result is the zero rect.
  if (!_folderChooseBar || !_folderChooseBtn) return CGRectZero;
  const CGRect bar = _folderChooseBar->frame();
  const CGRect button = _folderChooseBtn->frame();
  return CGRectMake(bar.origin.x + button.origin.x, bar.origin.y + button.origin.y,
                    button.size.width, button.size.height);
}

void CameraController::selectDestinationFolder() {
  CLog::logUsageEvent("upload_change_dir", "-");
  // On a phone the chooser stack is presented modally. On a tablet it goes into a popover kept by
  // the app delegate, which lets willAnimateRotationToInterfaceOrientation anchor it again.
  std::shared_ptr<UINavigationController> chooserStack =
      ELCImagePickerController::folderChooserStack(this);
  if (!UIDeviceIsPad()) {
    presentModalViewController(chooserStack, true);
    return;
  }
  auto popover = std::make_shared<UIPopoverController>(chooserStack);
  AppDelegate::sharedAppDelegate().setReaderPopover(popover);
  popover->presentPopoverFromRect(folderButtonRect(), view(), UIPopoverArrowDirectionUp, true);
}

void CameraController::folderSelectionViewControllerDidFinishSelectWithInfo(
    FolderSelectionViewController& chooser, const FolderSelectionInfo& info) {
  ELCImagePickerController::takeFolderChoice(chooser, info, _folderChooseBtn.get());
}

}  // namespace lumra
