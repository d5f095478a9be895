#pragma once

#include <functional>
#include <memory>

#include "platform/UIKit/UITableViewCell.h"
#include "platform/UIKit/UITextView.h"

namespace lumra {

// The feedback form's input row: a text view filling the cell, which tells the form when
// editing begins and ends so that the form can follow the keyboard.
class MobClickTableViewIntroCell : public UITableViewCell, public UITextViewDelegate {
 public:
  explicit MobClickTableViewIntroCell(std::string reuseIdentifier);
  ~MobClickTableViewIntroCell() override;

  std::shared_ptr<UITextView> textView;
  std::function<void()> didBeginEditing;
  std::function<void()> didEndEditing;

  void textViewDidBeginEditing(UITextView&) override;
  void textViewDidEndEditing(UITextView&) override;
};

}  // namespace lumra
