#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/PullRefreshHeader.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIScrollView.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWebView.h"

namespace lumra {

// A native link of a page: the handler it names and its arguments.
struct NativeCall {
  std::string name;
  std::map<std::string, std::string> arguments;
};

// A screen that shows a web page, reloads it when the page is pulled down past its top, and lets
// its own page call the screen through native links ("native://<any host>/<name>?<query>").
// Only the handlers a subclass registers by name can be reached, and only from the screen's own
// page (isOwnPage): a native link from any other page is cancelled and calls nothing. A native
// link naming no handler is left to the web view. Main thread only.
class BridgeViewController : public UIViewController,
                             public UIScrollViewDelegate,
                             public UIWebViewDelegate {
 public:
  // The pull threshold and the height of the header.
  static constexpr CGFloat kRefreshHeaderHeight = PullRefreshHeader::kHeight;
  static constexpr TimeInterval kAnimationDuration = 0.3;
  // The base screen's refresh only returns the header to rest after this long.
  static constexpr TimeInterval kBaseRefreshDelay = 2.0;

  BridgeViewController();
  ~BridgeViewController() override;
  const char* className() const override { return "BridgeViewController"; }

  // The call a native link makes: nullopt for a URL whose scheme is not exactly "native". The
  // name is the path without its "/"s (the host is ignored). Each "&"-separated query part
  // holding "=" gives a key (as written) and a value (everything after the first "=", "+" as a
  // space, then percent-decoded); a later equal key wins, a part without "=" is skipped.
  static std::optional<NativeCall> nativeCallForURL(const NSURL& url);

  // The status texts: pull further, let go, loading.
  std::string textPull;
  std::string textRelease;
  std::string textLoading;

  std::shared_ptr<UIView> refreshHeaderView;
  std::shared_ptr<UILabel> refreshLabel;
  std::shared_ptr<UIImageView> refreshArrow;
  std::shared_ptr<UIActivityIndicatorView> refreshSpinner;
  bool isDragging = false;
  bool isLoading = false;

  UIWebView& webView();
  // The web view's scroll view, whose delegate this screen is while it lives.
  UIScrollView* scrollView() const { return scrollView_.get(); }

  void loadView() override;
  void viewDidLoad() override;

  void addPullToRefreshHeader();
  // Shows the loading state, then refresh.
  void startLoading();
  // Returns the header to rest.
  void stopLoading();
  // Reloads the page; here it only returns the header to rest after kBaseRefreshDelay.
  virtual void refresh();

  bool webViewShouldStartLoadWithRequestMainDocumentURLNavigationType(
      UIWebView& webView, const NSURL& url, const NSURL& mainDocumentURL,
      UIWebViewNavigationType type) override;

  // The pull header's scroll handling; every call is passed on first to the scroll view's
  // delegate from before the takeover.
  void scrollViewDidScroll(UIScrollView& scrollView) override;
  void scrollViewWillBeginDragging(UIScrollView& scrollView) override;
  void scrollViewDidEndDragging(UIScrollView& scrollView, bool willDecelerate) override;
  void scrollViewWillBeginDecelerating(UIScrollView& scrollView) override;
  void scrollViewDidEndDecelerating(UIScrollView& scrollView) override;
  void scrollViewDidEndScrollingAnimation(UIScrollView& scrollView) override;
  void scrollViewDidZoom(UIScrollView& scrollView) override;
  std::optional<bool> scrollViewShouldScrollToTop(UIScrollView& scrollView) override;
  void scrollViewDidScrollToTop(UIScrollView& scrollView) override;

 protected:
  using Handler = std::function<void(const std::map<std::string, std::string>&)>;
  // Makes `name` reachable from the own page.
  void addBridgeHandler(std::string name, Handler handler);
  // Whether native links of the page at `mainDocumentURL` may call handlers; none by default.
  virtual bool isOwnPage(const std::string& mainDocumentURL) const;

 private:
  void stopLoadingComplete();

  std::shared_ptr<UIWebView> webView_;
  std::shared_ptr<UIScrollView> scrollView_;
  // Not owned: the scroll view's delegate before the takeover.
  UIScrollViewDelegate* originalScrollViewDelegate_ = nullptr;
  std::map<std::string, Handler> handlers_;
};

}  // namespace lumra
