#pragma once

#include <map>
#include <memory>
#include <string>

#include "photoviewer/TTStyleDelegate.h"
#include "platform/UIKit/UIControl.h"

namespace lumra {

class TTButtonContent;
class TTImageStyle;

// The touchable square of the thumbnail grid: a content per control state that loads a picture
// by URL (only the normal state gets one), drawn through the current state's image style.
class TTThumbView : public UIControl, public TTStyleDelegate {
 public:
  explicit TTThumbView(CGRect frame = CGRectZero);
  ~TTThumbView() override;
  const char* className() const override { return "TTThumbView"; }

  bool isVertical = false;
  // Handed to each content that gets an address; not owned.
  const void* imageDelegate = nullptr;

  // "highlighted", "selected", "disabled" or "normal", tested in that order.
  static std::string keyForState(unsigned state);
  // Gives every state an aspect-fill image style drawing for this view.
  void setStylesWithSelector(const std::string& selector);
  TTButtonContent& contentForState(unsigned state);
  TTButtonContent& contentForCurrentState();
  // The current content's picture or style, else the normal content's.
  std::shared_ptr<UIImage> imageForCurrentState();
  std::shared_ptr<TTImageStyle> styleForCurrentState();
  std::string imageForState(unsigned state);
  std::shared_ptr<TTImageStyle> styleForState(unsigned state);
  void setImage(const std::string& url, unsigned state);
  void setStyle(std::shared_ptr<TTImageStyle> style, unsigned state);
  std::string thumbURL() { return imageForState(UIControlStateNormal); }
  void setThumbURL(const std::string& url) { setImage(url, UIControlStateNormal); }
  // YES stops the current content's load; NO restarts it when it has no picture yet.
  void suspendLoadingImages(bool suspended);

  void drawRect(CGRect rect) override;
  std::optional<std::shared_ptr<UIImage>> imageForLayerWithStyle(TTImageStyle& style) override;

 private:
  std::map<std::string, std::unique_ptr<TTButtonContent>> content_;
};

}  // namespace lumra
