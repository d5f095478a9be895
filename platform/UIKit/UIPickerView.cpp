/*
 * Keeps a picker's selected row for each component; the data source supplies counts, and the
 * delegate supplies sizes, titles and selection notices. The selections live in a vector that
 * fitSelections resizes to the current component count, resetting to row 0 any row that no longer
 * exists. Every selection accessor calls it first, so the selections follow data source changes
 * even without a reload. visibleTexts and dumpAttributes read the selection back as titles and as
 * row numbers.
 */
#include "platform/UIKit/UIPickerView.h"

namespace lumra {

// The height is always kHeight; only the origin and width come from the given frame.
UIPickerView::UIPickerView(CGRect frame) : UIView({frame.origin, {frame.size.width, kHeight}}) {}

long UIPickerView::numberOfComponents() const {
  // The data source takes a mutable picker, hence the const_cast in const accessors.
  return dataSource ? dataSource->numberOfComponentsInPickerView(const_cast<UIPickerView&>(*this))
                    : 0;
}

long UIPickerView::numberOfRowsInComponent(long component) const {
  if (!dataSource || component < 0 || component >= numberOfComponents()) return 0;
  return dataSource->pickerViewNumberOfRowsInComponent(const_cast<UIPickerView&>(*this), component);
}

CGSize UIPickerView::rowSizeForComponent(long component) const {
  auto& self = const_cast<UIPickerView&>(*this);
  const long components = numberOfComponents();
  // The width is shared equally, so 320 points over 3 components gives about 106.7 each, unless
  // the delegate answers its own width or height.
  CGFloat width = components > 0 ? frame().size.width / static_cast<CGFloat>(components) : 0;
  CGFloat height = kDefaultRowHeight;
  if (delegate) {
    width = delegate->pickerViewWidthForComponent(self, component).value_or(width);
    height = delegate->pickerViewRowHeightForComponent(self, component).value_or(height);
  }
  return {width, height};
}

void UIPickerView::fitSelections() const {
  const long components = numberOfComponents();
  // A negative count from the data source becomes zero, and new components start at row 0.
  selected_.resize(static_cast<std::size_t>(components > 0 ? components : 0), 0);
  for (long c = 0; c < components; ++c) {
    long& row = selected_[static_cast<std::size_t>(c)];
    // A row past the end resets to 0, as row 5 does after its component shrinks to 3 rows.
    if (row >= numberOfRowsInComponent(c)) row = 0;
  }
}

long UIPickerView::selectedRowInComponent(long component) const {
  fitSelections();
  if (component < 0 || component >= static_cast<long>(selected_.size())) return -1;
  return selected_[static_cast<std::size_t>(component)];
}

void UIPickerView::selectRow(long row, long component, bool) {
  fitSelections();
  if (component < 0 || component >= static_cast<long>(selected_.size())) return;
  // Out-of-range requests are ignored, and the delegate is never told.
  if (row < 0 || row >= numberOfRowsInComponent(component)) return;
  selected_[static_cast<std::size_t>(component)] = row;
}

void UIPickerView::reloadAllComponents() { fitSelections(); }

void UIPickerView::reloadComponent(long) { fitSelections(); }

bool UIPickerView::spinToRowInComponent(long row, long component) {
  fitSelections();
  if (component < 0 || component >= static_cast<long>(selected_.size())) return false;
  if (row < 0 || row >= numberOfRowsInComponent(component)) return false;
  selected_[static_cast<std::size_t>(component)] = row;
  // Only a spin notifies the delegate, as a user's choice would.
  if (delegate) delegate->pickerViewDidSelectRowInComponent(*this, row, component);
  return true;
}

std::string UIPickerView::titleForRowForComponent(long row, long component) const {
  if (!delegate) return "";
  return delegate
      ->pickerViewTitleForRowForComponent(const_cast<UIPickerView&>(*this), row, component)
      .value_or("");
}

std::vector<std::string> UIPickerView::visibleTexts() const {
  std::vector<std::string> texts;
  const long components = numberOfComponents();
  for (long c = 0; c < components; ++c) {
    // Empty titles are skipped, so the list can be shorter than the component count.
    std::string title = titleForRowForComponent(selectedRowInComponent(c), c);
    if (!title.empty()) texts.push_back(std::move(title));
  }
  return texts;
}

std::vector<std::string> UIPickerView::dumpAttributes() const {
  std::vector<std::string> attributes = UIView::dumpAttributes();
  std::string rows = "rows=";
  const long components = numberOfComponents();
  for (long c = 0; c < components; ++c) {
    if (c) rows += ',';
    // Two components at rows 2 and 0 give "rows=2,0"; no components give "rows=".
    rows += std::to_string(selectedRowInComponent(c));
  }
  attributes.push_back(rows);
  return attributes;
}

}  // namespace lumra
