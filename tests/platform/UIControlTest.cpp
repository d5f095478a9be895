/*
 * Covers the control classes. UIControl keeps a target-action table keyed by event masks, and
 * UIButton picks its values by state. UITextField asks its delegate before it begins, changes and
 * returns, and it moves the first-responder role within a window. The switch and the spinner take
 * fixed sizes, and the segmented control and bar item refuse input while disabled. Actions run in
 * the order they were added, which the recorded call lists check.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UISegmentedControl.h"
#include "platform/UIKit/UISwitch.h"
#include "platform/UIKit/UITextField.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

using UIControlTest = test::UIKitTest;

TEST_F(UIControlTest, ActionsRunPerEventInOrderAndCanBeRemovedByTarget) {
  auto button = UIButton::buttonWithType(UIButtonTypeRoundedRect);
  std::vector<std::string> calls;
  int ownerA = 0, ownerB = 0;
  // Targets serve only as keys for removal; ownerA holds two entries with different masks.
  button->addTarget(
      &ownerA,
      [&](UIControl& sender) {
        EXPECT_EQ(&sender, button.get());
        calls.push_back("a-up");
      },
      UIControlEventTouchUpInside);
  button->addTarget(
      &ownerB, [&](UIControl&) { calls.push_back("b-any"); },
      UIControlEventTouchUpInside | UIControlEventTouchDown);
  button->addTarget(
      &ownerA, [&](UIControl&) { calls.push_back("a-changed"); }, UIControlEventValueChanged);

  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(calls, (std::vector<std::string>{"a-up", "b-any"}));
  calls.clear();
  // Removal narrows ownerB's mask to TouchDown instead of dropping its entry.
  button->removeTarget(&ownerB, UIControlEventTouchUpInside);
  button->sendActionsForControlEvents(UIControlEventTouchUpInside | UIControlEventTouchDown);
  EXPECT_EQ(calls, (std::vector<std::string>{"a-up", "b-any"}));  // b kept TouchDown
  // A null target with AllEvents removes every entry, so no events stay registered.
  button->removeTarget(nullptr, UIControlEventAllEvents);
  EXPECT_EQ(button->allControlEvents(), 0u);
}

TEST_F(UIControlTest, ButtonValuesFollowTheStateWithNormalAsFallback) {
  auto button = UIButton::buttonWithType(UIButtonTypeCustom);
  button->setTitle("登 录", UIControlStateNormal);
  button->setTitle("Busy", UIControlStateDisabled);
  button->setBackgroundImage(UIImage::imageWithNameSize("pressed.png", {10, 10}),
                             UIControlStateHighlighted);
  // The normal title stands in for any state without its own title, as the highlighted case next
  // shows.
  EXPECT_EQ(button->currentTitle(), "登 录");
  button->highlighted = true;
  EXPECT_EQ(button->currentTitle(), "登 录");
  EXPECT_EQ(button->backgroundImageForState(button->state())->name, "pressed.png");
  button->highlighted = false;
  // Back in the normal state, which has no background image, nothing is returned.
  EXPECT_EQ(button->backgroundImageForState(button->state()), nullptr);
  button->enabled = false;
  // Disabled becomes the whole state, and both the label and the visible texts switch to its
  // title.
  EXPECT_EQ(button->state(), UIControlStateDisabled);
  EXPECT_EQ(button->titleLabel().text, "Busy");
  EXPECT_EQ(button->visibleTexts(), std::vector<std::string>{"Busy"});
}

// Records each delegate call in order; maxLength caps the text in bytes, and 0 means no limit.
class RecordingFieldDelegate : public UITextFieldDelegate {
 public:
  bool textFieldShouldBeginEditing(UITextField&) override { return allowBegin; }
  void textFieldDidBeginEditing(UITextField&) override { events.push_back("begin"); }
  void textFieldDidEndEditing(UITextField&) override { events.push_back("end"); }
  bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField& field, NSRange range,
                                                               const std::string& s) override {
    events.push_back("change@" + std::to_string(range.location) + "+" +
                     std::to_string(range.length) + ":" + s);
    // Ignores range and compares byte lengths, so every replacement is judged as if it were
    // appended to the current text.
    return maxLength == 0 || field.text.size() + s.size() <= maxLength;
  }
  bool textFieldShouldReturn(UITextField&) override {
    events.push_back("return");
    return answerReturn;
  }
  bool allowBegin = true;
  bool answerReturn = true;
  std::size_t maxLength = 0;
  std::vector<std::string> events;
};

TEST_F(UIControlTest, TextFieldAsksItsDelegateForEditingTypingAndReturn) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  auto account = std::make_shared<UITextField>(CGRectMake(0, 0, 200, 44));
  auto password = std::make_shared<UITextField>(CGRectMake(0, 44, 200, 44));
  password->secureTextEntry = true;
  window->addSubview(account);
  window->addSubview(password);
  RecordingFieldDelegate delegate;
  // Only account has this delegate, so password's own begin and end never show up in events.
  account->delegate = &delegate;

  delegate.allowBegin = false;
  // The delegate refuses, so no begin is recorded and the field does not start editing.
  EXPECT_FALSE(account->becomeFirstResponder());
  delegate.allowBegin = true;
  ASSERT_TRUE(account->becomeFirstResponder());
  EXPECT_TRUE(account->isEditing());

  int changes = 0;
  account->addTarget(
      nullptr, [&](UIControl&) { ++changes; }, UIControlEventEditingChanged);
  delegate.maxLength = 2;
  EXPECT_TRUE(account->insertText("a"));
  EXPECT_FALSE(account->insertText("é"));  // 2 bytes: "a" + "é" is 3 bytes, refused
  EXPECT_EQ(account->text, "a");
  // The refused insertion fires no EditingChanged, so the count stays at one.
  EXPECT_EQ(changes, 1);
  delegate.maxLength = 0;
  EXPECT_TRUE(account->insertText("😀"));
  // "a😀" is three UTF-16 units, so the delegate is asked to replace the range 1+2 with an empty
  // string.
  EXPECT_TRUE(account->deleteBackward());  // the emoji is two UTF-16 units
  EXPECT_EQ(account->text, "a");

  // Moving the focus ends editing in the first field.
  ASSERT_TRUE(password->becomeFirstResponder());
  EXPECT_FALSE(account->isEditing());
  password->insertText("pw");
  // Secure entry shows one '*' per character of "pw".
  EXPECT_EQ(password->visibleTexts(), std::vector<std::string>{"**"});

  // Return: without EditingDidEndOnExit actions the field keeps the focus.
  account->becomeFirstResponder();
  delegate.answerReturn = false;
  // pressReturn passes back the delegate's answer.
  EXPECT_FALSE(account->pressReturn());
  delegate.answerReturn = true;
  EXPECT_TRUE(account->pressReturn());
  EXPECT_TRUE(account->isFirstResponder());
  account->addTarget(
      nullptr, [](UIControl&) {}, UIControlEventEditingDidEndOnExit);
  EXPECT_TRUE(account->pressReturn());
  EXPECT_FALSE(account->isFirstResponder());

  // The first end comes from focus moving to password, the second begin from refocusing account,
  // and the last end from the third return resigning it. The refused "é" was still offered to the
  // delegate.
  EXPECT_EQ(delegate.events,
            (std::vector<std::string>{"begin", "change@0+0:a", "change@1+0:é", "change@1+0:😀",
                                      "change@1+2:", "end", "begin", "return", "return", "return",
                                      "end"}));

  // Removing a field from its window ends its editing.
  password->becomeFirstResponder();
  password->removeFromSuperview();
  // Leaving the window resigns the field, so no first responder remains.
  EXPECT_EQ(UIResponder::currentFirstResponder(), nullptr);
}

TEST_F(UIControlTest, SwitchSegmentsSpinnerAndBarItems) {
  UISwitch toggle(CGRectMake(5, 5, 10, 10));
  // The switch ignores the requested 10 by 10 and takes a fixed 79 by 27.
  EXPECT_EQ(toggle.frame().size, CGSizeMake(79, 27));
  int flips = 0;
  toggle.addTarget(
      nullptr, [&](UIControl&) { ++flips; }, UIControlEventValueChanged);
  toggle.toggle();
  // toggle() counts as a user action and fires ValueChanged once.
  EXPECT_TRUE(toggle.on);
  toggle.setOn(false, true);  // in code: no action
  EXPECT_EQ(flips, 1);

  UISegmentedControl segments({"Hot", "New"});
  // Starting at -2 lets the later check show that the action ran and read index 0.
  long seen = -2;
  segments.addTarget(
      nullptr,
      [&](UIControl& c) { seen = static_cast<UISegmentedControl&>(c).selectedSegmentIndex; },
      UIControlEventValueChanged);
  segments.setEnabledForSegmentAtIndex(false, 1);
  // A tap on a disabled segment is refused and sends no action.
  EXPECT_FALSE(segments.tapSegment(1));
  EXPECT_TRUE(segments.tapSegment(0));
  EXPECT_EQ(seen, 0);
  segments.insertSegmentWithTitle("All", 0, false);
  // Inserting at index 0 pushes the selection from 0 to 1.
  EXPECT_EQ(segments.selectedSegmentIndex, 1);
  segments.removeSegmentAtIndex(1, false);
  // Removing the selected segment clears the selection.
  EXPECT_EQ(segments.selectedSegmentIndex, UISegmentedControl::UISegmentedControlNoSegment);

  UIActivityIndicatorView spinner(UIActivityIndicatorViewStyleWhiteLarge);
  EXPECT_EQ(spinner.frame().size, CGSizeMake(37, 37));
  // The spinner starts hidden and shows itself once animation starts.
  EXPECT_TRUE(spinner.hidden);
  spinner.startAnimating();
  EXPECT_FALSE(spinner.hidden);
  spinner.hidesWhenStopped = false;
  spinner.stopAnimating();
  // With hidesWhenStopped off, stopping leaves it visible though no longer animating.
  EXPECT_FALSE(spinner.hidden);
  EXPECT_FALSE(spinner.isAnimating());

  int taps = 0;
  auto done = UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemDone,
                                                           [&](UIBarButtonItem&) { ++taps; });
  // The system item brings its own title and style.
  EXPECT_EQ(done->title, "Done");
  EXPECT_EQ(done->style, UIBarButtonItemStyleDone);
  EXPECT_TRUE(done->sendAction());
  done->enabled = false;
  // A disabled item refuses the action without calling the handler, so taps stays at one.
  EXPECT_FALSE(done->sendAction());
  EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace lumra
