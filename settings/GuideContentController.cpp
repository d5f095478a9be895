/*
 * Builds one help-guide page: a full-size image view, empty until the guide sets its picture,
 * centred over a white or tiled background.
 */
#include "settings/GuideContentController.h"

#include "platform/UIKit/UIImage.h"

namespace lumra {

GuideContentController::GuideContentController()
    : imageView(std::make_shared<UIImageView>(std::shared_ptr<UIImage>())) {}

void GuideContentController::viewDidLoad() {
  view()->setBackgroundColor(UIColor::whiteColor());
  imageView->setFrame(view()->bounds());
  imageView->contentMode = 4;  // centre
  imageView->setBackgroundColor(UIColor::clearColor());
  view()->addSubview(imageView);
  // Without the pattern image the page keeps its plain white background.
  if (std::shared_ptr<UIImage> pattern = UIImage::imageNamed("back.png")) {
    view()->setBackgroundColor(UIColor::colorWithPatternImage(*pattern));
  }
}

}  // namespace lumra
