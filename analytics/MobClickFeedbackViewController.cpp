/*
 * Presents and runs the feedback form's screen: a view controller whose view is a
 * MobClickFeedbackView, wrapped in a navigation controller and shown modally. Its "返回" button and
 * the save notification both close it through a weakly held pointer, and on a tablet it adds a
 * send button and opens the picker at once.
 */
#include "analytics/MobClickFeedbackViewController.h"

#include "analytics/MobClick.h"
#include "analytics/MobClickFeedbackView.h"
#include "analytics/UMANUtil.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"

namespace lumra {

void MobClickFeedbackViewController::ShowFeedback(UIViewController& controller) {
  auto form = std::make_shared<MobClickFeedbackViewController>();
  auto navigation = std::make_shared<UINavigationController>(form);
  // A form sheet on a tablet; elsewhere the navigation controller's default presentation.
  if (UMANUtil::isPad()) navigation->modalPresentationStyle = UIModalPresentationFormSheet;
  controller.presentModalViewController(navigation, true);
}

MobClickFeedbackViewController::~MobClickFeedbackViewController() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

void MobClickFeedbackViewController::loadView() {
  feedbackView_ = MobClickFeedbackView::feedbackView();
  setView(feedbackView_);
}

void MobClickFeedbackViewController::viewDidLoad() {
  setTitle("用户反馈");
  // Weak, so the bar button and the notification handler do not keep the controller alive.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto close = [weak] {
    if (auto self = weak.lock()) self->dismissModalViewControllerAnimated(true);
  };
  navigationItem()->leftBarButtonItem = UIBarButtonItem::itemWithTitle(
      "返回", UIBarButtonItemStyleBordered, [close](UIBarButtonItem&) { close(); });
  if (UMANUtil::isPad()) {
    // A raw pointer, valid while feedbackView_ keeps the form alive.
    MobClickFeedbackView* form = feedbackView_.get();
    navigationItem()->rightBarButtonItem =
        UIBarButtonItem::itemWithTitle("发送", UIBarButtonItemStyleDone,
                                       [form](UIBarButtonItem&) { form->saveFeedbackSelector(); });
    // Shown here because the table row does not open the picker on a tablet.
    feedbackView_->showSexualPicker();
  }
  // Removed in the destructor.
  NSNotificationCenter::defaultCenter().addObserver(
      this, [close](const NSNotification&) { close(); }, kFeedbackSaveOkayNotification, nullptr);
}

}  // namespace lumra
