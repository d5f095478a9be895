#pragma once

#include <string>
#include <vector>

#include "platform/UIKit/UIViewController.h"

namespace lumra {

class MFMessageComposeViewController;

enum MessageComposeResult {
  MessageComposeResultCancelled = 0,
  MessageComposeResultSent = 1,
  MessageComposeResultFailed = 2,
};

class MFMessageComposeViewControllerDelegate {
 public:
  virtual ~MFMessageComposeViewControllerDelegate() = default;
  virtual void messageComposeViewControllerDidFinishWithResult(
      MFMessageComposeViewController& controller, MessageComposeResult result) {}
};

// The system text-message composer as a presented screen. Nothing is sent: the composer keeps
// what it was filled with, and a test (or the driver) finishes it with a result, which goes to
// the delegate. Whether the class exists and whether the device can text are set by tests.
// Main thread only.
class MFMessageComposeViewController : public UIViewController {
 public:
  MFMessageComposeViewController();
  ~MFMessageComposeViewController() override;
  const char* className() const override { return "MFMessageComposeViewController"; }

  // Whether the device has the composer at all (a class-presence test); true by default.
  static bool isAvailable();
  // Whether the device can send text messages; true by default.
  static bool canSendText();
  // Test hooks: the device's answers, and both back to their defaults.
  static void setAvailableForTesting(bool available);
  static void setCanSendTextForTesting(bool canSend);
  static void resetForTesting();

  MFMessageComposeViewControllerDelegate* messageComposeDelegate = nullptr;

  void setBody(std::string body);
  void setRecipients(std::vector<std::string> recipients);
  const std::string& body() const { return body_; }
  const std::vector<std::string>& recipients() const { return recipients_; }

  // The user ends the composer: the result is kept and told to the delegate.
  void finishWithResult(MessageComposeResult result);
  // The result the composer ended with; -1 while it has not ended.
  int result() const { return result_; }

  // Shows the fields as labels so that a screen dump carries them, and the buttons "取消" and
  // "发送", which finish the composer as cancelled or sent.
  void loadView() override;
  // As the mail composer: every orientation on a tablet, upright on a phone.
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

 private:
  void refreshFields();

  std::string body_;
  std::vector<std::string> recipients_;
  int result_ = -1;
};

}  // namespace lumra
