/*
 * Drives the analytics agent's feedback form the way a user would, on a phone and on a tablet, and
 * checks what it shows and what it queues. The fixture presents the form from a bare screen, loads
 * its view, and gives helpers that tap buttons, read the sex and age detail row, take the last
 * alert and read the agent's pending feedback under its lock. Each check depends on the order of
 * the steps before it: the alerts appear only while a field is missing, and a sent form leaves
 * exactly one pending entry.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analytics/MobClick.h"
#include "analytics/MobClickFeedbackView.h"
#include "analytics/MobClickFeedbackViewController.h"
#include "analytics/MobClickInternal.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UITableViewCell.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// The agent's feedback form over a plain screen. The agent is not started, so a sent feedback
// waits in the pending list, where the test reads it.
class MobClickFeedbackFormTest : public ::testing::Test {
 protected:
  // Every test starts with no agent state, no open alerts and an empty animation log, because
  // `animated` searches the whole log.
  void SetUp() override {
    MobClick::resetForTesting();
    UIAlertView::resetForTesting();
    UIView::resetAnimationsForTesting();
  }
  void TearDown() override {
    MobClick::resetForTesting();
    UIAlertView::resetForTesting();
    // The tablet test switches the device idiom, so it is put back here for the next test.
    UIDevice::resetForTesting();
  }
  // Shows the form and returns its view.
  std::shared_ptr<MobClickFeedbackView> show() {
    // The form arrives wrapped in a navigation controller; when either cast fails, the caller's
    // ASSERT_TRUE on the returned view stops the test.
    MobClick::showFeedback(*presenter);
    auto navigation =
        std::dynamic_pointer_cast<UINavigationController>(presenter->presentedViewController());
    if (!navigation) return nullptr;
    form =
        std::dynamic_pointer_cast<MobClickFeedbackViewController>(navigation->topViewController());
    if (!form) return nullptr;
    // Asking for the view loads it; before that, `feedbackView()` has nothing to return.
    form->view();
    return form->feedbackView();
  }
  // Joins title, message and first button with "|", then clears the alerts so the next call sees
  // only new ones; an empty string means no alert was shown.
  static std::string lastAlert() {
    auto alerts = UIAlertView::visibleAlertViews();
    if (alerts.empty()) return "";
    std::string text = alerts.back()->title + "|" + alerts.back()->message + "|" +
                       alerts.back()->buttonTitleAtIndex(0);
    UIAlertView::resetForTesting();
    return text;
  }
  // Index 1 of the button bar is the send button in both tests.
  static void press(const std::shared_ptr<UIView>& bar, std::size_t index) {
    std::dynamic_pointer_cast<UIButton>(bar->subviews().at(index))
        ->sendActionsForControlEvents(UIControlEventTouchUpInside);
  }
  // Row 0 of section 1 shows the chosen sex and age, or their prompts when nothing is chosen.
  static std::string detailText(MobClickFeedbackView& view) {
    return view.tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRowInSection(0, 1))
        ->detailTextLabel()
        ->text;
  }
  static Value::Array pendingFeedback() {
    std::lock_guard lock(MobClickInternal::lock());
    return MobClickInternal::state().pending["feedback"];
  }
  static bool animated(const std::string& name) {
    for (const auto& record : UIView::animationLog()) {
      if (record.animationID == name) return true;
    }
    return false;
  }

  test::TempSandbox sandbox;
  std::shared_ptr<UIViewController> presenter = std::make_shared<UIViewController>();
  std::shared_ptr<MobClickFeedbackViewController> form;
};

TEST_F(MobClickFeedbackFormTest, ThePhoneFormAsksForEveryFieldBeforeSending) {
  std::shared_ptr<MobClickFeedbackView> view = show();
  ASSERT_TRUE(view);
  // Made at the phone's size; the navigation controller then fits it under its bar.
  EXPECT_EQ(MobClickFeedbackView::feedbackView()->frame().size, (CGSize{320, 480}));
  EXPECT_EQ(form->title(), "用户反馈");
  EXPECT_FALSE(form->navigationItem()->rightBarButtonItem);
  EXPECT_EQ(detailText(*view), "选择性别/选择年龄区间");
  // The picker is found by its tag, and the assert checks that the tag and the view's field name
  // the same picker.
  auto picker = std::dynamic_pointer_cast<UIPickerView>(view->viewWithTag(33030));
  ASSERT_EQ(picker, view->sexualPicker);
  EXPECT_TRUE(picker->hidden);

  // Text but the picker never moved: the choices are missing.
  view->textView->becomeFirstResponder();
  EXPECT_TRUE(animated("ViewMoveUp"));
  EXPECT_FALSE(view->btnView->hidden);
  view->textView->insertText("more folders");
  // The text is present but the picker never moved, so the send is refused with an alert and
  // nothing is queued.
  press(view->btnView, 1);
  EXPECT_EQ(lastAlert(), "未填写完毕|请选择年龄和性别|继续");

  // The detail row brings the picker up; "选择完毕" wants both wheels off their first row.
  view->tableView->selectRowAsUser(NSIndexPath::indexPathForRowInSection(0, 1));
  EXPECT_FALSE(picker->hidden);
  EXPECT_TRUE(view->btnView->hidden);
  EXPECT_EQ(picker->rowSizeForComponent(0), (CGSize{100, 40}));
  EXPECT_EQ(picker->rowSizeForComponent(1), (CGSize{220, 40}));
  ASSERT_TRUE(picker->spinToRowInComponent(2, 0));
  EXPECT_FALSE(picker->spinToRowInComponent(9, 1));
  EXPECT_EQ(detailText(*view), "女/选择年龄区间");
  // Closing the picker with the age still unchosen shows an alert and keeps the picker open.
  view->dismissPickerSelector();
  EXPECT_EQ(lastAlert(), "未填写完毕|请选择您的性别/年龄|返回继续");
  EXPECT_FALSE(picker->hidden);
  ASSERT_TRUE(picker->spinToRowInComponent(3, 1));
  EXPECT_EQ(detailText(*view), "女/25-30岁");
  view->dismissPickerSelector();
  EXPECT_TRUE(picker->hidden);
  EXPECT_TRUE(animated("PickerUP"));
  EXPECT_TRUE(animated("PickerDown"));
  EXPECT_TRUE(pendingFeedback().empty());

  // Sent: the indexes as text, the keyboard closed and the form gone.
  view->textView->becomeFirstResponder();
  press(view->btnView, 1);
  EXPECT_EQ(lastAlert(), "");
  // Gender 2 and age 3 are the wheel rows picked above, stored as numbers.
  Value::Array sent = pendingFeedback();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["content"], Value("more folders"));
  EXPECT_EQ(sent[0]["gender"], Value(2));
  EXPECT_EQ(sent[0]["age"], Value(3));
  EXPECT_FALSE(view->textView->isFirstResponder());
  EXPECT_FALSE(presenter->presentedViewController());
}

TEST_F(MobClickFeedbackFormTest, EmptyTextIsRefusedAndTheTabletShowsThePickerAtOnce) {
  // The tablet idiom makes the form a sheet, puts send on the navigation bar and shows the picker
  // from the start.
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  std::shared_ptr<MobClickFeedbackView> view = show();
  ASSERT_TRUE(view);
  EXPECT_EQ(MobClickFeedbackView::feedbackView()->frame().size, (CGSize{540, 574}));
  EXPECT_EQ(presenter->presentedViewController()->modalPresentationStyle,
            UIModalPresentationFormSheet);
  EXPECT_FALSE(view->sexualPicker->hidden);
  std::shared_ptr<UIBarButtonItem> send = form->navigationItem()->rightBarButtonItem;
  ASSERT_TRUE(send);
  EXPECT_EQ(send->title, "发送");

  // The first movement takes the untouched wheel's first row as a choice.
  view->sexualPicker->spinToRowInComponent(4, 1);
  EXPECT_EQ(detailText(*view), "选择性别/31-35岁");
  send->action(*send);
  EXPECT_EQ(lastAlert(), "未填写完毕|反馈内容为空，返回继续填写|继续");
  EXPECT_TRUE(pendingFeedback().empty());

  // "返回" closes the form without sending.
  auto back = form->navigationItem()->leftBarButtonItem;
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, "返回");
  back->action(*back);
  EXPECT_FALSE(presenter->presentedViewController());
}

}  // namespace
}  // namespace lumra
