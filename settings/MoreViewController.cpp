/*
 * Runs the More tab's table screen: a header with the account, used space and daily check-in
 * state, rows for contacts backup, WiFi transfer, the passcode lock, cache clearing, feedback,
 * store rating, help and an update check, and a sign-out button in the footer. On each appearance
 * it asks the service for the quota, the check-in state and the microblog profile through four
 * engines that all report back to this object. Answers are routed by the engine's apiName to
 * answer and fail methods, which update the header and show short panels. A banner picture, read
 * from the cache or downloaded, heads section 0 while the main controller's task is not complete.
 * Two file-scope flags are shared by every instance: whether the screen is showing, which gates
 * panels, and whether the quota has been loaded once. The destructor and logout detach every raw
 * delegate pointer so no late callback reaches a gone screen.
 */
#include "settings/MoreViewController.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/AppDelegate.h"
#include "core/CLog.h"
#include "core/CacheModel.h"
#include "core/DetailViewController.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/Hash.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NSURLRequest.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"
#include "settings/AdBannerView.h"
#include "settings/AddressBookViewController.h"
#include "settings/FormSheet.h"
#include "settings/SettingLockerViewController.h"
#include "settings/TaskViewController.h"
#include "share/FeedbackViewController.h"

namespace lumra {

namespace {

// Set in viewWillAppear and cleared in viewDidDisappear and when the contacts row opens; while
// false, showPanel hides the current panel instead of showing one, and the check-in and follow
// progress panels are skipped.
bool gMoreShowing = false;
// The first quota request in the process goes past the reply cache, and every later one made on
// appearing may use it; refreshQuota always goes past it.
bool gQuotaLoadedOnce = false;

constexpr CGFloat kMoreTableWidth = 320;
constexpr CGFloat kMoreHeaderHeight = 110;
constexpr CGFloat kBannerWidth = 300;
// Its two "%@" are filled from checkInData elements 0 and 1, the same values the check-in success
// panel shows.
constexpr const char* kCheckInMurmoText =
    "我今天在#Lumra签到#获得了%@M免费空间,好运指数%@颗星,你也来试试手气吧~@Lumra "
    "Yaxo旗下云存储品牌，超大存储空间，海量资源下载，手机电脑数据任你同步，人手一盘，微力无限，"
    "快来体验吧！";

// Fills each "%@" of `format` with the next of `values`.
std::string moreFormat(const std::string& format, const std::vector<std::string>& values) {
  // For example "已用 %@，共 %@" with {"1 MB", "2 GB"} gives "已用 1 MB，共 2 GB"; a "%@" with no value
  // left becomes empty, extra values are ignored, and a lone '%' is copied as it is.
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
      out += next < values.size() ? values[next++] : std::string();
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// An index past the end gives an empty string, so a short check-in list leaves blanks in the texts
// instead of failing.
std::string moreElement(const Value::Array& list, std::size_t index) {
  return index < list.size() ? list[index].stringValue() : std::string();
}

UIColor moreRGB(int red, int green, int blue) {
  return UIColor::colorWithRedGreenBlueAlpha(red / 255.0, green / 255.0, blue / 255.0, 1);
}

// Codes below 100, and 101, count as client-side failures that show "网络未连接"; any other code is
// read as a service error whose userInfo carries err_code and err_msg.
bool moreIsClientError(const Error& error) { return error.code < 100 || error.code == 101; }

}  // namespace

bool MoreViewController::isMoreShowing() { return gMoreShowing; }
bool MoreViewController::quotaLoadedOnce() { return gQuotaLoadedOnce; }
void MoreViewController::resetForTesting() {
  gMoreShowing = false;
  gQuotaLoadedOnce = false;
}

MoreViewController::MoreViewController() : UITableViewController(UITableViewStyleGrouped) {}

MoreViewController::~MoreViewController() {
  // The four engines, the version check, the open alert and every panel made here hold a raw
  // pointer to this screen; nulling them, and cancelling the banner and avatar loads, keeps late
  // callbacks from reaching freed memory.
  for (auto* engine : {&getQuotaEngine, &checkInEngine, &userInfoEngine, &followEngine}) {
    if (*engine) (*engine)->delegate = nullptr;
  }
  if (updateCheck) updateCheck->delegate = nullptr;
  if (bannerRequest_) bannerRequest_->clearDelegatesAndCancel();
  if (avatarConnection_) avatarConnection_->cancel();
  if (auto alert = alert_.lock()) alert->delegate = nullptr;
  for (const auto& made : panels_) {
    if (auto panel = made.lock()) panel->delegate = nullptr;
  }
  // With the header's back pointer cleared, a tap on the check-in button does nothing.
  if (headerView) headerView->moreViewController = nullptr;
}

bool MoreViewController::isPad() { return UIDeviceIsPad(); }

// Compared with checkDate, so once today's state says checked in, no state call is sent again
// until the local date changes.
std::string MoreViewController::today() {
  NSDateFormatter formatter;
  formatter.setDateFormat("yyyy-MM-dd");
  return formatter.stringFromDate(Date::now());
}

// The picture is scaled to 300 points wide, with 10 points of margin above and below: a 600 x 200
// picture gives 300 * 200 / 600 + 20 = 120; a zero or negative width gives 0.
CGFloat MoreViewController::bannerHeight(CGSize imageSize) {
  if (imageSize.width <= 0) return 0;
  return kBannerWidth * imageSize.height / imageSize.width + 20;
}

// Only http and https URLs pass, in any letter case; a string that does not parse or has no scheme
// is rejected.
bool MoreViewController::isFetchableURL(const std::string& url) {
  std::optional<NSURL> parsed = NSURL::URLWithString(url);
  if (!parsed || !parsed->scheme()) return false;
  std::string scheme = *parsed->scheme();
  scheme = ASCIILowercase(scheme);
  return scheme == "http" || scheme == "https";
}

// ---- Layout ----

void MoreViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  // A raw pointer; the table view itself stays owned by the controller.
  tableview = tableView().get();
  headerView =
      std::make_shared<MoreTableHeaderView>(CGRectMake(0, 0, kMoreTableWidth, kMoreHeaderHeight));
  headerView->moreViewController = this;
  tableview->setTableHeaderView(headerView);

