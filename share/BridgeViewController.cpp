/*
 * Shows a UIWebView whose scroll view this screen takes over as delegate, passing each scroll
 * callback on to the earlier delegate before its own pull-to-refresh handling. A drag released
 * past the header's height runs startLoading, which widens the top inset, shows the spinner and
 * calls refresh; the base refresh schedules stopLoading, which animates the header back and resets
 * it in a completion that holds only a weak reference. Navigation requests are parsed as native
 * calls, and a registered handler runs only when the main document is the screen's own page.
 */
#include "share/BridgeViewController.h"

#include <numbers>

#include "core/PullRefreshHeader.h"
#include "core/Static.h"
#include "foundation/NSString_Additions.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIImage.h"

namespace lumra {

BridgeViewController::BridgeViewController()
    : textPull("下拉更新数据"), textRelease("松开即可更新"), textLoading("正在更新数据 ...") {}

BridgeViewController::~BridgeViewController() {
  // The delegate is given back only while it is still this screen, so one set by other code stays.
  if (scrollView_ && scrollView_->delegate() == this) scrollView_->setDelegate(nullptr);
  if (webView_) {
    webView_->stopLoading();
    // Loading stops and the delegate is cleared, so a late web view callback does not reach a
    // destroyed screen.
    webView_->delegate = nullptr;
  }
}

std::optional<NativeCall> BridgeViewController::nativeCallForURL(const NSURL& url) {
  if (url.scheme() != "native") return std::nullopt;
  NativeCall call;
  // Every "/" in the path is dropped, not only the leading one: "/a/b" gives the name "ab".
  for (char c : url.path().value_or("")) {
    if (c != '/') call.name += c;
  }
  const std::string query = url.query().value_or("");
  std::size_t start = 0;
  // The empty check keeps an empty query from producing one empty part; "a=1&b&" gives parts
  // "a=1", "b" and "", of which only "a=1" has an "=".
  while (start <= query.size() && !query.empty()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(start, end - start);
    const std::size_t equals = part.find('=');
    if (equals != std::string::npos) {
      // A value that does not decode is dropped with its key: the page sent nothing usable.
      if (std::optional<std::string> value =
              NSString_Additions::stringByDecodingURLFormat(part.substr(equals + 1))) {
        // "=x" is stored under the empty key.
        call.arguments[part.substr(0, equals)] = std::move(*value);
      }
    }
    start = end + 1;
  }
  return call;
}

UIWebView& BridgeViewController::webView() {
  // view() loads the view on first use, and loadView creates webView_.
  if (!webView_) view();
  return *webView_;
}

void BridgeViewController::loadView() {
  // The base builds the root view first; the web view takes its bounds and resizes with it.
  UIViewController::loadView();
  std::shared_ptr<UIView> root = view();
  webView_ = std::make_shared<UIWebView>(root->bounds());
  webView_->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  webView_->delegate = this;
  Static::hideGradientBackground(*webView_);
  // Turns off automatic detection of links such as phone numbers in the page.
  webView_->dataDetectorTypes = 0;
  webView_->setBackgroundColor(UIColor::clearColor());
  scrollView_ = webView_->scrollView();
  // Kept before the takeover so every callback can be passed on to it.
  originalScrollViewDelegate_ = scrollView_->delegate();
  scrollView_->setDelegate(this);
  // Without the image the root keeps its background.
  if (std::shared_ptr<UIImage> pattern = UIImage::imageNamed("bg_user.png")) {
    root->setBackgroundColor(UIColor::colorWithPatternImage(*pattern));
  }
}

void BridgeViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  addPullToRefreshHeader();
  // The header goes into the web view's scroll view before the web view joins the view tree.
  view()->addSubview(webView_);
}

void BridgeViewController::addPullToRefreshHeader() {
  // Scroll handling checks refreshLabel, so scrolling before the header exists leaves it alone.
  refreshHeaderView = PullRefreshHeader::build(refreshLabel, refreshArrow, refreshSpinner);
  scrollView_->addSubview(refreshHeaderView);
}

void BridgeViewController::startLoading() {
  // Set first, so drags during the loading animation are not recorded.
  isLoading = true;
  UIView::animateWithDuration(kAnimationDuration, [&] {
    // The top inset keeps the header in view while loading.
    scrollView_->contentInset = UIEdgeInsetsMake(kRefreshHeaderHeight, 0, 0, 0);
    refreshLabel->text = textLoading;
    refreshArrow->hidden = true;
    refreshSpinner->startAnimating();
  });
  refresh();
}

void BridgeViewController::stopLoading() {
  isLoading = false;
  // Before the view is loaded only the flag changes.
  if (!scrollView_) return;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  UIView::animateWithDuration(
      kAnimationDuration,
      [&] {
        scrollView_->contentInset = UIEdgeInsetsZero;
        PullRefreshHeader::rotateArrow(*refreshArrow, 2 * std::numbers::pi);
      },
      [weak](bool) {
        if (auto self = std::static_pointer_cast<BridgeViewController>(weak.lock())) {
          self->stopLoadingComplete();
        }
      });
}

