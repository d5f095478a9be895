/*
 * Runs the microblog status composer. A single table row holds the status text view, a location
 * pin and a counter of characters left. The text starts as a default status naming the file, and
 * each edit recounts it. The pin switches location updates on or off, and the coordinates they
 * deliver go along with the post. "分享" checks the text and posts it with the link through one
 * engine owned by this screen. That engine's callbacks drive the progress panels, and an expired
 * sign-in logs in and posts again. A post that succeeds shows its panel and then closes the
 * screen.
 */
#include "share/ShareMurmoViewController.h"

#include <cstdio>
#include <cstdlib>

#include "core/AppDelegate.h"
#include "core/File.h"
#include "core/LumraUtil.h"
#include "core/Static.h"
#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UITableViewCell.h"
#include "share/ComposerText.h"

namespace lumra {

namespace {

constexpr const char* kMurmoPinGray = "Icon_thumbtack_gray.png";
constexpr const char* kMurmoPinBlue = "Icon_thumbtack_blue.png";

// Prints with six decimals: a latitude held as the float 39.9 is sent as "39.900002", since a
// float cannot hold 39.9 exactly.
std::string murmoDegrees(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

}  // namespace

// Runs before file is set, so setStatusText here writes the status with an empty file name;
// viewDidLoad writes it again.
ShareMurmoViewController::ShareMurmoViewController()
    : UITableViewController(UITableViewStyleGrouped),
      murmoContent(std::make_shared<UITextView>()),
      thumbtack(std::make_shared<UIButton>(CGRectMake(0, 0, 23, 19))),
      numberLabel_(std::make_shared<UILabel>()),
      locationManager_(std::make_unique<CLLocationManager>()) {
  StyleComposerText(*murmoContent, this, kMurmoContentTag);
  murmoContent->scrollEnabled = true;

  thumbtack->setImage(UIImage::imageNamed(kMurmoPinGray), UIControlStateNormal);
  // Each tap on the pin goes to fatchLocation, which switches the location on or off.
  thumbtack->addTarget(
      this, [this](UIControl&) { fatchLocation(); }, UIControlEventTouchUpInside);

  StyleComposerCounter(*numberLabel_);

  locationManager_->delegate = this;
  // This only sets the accuracy asked for; updates begin when the pin is first tapped.
  locationManager_->desiredAccuracy = kCLLocationAccuracyBestForNavigation;
  setStatusText();
}

// Stops the updates and clears every delegate that points here, so no location, text or engine
// callback reaches the screen once it is gone.
ShareMurmoViewController::~ShareMurmoViewController() {
  locationManager_->stopUpdatingLocation();
  locationManager_->delegate = nullptr;
  murmoContent->delegate = nullptr;
  if (sendMurmoEngine_) sendMurmoEngine_->delegate = nullptr;
}

std::string ShareMurmoViewController::defaultStatus(const std::string& fileName) {
  return "通过 @Lumra 分享了一个文件: \"" + fileName + "\", 欢迎大家下载分享！";
}

void ShareMurmoViewController::setStatusText() {
  // A missing file, or a file without a name, gives the status with an empty name between the
  // quotes.
  murmoContent->text = defaultStatus(file ? file->fileName.value_or("") : "");
  updateCount();
}

void ShareMurmoViewController::viewDidLoad() {
  // On a tablet the table takes a fixed 540 x 576 frame.
  if (UIDeviceIsPad()) tableView()->setFrame(CGRectMake(0, 0, 540, 576));
  navigationItem()->leftBarButtonItem = UIBarButtonItem::itemWithTitle(
      "取消", UIBarButtonItemStyleBordered, [this](UIBarButtonItem&) { back(); });
  if (UINavigationController* stack = navigationController()) {
    stack->setToolbarHidden(true, false);
  }
  setTitle("分享到YaxoMurmo");
  navigationItem()->rightBarButtonItem = UIBarButtonItem::itemWithTitle(
      "分享", UIBarButtonItemStyleBordered, [this](UIBarButtonItem&) { sendMurmo(); });
  // Written again now that file should be set and the send button exists, so updateCount can also
  // enable or disable that button.
  setStatusText();
  murmoContent->becomeFirstResponder();
}

bool ShareMurmoViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  // A tablet turns to every orientation; a phone stays in portrait.
  return UIDeviceIsPad() || orientation == UIInterfaceOrientationPortrait;
}

std::shared_ptr<UITableViewCell> ShareMurmoViewController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath) {
  // The cell is made on every call, and the same three views are added to each cell this returns.
  std::shared_ptr<UITableViewCell> cell =
      ComposerTextCell(table, kRowHeight, UIDeviceIsPad(), *murmoContent);
  const CGRect text = murmoContent->frame();
  const CGFloat below = text.size.height + 10;
  thumbtack->setFrame(
      CGRectMake(10, below, thumbtack->frame().size.width, thumbtack->frame().size.height));
  numberLabel_->setFrame(CGRectMake(10, below, text.size.width - 20, 20));
  for (const auto& view :
       std::initializer_list<std::shared_ptr<UIView>>{murmoContent, thumbtack, numberLabel_}) {
    cell->contentView()->addSubview(view);
  }
  return cell;
}

