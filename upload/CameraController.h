#pragma once

#include <memory>
#include <string>

#include "browser/FolderSelectionDelegate.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/Foundation/Value.h"
#include "platform/MediaPlayer/MPMoviePlayerController.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIImagePickerController.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIToolbar.h"
#include "platform/UIKit/UIViewController.h"
#include "upload/CameraSwitch.h"
#include "upload/PadTransparentToolBar.h"

namespace lumra {

class UploadTaskListViewController;

// The capture screen: the system camera with its own controls hidden and this screen's laid
// over it (shutter, cancel, the photo/video switch, front/rear, flash, the recording time),
// then the photo or the video with retake, use and the upload-folder bar. "Use" hands the
// camera's result dictionary unchanged to the upload list. Phone and tablet layouts; the
// tablet follows the orientation. Main thread only.
class CameraController : public UIViewController,
                         public UIImagePickerControllerDelegate,
                         public FolderSelectionDelegate {
 public:
  static constexpr TimeInterval kControlsLock = 1.8;
  static constexpr TimeInterval kTimerTick = 0.5;
  static constexpr TimeInterval kVideoMaximumDuration = 720;

  CameraController();
  ~CameraController() override;
  const char* className() const override { return "CameraController"; }

  std::shared_ptr<UIImagePickerController> photoPickerController;
  // The upload list; not owned.
  UploadTaskListViewController* delegate = nullptr;
  std::shared_ptr<NSTimer> videoTime;

  bool _isImage = true;
  // The capture mode to restore: 0 photo, 1 video.
  int lastState = 0;
  bool _isVideoOn = false;
  bool _isFont = false;
  bool isPlay = false;
  // 0 automatic, 1 on, 2 off.
  int flashState = 0;
  bool isFlashAvailable = false;
  int status = 0;
  UIInterfaceOrientation _orientation = UIInterfaceOrientationPortrait;
  Value::Dictionary _info;

  std::shared_ptr<UIImageView> _imageView;
  std::shared_ptr<MPMoviePlayerController> _player;
  std::shared_ptr<UIView> _pickerAttachView;
  std::shared_ptr<PadTransparentToolBar> bgview;
  std::shared_ptr<UIButton> imageBtn;
  std::shared_ptr<UIButton> cancelBtn;
  std::shared_ptr<UIButton> frontRearButton;
  std::shared_ptr<UIButton> flashButton;
  std::shared_ptr<CameraSwitch> imageVideoSlider;
  std::shared_ptr<UIButton> imageSelectButton;
  std::shared_ptr<UIButton> videoSelectButton;
  std::shared_ptr<UIButton> videoTimeLabel;
  std::shared_ptr<UIButton> playButton;
  std::shared_ptr<UIToolbar> toolbar;
  std::shared_ptr<UILabel> label;
  std::shared_ptr<UIButton> useBtn;
  std::shared_ptr<UIButton> retakeBtn;
  std::shared_ptr<UIButton> _folderChooseBtn;
  std::shared_ptr<UILabel> previewLabel;
  std::shared_ptr<PadTransparentToolBar> _folderChooseBar;

  // The recording time shared by every capture screen (main thread only), as "%02d:%02d:%02d".
  static std::string recordingTimeText();

  void showCamera();
  void takePicture();
  void takeVideo();
  // The app became active again: a recording stops.
  void pressHomeButton();
  void back();
  void use();
  void play();
  void retakePhoto();
  void frontBack();
  void flash();
  void imageVideoChanged();
  void imageSelected();
  void videoSelected();
  void imageBtnEnable();
  void changeImageBtnImage();
  void setVideoDuration();
  void stopDuration();
  void selectDestinationFolder();
  void moviePlayerFinish();

  // The first view of class `name` in the tree of `view`, depth first, the view itself first.
  static std::shared_ptr<UIView> findView(const std::shared_ptr<UIView>& view,
                                          const std::string& name);

  // Layout.
  void preparePickerOverView();
  void setPhoneViewFrames();
  void setPhoneViewImages();
  void setPadViewImages();
  void setPadViewFrame(UIInterfaceOrientation orientation);
  void setPadResultFrame(UIInterfaceOrientation orientation);
  void setPhoneResultFrame();
  void setPhoneResultFullScreen();
  void prepareSelectViews();
  void setPadSelectViews();
  void setPadToolbarFrame(UIInterfaceOrientation orientation);
  void setPhoneSelectViews();
  void setPhoneSelectViewFrames();

  // UIImagePickerControllerDelegate.
  void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController& picker,
                                                          const Value::Dictionary& info) override;
  void imagePickerControllerDidCancel(UIImagePickerController& picker) override;
  void navigationControllerWillShowViewControllerAnimated(UINavigationController& navigation,
                                                          UIViewController& shown,
                                                          bool animated) override;
  // FolderSelectionDelegate.
  void folderSelectionViewControllerDidFinishSelectWithInfo(
      FolderSelectionViewController& chooser, const FolderSelectionInfo& info) override;
  bool isUploadPicker() const override { return true; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;
  void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation orientation,
                                                 TimeInterval duration) override;

 private:
  void addSomeElements(UIViewController& shown);
  // Disables the switch, both icons and the shutter, and enables them again 1.8 s later.
  void lockControls();
  void setControlsEnabled(bool enabled);
  // Runs `step` on this screen after `seconds` on the main loop, unless the screen is gone.
  void afterDelay(TimeInterval seconds, void (CameraController::*step)());
  // A control's action that runs `step` on this screen unless the screen is gone.
  UIControl::Action controlAction(void (CameraController::*step)());
  void setShutterImages(bool video);
  std::shared_ptr<MPMoviePlayerController> makePlayer(std::optional<NSURL> url) const;
  void releasePicker();
  void stopObservingPlayer();
  CGRect folderButtonRect() const;
};

}  // namespace lumra
