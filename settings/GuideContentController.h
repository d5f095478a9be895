#pragma once

#include <memory>

#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

class HelpGuideController;

// One picture page of the help guide.
class GuideContentController : public UIViewController {
 public:
  GuideContentController();
  const char* className() const override { return "GuideContentController"; }

  std::shared_ptr<UIImageView> imageView;
  int pageNumber = 0;
  // Kept for callers that set it; the guide never does.
  std::weak_ptr<HelpGuideController> helpGuideController;

  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override {
    return orientation == UIInterfaceOrientationPortrait;
  }
};

}  // namespace lumra
