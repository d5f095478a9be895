/*
 * Composes a direct message that shares one file with up to kMaxReceivers friends. setFile fills
 * in the default text; receivers live in receiverArr and are drawn as tappable chips in the table
 * header. Sending is a chain of callbacks: the confirm alert calls createFileLink, and shares_
 * reports the link to sharesCreateLinkSuccessWithLink, which stores it in shareURL and sends to
 * every receiver through sender_. The result alert can then resend, to failedUids only, with the
 * same link. sender_ and shares_ are created in viewDidLoad, so the view must load before any
 * send.
 */
#include "share/ShareMurmoMsgViewController.h"

#include <algorithm>

#include "core/AppDelegate.h"
#include "core/File.h"
#include "core/Static.h"
#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIStringDrawing.h"
#include "platform/UIKit/UITableViewCell.h"
#include "share/ComposerText.h"
#include "share/MurmoMsgReceiverSelectViewController.h"
#include "share/Shares.h"

namespace lumra {
// The text view, the counter and the header exist from construction, so setFile can fill in the
// text before the view loads.
ShareMurmoMsgViewController::ShareMurmoMsgViewController()
    : UITableViewController(UITableViewStyleGrouped),
      textView(std::make_shared<UITextView>()),
      numberLabel(std::make_shared<UILabel>()),
      receiverScrollView(std::make_shared<UIScrollView>(CGRectMake(0, 0, 320, 50))),
      addBtn(UIButton::buttonWithType(UIButtonTypeContactAdd)) {
  StyleComposerText(*textView, this, kMessageContentTag);
  textView->showsVerticalScrollIndicator = false;
  StyleComposerCounter(*numberLabel);

  const bool pad = UIDeviceIsPad();
  // The header is 540 by 100 on a tablet and 320 by 50 on a phone. updateReceiver later sets its
  // height from the number of chip rows.
  receiverScrollView->setFrame(CGRectMake(0, 0, pad ? 540 : 320, pad ? 100 : 50));
  receiverScrollView->showsHorizontalScrollIndicator = false;
  receiverScrollView->showsVerticalScrollIndicator = false;
  receiverScrollView->scrollEnabled = false;
  auto label = std::make_shared<UILabel>(CGRectMake(pad ? 30 : 10, 6, 80, 30));
  label->text = "收件人：";
  label->textAlignment = UITextAlignmentLeft;
  label->setBackgroundColor(UIColor::clearColor());
  label->font = UIFont::systemFontOfSize(14);
  label->shadowColor =
      UIColor::colorWithRedGreenBlueAlpha(246 / 255.0, 247 / 255.0, 249 / 255.0, 1);
  label->shadowOffset = CGSizeMake(1, 1);
  receiverScrollView->addSubview(label);
  addBtn->setFrame(CGRectMake(pad ? 480 : 280, 6, 30, 30));
  // The add button's tag must stay below kReceiverTagBase, or updateReceiver would remove it along
  // with the chips.
  addBtn->tag = kAddButtonTag;
  addBtn->addTarget(
      this, [this](UIControl&) { addReceiver(); }, UIControlEventTouchUpInside);
  receiverScrollView->addSubview(addBtn);
}

ShareMurmoMsgViewController::~ShareMurmoMsgViewController() {
  textView->delegate = nullptr;
  if (sender_) sender_->delegate = nullptr;
  if (shares_) shares_->delegate = nullptr;
  // Clears only alerts that are still alive and still point here, so an alert shown with another
  // delegate is left alone.
  for (const auto& weak : alerts_) {
    if (auto alert = weak.lock(); alert && alert->delegate == this) alert->delegate = nullptr;
  }
}

void ShareMurmoMsgViewController::showOwnAlert(const std::shared_ptr<UIAlertView>& alert) {
  // Holds weak references, so this list never keeps an alert alive. Expired entries are pruned
  // each time a new alert is shown.
  std::erase_if(alerts_, [](const std::weak_ptr<UIAlertView>& weak) { return weak.expired(); });
  alerts_.push_back(alert);
  alert->show();
}

void ShareMurmoMsgViewController::setFile(std::shared_ptr<File> newFile) {
  file_ = std::move(newFile);
  // A null file or a missing file name gives an empty name between the quotes. Any text the user
  // typed is replaced.
  textView->text = "通过 @Lumra 分享了一个文件: \"" +
                   (file_ ? file_->fileName.value_or("") : std::string()) +
                   "\", 欢迎大家下载分享！";
  changeSendBtnAndNum();
}

void ShareMurmoMsgViewController::viewDidLoad() {
  if (UIDeviceIsPad()) tableView()->setFrame(CGRectMake(0, 0, 540, 576));
  navigationItem()->leftBarButtonItem = UIBarButtonItem::itemWithTitle(
      "取消", UIBarButtonItemStyleBordered, [this](UIBarButtonItem&) { back(); });
  auto send = UIBarButtonItem::itemWithTitle("发送", UIBarButtonItemStyleBordered,
                                             [this](UIBarButtonItem&) { sendMurmoMsgAlertView(); });
  // Send starts disabled. changeSendBtnAndNum and updateReceiver turn it on later.
  send->enabled = false;
  navigationItem()->rightBarButtonItem = send;
  if (UINavigationController* stack = navigationController()) stack->setToolbarHidden(true, false);
  setTitle("私信分享");
  receiverArr.clear();
  // A fresh sender and a Shares of way 1 are made here, each with this controller as delegate; the
  // destructor clears both delegates.
  sender_ = std::make_unique<DirectMessageSender>();
  sender_->delegate = this;
  shares_ = std::make_unique<Shares>(1);
  shares_->delegate = this;
  shares_->style = 0;
  shares_->viewController = this;
}

void ShareMurmoMsgViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  // Chips are rebuilt before the table reloads so the header height is current.
  // changeSendBtnAndNum runs last, so its rule, which also checks the text length, decides the
  // send button.
  updateReceiver();
  tableView()->reloadData();
  textView->becomeFirstResponder();
  const CGFloat height = receiverScrollView->frame().size.height;
  // For example, three chip rows end at y = 78, giving a header height of 115, so the table
  // scrolls down by 35.
  if (height > 80) tableView()->setContentOffset(CGPointMake(0, height - 80));
  changeSendBtnAndNum();
}

