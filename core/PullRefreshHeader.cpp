/*
 * Builds the pull-to-refresh header views and keeps them in step with scrolling. These functions
 * hold no state; the caller passes the loading and dragging flags and the views on each call.
 */
#include "core/PullRefreshHeader.h"

#include <numbers>

#include "platform/QuartzCore/CALayer.h"
#include "platform/QuartzCore/CATransform3D.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIImage.h"

namespace lumra::PullRefreshHeader {

// The frame sits kHeight above the content origin, so the header shows only when the content is
// pulled down. The backdrop is added first so the rest draw over it. The arrow (15,15, 22 x 22)
// and the spinner (16,16, 20 x 20) share the backdrop's spot (11,11, 30 x 30).
std::shared_ptr<UIView> build(std::shared_ptr<UILabel>& label, std::shared_ptr<UIImageView>& arrow,
                              std::shared_ptr<UIActivityIndicatorView>& spinner) {
  auto header = std::make_shared<UIView>(CGRectMake(0, -kHeight, 320, kHeight));
  header->setBackgroundColor(UIColor::clearColor());

  auto backdrop = std::make_shared<UIImageView>(CGRectMake(11, 11, 30, 30));
  backdrop->image = UIImage::imageNamed("bg_loading.png");

  label = std::make_shared<UILabel>(CGRectMake(0, 0, 320, kHeight));
  label->setBackgroundColor(UIColor::clearColor());
  label->font = UIFont::boldSystemFontOfSize(14);
  label->textAlignment = UITextAlignmentCenter;
  label->textColor = UIColor::darkGrayColor();

  arrow = std::make_shared<UIImageView>(CGRectMake(15, 15, 22, 22));
  arrow->image = UIImage::imageNamed("arrow.png");

  spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleGray);
  spinner->setFrame(CGRectMake(16, 16, 20, 20));
  spinner->hidesWhenStopped = true;

  header->addSubview(backdrop);
  header->addSubview(label);
  header->addSubview(arrow);
  header->addSubview(spinner);
  return header;
}

void rotateArrow(UIView& arrow, CGFloat angle) {
  // Rotates about the z axis, replacing any earlier transform rather than adding to it.
  arrow.layer().transform = CATransform3DMakeRotation(angle, 0, 0, 1);
}

void followScroll(UIScrollView& scroll, bool isLoading, bool isDragging, UILabel& label,
                  UIView& arrow, const std::string& textPull, const std::string& textRelease) {
  const CGFloat y = scroll.contentOffset().y;
  // While loading: a row offset of y > 0 drops the inset so no gap stays above the rows. For -52 ≤
  // y ≤ 0 the top inset is -y, so y = -20 gives an inset of 20. Beyond -52 the inset is left as it
  // is.
  if (isLoading) {
    if (y > 0) {
      scroll.contentInset = UIEdgeInsetsZero;
    } else if (y >= -kHeight) {
      scroll.contentInset = UIEdgeInsetsMake(-y, 0, 0, 0);
    }
    return;
  }
  // Outside a drag, or at or below the top, the text and arrow stay as they are.
  if (!isDragging || y >= 0) return;
  UIView::beginAnimations("");
  // y = -60 shows the release text and turns the arrow to π; y = -30 shows the pull text at 2π.
  if (y < -kHeight) {
    label.text = textRelease;
    rotateArrow(arrow, std::numbers::pi);
  } else {
    label.text = textPull;
    rotateArrow(arrow, 2 * std::numbers::pi);
  }
  UIView::commitAnimations();
}

void showRest(UILabel& label, UIView& arrow, UIActivityIndicatorView& spinner,
              const std::string& textPull) {
  label.text = textPull;
  arrow.hidden = false;
  spinner.stopAnimating();
}

}  // namespace lumra::PullRefreshHeader