  auto footer = std::make_shared<UIView>(CGRectMake(0, 0, kMoreTableWidth, 50));
  std::shared_ptr<UIButton> logoutButton = MoreTableHeaderView::capButton(
      CGRectMake(10, 0, 300, 40), "退出当前帐号", "red_button.png", "red_pressed_button.png");
  // The captures are weak, so the footer button's and bar item's actions do not keep the screen
  // alive and do nothing once it is gone.
  std::weak_ptr<UIViewController> self = weak_from_this();
  logoutButton->addTarget(
      this,
      [self](UIControl&) {
        if (auto strong = self.lock())
          static_cast<MoreViewController&>(*strong).presentLogoutAlertView();
      },
      UIControlEventTouchUpInside);
  footer->addSubview(logoutButton);
  tableview->setTableFooterView(footer);

  // Each engine answers this object; the success and failure handlers route by the engine's
  // apiName, and only engineDidStartRequest asks which engine it is.
  for (auto* engine : {&getQuotaEngine, &checkInEngine, &userInfoEngine, &followEngine}) {
    *engine = std::make_unique<LumraEngine>();
    (*engine)->delegate = this;
  }
  // A false checkFlag makes the first getCheckInInfo ask the service; a false imageDown lets the
  // first profile answer fetch the avatar.
  checkFlag = false;
  imageDown = false;

  lockButton_ =
      UIBarButtonItem::itemWithTitle("锁定", UIBarButtonItemStylePlain, [self](UIBarButtonItem&) {
        if (auto strong = self.lock()) static_cast<MoreViewController&>(*strong).passcodeLock();
      });
  navigationItem()->setRightBarButtonItem(lockButton_, false);
}

bool MoreViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return isPad() || orientation == UIInterfaceOrientationPortrait;
}

// ---- Rows ----

long MoreViewController::tableViewNumberOfRowsInSection(UITableView&, long section) {
  // These counts must match the row cases in cellForRow and didSelect: four rows, then two, then
  // two.
  switch (section) {
    case 0:
      return 4;
    case 1:
    case 2:
      return 2;
    default:
      return 0;
  }
}

std::shared_ptr<UITableViewCell> MoreViewController::tableViewCellForRowAtIndexPath(
    UITableView& tableView, NSIndexPath indexPath) {
  // Cells are reused, so every field some row changes (colour, detail text, accessory, the cache
  // label) is reset before this row sets its own.
  std::shared_ptr<UITableViewCell> cell = tableView.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleValue1, "Cell");
  cell->textLabel()->textColor = moreRGB(50, 58, 60);
  cell->detailTextLabel()->text.clear();
  cell->accessoryType = UITableViewCellAccessoryDisclosureIndicator;
  // The single cache label belongs to whichever cell shows row 3; taking it out of a reused cell
  // keeps it from appearing on another row.
  if (cachLabel && cachLabel->superview() == cell->contentView().get()) {
    cachLabel->removeFromSuperview();
  }
  std::string text;
  const long row = indexPath.row;
  switch (indexPath.section) {
    case 0:
      if (row == 0) text = "备份通讯录";
      if (row == 1) text = "在WiFi中传文件";
      if (row == 2) {
        text = "密码锁";
        const bool hasPasscode = AppDelegate::sharedAppDelegate().hasPasscode;
        cell->detailTextLabel()->text = hasPasscode ? "打开" : "关闭";
        // The bar's lock button works only while a passcode is set, and is brought up to date each
        // time this row is drawn.
        if (lockButton_) lockButton_->enabled = hasPasscode;
      }
      if (row == 3) {
        text = "清理文件缓存";
        cell->accessoryType = UITableViewCellAccessoryNone;
        if (!cachLabel) {
          // Made once, with the height of the first cell it goes into, then moved between cells.
          cachLabel = std::make_shared<UILabel>(CGRectMake(160, 0, 140, cell->frame().size.height));
          cachLabel->textAlignment = UITextAlignmentRight;
          cachLabel->font = UIFont::systemFontOfSize(16);
          cachLabel->textColor = UIColor::colorWithWhite(123.0 / 255.0, 1);
          cachLabel->setBackgroundColor(UIColor::clearColor());
        }
        cell->contentView()->addSubview(cachLabel);
      }
      break;
    case 1:
      if (row == 0) text = "意见反馈";
      if (row == 1) {
        // The older systems drew their own smiley from a private-use character.
        text = std::strtod(UIDevice::currentDevice().systemVersion().c_str(), nullptr) >= 5.0
                   ? "去App Store打分 😊"
                   : "去App Store打分 \uE056";
        cell->accessoryType = UITableViewCellAccessoryNone;
      }
      break;
    case 2:
      if (row == 0) text = "使用帮助";
      if (row == 1) {
        // The version shown comes from the bundle's short version string.
        text = moreFormat("检测更新 (当前版本%@)",
                          {Static::infoValueForKey("CFBundleShortVersionString").stringValue()});
        cell->accessoryType = UITableViewCellAccessoryNone;
      }
      break;
    default:
      break;
  }
  cell->textLabel()->text = text;
  return cell;
}

