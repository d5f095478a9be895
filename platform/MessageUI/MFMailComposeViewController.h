#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/UIKit/UIViewController.h"

namespace lumra {

class Error;
class MFMailComposeViewController;

enum MFMailComposeResult {
  MFMailComposeResultCancelled = 0,
  MFMailComposeResultSaved = 1,
  MFMailComposeResultSent = 2,
  MFMailComposeResultFailed = 3,
};

class MFMailComposeViewControllerDelegate {
 public:
  virtual ~MFMailComposeViewControllerDelegate() = default;
  virtual void mailComposeControllerDidFinishWithResult(MFMailComposeViewController& controller,
                                                        MFMailComposeResult result,
                                                        const Error* error) {}
};

// The system mail composer as a presented screen. Nothing is sent: the composer keeps what it
// was filled with, and a test (or the driver) finishes it with a result, which goes to the
// delegate. Whether the class exists on the device and whether a mail account is set up are
// the device's answers, set by tests. Main thread only.
class MFMailComposeViewController : public UIViewController {
 public:
  MFMailComposeViewController();
  ~MFMailComposeViewController() override;
  const char* className() const override { return "MFMailComposeViewController"; }

  // Whether the device has the composer at all (a class-presence test); true by default.
  static bool isAvailable();
  // Whether a mail account is set up; true by default.
  static bool canSendMail();
  // Test hooks: the device's answers, and both back to their defaults.
  static void setAvailableForTesting(bool available);
  static void setCanSendMailForTesting(bool canSend);
  static void resetForTesting();

  MFMailComposeViewControllerDelegate* mailComposeDelegate = nullptr;

  // Also the composer's title, as its bar shows it ("新邮件" while there is none).
  void setSubject(std::string subject);
  void setToRecipients(std::vector<std::string> recipients);
  void setCcRecipients(std::vector<std::string> recipients);
  void setMessageBody(std::string body, bool isHTML);

  const std::string& subject() const { return subject_; }
  const std::vector<std::string>& toRecipients() const { return toRecipients_; }
  const std::vector<std::string>& ccRecipients() const { return ccRecipients_; }
  const std::string& messageBody() const { return body_; }
  bool isHTML() const { return isHTML_; }

  // The user ends the composer: the result is kept and told to the delegate.
  void finishWithResult(MFMailComposeResult result);
  // The result the composer ended with; -1 while it has not ended.
  int result() const { return result_; }

  // Shows the fields as labels so that a screen dump carries them, across the composer's width
  // and each as high as its text wraps, and the buttons "取消" and "发送", which finish the
  // composer as cancelled or sent.
  void loadView() override;
  // The composer turns with a tablet, as the screens around it do; a phone keeps it upright.
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

 private:
  void refreshFields();

  std::string subject_;
  std::vector<std::string> toRecipients_;
  std::vector<std::string> ccRecipients_;
  std::string body_;
  bool isHTML_ = false;
  int result_ = -1;
};

}  // namespace lumra
