/*
 * Builds the reader's failure status view: an error picture above a title and a message, centred
 * across the width and stacked around the vertical middle of the bounds. The constructor creates
 * and adds the three views and lays them out once. The four setSubViewFrame variants lay them out
 * again through layoutAt, each with a shift from ReaderStatusLook.
 */
#include "browser/ReaderFailView.h"

#include "browser/ReaderStatusLook.h"
#include "platform/UIKit/UIImage.h"

namespace lumra {

ReaderFailView::ReaderFailView(CGRect frame, bool fullScreen) : UIView(frame) {
  setBackgroundColor(ReaderStatusLook::background());
  opaque = true;
  failImageView = std::make_shared<UIImageView>(UIImage::imageNamed("error.png"));
  msgTitle = ReaderStatusLook::label(20, ReaderStatusLook::titleColour());
  msgContent = ReaderStatusLook::label(
      16, UIColor::colorWithRedGreenBlueAlpha(144 / 255.0, 145 / 255.0, 154 / 255.0, 1));
  addSubview(failImageView);
  addSubview(msgTitle);
  addSubview(msgContent);
  if (fullScreen) {
    setSubViewFrameFullScreen();
  } else {
    setSubViewFrame();
  }
}

// Example: with a height of 480 and offset 0, middle is 240. The picture spans 100 to 240, the
// title 240 to 272 and the message 272 to 296; the picture's x of w/2 - 70 keeps it centred at any
// width.
void ReaderFailView::layoutAt(CGFloat offset) {
  const CGFloat w = bounds().size.width;
  const CGFloat middle = bounds().size.height / 2 + offset;
  failImageView->setFrame(CGRectMake(w / 2 - 70, middle - 140, 140, 140));
  msgTitle->setFrame(CGRectMake(0, middle, w, 32));
  msgContent->setFrame(CGRectMake(0, middle + 32, w, 24));
}

void ReaderFailView::setSubViewFrame() { layoutAt(0); }
void ReaderFailView::setSubViewFrameUpdate() { layoutAt(ReaderStatusLook::kUpdateShift); }
void ReaderFailView::setSubViewFrameFullScreen() { layoutAt(ReaderStatusLook::kFullScreenShift); }
void ReaderFailView::setSubViewFrameFullScreenUpdate() {
  layoutAt(ReaderStatusLook::kFullScreenShift + ReaderStatusLook::kUpdateShift);
}

}  // namespace lumra