void MoreViewController::tableViewDidSelectRowAtIndexPath(UITableView& tableView,
                                                          NSIndexPath indexPath) {
  // The row may open a screen that replaces this one's place; the deselection comes last.
  std::shared_ptr<UIViewController> keep = shared_from_this();
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  const long row = indexPath.row;
  if (indexPath.section == 0 && row == 0) {
    CLog::logUsageEvent("more_contact");
    // Panels stop from here on, before the pushed contacts screen covers this one.
    gMoreShowing = false;
    auto contacts = std::make_shared<AddressBookViewController>();
    contacts->hidesBottomBarWhenPushed = true;
    if (UINavigationController* stack = navigationController()) {
      stack->pushViewController(contacts, true);
    }
  } else if (indexPath.section == 0 && row == 1) {
    CLog::logUsageEvent("more_wifi_transfer");
    if (UINavigationController* stack = navigationController()) {
      ShellServices::shared().wifiTransfer(*stack);
    }
  } else if (indexPath.section == 0 && row == 2) {
    auto settings = std::make_shared<SettingLockerViewController>(UITableViewStyleGrouped);
    if (UINavigationController* stack = navigationController()) {
      stack->pushViewController(settings, true);
    }
  } else if (indexPath.section == 0 && row == 3) {
    // The answer arrives in alertViewClickedButtonAtIndex, chosen by this tag; "是" is button 1.
    showAlert("确定要清除缓存吗?", {"是"}, "否", kClearCacheAlertTag);
  } else if (indexPath.section == 1 && row == 0) {
    auto feedback =
        std::make_shared<UINavigationController>(std::make_shared<FeedbackViewController>());
    Static::customizeNavigationController(*feedback);
    // On a tablet the feedback sheet goes on the detail pane as a form sheet and the master
    // popover closes; on a phone this screen presents it.
    if (isPad()) {
      feedback->modalPresentationStyle = UIModalPresentationFormSheet;
      if (app.detailViewController) app.detailViewController->presentViewController(feedback, true);
      if (app.detailViewController && app.detailViewController->masterPopoverController) {
        app.detailViewController->masterPopoverController->dismissPopoverAnimated(true);
      }
    } else {
      presentViewController(feedback, true);
    }
  } else if (indexPath.section == 1 && row == 1) {
    if (std::optional<NSURL> url = NSURL::URLWithString(Settings::value(kStoreReviewURLSetting))) {
      UIApplication::sharedApplication().openURL(*url);
    }
  } else if (indexPath.section == 2 && row == 0) {
    Static::showGuide(*this);
  } else if (indexPath.section == 2 && row == 1) {
    std::shared_ptr<UITableViewCell> cell = tableView.cellForRowAtIndexPath(indexPath);
    // The spinner and the update check are each made once and reused across taps; hasNewVersion,
    // noNewVersion and checkFailed stop the spinner.
    if (!indicatorView) {
      indicatorView = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleGray);
      indicatorView->setFrame(CGRectMake(280, 13, 20, 20));
    }
    if (cell) cell->addSubview(indicatorView);
    indicatorView->startAnimating();
    if (!updateCheck) {
      updateCheck = std::make_unique<UpdateCheck>();
      updateCheck->delegate = this;
    }
    updateCheck->check();
  }
  tableView.deselectRowAtIndexPath(indexPath, true);
}

std::optional<CGFloat> MoreViewController::tableViewHeightForHeaderInSection(UITableView&,
                                                                             long section) {
  std::shared_ptr<MainViewController> tabs = AppDelegate::sharedAppDelegate().mainViewController;
  // Same conditions as the header view below: a banner picture is loaded and the task is not
  // complete; nullopt leaves the table's own height.
  if (section == 0 && adImage && tabs && !tabs->taskComplete) return bannerHeight(adImage->size);
  return std::nullopt;
}

