#pragma once

#include <string>

#include "platform/Foundation/NSRange.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIScrollView.h"
#include "platform/UIKit/UITextField.h"

namespace lumra {

class UITextView;

// Posted (object: the text view) after every change of a text view's text by typing.
inline constexpr const char* UITextViewTextDidChangeNotification =
    "UITextViewTextDidChangeNotification";

// Optional callbacks of a text view; the defaults are what the view does unanswered.
class UITextViewDelegate {
 public:
  virtual ~UITextViewDelegate() = default;
  virtual bool textViewShouldBeginEditing(UITextView&) { return true; }
  virtual void textViewDidBeginEditing(UITextView&) {}
  virtual bool textViewShouldEndEditing(UITextView&) { return true; }
  virtual void textViewDidEndEditing(UITextView&) {}
  // Whether `replacement` may replace the UTF-16 `range` of the text.
  virtual bool textViewShouldChangeTextInRangeReplacementText(UITextView&, NSRange,
                                                              const std::string&) {
    return true;
  }
  virtual void textViewDidChange(UITextView&) {}
};

// An editable text of several lines. Editing begins when it becomes the first responder (if
// editable and the delegate agrees) and ends when it resigns. Typing goes through insertText
// (used by the driver), which asks the delegate per keystroke.
class UITextView : public UIScrollView {
 public:
  explicit UITextView(CGRect frame = CGRectZero) : UIScrollView(frame) {}
  const char* className() const override { return "UITextView"; }

  std::string text;
  UIFont font = UIFont::systemFontOfSize(12);
  UIColor textColor = UIColor::blackColor();
  bool editable = true;
  UIKeyboardType keyboardType = UIKeyboardTypeDefault;
  UIReturnKeyType returnKeyType = UIReturnKeyDefault;
  // Not owned.
  UITextViewDelegate* delegate = nullptr;

  bool isEditing() const { return editing_; }
  bool canBecomeFirstResponder() const override { return editable; }
  bool becomeFirstResponder() override;
  bool canResignFirstResponder() const override;

  // A keystroke at the end of the text: when the delegate allows it, appends `characters`,
  // tells the delegate and posts UITextViewTextDidChangeNotification. Whether the text changed.
  bool insertText(const std::string& characters);
  // The delete key: when the delegate allows it, removes the last character, tells the delegate
  // and posts the notification. Whether the text changed (not when it was empty).
  bool deleteBackward();

  std::vector<std::string> visibleTexts() const override;

 protected:
  void didResignFirstResponder() override;

 private:
  bool editing_ = false;
};

}  // namespace lumra
