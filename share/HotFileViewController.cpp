/*
 * Shows one shared file: viewDidLoad builds a header with the file's icon, name, facts, open and
 * save buttons and a Murmo switch, above a table of related files. engine_ carries the open
 * (file-info) and save calls, which show panels and may repeat once after a new sign-in.
 * getListEngine_ loads the related list quietly, and murmoEngine_ posts a recommendation after a
 * successful open or save while the switch is on. Save goes through a folder chooser; on tablets
 * the page lives in the master popover, and dismiss restores the popover's earlier content from
 * popoverContentArray.
 */
#include "share/HotFileViewController.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "browser/BrowserSupport.h"
#include "browser/FolderSelectionViewController.h"
#include "browser/OpenFile.h"
#include "browser/ProgressPanel.h"
#include "core/Adapter.h"
#include "core/AppDelegate.h"
#include "core/CLog.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIStringDrawing.h"
#include "platform/UIKit/UITableViewCell.h"
#include "share/SharedFileButtons.h"

namespace lumra {

namespace {

constexpr const char* kHotPageNotFound = "文件不存在";
constexpr const char* kHotPageInfoFailed = "获取文件信息失败";

// Maps the server code of a failed file-info call to panel text: 702 and 909 share the busy text,
// 3 gives the not-found text, and any other code gives the engine's unknown-error text.
std::string hotPageInfoFailure(const Error& error) {
  switch (EngineErrorText::serverCode(error)) {
    case 702:
    case 909:
      return EngineErrorText::kBusy;
    case 3:
      return kHotPageNotFound;
    default:
      return EngineErrorText::unknown(error);
  }
}

}  // namespace

HotFileViewController::HotFileViewController()
    : engine_(std::make_unique<LumraEngine>()),
      murmoEngine_(std::make_unique<LumraEngine>()),
      getListEngine_(std::make_unique<LumraEngine>()) {
  setTitle("文件信息");
  // Only engine_ and getListEngine_ get this page as their delegate here.
  engine_->delegate = this;
  getListEngine_->delegate = this;
}

HotFileViewController::~HotFileViewController() {
  engine_->delegate = nullptr;
  getListEngine_->delegate = nullptr;
  if (hud) hud->delegate = nullptr;
}

// Set before viewDidLoad, which builds the header and asks for related files from it; each action
// returns early while it is null.
void HotFileViewController::setFile(std::shared_ptr<File> file) { file_ = std::move(file); }

// Gives the lowercased text after the last dot, e.g. "Report.PDF" gives "pdf". A name with no dot
// gives "other", and a trailing dot gives an empty string.
std::string HotFileViewController::extensionForEvent(const std::string& fileName) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return "other";
  std::string extension = fileName.substr(dot + 1);
  extension = ASCIILowercase(extension);
  return extension;
}

// The setting is stored per user under the user id itself. It is on unless "0" was stored, so a
// user with no stored value starts on.
bool HotFileViewController::murmoSwitchOnForUser(const std::string& userID) {
  std::optional<std::string> stored = NSUserDefaults::standardUserDefaults()->stringForKey(userID);
  return !stored || *stored != "0";
}

// ---- View ----

void HotFileViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  const std::string name = file_ ? file_->fileName.value_or("") : "";
  // The name wraps within 250 points; what sits below it moves down by its height.
  const CGSize nameSize = UIStringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(
      name, UIFont::systemFontOfSize(16), CGSizeMake(250, 99999), UILineBreakModeWordWrap);
  // n is the wrapped name's height, and everything below the name is offset by it: a name 40
  // points high puts the facts line at y 58 and the buttons at y 130.
  const CGFloat n = nameSize.height;
  auto header = std::make_shared<UIView>(CGRectMake(0, 0, 320, 0));
  header->setBackgroundColor(SharedFileGrey(239));

  auto icon = std::make_shared<UIImageView>(CGRectMake(5, 18, 40, 40));
  if (file_) icon->image = file_->bigIcon();
  header->addSubview(icon);

  auto nameLabel = BrowserSupport::plainLabel(CGRectMake(62, 18, nameSize.width, nameSize.height),
                                              name, 16, SharedFileGrey(54));
  nameLabel->lineBreakMode = UILineBreakModeMiddleTruncation;
  nameLabel->textAlignment = UITextAlignmentLeft;
  nameLabel->numberOfLines = 3;
  nameLabel->shadowColor = UIColor::whiteColor();
  nameLabel->shadowOffset = CGSizeMake(0, 1);
  header->addSubview(nameLabel);

  header->addSubview(BrowserSupport::plainLabel(CGRectMake(62, n + 18, 320, 20),
                                                SharedFileFacts(file_.get(), "大小: ", "    "), 14,
                                                SharedFileGrey(54)));

  auto line = std::make_shared<UIImageView>(CGRectMake(0, n + 45, 320, 2));
  line->image = SharedFileStretchable("hotfile_line.png", 1);
  header->addSubview(line);

  header->addSubview(BrowserSupport::plainLabel(CGRectMake(10, n + 60, 320, 20),
                                                "保存到Lumra，文件跟你走，流量更省哦！", 13,
                                                UIColor::grayColor()));

  // Every action captures a weak reference, so the header buttons and bar items don't keep the
  // page alive and do nothing once it is gone.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Turns a member function into a button action that first locks the weak reference.
  auto call = [weak](void (HotFileViewController::*action)()) {
    return [weak, action] {
      if (auto self = std::static_pointer_cast<HotFileViewController>(weak.lock())) {
        ((*self).*action)();
      }
    };
  };
  header->addSubview(MakeSharedFileButton(SharedFileAction::kOpen, CGPointMake(9, n + 90), this,
                                          call(&HotFileViewController::getHotFileInfo)));
  header->addSubview(MakeSharedFileButton(SharedFileAction::kSave, CGPointMake(113, n + 90), this,
                                          call(&HotFileViewController::selectDestinationFolder)));

  murmoSwitch = std::make_shared<UISwitch>(CGRectMake(217, n + 115, 0, 0));
  // The switch starts from the current user's stored setting; a missing user id reads under an
  // empty key.
  murmoSwitch->on = murmoSwitchOnForUser(AppDelegate::sharedAppDelegate().userID().value_or(""));
  murmoSwitch->addTarget(
      this,
      [weak](UIControl& sender) {
        auto self = std::static_pointer_cast<HotFileViewController>(weak.lock());
        auto* toggle = dynamic_cast<UISwitch*>(&sender);
        // The cast ensures the sender really is a switch before its state is read.
        if (self && toggle) self->checkboxBtnClick(*toggle);
      },
      UIControlEventValueChanged);
  header->addSubview(murmoSwitch);
  header->addSubview(BrowserSupport::plainLabel(CGRectMake(217, n + 158, 95, 26), "发Murmo推荐", 15,
                                                SharedFileGrey(69)));

  // The hint takes 312 points in its font: it starts nearer the edge to stay whole on screen.
  murmoHintLabel = BrowserSupport::plainLabel(CGRectMake(4, n + 196, 314, 29),
                                              "开关开启，下载或保存此文件时，将自动发一条Murmo", 13,
                                              UIColor::redColor());
  // The hint shows only while the switch is on, and checkboxBtnClick keeps it that way.
  murmoHintLabel->hidden = !murmoSwitch->on;
  header->addSubview(murmoHintLabel);

  // The header ends 10 points below the hint, so its height grows with the name.
  header->setFrame(CGRectMake(0, 0, 320, CGRectGetMaxY(murmoHintLabel->frame()) + 10));
  std::shared_ptr<UITableView> table = tableView();
  table->setTableHeaderView(header);
  table->setBackgroundColor(SharedFileGrey(239));
  table->separatorStyle = 0;
  if (UINavigationController* nav = navigationController())
    nav->setNavigationBarHidden(false, false);

  // On a tablet the right item closes the page back into the popover; elsewhere it pops the stack
  // to its root.
  if (BrowserSupport::onTablet()) {
    navigationItem()->rightBarButtonItem =
        UIBarButtonItem::itemWithTitle("返回列表", UIBarButtonItemStyleBordered, [weak](auto&) {
          if (auto self = std::static_pointer_cast<HotFileViewController>(weak.lock())) {
            self->dismiss();
          }
        });
  } else {
    navigationItem()->rightBarButtonItem = UIBarButtonItem::itemWithImage(
        UIImage::imageNamed("text_list_bullets.png"), UIBarButtonItemStylePlain, [weak](auto&) {
          auto self = weak.lock();
          if (UINavigationController* nav = self ? self->navigationController() : nullptr) {
            nav->popToRootViewControllerAnimated(true);
          }
        });
  }
  navigationItem()->backBarButtonItem =
      UIBarButtonItem::itemWithTitle("返回", UIBarButtonItemStyleBordered);
  // Related files are asked for once per view load.
  getFileRecommendList();
}

void HotFileViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  // The shell's root navigation bar is hidden while this page shows, and the page's own stack gets
  // the shared styling.
  if (auto root = ShellServices::shared().navigationController.lock()) {
    root->setNavigationBarHidden(true, animated);
  }
  if (UINavigationController* nav = navigationController()) {
    Static::customizeNavigationController(*nav);
  }
}

void HotFileViewController::viewDidAppear(bool animated) {
  // The moment of appearing, as Date::now().secondsSince1970, starts the duration measured in
  // viewDidDisappear.
  timePassedMs_ = Date::now().secondsSince1970;
  UITableViewController::viewDidAppear(animated);
}

void HotFileViewController::viewWillDisappear(bool animated) {
  // Any panel is detached from this page and hidden at once. An open or save still on engine_ is
  // cancelled, while getListEngine_ is left running.
  if (hud) {
    hud->delegate = nullptr;
    hud->hide(false);
  }
  engine_->cancel();
  UITableViewController::viewWillDisappear(animated);
}

void HotFileViewController::viewDidDisappear(bool animated) {
  // Logs the seconds on screen as text, e.g. appearing at 1000.0 and leaving at 1012.5 logs
  // "12.500000". The reset to zero stops a second disappear from logging again without a new
  // appear.
  if (timePassedMs_ > 0) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", Date::now().secondsSince1970 - timePassedMs_);
    CLog::logUsageEvent("hot_share_detail_view_duration", seconds);
    timePassedMs_ = 0;
  }
  UITableViewController::viewDidDisappear(animated);
}

// Panels cover the navigation stack's view when there is one, else this page's view.
UIView& HotFileViewController::panelView() {
  if (UINavigationController* nav = navigationController()) return *nav->view();
  return *view();
}

// ---- Actions ----

void HotFileViewController::getFileRecommendList() {
  if (!file_) return;
  // Asks for up to 50 files related to this file's id.
  getListEngine_->loadRequestWithApiNameParamsUseCache(
      LumraApiRecommendListForFile, {{"page_size", "50"}, {"fid", std::to_string(file_->fileId)}},
      false);
}

void HotFileViewController::getHotFileInfo() {
  if (!file_) return;
  CLog::logUsageEvent("hot_share_file_open", extensionForEvent(file_->fileName.value_or("")));
  // A fresh open clears the flag, so one repeat after a new sign-in is allowed again.
  repeatedAfterLogIn_ = false;
  requestHotFileInfo();
}

void HotFileViewController::requestHotFileInfo() {
  engine_->delegate = this;
  // Callers have checked file_, and the repeat after sign-in follows an earlier checked call.
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiFileGetFileInfoAnon,
                                                {{"fid", std::to_string(file_->fileId)}}, false);
}

void HotFileViewController::selectDestinationFolder() {
  if (!file_) return;
  CLog::logUsageEvent("hot_share_file_save", extensionForEvent(file_->fileName.value_or("")));
  auto chooser = std::make_shared<FolderSelectionViewController>();
  chooser->delegate = this;
  auto stack = std::make_shared<UINavigationController>(chooser);
  if (BrowserSupport::onTablet()) {
    std::shared_ptr<DetailViewController> detail =
        ShellServices::shared().detailViewController.lock();
    if (detail && detail->masterPopoverController) {
      // Closing the chooser brings this page back into the popover. The page's stack is kept
      // before the chooser takes its place: the popover held the only reference to it, and the
      // page must live on to save into the folder chosen.
      if (UINavigationController* nav = navigationController()) {
        detail->popoverContentArray.push_back(nav->shared_from_this());
      }
      detail->masterPopoverController->setContentViewController(stack, false);
      detail->masterPopoverController->setPopoverContentSize(CGSizeMake(320, 600), false);
      return;
    }
  }
  // On phones, or when no popover exists, the chooser is shown modally.
  presentModalViewController(stack, true);
}

void HotFileViewController::folderSelectionViewControllerDidFinishSelectWithInfo(
    FolderSelectionViewController&, const FolderSelectionInfo& info) {
  // The folder id, and the parent id when the choice carries a file, are kept so that a successful
  // save can clear both cached listings.
  dirId_ = info.dirID;
  parentDirId_ = info.file ? std::optional<std::uint64_t>(info.file->dirParentId) : std::nullopt;
  repeatedAfterLogIn_ = false;
  saveToLumra();
}

void HotFileViewController::saveToLumra() {
  if (!file_) return;
  engine_->delegate = this;
  // Saves by file id into dirId_, the folder picked in the chooser.
  engine_->loadRequestWithApiNameParamsUseCache(
      LumraApiFileSaveFileToMyBox,
      {{"dir_id", std::to_string(dirId_)}, {"fid", std::to_string(file_->fileId)}}, false);
}

