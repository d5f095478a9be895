#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NSURLRequest.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIScrollView.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

class UIWebView;

// The kinds of document a web view shows (extensions, comma-separated): a file URL of another
// kind, or of no file, fails to load.
inline constexpr SettingKey kWebViewShownTypes{
    "webview.shown_types", "html,htm,txt,pdf,rtf,doc,docx,xls,xlsx,ppt,pptx,key,numbers,pages",
    false};
// "1" leaves every load running until a test ends it (simulateFinishLoad / simulateFailLoad).
inline constexpr SettingKey kWebViewManualLoads{"webview.manual_loads", "0", false};

enum UIWebViewNavigationType {
  UIWebViewNavigationTypeLinkClicked = 0,
  UIWebViewNavigationTypeFormSubmitted = 1,
  UIWebViewNavigationTypeBackForward = 2,
  UIWebViewNavigationTypeReload = 3,
  UIWebViewNavigationTypeFormResubmitted = 4,
  UIWebViewNavigationTypeOther = 5,
};

class UIWebViewDelegate {
 public:
  virtual ~UIWebViewDelegate() = default;
  // Whether the page may load the URL; unanswered means yes.
  virtual bool webViewShouldStartLoadWithRequestNavigationType(UIWebView&, const NSURL&,
                                                               UIWebViewNavigationType) {
    return true;
  }
  // The same with the URL of the navigation's main document: the page shown in the view when
  // the page itself navigates (a link, a form, a script), the loaded URL itself when the app
  // loads a request. Unanswered, the plain form above decides.
  virtual bool webViewShouldStartLoadWithRequestMainDocumentURLNavigationType(
      UIWebView& webView, const NSURL& url, const NSURL& /*mainDocumentURL*/,
      UIWebViewNavigationType type) {
    return webViewShouldStartLoadWithRequestNavigationType(webView, url, type);
  }
  virtual void webViewDidStartLoad(UIWebView&) {}
  virtual void webViewDidFinishLoad(UIWebView&) {}
  virtual void webViewDidFailLoadWithError(UIWebView&, const Error&) {}
};

// A web page view. Headless it renders nothing: it records what it was asked to load and to
// evaluate, and tests drive the page's side (a link followed, a load finishing or failing). A
// file URL's load ends by itself on a later turn of the main loop: it finishes when the file
// exists and its kind is one of kWebViewShownTypes, else it fails (unless loads are manual).
// A URL of a scheme no page loads from (not http, https, file, about or data) leaves the page as
// it is and fails on a later turn.
class UIWebView : public UIView {
 public:
  explicit UIWebView(CGRect frame = CGRectZero);
  const char* className() const override { return "UIWebView"; }

  // Not owned.
  UIWebViewDelegate* delegate = nullptr;
  bool scalesPageToFit = false;
  unsigned dataDetectorTypes = 0;

  std::shared_ptr<UIScrollView> scrollView() const { return scrollView_; }
  // The URL of the current (or last) load.
  std::optional<NSURL> request() const { return request_; }
  bool isLoading() const { return loading_; }

  // Asks the delegate (navigation type Other) and, when allowed, starts loading.
  void loadRequest(const NSURL& url);
  // The same, keeping the request's cache policy and time-out (lastURLRequest).
  void loadRequest(const NSURLRequest& request);
  // The last request handed to loadRequest, with its cache policy and time-out.
  const std::optional<NSURLRequest>& lastURLRequest() const { return lastURLRequest_; }
  void loadHTMLString(const std::string& html, std::optional<NSURL> baseURL);
  void stopLoading();
  void reload();
  // Every URL handed to loadRequest, and every HTML string loaded, in order.
  const std::vector<std::string>& loadedRequests() const { return loadedRequests_; }
  const std::vector<std::string>& loadedHTMLStrings() const { return loadedHTML_; }

  // Records the script and answers what the test set for it ("" otherwise).
  std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  void setJavaScriptAnswer(const std::string& script, std::string answer);

  // The page's side, for tests: a navigation the page starts (asks the delegate; returns its
  // answer and starts the load when allowed), and the end of the current load.
  bool simulateNavigation(const NSURL& url, UIWebViewNavigationType type);
  void simulateFinishLoad();
  void simulateFailLoad(const Error& error);

 private:
  void startLoad(const NSURL& url);
  void endFileLoad(std::uint64_t serial);

 public:
  // The file, the state of its load and the last script.
  std::vector<std::string> dumpAttributes() const override;

 private:
  enum class LoadState { kNone, kLoading, kFinished, kFailed };
  LoadState state_ = LoadState::kNone;
  std::uint64_t loadSerial_ = 0;

  std::shared_ptr<UIScrollView> scrollView_;
  std::optional<NSURL> request_;
  std::optional<NSURLRequest> lastURLRequest_;
  bool loading_ = false;
  std::vector<std::string> loadedRequests_;
  std::vector<std::string> loadedHTML_;
  std::vector<std::string> scripts_;
  std::map<std::string, std::string> answers_;
};

}  // namespace lumra
