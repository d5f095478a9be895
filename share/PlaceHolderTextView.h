#pragma once

#include <memory>
#include <string>

#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UITextView.h"

namespace lumra {

// A text view that shows a grey hint while its text is empty. The hint label is made when the
// view first draws and sits behind the text. Main thread only.
class PlaceHolderTextView : public UITextView {
 public:
  // The tag of the hint label among the view's subviews.
  static constexpr long kPlaceHolderLabelTag = 999;

  explicit PlaceHolderTextView(CGRect frame = CGRectZero);
  ~PlaceHolderTextView() override;
  PlaceHolderTextView(const PlaceHolderTextView&) = delete;
  PlaceHolderTextView& operator=(const PlaceHolderTextView&) = delete;
  const char* className() const override { return "PlaceHolderTextView"; }

  // The hint label, once drawn.
  std::shared_ptr<UILabel> placeHolderLabel;
  // The hint; empty shows none.
  std::string placeholder;
  UIColor placeholderColor = UIColor::lightGrayColor();

  // Replaces the text and shows or hides the hint to match.
  void setText(const std::string& newText);
  // Shows the hint when the text is empty, hides it otherwise (with a hint set).
  void textChanged();
  void drawRect(CGRect rect) override;
};

}  // namespace lumra
