#pragma once

#include <memory>
#include <string>

#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIView.h"
#include "platform/UIKit/UIWebView.h"

namespace lumra {

class UIActivityIndicatorView;
class UIButton;
class YaxoMurmoAuthorizeView;

// What the panel reports; called once, after the panel started to hide.
class YaxoMurmoAuthorizeViewDelegate {
 public:
  virtual ~YaxoMurmoAuthorizeViewDelegate() = default;
  virtual void authorizeViewDidRecieveAuthorizationCode(YaxoMurmoAuthorizeView&,
                                                        const std::string& code) = 0;
  // errorInfo holds "error", "error_uri", "error_code" and "error_description" (those present).
  virtual void authorizeViewDidFailWithErrorInfo(YaxoMurmoAuthorizeView&,
                                                 const Value::Dictionary& errorInfo) = 0;
  virtual void authorizeViewDidCancel(YaxoMurmoAuthorizeView&) = 0;
};

// The web authorisation panel: a web view showing the Murmo authorise page in a modal panel over
// the key window. Every navigation to the redirect URI (or to the OAuth host's "/2/oauth2/" path
// followed by it) is held back; one carrying "code" or "error_code" ends the panel. Main thread
// only. Once shown, the window's hierarchy keeps the panel alive until it is hidden.
class YaxoMurmoAuthorizeView : public UIView, public UIWebViewDelegate {
 public:
  // authParams become the authorise page's query; their "redirect_uri" is the one intercepted.
  YaxoMurmoAuthorizeView(Value::Dictionary authParams, YaxoMurmoAuthorizeViewDelegate* delegate);
  ~YaxoMurmoAuthorizeView() override;
  const char* className() const override { return "YaxoMurmoAuthorizeView"; }

  std::shared_ptr<UIWebView> webView;
  std::shared_ptr<UIButton> closeButton;
  std::shared_ptr<UIActivityIndicatorView> indicatorView;
  // The full-window backdrop that holds the panel.
  std::shared_ptr<UIView> modalBackgroundView;
  Value::Dictionary authParams;
  std::string appRedirectURI;
  UIInterfaceOrientation previousOrientation = UIInterfaceOrientationPortrait;
  // Not owned.
  YaxoMurmoAuthorizeViewDelegate* delegate = nullptr;

  // Loads the authorise page and brings the panel up over the key window (or the first window).
  void show();
  // Stops loading and watching the orientation, and takes the panel and the backdrop off the
  // window on a later pass of the main loop.
  void hide();

  void drawRect(CGRect rect) override;

  bool webViewShouldStartLoadWithRequestNavigationType(UIWebView& webView, const NSURL& url,
                                                       UIWebViewNavigationType type) override;
  void webViewDidFinishLoad(UIWebView& webView) override;
  void webViewDidFailLoadWithError(UIWebView& webView, const Error& error) override;

 private:
  // Sizes and centres the panel for the status bar's orientation; with transform, it also
  // turns the panel to that orientation.
  void sizeToFitOrientation(bool transform);
  CGAffineTransform transformForOrientation() const;
  void deviceOrientationDidChange();
  bool shouldRotateToOrientation(UIInterfaceOrientation orientation) const;
  void bounce1AnimationStopped();
  void bounce2AnimationStopped();

  bool observingOrientation_ = false;
};

}  // namespace lumra
