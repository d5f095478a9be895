#include "platform/UIKit/UIWebView.h"

namespace lumra {

UIWebView::UIWebView(CGRect frame)
    : UIView(frame), scrollView_(std::make_shared<UIScrollView>(bounds())) {
  scrollView_->autoresizingMask =
      UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  addSubview(scrollView_);
}

void UIWebView::startLoad(const NSURL& url) {
  request_ = url;
  loading_ = true;
  if (delegate) delegate->webViewDidStartLoad(*this);
}

void UIWebView::loadRequest(const NSURL& url) {
  loadedRequests_.push_back(url.absoluteString());
  if (delegate && !delegate->webViewShouldStartLoadWithRequestNavigationType(
                      *this, url, UIWebViewNavigationTypeOther)) {
    return;
  }
  startLoad(url);
}

void UIWebView::loadHTMLString(const std::string& html, std::optional<NSURL> baseURL) {
  loadedHTML_.push_back(html);
  request_ = std::move(baseURL);
  loading_ = true;
  if (delegate) delegate->webViewDidStartLoad(*this);
}

void UIWebView::stopLoading() { loading_ = false; }

void UIWebView::reload() {
  if (request_) simulateNavigation(*request_, UIWebViewNavigationTypeReload);
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
  scripts_.push_back(script);
  auto it = answers_.find(script);
  return it == answers_.end() ? "" : it->second;
}

void UIWebView::setJavaScriptAnswer(const std::string& script, std::string answer) {
  answers_[script] = std::move(answer);
}

bool UIWebView::simulateNavigation(const NSURL& url, UIWebViewNavigationType type) {
  if (delegate && !delegate->webViewShouldStartLoadWithRequestNavigationType(*this, url, type)) {
    return false;
  }
  startLoad(url);
  return true;
}

void UIWebView::simulateFinishLoad() {
  if (!loading_) return;
  loading_ = false;
  if (delegate) delegate->webViewDidFinishLoad(*this);
}

void UIWebView::simulateFailLoad(const Error& error) {
  if (!loading_) return;
  loading_ = false;
  if (delegate) delegate->webViewDidFailLoadWithError(*this, error);
}

}  // namespace lumra
