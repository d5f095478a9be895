#pragma once

#include <memory>
#include <string>

#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIPickerView.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITextView.h"

namespace lumra {

class MobClickTableViewIntroCell;
class UIButton;

// The agent's feedback form: an introduction, the gender and age chosen on a two-wheel picker,
// and the text. Sending records a feedback (MobClick::feedbackWithDictionary) and posts
// "FeedbackSaveOkay", which closes the form. Main thread only.
class MobClickFeedbackView : public UIView,
                             public UITableViewDataSource,
                             public UITableViewDelegate,
                             public UIPickerViewDataSource,
                             public UIPickerViewDelegate {
 public:
  // The picker's tag, and the texts of its two wheels.
  static constexpr long kPickerTag = 33030;
  static constexpr const char* kGenders[] = {"选择性别", "男", "女"};
  static constexpr const char* kAges[] = {
      "选择年龄区间", "18岁以下（不含18岁）", "18-24岁", "25-30岁", "31-35岁", "36-40岁", "41-50岁",
      "51-59岁",      "60岁及60岁以上"};

  // Black, 320 x 480 (540 x 574 on a tablet), with the table, the picker (hidden below) and the
  // bar shown above the keyboard.
  static std::shared_ptr<MobClickFeedbackView> feedbackView();
  explicit MobClickFeedbackView(CGRect frame);
  ~MobClickFeedbackView() override;
  const char* className() const override { return "MobClickFeedbackView"; }

  std::shared_ptr<UITableView> tableView;
  std::shared_ptr<UITextView> textView;
  // The bar above the keyboard: "收起键盘" and "发送反馈".
  std::shared_ptr<UIView> btnView;
  std::shared_ptr<UIPickerView> sexualPicker;
  // The picker's "选择完毕" button.
  std::shared_ptr<UIButton> pickerDoneButton;
  // Empty until the picker first moves.
  std::string sexualString;
  std::string ageString;
  long sexualIndex = 0;
  long ageIndex = 0;
  CGFloat pickerHeight = UIPickerView::kHeight;
  CGFloat keyboardHeight = 216;
  bool isShowKeyboard = false;

  // Sends the feedback when the text and both choices are there; an alert says what is missing.
  void saveFeedbackSelector();
  void showSexualPicker();
  void hideSexualPicker(bool animated);
  // The picker's "选择完毕": closes it when both wheels are off their first row.
  void dismissPickerSelector();

  // The table: three sections of one row.
  long numberOfSectionsInTableView(UITableView&) override { return 3; }
  long tableViewNumberOfRowsInSection(UITableView&, long) override { return 1; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&,
                                                          NSIndexPath indexPath) override;
  void tableViewDidSelectRowAtIndexPath(UITableView&, NSIndexPath indexPath) override;

  // The picker: gender and age.
  long numberOfComponentsInPickerView(UIPickerView&) override { return 2; }
  long pickerViewNumberOfRowsInComponent(UIPickerView&, long component) override;
  std::optional<CGFloat> pickerViewWidthForComponent(UIPickerView&, long component) override;
  std::optional<CGFloat> pickerViewRowHeightForComponent(UIPickerView&, long) override {
    return 40;
  }
  std::optional<std::string> pickerViewTitleForRowForComponent(UIPickerView&, long row,
                                                               long component) override;
  void pickerViewDidSelectRowInComponent(UIPickerView&, long row, long component) override;

 private:
  void keyboardWillChangeFrame(const Value::Dictionary& userInfo);
  void textViewDidBeginEditing();
  void textViewDidEndEditing();
  void showAlert(const std::string& title, const std::string& message, const std::string& button);

  std::shared_ptr<UITableViewCell> introCell_;
  std::shared_ptr<UITableViewCell> detailCell_;
  std::shared_ptr<MobClickTableViewIntroCell> inputCell_;
};

}  // namespace lumra