void HotFileViewController::sendMurmo() {
  if (!file_) return;
  // The status text is built from the file by BrowserSupport::recommendationStatus.
  murmoEngine_->loadRequestWithApiNameParamsUseCache(
      LumraApiMurmoStatusesUpdate, {{"status", BrowserSupport::recommendationStatus(*file_)}},
      false);
}

void HotFileViewController::checkboxBtnClick(UISwitch& sender) {
  if (murmoHintLabel) murmoHintLabel->hidden = !sender.on;
  CLog::logUsageEvent("hot_share_murmo_switcher", sender.on ? "on" : "off");
  std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
  // Stored as "1" or "0" under the user id, the same key that murmoSwitchOnForUser reads.
  defaults->setObject(Value(sender.on ? "1" : "0"),
                      AppDelegate::sharedAppDelegate().userID().value_or(""));
  defaults->synchronize();
}

void HotFileViewController::download() {
  if (!file_) return;
  // openFile gets the file and a one-file list that holds it.
  openFile(file_, {file_});
}

void HotFileViewController::dismiss() {
  std::shared_ptr<DetailViewController> detail =
      ShellServices::shared().detailViewController.lock();
  // On a tablet with a popover, the stack kept last by selectDestinationFolder is restored and
  // popped; with none kept, the shell's root stack is restored. Elsewhere the modal stack is
  // dismissed.
  if (BrowserSupport::onTablet() && detail && detail->masterPopoverController) {
    UIPopoverController& popover = *detail->masterPopoverController;
    popover.setPopoverContentSize(CGSizeMake(320, 600), false);
    if (!detail->popoverContentArray.empty()) {
      popover.setContentViewController(detail->popoverContentArray.back(), false);
      detail->popoverContentArray.pop_back();
    } else if (auto root = ShellServices::shared().navigationController.lock()) {
      popover.setContentViewController(root, false);
    }
    return;
  }
  if (UINavigationController* nav = navigationController()) {
    nav->dismissModalViewControllerAnimated(true);
  }
}

// ---- Related files ----

std::optional<std::string> HotFileViewController::tableViewTitleForHeaderInSection(UITableView&,
                                                                                   long) {
  // The section title shows only when related files exist.
  if (listData_.empty()) return std::nullopt;
  return std::string("相关推荐");
}

std::shared_ptr<UITableViewCell> HotFileViewController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath indexPath) {
  std::shared_ptr<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("Cell");
  // The separator line is added only when a cell is created, so a reused cell never gets a second
  // one.
  if (!cell) {
    cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, "Cell");
    auto line = std::make_shared<UIImageView>(CGRectMake(0, 0, 320, 2));
    line->image = SharedFileStretchable("hotfile_line.png", 1);
    cell->contentView()->addSubview(line);
  }
  const std::shared_ptr<File>& related = listData_.at(static_cast<std::size_t>(indexPath.row));
  cell->imageView()->image = related->icon();
  cell->textLabel()->text = related->fileName.value_or("");
  cell->textLabel()->font = UIFont::systemFontOfSize(16);
  cell->textLabel()->lineBreakMode = UILineBreakModeMiddleTruncation;
  cell->textLabel()->numberOfLines = 1;
  // The detail line holds the related file's facts with no prefix.
  cell->detailTextLabel()->text = SharedFileFacts(related.get(), "", "  ");
  return cell;
}

void HotFileViewController::tableViewDidSelectRowAtIndexPath(UITableView&, NSIndexPath indexPath) {
  // Rows outside listData_ are ignored.
  if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= listData_.size()) return;
  CLog::logUsageEvent("hot_share_related_file_open", "-");
  // A related file opens in a new page that inherits the share list screen and the push origin,
  // and is pushed on this page's stack.
  auto page = std::make_shared<HotFileViewController>();
  page->setFile(listData_[static_cast<std::size_t>(indexPath.row)]);
  page->setShareListViewController(shareListViewController_);
  page->setPushFromShareListNav(pushFromShareListNav_);
  if (UINavigationController* nav = navigationController()) nav->pushViewController(page, true);
}

// ---- Engine ----

void HotFileViewController::engineDidStartRequest(LumraEngine& from) {
  const char* label = nullptr;
  // Save and open each show a spinner panel with their own label; any other start hides the
  // current panel at once.
  if (from.apiName == LumraApiFileSaveFileToMyBox) label = "正在保存";
  if (from.apiName == LumraApiFileGetFileInfoAnon) label = "正在获取文件信息";
  if (label) {
    ProgressPanel::spinner(hud, panelView(), this, label);
  } else if (hud) {
    // The related files load quietly.
    hud->hide(false);
  }
}

