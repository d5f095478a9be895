/*
 * Performs one load on behalf of any number of TTURLRequests added to it and reports the outcome
 * to the owning queue and to each request's delegates. load either schedules a short timer that
 * answers a data: URL locally or opens a connection. The connection callbacks collect the body up
 * to kTTMaxResponseBytes, update download counters on every request, reconnect while retriesLeft_
 * lasts when the host cannot be found, and hand the queue the finished body, a 304 or a failure.
 * The dispatch methods walk copies of the request and delegate lists, so a callback may cancel or
 * remove requests mid-loop.
 */
#include "photoviewer/TTRequestLoader.h"

#include <algorithm>
#include <charconv>

#include "foundation/Base64.h"
#include "photoviewer/TTGlobal.h"
#include "photoviewer/TTURLRequest.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSTimer.h"

namespace lumra {

namespace {

// Delays the data-URL answer so that it arrives after load returns, like a network reply.
constexpr TimeInterval kTTDataURLDelay = 0.1;

// Main thread only, like every loader.
int ttLoaderConnectionsStarted = 0;

// Clamps byte counts to the int32 range so a huge length cannot wrap: 5,000,000,000 becomes
// 2,147,483,647.
std::int32_t ttLoaderClampedInt(std::size_t value) {
  return static_cast<std::int32_t>(std::min<std::size_t>(value, INT32_MAX));
}

}  // namespace

int TTRequestLoader::connectionsStarted() { return ttLoaderConnectionsStarted; }

// Cache key, policy and expiration are taken from the first request only; requests added later do
// not change them.
TTRequestLoader::TTRequestLoader(const std::shared_ptr<TTURLRequest>& request,
                                 TTURLRequestQueue* queue)
    : urlPath_(request->urlPath),
      queue_(queue),
      cacheKey_(request->cacheKey()),
      cachePolicy_(request->cachePolicy),
      cacheExpirationAge_(request->cacheExpirationAge) {
  addRequest(request);
}

TTRequestLoader::~TTRequestLoader() { stopConnection(); }

void TTRequestLoader::addRequest(const std::shared_ptr<TTURLRequest>& request) {
  requests_.push_back(request);
}

// Removal matches by identity, not by equal contents.
void TTRequestLoader::removeRequest(const TTURLRequest& request) {
  std::erase_if(requests_, [&](const auto& held) { return held.get() == &request; });
}

void TTRequestLoader::load(const NSURL& url) {
  // A second load while one is in flight is ignored.
  if (isLoading()) return;
  if (url.scheme() == "data") {
    std::weak_ptr<TTRequestLoader> weak = weak_from_this();
    dataTimer_ = NSTimer::timerWithTimeInterval(kTTDataURLDelay, false, [weak](NSTimer&) {
      if (auto loader = weak.lock()) loader->answerDataURL();
    });
    NSRunLoop::currentRunLoop()->addTimer(dataTimer_, NSDefaultRunLoopMode);
    return;
  }
  connect(url);
}

void TTRequestLoader::connect(const NSURL& url) {
  networkRequestStarted();
  // The queue gets the request itself only when exactly one is attached; with several, it gets
  // null and builds the request from the URL.
  TTURLRequest* only = requests_.size() == 1 ? requests_.front().get() : nullptr;
  NSURLRequest request = queue_->createNSURLRequest(only, url);
  ++ttLoaderConnectionsStarted;
  connection_ = NSURLConnection::initWithRequest(request, this, true);
}

void TTRequestLoader::answerDataURL() {
  auto self = shared_from_this();
  dataTimer_.reset();
  // Skips the five-character scheme prefix; for example, "data:text/plain,hi" leaves
  // "text/plain,hi", giving the header "text/plain" and the payload "hi".
  const std::string rest = urlPath_.substr(std::min<std::size_t>(5, urlPath_.size()));
  const std::size_t comma = rest.find(',');
  if (comma == std::string::npos || rest.find(',', comma + 1) != std::string::npos) {
    // Not "<header>,<payload>": fail rather than hold a slot for ever.
    queue_->loaderDidFailLoadWithError(
        *this, Error::withDescription(NSURLErrorDomain, NSURLErrorBadURL, "malformed data URL"));
    return;
  }
  const std::string header = rest.substr(0, comma);
  const std::string payload = rest.substr(comma + 1);
  // Any header containing "base64" selects base64 decoding; otherwise the payload's bytes are used
  // as they are.
  const Data body = header.find("base64") != std::string::npos
                        ? Base64::dataFromBase64String(payload)
                        : DataFromString(payload);
  // There is no response object, which processResponseData treats as success.
  queue_->loaderDidLoadResponseData(*this, nullptr, body);
}

// Holds itself alive, then pumps the current run loop in one-second slices until the load ends.
void TTRequestLoader::loadSynchronously(const NSURL& url) {
  auto self = shared_from_this();
  load(url);
  NSRunLoop& loop = *NSRunLoop::currentRunLoop();
  // Bounded by the request's own time-out, which ends the connection.
  while (isLoading()) loop.runModeWithRealTimeout(NSDefaultRunLoopMode, 1.0);
}

// Notifies the matching request's delegates and removes that request. It returns true while other
// requests remain; when none are left, it stops the connection, tells the queue whether a load was
// in flight and returns false. An unknown request still reaches that stop when the list is already
// empty.
bool TTRequestLoader::cancel(const TTURLRequest& request) {
  auto self = shared_from_this();
  auto held = std::find_if(requests_.begin(), requests_.end(),
                           [&](const auto& r) { return r.get() == &request; });
  if (held != requests_.end()) {
    std::shared_ptr<TTURLRequest> cancelled = *held;
    cancelled->isLoading = false;
    const auto delegates = cancelled->delegates;
    for (TTURLRequestDelegate* delegate : delegates) delegate->requestDidCancelLoad(*cancelled);
    removeRequest(*cancelled);
  }
  if (!requests_.empty()) return true;
  const bool wasLoading = isLoading();
  stopConnection();
  queue_->loaderDidCancel(*this, wasLoading);
  return false;
}

// Walks a copy because each cancel removes an entry from requests_.
void TTRequestLoader::cancel() {
  const auto requests = requests_;
  for (const auto& request : requests) cancel(*request);
}

std::optional<Error> TTRequestLoader::processResponseData(const NSHTTPURLResponse* response,
                                                          const TTURLResponseData& data) {
  const auto requests = requests_;
  for (const auto& request : requests) {
    // A null response is treated as status 200.
    const long status = response ? response->statusCode : 200;
    // Statuses from 200 to 299, and 304, count as success; the first error returned by a request's
    // response processor ends the loop and is returned.
    if (!response || (status >= 200 && status < 300) || status == 304) {
      if (!request->response) continue;
      if (auto error = request->response->requestProcessResponseData(*request, response, data)) {
        return error;
      }
      continue;
    }
    if (request->response) {
      if (auto error =
              request->response->requestProcessErrorResponseData(*request, response, data)) {
        return error;
      }
    }
    // Any other status becomes an error whose code is the status, with the raw body under
    // "responsedata" when the data holds bytes; it is returned at the first request.
    Value::Dictionary userInfo;
    if (const Data* body = std::get_if<Data>(&data)) userInfo.set("responsedata", *body);
    return Error(NSURLErrorDomain, status, std::move(userInfo));
  }
  return std::nullopt;
}

void TTRequestLoader::dispatchLoaded(Date timestamp) {
  auto self = shared_from_this();
  const auto requests = requests_;
  for (const auto& request : requests) {
    // Each request is stamped and marked as no longer loading before its delegates hear of it.
    request->timestamp = timestamp;
    request->isLoading = false;
    const auto delegates = request->delegates;
    for (TTURLRequestDelegate* delegate : delegates) delegate->requestDidFinishLoad(*request);
  }
}

void TTRequestLoader::dispatchError(const Error& error) {
  auto self = shared_from_this();
  const auto requests = requests_;
  for (const auto& request : requests) {
    request->isLoading = false;
    const auto delegates = request->delegates;
    for (TTURLRequestDelegate* delegate : delegates) {
      delegate->requestDidFailLoadWithError(*request, error);
    }
  }
}

void TTRequestLoader::dispatchAuthenticationChallenge(
    const NSURLAuthenticationChallenge& challenge) {
  const auto requests = requests_;
  for (const auto& request : requests) {
    const auto delegates = request->delegates;
    for (TTURLRequestDelegate* delegate : delegates) {
      delegate->requestDidReceiveAuthenticationChallenge(*request, challenge);
    }
  }
}

void TTRequestLoader::connectionDidReceiveResponse(NSURLConnection&,
                                                   const NSHTTPURLResponse& response) {
  // The response is kept so that finishing can tell a 304 from a body.
  response_ = response;
  std::size_t length = 0;
  // A missing or unparseable Content-Length leaves the length at 0.
  if (auto field = response.valueForHTTPHeaderField("Content-Length")) {
    std::from_chars(field->data(), field->data() + field->size(), length);
  }
  responseData_.clear();
  // The server's figure sizes the buffer only up to the body limit.
  responseData_.reserve(std::min(length, kTTMaxResponseBytes));
  for (const auto& request : requests_) request->totalContentLength = ttLoaderClampedInt(length);
}

void TTRequestLoader::connectionDidReceiveData(NSURLConnection&, const Data& data) {
  // The cap is checked before appending; going over stops the connection, frees the buffer and
  // fails the load.
  if (responseData_.size() + data.size() > kTTMaxResponseBytes) {
    auto self = shared_from_this();
    stopConnection();
    responseData_ = Data();
    queue_->loaderDidFailLoadWithError(
        *this, Error::withDescription(NSURLErrorDomain, NSURLErrorDataLengthExceedsMaximum,
                                      "The reply is too large."));
    return;
  }
  responseData_.insert(responseData_.end(), data.begin(), data.end());
  for (const auto& request : requests_) {
    request->totalBytesDownloaded =
        ttLoaderClampedInt(static_cast<std::size_t>(request->totalBytesDownloaded) + data.size());
  }
}

void TTRequestLoader::connectionDidFinishLoading(NSURLConnection&) {
  auto self = shared_from_this();
  networkRequestStopped();
  connection_.reset();
  // The body is moved out and the buffer reset, so a later load starts empty.
  Data body = std::move(responseData_);
  responseData_ = Data();
  // With no HTTP response the body goes up with a null response; a 304 takes the unmodified path;
  // anything else passes a copy of the response.
  if (!response_) {
    queue_->loaderDidLoadResponseData(*this, nullptr, body);
  } else if (response_->statusCode == 304) {
    queue_->loaderDidLoadUnmodifiedResponse(*this, *response_);
  } else {
    const NSHTTPURLResponse response = *response_;
    queue_->loaderDidLoadResponseData(*this, &response, body);
  }
}

void TTRequestLoader::connectionDidFailWithError(NSURLConnection&, const Error& error) {
  auto self = shared_from_this();
  networkRequestStopped();
  responseData_ = Data();
  connection_.reset();
  // Only a cannot-find-host error with retries left reconnects, which counts as another started
  // connection; a urlPath_ that does not parse falls through to the failure report.
  if (error.domain == NSURLErrorDomain && error.code == NSURLErrorCannotFindHost &&
      retriesLeft_ > 0) {
    --retriesLeft_;
    if (auto url = NSURL::URLWithString(urlPath_)) {
      connect(*url);
      return;
    }
  }
  queue_->loaderDidFailLoadWithError(*this, error);
}

void TTRequestLoader::connectionDidReceiveAuthenticationChallenge(
    NSURLConnection&, const NSURLAuthenticationChallenge& challenge) {
  // No credentials are offered: the load goes on and ends with the server's 401.
  queue_->loaderDidReceiveAuthenticationChallenge(*this, challenge);
}

// Safe to call repeatedly. networkRequestStopped runs only when a connection exists, pairing with
// connect's networkRequestStarted; the finish and failure paths reset connection_ after their own
// call, so it is never counted twice.
void TTRequestLoader::stopConnection() {
  if (dataTimer_) {
    dataTimer_->invalidate();
    dataTimer_.reset();
  }
  if (connection_) {
    networkRequestStopped();
    connection_->cancel();
    connection_.reset();
  }
}

}  // namespace lumra