std::shared_ptr<UIView> MoreViewController::tableViewViewForHeaderInSection(UITableView&,
                                                                            long section) {
  std::shared_ptr<MainViewController> tabs = AppDelegate::sharedAppDelegate().mainViewController;
  // A zero or negative width also gives no banner, which keeps the ratio below from dividing by
  // zero.
  if (section != 0 || !adImage || !tabs || tabs->taskComplete) return nullptr;
  const CGSize size = adImage->size;
  if (size.width <= 0) return nullptr;
  auto banner =
      std::make_shared<AdBannerView>(CGRectMake(0, 0, kMoreTableWidth, bannerHeight(size)));
  // The picture is inset 10 points and keeps its aspect ratio; bannerHeight adds the 20 points of
  // margin.
  auto picture = std::make_shared<UIImageView>(
      CGRectMake(10, 10, kBannerWidth, kBannerWidth * size.height / size.width));
  picture->image = adImage;
  banner->addSubview(picture);
  banner->moreViewController = this;
  return banner;
}

// ---- Appearing and leaving ----

void MoreViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  gMoreShowing = true;
}

void MoreViewController::viewDidAppear(bool animated) {
  UITableViewController::viewDidAppear(animated);
  // Whole seconds since the epoch despite the field's name; viewDidDisappear logs the difference.
  timePassedMs = Date::now().secondsSince1970;
  viewDidAppearTodo();
  std::shared_ptr<MainViewController> tabs = AppDelegate::sharedAppDelegate().mainViewController;
  // The banner is cached under the MD5 of the task URL; cached bytes that do not decode to a
  // picture with a positive size lead to a fresh download.
  if (tabs && tabs->taskURL && !tabs->taskURL->empty()) {
    const std::string key = Hash::md5WithString(*tabs->taskURL);
    // Cleared first, so a banner from an earlier task URL is not shown for a new one.
    adImage.reset();
    if (std::optional<Value> cached =
            CacheModel::cacheModel().getCacheFromKey(key, kBannerCacheService)) {
      if (const Data* bytes = cached->data()) {
        adImage = UIImage::imageWithContents(UIImageContents::imageWithData(*bytes));
      }
    }
    if (!adImage || adImage->size.width <= 0 || adImage->size.height <= 0) {
      startBannerDownload(*tabs->taskURL);
    }
  }
  // Reloads so the lock row and the banner header follow the current state.
  tableview->reloadData();
}

void MoreViewController::viewDidDisappear(bool animated) {
  UITableViewController::viewDidDisappear(animated);
  // Only an appearance sets the start time; the duration is logged as a decimal string of seconds,
  // then zeroed so a second disappearance logs nothing.
  if (timePassedMs > 0) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", Date::now().secondsSince1970 - timePassedMs);
    CLog::logUsageEvent("more_view_duration", seconds);
  }
  timePassedMs = 0;
  gMoreShowing = false;
}

void MoreViewController::viewDidAppearTodo() {
  if (getQuotaEngine) {
    getQuotaEngine->loadRequestWithApiNameParamsUseCache(LumraApiFileGetQuota, {},
                                                         gQuotaLoadedOnce);
    gQuotaLoadedOnce = true;
  }
  getCheckInInfo();
  // The name from the profile answer wins over the stored account username.
  if (murmoName) {
    headerView->updateCountLabel(*murmoName);
  } else if (std::optional<Value> name = LumraEngine::accountInfoOfKey("username")) {
    headerView->updateCountLabel(name->stringValue());
  }
  // The profile is asked for on every appearance, past the cache.
  if (userInfoEngine) {
    userInfoEngine->loadRequestWithApiNameParamsUseCacheHttpMethod(LumraApiMurmoUsersShow, {},
                                                                   false, "GET");
  }
}

void MoreViewController::refreshQuota() {
  if (getQuotaEngine) {
    getQuotaEngine->loadRequestWithApiNameParamsUseCache(LumraApiFileGetQuota, {}, false);
  }
}

// ---- Check-in ----

void MoreViewController::getCheckInInfo() {
  // Once today's answer said checked in, no further state call is made until the date changes.
  if (checkFlag && checkDate == today()) return;
  if (!checkInEngine) return;
  // A check-in in flight is not dropped for the state call: the service may have counted it,
  // its panel waits for its answer, and that answer sets the button anyway.
  if (checkInEngine->isRequesting() && checkInEngine->apiName != LumraApiCheckinCheckinInfo) {
    return;
  }
  checkInEngine->loadRequestWithApiNameParamsUseCache(LumraApiCheckinCheckinInfo, {}, false);
  // The title goes back to check-in while the spinner runs, which keeps the button disabled until
  // the answer.
  headerView->updateCheckInButtonTitle(MoreTableHeaderView::kCheckInTitle);
  headerView->startActivityIndicator();
}

