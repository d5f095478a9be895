#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/ASIHTTPRequestDelegate.h"
#include "foundation/ASIProgressDelegate.h"
#include "foundation/ASIRequestQueue.h"
#include "platform/CFNetwork/HTTPHeaders.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class ASINetworkQueue;

// The delegate of a network queue: the request messages its selectors name, and the end of the
// queue's work (queueFinished, named by ASISelector::queueFinished).
class ASINetworkQueueDelegate : public ASIHTTPRequestDelegate {
 public:
  virtual void queueFinished(ASINetworkQueue& queue) {}
};

// An operation queue for HTTP requests with one delegate for all of them, progress summed over
// all of them, optional HEAD requests that learn the sizes to download before the GETs run, and
// cancelling the rest when one fails. It runs at most 4 requests at once and starts suspended:
// add the requests, then go().
//
//   auto queue = ASINetworkQueue::queue();
//   queue->setDelegate(delegate);
//   queue->setRequestDidFinishSelector(ASISelector::requestFinished);
//   queue->setQueueDidFinishSelector(ASISelector::queueFinished);
//   queue->addOperation(request);
//   queue->go();
//
// Requests report to the queue on the main thread, so the delegate's and the progress delegates'
// messages arrive there. Configuration and counters may be read and changed from any thread.
// A request keeps its queue alive until the request goes; a queue holds the requests it has not
// run yet, so a queue left suspended with requests in it stays alive until it is run or reset.
class ASINetworkQueue : private NSOperationQueue,
                        public ASIRequestQueue,
                        public std::enable_shared_from_this<ASINetworkQueue> {
 public:
  // The name and reason of what addOperation raises for an object that is no request.
  static constexpr const char* kInvalidRequestException = "AttemptToAddInvalidRequest";

  ASINetworkQueue();
  static std::shared_ptr<ASINetworkQueue> queue();

  // A new queue with this one's delegate, selectors, progress delegates, failure and progress
  // settings and a copy of userInfo; no requests.
  std::shared_ptr<ASINetworkQueue> copyWithZone() const;

  // Starts running the requests.
  void go();
  // Cancels every request, forgets the delegate, the progress delegates and every selector but
  // the will-redirect one, and suspends the queue.
  void reset();
  // Zeroes the four byte counters, then cancels every request.
  void cancelAllOperations();

  // Adds a request (see the counters below); with showAccurateProgress and while suspended, a
  // GET first gets a HEAD request that runs before it. Throws NSException
  // kInvalidRequestException for an operation that is no ASIHTTPRequest.
  void addOperation(const std::shared_ptr<NSOperation>& operation);
  // Adds a request as the HEAD request of another: method HEAD, run before the others, accurate
  // progress, reporting to this queue. Anything but an ASIHTTPRequest is ignored.
  void addHEADOperation(const std::shared_ptr<NSOperation>& operation);

  using NSOperationQueue::isSuspended;
  using NSOperationQueue::maxConcurrentOperationCount;
  using NSOperationQueue::operationCount;
  using NSOperationQueue::operations;
  using NSOperationQueue::setMaxConcurrentOperationCount;
  using NSOperationQueue::setSuspended;
  using NSOperationQueue::waitUntilAllOperationsAreFinished;

  std::shared_ptr<ASINetworkQueueDelegate> delegate() const;
  void setDelegate(std::weak_ptr<ASINetworkQueueDelegate> delegate);

  // Which delegate message each event sends; absent sends none.
  std::optional<ASISelector> requestDidStartSelector() const;
  void setRequestDidStartSelector(std::optional<ASISelector> selector);
  std::optional<ASISelector> requestDidReceiveResponseHeadersSelector() const;
  void setRequestDidReceiveResponseHeadersSelector(std::optional<ASISelector> selector);
  // Set, and answered by the delegate, it makes the queue's requests wait for the delegate to
  // confirm each redirect.
  std::optional<ASISelector> requestWillRedirectSelector() const;
  void setRequestWillRedirectSelector(std::optional<ASISelector> selector);
  std::optional<ASISelector> requestDidFinishSelector() const;
  void setRequestDidFinishSelector(std::optional<ASISelector> selector);
  std::optional<ASISelector> requestDidFailSelector() const;
  void setRequestDidFailSelector(std::optional<ASISelector> selector);
  std::optional<ASISelector> queueDidFinishSelector() const;
  void setQueueDidFinishSelector(std::optional<ASISelector> selector);

  // Receive the summed progress as fractions; setting one sends it 0.
  std::shared_ptr<ASIProgressDelegate> uploadProgressDelegate() const;
  void setUploadProgressDelegate(std::weak_ptr<ASIProgressDelegate> delegate);
  std::shared_ptr<ASIProgressDelegate> downloadProgressDelegate() const;
  void setDownloadProgressDelegate(std::weak_ptr<ASIProgressDelegate> delegate);

  // A failure cancels the other requests.
  std::atomic<bool> shouldCancelAllRequestsOnFailure{true};
  // Progress in bytes (with HEAD requests) rather than in requests. Set it before adding.
  std::atomic<bool> showAccurateProgress{false};

  // Requests added and not yet ended.
  int requestsCount() const { return requestsCount_; }
  std::uint64_t bytesUploadedSoFar() const { return bytesUploadedSoFar_; }
  std::uint64_t totalBytesToUpload() const { return totalBytesToUpload_; }
  std::uint64_t bytesDownloadedSoFar() const { return bytesDownloadedSoFar_; }
  std::uint64_t totalBytesToDownload() const { return totalBytesToDownload_; }

  // The caller's; set it before handing the queue to other threads.
  Value::Dictionary userInfo;

  // What the queue's requests send it.
  bool respondsToSelector(ASISelector selector) const override;
  void requestStarted(ASIHTTPRequest& request) override;
  void requestDidReceiveResponseHeaders(ASIHTTPRequest& request,
                                        const HTTPHeaders& responseHeaders) override;
  void requestWillRedirectToURL(ASIHTTPRequest& request, const NSURL& newURL) override;
  void requestFinished(ASIHTTPRequest& request) override;
  void requestFailed(ASIHTTPRequest& request) override;
  void authenticationNeededForRequest(ASIHTTPRequest& request) override;
  void proxyAuthenticationNeededForRequest(ASIHTTPRequest& request) override;
  void requestDidReceiveBytes(ASIHTTPRequest& request, std::int64_t bytes) override;
  void requestDidSendBytes(ASIHTTPRequest& request, std::int64_t bytes) override;
  void requestIncrementDownloadSizeBy(ASIHTTPRequest& request, std::int64_t newLength) override;
  void requestIncrementUploadSizeBy(ASIHTTPRequest& request, std::int64_t newLength) override;

 private:
  struct Configuration {
    std::weak_ptr<ASINetworkQueueDelegate> delegate;
    std::optional<ASISelector> requestDidStartSelector;
    std::optional<ASISelector> requestDidReceiveResponseHeadersSelector;
    std::optional<ASISelector> requestWillRedirectSelector;
    std::optional<ASISelector> requestDidFinishSelector;
    std::optional<ASISelector> requestDidFailSelector;
    std::optional<ASISelector> queueDidFinishSelector;
    std::weak_ptr<ASIProgressDelegate> uploadProgressDelegate;
    std::weak_ptr<ASIProgressDelegate> downloadProgressDelegate;
  };

  using SelectorField = std::optional<ASISelector> Configuration::*;

  Configuration configuration() const;
  std::optional<ASISelector> selector(SelectorField field) const;
  void setSelector(SelectorField field, std::optional<ASISelector> selector);
  // Sends 0 to a progress delegate that takes fractions.
  static void resetProgressDelegate(const std::weak_ptr<ASIProgressDelegate>& delegate);
  // Adds a signed amount to a counter, stopping at 0 (the counters restart at 0 on cancel).
  static std::uint64_t add(std::atomic<std::uint64_t>& counter, std::int64_t amount);
  static void reportFraction(const std::shared_ptr<ASIProgressDelegate>& delegate,
                             std::uint64_t soFar, std::uint64_t total);

  mutable std::mutex mutex_;
  Configuration configuration_;
  std::atomic<int> requestsCount_{0};
  std::atomic<std::uint64_t> bytesUploadedSoFar_{0};
  std::atomic<std::uint64_t> totalBytesToUpload_{0};
  std::atomic<std::uint64_t> bytesDownloadedSoFar_{0};
  std::atomic<std::uint64_t> totalBytesToDownload_{0};
};

}  // namespace lumra