void BridgeViewController::stopLoadingComplete() {
  PullRefreshHeader::showRest(*refreshLabel, *refreshArrow, *refreshSpinner, textPull);
}

void BridgeViewController::refresh() {
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The timer holds only a weak reference; a screen gone by then gets no call.
  NSTimer::scheduledTimerWithTimeInterval(kBaseRefreshDelay, false, [weak](NSTimer&) {
    if (auto self = std::static_pointer_cast<BridgeViewController>(weak.lock())) {
      self->stopLoading();
    }
  });
}

void BridgeViewController::addBridgeHandler(std::string name, Handler handler) {
  // Registering the same name again replaces the earlier handler.
  handlers_[std::move(name)] = std::move(handler);
}

// By default no page is the screen's own, so no handler runs until a subclass overrides this.
bool BridgeViewController::isOwnPage(const std::string&) const { return false; }

bool BridgeViewController::webViewShouldStartLoadWithRequestMainDocumentURLNavigationType(
    UIWebView&, const NSURL& url, const NSURL& mainDocumentURL, UIWebViewNavigationType) {
  std::optional<NativeCall> call = nativeCallForURL(url);
  // Every URL that is not a native link loads normally.
  if (!call) return true;
  // Only the screen's own page speaks to it; any other page's native link goes nowhere.
  if (!isOwnPage(mainDocumentURL.absoluteString())) return false;
  auto handler = handlers_.find(call->name);
  // A native link that names no handler is left to the web view.
  if (handler == handlers_.end()) return true;
  // The handler may replace the page or the table: call a copy.
  Handler run = handler->second;
  run(call->arguments);
  // The native URL itself is never loaded once a handler has run.
  return false;
}

// ---- Scroll handling ----

void BridgeViewController::scrollViewWillBeginDragging(UIScrollView& scrollView) {
  // Passed on before the loading check, so the earlier delegate sees every event even while
  // loading.
  if (originalScrollViewDelegate_)
    originalScrollViewDelegate_->scrollViewWillBeginDragging(scrollView);
  // While loading, a new drag is not recorded, so letting go cannot start a second load.
  if (isLoading) return;
  isDragging = true;
}

void BridgeViewController::scrollViewDidScroll(UIScrollView& scrollView) {
  if (originalScrollViewDelegate_) originalScrollViewDelegate_->scrollViewDidScroll(scrollView);
  // Nothing to move before the header exists.
  if (!refreshLabel) return;
  PullRefreshHeader::followScroll(scrollView, isLoading, isDragging, *refreshLabel, *refreshArrow,
                                  textPull, textRelease);
}

void BridgeViewController::scrollViewDidEndDragging(UIScrollView& scrollView, bool willDecelerate) {
  if (originalScrollViewDelegate_) {
    originalScrollViewDelegate_->scrollViewDidEndDragging(scrollView, willDecelerate);
  }
  if (isLoading) return;
  isDragging = false;
  // Loading starts only when the drag ends at least the header's height above the top.
  if (scrollView.contentOffset().y <= -kRefreshHeaderHeight && refreshLabel) startLoading();
}

void BridgeViewController::scrollViewWillBeginDecelerating(UIScrollView& scrollView) {
  if (originalScrollViewDelegate_)
    originalScrollViewDelegate_->scrollViewWillBeginDecelerating(scrollView);
}

void BridgeViewController::scrollViewDidEndDecelerating(UIScrollView& scrollView) {
  if (originalScrollViewDelegate_)
    originalScrollViewDelegate_->scrollViewDidEndDecelerating(scrollView);
}

void BridgeViewController::scrollViewDidEndScrollingAnimation(UIScrollView& scrollView) {
  if (originalScrollViewDelegate_) {
    originalScrollViewDelegate_->scrollViewDidEndScrollingAnimation(scrollView);
  }
}

void BridgeViewController::scrollViewDidZoom(UIScrollView& scrollView) {
  if (originalScrollViewDelegate_) originalScrollViewDelegate_->scrollViewDidZoom(scrollView);
}

std::optional<bool> BridgeViewController::scrollViewShouldScrollToTop(UIScrollView& scrollView) {
  if (originalScrollViewDelegate_) {
    if (std::optional<bool> answer =
            originalScrollViewDelegate_->scrollViewShouldScrollToTop(scrollView)) {
      return answer;
    }
  }
  // The earlier delegate's answer wins; when there is none, or it gives no answer, scrolling to
  // the top is allowed.
  return true;
}

void BridgeViewController::scrollViewDidScrollToTop(UIScrollView& scrollView) {
  if (originalScrollViewDelegate_)
    originalScrollViewDelegate_->scrollViewDidScrollToTop(scrollView);
}

}  // namespace lumra
