#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "platform/Foundation/Settings.h"
#include "share/BridgeViewController.h"

namespace lumra {

class MoreScreen;
class UITableView;

// The hosts of the service's own pages, comma-separated; empty means the disk API base's host.
// Only an https page on one of them gets the access token and may call the task page's handlers.
inline constexpr SettingKey kServiceHostsSetting{"service.hosts", "", false};

// The task page: the server-given link page of the More tab's banner, shown with the account's
// access token so that the page knows the user. The page reports a finished task (taskFinish)
// and an expired token (invalidToken) through native links. Presented modally in its own
// navigation controller; main thread only.
class TaskViewController : public BridgeViewController, public LumraEngineDelegate {
 public:
  static constexpr TimeInterval kPageTimeout = 20;
  static constexpr const char* kLoadingTitle = "Loading...";

  TaskViewController();
  ~TaskViewController() override;
  const char* className() const override { return "TaskViewController"; }

  // Only used to sign in again.
  std::unique_ptr<LumraEngine> engine;
  // The More tab's table and the More screen; not owned, they outlive the page.
  UITableView* tableView = nullptr;
  MoreScreen* moreViewController = nullptr;
  void setTableView(UITableView* table) { tableView = table; }
  void setMoreViewController(MoreScreen* screen) { moreViewController = screen; }

  // Whether `url` is an https address on one of the service's hosts (kServiceHostsSetting).
  static bool isServiceURL(const std::string& url);
  // `linkURL` with "token=" and the percent-encoded token added to its query ("&" after an
  // existing query, else "?", before any fragment); the link unchanged when it is not a service
  // URL or there is no token.
  static std::string requestURLFor(const std::string& linkURL,
                                   const std::optional<std::string>& accessToken);
  // The main tab bar's link URL with the signed-in account's token, read anew on every call;
  // nothing without a link.
  std::optional<std::string> requestURL() const;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  // Asks the main tab bar for new task information, then closes the page.
  void dismiss();
  // Loads the page again, unless a load is running.
  void refresh() override;

  // What the page reports.
  void taskFinish(const std::map<std::string, std::string>& args);
  void invalidToken(const std::map<std::string, std::string>& args);

  void webViewDidStartLoad(UIWebView& webView) override;
  void webViewDidFinishLoad(UIWebView& webView) override;
  void webViewDidFailLoadWithError(UIWebView& webView, const Error& error) override;

  void engineDidLogIn(LumraEngine& engine) override;

 protected:
  bool isOwnPage(const std::string& mainDocumentURL) const override;

 private:
  // Loads requestURL; `byUser` starts a new visit, which may sign in again once.
  void reloadPage(bool byUser);
  void loadPage();
  void setRefreshEnabled(bool enabled);

  // An expired token signs in once per visit: a page that keeps rejecting the new token must
  // not make the reload after each sign-in sign in again.
  bool signedInThisVisit_ = false;
};

}  // namespace lumra
