#pragma once

#include "platform/UIKit/UIView.h"

namespace lumra {

enum UIActivityIndicatorViewStyle {
  UIActivityIndicatorViewStyleWhiteLarge = 0,
  UIActivityIndicatorViewStyleWhite = 1,
  UIActivityIndicatorViewStyleGray = 2,
};

// A spinner: 37 x 37 points in the large style, 20 x 20 otherwise. With hidesWhenStopped (the
// default) it is hidden while it does not spin.
class UIActivityIndicatorView : public UIView {
 public:
  explicit UIActivityIndicatorView(
      UIActivityIndicatorViewStyle style = UIActivityIndicatorViewStyleWhite);
  const char* className() const override { return "UIActivityIndicatorView"; }

  UIActivityIndicatorViewStyle activityIndicatorViewStyle;
  bool hidesWhenStopped = true;

  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }

  std::vector<std::string> dumpAttributes() const override;

 private:
  bool animating_ = false;
};

}  // namespace lumra
