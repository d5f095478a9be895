/*
 * Keeps a hint label inside a text view and shows it only while the text is empty; the label is
 * built on the first draw, and both typing and setText go through textChanged to set its alpha.
 */
#include "share/PlaceHolderTextView.h"

#include "platform/Foundation/NSNotificationCenter.h"

namespace lumra {

PlaceHolderTextView::PlaceHolderTextView(CGRect frame) : UITextView(frame) {
  // Typing posts the change with the text view as its object; only this view's own changes count.
  NSNotificationCenter::defaultCenter().addObserver(
      this, [this](const NSNotification&) { textChanged(); }, UITextViewTextDidChangeNotification,
      static_cast<const UITextView*>(this));
  setNeedsDisplay();
}

// The observer's block holds a raw this, so it must be removed before the view goes.
PlaceHolderTextView::~PlaceHolderTextView() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

void PlaceHolderTextView::setText(const std::string& newText) {
  text = newText;
  textChanged();
}

void PlaceHolderTextView::textChanged() {
  if (placeholder.empty()) return;
  // Before the first draw no tagged label exists, so the lookup finds nothing and the alpha waits
  // for drawRect.
  if (std::shared_ptr<UIView> hint = viewWithTag(kPlaceHolderLabelTag)) {
    hint->setAlpha(text.empty() ? 1 : 0);
  }
}

void PlaceHolderTextView::drawRect(CGRect rect) {
  if (!placeholder.empty()) {
    if (!placeHolderLabel) {
      // Eight points of inset on each side; the height starts at 0 and sizeToFit below sets it
      // from the hint text.
      placeHolderLabel = std::make_shared<UILabel>(CGRectMake(8, 8, bounds().size.width - 16, 0));
      placeHolderLabel->lineBreakMode = UILineBreakModeWordWrap;
      placeHolderLabel->numberOfLines = 0;
      placeHolderLabel->font = font;
      placeHolderLabel->setBackgroundColor(UIColor::clearColor());
      placeHolderLabel->textColor = placeholderColor;
      placeHolderLabel->setAlpha(0);
      placeHolderLabel->tag = kPlaceHolderLabelTag;
      addSubview(placeHolderLabel);
    }
    placeHolderLabel->text = placeholder;
    placeHolderLabel->sizeToFit();
    // Kept at the back so typed text always draws over the hint.
    sendSubviewToBack(placeHolderLabel.get());
  }
  if (text.empty() && !placeholder.empty()) {
    if (std::shared_ptr<UIView> hint = viewWithTag(kPlaceHolderLabelTag)) hint->setAlpha(1);
  }
  UITextView::drawRect(rect);
}

}  // namespace lumra
