/*
 * Drives the reader's web view through its load cycle: viewDidLoad adds the spinner and starts the
 * download, downloadSuccess loads the fetched file, and the load callbacks start and stop the
 * spinner. Every navigation passes the should-start check, which turns the tap script's private
 * address into a bar toggle, hands clicked web and mail links to the system and lets only
 * loadsInPlace targets load. barHidden tracks the bars so each tap flips them.
 */
#include "browser/ReaderWebViewController.h"

#include "browser/BrowserSupport.h"
#include "core/File.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UINavigationController.h"

namespace lumra {
ReaderWebViewController::~ReaderWebViewController() {
  // The spinner exists only once viewDidLoad has run, so a controller destroyed before its view
  // loaded skips this.
  if (loadingDocView) loadingDocView->stopAnimation();
}

void ReaderWebViewController::viewDidLoad() {
  ReaderViewController::viewDidLoad();
  barHidden = false;
  // 24 by 24 points, 6 points in from the view's top-left corner.
  loadingDocView = std::make_shared<LoadingDocView>(CGRectMake(6, 6, 24, 24));
  view()->addSubview(loadingDocView);
  download();
}

void ReaderWebViewController::viewWillAppear(bool animated) {
  ReaderViewController::viewWillAppear(animated);
  ReaderViewController::updateFrame();
}

void ReaderWebViewController::downloadSuccess() {
  ReaderViewController::downloadSuccess();
  webViewLoad();
}

void ReaderWebViewController::webViewDidStartLoad(UIWebView&) {
  webView->hidden = false;
  loadingDocView->startAnimation();
}

void ReaderWebViewController::webViewDidFinishLoad(UIWebView& page) {
  // Run after every finished load, so each page, the bundle's text page included, reports still
  // taps through the private address.
  page.stringByEvaluatingJavaScriptFromString(kTapScript);
  loadingDocView->stopAnimation();
}

void ReaderWebViewController::webViewDidFailLoadWithError(UIWebView&, const Error&) {
  failTitleMessage("不支持此文件格式", "请尝试用第三方应用打开");
  loadingDocView->stopAnimation();
}

bool ReaderWebViewController::webViewShouldStartLoadWithRequestNavigationType(
    UIWebView&, const NSURL& url, UIWebViewNavigationType type) {
  const std::string& text = url.absoluteString();
  const std::size_t colon = text.find(':');
  // For "lumra:touch:tapped" the text before the first colon (index 5) is "lumra"; the next colon
  // is at 11, so substr(6, 5) is "touch" and the bars toggle. Any other lumra address is swallowed
  // too and never loads.
  if (colon != std::string::npos && text.substr(0, colon) == "lumra") {
    const std::size_t next = text.find(':', colon + 1);
    if (text.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1) ==
        "touch") {
      touchTapped();
    }
    return false;
  }
  // Lowercased, so "HTTPS" matches; a URL with no scheme compares as empty and falls through to
  // loadsInPlace.
  const std::string scheme = ASCIILowercase(url.scheme().value_or(""));
  if (scheme == "http" || scheme == "https" || scheme == "mailto") {
    // Only a user's click leaves the app; a script or redirect to these schemes is dropped without
    // opening anything.
    if (type == UIWebViewNavigationTypeLinkClicked) UIApplication::sharedApplication().openURL(url);
    return false;
  }
  return loadsInPlace(url);
}

bool ReaderWebViewController::loadsInPlace(const NSURL& url) const {
  if (url.absoluteString() == "about:blank") return true;
  if (!url.isFileURL()) return false;
  const std::optional<std::string> path = url.path();
  if (!path) return false;
  // The fetched file's cached copy may load; any other local path is refused unless it is the
  // bundle's text page.
  if (file && file->fileCachePath() == path) return true;
  return NSBundle::mainBundle()->pathForResource("html/text_reader", "html") == path;
}

void ReaderWebViewController::touchTapped() {
  // On a tablet taps never change the bars.
  if (BrowserSupport::onTablet()) return;
  if (barHidden) {
    showBar();
  } else {
    hiddenBar();
  }
}

void ReaderWebViewController::hiddenBar() {
  setBarsHidden(true);
  barHidden = true;
}

void ReaderWebViewController::showBar() {
  setBarsHidden(false);
  barHidden = false;
}

}  // namespace lumra
