#pragma once

#include <memory>

#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

// The reader's failure view: an error picture, a title and a message, placed like the download
// view's elements.
class ReaderFailView : public UIView {
 public:
  explicit ReaderFailView(CGRect frame, bool fullScreen = false);
  const char* className() const override { return "ReaderFailView"; }

  std::shared_ptr<UIImageView> failImageView;
  std::shared_ptr<UILabel> msgTitle;
  std::shared_ptr<UILabel> msgContent;

  void setSubViewFrame();
  void setSubViewFrameUpdate();
  void setSubViewFrameFullScreen();
  void setSubViewFrameFullScreenUpdate();

 private:
  void layoutAt(CGFloat offset);
};

}  // namespace lumra