void ShareMurmoViewController::updateCount() {
  // Before the view loads there is no send button yet, so nullptr is passed and only the label
  // changes.
  std::shared_ptr<UIBarButtonItem> send =
      isViewLoaded() ? navigationItem()->rightBarButtonItem : nullptr;
  ShowCharactersLeft(*numberLabel_, send, murmoContent->text, kMaxLength);
}

void ShareMurmoViewController::textViewDidChange(UITextView&) { updateCount(); }

void ShareMurmoViewController::fatchLocation() {
  // With no location attached, a tap only starts the updates; the pin turns blue when the first
  // position arrives, not here.
  if (!locationFlag_) {
    locationManager_->startUpdatingLocation();
    return;
  }
  locationManager_->stopUpdatingLocation();
  thumbtack->setImage(UIImage::imageNamed(kMurmoPinGray), UIControlStateNormal);
  locationFlag_ = false;
  // Zeroing both coordinates makes sendMurmo leave the location out.
  lat_ = 0;
  long_ = 0;
}

void ShareMurmoViewController::locationManagerDidUpdateToLocationFromLocation(
    CLLocationManager&, const CLLocation& newLocation, const std::optional<CLLocation>&) {
  // Each update overwrites the last, and updates run until the pin is tapped again or the screen
  // goes, so the post carries the latest position.
  lat_ = static_cast<float>(newLocation.coordinate().latitude);
  long_ = static_cast<float>(newLocation.coordinate().longitude);
  thumbtack->setImage(UIImage::imageNamed(kMurmoPinBlue), UIControlStateNormal);
  locationFlag_ = true;
}

void ShareMurmoViewController::locationManagerDidFailWithError(CLLocationManager&, const Error&) {
  // strtod reads the leading number, so "6.1.4" gives 6.1 and picks the text that names the
  // privacy settings; an unreadable version gives 0 and the older path.
  const double version = std::strtod(UIDevice::currentDevice().systemVersion().c_str(), nullptr);
  const std::string message =
      version >= 6 ? "为了保证定位服务能正常使用, 请在[设置]->[隐私]->[定位服务]->[Lumra], "
                     "打开定位服务"
                   : "请在[设置]->[定位服务]->[Lumra], 打开定位服务";
  // The alert has no delegate and only informs; the pin keeps its current state.
  auto alert = std::make_shared<UIAlertView>("定位服务不可用", message, nullptr,
                                             std::optional<std::string>("确定"));
  alert->show();
}

