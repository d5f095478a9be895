#pragma once

#include "platform/UIKit/UIView.h"

namespace lumra {

class MoreViewController;

// The task banner over the More tab's first group; a touch opens the task page when the service
// named one. Main thread only.
class AdBannerView : public UIView {
 public:
  explicit AdBannerView(CGRect frame) : UIView(frame) {}
  const char* className() const override { return "AdBannerView"; }

  // Not owned: the screen outlives the table's header views.
  MoreViewController* moreViewController = nullptr;

  void touchesEnded(const Touches& touches) override;
};

}  // namespace lumra
