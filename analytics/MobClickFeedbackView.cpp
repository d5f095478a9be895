/*
 * Builds and drives the feedback form: a grouped table of three fixed cells (introduction,
 * gender/age summary, text input), a two-wheel picker and a two-button bar, all made in the
 * constructor with the view itself as data source and delegate. The picker and the bar wait just
 * below the bottom edge, hidden, and are animated up into place when needed. The keyboard height
 * learned from the frame-change notification decides where the bar and the table end while typing.
 * Picker choices are kept both as row indices and as texts, and sending hands the indices and the
 * typed text to MobClick::feedbackWithDictionary, then posts the save notification. The destructor
 * removes the observer and clears every raw back-pointer the subviews and the input cell hold to
 * this view.
 */
#include "analytics/MobClickFeedbackView.h"

#include <iterator>

#include "analytics/MobClick.h"
#include "analytics/MobClickTableViewIntroCell.h"
#include "analytics/UMANUtil.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

namespace {

// The bar's height; while typing, the table is shortened by it plus the keyboard height.
constexpr CGFloat kFeedbackBarHeight = 40;
// Fixed row heights for sections 0 and 2; section 1 gets the table's default (nullopt below).
constexpr CGFloat kFeedbackIntroHeight = 85;
constexpr CGFloat kFeedbackInputHeight = 150;

// A rounded-rect button with its normal-state title, used for the picker's done button and both
// bar buttons.
std::shared_ptr<UIButton> feedbackButton(const char* title, CGRect frame) {
  auto button = std::make_shared<UIButton>(frame, UIButtonTypeRoundedRect);
  button->setTitle(std::string(title), UIControlStateNormal);
  return button;
}

}  // namespace

std::shared_ptr<MobClickFeedbackView> MobClickFeedbackView::feedbackView() {
  return std::make_shared<MobClickFeedbackView>(UMANUtil::isPad() ? CGRectMake(0, 0, 540, 574)
                                                                  : CGRectMake(0, 0, 320, 480));
}

// Every frame is derived from `frame`; the picker, its button and the bar start at y = height,
// just under the visible area.
MobClickFeedbackView::MobClickFeedbackView(CGRect frame) : UIView(frame) {
  const CGFloat width = frame.size.width;
  const CGFloat height = frame.size.height;
  setBackgroundColor(UIColor::blackColor());

  tableView =
      std::make_shared<UITableView>(CGRectMake(0, 0, width, height), UITableViewStyleGrouped);
  tableView->setBackgroundColor(UIColor::blackColor());
  // Raw this: the destructor resets these pointers so the table never calls back into a destroyed
  // view.
  tableView->dataSource = this;
  tableView->setDelegate(this);
  addSubview(tableView);

  introCell_ = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "intro");
  introCell_->textLabel()->text =
      "欢迎您提出宝贵的意见和建议，您留下的每个字都将用来改善我们的服务。";
  introCell_->textLabel()->numberOfLines = 0;
  detailCell_ = std::make_shared<UITableViewCell>(UITableViewCellStyleValue1, "detail");
  detailCell_->textLabel()->text = "性别/年龄";
  detailCell_->detailTextLabel()->text = "选择性别/选择年龄区间";
  inputCell_ = std::make_shared<MobClickTableViewIntroCell>("input");
  // These callbacks capture raw this and are cleared in the destructor for the same reason.
  inputCell_->didBeginEditing = [this] { textViewDidBeginEditing(); };
  inputCell_->didEndEditing = [this] { textViewDidEndEditing(); };
  // The same text view as the input cell's, so saveFeedbackSelector reads what was typed there.
  textView = inputCell_->textView;

  // Below the view until shown.
  sexualPicker = std::make_shared<UIPickerView>(CGRectMake(0, height, width, pickerHeight));
  sexualPicker->tag = kPickerTag;
  sexualPicker->dataSource = this;
  sexualPicker->delegate = this;
  sexualPicker->showsSelectionIndicator = true;
  sexualPicker->hidden = true;
  addSubview(sexualPicker);
  // For a width of 320 the button sits at x 230, below the bottom edge like the picker.
  pickerDoneButton = feedbackButton("选择完毕", CGRectMake(width - 90, height, 80, 30));
  pickerDoneButton->hidden = true;
  pickerDoneButton->addTarget(
      this, [this](UIControl&) { dismissPickerSelector(); }, UIControlEventTouchUpInside);
  addSubview(pickerDoneButton);

  btnView = std::make_shared<UIView>(CGRectMake(0, height, width, kFeedbackBarHeight));
  btnView->hidden = true;
  auto close = feedbackButton("收起键盘", CGRectMake(10, 5, 90, 30));
  // Resigning ends editing, and the input cell's didEndEditing then lowers the bar.
  close->addTarget(
      this, [this](UIControl&) { textView->resignFirstResponder(); }, UIControlEventTouchUpInside);
  auto send = feedbackButton("发送反馈", CGRectMake(width - 100, 5, 90, 30));
  send->addTarget(
      this, [this](UIControl&) { saveFeedbackSelector(); }, UIControlEventTouchUpInside);
  btnView->addSubview(close);
  btnView->addSubview(send);
  addSubview(btnView);

  // Each keyboard frame change updates keyboardHeight and, while typing, re-lays out the bar and
  // table.
  NSNotificationCenter::defaultCenter().addObserver(
      this, [this](const NSNotification& note) { keyboardWillChangeFrame(note.userInfo); },
      UIKeyboardWillChangeFrameNotification, nullptr);
}

