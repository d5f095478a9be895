#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/UIKit/UIControl.h"
#include "platform/UIKit/UIGeometry.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UILabel.h"

namespace lumra {

enum UIButtonType {
  UIButtonTypeCustom = 0,
  UIButtonTypeRoundedRect = 1,
  UIButtonTypeDetailDisclosure = 2,
  UIButtonTypeInfoLight = 3,
  UIButtonTypeInfoDark = 4,
  UIButtonTypeContactAdd = 5,
};

// A button with a title, title colour, title shadow colour, image and background image per
// control state; a state without its own value shows the normal state's.
class UIButton : public UIControl {
 public:
  explicit UIButton(CGRect frame = CGRectZero, UIButtonType type = UIButtonTypeCustom);
  const char* className() const override { return "UIButton"; }

  static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);

  bool showsTouchWhenHighlighted = false;
  bool adjustsImageWhenHighlighted = true;
  bool reversesTitleShadowWhenHighlighted = false;
  // Room taken from the button's bounds around its title and its image.
  UIEdgeInsets titleEdgeInsets = UIEdgeInsetsZero;
  UIEdgeInsets imageEdgeInsets = UIEdgeInsetsZero;

  UIButtonType buttonType() const { return type_; }
  void setTitle(std::optional<std::string> title, UIControlState state);
  std::optional<std::string> titleForState(UIControlState state) const;
  void setTitleColor(std::optional<UIColor> color, UIControlState state);
  std::optional<UIColor> titleColorForState(UIControlState state) const;
  void setTitleShadowColor(std::optional<UIColor> color, UIControlState state);
  std::optional<UIColor> titleShadowColorForState(UIControlState state) const;
  void setImage(std::shared_ptr<UIImage> image, UIControlState state);
  std::shared_ptr<UIImage> imageForState(UIControlState state) const;
  void setBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state);
  std::shared_ptr<UIImage> backgroundImageForState(UIControlState state) const;

  // The values for the current state.
  std::optional<std::string> currentTitle() const { return titleForState(state()); }
  std::shared_ptr<UIImage> currentImage() const { return imageForState(state()); }
  // The label that shows the current title; set its font and shadow offset here.
  UILabel& titleLabel() const;

  std::vector<std::string> visibleTexts() const override;
  std::vector<std::string> dumpAttributes() const override;

 private:
  UIButtonType type_;
  std::map<unsigned, std::optional<std::string>> titles_;
  std::map<unsigned, std::optional<UIColor>> titleColors_;
  std::map<unsigned, std::optional<UIColor>> shadowColors_;
  std::map<unsigned, std::shared_ptr<UIImage>> images_;
  std::map<unsigned, std::shared_ptr<UIImage>> backgroundImages_;
  std::unique_ptr<UILabel> titleLabel_;
};

}  // namespace lumra
