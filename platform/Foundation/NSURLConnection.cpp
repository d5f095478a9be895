/*
 * Runs one HTTP load for a connection. start() builds a request message from the NSURLRequest (its
 * headers, stored cookies unless a Cookie header is set, and the body), opens an HTTP read stream
 * on the starting thread's run loop and arms a timeout timer. Stream events reach handleEvent
 * through a weak pointer; it reports the reply's head once, then data, then finish or fail. fail,
 * finish and cancel set done_ and call tearDown, which detaches the stream, drops the timer and
 * releases self_, the reference that kept the connection alive while loading.
 */
#include "platform/Foundation/NSURLConnection.h"

#include <utility>

#include "platform/CFNetwork/CFHTTPMessage.h"
#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/Foundation/NSHTTPCookie.h"
#include "platform/Foundation/NSHTTPCookieStorage.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSTimer.h"

namespace lumra {

namespace {

// The three events handleEvent acts on; it ignores any other.
constexpr unsigned long kEvents =
    kCFStreamEventHasBytesAvailable | kCFStreamEventEndEncountered | kCFStreamEventErrorOccurred;

// Joins cookies as "name=value" pairs separated by "; ", so a=1 and b=2 give "a=1; b=2". No
// cookies give "", which start() leaves out.
std::string CookieHeader(const std::vector<NSHTTPCookie>& cookies) {
  std::string header;
  for (const NSHTTPCookie& cookie : cookies) {
    if (!header.empty()) header += "; ";
    header += cookie.name() + "=" + cookie.value();
  }
  return header;
}

// The stream's error in the URL-loading domain where the platform names one (the stream's error
// kept underneath); others pass unchanged.
Error URLLoadingError(const Error& streamError) {
  // A code of 0 means the platform names no URL-loading error for this stream error.
  long code = 0;
  if (streamError.domain == kCFErrorDomainCFNetwork &&
      (streamError.code == kCFHostErrorHostNotFound || streamError.code == kCFHostErrorUnknown)) {
    code = NSURLErrorCannotFindHost;
  } else if (streamError.domain == kCFErrorDomainPOSIX &&
             (streamError.code == 50 || streamError.code == 51)) {  // ENETDOWN, ENETUNREACH
    code = NSURLErrorNotConnectedToInternet;
  } else if (streamError.domain == NSURLErrorDomain) {
    // Already in the URL-loading domain, so it is not wrapped a second time.
    return streamError;
  }
  if (code == 0) return streamError;
  // The new error keeps the stream error's description and holds the stream error as its
  // underlying error.
  Error error = Error::withDescription(NSURLErrorDomain, code, streamError.localizedDescription());
  error.underlying = std::make_shared<const Error>(streamError);
  return error;
}

// The realm of a "WWW-Authenticate: Basic realm="x"" field.
std::optional<std::string> ChallengeRealm(const std::string& field) {
  const std::size_t at = field.find("realm=\"");
  if (at == std::string::npos) return std::nullopt;
  // 7 is the length of realm=". In `Basic realm="x"` the match is at 6, so start is 13, the
  // closing quote is at 14 and the realm is "x". With no closing quote the result is nullopt.
  const std::size_t start = at + 7;
  const std::size_t end = field.find('"', start);
  if (end == std::string::npos) return std::nullopt;
  return field.substr(start, end - start);
}

}  // namespace

std::shared_ptr<NSURLConnection> NSURLConnection::initWithRequest(const NSURLRequest& request,
                                                                  NSURLConnectionDelegate* delegate,
                                                                  bool startImmediately) {
  // Token is private, so only this factory can build a connection; make_shared still needs a
  // public constructor to call.
  auto connection = std::make_shared<NSURLConnection>(Token(), request, delegate);
  // Otherwise the caller calls start() later, on the thread whose run loop should carry the load.
  if (startImmediately) connection->start();
  return connection;
}

NSURLConnection::NSURLConnection(Token, NSURLRequest request, NSURLConnectionDelegate* delegate)
    : request_(std::move(request)), delegate_(delegate) {}

NSURLConnection::~NSURLConnection() {
  if (stream_) stream_->close();
  if (timer_) timer_->invalidate();
}

void NSURLConnection::start() {
  // Does nothing a second time, or after cancel, which sets done_.
  if (started_ || done_) return;
  started_ = true;
  self_ = shared_from_this();
  // Must be set before failLater, which posts to this loop.
  runLoop_ = NSRunLoop::currentRunLoop();

  CFHTTPMessageRef message =
      CFHTTPMessageCreateRequest(request_.HTTPMethod, request_.URL, kCFHTTPVersion1_1);
  if (!message) {
    // Reported later, so the delegate never hears from inside start().
    failLater(Error::withDescription(NSURLErrorDomain, NSURLErrorBadURL, "bad URL"));
    return;
  }
  for (const auto& [name, value] : request_.allHTTPHeaderFields()) {
    message->setHeaderFieldValue(name, value);
  }
  // An explicit Cookie header on the request takes the place of stored cookies.
  if (request_.HTTPShouldHandleCookies && !request_.valueForHTTPHeaderField("Cookie")) {
    std::string cookies =
        CookieHeader(NSHTTPCookieStorage::sharedHTTPCookieStorage().cookiesForURL(request_.URL));
    if (!cookies.empty()) message->setHeaderFieldValue("Cookie", cookies);
  }
  if (!request_.HTTPBody.empty()) message->setBody(request_.HTTPBody);

  stream_ = CFReadStreamCreateForHTTPRequest(message);
  // The stream's callback holds only a weak pointer, so events arriving after the connection is
  // gone are dropped.
  std::weak_ptr<NSURLConnection> weak = weak_from_this();
  stream_->setClient(kEvents, [weak](const CFReadStreamRef& stream, CFStreamEventType event) {
    if (auto connection = weak.lock()) connection->handleEvent(stream, event);
  });
  stream_->scheduleWithRunLoop(runLoop_, NSDefaultRunLoopMode);
  if (!stream_->open()) {
    // If the stream gives no error, the load fails as a bad URL. The timer is never armed on this
    // path.
    failLater(URLLoadingError(stream_->getError().value_or(Error::withDescription(
        NSURLErrorDomain, NSURLErrorBadURL, "The request could not be started."))));
    return;
  }
  // touchTimer pushes the fire date forward on every stream event, so the timeout measures
  // silence, not the whole load.
  timer_ = NSTimer::timerWithTimeInterval(request_.timeoutInterval, false, [weak](NSTimer&) {
    if (auto connection = weak.lock()) {
      connection->fail(
          Error::withDescription(NSURLErrorDomain, NSURLErrorTimedOut, "The request timed out."));
    }
  });
  runLoop_->addTimer(timer_, NSDefaultRunLoopMode);
}

void NSURLConnection::cancel() {
  done_ = true;
  tearDown();
}

void NSURLConnection::handleEvent(const CFReadStreamRef& stream, CFStreamEventType event) {
  // Ignores events after the load ended and events from a stream this connection no longer holds.
  if (done_ || stream != stream_) return;
  // A delegate call or tearDown can drop the last outside reference; this keeps the object alive
  // until the method returns.
  auto keepAlive = shared_from_this();
  touchTimer();
  switch (event) {
    case kCFStreamEventHasBytesAvailable: {
      // The head goes out before the first data. If the delegate cancelled there, nothing is read.
      if (!deliverResponse()) return;
      Data chunk;
      std::uint8_t buffer[16384];
      long count = 0;
      // Drains everything readable now into one chunk per event. A read of 0 or a negative count
      // stops the loop.
      while ((count = stream_->read(buffer, sizeof buffer)) > 0) {
        chunk.insert(chunk.end(), buffer, buffer + count);
      }
      if (!chunk.empty() && delegate_) delegate_->connectionDidReceiveData(*this, chunk);
      break;
    }
    case kCFStreamEventEndEncountered:
      // A reply that ends without sending bytes still reports its head before finishing.
      if (deliverResponse()) finish();
      break;
    case kCFStreamEventErrorOccurred:
      fail(URLLoadingError(stream_->getError().value_or(
          Error::withDescription(NSURLErrorDomain, -1, "The load failed."))));
      break;
    default:
      break;
  }
}

bool NSURLConnection::deliverResponse() {
  // Later calls only report whether the load is still running.
  if (responseDelivered_) return !done_;
  responseDelivered_ = true;
  CFHTTPMessageRef header = stream_->copyResponseHeader();
  // Status 0 and no fields when the stream has no response head.
  NSHTTPURLResponse response{request_.URL, 0, {}};
  if (header) {
    response.statusCode = header->responseStatusCode();
    response.allHeaderFields = header->copyAllHeaderFields();
    if (request_.HTTPShouldHandleCookies) {
      std::vector<std::string> setCookies = header->headerValues("Set-Cookie");
      if (!setCookies.empty()) {
        NSHTTPCookieStorage::sharedHTTPCookieStorage().setCookiesForURL(
            NSHTTPCookie::cookiesWithSetCookieHeaders(setCookies, request_.URL), request_.URL,
            std::nullopt);
      }
    }
  }
  if (response.statusCode == 401 && delegate_) {
    if (auto challenge = response.valueForHTTPHeaderField("WWW-Authenticate")) {
      // With no port in the URL, "https" gives 443 and anything else, including no scheme, gives
      // 80.
      const std::string scheme = request_.URL.scheme().value_or("http");
      const bool https = scheme == "https";
      const std::string method = challenge->starts_with("Digest")
                                     ? NSURLAuthenticationMethodHTTPDigest
                                     : NSURLAuthenticationMethodHTTPBasic;
      NSURLAuthenticationChallenge asked{
          NSURLProtectionSpace(request_.URL.host().value_or(""),
                               request_.URL.port().value_or(https ? 443 : 80), scheme,
                               ChallengeRealm(*challenge), method),
          0, response};
      delegate_->connectionDidReceiveAuthenticationChallenge(*this, asked);
      // If the delegate cancelled in the challenge, the response is not reported.
      if (done_) return false;
    }
  }
  if (delegate_) delegate_->connectionDidReceiveResponse(*this, response);
  return !done_;
}

void NSURLConnection::fail(const Error& error) {
  if (done_) return;
  // tearDown releases self_, and the delegate may drop the connection.
  auto keepAlive = shared_from_this();
  done_ = true;
  tearDown();
  if (delegate_) delegate_->connectionDidFailWithError(*this, error);
}

// Posts the failure to the run loop so it arrives after start() returns. A connection destroyed or
// cancelled before then reports nothing.
void NSURLConnection::failLater(Error error) {
  std::weak_ptr<NSURLConnection> weak = weak_from_this();
  runLoop_->performInModes({NSDefaultRunLoopMode}, [weak, error = std::move(error)] {
    if (auto connection = weak.lock()) connection->fail(error);
  });
}

void NSURLConnection::finish() {
  if (done_) return;
  auto keepAlive = shared_from_this();
  done_ = true;
  tearDown();
  if (delegate_) delegate_->connectionDidFinishLoading(*this);
}

void NSURLConnection::touchTimer() {
  // Moves the fire date to now plus timeoutInterval.
  if (timer_) timer_->setFireDate(Date::now().addingTimeInterval(request_.timeoutInterval));
}

void NSURLConnection::tearDown() {
  if (stream_) {
    // Detaches the client before closing, so no event comes back during close.
    stream_->setClient(0, nullptr);
    stream_->close();
  }
  if (timer_) {
    timer_->invalidate();
    timer_.reset();
  }
  self_.reset();
}

}  // namespace lumra
