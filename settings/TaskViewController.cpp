/*
 * Shows the More tab banner's link page in a bridged web view, adding the account's access token
 * to the address only when it is an https page on a listed service host. viewDidLoad sets up the
 * close and refresh buttons and starts the first load. The web view callbacks turn refresh off
 * while a load runs and back on after it finishes or fails, and they set the title from the page.
 * When the page reports an expired token, the engine signs in at most once per visit and
 * engineDidLogIn reloads the page. A reported finished task refreshes the tab bar's task
 * information, the quota and the More table.
 */
#include "settings/TaskViewController.h"

#include <cctype>
#include <sstream>

#include "core/AppDelegate.h"
#include "core/LumraUtil.h"
#include "core/MainViewController.h"
#include "core/Static.h"
#include "foundation/LumraEncode.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NSURLRequest.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UIWindow.h"
#include "settings/MoreScreen.h"

namespace lumra {
namespace {

// A load the web view gave up because another replaced it or it was stopped: not a failure the
// user needs to see.
constexpr const char* kTaskCancelledDomain = "NSURLErrorDomain";
constexpr long kTaskCancelledCode = -999;

// The address of the bundled html/error.html as a file URL string, or nullopt when the bundle
// lacks it; a failed load then just ends without an error page.
std::optional<std::string> taskErrorPageURL() {
  std::optional<std::string> path = NSBundle::mainBundle()->pathForResource("html/error", "html");
  if (!path) return std::nullopt;
  std::optional<NSURL> url = NSURL::fileURLWithPath(*path);
  if (!url) return std::nullopt;
  return url->absoluteString();
}

// Null when the app delegate holds no main view controller; every caller checks it.
MainViewController* taskMainTabBar() {
  return AppDelegate::sharedAppDelegate().mainViewController.get();
}

}  // namespace

TaskViewController::TaskViewController() : engine(std::make_unique<LumraEngine>()) {
  engine->delegate = this;
  // These handlers answer the page's native links; isOwnPage decides which main documents count as
  // the service's own pages.
  addBridgeHandler("taskFinish", [this](const auto& args) { taskFinish(args); });
  addBridgeHandler("invalidToken", [this](const auto& args) { invalidToken(args); });
}

TaskViewController::~TaskViewController() { engine->delegate = nullptr; }

bool TaskViewController::isServiceURL(const std::string& url) {
  std::optional<NSURL> parsed = NSURL::URLWithString(url);
  // An unparsable URL or any scheme other than https (compared case-insensitively) is refused, so
  // a plain-http page on a listed host never gets the token.
  if (!parsed || ASCIILowercase(parsed->scheme().value_or("")) != "https") return false;
  const std::string host = ASCIILowercase(parsed->host().value_or(""));
  if (host.empty()) return false;
  std::string hosts = Settings::value(kServiceHostsSetting);
  // With no hosts configured, only the host of the API base URL is accepted; if that does not
  // parse either, the list is empty and every URL is refused.
  if (hosts.empty()) {
    std::optional<NSURL> base = NSURL::URLWithString(LumraUtil::apiBaseURL());
    hosts = base ? base->host().value_or("") : "";
  }
  std::stringstream list(hosts);
  // Each comma-separated entry is trimmed of spaces and compared without case: with hosts "a.com,
  // B.com" and host "b.com", the entry " B.com" trims to "B.com", lowercases to "b.com" and
  // matches.
  for (std::string entry; std::getline(list, entry, ',');) {
    const std::size_t first = entry.find_first_not_of(' ');
    const std::size_t last = entry.find_last_not_of(' ');
    // Empty or all-space entries, as in "a.com,,b.com", are skipped.
    if (first == std::string::npos) continue;
    if (ASCIILowercase(entry.substr(first, last - first + 1)) == host) return true;
  }
  return false;
}

std::string TaskViewController::requestURLFor(const std::string& linkURL,
                                              const std::optional<std::string>& accessToken) {
  // The token names the user to whoever serves the page: only the service's own pages get it.
  if (!accessToken || !isServiceURL(linkURL)) return linkURL;
  std::optional<NSURL> parsed = NSURL::URLWithString(linkURL);
  const std::size_t hash = linkURL.find('#');
  const std::string beforeFragment = linkURL.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? "" : linkURL.substr(hash);
  const char* joiner = parsed && parsed->query() ? "&" : "?";
  return beforeFragment + joiner + "token=" + LumraEncode::URLEncodedString(*accessToken) +
         fragment;
}

std::optional<std::string> TaskViewController::requestURL() const {
  MainViewController* tabBar = taskMainTabBar();
  if (!tabBar || !tabBar->linkURL) return std::nullopt;
  return requestURLFor(*tabBar->linkURL, AppDelegate::sharedAppDelegate().accessToken());
}

bool TaskViewController::isOwnPage(const std::string& mainDocumentURL) const {
  return isServiceURL(mainDocumentURL);
}

void TaskViewController::viewDidLoad() {
  BridgeViewController::viewDidLoad();
  setTitle(kLoadingTitle);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The buttons hold only a weak reference, so they do not keep the page alive; a tap after the
  // page is gone does nothing.
  auto self = [weak] { return std::static_pointer_cast<TaskViewController>(weak.lock()); };
  navigationItem()->leftBarButtonItem =
      UIBarButtonItem::itemWithTitle("关闭", UIBarButtonItemStylePlain, [self](UIBarButtonItem&) {
        if (auto page = self()) page->dismiss();
      });
  navigationItem()->rightBarButtonItem = UIBarButtonItem::itemWithBarButtonSystemItem(
      UIBarButtonSystemItemRefresh, [self](UIBarButtonItem&) {
        if (auto page = self()) page->refresh();
      });
  loadPage();
}

void TaskViewController::viewWillAppear(bool animated) {
  BridgeViewController::viewWillAppear(animated);
  if (UINavigationController* stack = navigationController()) {
    stack->setNavigationBarHidden(false, false);
    Static::customizeNavigationController(*stack);
  }
  if (UIDeviceIsPad()) {
    // The page fills the sheet below its bar: 320 x 436 once the sheet has the phone's size,
    // which it may take only after this, so the page follows it by its mask.
    webView().setFrame(view()->bounds());
    return;
  }
  UIWindow* shown = view()->window();
  const CGFloat windowHeight =
      shown ? shown->bounds().size.height : UIScreen::mainScreen()->bounds().size.height;
  // The phone frame depends on the window height: a window 568 high gets a frame 504 high, and one
  // 480 high gets a frame 416 high.
  webView().setFrame(CGRectMake(0, 0, 320, windowHeight > 480 ? 504 : 416));
}

void TaskViewController::viewWillDisappear(bool animated) {
  BridgeViewController::viewWillDisappear(animated);
  if (UINavigationController* stack = navigationController()) {
    stack->setNavigationBarHidden(true, false);
  }
  // A running load is stopped when the page leaves, so it does not keep going while the page is
  // hidden.
  webView().stopLoading();
}

bool TaskViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return UIDeviceIsPad() || orientation == UIInterfaceOrientationPortrait;
}

