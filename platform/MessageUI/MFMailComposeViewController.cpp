#include "platform/MessageUI/MFMailComposeViewController.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/MessageUI/MFComposeButtons.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

namespace {

std::atomic<bool> mailComposerAvailable{true};
std::atomic<bool> mailAccountSetUp{true};

std::string joinedAddresses(const std::vector<std::string>& addresses) {
  std::string joined;
  for (const std::string& address : addresses) {
    if (!joined.empty()) joined += ", ";
    joined += address;
  }
  return joined;
}

// The tags of the field labels, in the order shown.
constexpr long kMailToTag = 1;
constexpr long kMailCcTag = 2;
constexpr long kMailSubjectTag = 3;
constexpr long kMailBodyTag = 4;

// A field's row is at least this high; a longer text wraps and its row grows. The buttons take
// a row of this height at the bottom.
constexpr CGFloat kMailFieldHeight = 44;

// The composer's page: the header fields stacked top down across its whole width, each as high
// as its text needs, so a long subject or address list shows whole on any width it is given (a
// phone, a tablet's sheet, turned); the body takes the room left above the buttons, as the
// scrolling page of a real composer does.
class MailComposeView : public UIView {
 public:
  using UIView::UIView;

  void layoutSubviews() override {
    const CGSize size = bounds().size;
    CGFloat y = 0;
    for (long tag : {kMailToTag, kMailCcTag, kMailSubjectTag}) {
      std::shared_ptr<UIView> field = viewWithTag(tag);
      if (!field) continue;
      const CGFloat height =
          std::max(kMailFieldHeight, field->sizeThatFits({size.width, 0}).height);
      field->setFrame(CGRectMake(0, y, size.width, height));
      y += height;
    }
    if (std::shared_ptr<UIView> body = viewWithTag(kMailBodyTag)) {
      body->setFrame(
          CGRectMake(0, y, size.width, std::max<CGFloat>(0, size.height - kMailFieldHeight - y)));
    }
  }
};

// What the composer's bar shows as its title while no subject is set.
constexpr const char* kNewMailTitle = "新邮件";

}  // namespace

MFMailComposeViewController::MFMailComposeViewController() { setTitle(kNewMailTitle); }
MFMailComposeViewController::~MFMailComposeViewController() = default;

bool MFMailComposeViewController::isAvailable() { return mailComposerAvailable; }
bool MFMailComposeViewController::canSendMail() { return mailAccountSetUp; }
void MFMailComposeViewController::setAvailableForTesting(bool available) {
  mailComposerAvailable = available;
}
void MFMailComposeViewController::setCanSendMailForTesting(bool canSend) {
  mailAccountSetUp = canSend;
}
void MFMailComposeViewController::resetForTesting() {
  mailComposerAvailable = true;
  mailAccountSetUp = true;
}

void MFMailComposeViewController::setSubject(std::string subject) {
  subject_ = std::move(subject);
  // The composer is titled by its subject, as its bar shows it.
  setTitle(subject_.empty() ? kNewMailTitle : subject_);
  refreshFields();
}

void MFMailComposeViewController::setToRecipients(std::vector<std::string> recipients) {
  toRecipients_ = std::move(recipients);
  refreshFields();
}

void MFMailComposeViewController::setCcRecipients(std::vector<std::string> recipients) {
  ccRecipients_ = std::move(recipients);
  refreshFields();
}

void MFMailComposeViewController::setMessageBody(std::string body, bool isHTML) {
  body_ = std::move(body);
  isHTML_ = isHTML;
  refreshFields();
}

void MFMailComposeViewController::finishWithResult(MFMailComposeResult result) {
  result_ = result;
  if (mailComposeDelegate) {
    mailComposeDelegate->mailComposeControllerDidFinishWithResult(*this, result, nullptr);
  }
}

void MFMailComposeViewController::loadView() {
  auto root = std::make_shared<MailComposeView>(UIScreen::mainScreen()->applicationFrame());
  for (long tag : {kMailToTag, kMailCcTag, kMailSubjectTag, kMailBodyTag}) {
    auto label = std::make_shared<UILabel>();
    label->tag = tag;
    label->numberOfLines = 0;
    root->addSubview(label);
  }
  AddComposeButtons(
      *root, [this] { finishWithResult(MFMailComposeResultCancelled); },
      [this] { finishWithResult(MFMailComposeResultSent); });
  setView(root);
  refreshFields();
}

bool MFMailComposeViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return UIDeviceIsPad() || orientation == UIInterfaceOrientationPortrait;
}

void MFMailComposeViewController::refreshFields() {
  if (!isViewLoaded()) return;
  std::shared_ptr<UIView> root = view();
  auto show = [&](long tag, const std::string& text) {
    if (auto label = std::dynamic_pointer_cast<UILabel>(root->viewWithTag(tag))) label->text = text;
  };
  show(kMailToTag, "收件人: " + joinedAddresses(toRecipients_));
  show(kMailCcTag, "抄送: " + joinedAddresses(ccRecipients_));
  show(kMailSubjectTag, "主题: " + subject_);
  show(kMailBodyTag, body_);
  root->setNeedsLayout();
}

}  // namespace lumra
