#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/UIKit/UIView.h"

namespace lumra {

class UIPickerView;

// Where a picker's components and rows come from.
class UIPickerViewDataSource {
 public:
  virtual ~UIPickerViewDataSource() = default;
  virtual long numberOfComponentsInPickerView(UIPickerView&) = 0;
  virtual long pickerViewNumberOfRowsInComponent(UIPickerView&, long component) = 0;
};

// Optional callbacks of a picker; the defaults say "not answered".
class UIPickerViewDelegate {
 public:
  virtual ~UIPickerViewDelegate() = default;
  virtual std::optional<CGFloat> pickerViewWidthForComponent(UIPickerView&, long) {
    return std::nullopt;
  }
  virtual std::optional<CGFloat> pickerViewRowHeightForComponent(UIPickerView&, long) {
    return std::nullopt;
  }
  virtual std::optional<std::string> pickerViewTitleForRowForComponent(UIPickerView&, long, long) {
    return std::nullopt;
  }
  virtual void pickerViewDidSelectRowInComponent(UIPickerView&, long, long) {}
};

// A spinning-wheel chooser: components side by side, each with rows of which one is selected
// (row 0 at first). Only the user's spin (spinToRowInComponent, used by the driver) tells the
// delegate; a selection made in code does not, as on the platform. 216 points high whatever
// frame it is given.
class UIPickerView : public UIView {
 public:
  static constexpr CGFloat kHeight = 216;
  static constexpr CGFloat kDefaultRowHeight = 32;

  explicit UIPickerView(CGRect frame = CGRectZero);
  const char* className() const override { return "UIPickerView"; }

  // Not owned.
  UIPickerViewDataSource* dataSource = nullptr;
  UIPickerViewDelegate* delegate = nullptr;
  bool showsSelectionIndicator = false;

  long numberOfComponents() const;
  long numberOfRowsInComponent(long component) const;
  // The delegate's width (else an equal share of the picker's) and row height (else 32).
  CGSize rowSizeForComponent(long component) const;
  // The selected row, -1 for a component the picker does not have.
  long selectedRowInComponent(long component) const;
  // Selects in code; a row out of range is ignored.
  void selectRow(long row, long component, bool animated);
  // Asks the data source again; selections beyond the new row counts fall back to row 0.
  void reloadAllComponents();
  void reloadComponent(long component);
  // A user's spin: selects the row and tells the delegate. False when out of range.
  bool spinToRowInComponent(long row, long component);
  // The delegate's title of a row, "" when it gives none.
  std::string titleForRowForComponent(long row, long component) const;

  // The selected row's title of each component.
  std::vector<std::string> visibleTexts() const override;
  std::vector<std::string> dumpAttributes() const override;

 private:
  void fitSelections() const;
  mutable std::vector<long> selected_;
};

}  // namespace lumra
