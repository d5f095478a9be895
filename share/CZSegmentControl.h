#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UISegmentedControl.h"

namespace lumra {

class CGContext;

class CZSegmentControlDelegate {
 public:
  virtual ~CZSegmentControlDelegate() = default;
  // A touch landed on segment `index` (also when it was selected already).
  virtual void segmentedChanged(std::size_t index) = 0;
};

// A segmented control that draws its segments itself: in the image style each segment shows
// its own background picture (normal or highlighted) under its centred title; in the gradient
// style a rounded bar with the selected segment shaded. A touch selects the segment under the
// finger and tells the delegate. Main thread only.
class CZSegmentControl : public UISegmentedControl {
 public:
  using Item = std::variant<std::string, std::shared_ptr<UIImage>>;
  static constexpr int kGradientType = 0;
  static constexpr int kImageType = 1;

  // The control over `items` in style `stype`; the background pictures are kept only for the
  // image style.
  CZSegmentControl(std::vector<Item> items, int stype);
  const char* className() const override { return "CZSegmentControl"; }

  const std::vector<Item>& items() const { return items_; }
  // Per segment, the background picture of an unselected and of the selected segment.
  std::vector<std::shared_ptr<UIImage>> normalImageItems;
  std::vector<std::shared_ptr<UIImage>> highlightImageItems;
  // Not owned.
  CZSegmentControlDelegate* delegate = nullptr;

  std::size_t numberOfSegments() const { return items_.size(); }
  int segmentedType() const { return segmentedType_; }
  void setSegmentedType(int type);
  // Bold system font of size 12 until one is set.
  UIFont font() const;
  void setFont(const UIFont& font);
  // White until set.
  UIColor selectedItemColor() const;
  void setSelectedItemColor(const UIColor& color);
  UIColor unselectedItemColor() const;
  void setUnselectedItemColor(const UIColor& color);

  // Replace the item at an index of the list (0 included).
  void setTitle(std::string title, std::size_t index);
  void setImage(std::shared_ptr<UIImage> image, std::size_t index);
  // These act only for 0 < index < numberOfSegments (the first segment stays as made).
  void insertSegmentWithTitle(std::string title, std::size_t index, bool animated);
  void insertSegmentWithImage(std::shared_ptr<UIImage> image, std::size_t index, bool animated);
  void removeSegmentAtIndex(std::size_t index, bool animated);
  void setNormalImage(std::shared_ptr<UIImage> image, std::size_t index);
  void setHighlightedImage(std::shared_ptr<UIImage> image, std::size_t index);
  void setSegmentedControlStyle(int style);

  // The segment a touch at x selects on a control of `width` with `count` segments: the share of
  // the width it falls in, kept inside the segments (a touch on the right edge is the last one).
  static std::size_t segmentIndexAt(double x, double width, std::size_t count);

  void touchesBegan(const Touches& touches) override;
  // A user's tap on a segment comes as a touch at its centre.
  bool tapSegment(std::size_t index) override;
  void drawRect(CGRect rect) override;
  std::vector<std::string> visibleTexts() const override;

 private:
  bool insertableIndex(std::size_t index) const;
  // The gradient style: the shaded bar, the selected segment, separators, items and border.
  void drawGradientStyle(CGContext& context, CGFloat w, CGFloat h) const;
  void drawGradientItem(CGContext& context, std::size_t index, CGRect segment,
                        bool isSelected) const;

  std::vector<Item> items_;
  std::optional<UIFont> font_;
  std::optional<UIColor> selectedItemColor_;
  std::optional<UIColor> unselectedItemColor_;
  int segmentedType_ = kGradientType;
};

}  // namespace lumra
