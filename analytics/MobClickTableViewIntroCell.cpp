/*
 * Wraps a table cell around a 280 by 140 text view at (10, 5). The cell acts as the view's
 * delegate and passes editing start and end to optional callbacks.
 */
#include "analytics/MobClickTableViewIntroCell.h"

namespace lumra {

MobClickTableViewIntroCell::MobClickTableViewIntroCell(std::string reuseIdentifier)
    : UITableViewCell(UITableViewCellStyleDefault, std::move(reuseIdentifier)),
      textView(std::make_shared<UITextView>(CGRectMake(10, 5, 280, 140))) {
  textView->delegate = this;
  contentView()->addSubview(textView);
}

// Clears the text view's delegate pointer so the view, which may outlive the cell, is not left
// pointing at it.
MobClickTableViewIntroCell::~MobClickTableViewIntroCell() { textView->delegate = nullptr; }

void MobClickTableViewIntroCell::textViewDidBeginEditing(UITextView&) {
  if (didBeginEditing) didBeginEditing();
}

void MobClickTableViewIntroCell::textViewDidEndEditing(UITextView&) {
  if (didEndEditing) didEndEditing();
}

}  // namespace lumra