MobClickFeedbackView::~MobClickFeedbackView() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
  tableView->dataSource = nullptr;
  tableView->setDelegate(nullptr);
  sexualPicker->dataSource = nullptr;
  sexualPicker->delegate = nullptr;
  inputCell_->didBeginEditing = nullptr;
  inputCell_->didEndEditing = nullptr;
}

// Section 0 is the introduction, 1 the gender/age row; any other section gets the input cell.
std::shared_ptr<UITableViewCell> MobClickFeedbackView::tableViewCellForRowAtIndexPath(
    UITableView&, NSIndexPath indexPath) {
  switch (indexPath.section) {
    case 0:
      return introCell_;
    case 1:
      return detailCell_;
    default:
      return inputCell_;
  }
}

std::optional<CGFloat> MobClickFeedbackView::tableViewHeightForRowAtIndexPath(
    UITableView&, NSIndexPath indexPath) {
  if (indexPath.section == 0) return kFeedbackIntroHeight;
  if (indexPath.section == 2) return kFeedbackInputHeight;
  return std::nullopt;
}

// On a tablet the controller shows the picker at once, so tapping the row does not show it again.
void MobClickFeedbackView::tableViewDidSelectRowAtIndexPath(UITableView& table,
                                                            NSIndexPath indexPath) {
  table.deselectRowAtIndexPath(indexPath, true);
  if (indexPath.section == 1 && !UMANUtil::isPad()) showSexualPicker();
}

// Component 0 has 3 rows, any other component 9.
long MobClickFeedbackView::pickerViewNumberOfRowsInComponent(UIPickerView&, long component) {
  return static_cast<long>(component == 0 ? std::size(kGenders) : std::size(kAges));
}

std::optional<CGFloat> MobClickFeedbackView::pickerViewWidthForComponent(UIPickerView&,
                                                                         long component) {
  return component == 0 ? 100 : 220;
}

std::optional<std::string> MobClickFeedbackView::pickerViewTitleForRowForComponent(UIPickerView&,
                                                                                   long row,
                                                                                   long component) {
  const long rows = static_cast<long>(component == 0 ? std::size(kGenders) : std::size(kAges));
  // Out-of-range rows get no title, e.g. row 3 of component 0.
  if (row < 0 || row >= rows) return std::nullopt;
  return component == 0 ? kGenders[row] : kAges[row];
}

// Example: the first move is the age wheel to row 2 while the gender wheel rests on row 0; both
// indices are read (0 and 2), so the label shows kGenders[0] and kAges[2].
void MobClickFeedbackView::pickerViewDidSelectRowInComponent(UIPickerView& picker, long row,
                                                             long component) {
  // The first movement takes both wheels as they stand, the first rows included.
  if (sexualString.empty() || ageString.empty()) {
    sexualIndex = picker.selectedRowInComponent(0);
    ageIndex = picker.selectedRowInComponent(1);
  }
  // After the first move only the moved wheel's index changes.
  if (component == 0) sexualIndex = row;
  if (component == 1) ageIndex = row;
  sexualString = kGenders[sexualIndex];
  ageString = kAges[ageIndex];
  detailCell_->detailTextLabel()->text = sexualString + "/" + ageString;
}

