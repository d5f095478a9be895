/*
 * Ties a multi-line text view's editing state to first-responder changes, with the delegate's
 * consent, and supports two typing edits at the end of the text. Both edits ask the delegate about
 * the UTF-16 range they would replace, change the UTF-8 string, tell the delegate and then post
 * the change notification, in that order.
 */
#include "platform/UIKit/UITextView.h"

#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSString.h"

namespace lumra {

bool UITextView::becomeFirstResponder() {
  // A view that is already first responder succeeds without asking the delegate again or sending a
  // second did-begin.
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  if (delegate && !delegate->textViewShouldBeginEditing(*this)) return false;
  // The delegate has already agreed here, but when the base class refuses, editing_ stays false
  // and no did-begin is sent.
  if (!UIScrollView::becomeFirstResponder()) return false;
  editing_ = true;
  if (delegate) delegate->textViewDidBeginEditing(*this);
  return true;
}

bool UITextView::canResignFirstResponder() const {
  // No delegate means resigning is allowed; the const_cast exists only because the delegate takes
  // a non-const reference.
  return !delegate || delegate->textViewShouldEndEditing(const_cast<UITextView&>(*this));
}

void UITextView::didResignFirstResponder() {
  editing_ = false;
  if (delegate) delegate->textViewDidEndEditing(*this);
}

bool UITextView::insertText(const std::string& characters) {
  if (!editable) return false;
  // An empty range at the end of the text, counted in UTF-16 units: for "héllo" it is {5, 0}.
  const NSRange end{UTF16Length(text), 0};
  if (delegate &&
      !delegate->textViewShouldChangeTextInRangeReplacementText(*this, end, characters)) {
    return false;
  }
  text += characters;
  if (delegate) delegate->textViewDidChange(*this);
  NSNotificationCenter::defaultCenter().postNotificationName(UITextViewTextDidChangeNotification,
                                                             this);
  return true;
}

bool UITextView::deleteBackward() {
  // Empty text returns false without consulting the delegate.
  if (!editable || text.empty()) return false;
  // The last character starts at the last byte that does not continue a UTF-8 sequence.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  // For text ending in "é" (bytes C3 A9), start steps back from A9 to C3 and units is 1; a
  // four-byte UTF-8 character gives 2 units.
  const std::size_t units = UTF16Length(std::string_view(text).substr(start));
  // The range starts at the total length minus the last character's units.
  const NSRange last{UTF16Length(text) - units, units};
  if (delegate && !delegate->textViewShouldChangeTextInRangeReplacementText(*this, last, "")) {
    return false;
  }
  // Erasing from start removes every byte of that character.
  text.erase(start);
  if (delegate) delegate->textViewDidChange(*this);
  NSNotificationCenter::defaultCenter().postNotificationName(UITextViewTextDidChangeNotification,
                                                             this);
  return true;
}

std::vector<std::string> UITextView::visibleTexts() const {
  // Visible text is the whole text as one entry, or nothing when it is empty.
  if (text.empty()) return {};
  return {text};
}

}  // namespace lumra