void MoreViewController::checkIn() {
  if (!checkInEngine) return;
  checkInEngine->loadRequestWithApiNameParamsUseCache(LumraApiCheckinCheckin, {}, false);
  headerView->startActivityIndicator();
  // The call is sent even when the screen is not showing; only the progress panel is skipped.
  if (!gMoreShowing) return;
  std::shared_ptr<MBProgressHUD> panel = newPanel();
  if (!panel) return;
  panel->setLabelText("签到");
  panel->setDetailsLabelText("正在签到...");
  panel->show(true);
}

void MoreViewController::checkInSendMurmo() {
  if (!checkInEngine) return;
  const std::string text =
      moreFormat(kCheckInMurmoText, {moreElement(checkInData, 0), moreElement(checkInData, 1)});
  checkInEngine->loadRequestWithApiNameParamsUseCache(LumraApiCheckinCheckinSendMurmo,
                                                      {{"msg", text}}, false);
  headerView->startActivityIndicator();
  if (!gMoreShowing) return;
  std::shared_ptr<MBProgressHUD> panel = newPanel();
  if (!panel) return;
  panel->setLabelText("发送Murmo");
  panel->setDetailsLabelText("Murmo发送中...");
  panel->show(true);
}

// ---- Engine answers ----

void MoreViewController::engineDidStartRequest(LumraEngine& engine) {
  // Only the follow engine shows a panel as it starts.
  if (&engine != followEngine.get() || !gMoreShowing) return;
  std::shared_ptr<MBProgressHUD> panel = newPanel();
  if (!panel) return;
  panel->setLabelText("正在发送关注请求");
  panel->show(true);
}

void MoreViewController::engineRequestDidSucceedWithResult(LumraEngine& engine,
                                                           const Value& result) {
  // Answers are routed by the call's name, not by which engine carried it.
  switch (engine.apiName) {
    case LumraApiFileGetQuota:
      answerQuota(result);
      break;
    case LumraApiCheckinCheckinInfo:
      answerCheckInInfo(result);
      break;
    case LumraApiCheckinCheckin:
      answerCheckIn(result);
      break;
    case LumraApiCheckinCheckinSendMurmo:
      answerSendMurmo(result);
      break;
    case LumraApiMurmoUsersShow:
      answerProfile(result);
      break;
    case LumraApiMurmoFriendshipsCreate:
      showPanel(kSuccessImage, "关注成功", "", 2);
      break;
    default:
      break;
  }
}

void MoreViewController::answerQuota(const Value& result) {
  const Value& data = result["data"];
  // Without both numbers the label keeps its text, the calculating message or the last space
  // shown.
  if (!data.isDictionary() || data["total"].isNull() || data["used"].isNull()) return;
  // The byte counts arrive as numbers read as doubles and are truncated to whole bytes.
  const auto used = static_cast<std::uint64_t>(data["used"].doubleValue());
  const auto total = static_cast<std::uint64_t>(data["total"].doubleValue());
  headerView->updateSpaceLabel(moreFormat(
      "已用 %@，共 %@", {Static::convertFileSize(used), Static::convertFileSize(total)}));
}

void MoreViewController::answerCheckInInfo(const Value& result) {
  headerView->stopActivityIndicator();
  const Value& data = result["data"];
  // Only a numeric data of 0 means not checked in today; any other answer, missing data included,
  // is taken as checked in, which disables the button and records today's date.
  if (result.isDictionary() && data.isNumber() && data.int64Value() == 0) {
    headerView->updateCheckInButtonTitle(MoreTableHeaderView::kCheckInTitle);
    return;
  }
  headerView->updateCheckInButtonTitle(MoreTableHeaderView::kCheckedInTitle);
  headerView->enableSignButton(false);
  checkFlag = true;
  checkDate = today();
}

void MoreViewController::answerCheckIn(const Value& result) {
  headerView->stopActivityIndicator();
  // The data must be a list; its first two elements fill the success message and, later, the
  // post's text.
  const Value::Array* list = result["data"].array();
  if (!result.isDictionary() || !list) {
    // Nothing more: the progress panel goes.
    if (hud) hud->hide(true);
    return;
  }
  headerView->updateCheckInButtonTitle(MoreTableHeaderView::kSendMurmoTitle);
  // Kept for checkInSendMurmo, which posts these same values.
  checkInData = *list;
  showPanel(kSuccessImage, "签到成功",
            moreFormat("签到成功！您已获取%@MLumra空间，好运指数%@星!",
                       {moreElement(checkInData, 0), moreElement(checkInData, 1)}),
            2);
  // The quota is asked for past the cache so the added space shows.
  refreshQuota();
}

