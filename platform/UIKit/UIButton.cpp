/*
 * A button keeps a separate map per control state for its title, title colour, shadow colour,
 * image and background image, and each getter resolves through UIControlValueForState. The
 * current-value accessors, titleLabel and the dump methods all read state(), so what they report
 * follows the control's state at the moment of the call. titleLabel refreshes its label's text and
 * colour each time it is fetched instead of when the values are set.
 */
#include "platform/UIKit/UIButton.h"

namespace lumra {

UIButton::UIButton(CGRect frame, UIButtonType type)
    : UIControl(frame), type_(type), titleLabel_(std::make_unique<UILabel>()) {
  // Rounded-rect buttons get a bold 15-point font; every other type gets 18.
  titleLabel_->font = UIFont::boldSystemFontOfSize(type == UIButtonTypeRoundedRect ? 15 : 18);
  opaque = false;
}

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
  return std::make_shared<UIButton>(CGRectZero, type);
}

void UIButton::setTitle(std::optional<std::string> title, UIControlState state) {
  // An explicit nullopt is stored as an entry of its own, distinct from a state that was never
  // set.
  titles_[state] = std::move(title);
}

std::optional<std::string> UIButton::titleForState(UIControlState state) const {
  return UIControlValueForState(titles_, state);
}

void UIButton::setTitleColor(std::optional<UIColor> color, UIControlState state) {
  titleColors_[state] = std::move(color);
}

std::optional<UIColor> UIButton::titleColorForState(UIControlState state) const {
  return UIControlValueForState(titleColors_, state);
}

void UIButton::setTitleShadowColor(std::optional<UIColor> color, UIControlState state) {
  shadowColors_[state] = std::move(color);
}

std::optional<UIColor> UIButton::titleShadowColorForState(UIControlState state) const {
  return UIControlValueForState(shadowColors_, state);
}

void UIButton::setImage(std::shared_ptr<UIImage> image, UIControlState state) {
  images_[state] = std::move(image);
}

std::shared_ptr<UIImage> UIButton::imageForState(UIControlState state) const {
  return UIControlValueForState(images_, state);
}

void UIButton::setBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state) {
  backgroundImages_[state] = std::move(image);
}

std::shared_ptr<UIImage> UIButton::backgroundImageForState(UIControlState state) const {
  return UIControlValueForState(backgroundImages_, state);
}

UILabel& UIButton::titleLabel() const {
  // The label is refreshed on every call so that it matches the latest state and titles. A state
  // with no colour leaves the previous textColor in place.
  titleLabel_->text = currentTitle().value_or("");
  if (auto color = titleColorForState(state())) titleLabel_->textColor = *color;
  return *titleLabel_;
}

std::vector<std::string> UIButton::visibleTexts() const {
  std::optional<std::string> title = currentTitle();
  // An absent or empty title gives no visible text, so an image-only button contributes nothing
  // here.
  if (!title || title->empty()) return {};
  return {*title};
}

std::vector<std::string> UIButton::dumpAttributes() const {
  std::vector<std::string> attributes = UIControl::dumpAttributes();
  if (auto image = currentImage()) attributes.push_back("image=" + image->dumpName());
  // A button drawn by its background alone (a keypad's digit) reads by that picture.
  if (auto background = backgroundImageForState(state())) {
    attributes.push_back("background=" + background->dumpName());
  }
  return attributes;
}

}  // namespace lumra
