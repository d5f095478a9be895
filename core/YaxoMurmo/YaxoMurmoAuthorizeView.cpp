/*
 * Shows an OAuth authorise page in a web view inside a bordered modal panel that follows the
 * status bar's orientation, and turns the redirect into one delegate call. The constructor builds
 * the subviews and reads the redirect URI from authParams. show() loads the page, sizes the panel,
 * hangs it through the backdrop on a window, starts watching orientation changes and runs a
 * three-step pop-in (show, then bounce1, then bounce2). The web view callback watches each
 * navigation, and a matching redirect calls hide() and then the delegate. hide() and the
 * destructor both undo the orientation observer, guarded by observingOrientation_, so it is added
 * and removed at most once.
 */
#include "core/YaxoMurmo/YaxoMurmoAuthorizeView.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "core/YaxoMurmo/YaxoMurmoRequest.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

namespace {

constexpr CGFloat kBorderGray = 0.3;
// The pop-in splits this up: 0.3/1.5 = 0.2 s growing to 1.1, then 0.15 s shrinking to 0.9, then
// 0.15 s settling at 1.0, which is 0.5 s in all.
constexpr CGFloat kTransitionDuration = 0.3;

// Called only once error_code is known to be present, so the result holds at least that key. Each
// value comes back percent-decoded.
Value::Dictionary ErrorInfoFromURL(const std::string& url) {
  Value::Dictionary info;
  for (const char* key : {"error", "error_uri", "error_code", "error_description"}) {
    if (auto value = YaxoMurmoRequest::getParamValueFromUrl(url, key)) info.set(key, *value);
  }
  return info;
}

}  // namespace

YaxoMurmoAuthorizeView::YaxoMurmoAuthorizeView(Value::Dictionary authParams,
                                               YaxoMurmoAuthorizeViewDelegate* delegate)
    : authParams(std::move(authParams)), delegate(delegate) {
  // Reads through this-> because the parameter of the same name has already been moved from.
  appRedirectURI = this->authParams["redirect_uri"].stringValue();
  setBackgroundColor(UIColor::clearColor());
  autoresizesSubviews = true;

  webView = std::make_shared<UIWebView>();
  // A raw back-pointer; the destructor clears it so the web view cannot call into a destroyed
  // panel.
  webView->delegate = this;
  webView->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  addSubview(webView);

  closeButton = UIButton::buttonWithType(UIButtonTypeCustom);
  closeButton->setImage(UIImage::imageNamed("YaxoMurmo.bundle/images/close.png"),
                        UIControlStateNormal);
  closeButton->setTitleColor(
      UIColor::colorWithRedGreenBlueAlpha(167 / 255.0, 184 / 255.0, 216 / 255.0, 1),
      UIControlStateNormal);
  closeButton->setTitleColor(UIColor::whiteColor(), UIControlStateHighlighted);
  closeButton->titleLabel().font = UIFont::boldSystemFontOfSize(12);
  // hide() runs first and takes its own shared_ptr to the panel, so the cancel callback may drop
  // its reference to the panel.
  closeButton->addTarget(
      this,
      [this](UIControl&) {
        hide();
        if (this->delegate) this->delegate->authorizeViewDidCancel(*this);
      },
      UIControlEventTouchUpInside);
  addSubview(closeButton);

  indicatorView = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleGray);
  addSubview(indicatorView);

  // The backdrop gets no frame until show() sizes it to the window.
  modalBackgroundView = std::make_shared<UIView>();
}

YaxoMurmoAuthorizeView::~YaxoMurmoAuthorizeView() {
  webView->delegate = nullptr;
  // Only true between show() and hide(), so a panel that was never shown or was already hidden
  // touches no observer.
  if (observingOrientation_) {
    NSNotificationCenter::defaultCenter().removeObserver(this);
    UIDevice::currentDevice().endGeneratingDeviceOrientationNotifications();
  }
}

