/*
 * Builds the launch cover's view as a full-screen image view and picks the launch image by device
 * and orientation: once when the view loads, and again each time a tablet is asked about rotating.
 * showImage is the one place that sets the image.
 */
#include "core/BackgroundViewController.h"

#include <memory>

#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UIScreen.h"

namespace lumra {

namespace {

// Falls back to a 320 by 480 frame when there is no main screen, which also selects the short
// phone image.
CGRect screenBounds() {
  UIScreen* screen = UIScreen::mainScreen();
  return screen ? screen->bounds() : CGRectMake(0, 0, 320, 480);
}

const char* tabletImage(bool portrait) {
  return portrait ? "Default-Portrait.png" : "Default-Landscape.png";
}

}  // namespace

void BackgroundViewController::loadView() {
  CGRect bounds = screenBounds();
  setView(std::make_shared<UIImageView>(bounds));
  if (UIDeviceIsPad()) {
    UIDeviceOrientation o = UIDevice::currentDevice().orientation();
    showImage(tabletImage(o == UIDeviceOrientationPortrait ||
                          o == UIDeviceOrientationPortraitUpsideDown));
  } else {
    // A phone taller than 480 points, such as one 568 points tall, gets the tall image.
    showImage(bounds.size.height > 480 ? "Default-568h.png" : "Default.png");
  }
}

bool BackgroundViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  if (!UIDeviceIsPad()) return orientation == UIInterfaceOrientationPortrait;
  // Asking about an orientation swaps the image as a side effect, before the rotation happens.
  showImage(tabletImage(orientation == UIInterfaceOrientationPortrait ||
                        orientation == UIInterfaceOrientationPortraitUpsideDown));
  return true;
}

void BackgroundViewController::showImage(const std::string& name) {
  auto imageView = std::dynamic_pointer_cast<UIImageView>(view());
  if (!imageView) return;
  imageView->image = UIImage::imageNamed(name);
}

}  // namespace lumra