void MoreViewController::answerSendMurmo(const Value& result) {
  headerView->stopActivityIndicator();
  const Value& data = result["data"];
  // Success needs err_code 0 and a numeric data, the space added, which fills the message.
  if (!result.isDictionary() || result["err_code"].int64Value() != 0 || !data.isNumber()) {
    if (hud) hud->hide(true);
    return;
  }
  headerView->updateCheckInButtonTitle(MoreTableHeaderView::kCheckedInTitle);
  headerView->enableSignButton(false);
  showPanel(kSuccessImage, "发送Murmo成功",
            moreFormat("Murmo发送成功,您又增加了%@M空间!", {data.stringValue()}), 2);
  refreshQuota();
}

void MoreViewController::answerProfile(const Value& result) {
  const Value& data = result["data"];
  if (!data.isDictionary()) return;
  // The name is kept only when it is a string; the avatar is fetched only until one load has
  // finished and only from an http or https URL, cancelling any earlier load and emptying its
  // buffer.
  if (data["name"].isString()) murmoName = data["name"].stringValue();
  const std::string avatar = data["profile_image_url"].stringValue();
  if (!imageDown && isFetchableURL(avatar)) {
    if (avatarConnection_) avatarConnection_->cancel();
    imageDatas.clear();
    if (std::optional<NSURL> url = NSURL::URLWithString(avatar)) {
      avatarConnection_ = NSURLConnection::initWithRequest(NSURLRequest(*url), this);
    }
  }
  if (murmoName) headerView->updateCountLabel(*murmoName);
}

void MoreViewController::engineRequestDidFailWithError(LumraEngine& engine, const Error& error) {
  // After any type's own handling, a client failure ends with the "网络未连接" panel, which replaces
  // any panel shown just before.
  const bool clientError = moreIsClientError(error);
  switch (engine.apiName) {
    case LumraApiFileGetQuota:
      if (clientError) headerView->updateSpaceLabel("空间加载失败");
      break;
    case LumraApiCheckinCheckinInfo:
    case LumraApiCheckinCheckin:
    case LumraApiCheckinCheckinSendMurmo:
      failCheckIn(engine.apiName, error);
      break;
    case LumraApiMurmoFriendshipsCreate:
      if (!clientError) {
        const std::int64_t code = error.userInfo["err_code"].int64Value();
        if (code == 20513) {
          showPanel("", "关注失败", "您的关注人数已达上限", 2);
        } else if (code == 20506) {
          showPanel("", "关注成功", "您已关注Lumra官方Murmo", 2);
        } else {
          showPanel("", moreFormat("未知错误: %@", {error.userInfo["err_msg"].stringValue()}), "",
                    2);
        }
      }
      break;
    default:
      break;
  }
  if (clientError) showPanel(kFailImage, "网络未连接", "", 1.5);
}

void MoreViewController::failCheckIn(int apiName, const Error& error) {
  headerView->stopActivityIndicator();
  // On a client failure the button shows what failed and stays disabled until the next state
  // fetch, which resets the title, and the spinner's stop re-enables it.
  if (moreIsClientError(error)) {
    const char* title = apiName == LumraApiCheckinCheckinInfo ? "获取签到信息失败"
                        : apiName == LumraApiCheckinCheckin   ? "签到失败"
                                                              : "发送Murmo失败";
    headerView->updateCheckInButtonTitle(title);
    headerView->enableSignButton(false);
    return;
  }
  // A server error keeps the progress panel only when another panel replaces it.
  if (hud) hud->hide(true);
  const std::int64_t code = error.userInfo["err_code"].int64Value();
  const std::string message = error.userInfo["err_msg"].stringValue();
  if (apiName == LumraApiCheckinCheckin) {
    // Code 1 sets the checked-in title and disables the button, -1 restores the check-in title,
    // and both show the service's message; any other code only hides the progress panel.
    if (code == 1) {
      headerView->updateCheckInButtonTitle(MoreTableHeaderView::kCheckedInTitle);
      headerView->enableSignButton(false);
      showPanel(kFailImage, message, "", 2);
    } else if (code == -1) {
      headerView->updateCheckInButtonTitle(MoreTableHeaderView::kCheckInTitle);
      showPanel(kFailImage, message, "", 2);
    }
  } else if (apiName == LumraApiCheckinCheckinSendMurmo) {
    // After code 1 the button stays enabled under the checked-in title, where a tap does nothing.
    if (code == 1) {
      headerView->updateCheckInButtonTitle(MoreTableHeaderView::kCheckedInTitle);
    } else if (code == 2) {
      headerView->updateCheckInButtonTitle(MoreTableHeaderView::kSendMurmoTitle);
      showPanel(kFailImage, "发Murmo赢空间", "Murmo发送失败！", 2);
    }
  }
}

bool MoreViewController::engineAuthorizeExpired(LumraEngine& engine) {
  // Returns true after starting a new sign-in; a success reruns the appearance requests through
  // engineDidLogIn, and a failure shows the sign-in screen.
  engine.logIn();
  return true;
}

void MoreViewController::engineDidLogIn(LumraEngine&) { viewDidAppearTodo(); }

void MoreViewController::engineDidFailToLogInWithError(LumraEngine&, const Error*) {
  AppDelegate::sharedAppDelegate().presentLoginViewController();
}

// ---- Panels ----

