/*
 * Keeps the segments as an ordered list of titles and enabled flags, and moves
 * selectedSegmentIndex so it keeps pointing at the same segment as segments are inserted and
 * removed. Setters ignore out-of-range indexes, and getters read them as an empty title or as
 * disabled; insertion instead clamps to the end. tapSegment is the user path: it checks the
 * control's and the segment's enabled flags, selects unless momentary, then sends value-changed.
 */
#include "platform/UIKit/UISegmentedControl.h"

#include <algorithm>

namespace lumra {

UISegmentedControl::UISegmentedControl(std::vector<std::string> items) {
  // Every initial segment starts enabled, and nothing is selected.
  for (auto& title : items) segments_.push_back({std::move(title), true});
}

void UISegmentedControl::insertSegmentWithTitle(std::string title, std::size_t index, bool) {
  // An index past the end appends: with 3 segments, index 10 inserts at 3.
  index = std::min(index, segments_.size());
  segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(index),
                   {std::move(title), true});
  // A selection at or after the insertion point shifts right, so it keeps the same segment:
  // selected 1, insert at 1, selected becomes 2. A selection of -1 stays -1.
  if (selectedSegmentIndex >= static_cast<long>(index)) ++selectedSegmentIndex;
}

void UISegmentedControl::removeSegmentAtIndex(std::size_t index, bool) {
  if (index >= segments_.size()) return;
  segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(index));
  // Removing the selected segment clears the selection, and a selection after it shifts left:
  // selected 3, remove 1, selected becomes 2.
  if (selectedSegmentIndex == static_cast<long>(index)) {
    selectedSegmentIndex = UISegmentedControlNoSegment;
  } else if (selectedSegmentIndex > static_cast<long>(index)) {
    --selectedSegmentIndex;
  }
}

void UISegmentedControl::removeAllSegments() {
  segments_.clear();
  selectedSegmentIndex = UISegmentedControlNoSegment;
}

std::string UISegmentedControl::titleForSegmentAtIndex(std::size_t index) const {
  return index < segments_.size() ? segments_[index].title : "";
}

void UISegmentedControl::setTitle(std::string title, std::size_t segment) {
  if (segment < segments_.size()) segments_[segment].title = std::move(title);
}

void UISegmentedControl::setEnabledForSegmentAtIndex(bool value, std::size_t segment) {
  if (segment < segments_.size()) segments_[segment].enabled = value;
}

bool UISegmentedControl::isEnabledForSegmentAtIndex(std::size_t segment) const {
  return segment < segments_.size() && segments_[segment].enabled;
}

bool UISegmentedControl::tapSegment(std::size_t index) {
  if (!enabled || !isEnabledForSegmentAtIndex(index)) return false;
  if (!momentary) selectedSegmentIndex = static_cast<long>(index);
  // A momentary control still sends value-changed, with the selection left unchanged.
  sendActionsForControlEvents(UIControlEventValueChanged);
  return true;
}

std::vector<std::string> UISegmentedControl::visibleTexts() const {
  std::vector<std::string> texts;
  for (const auto& segment : segments_) {
    // Segments with empty titles are left out.
    if (!segment.title.empty()) texts.push_back(segment.title);
  }
  return texts;
}

std::vector<std::string> UISegmentedControl::dumpAttributes() const {
  std::vector<std::string> attributes = UIControl::dumpAttributes();
  attributes.push_back("selectedSegment=" + std::to_string(selectedSegmentIndex));
  return attributes;
}

}  // namespace lumra
