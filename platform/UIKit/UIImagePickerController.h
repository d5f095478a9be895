#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Foundation/NSTimer.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UINavigationController.h"

namespace lumra {

enum UIImagePickerControllerSourceType {
  UIImagePickerControllerSourceTypePhotoLibrary = 0,
  UIImagePickerControllerSourceTypeCamera = 1,
  UIImagePickerControllerSourceTypeSavedPhotosAlbum = 2,
};
enum UIImagePickerControllerCameraDevice {
  UIImagePickerControllerCameraDeviceRear = 0,
  UIImagePickerControllerCameraDeviceFront = 1,
};
enum UIImagePickerControllerCameraCaptureMode {
  UIImagePickerControllerCameraCaptureModePhoto = 0,
  UIImagePickerControllerCameraCaptureModeVideo = 1,
};
enum UIImagePickerControllerCameraFlashMode {
  UIImagePickerControllerCameraFlashModeOff = -1,
  UIImagePickerControllerCameraFlashModeAuto = 0,
  UIImagePickerControllerCameraFlashModeOn = 1,
};
enum UIImagePickerControllerQualityType {
  UIImagePickerControllerQualityTypeHigh = 0,
  UIImagePickerControllerQualityTypeMedium = 1,
  UIImagePickerControllerQualityTypeLow = 2,
};

// Whether the device has a camera; a headless device has none unless this is on.
inline constexpr SettingKey kCameraAvailableSetting{"camera.available", "0", false};
// Whether the rear camera has a flash (the front one never has).
inline constexpr SettingKey kCameraFlashSetting{"camera.flash", "1", false};
// The picture the camera takes: a file (JPEG or PNG); empty for a picture drawn in code.
inline constexpr SettingKey kCameraPictureSetting{"camera.picture", "", false};
// The movie a recording yields, copied into tmp: a file; empty for an ISO media movie written
// in code, as long as the recording.
inline constexpr SettingKey kCameraMovieSetting{"camera.movie", "", false};

// Keys and values of the result dictionary. The photo is its encoded bytes; the movie a file
// URL in the app's tmp folder.
inline constexpr const char* UIImagePickerControllerMediaType = "UIImagePickerControllerMediaType";
inline constexpr const char* UIImagePickerControllerOriginalImage =
    "UIImagePickerControllerOriginalImage";
inline constexpr const char* UIImagePickerControllerReferenceURL =
    "UIImagePickerControllerReferenceURL";
inline constexpr const char* UIImagePickerControllerMediaURL = "UIImagePickerControllerMediaURL";
inline constexpr const char* kUTTypeImage = "public.image";
inline constexpr const char* kUTTypeMovie = "public.movie";

class UIImagePickerController;

// The picker's delegate is also its navigation delegate (its `delegate`): the camera screen's
// will-show call reaches it there.
class UIImagePickerControllerDelegate : public UINavigationControllerDelegate {
 public:
  virtual void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController&,
                                                                  const Value::Dictionary&) {}
  virtual void imagePickerControllerDidCancel(UIImagePickerController&) {}
};

// The system's picker of photos and of the camera. Headless, the camera is a stand-in: its
// screen is a controller whose view holds a view of class "PLCameraView" (the picture) and the
// overlay view above it; it is announced to the delegate's will-show when the picker first
// appears. A picture or a recording is answered on a later turn of the main loop with the
// standard result dictionary. Main thread only.
class UIImagePickerController : public UINavigationController {
 public:
  UIImagePickerController();
  ~UIImagePickerController() override;
  const char* className() const override { return "UIImagePickerController"; }
  // A tablet's picker takes every orientation, a phone's stands upright.
  unsigned supportedInterfaceOrientations() override;

  static bool isSourceTypeAvailable(UIImagePickerControllerSourceType type);
  // "public.image" and "public.movie" for a source that is available; nothing otherwise.
  static std::vector<std::string> availableMediaTypesForSourceType(
      UIImagePickerControllerSourceType type);
  static bool isCameraDeviceAvailable(UIImagePickerControllerCameraDevice device);
  static bool isFlashAvailableForCameraDevice(UIImagePickerControllerCameraDevice device);

  UIImagePickerControllerSourceType sourceType = UIImagePickerControllerSourceTypePhotoLibrary;
  std::vector<std::string> mediaTypes = {kUTTypeImage};
  UIImagePickerControllerQualityType videoQuality = UIImagePickerControllerQualityTypeMedium;
  TimeInterval videoMaximumDuration = 600;
  bool showsCameraControls = true;

  // Shown above the camera's picture.
  std::shared_ptr<UIView> cameraOverlayView() const { return overlay_; }
  void setCameraOverlayView(std::shared_ptr<UIView> overlay);
  UIImagePickerControllerCameraDevice cameraDevice() const { return device_; }
  void setCameraDevice(UIImagePickerControllerCameraDevice device);
  UIImagePickerControllerCameraCaptureMode cameraCaptureMode() const { return captureMode_; }
  // Video needs "public.movie" among the media types; otherwise the mode stays.
  void setCameraCaptureMode(UIImagePickerControllerCameraCaptureMode mode);
  UIImagePickerControllerCameraFlashMode cameraFlashMode() const { return flashMode_; }
  void setCameraFlashMode(UIImagePickerControllerCameraFlashMode mode);

  // In photo mode, not recording: answers "public.image" with the camera's picture.
  void takePicture();
  // In video mode: starts a recording, which ends by itself after videoMaximumDuration.
  bool startVideoCapture();
  // Ends the recording and answers "public.movie" with a copy of the movie in tmp.
  void stopVideoCapture();
  bool isRecording() const { return recording_; }

  // The camera's picture, encoded: the file of "camera.picture", or a picture drawn in code.
  static Data cameraPictureData();

  void viewWillAppear(bool animated) override;

 private:
  void answer(Value::Dictionary info);

  std::shared_ptr<UIViewController> cameraScreen_;
  std::shared_ptr<UIView> overlay_;
  UIImagePickerControllerCameraDevice device_ = UIImagePickerControllerCameraDeviceRear;
  UIImagePickerControllerCameraCaptureMode captureMode_ =
      UIImagePickerControllerCameraCaptureModePhoto;
  UIImagePickerControllerCameraFlashMode flashMode_ = UIImagePickerControllerCameraFlashModeAuto;
  bool announced_ = false;
  bool recording_ = false;
  TimeInterval recordingSince_ = 0;
  std::shared_ptr<NSTimer> recordingLimit_;
};

}  // namespace lumra
