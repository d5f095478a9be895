#pragma once

#include <memory>

#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIProgressView.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

class File;

// The reader's waiting and progress view: the file's large icon, its name, a spinner while the
// address is looked up and a progress bar while the body comes in. Every element is placed
// relative to the view's vertical middle; the "update" layouts sit 25 points lower, the
// full-screen ones 32.
class ReaderDownloadView : public UIView {
 public:
  explicit ReaderDownloadView(CGRect frame, bool fullScreen = false);
  const char* className() const override { return "ReaderDownloadView"; }

  std::shared_ptr<UIImageView> fileIconImageView;
  std::shared_ptr<UIProgressView> progressView;
  std::shared_ptr<UILabel> fileNameLabel;
  std::shared_ptr<UIActivityIndicatorView> activityIndicatorView;

  const std::shared_ptr<File>& file() const { return file_; }
  // Keeps the file; the label shows its name and the icon its large icon.
  void setFile(std::shared_ptr<File> file);

  void setSubViewFrame();
  void setSubViewFrameUpdate();
  void setSubViewFrameFullScreen();
  void setSubViewFrameFullScreenUpdate();

 private:
  void layoutAt(CGFloat offset);
  std::shared_ptr<File> file_;
};

}  // namespace lumra
