#pragma once

#include <string>
#include <vector>

#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIControl.h"

namespace lumra {

// A row of titled segments, at most one selected (index -1 for none).
class UISegmentedControl : public UIControl {
 public:
  static constexpr long UISegmentedControlNoSegment = -1;

  explicit UISegmentedControl(std::vector<std::string> items = {});
  const char* className() const override { return "UISegmentedControl"; }

  long selectedSegmentIndex = UISegmentedControlNoSegment;
  bool momentary = false;
  int segmentedControlStyle = 0;
  std::optional<UIColor> tintColor;

  std::size_t numberOfSegments() const { return segments_.size(); }
  void insertSegmentWithTitle(std::string title, std::size_t index, bool animated);
  void removeSegmentAtIndex(std::size_t index, bool animated);
  void removeAllSegments();
  std::string titleForSegmentAtIndex(std::size_t index) const;
  void setTitle(std::string title, std::size_t segment);
  void setEnabledForSegmentAtIndex(bool enabled, std::size_t segment);
  bool isEnabledForSegmentAtIndex(std::size_t segment) const;
  // What a tap on a segment does: selects it (unless momentary) and sends ValueChanged. A
  // disabled or missing segment does nothing and answers false. A subclass that handles
  // touches itself may turn the tap into one.
  virtual bool tapSegment(std::size_t index);

  std::vector<std::string> visibleTexts() const override;
  std::vector<std::string> dumpAttributes() const override;

 private:
  struct Segment {
    std::string title;
    bool enabled = true;
  };
  std::vector<Segment> segments_;
};

}  // namespace lumra
