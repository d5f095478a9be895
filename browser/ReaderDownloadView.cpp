/*
 * Builds the reader's download status view and places its four elements around the vertical middle
 * of its bounds. The constructor creates the icon, name label, progress bar and spinner, adds them
 * in that order, and lays them out once for the chosen mode. setFile fills the label and icon from
 * a file. The four setSubViewFrame variants all go through layoutAt, each with a different
 * downward shift.
 */
#include "browser/ReaderDownloadView.h"

#include "browser/ReaderStatusLook.h"
#include "core/File.h"
#include "platform/UIKit/UIImage.h"

namespace lumra {

ReaderDownloadView::ReaderDownloadView(CGRect frame, bool fullScreen) : UIView(frame) {
  setBackgroundColor(ReaderStatusLook::background());
  opaque = true;
  fileNameLabel = ReaderStatusLook::label(18, ReaderStatusLook::titleColour());
  progressView = std::make_shared<UIProgressView>(UIProgressViewStyleDefault);
  activityIndicatorView =
      std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleGray);
  activityIndicatorView->hidesWhenStopped = true;
  // With hidesWhenStopped set, stopping the spinner here keeps it invisible until some caller
  // starts it.
  activityIndicatorView->stopAnimating();
  fileIconImageView = std::make_shared<UIImageView>();
  addSubview(fileIconImageView);
  addSubview(fileNameLabel);
  addSubview(progressView);
  addSubview(activityIndicatorView);
  if (fullScreen) {
    setSubViewFrameFullScreen();
  } else {
    setSubViewFrame();
  }
}

void ReaderDownloadView::setFile(std::shared_ptr<File> file) {
  file_ = std::move(file);
  // A null file still replaces the one kept, but the label and icon keep what they showed before.
  if (!file_) return;
  fileNameLabel->text = file_->fileName.value_or("");
  fileIconImageView->image = file_->bigIcon();
}

// Example: with bounds of 320 by 480 and offset 0, middle is 240. The icon spans y 112 to 176 at x
// 128, the name 176 to 240, the bar starts at 240, and the 20-point spinner sits at y 234, over
// the bar.
void ReaderDownloadView::layoutAt(CGFloat offset) {
  const CGFloat w = bounds().size.width;
  const CGFloat middle = bounds().size.height / 2 + offset;
  fileNameLabel->setFrame(CGRectMake(w / 10, middle - 64, w * 4 / 5, 64));
  progressView->setFrame(CGRectMake((w - 192) / 2, middle, 192, 9));
  fileIconImageView->setFrame(CGRectMake((w - 64) / 2, middle - 128, 64, 64));
  activityIndicatorView->setFrame(CGRectMake((w - 20) / 2, middle - 6, 20, 20));
}

void ReaderDownloadView::setSubViewFrame() { layoutAt(0); }
void ReaderDownloadView::setSubViewFrameUpdate() { layoutAt(ReaderStatusLook::kUpdateShift); }
void ReaderDownloadView::setSubViewFrameFullScreen() {
  layoutAt(ReaderStatusLook::kFullScreenShift);
}
void ReaderDownloadView::setSubViewFrameFullScreenUpdate() {
  layoutAt(ReaderStatusLook::kFullScreenShift + ReaderStatusLook::kUpdateShift);
}

}  // namespace lumra
