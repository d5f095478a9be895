/*
 * Provides the picker's camera as plain views plus Settings: the navigation root is a camera
 * screen whose view is a black backdrop holding a PLCameraView, with any overlay added on top.
 * Camera availability, flash, the taken picture and the recorded movie all come from Settings
 * keys. takePicture and stopVideoCapture build a result dictionary and pass it to answer, which
 * posts to the main thread and calls the delegate only if the picker still lives. A recording is
 * bounded by an NSTimer that calls stopVideoCapture after videoMaximumDuration.
 */
#include "platform/UIKit/UIImagePickerController.h"

#include <algorithm>

#include "platform/CoreGraphics/CGContext.h"
#include "platform/CoreGraphics/CGImageDestination.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NSUUID.h"
#include "platform/MediaPlayer/ISOMediaMovie.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIView.h"

namespace lumra {
namespace {

// What the lens shows. Screens that lay controls over the camera look for it by class name.
class PLCameraView : public UIView {
 public:
  using UIView::UIView;
  const char* className() const override { return "PLCameraView"; }
};

// The camera's own screen, the root of the picker: the picture with the overlay above it.
class ImagePickerCameraScreen : public UIViewController {
 public:
  const char* className() const override { return "PLUICameraViewController"; }
  // The root and the camera view inside it are both sized to the main screen's bounds.
  void loadView() override {
    const CGRect bounds = UIScreen::mainScreen()->bounds();
    auto root = std::make_shared<UIView>(bounds);
    root->setBackgroundColor(UIColor::blackColor());
    root->addSubview(std::make_shared<PLCameraView>(bounds));
    setView(root);
  }
};

constexpr CGSize kCameraMovieSize = {640, 480};

}  // namespace

UIImagePickerController::UIImagePickerController()
    : UINavigationController(std::make_shared<ImagePickerCameraScreen>()) {
  // Kept so setCameraOverlayView and viewWillAppear can reach the root screen directly.
  cameraScreen_ = topViewController();
  // The lens takes the whole screen.
  wantsFullScreenLayout = true;
}

unsigned UIImagePickerController::supportedInterfaceOrientations() {
  if (!UIDeviceIsPad()) return 1u << UIInterfaceOrientationPortrait;
  return (1u << UIInterfaceOrientationPortrait) | (1u << UIInterfaceOrientationPortraitUpsideDown) |
         (1u << UIInterfaceOrientationLandscapeLeft) | (1u << UIInterfaceOrientationLandscapeRight);
}

UIImagePickerController::~UIImagePickerController() {
  // Cancels a pending automatic stop when the picker goes away mid-recording.
  if (recordingLimit_) recordingLimit_->invalidate();
}

bool UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType type) {
  // Photo library and saved album are always available; the camera only when its setting is on.
  return type != UIImagePickerControllerSourceTypeCamera ||
         Settings::boolValue(kCameraAvailableSetting);
}

std::vector<std::string> UIImagePickerController::availableMediaTypesForSourceType(
    UIImagePickerControllerSourceType type) {
  if (!isSourceTypeAvailable(type)) return {};
  return {kUTTypeImage, kUTTypeMovie};
}

bool UIImagePickerController::isCameraDeviceAvailable(UIImagePickerControllerCameraDevice) {
  return isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera);
}

bool UIImagePickerController::isFlashAvailableForCameraDevice(
    UIImagePickerControllerCameraDevice device) {
  // Only the rear camera can have a flash, and only when a camera exists and the flash setting is
  // on.
  return device == UIImagePickerControllerCameraDeviceRear && isCameraDeviceAvailable(device) &&
         Settings::boolValue(kCameraFlashSetting);
}

void UIImagePickerController::setCameraOverlayView(std::shared_ptr<UIView> overlay) {
  // The old overlay leaves the view before the new one is added; passing null just removes it.
  if (overlay_) overlay_->removeFromSuperview();
  overlay_ = std::move(overlay);
  if (overlay_) cameraScreen_->view()->addSubview(overlay_);
}

void UIImagePickerController::setCameraDevice(UIImagePickerControllerCameraDevice device) {
  device_ = device;
}

void UIImagePickerController::setCameraCaptureMode(UIImagePickerControllerCameraCaptureMode mode) {
  const bool movies =
      std::find(mediaTypes.begin(), mediaTypes.end(), kUTTypeMovie) != mediaTypes.end();
  // With the default mediaTypes of only "public.image", a request for video is ignored.
  if (mode == UIImagePickerControllerCameraCaptureModeVideo && !movies) return;
  captureMode_ = mode;
}

void UIImagePickerController::setCameraFlashMode(UIImagePickerControllerCameraFlashMode mode) {
  flashMode_ = mode;
}