void HotFileViewController::engineRequestDidSucceedWithResult(LumraEngine& from,
                                                              const Value& result) {
  if (from.apiName == LumraApiFileSaveFileToMyBox) {
    // The target folder's cached listing is cleared, and its parent's too when the chooser gave
    // one.
    Static::clearDirCache(std::to_string(dirId_));
    if (parentDirId_) Static::clearDirCache(std::to_string(*parentDirId_));
    ProgressPanel::result(hud, panelView(), this, true, "保存成功", "", kPanelDelay);
    // While the switch is on, a successful save also posts the recommendation.
    if (murmoSwitch && murmoSwitch->on) sendMurmo();
  } else if (from.apiName == LumraApiFileGetFileInfoAnon) {
    // Success needs data.s3_url to be a string that NSURL accepts; otherwise the failure panel
    // shows the not-found text.
    const Value& address = result["data"]["s3_url"];
    std::optional<NSURL> s3 =
        address.isString() ? NSURL::URLWithString(address.stringValue()) : std::nullopt;
    if (!s3 || !file_) {
      ProgressPanel::result(hud, panelView(), this, false, kHotPageInfoFailed, kHotPageNotFound,
                            kPanelDelay);
      return;
    }
    // The address is stored on the shared File before download, which passes that File to
    // openFile.
    file_->s3URL = std::move(s3);
    MBProgressHUDHide(hud);
    if (murmoSwitch && murmoSwitch->on) sendMurmo();
    download();
  } else if (from.apiName == LumraApiRecommendListForFile) {
    // A failed parse leaves an empty list; the table reloads only when files arrived.
    listData_ = Adapter::adapterForHotFileList(result).value_or(Adapter::FileList{});
    if (!listData_.empty()) tableView()->reloadData();
  }
}

void HotFileViewController::engineRequestDidFailWithError(LumraEngine& from, const Error& error) {
  // Transport errors show the network panel whatever the call. Server errors show a panel only for
  // save and open, so other failures, e.g. of the related list, show nothing.
  if (EngineErrorText::isTransport(error)) {
    ProgressPanel::result(hud, panelView(), this, false, EngineErrorText::kFailed,
                          EngineErrorText::kCheckNetwork, kPanelDelay);
  } else if (EngineErrorText::isServer(error) && from.apiName == LumraApiFileSaveFileToMyBox) {
    ProgressPanel::result(hud, panelView(), this, false, "保存失败",
                          EngineErrorText::saveFileFailure(error), kPanelDelay);
  } else if (EngineErrorText::isServer(error) && from.apiName == LumraApiFileGetFileInfoAnon) {
    ProgressPanel::result(hud, panelView(), this, false, kHotPageInfoFailed,
                          hotPageInfoFailure(error), kPanelDelay);
  }
}

bool HotFileViewController::engineAuthorizeExpired(LumraEngine& from) {
  // A call already repeated after a new sign-in is not repeated again: an account the service
  // keeps refusing would otherwise sign in and resend for ever. Its refusal is then shown.
  if (&from == engine_.get() && repeatedAfterLogIn_) return false;
  // Any other call, and a first attempt on engine_, starts a new sign-in and reports the expiry as
  // handled.
  from.logIn();
  return true;
}

void HotFileViewController::engineDidStartLogIn(LumraEngine&) {
  ProgressPanel::spinner(hud, panelView(), this, "正在重新登录");
}

void HotFileViewController::engineDidLogIn(LumraEngine& from) {
  // The sign-in panel is hidden whichever engine signed in, but only engine_'s call is repeated.
  // The flag is set first, so a second expiry ends in refusal.
  MBProgressHUDHide(hud);
  if (&from != engine_.get()) return;
  // Both the save and the open go on after the new sign-in, once.
  if (from.apiName == LumraApiFileSaveFileToMyBox) {
    repeatedAfterLogIn_ = true;
    saveToLumra();
  } else if (from.apiName == LumraApiFileGetFileInfoAnon) {
    repeatedAfterLogIn_ = true;
    requestHotFileInfo();
  }
}

void HotFileViewController::engineDidFailToLogInWithError(LumraEngine&, const Error*) {
  // A failed sign-in falls back to the login screen.
  AppDelegate::sharedAppDelegate().presentLoginViewController();
}

void HotFileViewController::hudWasHidden(MBProgressHUD& hidden) {
  MBProgressHUDRemoveHidden(hud, hidden);
}

}  // namespace lumra
