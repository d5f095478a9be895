/*
 * After UIView handles a finished touch, the linked More screen opens the task page.
 */
#include "settings/AdBannerView.h"

#include "settings/MoreViewController.h"

namespace lumra {

void AdBannerView::touchesEnded(const Touches& touches) {
  UIView::touchesEnded(touches);
  if (moreViewController) moreViewController->openTaskPage();
}

}  // namespace lumra
