#pragma once

#include "platform/UIKit/UIView.h"

namespace lumra {

// The round progress indicator of a progress panel: 37 x 37 points, transparent. A pie that fills
// clockwise from the top, or (annular) a ring. Main thread only.
class MBRoundProgressView : public UIView {
 public:
  MBRoundProgressView();
  const char* className() const override { return "MBRoundProgressView"; }

  // 0 to 1; a change redraws.
  float progress() const { return progress_; }
  void setProgress(float progress);
  bool isAnnular() const { return annular_; }
  void setAnnular(bool annular);

  // Draws into the current image context, in the view's own coordinates.
  void drawRect(CGRect rect) override;
  std::vector<std::string> dumpAttributes() const override;

 private:
  float progress_ = 0;
  bool annular_ = false;
};

}  // namespace lumra
