#pragma once

#include <memory>

#include "platform/UIKit/UIViewController.h"

namespace lumra {

class MobClickFeedbackView;

// The feedback form's screen: titled "用户反馈", with "返回" to close it and, on a tablet, "发送"
// to send and the picker shown at once. It closes itself when a feedback was saved.
class MobClickFeedbackViewController : public UIViewController {
 public:
  // Presents a new form in a navigation controller over `controller` (a form sheet on a
  // tablet), animated.
  static void ShowFeedback(UIViewController& controller);

  ~MobClickFeedbackViewController() override;
  const char* className() const override { return "MobClickFeedbackViewController"; }

  void loadView() override;
  void viewDidLoad() override;
  std::shared_ptr<MobClickFeedbackView> feedbackView() const { return feedbackView_; }

 private:
  std::shared_ptr<MobClickFeedbackView> feedbackView_;
};

}  // namespace lumra
