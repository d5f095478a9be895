/*
 * Drives the feedback screen. The table shows one cell holding the styled text view and its
 * counter, and each edit recounts the characters and gates the send button. post hands the prefix
 * line plus the text to a fresh DirectMessageSender, with this controller as its delegate. The
 * sender's callbacks then swap the progress panels: sending, signing in again, and finally a check
 * mark or a cross whose countdown timer may close the screen. A completed sign-in posts again; a
 * failed one hands over to the app's login screen.
 */
#include "share/FeedbackViewController.h"

#include "core/AppDelegate.h"
#include "core/Static.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UITableViewCell.h"
#include "share/ComposerText.h"

namespace lumra {

FeedbackViewController::FeedbackViewController()
    : UITableViewController(UITableViewStyleGrouped),
      feedbackContent(std::make_shared<PlaceHolderTextView>()),
      numberLabel_(std::make_shared<UILabel>()) {
  StyleComposerText(*feedbackContent, this, kFeedbackContentTag);
  feedbackContent->returnKeyType = UIReturnKeyDefault;
  feedbackContent->keyboardType = UIKeyboardTypeDefault;
  feedbackContent->scrollEnabled = true;
  feedbackContent->placeholder = "不会用？不好用？有Bug？请尽情吐槽，谢谢！";

  StyleComposerCounter(*numberLabel_);
  numberLabel_->text = std::to_string(kMaxLength);
}

FeedbackViewController::~FeedbackViewController() {
  // Each countdown's callback captures this, so live timers are stopped before the controller
  // goes.
  for (const auto& timer : countdowns_) timer->invalidate();
  feedbackContent->delegate = nullptr;
  if (directMessageSender_) directMessageSender_->delegate = nullptr;
}

void FeedbackViewController::viewDidLoad() {
  if (UIDeviceIsPad()) tableView()->setFrame(CGRectMake(0, 0, 540, 576));
  navigationItem()->leftBarButtonItem = UIBarButtonItem::itemWithTitle(
      "返回", UIBarButtonItemStyleBordered, [this](UIBarButtonItem&) { back(); });
  if (UINavigationController* stack = navigationController()) {
    stack->setToolbarHidden(true, false);
  }
  // The prefix carries the system version and the bundle's short version string and ends with a
  // line break, so the user's text starts on a line of its own.
  message_ = "#iOS" + UIDevice::currentDevice().systemVersion() +
             " 客户端版本:" + Static::infoValueForKey("CFBundleShortVersionString").stringValue() +
             ", 意见反馈#\n";
  setTitle("意见反馈");
  navigationItem()->rightBarButtonItem = UIBarButtonItem::itemWithTitle(
      "提交", UIBarButtonItemStyleBordered, [this](UIBarButtonItem&) { post(); });
  // Stays disabled until an edit of 1 to kMaxLength units enables it through updateCount.
  navigationItem()->rightBarButtonItem->enabled = false;
}

bool FeedbackViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  // Tablets turn to any orientation; phones stay in portrait.
  return UIDeviceIsPad() || orientation == UIInterfaceOrientationPortrait;
}

std::shared_ptr<UITableViewCell> FeedbackViewController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath) {
  std::shared_ptr<UITableViewCell> cell =
      ComposerTextCell(table, kRowHeight, UIDeviceIsPad(), *feedbackContent);
  const CGRect text = feedbackContent->frame();
  // ComposerTextCell has just set the text view's frame. On a 320-wide phone that frame is 5, 5,
  // 294, 110, so the counter sits at 10, 120 and is 274 by 20, five points under the text.
  numberLabel_->setFrame(CGRectMake(10, text.size.height + 10, text.size.width - 20, 20));
  cell->contentView()->addSubview(feedbackContent);
  cell->contentView()->addSubview(numberLabel_);
  // Headless, the row's layout is when the text view first draws (and makes its hint).
  feedbackContent->displayIfNeeded();
  return cell;
}

std::shared_ptr<UIView> FeedbackViewController::tableViewViewForHeaderInSection(UITableView& table,
                                                                                long) {
  auto header = std::make_shared<UIView>(CGRectMake(0, 0, table.bounds().size.width, 20));
  header->setBackgroundColor(UIColor::clearColor());
  return header;
}

void FeedbackViewController::updateCount() {
  std::shared_ptr<UIBarButtonItem> send =
      isViewLoaded() ? navigationItem()->rightBarButtonItem : nullptr;
  ShowCharactersLeft(*numberLabel_, send, feedbackContent->text, kMaxLength);
}