void ShareMurmoViewController::sendMurmo() {
  const std::string& text = murmoContent->text;
  if (IsBlankText(text)) {
    Static::alertTitle("", "Murmo内容不能为空");
    return;
  }
  // The count is in UTF-16 units, to match kMaxLength, and covers only the typed text; the link
  // added below is not counted.
  if (static_cast<long>(UTF16Length(text)) > kMaxLength) {
    Static::alertTitle("", "Murmo内容不能大于80个字符");
    return;
  }
  // The link follows after one space; with no link set, the status ends in that space.
  LumraEngine::Params params{{"status", text + " " + shareURL.value_or("")}};
  // Both coordinates must be nonzero: a position with either one exactly zero is posted without a
  // location.
  if (lat_ != 0 && long_ != 0) {
    params["lat"] = murmoDegrees(lat_);
    params["long"] = murmoDegrees(long_);
  }
  // One engine serves every post of the screen: a new post drops the one in flight, and the
  // repeat after a new sign-in runs inside this engine's own callback.
  if (!sendMurmoEngine_) {
    sendMurmoEngine_ = std::make_unique<LumraEngine>();
    sendMurmoEngine_->delegate = this;
  }
  sendMurmoEngine_->loadRequestWithApiNameParamsUseCache(LumraApiMurmoStatusesUpdate, params,
                                                         false);
}

void ShareMurmoViewController::back() {
  // Inside a navigation controller the whole stack is dismissed; without one the screen dismisses
  // itself.
  if (UINavigationController* stack = navigationController()) {
    stack->dismissModalViewControllerAnimated(true);
  } else {
    dismissModalViewControllerAnimated(true);
  }
}

UIView* ShareMurmoViewController::panelHost() {
  // Panels cover the navigation controller's view when there is one, so they also cover its bar;
  // otherwise they cover the table's own view.
  if (UINavigationController* stack = navigationController()) return stack->view().get();
  return view().get();
}

void ShareMurmoViewController::engineDidStartRequest(LumraEngine& engine) {
  // First hides any spinner left from a sign-in that came before this request. Only the status
  // update gets a new spinner, and the keyboard goes down so it does not hide the panel.
  hudHide();
  if (engine.apiName != LumraApiMurmoStatusesUpdate) return;
  murmoContent->resignFirstResponder();
  hudTurn("正在分享到Murmo");
}

void ShareMurmoViewController::engineRequestDidSucceedWithResult(LumraEngine& engine,
                                                                 const Value& result) {
  hudHide();
  if (engine.apiName != LumraApiMurmoStatusesUpdate) return;
  // Success needs a dictionary answer without "error_code"; hudSuccess then closes the screen
  // after its delay.
  if (result.isDictionary() && !result.dictionary()->contains("error_code")) {
    hudSuccess("分享成功");
  } else {
    // The microblog refused the status: say so rather than leave the user guessing.
    hudFail("发送失败");
  }
}

void ShareMurmoViewController::engineRequestDidFailWithError(LumraEngine& engine,
                                                             const Error& error) {
  hudHide();
  if (engine.apiName != LumraApiMurmoStatusesUpdate) return;
  // Client errors and codes under 100 read as no network. For server errors the service's err_code
  // picks the text, and an error of any other code only hides the spinner.
  if (error.code == LumraSDKErrorClient || error.code < 100) {
    hudFail("分享失败, 网络链接不可用");
  } else if (error.code == LumraSDKErrorServer) {
    const std::int64_t errCode = error.userInfo["err_code"].int64Value();
    if (errCode == 20019) {
      hudFail("Murmo内容重复");
    } else if (errCode == 10013) {
      hudFail("您尚未开通YaxoMurmo服务");
    } else {
      hudFail("发送失败");
    }
  }
}

bool ShareMurmoViewController::engineAuthorizeExpired(LumraEngine& engine) {
  // Signs in on the same engine that failed; engineDidLogIn below then posts again.
  engine.logIn();
  return true;
}

void ShareMurmoViewController::engineDidStartLogIn(LumraEngine&) { hudTurn("正在重新登录"); }

void ShareMurmoViewController::engineDidLogIn(LumraEngine&) {
  // Hides the sign-in spinner at once. sendMurmo rebuilds the status from the text view, so edits
  // made meanwhile are posted.
  if (hud()) hud()->hide(false);
  sendMurmo();
}

void ShareMurmoViewController::engineDidFailToLogInWithError(LumraEngine&, const Error*) {
  // A failed sign-in hands over to the app's login screen; the composer stays open with its text.
  AppDelegate::sharedAppDelegate().presentLoginViewController();
}

}  // namespace lumra
