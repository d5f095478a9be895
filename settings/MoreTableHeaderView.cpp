/*
 * Builds the More tab's account header (avatar, two shadowed bold labels and a check-in button
 * with a spinner inside it) and gives the screen setters to call as its answers arrive. A tap on
 * the button goes through checkInClicked, which picks the screen's action by comparing the
 * button's current title with the two known action titles. Any other title, such as the checked-in
 * text or a failure text, makes a tap do nothing. Starting and stopping the spinner also disables
 * and re-enables the button, and a tap while the screen pointer is null does nothing.
 */
#include "settings/MoreTableHeaderView.h"

#include "platform/QuartzCore/CALayer.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "settings/MoreViewController.h"

namespace lumra {

namespace {

// Channels are given in 0 to 255 and scaled to 0 to 1, so 255 gives 1.0 and 0 gives 0.0, always
// fully opaque.
UIColor moreHeaderRGB(int red, int green, int blue) {
  return UIColor::colorWithRedGreenBlueAlpha(red / 255.0, green / 255.0, blue / 255.0, 1);
}

// Both header labels share this look: a bold font of the given size, a clear background and a
// near-white shadow one point down and right.
std::shared_ptr<UILabel> moreHeaderLabel(CGRect frame, CGFloat boldSize) {
  auto label = std::make_shared<UILabel>(frame);
  label->font = UIFont::boldSystemFontOfSize(boldSize);
  label->setBackgroundColor(UIColor::clearColor());
  label->shadowColor = moreHeaderRGB(246, 247, 249);
  label->shadowOffset = {1, 1};
  return label;
}

}  // namespace

MoreTableHeaderView::MoreTableHeaderView(CGRect frame) : UIView(frame) {
  imageView = std::make_shared<UIImageView>(CGRectMake(10, 10, 50, 50));
  imageView->contentMode = 4;  // centred
  imageView->image = UIImage::imageNamed("userIcon.png");
  imageView->layer().cornerRadius = 5;
  imageView->layer().borderWidth = 1;
  imageView->layer().borderColor = {0.5, 0.5, 0.5, 1};
  imageView->clipsToBounds = true;
  addSubview(imageView);

  // The labels start at x 70, which is the avatar's x 10 plus its 50-point width plus a 10-point
  // gap; the name line sits at y 15 and the space line under it at y 35.
  countLabel = moreHeaderLabel(CGRectMake(70, 15, 240, 20), 16);
  addSubview(countLabel);
  spaceLabel = moreHeaderLabel(CGRectMake(70, 35, 240, 20), 14);
  spaceLabel->text = "正在计算已用空间...";
  addSubview(spaceLabel);

  signButton = capButton(CGRectMake(10, 70, 300, 40), kCheckInTitle, "checkin_button.png",
                         "checkin_pressed_button.png");
  // The header owns the button and takes its target away when it goes.
  signButton->addTarget(
      this, [this](UIControl&) { checkInClicked(); }, UIControlEventTouchUpInside);
  addSubview(signButton);

  // The spinner is a subview of the button, not of the header, so it shows at the button's left
  // end while a call runs.
  indicator = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleWhite);
  indicator->setFrame(CGRectMake(10, 10, 20, 20));
  indicator->hidesWhenStopped = true;
  signButton->addSubview(indicator);
}

std::shared_ptr<UIButton> MoreTableHeaderView::capButton(CGRect frame, const std::string& title,
                                                         const std::string& background,
                                                         const std::string& pressed) {
  auto button = UIButton::buttonWithType(UIButtonTypeCustom);
  button->setFrame(frame);
  // A missing image leaves that state without a background instead of failing; only the 10-point
  // left cap is fixed when the image stretches.
  if (auto image = UIImage::imageNamed(background)) {
    button->setBackgroundImage(image->stretchableImageWithLeftCapWidth(10, 0),
                               UIControlStateNormal);
  }
  if (auto image = UIImage::imageNamed(pressed)) {
    button->setBackgroundImage(image->stretchableImageWithLeftCapWidth(10, 0),
                               UIControlStateHighlighted);
  }
  button->setTitle(title, UIControlStateNormal);
  button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  button->setTitleShadowColor(moreHeaderRGB(58, 92, 59), UIControlStateNormal);
  return button;
}

MoreTableHeaderView::~MoreTableHeaderView() {
  // The target's lambda captures this raw pointer, so it is taken away before the header goes and
  // no later tap can run against it.
  signButton->removeTarget(this, UIControlEventTouchUpInside);
}

void MoreTableHeaderView::updateImageViewWithImage(std::shared_ptr<UIImage> image) {
  imageView->image = std::move(image);
}

void MoreTableHeaderView::updateCountLabel(const std::string& text) { countLabel->text = text; }

void MoreTableHeaderView::updateSpaceLabel(const std::string& text) { spaceLabel->text = text; }

void MoreTableHeaderView::updateCheckInButtonTitle(const std::string& title) {
  signButton->setTitle(title, UIControlStateNormal);
}

std::string MoreTableHeaderView::checkInButtonTitle() const {
  // Empty when the button has no title for the normal state.
  return signButton->titleForState(UIControlStateNormal).value_or("");
}

void MoreTableHeaderView::startActivityIndicator() {
  indicator->startAnimating();
  // Disabling while the spinner runs keeps a second tap from sending another call before the first
  // one answers.
  signButton->enabled = false;
}

void MoreTableHeaderView::stopActivityIndicator() {
  indicator->stopAnimating();
  signButton->enabled = true;
}

void MoreTableHeaderView::enableSignButton(bool enabled) { signButton->enabled = enabled; }

void MoreTableHeaderView::checkInClicked() {
  // The title chooses the action, so the screen must set the title to match what the next tap
  // should do.
  if (!moreViewController) return;
  const std::string title = checkInButtonTitle();
  if (title == kCheckInTitle) {
    moreViewController->checkIn();
  } else if (title == kSendMurmoTitle) {
    moreViewController->checkInSendMurmo();
  }
}

}  // namespace lumra
