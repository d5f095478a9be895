/*
 * Implements the headless text-message composer. The device's answers are two process-wide flags
 * that tests set and reset. The setters store the fields and copy them into tagged labels, but
 * only once the view exists. loadView builds those labels and the two buttons, then fills them
 * with whatever was set before. finishWithResult records the result and passes it to the delegate,
 * if one is set. Fields can therefore be set before or after the screen loads, in any order.
 */
#include "platform/MessageUI/MFMessageComposeViewController.h"

#include <atomic>
#include <utility>

#include "platform/MessageUI/MFComposeButtons.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

namespace {

// Shared by every composer and kept across tests until resetForTesting puts both back to true.
std::atomic<bool> messageComposerAvailable{true};
std::atomic<bool> deviceCanText{true};

// refreshFields finds the labels again by these tags. It shows nothing for a tag whose view is not
// a UILabel.
constexpr long kMessageRecipientsTag = 1;
constexpr long kMessageBodyTag = 2;

}  // namespace

// The composer is titled as its bar shows it.
MFMessageComposeViewController::MFMessageComposeViewController() { setTitle("新信息"); }
MFMessageComposeViewController::~MFMessageComposeViewController() = default;

bool MFMessageComposeViewController::isAvailable() { return messageComposerAvailable; }
bool MFMessageComposeViewController::canSendText() { return deviceCanText; }
void MFMessageComposeViewController::setAvailableForTesting(bool available) {
  messageComposerAvailable = available;
}
void MFMessageComposeViewController::setCanSendTextForTesting(bool canSend) {
  deviceCanText = canSend;
}
void MFMessageComposeViewController::resetForTesting() {
  messageComposerAvailable = true;
  deviceCanText = true;
}

void MFMessageComposeViewController::setBody(std::string body) {
  body_ = std::move(body);
  refreshFields();
}

void MFMessageComposeViewController::setRecipients(std::vector<std::string> recipients) {
  recipients_ = std::move(recipients);
  refreshFields();
}

void MFMessageComposeViewController::finishWithResult(MessageComposeResult result) {
  result_ = result;
  if (messageComposeDelegate) {
    messageComposeDelegate->messageComposeViewControllerDidFinishWithResult(*this, result);
  }
}

void MFMessageComposeViewController::loadView() {
  auto root = std::make_shared<UIView>(UIScreen::mainScreen()->applicationFrame());
  auto recipients = std::make_shared<UILabel>(CGRectMake(0, 0, 320, 44));
  recipients->tag = kMessageRecipientsTag;
  root->addSubview(recipients);
  // Sits just below the 44-point recipients row. With numberOfLines 0 a long body wraps instead of
  // being cut to one line.
  auto body = std::make_shared<UILabel>(CGRectMake(0, 44, 320, 200));
  body->tag = kMessageBodyTag;
  body->numberOfLines = 0;
  root->addSubview(body);
  // Both closures capture this, so tapping "取消" or "发送" finishes this composer and reaches its
  // delegate.
  AddComposeButtons(
      *root, [this] { finishWithResult(MessageComposeResultCancelled); },
      [this] { finishWithResult(MessageComposeResultSent); });
  setView(root);
  // Fields set before the view loaded were skipped by refreshFields. This call shows them now.
  refreshFields();
}

bool MFMessageComposeViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  // A tablet accepts every orientation. A phone accepts only upright portrait.
  return UIDeviceIsPad() || orientation == UIInterfaceOrientationPortrait;
}

void MFMessageComposeViewController::refreshFields() {
  if (!isViewLoaded()) return;
  std::shared_ptr<UIView> root = view();
  std::string to;
  // Joins the recipients with ", ", so {"a", "b"} gives "a, b". An empty list leaves the label as
  // just the "收件人: " prefix.
  for (const std::string& recipient : recipients_) to += (to.empty() ? "" : ", ") + recipient;
  if (auto label = std::dynamic_pointer_cast<UILabel>(root->viewWithTag(kMessageRecipientsTag))) {
    label->text = "收件人: " + to;
  }
  if (auto label = std::dynamic_pointer_cast<UILabel>(root->viewWithTag(kMessageBodyTag))) {
    label->text = body_;
  }
}

}  // namespace lumra