std::shared_ptr<MBProgressHUD> MoreViewController::newPanel() {
  // The panel goes on the navigation controller's view when there is one, so it also covers the
  // bar; with no view there is no panel.
  UIView* host = navigationController() ? navigationController()->view().get() : view().get();
  if (!host) return nullptr;
  // The new panel replaces the current one in hud; each panel made is also remembered weakly so
  // the destructor can detach it, and expired entries are dropped each time.
  MBProgressHUDReplace(hud, *host, this, false);
  std::erase_if(panels_, [](const std::weak_ptr<MBProgressHUD>& made) { return made.expired(); });
  panels_.push_back(hud);
  return hud;
}

void MoreViewController::showPanel(const std::string& image, const std::string& label,
                                   const std::string& details, TimeInterval delay) {
  // While the screen is not showing, the current panel is hidden without animation instead.
  if (!gMoreShowing) {
    if (hud) hud->hide(false);
    return;
  }
  std::shared_ptr<MBProgressHUD> panel = newPanel();
  if (!panel) return;
  // An empty image name gives a text-only panel.
  if (!image.empty()) {
    MBProgressHUDShowImage(*panel, image);
  } else {
    panel->setMode(MBProgressHUDModeText);
  }
  MBProgressHUDShowFor(*panel, label, details, true, delay);
}

void MoreViewController::hudWasHidden(MBProgressHUD& hidden) { hidden.removeFromSuperview(); }

// ---- Version check ----

void MoreViewController::hasNewVersion() {
  if (indicatorView) indicatorView->stopAnimating();
}

void MoreViewController::noNewVersion() {
  if (indicatorView) indicatorView->stopAnimating();
  showPanel(kSuccessImage, "当前版本已是最新版本", "", 1);
}

void MoreViewController::checkFailed(const std::string&) {
  if (indicatorView) indicatorView->stopAnimating();
  showPanel(kFailImage, "检测更新失败", "网络连接失败", 1.5);
}

// ---- Banner ----

void MoreViewController::startBannerDownload(const std::string& url) {
  // Other schemes are ignored; an earlier download is cancelled with its delegates cleared, so
  // only the latest one answers.
  if (!isFetchableURL(url)) return;
  if (bannerRequest_) bannerRequest_->clearDelegatesAndCancel();
  std::shared_ptr<ASIFormDataRequest> request =
      ASIFormDataRequest::requestWithURL(NSURL::URLWithString(url));
  request->setRequestMethod("GET");
  request->numberOfTimesToRetryOnTimeout = 3;
  // The request holds the screen weakly.
  request->setDelegate(std::weak_ptr<ASIHTTPRequestDelegate>(
      std::static_pointer_cast<MoreViewController>(shared_from_this())));
  bannerRequest_ = request;
  request->startAsynchronous();
}

bool MoreViewController::respondsToSelector(ASISelector selector) const {
  // Only requestFinished is answered here.
  return selector == ASISelector::requestFinished;
}

void MoreViewController::requestFinished(ASIHTTPRequest& request) {
  if (&request == bannerRequest_.get()) bannerRequest_.reset();
  std::optional<HTTPHeaders> headers = request.responseHeaders();
  if (!headers) return;
  // Content-Length must be all digits and not zero; only its first 18 digits are parsed, which
  // keeps the number within stoull's range.
  const std::string type = headers->value("Content-Type").value_or("");
  const std::string length = headers->value("Content-Length").value_or("");
  // A chunked picture (no length) is left out, as is anything that is no picture.
  if (type.find("image") == std::string::npos || length.empty() ||
      length.find_first_not_of("0123456789") != std::string::npos ||
      std::stoull(length.substr(0, 18)) == 0) {
    return;
  }
  std::optional<Data> body = request.responseData();
  if (!body) return;
  std::shared_ptr<UIImage> image =
      UIImage::imageWithContents(UIImageContents::imageWithData(*body));
  // adImage is set even when decoding failed, which removes the banner; only a picture with a
  // positive size is cached, under the MD5 of the current task URL.
  adImage = image;
  std::shared_ptr<MainViewController> tabs = AppDelegate::sharedAppDelegate().mainViewController;
  if (image && image->size.width > 0 && image->size.height > 0 && tabs && tabs->taskURL) {
    CacheModel::cacheModel().setCacheData(Value(std::move(*body)),
                                          Hash::md5WithString(*tabs->taskURL), kBannerCacheService);
  }
  if (tableview) tableview->reloadData();
}

void MoreViewController::openTaskPage() {
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  std::shared_ptr<MainViewController> tabs = app.mainViewController;
  if (!tabs || !tabs->linkURL || tabs->linkURL->empty()) return;
  auto page = std::make_shared<TaskViewController>();
  // On a tablet the page goes on the split view as a form sheet; on a phone the app's navigation
  // controller presents it.
  page->setTableView(tableview);
  page->setMoreViewController(this);
  auto sheet = std::make_shared<UINavigationController>(page);
  if (isPad()) {
    presentFormSheetOnSplitView(sheet);
  } else if (app.navigationController) {
    app.navigationController->presentViewController(sheet, true);
  }
}

