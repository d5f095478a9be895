#pragma once

#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIControl.h"

namespace lumra {

// A page-dot indicator: a row of dots, the current page's drawn by `type` (0 to 3: the current
// dot and the others filled, grown by half a point or exact, or outlined). A touch left of the
// middle goes one page back, elsewhere one page on, and sends value-changed either way. Its
// size follows from the page count, the dot diameter and the spacing, whatever frame it is
// given. Main thread only.
class DDPageControl : public UIControl {
 public:
  explicit DDPageControl(CGRect frame = CGRectZero);
  // initWithType:
  static std::shared_ptr<DDPageControl> initWithType(int type);
  const char* className() const override { return "DDPageControl"; }

  int numberOfPages() const { return numberOfPages_; }
  void setNumberOfPages(int pages);
  int currentPage() const { return currentPage_; }
  void setCurrentPage(int page);
  bool hidesForSinglePage() const { return hidesForSinglePage_; }
  void setHidesForSinglePage(bool hides);
  bool defersCurrentPageDisplay = false;
  int type() const { return type_; }
  void setType(int type);
  const UIColor& onColor() const { return onColor_; }
  void setOnColor(UIColor color);
  const UIColor& offColor() const { return offColor_; }
  void setOffColor(UIColor color);
  CGFloat indicatorDiameter() const { return indicatorDiameter_; }
  void setIndicatorDiameter(CGFloat diameter);
  CGFloat indicatorSpace() const { return indicatorSpace_; }
  void setIndicatorSpace(CGFloat space);

  // The given origin with the size the dots need.
  void setFrame(CGRect frame);
  void setBounds(CGRect bounds);
  CGSize sizeForNumberOfPages(int pages) const;
  void updateCurrentPageDisplay();

  void touchesEnded(const Touches& touches) override;
  void drawRect(CGRect rect) override;
  std::vector<std::string> dumpAttributes() const override;

 private:
  CGFloat diameter() const { return indicatorDiameter_ > 0 ? indicatorDiameter_ : 4; }
  CGFloat space() const { return indicatorSpace_ > 0 ? indicatorSpace_ : 12; }

  int numberOfPages_ = 0;
  int currentPage_ = 0;
  bool hidesForSinglePage_ = false;
  int type_ = 0;
  UIColor onColor_ = UIColor::colorWithWhite(1, 1);
  UIColor offColor_ = UIColor::colorWithWhite(0.7, 0.5);
  CGFloat indicatorDiameter_ = 0;
  CGFloat indicatorSpace_ = 0;
};

}  // namespace lumra
