/*
 * Simulates a web view without rendering anything. loadRequest and simulateNavigation ask the
 * delegate first; startLoad then records the URL, takes a new load serial and tells the delegate
 * the load began. A file URL is finished or failed by endFileLoad on a later main-loop turn, after
 * checking the file and its extension against a setting. A URL of another scheme fails on a later
 * turn and leaves the shown page as it was. The serial lets a queued ending be ignored once a
 * newer load has begun, and scripts are recorded and answered from a table that tests fill.
 */
#include "platform/UIKit/UIWebView.h"

#include <cctype>
#include <filesystem>
#include <sstream>

#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/SecretRedaction.h"

namespace lumra {
namespace {

// Entries are compared exactly as written, so the setting must list them lowercase and without
// spaces; "Page.HTML" gives "html", which matches "html". A file without an extension is never
// shown.
bool webViewShowsKind(const std::string& extension) {
  const std::string lowered = ASCIILowercase(extension);
  if (lowered.empty()) return false;
  std::stringstream kinds(Settings::value(kWebViewShownTypes));
  for (std::string kind; std::getline(kinds, kind, ',');) {
    if (kind == lowered) return true;
  }
  return false;
}

// The schemes a page can be loaded from; anything else ("native", "mailto") loads nothing.
bool webViewLoadsScheme(const NSURL& url) {
  // The scheme is lowercased, so "HTTPS" passes, and a URL without a scheme is treated as "",
  // which loads nothing.
  const std::string scheme = ASCIILowercase(url.scheme().value_or(""));
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "about" ||
         scheme == "data";
}

}  // namespace

UIWebView::UIWebView(CGRect frame)
    : UIView(frame), scrollView_(std::make_shared<UIScrollView>(bounds())) {
  scrollView_->autoresizingMask =
      UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  addSubview(scrollView_);
}

void UIWebView::startLoad(const NSURL& url) {
  // This is rejected before request_, loading_ or the serial change, so the shown page and any
  // pending file ending stay as they were.
  if (!webViewLoadsScheme(url)) {
    // The page shown stays; the delegate hears of the failed load on a later turn.
    std::weak_ptr<UIView> weak = weak_from_this();
    performOnMainThread(
        [weak] {
          auto view = std::static_pointer_cast<UIWebView>(weak.lock());
          if (!view || !view->delegate) return;
          view->delegate->webViewDidFailLoadWithError(
              *view,
              Error("NSURLErrorDomain", -1002,
                    Value::Dictionary{{"NSLocalizedDescription", Value("unsupported URL")}}));
        },
        false);
    return;
  }
  request_ = url;
  loading_ = true;
  state_ = LoadState::kLoading;
  // Each started load gets a new serial, and a queued endFileLoad carrying an older one does
  // nothing.
  const std::uint64_t serial = ++loadSerial_;
  if (delegate) delegate->webViewDidStartLoad(*this);
  // Non-file URLs, and every load while manual loads are set, stay loading until a test calls
  // simulateFinishLoad or simulateFailLoad.
  if (!url.isFileURL() || Settings::boolValue(kWebViewManualLoads)) return;
  std::weak_ptr<UIView> weak = weak_from_this();
  performOnMainThread(
      [weak, serial] {
        if (auto view = std::static_pointer_cast<UIWebView>(weak.lock())) view->endFileLoad(serial);
      },
      false);
}

void UIWebView::endFileLoad(std::uint64_t serial) {
  // The ending is stale when a newer load began, stopLoading ran, or no URL remains
  // (loadHTMLString without a base URL clears it and also bumps the serial).
  if (serial != loadSerial_ || !loading_ || !request_) return;
  const std::string path = request_->path().value_or("");
  // The error_code overload makes a missing or unreadable path count as not a regular file instead
  // of throwing.
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error) &&
      webViewShowsKind(request_->pathExtension())) {
    simulateFinishLoad();
    return;
  }
  simulateFailLoad(
      Error("WebKitErrorDomain", 102,
            Value::Dictionary{{"NSLocalizedDescription", Value("Frame load interrupted")}}));
}

std::vector<std::string> UIWebView::dumpAttributes() const {
  std::vector<std::string> facts;
  if (request_) {
    // File URLs list only their last component; other URLs pass through RedactSecretValues before
    // being listed.
    facts.push_back("file=" + (request_->isFileURL() ? request_->lastPathComponent()
                                                     : RedactSecretValues(
                                                           request_->absoluteString())));
  }
  switch (state_) {
    case LoadState::kLoading:
      facts.push_back("loading");
      break;
    case LoadState::kFinished:
      facts.push_back("loaded");
      break;
    case LoadState::kFailed:
      facts.push_back("failed");
      break;
    case LoadState::kNone:
      break;
  }
  if (!scripts_.empty()) facts.push_back("script=" + scripts_.back());
  return facts;
}

void UIWebView::loadRequest(const NSURL& url) { loadRequest(NSURLRequest(url)); }

void UIWebView::loadRequest(const NSURLRequest& request) {
  const NSURL& url = request.URL;
  // This is recorded before the delegate is asked, so refused requests also appear in
  // loadedRequests.
  loadedRequests_.push_back(url.absoluteString());
  lastURLRequest_ = request;
  if (delegate && !delegate->webViewShouldStartLoadWithRequestMainDocumentURLNavigationType(
                      *this, url, url, UIWebViewNavigationTypeOther)) {
    return;
  }
  startLoad(url);
}

void UIWebView::loadHTMLString(const std::string& html, std::optional<NSURL> baseURL) {
  // Nothing ends an HTML load by itself; it stays loading until a test ends it. The serial bump
  // voids any queued file ending.
  loadedHTML_.push_back(html);
  request_ = std::move(baseURL);
  loading_ = true;
  state_ = LoadState::kLoading;
  ++loadSerial_;
  if (delegate) delegate->webViewDidStartLoad(*this);
}

void UIWebView::stopLoading() {
  // Stopping after a finish or failure keeps "loaded" or "failed" in the dump.
  if (loading_) state_ = LoadState::kNone;
  loading_ = false;
}

void UIWebView::reload() {
  // The delegate is asked again with type Reload, the current URL serving as both URL and main
  // document.
  if (request_) simulateNavigation(*request_, UIWebViewNavigationTypeReload);
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
  scripts_.push_back(script);
  auto it = answers_.find(script);
  // An unset script answers "", and every call is recorded, repeats included.
  return it == answers_.end() ? "" : it->second;
}

void UIWebView::setJavaScriptAnswer(const std::string& script, std::string answer) {
  answers_[script] = std::move(answer);
}

bool UIWebView::simulateNavigation(const NSURL& url, UIWebViewNavigationType type) {
  // A navigation the page starts belongs to the page shown; with none yet it opens a new one.
  const NSURL mainDocument = request_.value_or(url);
  if (delegate && !delegate->webViewShouldStartLoadWithRequestMainDocumentURLNavigationType(
                      *this, url, mainDocument, type)) {
    return false;
  }
  startLoad(url);
  return true;
}

void UIWebView::simulateFinishLoad() {
  // Only a running load ends, so the delegate hears at most one ending per load, and none after
  // stopLoading.
  if (!loading_) return;
  loading_ = false;
  state_ = LoadState::kFinished;
  if (delegate) delegate->webViewDidFinishLoad(*this);
}

void UIWebView::simulateFailLoad(const Error& error) {
  if (!loading_) return;
  loading_ = false;
  state_ = LoadState::kFailed;
  if (delegate) delegate->webViewDidFailLoadWithError(*this, error);
}

}  // namespace lumra