void YaxoMurmoAuthorizeView::show() {
  std::string page =
      YaxoMurmoRequest::serializeURL(YaxoMurmoOAuthURL("/2/oauth2/authorize"), authParams, "GET");
  // A page string that does not parse leaves the web view empty, but the panel is still shown.
  if (auto url = NSURL::URLWithString(page)) webView->loadRequest(*url);

  // false leaves the transform alone, because the pop-in below sets it straight afterwards.
  sizeToFitOrientation(false);
  CGSize size = bounds().size;
  closeButton->setFrame(CGRectMake(2, 2, 29, 29));
  // The web view is inset to fit inside the border that drawRect draws. For a 320×460 panel it is
  // 298×439 at (11,11).
  webView->setFrame(CGRectMake(11, 11, size.width - 22, size.height - 21));

  // shared_from_this needs the panel to be held by a shared_ptr before show() is called.
  auto self = shared_from_this();
  modalBackgroundView->addSubview(self);
  std::shared_ptr<UIWindow> window = UIApplication::sharedApplication().keyWindow();
  if (!window) {
    auto windows = UIApplication::sharedApplication().windows();
    if (!windows.empty()) window = windows.front();
  }
  // With no window at all the panel only sits in the backdrop, and nothing appears on screen.
  if (window) {
    modalBackgroundView->setFrame(window->frame());
    window->addSubview(modalBackgroundView);
  }

  indicatorView->setCenter(webView->center());
  indicatorView->startAnimating();

  // Guards against adding a second observer when show() is called twice.
  if (!observingOrientation_) {
    observingOrientation_ = true;
    UIDevice::currentDevice().beginGeneratingDeviceOrientationNotifications();
    NSNotificationCenter::defaultCenter().addObserver(
        this, [this](const NSNotification&) { deviceOrientationDidChange(); },
        UIDeviceOrientationDidChangeNotification, nullptr);
  }

  // Pop in: from almost nothing past full size and back.
  setTransform(CGAffineTransformScale(transformForOrientation(), 0.001, 0.001));
  // Each completion holds only a weak pointer, so a panel released mid-animation stops the chain.
  std::weak_ptr<UIView> weak = self;
  UIView::animateWithDuration(
      kTransitionDuration / 1.5,
      [this] { setTransform(CGAffineTransformScale(transformForOrientation(), 1.1, 1.1)); },
      [weak](bool) {
        if (auto view = weak.lock())
          static_cast<YaxoMurmoAuthorizeView&>(*view).bounce1AnimationStopped();
      });
}

void YaxoMurmoAuthorizeView::bounce1AnimationStopped() {
  std::weak_ptr<UIView> weak = shared_from_this();
  UIView::animateWithDuration(
      kTransitionDuration / 2,
      [this] { setTransform(CGAffineTransformScale(transformForOrientation(), 0.9, 0.9)); },
      [weak](bool) {
        if (auto view = weak.lock())
          static_cast<YaxoMurmoAuthorizeView&>(*view).bounce2AnimationStopped();
      });
}

void YaxoMurmoAuthorizeView::bounce2AnimationStopped() {
  UIView::animateWithDuration(kTransitionDuration / 2,
                              [this] { setTransform(transformForOrientation()); });
}

void YaxoMurmoAuthorizeView::hide() {
  if (observingOrientation_) {
    observingOrientation_ = false;
    NSNotificationCenter::defaultCenter().removeObserver(this);
    UIDevice::currentDevice().endGeneratingDeviceOrientationNotifications();
  }
  webView->stopLoading();
  auto self = std::static_pointer_cast<YaxoMurmoAuthorizeView>(shared_from_this());
  // Removal waits for a later pass of the main loop, so the button action or web view callback
  // that called hide() finishes with the view tree intact. The block's copy of self keeps the
  // panel alive until then.
  NSRunLoop::mainRunLoop()->performBlock([self] {
    self->removeFromSuperview();
    self->modalBackgroundView->removeFromSuperview();
  });
}

void YaxoMurmoAuthorizeView::drawRect(CGRect rect) {
  CGContext* context = UIGraphicsGetCurrentContext();
  if (!context) return;
  // The whole rect gets a translucent gray (alpha 0.8). A 1-point frame is then stroked inset 10,
  // or 11 at the top: rect (0,0,320,460) gives (10,11,300,439).
  context->setRGBFillColor(kBorderGray, kBorderGray, kBorderGray, 0.8);
  context->fillRect(rect);
  CGRect inner = CGRectMake(std::ceil(rect.origin.x + 10), std::ceil(rect.origin.y + 10) + 1,
                            rect.size.width - 20, rect.size.height - 21);
  context->setRGBStrokeColor(kBorderGray, kBorderGray, kBorderGray, 1);
  context->setLineWidth(1);
  context->strokeRect(inner);
}

