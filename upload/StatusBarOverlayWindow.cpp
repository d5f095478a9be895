/*
 * Builds a status-bar-sized window one level above the status bar. It holds a black notice view,
 * with an icon and a label, that starts just past the right edge. show and hide slide the notice
 * horizontally with an optional 0.95 s animation.
 */
#include "upload/StatusBarOverlayWindow.h"

#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIScreen.h"

namespace lumra {

StatusBarOverlayWindow::StatusBarOverlayWindow()
    : UIWindow(CGRectMake(0, 0, UIScreen::mainScreen()->bounds().size.width, kUIStatusBarHeight)) {
  windowLevel = kStatusBarLevel + 1;
  const CGFloat width = bounds().size.width;
  // Origin x equals the width, so the notice begins wholly off screen to the right.
  noticeView = std::make_shared<UIView>(CGRectMake(width, 0, width, kUIStatusBarHeight));
  noticeView->setBackgroundColor(UIColor::blackColor());
  imageView = std::make_shared<UIImageView>(CGRectMake(0, 3, 15, 15));
  label = std::make_shared<UILabel>(CGRectMake(17, 0, width - 17, kUIStatusBarHeight));
  label->font = UIFont::boldSystemFontOfSize(12);
  label->textColor = UIColor::whiteColor();
  label->setBackgroundColor(UIColor::clearColor());
  noticeView->addSubview(imageView);
  noticeView->addSubview(label);
  addSubview(noticeView);
}

void StatusBarOverlayWindow::moveNotice(CGFloat x, const char* animation, bool animated) {
  CGRect frame = noticeView->frame();
  frame.origin.x = x;
  if (!animated) {
    noticeView->setFrame(frame);
    return;
  }
  UIView::beginAnimations(animation);
  UIView::setAnimationDuration(0.95);
  noticeView->setFrame(frame);
  UIView::commitAnimations();
}

void StatusBarOverlayWindow::show(CGFloat width, bool animated) {
  // With a 320-point window, show(100) puts the notice at x 220, so its first 100 points show.
  moveNotice(bounds().size.width - width, "statusAppear", animated);
}

void StatusBarOverlayWindow::hide(bool animated) {
  // Returning to x = width puts the notice back where the constructor placed it.
  moveNotice(bounds().size.width, "statusDisappear", animated);
}

}  // namespace lumra