bool ShareMurmoMsgViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return UIDeviceIsPad() || orientation == UIInterfaceOrientationPortrait;
}

std::shared_ptr<UITableViewCell> ShareMurmoMsgViewController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath) {
  // Every row reuses the same textView and numberLabel. addSubview moves them into whichever cell
  // is returned last.
  std::shared_ptr<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("SiXinCell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "SiXinCell");
  cell->selectionStyle = UITableViewCellSelectionStyleNone;
  CGRect text = UIDeviceIsPad()
                    ? CGRectMake(30 + 5, 5, 480 - 10, kRowHeight - 10)
                    : CGRectMake(10, 5, table.bounds().size.width - 20, kRowHeight - 10);
  // The text frame is kRowHeight minus 30 tall: 5 above, 5 below, and 20 left for the counter.
  text.size.height -= 20;
  textView->setFrame(text);
  numberLabel->setFrame(CGRectMake(text.origin.x, 60, text.size.width - (UIDeviceIsPad() ? 35 : 15),
                                   text.size.height));
  cell->contentView()->addSubview(textView);
  cell->contentView()->addSubview(numberLabel);
  return cell;
}

std::shared_ptr<UIView> ShareMurmoMsgViewController::tableViewViewForHeaderInSection(UITableView&,
                                                                                     long) {
  return receiverScrollView;
}

std::optional<CGFloat> ShareMurmoMsgViewController::tableViewHeightForHeaderInSection(UITableView&,
                                                                                      long) {
  return receiverScrollView->frame().size.height;
}

void ShareMurmoMsgViewController::updateReceiver() {
  const bool pad = UIDeviceIsPad();
  const CGFloat width = pad ? 540 : 320;
  receiverScrollView->contentSize = CGSizeMake(width, pad ? 100 : 50);
  std::vector<std::shared_ptr<UIView>> chips;
  // Chips are collected first and removed afterwards, so subviews is not changed while it is being
  // walked.
  for (const auto& view : receiverScrollView->subviews()) {
    if (view->tag >= kReceiverTagBase) chips.push_back(view);
  }
  for (const auto& chip : chips) chip->removeFromSuperview();
  // Example on a phone: starting at x = 80, a 40-wide name fits (80 + 40 + 10 < 275). It gets the
  // frame (80, 6, 58, 30), and x moves on to 143.
  CGFloat x = pad ? 105 : 80;
  CGFloat y = 6;
  const CGFloat limit = pad ? 480 : 275;
  const UIFont font = UIFont::systemFontOfSize(12);
  for (std::size_t i = 0; i < receiverArr.size(); ++i) {
    const std::string name = receiverArr[i].screenName.value_or("");
    auto chip = std::make_shared<UIButton>();
    chip->setTitle(name, UIControlStateNormal);
    chip->titleLabel().font = font;
    chip->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
    chip->setTitleColor(UIColor::whiteColor(), UIControlStateDisabled);
    if (auto background = UIImage::imageNamed("friendBtn.png")) {
      chip->setBackgroundImage(background->stretchableImageWithLeftCapWidth(15, 0),
                               UIControlStateNormal);
    }
    chip->tag = kReceiverTagBase + static_cast<long>(i);
    chip->addTarget(
        this, [this](UIControl& control) { deleteReceiver(static_cast<UIButton&>(control)); },
        UIControlEventTouchUpInside);
    const CGFloat w = UIStringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(
                          name, font, CGSizeMake(200, 1000), UILineBreakModeWordWrap)
                          .width;
    // When the next chip would reach the limit, it starts a new row 36 lower, at x = 8 on a phone
    // or 30 on a tablet.
    if (!(x + w + 10 < limit)) {
      y += 36;
      x = pad ? 30 : 8;
    }
    chip->setFrame(CGRectMake(x, y, w + 18, 30));
    receiverScrollView->addSubview(chip);
    x += w + 23;
  }
  // The header height is the last row's y plus 37, so a single row gives 43.
  receiverScrollView->setFrame(CGRectMake(0, 0, width, y + 37));
  if (isViewLoaded()) {
    tableView()->reloadData();
    if (auto send = navigationItem()->rightBarButtonItem) send->enabled = !receiverArr.empty();
  }
}

void ShareMurmoMsgViewController::addReceiver() {
  // Checks the cap before opening the picker, so a full list never reaches it.
  if (receiverArr.size() >= kMaxReceivers) {
    hudFail("最多只允许添加20个好友");
    return;
  }
  textView->resignFirstResponder();
  auto picker = std::make_shared<MurmoMsgReceiverSelectViewController>();
  picker->shareSiXinViewController =
      std::static_pointer_cast<ShareMurmoMsgViewController>(shared_from_this());
  if (UINavigationController* stack = navigationController()) {
    stack->pushViewController(picker, true);
  }
}

void ShareMurmoMsgViewController::addOneReceiver(const Friend& receiver) {
  if (receiverArr.size() >= kMaxReceivers) return;
  // Receivers are matched by uid, and a missing uid compares as an empty string, so two friends
  // without a uid count as the same person.
  const bool known = std::any_of(receiverArr.begin(), receiverArr.end(), [&](const Friend& f) {
    return f.uid.value_or("") == receiver.uid.value_or("");
  });
  if (known) return;
  receiverArr.push_back(receiver);
  updateReceiver();
}

void ShareMurmoMsgViewController::deleteReceiver(UIButton& sender) {
  // The tag gives the index, and updateReceiver renumbers every chip after each change, so tags
  // stay in step with receiverArr.
  const long index = sender.tag - kReceiverTagBase;
  if (index < 0 || index >= static_cast<long>(receiverArr.size())) return;
  receiverArr.erase(receiverArr.begin() + index);
  updateReceiver();
  textView->becomeFirstResponder();
}

void ShareMurmoMsgViewController::changeSendBtnAndNum() {
  // Counts UTF-16 units. For example, with a kMaxLength of 140, 150 units show "-10" in red and
  // disable send, while any length from 1 to the maximum enables it once there is a receiver.
  const long length = static_cast<long>(UTF16Length(textView->text));
  numberLabel->textColor = length > kMaxLength ? UIColor::redColor() : UIColor::blackColor();
  numberLabel->text = std::to_string(kMaxLength - length);
  if (!isViewLoaded()) return;
  if (auto send = navigationItem()->rightBarButtonItem) {
    send->enabled = length > 0 && length <= kMaxLength && !receiverArr.empty();
  }
}

void ShareMurmoMsgViewController::textViewDidChange(UITextView&) { changeSendBtnAndNum(); }

void ShareMurmoMsgViewController::sendMurmoMsgAlertView() {
  auto alert = std::make_shared<UIAlertView>("是否现在发送私信?", "", this, "发送",
                                             std::vector<std::string>{"取消"});
  alert->tag = kConfirmAlertTag;
  showOwnAlert(alert);
}

void ShareMurmoMsgViewController::alertViewClickedButtonAtIndex(UIAlertView& alert, long index) {
  // In the confirm alert, index 0 is the "发送" cancel button. In the result alert, which has no
  // cancel button, 0 is resend and 1 is ignore.
  if (alert.tag == kConfirmAlertTag && index == 0) {
    createFileLink();
  } else if (alert.tag == kResultAlertTag) {
    if (index == 0) {
      // A resend reuses the stored shareURL and reaches only the uids that failed, so no new link
      // is made.
      sendMurmoMessage(failedUids);
    } else if (index == 1) {
      back();
    }
  }
}

void ShareMurmoMsgViewController::createFileLink() {
  if (IsBlankText(textView->text)) {
    Static::alertTitle("", "私信内容不能为空");
    return;
  }
  std::string uids;
  // The uids are joined with a trailing comma, so "a" and "b" give "a,b,".
  for (const Friend& f : receiverArr) uids += f.uid.value_or("") + ",";
  shares_->yaxo_uids = uids;
  shares_->getLinkForFile(file_);
}

void ShareMurmoMsgViewController::sendMurmoMsg() {
  std::vector<std::string> uids;
  for (const Friend& f : receiverArr) uids.push_back(f.uid.value_or(""));
  sendMurmoMessage(uids);
}

void ShareMurmoMsgViewController::sendMurmoMessage(const std::vector<std::string>& uids) {
  // The link is appended after one space to whatever the text view holds at the moment of sending.
  sender_->message = textView->text + " " + shareURL;
  sender_->uids = uids;
  sender_->send();
}

void ShareMurmoMsgViewController::sharesStartCreateLink(LinkShare&) { hudTurn("正在生成分享链接"); }

void ShareMurmoMsgViewController::sharesCreateLinkSuccessWithLink(LinkShare&,
                                                                  const std::string& link) {
  hudHide();
  shareURL = link;
  sendMurmoMsg();
}

void ShareMurmoMsgViewController::sharesCreateLinkFailWithMessage(
    LinkShare&, const std::optional<std::string>& message) {
  hudFail("操作失败", kLinkFailDelay, message.value_or(""));
}

void ShareMurmoMsgViewController::engineDidStartLogIn(LumraEngine&) { hudTurn("正在重新登录"); }

void ShareMurmoMsgViewController::directMessageDidStart(DirectMessageSender&) {
  hudTurn("正在发送");
}

void ShareMurmoMsgViewController::directMessageDidEndSuccessUidsFailUids(
    DirectMessageSender&, const std::vector<std::string>& successUids,
    const std::vector<std::string>& failUids) {
  hudHide();
  if (failUids.empty()) {
    hudSuccess("发送成功");
    return;
  }
  failedUids = failUids;
  // Builds "@name" for each failed uid that matches a receiver, with no separator between names. A
  // failed uid not in receiverArr adds nothing.
  std::string names;
  for (const std::string& uid : failUids) {
    for (const Friend& f : receiverArr) {
      if (f.uid.value_or("") != uid) continue;
      names += '@';
      names += f.screenName.value_or("");
    }
  }
  auto alert =
      std::make_shared<UIAlertView>("发送完毕！成功：" + std::to_string(successUids.size()) +
                                        "，失败：" + std::to_string(failUids.size()),
                                    "未找到这些用户或出现未知错误，导致发送失败：" + names, this,
                                    std::nullopt, std::vector<std::string>{"重新发送", "忽略"});
  alert->tag = kResultAlertTag;
  showOwnAlert(alert);
}

void ShareMurmoMsgViewController::engineDidStartLogIn(DirectMessageSender&) {
  hudTurn("正在重新登录");
}

// After a re-login, the message goes to all receivers again, not only to those that failed.
void ShareMurmoMsgViewController::engineDidLogIn(DirectMessageSender&) {
  hudHide();
  sendMurmoMsg();
}

void ShareMurmoMsgViewController::engineDidFailToLogInWithError(DirectMessageSender&,
                                                                const Error*) {
  // When the login fails, the sender is left as it is and the login screen is shown over the app.
  hudHide();
  AppDelegate::sharedAppDelegate().presentLoginViewController();
}

CGRect ShareMurmoMsgViewController::setHudFrame() {
  UINavigationController* stack = navigationController();
  // On a phone with the keyboard up, the panel covers only the top 320 by 320 square above the
  // keyboard.
  if (!UIDeviceIsPad() && textView->isFirstResponder()) return CGRectMake(0, 0, 320, 320);
  // The panel lies inside its host: the host's own bounds, not its place on the screen (a
  // tablet's sheet stands in the middle of it).
  return stack ? stack->view()->bounds() : view()->bounds();
}

void ShareMurmoMsgViewController::preparePanel(MBProgressHUD& panel) {
  panel.setFrame(setHudFrame());
  panel.dimBackground = true;
}

UIView* ShareMurmoMsgViewController::panelHost() {
  if (UINavigationController* stack = navigationController()) return stack->view().get();
  return view().get();
}

void ShareMurmoMsgViewController::back() {
  // Dismisses through the navigation controller when there is one, since this screen is presented
  // inside it.
  if (UINavigationController* stack = navigationController()) {
    stack->dismissModalViewControllerAnimated(true);
  } else {
    dismissModalViewControllerAnimated(true);
  }
}

}  // namespace lumra