// ---- Avatar ----

void MoreViewController::connectionDidReceiveResponse(NSURLConnection& connection,
                                                      const NSHTTPURLResponse& response) {
  if (response.MIMEType() == "text/html") {
    // A sign-in page in place of the picture: the session needs renewing.
    connection.cancel();
    avatarConnection_.reset();
    if (auto& engine = AppDelegate::sharedAppDelegate().globalEngine) engine->logIn();
    return;
  }
  // Each new response starts the buffer again.
  imageDatas.clear();
}

void MoreViewController::connectionDidReceiveData(NSURLConnection&, const Data& data) {
  imageDatas.insert(imageDatas.end(), data.begin(), data.end());
}

void MoreViewController::connectionDidFinishLoading(NSURLConnection&) {
  avatarConnection_.reset();
  // Bytes that are not a picture leave the old avatar, but imageDown is set either way, so no new
  // fetch happens until sign-out clears it.
  if (auto image = UIImage::imageWithContents(UIImageContents::imageWithData(imageDatas))) {
    headerView->updateImageViewWithImage(image);
  }
  imageDown = true;
}

// ---- Lock, cache and sign-out ----

void MoreViewController::passcodeLock() {
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  if (isPad() && app.detailViewController && app.detailViewController->masterPopoverController) {
    app.detailViewController->masterPopoverController->dismissPopoverAnimated(true);
  }
  app.passcodeLock();
}

void MoreViewController::presentLogoutAlertView() {
  showAlert("您确定要退出登录吗？", {"确认"}, "取消", kLogoutAlertTag);
}

void MoreViewController::showAlert(const std::string& message,
                                   const std::vector<std::string>& buttons,
                                   const std::string& cancel, long tag) {
  // Only the newest alert is answered: the previous alert's delegate is detached first.
  if (auto old = alert_.lock()) old->delegate = nullptr;
  auto alert = std::make_shared<UIAlertView>("", message, this, cancel, buttons);
  alert->tag = tag;
  alert_ = alert;
  alert->show();
}

void MoreViewController::alertViewClickedButtonAtIndex(UIAlertView& alertView, long buttonIndex) {
  // Button 0 is the cancel button ("否" or "取消"); every other button acts by the alert's tag.
  if (buttonIndex == 0) return;
  if (alertView.tag == kLogoutAlertTag) {
    logout();
  } else if (alertView.tag == kClearCacheAlertTag) {
    std::shared_ptr<MBProgressHUD> panel = newPanel();
    if (!panel) return;
    panel->setLabelText("正在清理缓存...");
    panel->setMode(MBProgressHUDModeIndeterminate);
    panel->dimBackground = true;
    // The panel takes itself away once hidden.
    panel->removeFromSuperViewOnHide = true;
    panel->showWhileExecuting([] { clearCache(); }, true);
  } else if (alertView.tag == kFollowAlertTag && followEngine) {
    // Follows the official account whose id comes from the settings.
    followEngine->loadRequestWithApiNameParamsUseCache(
        LumraApiMurmoFriendshipsCreate, {{"uid", Settings::value(kOfficialMurmoAccountSetting)}},
        false);
  }
}

void MoreViewController::clearCache() {
  Static::clearCache();
  // The one-second pause keeps the cleaning panel up at least that long.
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

void MoreViewController::freshCachLabel(const std::string& text) {
  if (cachLabel) cachLabel->text = text;
}

void MoreViewController::logout() {
  // The tab reset below drops this screen's stack; it stays alive to the last step.
  std::shared_ptr<UIViewController> keep = shared_from_this();
  // The account and its lock go in one write of the keychain, so a kill at any instant leaves
  // both or neither. Refused (no room even for a delete, a store that may not be written), the
  // user hears it and stays signed in, as the next launch will find them.
  Error error;
  if (!LumraEngine().logOut(&error)) {
    Static::alertTitle("", LumraEngine::signOutNotStoredText(error));
    return;
  }
  // Calls in flight would answer a screen of the account that is gone.
  for (auto* engine : {&getQuotaEngine, &checkInEngine, &userInfoEngine, &followEngine}) {
    // Delegates are cleared before cancelling so a cancelled call cannot answer this screen.
    if (*engine) {
      (*engine)->delegate = nullptr;
      (*engine)->cancel();
      engine->reset();
    }
  }
  if (bannerRequest_) bannerRequest_->clearDelegatesAndCancel();
  bannerRequest_.reset();
  if (avatarConnection_) avatarConnection_->cancel();
  avatarConnection_.reset();
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  // With the flag false the lock row shows "关闭", and the reset checkFlag and imageDown make the
  // next sign-in fetch the check-in state and avatar again.
  app.hasPasscode = false;
  checkFlag = false;
  imageDown = false;
  // Resets the tabs (this screen's among them) and, on a tablet, the detail pane.
  app.presentLoginViewController();
}

}  // namespace lumra
