#pragma once

namespace lumra {

struct Error;
class TTPhotoView;
class UIImage;

// What a photo page tells the screen that shows it: a load began, the large picture arrived, a
// load failed (`error` null when it was cancelled). All optional. Not owned by the page.
class TTImageViewDelegate {
 public:
  virtual ~TTImageViewDelegate() = default;
  virtual void imageViewDidStartLoad(TTPhotoView&) {}
  virtual void imageViewDidLoadImage(TTPhotoView&, UIImage&) {}
  virtual void imageViewDidFailLoadWithError(TTPhotoView&, const Error*) {}
};

}  // namespace lumra