void TaskViewController::dismiss() {
  // Whatever the page did, the banner and badges may have changed.
  if (MainViewController* tabBar = taskMainTabBar()) tabBar->loadTaskInfo();
  dismissViewControllerAnimated(true);
}

void TaskViewController::refresh() { reloadPage(true); }

void TaskViewController::reloadPage(bool byUser) {
  // A load already in progress is left alone; the refresh button is also disabled for as long as a
  // load runs.
  if (webView().isLoading()) return;
  // A user refresh starts a new visit, which may sign in again once.
  if (byUser) signedInThisVisit_ = false;
  webView().stopLoading();
  loadPage();
}

void TaskViewController::loadPage() {
  std::optional<std::string> address = requestURL();
  if (!address) {
    // Nothing to load: a pull must not stay in its loading state.
    stopLoading();
    return;
  }
  if (std::optional<NSURL> url = NSURL::URLWithString(*address)) {
    webView().loadRequest(NSURLRequest(*url, NSURLRequestUseProtocolCachePolicy, kPageTimeout));
  }
}

void TaskViewController::setRefreshEnabled(bool enabled) {
  if (std::shared_ptr<UIBarButtonItem> item = navigationItem()->rightBarButtonItem) {
    item->enabled = enabled;
  }
}

void TaskViewController::taskFinish(const std::map<std::string, std::string>&) {
  if (MainViewController* tabBar = taskMainTabBar()) tabBar->loadTaskInfo();
  if (moreViewController) moreViewController->refreshQuota();
  if (tableView) tableView->reloadData();
}

void TaskViewController::invalidToken(const std::map<std::string, std::string>&) {
  // The flag stays set until a user refresh, so a page that still rejects the new token after the
  // reload does not start another sign-in.
  if (signedInThisVisit_) return;
  signedInThisVisit_ = true;
  engine->logIn();
}

// Passing false keeps signedInThisVisit_ set, so the reload after a sign-in cannot lead to a
// second sign-in.
void TaskViewController::engineDidLogIn(LumraEngine&) { reloadPage(false); }

void TaskViewController::webViewDidStartLoad(UIWebView&) {
  setRefreshEnabled(false);
  setTitle(kLoadingTitle);
}

void TaskViewController::webViewDidFinishLoad(UIWebView& page) {
  stopLoading();
  setRefreshEnabled(true);
  // The title is read from the loaded document's own title, replacing "Loading...".
  setTitle(page.stringByEvaluatingJavaScriptFromString("document.title"));
}

void TaskViewController::webViewDidFailLoadWithError(UIWebView& page, const Error& error) {
  page.stopLoading();
  // A cancelled load (code -999) shows no error page.
  const bool cancelled = error.domain == kTaskCancelledDomain && error.code == kTaskCancelledCode;
  std::optional<std::string> errorPage = taskErrorPageURL();
  const std::string failed = page.request() ? page.request()->absoluteString() : "";
  // The error page failing too must not load itself again, or the two would loop.
  if (!cancelled && errorPage && failed != *errorPage) {
    if (std::optional<NSURL> url = NSURL::URLWithString(*errorPage)) {
      page.loadRequest(NSURLRequest(*url, NSURLRequestUseProtocolCachePolicy, kPageTimeout));
    }
  }
  // Both paths end the loading state and turn refresh back on, so the user can try again after any
  // failure.
  stopLoading();
  setRefreshEnabled(true);
}

}  // namespace lumra
