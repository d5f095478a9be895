#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Friend.h"
#include "core/ShareDelegate.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIScrollView.h"
#include "platform/UIKit/UITableViewController.h"
#include "platform/UIKit/UITextView.h"
#include "share/DirectMessageDelegate.h"
#include "share/DirectMessageSender.h"
#include "share/ShareProgressPanels.h"

namespace lumra {

class File;
class Shares;

// The direct-message composer: up to kMaxReceivers microblog friends as chips over a text of at
// most kMaxLength characters; "发送" makes the file's link for the receivers and sends text and
// link to each. Receivers that failed can be sent to again. Shown modally inside a navigation
// controller. Main thread only.
class ShareMurmoMsgViewController : public UITableViewController,
                                    public ShareProgressPanels,
                                    public DirectMessageDelegate,
                                    public ShareDelegate,
                                    public UITextViewDelegate,
                                    public UIAlertViewDelegate {
 public:
  static constexpr std::size_t kMaxReceivers = 20;
  // The longest text, in UTF-16 units; the link is not counted.
  static constexpr long kMaxLength = 120;
  static constexpr CGFloat kRowHeight = 120;
  static constexpr long kAddButtonTag = 901;
  static constexpr long kReceiverTagBase = 1000;
  static constexpr long kConfirmAlertTag = 10010;
  static constexpr long kResultAlertTag = 10011;
  // The text view's tag, by which the runner types into it.
  static constexpr long kMessageContentTag = 20002;
  // How long the panel of a link that could not be made stays.
  static constexpr TimeInterval kLinkFailDelay = 1.5;

  ShareMurmoMsgViewController();
  ~ShareMurmoMsgViewController() override;
  const char* className() const override { return "ShareMurmoMsgViewController"; }

  void setFile(std::shared_ptr<File> newFile);
  const std::shared_ptr<File>& file() const { return file_; }

  std::vector<Friend> receiverArr;
  std::vector<std::string> failedUids;
  std::string shareURL;

  std::shared_ptr<UITextView> textView;
  std::shared_ptr<UILabel> numberLabel;
  std::shared_ptr<UIScrollView> receiverScrollView;
  std::shared_ptr<UIButton> addBtn;

  // The add button: opens the picker, or refuses past kMaxReceivers.
  void addReceiver();
  // A receiver chip: takes that receiver off.
  void deleteReceiver(UIButton& sender);
  // The picker's choice; a friend already among the receivers is ignored.
  void addOneReceiver(const Friend& receiver);
  void sendMurmoMsgAlertView();
  // Refuses a blank text, else asks for the link for the receivers.
  void createFileLink();
  // Sends text and link to every receiver, or to the given uids.
  void sendMurmoMsg();
  void sendMurmoMessage(const std::vector<std::string>& uids);
  // Lays the receiver chips out in rows and enables "发送" when there is a receiver.
  void updateReceiver();
  void changeSendBtnAndNum();
  // The frame of a new panel in its host: the whole host, or on a phone while typing the part
  // above the keyboard.
  CGRect setHudFrame();
  void back() override;

  // Made by viewDidLoad.
  DirectMessageSender* sender() { return sender_.get(); }
  Shares* shares() { return shares_.get(); }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  long tableViewNumberOfRowsInSection(UITableView&, long) override { return 1; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override {
    return kRowHeight;
  }
  std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView&, long) override;
  std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView&, long) override;

  // UITextViewDelegate.
  void textViewDidChange(UITextView& view) override;
  // UIAlertViewDelegate.
  void alertViewClickedButtonAtIndex(UIAlertView& alert, long index) override;
  // ShareDelegate.
  void sharesStartCreateLink(LinkShare&) override;
  void sharesCreateLinkSuccessWithLink(LinkShare&, const std::string& link) override;
  void sharesCreateLinkFailWithMessage(LinkShare&,
                                       const std::optional<std::string>& message) override;
  // The link request's own sign-in.
  void engineDidStartLogIn(LumraEngine&) override;
  // DirectMessageDelegate.
  void directMessageDidStart(DirectMessageSender&) override;
  void directMessageDidEndSuccessUidsFailUids(DirectMessageSender&,
                                              const std::vector<std::string>& successUids,
                                              const std::vector<std::string>& failUids) override;
  void engineDidStartLogIn(DirectMessageSender&) override;
  void engineDidLogIn(DirectMessageSender&) override;
  void engineDidFailToLogInWithError(DirectMessageSender&, const Error* error) override;

 protected:
  UIView* panelHost() override;
  // Panels take setHudFrame and dim what they cover.
  void preparePanel(MBProgressHUD& panel) override;

 private:
  // Shows an alert told to this screen while it lives (its dismissal can outlive the screen).
  void showOwnAlert(const std::shared_ptr<UIAlertView>& alert);
  std::vector<std::weak_ptr<UIAlertView>> alerts_;
  std::shared_ptr<File> file_;
  std::unique_ptr<DirectMessageSender> sender_;
  std::unique_ptr<Shares> shares_;
};

}  // namespace lumra