void FeedbackViewController::textViewDidChange(UITextView&) { updateCount(); }

void FeedbackViewController::post() {
  feedbackContent->resignFirstResponder();
  if (IsBlankText(feedbackContent->text)) {
    hudFail("反馈内容不能为空");
    return;
  }
  // Each post starts a fresh sender with one receiver. A post after a sign-in therefore sends the
  // whole text again rather than resuming the old pass.
  if (directMessageSender_) {
    directMessageSender_->delegate = nullptr;
    replacedSender_ = std::move(directMessageSender_);
  }
  directMessageSender_ = std::make_unique<DirectMessageSender>();
  directMessageSender_->delegate = this;
  directMessageSender_->message = message_ + feedbackContent->text;
  directMessageSender_->isFeedback = true;
  directMessageSender_->uids = {Settings::value(kFeedbackAccountSetting)};
  directMessageSender_->send();
}

void FeedbackViewController::back() {
  if (UINavigationController* stack = navigationController()) {
    stack->dismissModalViewControllerAnimated(true);
  } else {
    dismissModalViewControllerAnimated(true);
  }
}

UIView* FeedbackViewController::panelHost() {
  // Under a navigation controller the panel goes on that controller's view, so it also covers the
  // navigation bar.
  if (UINavigationController* stack = navigationController()) return stack->view().get();
  return view().get();
}

void FeedbackViewController::hudFail(const std::string& text) {
  showCountdown(kFailImage, text, false);
}

void FeedbackViewController::hudSuccess(const std::string& text) {
  showCountdown(kSuccessImage, text, true);
}

void FeedbackViewController::showCountdown(const std::string& image, const std::string& text,
                                           bool thenBack) {
  hudTurn(text);
  std::shared_ptr<MBProgressHUD> panel = hud();
  // When no panel came up there is nothing to count down, and the screen stays open even after a
  // success.
  if (!panel) return;
  panel->setCustomView(std::make_shared<UIImageView>(UIImage::imageNamed(image)));
  panel->setMode(MBProgressHUDModeCustomView);
  panel->setDetailsLabelText(std::to_string(kCountdownSeconds));
  // A presented screen is outside the window's layout pass: the panel places its mark and texts.
  panel->layoutIfNeeded();
  // Finished timers are pruned, so the list holds only countdowns still running.
  std::erase_if(countdowns_,
                [](const std::shared_ptr<NSTimer>& timer) { return !timer->isValid(); });
  // One tick a second on the run loop: each shows the seconds left, the last ends the panel.
  auto left = std::make_shared<int>(kCountdownSeconds);
  // A weak reference lets the panel go away on its own. The ticks still count down and, after a
  // success, still close the screen.
  std::weak_ptr<MBProgressHUD> shown = panel;
  countdowns_.push_back(NSTimer::scheduledTimerWithTimeInterval(
      1.0, true, [this, shown, thenBack, left](NSTimer& timer) {
        std::shared_ptr<MBProgressHUD> panel = shown.lock();
        if (--*left > 0) {
          if (panel) {
            panel->setDetailsLabelText(std::to_string(*left));
            panel->layoutIfNeeded();
          }
          return;
        }
        timer.invalidate();
        // The panel goes first: closing the screen may end it, and nothing here runs after.
        if (panel) panel->hide(false);
        if (thenBack) back();
      }));
}

void FeedbackViewController::directMessageDidStart(DirectMessageSender&) {
  feedbackContent->resignFirstResponder();
  // Any earlier panel is hidden first, so only the sending panel shows.
  hudHide();
  hudTurn("正在发送");
}

void FeedbackViewController::directMessageDidEndSuccessUidsFailUids(
    DirectMessageSender&, const std::vector<std::string>&,
    const std::vector<std::string>& failUids) {
  hudHide();
  // A post sets a single receiver, so an empty failUids means the message was delivered.
  if (failUids.empty()) {
    hudSuccess("发送成功");
  } else {
    hudFail("发送失败");
  }
}

void FeedbackViewController::engineDidStartLogIn(DirectMessageSender&) {
  hudHide();
  hudTurn("正在重新登录");
  if (auto panel = hud()) panel->dimBackground = true;
}

void FeedbackViewController::engineDidLogIn(DirectMessageSender&) {
  hudHide();
  // The text goes out again through post, blank check included.
  post();
}

void FeedbackViewController::engineDidFailToLogInWithError(DirectMessageSender&, const Error*) {
  hudHide();
  // The app's login screen is presented, and nothing here posts again.
  AppDelegate::sharedAppDelegate().presentLoginViewController();
}

}  // namespace lumra
