/*
 * Runs a text field's editing session and text changes through its delegate and control events.
 * becomeFirstResponder checks enabled and the delegate before editing starts, and resigning ends
 * it once the delegate allows. Each typed or deleted character goes through replace, which asks
 * the delegate, rebuilds the text around a UTF-16 range and sends EditingChanged. Clearing asks
 * textFieldShouldClear instead.
 */
#include "platform/UIKit/UITextField.h"

#include "platform/Foundation/NSString.h"

namespace lumra {

bool UITextField::canBecomeFirstResponder() const { return enabled; }

bool UITextField::becomeFirstResponder() {
  // Returns true again without asking the delegate or sending the events a second time.
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  if (delegate && !delegate->textFieldShouldBeginEditing(*this)) return false;
  if (!UIControl::becomeFirstResponder()) return false;
  editing_ = true;
  // The text is cleared before the delegate hears didBegin, so it sees the empty field.
  if (clearsOnBeginEditing) text.clear();
  if (delegate) delegate->textFieldDidBeginEditing(*this);
  sendActionsForControlEvents(UIControlEventEditingDidBegin);
  return true;
}

bool UITextField::canResignFirstResponder() const {
  return !delegate || const_cast<UITextFieldDelegate*>(delegate)->textFieldShouldEndEditing(
                          const_cast<UITextField&>(*this));
}

void UITextField::didResignFirstResponder() {
  editing_ = false;
  if (delegate) delegate->textFieldDidEndEditing(*this);
  sendActionsForControlEvents(UIControlEventEditingDidEnd);
}

bool UITextField::replace(NSRange range, const std::string& replacement) {
  if (delegate && !delegate->textFieldShouldChangeCharactersInRangeReplacementString(*this, range,
                                                                                     replacement)) {
    return false;
  }
  // If the range starts past the text, the substring fails and the whole text is kept in front.
  std::string before = UTF16Substring(text, 0, range.location).value_or(text);
  std::size_t length = UTF16Length(text);
  // With "hello" and range {1, 2} replaced by "A": before is "h", after starts at 3 and is "lo",
  // giving "hAlo".
  std::size_t afterStart = range.location + range.length;
  std::string after =
      afterStart < length ? UTF16Substring(text, afterStart, length - afterStart).value_or("") : "";
  text = before + replacement + after;
  sendActionsForControlEvents(UIControlEventEditingChanged);
  return true;
}

bool UITextField::insertText(const std::string& characters) {
  return replace(NSMakeRange(UTF16Length(text), 0), characters);
}

bool UITextField::deleteBackward() {
  std::size_t length = UTF16Length(text);
  if (length == 0) return false;
  std::size_t remove = 1;
  if (length >= 2) {
    auto last = UTF16CharacterAtIndex(text, length - 1);
    // A last unit in the low-surrogate range ends a two-unit astral character, so both units go
    // together.
    if (last && *last >= 0xDC00 && *last <= 0xDFFF) remove = 2;
  }
  return replace(NSMakeRange(length - remove, remove), "");
}

bool UITextField::clearText() {
  if (delegate && !delegate->textFieldShouldClear(*this)) return false;
  text.clear();
  sendActionsForControlEvents(UIControlEventEditingChanged);
  return true;
}

bool UITextField::pressReturn() {
  // With the flag set and no text, the key does nothing and the delegate is not asked.
  if (enablesReturnKeyAutomatically && text.empty()) return false;
  bool answer = !delegate || delegate->textFieldShouldReturn(*this);
  if (!answer) return false;
  // Read before sending: whether editing ends depends on actions registered for the event at this
  // moment.
  bool ends = allControlEvents() & UIControlEventEditingDidEndOnExit;
  sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
  if (ends) resignFirstResponder();
  return true;
}

std::vector<std::string> UITextField::visibleTexts() const {
  if (!text.empty()) {
    // One asterisk per UTF-16 unit: "pass" shows as "****".
    if (secureTextEntry) return {std::string(UTF16Length(text), '*')};
    return {text};
  }
  if (!placeholder.empty()) return {placeholder};
  return {};
}

std::vector<std::string> UITextField::dumpAttributes() const {
  std::vector<std::string> attributes = UIControl::dumpAttributes();
  if (text.empty() && !placeholder.empty()) attributes.push_back("placeholder");
  if (secureTextEntry) attributes.push_back("secure");
  if (editing_) attributes.push_back("editing");
  return attributes;
}

}  // namespace lumra
