#pragma once

#include <memory>

#include "browser/LoadingDocView.h"
#include "browser/ReaderViewController.h"

namespace lumra {

// The reader of documents and pages: the fetched file loads into the web view. A still tap in
// the page (reported by a script to the private address "lumra:touch:tapped") hides or shows
// the bars on a phone. Only the fetched file, the bundle's text page and "about:blank" load in
// place; a clicked http, https or mailto link goes to the system, any other navigation is
// refused, so a document can neither reach other local files nor open pages by itself.
class ReaderWebViewController : public ReaderViewController {
 public:
  // The script run in every loaded page: a touch that ends without moving is a tap.
  static constexpr const char* kTapScript =
      "var didMove;document.ontouchstart = function() { didMove = false; };document.ontouchend "
      "= function() { if(!didMove) { document.location=\"lumra:touch:tapped\"; } };"
      "document.ontouchmove = function() { didMove = true; };";

  ~ReaderWebViewController() override;
  const char* className() const override { return "ReaderWebViewController"; }

  std::shared_ptr<LoadingDocView> loadingDocView;
  bool barHidden = false;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void downloadSuccess() override;

  void webViewDidStartLoad(UIWebView& webView) override;
  void webViewDidFinishLoad(UIWebView& webView) override;
  void webViewDidFailLoadWithError(UIWebView& webView, const Error& error) override;
  bool webViewShouldStartLoadWithRequestNavigationType(UIWebView& webView, const NSURL& url,
                                                       UIWebViewNavigationType type) override;

  virtual void touchTapped();
  void hiddenBar();
  void showBar();

 protected:
  // Whether url may load in place in the web view.
  virtual bool loadsInPlace(const NSURL& url) const;
};

}  // namespace lumra