// Returning false stops the web view from loading the redirect itself. Any other URL, or any URL
// when no redirect URI is set, loads normally.
bool YaxoMurmoAuthorizeView::webViewShouldStartLoadWithRequestNavigationType(
    UIWebView&, const NSURL& url, UIWebViewNavigationType) {
  const std::string& text = url.absoluteString();
  if (appRedirectURI.empty()) return true;
  std::string siteRedirect = YaxoMurmoOAuthURL("/2/oauth2/") + appRedirectURI;
  // For redirect URI R, both "R?code=abc" and the OAuth host's "/2/oauth2/R?code=abc" match, and
  // "abc" is reported.
  if (!text.starts_with(appRedirectURI) && !text.starts_with(siteRedirect)) return true;

  // Keeps the panel alive through hide() and the delegate call, since the delegate may release it.
  auto keepAlive = shared_from_this();
  // error_code wins over code. A matching redirect carrying neither is still blocked, and the
  // panel stays open with no callback.
  if (YaxoMurmoRequest::getParamValueFromUrl(text, "error_code")) {
    hide();
    if (delegate) delegate->authorizeViewDidFailWithErrorInfo(*this, ErrorInfoFromURL(text));
  } else if (auto code = YaxoMurmoRequest::getParamValueFromUrl(text, "code")) {
    hide();
    if (delegate) delegate->authorizeViewDidRecieveAuthorizationCode(*this, *code);
  }
  return false;
}

void YaxoMurmoAuthorizeView::webViewDidFinishLoad(UIWebView&) { indicatorView->stopAnimating(); }

void YaxoMurmoAuthorizeView::webViewDidFailLoadWithError(UIWebView&, const Error&) {
  indicatorView->stopAnimating();
}

void YaxoMurmoAuthorizeView::sizeToFitOrientation(bool transform) {
  // The transform is reset first because setFrame on a transformed view does not give the plain
  // size.
  if (transform) setTransform(CGAffineTransformIdentity);
  UIScreen* screen = UIScreen::mainScreen();
  CGRect frame = screen ? screen->applicationFrame() : CGRectZero;
  CGPoint center = CGPointMake(frame.origin.x + std::ceil(frame.size.width / 2),
                               frame.origin.y + std::ceil(frame.size.height / 2));
  // On iPad a 768×1004 frame gives floor(460.8)=460 by floor(602.4)=602. In landscape the two are
  // swapped to 602×460.
  CGFloat scaleFactor = UIDeviceIsPad() ? 0.6 : 1.0;
  CGFloat width = std::floor(scaleFactor * frame.size.width);
  CGFloat height = std::floor(scaleFactor * frame.size.height);

  // Stored so that shouldRotateToOrientation can skip notifications that bring no new orientation.
  previousOrientation = UIApplication::sharedApplication().statusBarOrientation();
  if (UIInterfaceOrientationIsLandscape(previousOrientation)) {
    setFrame(CGRectMake(0, 0, height, width));
  } else {
    setFrame(CGRectMake(0, 0, width, height));
  }
  setCenter(center);
  if (transform) setTransform(transformForOrientation());
}

CGAffineTransform YaxoMurmoAuthorizeView::transformForOrientation() const {
  switch (UIApplication::sharedApplication().statusBarOrientation()) {
    case UIInterfaceOrientationPortraitUpsideDown:
      // Upside down is a half turn; the landscape cases are a quarter and three quarters of a
      // turn. Face-up, face-down and unknown keep the identity.
      return CGAffineTransformMakeRotation(-std::numbers::pi);
    case UIInterfaceOrientationLandscapeRight:  // 3
      return CGAffineTransformMakeRotation(std::numbers::pi / 2);
    case UIInterfaceOrientationLandscapeLeft:  // 4
      return CGAffineTransformMakeRotation(std::numbers::pi * 1.5);
    default:
      return CGAffineTransformIdentity;
  }
}

bool YaxoMurmoAuthorizeView::shouldRotateToOrientation(UIInterfaceOrientation orientation) const {
  // A repeat of the last laid-out orientation, or any value outside the four, does not trigger a
  // re-layout.
  if (orientation == previousOrientation) return false;
  return orientation == UIInterfaceOrientationPortrait ||
         orientation == UIInterfaceOrientationPortraitUpsideDown ||
         orientation == UIInterfaceOrientationLandscapeLeft ||
         orientation == UIInterfaceOrientationLandscapeRight;
}

void YaxoMurmoAuthorizeView::deviceOrientationDidChange() {
  // Reads the status bar's orientation, not the device's, so the panel turns only when the
  // interface does. It uses the system's own rotation duration.
  UIInterfaceOrientation orientation = UIApplication::sharedApplication().statusBarOrientation();
  if (!shouldRotateToOrientation(orientation)) return;
  UIView::animateWithDuration(
      UIApplication::sharedApplication().statusBarOrientationAnimationDuration(),
      [this] { sizeToFitOrientation(true); });
}

}  // namespace lumra
