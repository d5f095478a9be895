#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UITableViewController.h"
#include "share/DirectMessageDelegate.h"
#include "share/DirectMessageSender.h"
#include "share/PlaceHolderTextView.h"
#include "share/ShareProgressPanels.h"

namespace lumra {

class NSTimer;

// The microblog uid of the service's feedback account, to which feedback goes as a direct message.
inline constexpr SettingKey kFeedbackAccountSetting{"feedback.murmo_uid", "2000900", false};

// The feedback screen: one text of at most kMaxLength characters, sent with "提交" as a direct
// message to the feedback account, behind a line naming the system and the app version. Its
// result panels count down kCountdownSeconds; after a message went out the screen closes. Shown
// modally inside a navigation controller. Main thread only.
class FeedbackViewController : public UITableViewController,
                               public ShareProgressPanels,
                               public UITextViewDelegate,
                               public DirectMessageDelegate {
 public:
  // The longest text, in UTF-16 units; the prefix line is not counted.
  static constexpr long kMaxLength = 120;
  static constexpr CGFloat kRowHeight = 150;
  static constexpr int kCountdownSeconds = 3;
  // The text view's tag, by which the runner types into it.
  static constexpr long kFeedbackContentTag = 20003;

  FeedbackViewController();
  ~FeedbackViewController() override;
  const char* className() const override { return "FeedbackViewController"; }

  std::shared_ptr<PlaceHolderTextView> feedbackContent;

  // "提交": refuses a blank text with a panel, else sends the prefix line and the text.
  void post();
  // Closes the screen.
  void back() override;
  // A cross, or a check mark, with `text` and a countdown in its details; after the check mark's
  // countdown the screen closes. They replace the panels' fixed delay.
  void hudFail(const std::string& text);
  void hudSuccess(const std::string& text);

  // The line put before every text, known once the view loaded.
  const std::string& message() const { return message_; }
  // The characters-left label.
  const std::shared_ptr<UILabel>& numberLabel() const { return numberLabel_; }
  // The sender of the last post, if any.
  DirectMessageSender* directMessageSender() const { return directMessageSender_.get(); }

  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  // Table: one row holding the text view and the counter under a clear header.
  long tableViewNumberOfRowsInSection(UITableView&, long) override { return 1; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override {
    return kRowHeight;
  }
  std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView&, long) override {
    return 20;
  }
  std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView&, long) override;

  // UITextViewDelegate
  void textViewDidChange(UITextView& view) override;

  // DirectMessageDelegate
  void directMessageDidStart(DirectMessageSender&) override;
  void directMessageDidEndSuccessUidsFailUids(DirectMessageSender&,
                                              const std::vector<std::string>& successUids,
                                              const std::vector<std::string>& failUids) override;
  void engineDidStartLogIn(DirectMessageSender&) override;
  void engineDidLogIn(DirectMessageSender&) override;
  void engineDidFailToLogInWithError(DirectMessageSender&, const Error* error) override;

 protected:
  UIView* panelHost() override;

 private:
  void updateCount();
  void showCountdown(const std::string& image, const std::string& text, bool thenBack);

  std::shared_ptr<UILabel> numberLabel_;
  std::string message_;
  std::unique_ptr<DirectMessageSender> directMessageSender_;
  // The sender a new post replaced: a post again after a sign-in runs inside that sender's own
  // callback, so it lives on, silenced, until the next post or the screen's end.
  std::unique_ptr<DirectMessageSender> replacedSender_;
  std::vector<std::shared_ptr<NSTimer>> countdowns_;
};

}  // namespace lumra
