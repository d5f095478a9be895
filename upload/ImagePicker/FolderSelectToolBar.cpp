/*
 * Builds the folder bar and places it at the bottom of a picker screen's view. It holds a centred
 * white label above a stretchable folder button titled with the upload list's chosen folder. The
 * button captures the screen weakly and, when tapped, asks the ELCImagePickerController holding
 * that screen to open the folder chooser. drawRect only records the background image and the
 * rectangle.
 */
#include "upload/ImagePicker/FolderSelectToolBar.h"

#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIScreen.h"
#include "upload/ImagePicker/ELCImagePickerController.h"
#include "upload/UploadTaskListViewController.h"

namespace lumra {

FolderSelectToolBar::FolderSelectToolBar(CGRect frame) : UIToolbar(frame) {}

void FolderSelectToolBar::drawRect(CGRect rect) {
  // Headless drawing keeps what covers the bar: the stretched image and where it went.
  background = UIImage::imageNamed("bar_bg_select_folder.png");
  drawnRect = rect;
}

std::string FolderSelectToolBar::folderTitle() {
  const std::string& name = UploadTaskListViewController::shared()->selectedDirName;
  // An empty chosen name falls back to the root folder's name.
  return name.empty() ? UploadTaskListViewController::kRootDirName : name;
}

std::shared_ptr<UIButton> FolderSelectToolBar::addTo(UIViewController& screen) {
  UIView& view = *screen.view();
  const CGFloat viewHeight = view.bounds().size.height;
  CGFloat top;
  // iPad uses a fixed top of 467. Other devices measure from the view's height: 54 above the
  // bottom when the main screen is taller than 480 points, and 142 above it otherwise.
  if (UIDeviceIsPad()) {
    top = 467;
  } else if (UIScreen::mainScreen()->bounds().size.height > 480) {
    top = viewHeight - 54;
  } else {
    top = viewHeight - 142;
  }
  auto bar = std::make_shared<FolderSelectToolBar>(CGRectMake(0, top, 320, kHeight));
  bar->setBackgroundColor(UIColor::whiteColor());

  auto label = std::make_shared<UILabel>();
  label->text = "请选择上传位置";
  label->font = UIFont::systemFontOfSize(12);
  label->textColor = UIColor::whiteColor();
  label->setBackgroundColor(UIColor::clearColor());
  label->sizeToFit();
  CGRect labelFrame = label->frame();
  // Centred in the 320-wide bar: a label 100 points wide gets x = (320 − 100) / 2 = 110.
  label->setFrame(CGRectMake((320 - labelFrame.size.width) / 2, 10, labelFrame.size.width,
                             labelFrame.size.height));

  auto button = UIButton::buttonWithType(UIButtonTypeCustom);
  std::shared_ptr<UIImage> normal = UIImage::imageNamed("btn_select_folder.png");
  std::shared_ptr<UIImage> pressed = UIImage::imageNamed("btn_select_folder_press.png");
  // A missing image leaves that state without a background; a present one is stretched with a
  // 4-point left cap.
  button->setBackgroundImage(normal ? normal->stretchableImageWithLeftCapWidth(4, 0) : nullptr,
                             UIControlStateNormal);
  button->setBackgroundImage(pressed ? pressed->stretchableImageWithLeftCapWidth(4, 0) : nullptr,
                             UIControlStateHighlighted);
  // The height follows the normal image, and is 0 without it.
  button->setFrame(CGRectMake(13, 34, 290, normal ? normal->size.height : 0));
  button->setTitle(folderTitle(), UIControlStateNormal);
  button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  button->setTitleShadowColor(UIColor::whiteColor(), UIControlStateNormal);
  button->titleLabel().shadowOffset = CGSizeMake(0, 1);
  button->contentHorizontalAlignment = UIControlContentHorizontalAlignmentLeft;
  button->titleLabel().lineBreakMode = UILineBreakModeTailTruncation;
  button->titleEdgeInsets = UIEdgeInsets{0, 23, 0, 0};
  button->setImage(UIImage::imageNamed("boxFolderIcon.png"), UIControlStateNormal);
  button->imageEdgeInsets = UIEdgeInsets{1, 16, 0, 200};
  std::weak_ptr<UIViewController> weak = screen.weak_from_this();
  button->addTarget(
      bar.get(),
      [weak](UIControl&) {
        // Nothing happens once the screen is gone, or when it is not inside an
        // ELCImagePickerController.
        auto shown = weak.lock();
        auto* container =
            shown ? dynamic_cast<ELCImagePickerController*>(shown->navigationController())
                  : nullptr;
        if (container) container->selectDestinationFolder();
      },
      UIControlEventTouchUpInside);

  bar->addSubview(label);
  bar->addSubview(button);
  view.addSubview(bar);
  return button;
}

}  // namespace lumra
