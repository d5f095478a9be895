#pragma once

#include <cstdint>

#include "platform/CFNetwork/HTTPHeaders.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {

class ASIHTTPRequest;

// The messages a request sends to its delegate, its queue and its progress delegates. A request
// stores which one to send for each event (didFinishSelector and its siblings) and sends a
// message only to an object that answers it.
enum class ASISelector {
  // ASIHTTPRequestDelegate
  requestStarted,
  requestDidReceiveResponseHeaders,
  requestWillRedirectToURL,
  requestFinished,
  requestFailed,
  requestRedirected,
  requestDidReceiveData,
  authenticationNeededForRequest,
  proxyAuthenticationNeededForRequest,
  // ASIProgressDelegate
  setProgress,
  requestDidReceiveBytes,
  requestDidSendBytes,
  requestIncrementDownloadSizeBy,
  requestIncrementUploadSizeBy,
  // ASINetworkQueueDelegate
  queueFinished,
};

// The delegate of a request. Every method is optional: a request sends a message only when
// respondsToSelector answers true for it, and what it does can depend on that answer (a delegate
// that answers requestDidReceiveData takes the body chunk by chunk and the request keeps none).
// The default answers false for everything, so an implementation overrides respondsToSelector
// for the methods it implements; it may be asked from any thread, so its answers must not
// depend on state that other threads change. All messages arrive on the main thread. A request
// holds its delegate weakly; owners call clearDelegatesAndCancel before they go away.
class ASIHTTPRequestDelegate {
 public:
  virtual ~ASIHTTPRequestDelegate() = default;

  virtual bool respondsToSelector(ASISelector selector) const { return false; }

  virtual void requestStarted(ASIHTTPRequest& request) {}
  virtual void requestDidReceiveResponseHeaders(ASIHTTPRequest& request,
                                                const HTTPHeaders& responseHeaders) {}
  // A redirect waits for the answer: the delegate calls request.redirectToURL to let it go on.
  virtual void requestWillRedirectToURL(ASIHTTPRequest& request, const NSURL& newURL) {}
  // The whole reply is in, whatever its status.
  virtual void requestFinished(ASIHTTPRequest& request) {}
  // The request failed; request.error() says why.
  virtual void requestFailed(ASIHTTPRequest& request) {}
  virtual void requestRedirected(ASIHTTPRequest& request) {}
  virtual void requestDidReceiveData(ASIHTTPRequest& request, const Data& data) {}
  virtual void authenticationNeededForRequest(ASIHTTPRequest& request) {}
  virtual void proxyAuthenticationNeededForRequest(ASIHTTPRequest& request) {}
};

}  // namespace lumra
