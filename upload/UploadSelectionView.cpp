/*
 * Builds a view of three stacked choice buttons, camera, photo and video, each made by addChoice
 * and forwarding its tap to the delegate through a member-function pointer. A button's height
 * comes from its background image, and each button starts where the previous one ends.
 */
#include "upload/UploadSelectionView.h"

#include "browser/BrowserSupport.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"

namespace lumra {

namespace {

// Stretches around the middle column, so a wider button keeps both rounded ends.
std::shared_ptr<UIImage> SelectionBackground(const std::string& name) {
  std::shared_ptr<UIImage> image = UIImage::imageNamed(name);
  // A missing image gives null, which addChoice turns into a zero-height button.
  if (!image) return nullptr;
  return image->stretchableImageWithLeftCapWidth(static_cast<long>(image->size.width / 2), 0);
}

}  // namespace

UploadSelectionView::UploadSelectionView(CGRect frame) : UIView(frame) {
  // The first button starts 45 points down; each later one starts at the previous one's bottom, so
  // the three touch with no gap.
  CGFloat y = 45;
  cameraButton =
      addChoice(y, "upload_camera.png", "云相机", "拍照上传, 不占设备空间", "upload_up.png",
                "upload_up_click.png", &UploadSelectionView::openCamera);
  y += cameraButton->frame().size.height;
  imageButton =
      addChoice(y, "upload_image.png", "照片上传", "选择已有照片上传到云端", "upload_middle.png",
                "upload_middle_click.png", &UploadSelectionView::openImage);
  y += imageButton->frame().size.height;
  videoButton =
      addChoice(y, "upload_video.png", "视频上传", "选择已有视频上传到云端", "upload_down.png",
                "upload_down_click.png", &UploadSelectionView::openVideo);
}

std::shared_ptr<UIButton> UploadSelectionView::addChoice(CGFloat y, const std::string& icon,
                                                         const std::string& title,
                                                         const std::string& subtitle,
                                                         const std::string& background,
                                                         const std::string& pressed,
                                                         void (UploadSelectionView::*action)()) {
  auto button = UIButton::buttonWithType(UIButtonTypeCustom);
  std::shared_ptr<UIImage> normal = SelectionBackground(background);
  button->setBackgroundImage(normal, UIControlStateNormal);
  button->setBackgroundImage(SelectionBackground(pressed), UIControlStateHighlighted);
  // Height 0 when the normal background is missing, so the next button starts at the same y.
  button->setFrame(CGRectMake(20, y, 280, normal ? normal->size.height : 0));
  // The icon is optional; a missing image just leaves it out.
  if (std::shared_ptr<UIImage> iconImage = UIImage::imageNamed(icon)) {
    auto iconView = std::make_shared<UIImageView>(iconImage);
    iconView->setFrame(CGRectMake(27, 17, iconImage->size.width, iconImage->size.height));
    button->addSubview(iconView);
  }
  // Title and subtitle labels sit right of the icon column, the title in larger, darker text.
  button->addSubview(BrowserSupport::plainLabel(
      CGRectMake(98, 17, 320, 25), title, 20,
      UIColor::colorWithRedGreenBlueAlpha(36 / 255.0, 75 / 255.0, 105 / 255.0, 1)));
  button->addSubview(BrowserSupport::plainLabel(
      CGRectMake(98, 44, 320, 25), subtitle, 14,
      UIColor::colorWithRedGreenBlueAlpha(123 / 255.0, 144 / 255.0, 160 / 255.0, 1)));
  // The lambda captures this and the chosen member, one of openCamera, openImage or openVideo, and
  // calls it on touch-up inside.
  button->addTarget(
      this, [this, action](UIControl&) { (this->*action)(); }, UIControlEventTouchUpInside);
  addSubview(button);
  return button;
}

void UploadSelectionView::openCamera() {
  // Without a delegate the tap does nothing; the same holds for the other two choices.
  if (delegate) delegate->uploadOpenCamera();
}

void UploadSelectionView::openImage() {
  if (delegate) delegate->uploadImage();
}

void UploadSelectionView::openVideo() {
  if (delegate) delegate->uploadVideo();
}

}  // namespace lumra
