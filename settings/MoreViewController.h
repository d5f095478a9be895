#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "core/MBProgressHUD.h"
#include "core/MBProgressHUDDelegate.h"
#include "core/MBProgressHUDResult.h"
#include "foundation/ASIHTTPRequestDelegate.h"
#include "platform/Foundation/NSURLConnection.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UITableViewController.h"
#include "settings/MoreScreen.h"
#include "settings/MoreTableHeaderView.h"
#include "settings/UpdateCheck.h"
#include "settings/UpdateCheckDelegate.h"

namespace lumra {

class ASIHTTPRequest;
class UIActivityIndicatorView;
class UIImage;
class UILabel;

// The application's review page in the store, which the rating row opens.
inline constexpr SettingKey kStoreReviewURLSetting{
    "more.store_review_url",
    "itms-apps://itunes.apple.com/WebObjects/MZStore.woa/wa/"
    "viewContentsUserReviews?type=Purple+Software&id=480000000",
    false};
// The service's official microblog account, which the follow request (API 35) names.
inline constexpr SettingKey kOfficialMurmoAccountSetting{"more.official_murmo_uid", "2000200",
                                                         false};

// The More tab (the fifth tab's root): the signed-in account at the top (avatar, name, used and
// total space, the daily check-in), the service's task banner, the rows of the account tools
// (contacts backup, Wi-Fi transfer, passcode lock, cache clearing, feedback, store rating, help,
// version check), sign-out at the bottom, and "锁定" in the navigation bar. Result panels show
// only while the tab is on screen. Main thread only.
class MoreViewController : public UITableViewController,
                           public MoreScreen,
                           public LumraEngineDelegate,
                           public MBProgressHUDDelegate,
                           public UpdateCheckDelegate,
                           public ASIHTTPRequestDelegate,
                           public NSURLConnectionDelegate,
                           public UIAlertViewDelegate {
 public:
  static constexpr long kLogoutAlertTag = 10007;
  static constexpr long kClearCacheAlertTag = 10008;
  static constexpr long kFollowAlertTag = 10012;
  // The service of the cached banner pictures in the reply cache.
  static constexpr const char* kBannerCacheService = "URLImage";
  static constexpr const char* kFailImage = kMBProgressHUDFailureImage;
  static constexpr const char* kSuccessImage = kMBProgressHUDSuccessImage;

  MoreViewController();
  ~MoreViewController() override;
  const char* className() const override { return "MoreViewController"; }

  // Whether the More tab is on screen (from viewWillAppear to viewDidDisappear, and not after
  // the contacts row was tapped). Result panels show only then.
  static bool isMoreShowing();
  // Whether the quota was asked once in this run (later appearances may use the reply cache).
  static bool quotaLoadedOnce();
  // Test hook: both flags back to false.
  static void resetForTesting();

  // The table (the screen's view) and its account header.
  UITableView* tableview = nullptr;
  std::shared_ptr<MoreTableHeaderView> headerView;
  std::shared_ptr<UILabel> cachLabel;
  // API 3; APIs 17, 18 and 19; API 28; API 35. Null after sign-out, until the tab is rebuilt.
  std::unique_ptr<LumraEngine> getQuotaEngine;
  std::unique_ptr<LumraEngine> checkInEngine;
  std::unique_ptr<LumraEngine> userInfoEngine;
  std::unique_ptr<LumraEngine> followEngine;
  // The last check-in's "data": the space won in MB and the luck stars.
  Value::Array checkInData;
  std::shared_ptr<UIActivityIndicatorView> indicatorView;
  // Today's check-in is known to be done, on checkDate ("yyyy-MM-dd").
  bool checkFlag = false;
  std::string checkDate;
  Data imageDatas;
  bool imageDown = false;
  std::unique_ptr<UpdateCheck> updateCheck;
  std::optional<std::string> murmoName;
  // Seconds since 1970 when the screen appeared; 0 when not measuring.
  double timePassedMs = 0;
  std::shared_ptr<MBProgressHUD> hud;
  std::shared_ptr<UIImage> adImage;

  // MoreScreen: API 3 past the reply cache.
  void refreshQuota() override;
  // The quota, the check-in state and the microblog profile again.
  void viewDidAppearTodo();
  // API 17 unless today's check-in is known to be done.
  void getCheckInInfo();
  // The check-in button's two actions: API 18, and API 19 with the check-in's text.
  void checkIn();
  void checkInSendMurmo();
  // "锁定": locks the application now.
  void passcodeLock();
  // The sign-out button: asks first.
  void presentLogoutAlertView();
  // Signs out: stops the screen's calls, clears the user's passcode, deletes the account, shows
  // the sign-in screen and resets the tabs.
  void logout();
  // The cache row's worker: clears the caches, then pauses a second so the panel is seen.
  static void clearCache();
  void freshCachLabel(const std::string& text);
  // The page the banner opens (when the service named one).
  void openTaskPage();
  // "yyyy-MM-dd" of now, in the device's time zone.
  static std::string today();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  long numberOfSectionsInTableView(UITableView&) override { return 4; }
  long tableViewNumberOfRowsInSection(UITableView&, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                  NSIndexPath indexPath) override;
  void tableViewDidSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView&, long section) override;
  std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView&, long section) override;
  std::optional<CGFloat> tableViewHeightForFooterInSection(UITableView&, long) override {
    return 1;
  }

  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineDidFailToLogInWithError(LumraEngine& engine, const Error* error) override;

  void hudWasHidden(MBProgressHUD& hidden) override;

  void hasNewVersion() override;
  void noNewVersion() override;
  void checkFailed(const std::string& message) override;

  bool respondsToSelector(ASISelector selector) const override;
  void requestFinished(ASIHTTPRequest& request) override;

  void connectionDidReceiveResponse(NSURLConnection& connection,
                                    const NSHTTPURLResponse& response) override;
  void connectionDidReceiveData(NSURLConnection& connection, const Data& data) override;
  void connectionDidFinishLoading(NSURLConnection& connection) override;

  void alertViewClickedButtonAtIndex(UIAlertView& alertView, long buttonIndex) override;

  // The banner header's height: the banner view's, 300 x h / w + 20 for an image w x h.
  static CGFloat bannerHeight(CGSize imageSize);
  // Whether a server-given picture address may be fetched: http or https only.
  static bool isFetchableURL(const std::string& url);

 private:
  void answerQuota(const Value& result);
  void answerCheckInInfo(const Value& result);
  void answerCheckIn(const Value& result);
  void answerSendMurmo(const Value& result);
  void answerProfile(const Value& result);
  void failCheckIn(int apiName, const Error& error);
  // A result panel with `image`, hidden after `delay` seconds; only while the tab shows.
  void showPanel(const std::string& image, const std::string& label, const std::string& details,
                 TimeInterval delay);
  // A new panel over the screen, current from now on.
  std::shared_ptr<MBProgressHUD> newPanel();
  void startBannerDownload(const std::string& url);
  void showAlert(const std::string& message, const std::vector<std::string>& buttons,
                 const std::string& cancel, long tag);
  static bool isPad();

  std::shared_ptr<UIBarButtonItem> lockButton_;
  std::shared_ptr<ASIHTTPRequest> bannerRequest_;
  std::shared_ptr<NSURLConnection> avatarConnection_;
  std::weak_ptr<UIAlertView> alert_;
  std::vector<std::weak_ptr<MBProgressHUD>> panels_;
};

}  // namespace lumra
