#pragma once

#include <memory>
#include <string>

#include "platform/UIKit/UIView.h"

namespace lumra {

class MoreViewController;
class UIActivityIndicatorView;
class UIButton;
class UIImage;
class UIImageView;
class UILabel;

// The More tab's account header (320 x 110): the microblog avatar, the name line, the used and
// total space, and the daily check-in button with a spinner inside it. The button's title says
// what a tap does next. Main thread only.
class MoreTableHeaderView : public UIView {
 public:
  static constexpr const char* kCheckInTitle = "每日签到涨空间";
  static constexpr const char* kSendMurmoTitle = "发Murmo，赢取更多空间";
  static constexpr const char* kCheckedInTitle = "今日已签到";

  // initWithFrame:
  explicit MoreTableHeaderView(CGRect frame);
  ~MoreTableHeaderView() override;
  const char* className() const override { return "MoreTableHeaderView"; }

  std::shared_ptr<UIImageView> imageView;
  std::shared_ptr<UILabel> countLabel;
  std::shared_ptr<UILabel> spaceLabel;
  std::shared_ptr<UIButton> signButton;
  std::shared_ptr<UIActivityIndicatorView> indicator;
  // Not owned: the screen clears it before it goes.
  MoreViewController* moreViewController = nullptr;

  void updateImageViewWithImage(std::shared_ptr<UIImage> image);
  void updateCountLabel(const std::string& text);
  void updateSpaceLabel(const std::string& text);
  void updateCheckInButtonTitle(const std::string& title);
  // The button's title now.
  std::string checkInButtonTitle() const;
  // Spinner on and the button disabled; spinner off and the button enabled.
  void startActivityIndicator();
  void stopActivityIndicator();
  void enableSignButton(bool enabled);
  // The button's action: checks in, or posts the check-in, as its title says.
  void checkInClicked();

  // A button of the More tab drawn by its two stretchable backgrounds (normal and pressed,
  // 10-point caps) with a white, shadowed title.
  static std::shared_ptr<UIButton> capButton(CGRect frame, const std::string& title,
                                             const std::string& background,
                                             const std::string& pressed);
};

}  // namespace lumra
