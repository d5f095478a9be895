/*
 * Runs ASIHTTPRequest operations and acts as each one's delegate. addOperation accepts only
 * requests; it counts them, grows the upload and download totals (adding a HEAD request ahead of
 * each GET when accurate progress is on and the queue is still suspended), and makes itself the
 * request's queue. The requests then send their events back here; the queue forwards them to its
 * own delegate through the stored selectors, adds up bytes across all requests, and reports the
 * overall fraction to the progress delegates. Delegates and selectors live in configuration_ under
 * mutex_ and are read as a copy, while the byte totals are atomics changed through add.
 */
#include "foundation/ASINetworkQueue.h"

#include "foundation/ASIHTTPRequest.h"
#include "platform/Foundation/NSException.h"
#include "platform/Foundation/NSThread.h"

namespace lumra {

namespace {

// HEAD requests run before the requests they measure.
constexpr auto kHEADRequestPriority = static_cast<NSOperationQueuePriority>(10);

// Sends a delegate message that takes only the request.
void sendRequestMessage(ASIHTTPRequestDelegate& delegate, ASISelector selector,
                        ASIHTTPRequest& request) {
  // Only messages that take just the request are dispatched; any other stored selector is dropped
  // by the default case without a call.
  switch (selector) {
    case ASISelector::requestStarted:
      delegate.requestStarted(request);
      break;
    case ASISelector::requestFinished:
      delegate.requestFinished(request);
      break;
    case ASISelector::requestFailed:
      delegate.requestFailed(request);
      break;
    case ASISelector::requestRedirected:
      delegate.requestRedirected(request);
      break;
    case ASISelector::authenticationNeededForRequest:
      delegate.authenticationNeededForRequest(request);
      break;
    case ASISelector::proxyAuthenticationNeededForRequest:
      delegate.proxyAuthenticationNeededForRequest(request);
      break;
    default:
      break;
  }
}

}  // namespace

ASINetworkQueue::ASINetworkQueue() {
  // The queue starts suspended, and addOperation creates HEAD requests only while it is suspended,
  // so requests must be added before go() for accurate progress to measure them.
  setMaxConcurrentOperationCount(4);
  setSuspended(true);
}

std::shared_ptr<ASINetworkQueue> ASINetworkQueue::queue() {
  return std::make_shared<ASINetworkQueue>();
}

std::shared_ptr<ASINetworkQueue> ASINetworkQueue::copyWithZone() const {
  // The copy receives the configuration, the two flags and userInfo, but none of the requests or
  // byte counters, and it starts suspended like any new queue.
  auto copy = std::make_shared<ASINetworkQueue>();
  {
    std::lock_guard lock(mutex_);
    copy->configuration_ = configuration_;
  }
  copy->shouldCancelAllRequestsOnFailure = shouldCancelAllRequestsOnFailure.load();
  copy->showAccurateProgress = showAccurateProgress.load();
  copy->userInfo = userInfo;
  return copy;
}

void ASINetworkQueue::go() { setSuspended(false); }

void ASINetworkQueue::reset() {
  cancelAllOperations();
  {
    std::lock_guard lock(mutex_);
    // Every setting returns to its default except requestWillRedirectSelector, which is saved and
    // put back after the configuration is replaced.
    const std::optional<ASISelector> willRedirect = configuration_.requestWillRedirectSelector;
    configuration_ = Configuration();
    configuration_.requestWillRedirectSelector = willRedirect;
  }
  setSuspended(true);
}

void ASINetworkQueue::cancelAllOperations() {
  // The byte counters are zeroed before the operations are cancelled; requestsCount_ is left as it
  // is.
  bytesUploadedSoFar_ = 0;
  totalBytesToUpload_ = 0;
  bytesDownloadedSoFar_ = 0;
  totalBytesToDownload_ = 0;
  NSOperationQueue::cancelAllOperations();
}

void ASINetworkQueue::addOperation(const std::shared_ptr<NSOperation>& operation) {
  auto request = std::dynamic_pointer_cast<ASIHTTPRequest>(operation);
  if (!request) {
    throw NSException(kInvalidRequestException,
                      "Attempted to add an object that was not an ASIHTTPRequest to an "
                      "ASINetworkQueue");
  }
  // This count is what requestFinished and requestFailed decrement to detect the last request.
  ++requestsCount_;
  // showAccurateProgress is read once, so the branch taken here and the value copied to the
  // request at the end are always the same.
  const bool accurate = showAccurateProgress;
  if (accurate) {
    // The body may turn the request into a POST, which gets no HEAD request.
    request->buildPostBody();
    // The request depends on its HEAD request, so it cannot start until the HEAD request has run.
    // In accurate mode the download total is not grown here; it grows only through
    // requestIncrementDownloadSizeBy.
    if (request->requestMethod() == "GET" && isSuspended()) {
      std::shared_ptr<ASIHTTPRequest> head = request->HEADRequest();
      addHEADOperation(head);
      request->addDependency(head);
      if (request->shouldResetDownloadProgress) {
        resetProgressDelegate(configuration().downloadProgressDelegate);
        request->shouldResetDownloadProgress = false;
      }
    }
    add(totalBytesToUpload_, static_cast<std::int64_t>(request->postLength()));
  } else {
    // Without accurate progress, each request adds one unit to both totals instead of its byte
    // size.
    add(totalBytesToDownload_, 1);
    add(totalBytesToUpload_, 1);
  }
  if (request->shouldResetUploadProgress) {
    resetProgressDelegate(configuration().uploadProgressDelegate);
    request->shouldResetUploadProgress = false;
  }
  request->showAccurateProgress = accurate;
  request->setQueue(shared_from_this());
  NSOperationQueue::addOperation(request);
}

void ASINetworkQueue::addHEADOperation(const std::shared_ptr<NSOperation>& operation) {
  auto request = std::dynamic_pointer_cast<ASIHTTPRequest>(operation);
  // A non-request is ignored here, whereas addOperation throws for one.
  if (!request) return;
  request->setRequestMethod("HEAD");
  request->setQueuePriority(kHEADRequestPriority);
  request->showAccurateProgress = true;
  request->setQueue(shared_from_this());
  NSOperationQueue::addOperation(request);
}

ASINetworkQueue::Configuration ASINetworkQueue::configuration() const {
  // The copy is returned so that callers can send messages to delegates without holding mutex_.
  std::lock_guard lock(mutex_);
  return configuration_;
}

std::shared_ptr<ASINetworkQueueDelegate> ASINetworkQueue::delegate() const {
  std::lock_guard lock(mutex_);
  return configuration_.delegate.lock();
}

void ASINetworkQueue::setDelegate(std::weak_ptr<ASINetworkQueueDelegate> delegate) {
  std::lock_guard lock(mutex_);
  configuration_.delegate = std::move(delegate);
}

std::optional<ASISelector> ASINetworkQueue::selector(SelectorField field) const {
  std::lock_guard lock(mutex_);
  // SelectorField is a pointer to one optional selector member of Configuration; it lets the six
  // accessors below share a single locked getter and setter.
  return configuration_.*field;
}

void ASINetworkQueue::setSelector(SelectorField field, std::optional<ASISelector> selector) {
  std::lock_guard lock(mutex_);
  configuration_.*field = selector;
}

std::optional<ASISelector> ASINetworkQueue::requestDidStartSelector() const {
  return selector(&Configuration::requestDidStartSelector);
}
void ASINetworkQueue::setRequestDidStartSelector(std::optional<ASISelector> selector) {
  setSelector(&Configuration::requestDidStartSelector, selector);
}
std::optional<ASISelector> ASINetworkQueue::requestDidReceiveResponseHeadersSelector() const {
  return selector(&Configuration::requestDidReceiveResponseHeadersSelector);
}
void ASINetworkQueue::setRequestDidReceiveResponseHeadersSelector(
    std::optional<ASISelector> selector) {
  setSelector(&Configuration::requestDidReceiveResponseHeadersSelector, selector);
}
std::optional<ASISelector> ASINetworkQueue::requestWillRedirectSelector() const {
  return selector(&Configuration::requestWillRedirectSelector);
}
void ASINetworkQueue::setRequestWillRedirectSelector(std::optional<ASISelector> selector) {
  setSelector(&Configuration::requestWillRedirectSelector, selector);
}
std::optional<ASISelector> ASINetworkQueue::requestDidFinishSelector() const {
  return selector(&Configuration::requestDidFinishSelector);
}
void ASINetworkQueue::setRequestDidFinishSelector(std::optional<ASISelector> selector) {
  setSelector(&Configuration::requestDidFinishSelector, selector);
}
std::optional<ASISelector> ASINetworkQueue::requestDidFailSelector() const {
  return selector(&Configuration::requestDidFailSelector);
}
void ASINetworkQueue::setRequestDidFailSelector(std::optional<ASISelector> selector) {
  setSelector(&Configuration::requestDidFailSelector, selector);
}
std::optional<ASISelector> ASINetworkQueue::queueDidFinishSelector() const {
  return selector(&Configuration::queueDidFinishSelector);
}
void ASINetworkQueue::setQueueDidFinishSelector(std::optional<ASISelector> selector) {
  setSelector(&Configuration::queueDidFinishSelector, selector);
}

std::shared_ptr<ASIProgressDelegate> ASINetworkQueue::uploadProgressDelegate() const {
  std::lock_guard lock(mutex_);
  return configuration_.uploadProgressDelegate.lock();
}

void ASINetworkQueue::setUploadProgressDelegate(std::weak_ptr<ASIProgressDelegate> delegate) {
  {
    std::lock_guard lock(mutex_);
    configuration_.uploadProgressDelegate = delegate;
  }
  // The new delegate is stored under the lock, then reset to 0 outside it, because the reset can
  // call into the delegate.
  resetProgressDelegate(delegate);
}

std::shared_ptr<ASIProgressDelegate> ASINetworkQueue::downloadProgressDelegate() const {
  std::lock_guard lock(mutex_);
  return configuration_.downloadProgressDelegate.lock();
}

void ASINetworkQueue::setDownloadProgressDelegate(std::weak_ptr<ASIProgressDelegate> delegate) {
  {
    std::lock_guard lock(mutex_);
    configuration_.downloadProgressDelegate = delegate;
  }
  resetProgressDelegate(delegate);
}

void ASINetworkQueue::resetProgressDelegate(const std::weak_ptr<ASIProgressDelegate>& delegate) {
  std::shared_ptr<ASIProgressDelegate> target = delegate.lock();
  if (!target || !target->respondsToSelector(ASISelector::setProgress)) return;
  // No strong reference is kept across the thread hop. The block locks the weak pointer again, so
  // a delegate that has gone away in the meantime is skipped. The second argument is whether the
  // caller is already on the main thread.
  target.reset();
  performOnMainThread(
      [delegate] {
        if (auto current = delegate.lock()) current->setProgress(0);
      },
      NSThread::isMainThread());
}

std::uint64_t ASINetworkQueue::add(std::atomic<std::uint64_t>& counter, std::int64_t amount) {
  std::uint64_t value = counter.load();
  std::uint64_t next;
  do {
    if (amount >= 0) {
      next = value + static_cast<std::uint64_t>(amount);
    } else {
      // Negating amount + 1 before adding 1 back avoids overflowing on INT64_MIN. A decrease
      // larger than the counter clamps it at 0: value 5 with amount -3 gives 2, and with amount -8
      // gives 0. On failure, compare_exchange_weak reloads value and the loop recomputes next.
      const std::uint64_t taken = static_cast<std::uint64_t>(-(amount + 1)) + 1;
      next = taken > value ? 0 : value - taken;
    }
  } while (!counter.compare_exchange_weak(value, next));
  return next;
}

void ASINetworkQueue::reportFraction(const std::shared_ptr<ASIProgressDelegate>& delegate,
                                     std::uint64_t soFar, std::uint64_t total) {
  if (!delegate || !delegate->respondsToSelector(ASISelector::setProgress)) return;
  // Nothing to move counts as done.
  delegate->setProgress(
      total > 0 ? static_cast<float>(static_cast<double>(soFar) / static_cast<double>(total))
                : 1.0f);
}

bool ASINetworkQueue::respondsToSelector(ASISelector selector) const {
  // Requests send a message only when this returns true. The two authentication messages are
  // offered only if the queue's delegate answers them. A redirect is offered only if a selector is
  // stored and the delegate answers that selector. The lifecycle and byte messages are always
  // accepted, because the queue needs them for its counts.
  switch (selector) {
    case ASISelector::authenticationNeededForRequest:
    case ASISelector::proxyAuthenticationNeededForRequest: {
      std::shared_ptr<ASINetworkQueueDelegate> target = delegate();
      return target && target->respondsToSelector(selector);
    }
    case ASISelector::requestWillRedirectToURL: {
      const Configuration current = configuration();
      std::shared_ptr<ASINetworkQueueDelegate> target = current.delegate.lock();
      return current.requestWillRedirectSelector && target &&
             target->respondsToSelector(*current.requestWillRedirectSelector);
    }
    case ASISelector::requestStarted:
    case ASISelector::requestDidReceiveResponseHeaders:
    case ASISelector::requestFinished:
    case ASISelector::requestFailed:
    case ASISelector::requestDidReceiveBytes:
    case ASISelector::requestDidSendBytes:
    case ASISelector::requestIncrementDownloadSizeBy:
    case ASISelector::requestIncrementUploadSizeBy:
      return true;
    default:
      return false;
  }
}

void ASINetworkQueue::requestStarted(ASIHTTPRequest& request) {
  const Configuration current = configuration();
  std::shared_ptr<ASINetworkQueueDelegate> target = current.delegate.lock();
  if (target && current.requestDidStartSelector) {
    // Whichever single-request message is stored is sent, even when it is not requestStarted.
    sendRequestMessage(*target, *current.requestDidStartSelector, request);
  }
}

void ASINetworkQueue::requestDidReceiveResponseHeaders(ASIHTTPRequest& request,
                                                       const HTTPHeaders& responseHeaders) {
  const Configuration current = configuration();
  std::shared_ptr<ASINetworkQueueDelegate> target = current.delegate.lock();
  // Headers are forwarded only when the stored selector is exactly
  // requestDidReceiveResponseHeaders; any other value drops them.
  if (target && current.requestDidReceiveResponseHeadersSelector ==
                    ASISelector::requestDidReceiveResponseHeaders) {
    target->requestDidReceiveResponseHeaders(request, responseHeaders);
  }
}

void ASINetworkQueue::requestWillRedirectToURL(ASIHTTPRequest& request, const NSURL& newURL) {
  const Configuration current = configuration();
  std::shared_ptr<ASINetworkQueueDelegate> target = current.delegate.lock();
  // A redirect is forwarded only when the stored selector is requestWillRedirectToURL; otherwise
  // the delegate never calls redirectToURL from here.
  if (target && current.requestWillRedirectSelector == ASISelector::requestWillRedirectToURL) {
    target->requestWillRedirectToURL(request, newURL);
  }
}

void ASINetworkQueue::requestFinished(ASIHTTPRequest& request) {
  // The decrement comes before the delegate check, so the count stays right even when there is no
  // delegate.
  const int remaining = --requestsCount_;
  const Configuration current = configuration();
  std::shared_ptr<ASINetworkQueueDelegate> target = current.delegate.lock();
  if (!target) return;
  if (current.requestDidFinishSelector) {
    sendRequestMessage(*target, *current.requestDidFinishSelector, request);
  }
  // Example: with three requests added, the third to finish or fail brings remaining to 0 and
  // sends queueFinished.
  if (remaining == 0 && current.queueDidFinishSelector == ASISelector::queueFinished) {
    target->queueFinished(*this);
  }
}

void ASINetworkQueue::requestFailed(ASIHTTPRequest& request) {
  const int remaining = --requestsCount_;
  const Configuration current = configuration();
  if (std::shared_ptr<ASINetworkQueueDelegate> target = current.delegate.lock()) {
    if (current.requestDidFailSelector) {
      sendRequestMessage(*target, *current.requestDidFailSelector, request);
    }
    if (remaining == 0 && current.queueDidFinishSelector == ASISelector::queueFinished) {
      target->queueFinished(*this);
    }
  }
  // requestsCount_ is read again instead of remaining. Cancelling also zeroes the byte counters
  // through the override above.
  if (shouldCancelAllRequestsOnFailure && requestsCount_ > 0) cancelAllOperations();
}

void ASINetworkQueue::authenticationNeededForRequest(ASIHTTPRequest& request) {
  std::shared_ptr<ASINetworkQueueDelegate> target = delegate();
  // Authentication requests are forwarded directly, whatever selectors are stored.
  if (target && target->respondsToSelector(ASISelector::authenticationNeededForRequest)) {
    target->authenticationNeededForRequest(request);
  }
}

void ASINetworkQueue::proxyAuthenticationNeededForRequest(ASIHTTPRequest& request) {
  std::shared_ptr<ASINetworkQueueDelegate> target = delegate();
  if (target && target->respondsToSelector(ASISelector::proxyAuthenticationNeededForRequest)) {
    target->proxyAuthenticationNeededForRequest(request);
  }
}

void ASINetworkQueue::requestDidReceiveBytes(ASIHTTPRequest& request, std::int64_t bytes) {
  // bytes may be negative; add floors the sum at 0. The fraction uses the download total at this
  // moment, which later size increments can still change.
  const std::uint64_t soFar = add(bytesDownloadedSoFar_, bytes);
  reportFraction(downloadProgressDelegate(), soFar, totalBytesToDownload_);
}

void ASINetworkQueue::requestDidSendBytes(ASIHTTPRequest& request, std::int64_t bytes) {
  const std::uint64_t soFar = add(bytesUploadedSoFar_, bytes);
  reportFraction(uploadProgressDelegate(), soFar, totalBytesToUpload_);
}

void ASINetworkQueue::requestIncrementDownloadSizeBy(ASIHTTPRequest& request,
                                                     std::int64_t newLength) {
  // A negative newLength shrinks the total, never below 0.
  add(totalBytesToDownload_, newLength);
}

void ASINetworkQueue::requestIncrementUploadSizeBy(ASIHTTPRequest& request,
                                                   std::int64_t newLength) {
  add(totalBytesToUpload_, newLength);
}

}  // namespace lumra