void UIImagePickerController::viewWillAppear(bool animated) {
  UINavigationController::viewWillAppear(animated);
  // The will-show call goes out once per picker and only for the camera source; the navigation bar
  // is hidden without animation.
  if (announced_ || sourceType != UIImagePickerControllerSourceTypeCamera) return;
  announced_ = true;
  setNavigationBarHidden(true, false);
  if (delegate) {
    delegate->navigationControllerWillShowViewControllerAnimated(*this, *cameraScreen_, animated);
  }
}

Data UIImagePickerController::cameraPictureData() {
  const std::string file = Settings::value(kCameraPictureSetting);
  if (!file.empty()) {
    // A set but unreadable file falls back to the drawn picture.
    if (std::optional<Data> bytes = DataWithContentsOfFile(file)) return *bytes;
  }
  // A 640 x 480 landscape: sky, sun and ground.
  auto context = CGContext::createBitmap(640, 480, 1, true);
  if (!context) return {};
  context->setRGBFillColor(0.45, 0.7, 0.95, 1);
  context->fillRect(CGRectMake(0, 0, 640, 320));
  context->setRGBFillColor(1, 0.85, 0.3, 1);
  context->fillRect(CGRectMake(480, 60, 70, 70));
  context->setRGBFillColor(0.25, 0.5, 0.2, 1);
  context->fillRect(CGRectMake(0, 320, 640, 160));
  CGImageRef image = context->createImage();
  if (!image) return {};
  // Encoded at quality 0.9; an empty Data when drawing or encoding fails.
  return CGImageDestination::JPEGData(*image, 0.9).value_or(Data{});
}

void UIImagePickerController::answer(Value::Dictionary info) {
  // Only a weak pointer is captured, so a picker released before the main loop runs is not kept
  // alive and the result is dropped.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  performOnMainThread(
      [weak, info = std::move(info)] {
        auto self = std::static_pointer_cast<UIImagePickerController>(weak.lock());
        if (!self) return;
        // delegate is a navigation delegate; the result reaches it only if it is also a
        // UIImagePickerControllerDelegate.
        if (auto* listener = dynamic_cast<UIImagePickerControllerDelegate*>(self->delegate)) {
          listener->imagePickerControllerDidFinishPickingMediaWithInfo(*self, info);
        }
      },
      false);
}

void UIImagePickerController::takePicture() {
  if (sourceType != UIImagePickerControllerSourceTypeCamera || recording_ ||
      captureMode_ != UIImagePickerControllerCameraCaptureModePhoto) {
    return;
  }
  answer({{UIImagePickerControllerMediaType, Value(kUTTypeImage)},
          {UIImagePickerControllerOriginalImage, Value(cameraPictureData())}});
}

bool UIImagePickerController::startVideoCapture() {
  if (sourceType != UIImagePickerControllerSourceTypeCamera || recording_ ||
      captureMode_ != UIImagePickerControllerCameraCaptureModeVideo) {
    return false;
  }
  // The start time lets stopVideoCapture compute the movie's length.
  recording_ = true;
  recordingSince_ = Clock::shared().uptime();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The timer holds the picker weakly, so it stops the recording only while the picker lives.
  recordingLimit_ =
      NSTimer::scheduledTimerWithTimeInterval(videoMaximumDuration, false, [weak](NSTimer&) {
        if (auto self = std::static_pointer_cast<UIImagePickerController>(weak.lock())) {
          self->stopVideoCapture();
        }
      });
  return true;
}

void UIImagePickerController::stopVideoCapture() {
  // A second stop, or a stop after the timer already stopped, does nothing.
  if (!recording_) return;
  recording_ = false;
  if (recordingLimit_) recordingLimit_->invalidate();
  recordingLimit_.reset();
  // Capped at the maximum: started at uptime 100 and stopped at 750 with a 600-second limit gives
  // 600.
  const TimeInterval length =
      std::min(Clock::shared().uptime() - recordingSince_, videoMaximumDuration);
  std::optional<Data> movie;
  const std::string fixture = Settings::value(kCameraMovieSetting);
  if (!fixture.empty()) {
    movie = DataWithContentsOfFile(fixture);
  } else {
    movie = ISOMediaMovie(length, kCameraMovieSize);
  }
  const std::string folder = NSTemporaryDirectory();
  NSFileManager::defaultManager().createDirectoryAtPath(folder, true);
  // A fresh UUID per capture keeps successive movies from overwriting each other.
  const std::string path = folder + "capture-" + NSUUID().UUIDString() + ".MOV";
  std::optional<NSURL> url = NSURL::fileURLWithPath(path);
  // If the movie, URL or write fails, the recording has still ended but no answer is sent.
  if (!movie || !url || !DataWriteToFile(*movie, path, true)) return;
  answer({{UIImagePickerControllerMediaType, Value(kUTTypeMovie)},
          {UIImagePickerControllerMediaURL, Value(url->absoluteString())}});
}

}  // namespace lumra
