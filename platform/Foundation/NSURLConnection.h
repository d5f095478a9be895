#pragma once

#include <memory>

#include "platform/CFNetwork/CFReadStream.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSHTTPURLResponse.h"
#include "platform/Foundation/NSURLAuthenticationChallenge.h"
#include "platform/Foundation/NSURLRequest.h"

namespace lumra {

class NSRunLoop;
class NSTimer;
class NSURLConnection;

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
enum NSURLErrorCode : long {
  NSURLErrorBadURL = -1000,
  NSURLErrorTimedOut = -1001,
  NSURLErrorCannotFindHost = -1003,
  NSURLErrorResourceUnavailable = -1008,
  NSURLErrorNotConnectedToInternet = -1009,
  NSURLErrorDataLengthExceedsMaximum = -1103,
};

// What a connection reports, on the run loop it was started on. Every method is optional.
class NSURLConnectionDelegate {
 public:
  virtual ~NSURLConnectionDelegate() = default;
  // The reply's head, once, before any data.
  virtual void connectionDidReceiveResponse(NSURLConnection&, const NSHTTPURLResponse&) {}
  // The next piece of the body.
  virtual void connectionDidReceiveData(NSURLConnection&, const Data&) {}
  // The body is complete; nothing follows.
  virtual void connectionDidFinishLoading(NSURLConnection&) {}
  // The load failed; nothing follows. A host that is not found, a time-out and an unreachable
  // network come as NSURLErrorDomain -1003, -1001 and -1009 (the stream's error underneath);
  // other failures as the stream reported them.
  virtual void connectionDidFailWithError(NSURLConnection&, const Error&) {}
  // The server answered 401 with a WWW-Authenticate challenge, told before the reply's head.
  // The load continues without credentials, so the 401 reply follows.
  virtual void connectionDidReceiveAuthenticationChallenge(NSURLConnection&,
                                                           const NSURLAuthenticationChallenge&) {}
};

// An asynchronous URL load (NSURLConnection) over the HTTP read stream, which validates TLS
// certificates. It runs on the run loop of the thread that starts it, in the default mode, and
// reports there. Replies are never cached. Redirects are not followed: a 3xx reply is reported
// like any other. Use it from its loop's thread only.
//
// The delegate is not owned: whoever owns it cancels the connection before it goes. A
// connection stays alive while it loads (the loop holds it), so its owner may drop it from a
// delegate call.
class NSURLConnection : public std::enable_shared_from_this<NSURLConnection> {
 public:
  // initWithRequest:delegate:startImmediately:.
  static std::shared_ptr<NSURLConnection> initWithRequest(const NSURLRequest& request,
                                                          NSURLConnectionDelegate* delegate,
                                                          bool startImmediately = true);
  ~NSURLConnection();
  NSURLConnection(const NSURLConnection&) = delete;
  NSURLConnection& operator=(const NSURLConnection&) = delete;

  const NSURLRequest& originalRequest() const { return request_; }
  // Starts the load on the current thread's run loop; once only.
  void start();
  // Stops the load; the delegate hears nothing more.
  void cancel();

 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  NSURLConnection(Token, NSURLRequest request, NSURLConnectionDelegate* delegate);

 private:
  void handleEvent(const CFReadStreamRef& stream, CFStreamEventType event);
  // Reports the reply's head when it was not reported yet; false when that cancelled the load.
  bool deliverResponse();
  void fail(const Error& error);
  void failLater(Error error);
  void finish();
  void touchTimer();
  void tearDown();

  NSURLRequest request_;
  NSURLConnectionDelegate* delegate_;
  CFReadStreamRef stream_;
  std::shared_ptr<NSRunLoop> runLoop_;
  std::shared_ptr<NSTimer> timer_;
  // Keeps the connection alive while it loads.
  std::shared_ptr<NSURLConnection> self_;
  bool started_ = false;
  bool done_ = false;
  bool responseDelivered_ = false;
};

}  // namespace lumra