// The keyboard goes first so editing ends and the bar drops before the picker slides up.
void MobClickFeedbackView::showSexualPicker() {
  textView->resignFirstResponder();
  const CGFloat height = bounds().size.height;
  UIView::beginAnimations("PickerUP");
  sexualPicker->hidden = false;
  pickerDoneButton->hidden = false;
  sexualPicker->setFrame(
      CGRectMake(0, height - pickerHeight, sexualPicker->frame().size.width, pickerHeight));
  // The done button's top is 35 above the picker, leaving a 5-point gap under its 30-point height.
  pickerDoneButton->setFrame(
      CGRectMake(pickerDoneButton->frame().origin.x, height - pickerHeight - 35, 80, 30));
  UIView::commitAnimations();
}

// Called unanimated when typing starts, so the picker vanishes at once before the view moves up.
void MobClickFeedbackView::hideSexualPicker(bool animated) {
  const CGFloat height = bounds().size.height;
  if (animated) UIView::beginAnimations("PickerDown");
  sexualPicker->setFrame(CGRectMake(0, height, sexualPicker->frame().size.width, pickerHeight));
  pickerDoneButton->setFrame(CGRectMake(pickerDoneButton->frame().origin.x, height, 80, 30));
  sexualPicker->hidden = true;
  pickerDoneButton->hidden = true;
  if (animated) UIView::commitAnimations();
}

void MobClickFeedbackView::dismissPickerSelector() {
  // Row 0 of each wheel is the prompt row; both wheels must be past it, e.g. rows 1 and 3, or an
  // alert stays on the picker.
  if (sexualPicker->selectedRowInComponent(0) > 0 && sexualPicker->selectedRowInComponent(1) > 0) {
    hideSexualPicker(true);
    return;
  }
  showAlert("未填写完毕", "请选择您的性别/年龄", "返回继续");
}

void MobClickFeedbackView::saveFeedbackSelector() {
  // Non-empty strings mean the picker moved at least once; the indices go out as decimal text,
  // e.g. "1" and "3".
  if (sexualString.empty() || ageString.empty()) {
    showAlert("未填写完毕", "请选择年龄和性别", "继续");
    return;
  }
  if (textView->text.empty()) {
    showAlert("未填写完毕", "反馈内容为空，返回继续填写", "继续");
    return;
  }
  MobClick::feedbackWithDictionary(Value::Dictionary{
      {"UmanFeedbackGender", Value(std::to_string(sexualIndex))},
      {"UmanFeedbackAge", Value(std::to_string(ageIndex))},
      {"UmanFeedbackContent", Value(textView->text)},
  });
  textView->resignFirstResponder();
  // The controller observes this notification and closes the form.
  NSNotificationCenter::defaultCenter().postNotificationName(kFeedbackSaveOkayNotification);
}

void MobClickFeedbackView::keyboardWillChangeFrame(const Value::Dictionary& userInfo) {
  const Value& frame = userInfo[UIKeyboardFrameEndUserInfoKey];
  // Only a numeric height is taken; otherwise the previous value (216 at first) stays.
  if (frame["height"].isNumber()) keyboardHeight = frame["height"].doubleValue();
  if (isShowKeyboard) textViewDidBeginEditing();
}

// Example: height 480, keyboard 216, bar 40 puts the bar at y 224 and makes the table 224 high.
void MobClickFeedbackView::textViewDidBeginEditing() {
  isShowKeyboard = true;
  if (!sexualPicker->hidden) hideSexualPicker(false);
  const CGFloat height = bounds().size.height;
  UIView::beginAnimations("ViewMoveUp");
  btnView->hidden = false;
  btnView->setFrame(CGRectMake(0, height - keyboardHeight - kFeedbackBarHeight,
                               btnView->frame().size.width, kFeedbackBarHeight));
  tableView->setFrame(
      CGRectMake(0, 0, bounds().size.width, height - keyboardHeight - kFeedbackBarHeight));
  UIView::commitAnimations();
}

// Puts the bar back below the edge and gives the table the full height again.
void MobClickFeedbackView::textViewDidEndEditing() {
  isShowKeyboard = false;
  const CGFloat height = bounds().size.height;
  UIView::beginAnimations("ViewMoveDown");
  btnView->setFrame(CGRectMake(0, height, btnView->frame().size.width, kFeedbackBarHeight));
  btnView->hidden = true;
  tableView->setFrame(CGRectMake(0, 0, bounds().size.width, height));
  UIView::commitAnimations();
}

void MobClickFeedbackView::showAlert(const std::string& title, const std::string& message,
                                     const std::string& button) {
  // A one-button alert with no delegate.
  std::make_shared<UIAlertView>(title, message, nullptr, button)->show();
}

}  // namespace lumra
