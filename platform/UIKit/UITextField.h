#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/NSRange.h"
#include "platform/UIKit/UIControl.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIStringDrawing.h"

namespace lumra {

class UITextField;

enum UIKeyboardType {
  UIKeyboardTypeDefault = 0,
  UIKeyboardTypeASCIICapable = 1,
  UIKeyboardTypeNumbersAndPunctuation = 2,
  UIKeyboardTypeURL = 3,
  UIKeyboardTypeNumberPad = 4,
  UIKeyboardTypePhonePad = 5,
  UIKeyboardTypeNamePhonePad = 6,
  UIKeyboardTypeEmailAddress = 7,
};

enum UIReturnKeyType {
  UIReturnKeyDefault = 0,
  UIReturnKeyGo = 1,
  UIReturnKeyGoogle = 2,
  UIReturnKeyJoin = 3,
  UIReturnKeyNext = 4,
  UIReturnKeyRoute = 5,
  UIReturnKeySearch = 6,
  UIReturnKeySend = 7,
  UIReturnKeyYahoo = 8,
  UIReturnKeyDone = 9,
  UIReturnKeyEmergencyCall = 10,
};

enum UITextFieldViewMode {
  UITextFieldViewModeNever = 0,
  UITextFieldViewModeWhileEditing = 1,
  UITextFieldViewModeUnlessEditing = 2,
  UITextFieldViewModeAlways = 3,
};

enum UITextBorderStyle {
  UITextBorderStyleNone = 0,
  UITextBorderStyleLine = 1,
  UITextBorderStyleBezel = 2,
  UITextBorderStyleRoundedRect = 3,
};

// Optional callbacks of a text field; the defaults are what the field does unanswered.
class UITextFieldDelegate {
 public:
  virtual ~UITextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(UITextField&) { return true; }
  virtual void textFieldDidBeginEditing(UITextField&) {}
  virtual bool textFieldShouldEndEditing(UITextField&) { return true; }
  virtual void textFieldDidEndEditing(UITextField&) {}
  // Whether `replacement` may replace the UTF-16 `range` of the text.
  virtual bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField&, NSRange,
                                                                       const std::string&) {
    return true;
  }
  virtual bool textFieldShouldClear(UITextField&) { return true; }
  virtual bool textFieldShouldReturn(UITextField&) { return true; }
};

// An editable one-line text. Editing begins when it becomes the first responder (if enabled and
// the delegate agrees) and ends when it resigns. Typing goes through insertText (used by the
// driver), which asks the delegate per keystroke.
class UITextField : public UIControl {
 public:
  explicit UITextField(CGRect frame = CGRectZero) : UIControl(frame) {}
  const char* className() const override { return "UITextField"; }

  std::string text;
  std::string placeholder;
  bool secureTextEntry = false;
  UIFont font = UIFont::systemFontOfSize(12);
  UIColor textColor = UIColor::blackColor();
  UITextAlignment textAlignment = UITextAlignmentLeft;
  UITextBorderStyle borderStyle = UITextBorderStyleNone;
  UIKeyboardType keyboardType = UIKeyboardTypeDefault;
  UIReturnKeyType returnKeyType = UIReturnKeyDefault;
  UITextFieldViewMode clearButtonMode = UITextFieldViewModeNever;
  // 0 default, 1 no, 2 yes (UITextAutocorrectionType).
  int autocorrectionType = 0;
  // 0 none, 1 words, 2 sentences, 3 all characters (UITextAutocapitalizationType).
  int autocapitalizationType = 2;
  bool clearsOnBeginEditing = false;
  // The keyboard's return key works only while the field holds text.
  bool enablesReturnKeyAutomatically = false;
  // Not owned.
  UITextFieldDelegate* delegate = nullptr;

  bool isEditing() const { return editing_; }
  bool canBecomeFirstResponder() const override;
  bool becomeFirstResponder() override;
  bool canResignFirstResponder() const override;

  // A keystroke: replaces the selection (the end of the text here) with `characters` when the
  // delegate allows it, then sends EditingChanged. Returns whether the text changed.
  bool insertText(const std::string& characters);
  // Deletes the last character (UTF-16 unit pair for astral characters) the same way.
  bool deleteBackward();
  // The clear button: empties the text when the delegate allows it.
  bool clearText();
  // The return key: asks textFieldShouldReturn; when it answers yes, sends EditingDidEndOnExit
  // and, when that event has actions, ends editing. Returns the delegate's answer.
  bool pressReturn();

  std::vector<std::string> visibleTexts() const override;
  std::vector<std::string> dumpAttributes() const override;

 protected:
  void didResignFirstResponder() override;

 private:
  bool replace(NSRange range, const std::string& replacement);
  bool editing_ = false;
};

}  // namespace lumra
