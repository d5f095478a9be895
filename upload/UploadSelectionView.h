#pragma once

#include <memory>
#include <string>

#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

// What the source menu reports. A method left unanswered (the default, false) means the
// delegate does not take that choice.
class UploadSelectionViewDelegate {
 public:
  virtual ~UploadSelectionViewDelegate() = default;
  virtual bool uploadOpenCamera() { return false; }
  virtual bool uploadImage() { return false; }
  virtual bool uploadVideo() { return false; }
};

// The page the upload list shows while its queue is empty: camera, photos and videos as three
// large buttons stacked from y 45, each as high as its background image.
class UploadSelectionView : public UIView {
 public:
  explicit UploadSelectionView(CGRect frame);
  const char* className() const override { return "UploadSelectionView"; }

  // Not owned.
  UploadSelectionViewDelegate* delegate = nullptr;

  void openCamera();
  void openImage();
  void openVideo();

  std::shared_ptr<UIButton> cameraButton;
  std::shared_ptr<UIButton> imageButton;
  std::shared_ptr<UIButton> videoButton;

 private:
  // A button of the menu whose top edge is y; the next one starts at its bottom edge.
  std::shared_ptr<UIButton> addChoice(CGFloat y, const std::string& icon, const std::string& title,
                                      const std::string& subtitle, const std::string& background,
                                      const std::string& pressed,
                                      void (UploadSelectionView::*action)());
};

}  // namespace lumra
