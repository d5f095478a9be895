// ASIHTTPRequest: progress accounting and the reports on the main thread.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

#include "foundation/ASIAuthenticationDialog.h"
#include "foundation/ASIBandwidthThrottle.h"
#include "foundation/ASIDataCompressor.h"
#include "foundation/ASIDataDecompressor.h"
#include "foundation/ASIHTTPRequest+Internal.h"
#include "foundation/ASIHTTPRequest.h"
#include "foundation/ASIInputStream.h"
#include "foundation/Base64.h"
#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/CFNetwork/CFProxySupport.h"
#include "platform/CFNetwork/CFReadStream.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSHTTPCookieStorage.h"
#include "platform/Foundation/NSLocale.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSStream.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/Foundation/NSURLCredentialStorage.h"
#include "platform/Foundation/NSUUID.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIDevice.h"

namespace lumra {

// ---------------------------------------------------------------------------------------------
// Progress

void ASIHTTPRequest::updateProgressIndicators() {
  // A request standing in for a main request sends no progress of its own.
  if (hasMainRequest()) return;
  // Without accurate progress, one update is sent once the request completes. updatedProgress_,
  // set in the inaccurate branches below, stops a repeat.
  if (showAccurateProgress || (complete_ && !updatedProgress_)) {
    updateUploadProgress();
    updateDownloadProgress();
  }
}

// Runs a block on the main thread: the one set when the call runs, if any.
template <class BlockType, class... Args>
void ASIHTTPRequest::callBlockOnMain(BlockType Blocks::*block, Args... args) {
  // The block is checked when the call is scheduled and read again under the lock when it runs. A
  // block cleared in between, for example by clearDelegatesAndCancel, is not called. The arguments
  // are copied into the task.
  if (!((*blocks_).*block)) return;
  std::shared_ptr<ASIHTTPRequest> request = self();
  performOnMain([request, block, args...] {
    BlockType current;
    {
      std::lock_guard lock(request->cancelledLock);
      current = (*request->blocks_).*block;
    }
    if (current) current(args...);
  });
}

void ASIHTTPRequest::updateUploadProgress() {
  if (cancelled_ || totalBytesSent_ == 0) return;
  // Example: for a 1,000,000-byte body whose first reading is 131,072, that much is taken back
  // from the upload size and becomes uploadBufferSize_. When the first reading already equals the
  // whole body, no buffer is counted.
  if (uploadBufferSize_ == 0 && totalBytesSent_ != postLength_) {
    // The first reading only filled the platform's send buffer.
    uploadBufferSize_ = totalBytesSent_;
    incrementUploadSizeBy(-static_cast<std::int64_t>(uploadBufferSize_));
  }
  std::int64_t amount = 0;
  if (showAccurateProgress) {
    // Nothing is sent while lastBytesSent_ is 0 and the body has not all gone out.
    if (!(totalBytesSent_ != postLength_ && lastBytesSent_ == 0)) {
      amount =
          static_cast<std::int64_t>(totalBytesSent_) - static_cast<std::int64_t>(lastBytesSent_);
    }
  } else {
    // Without accurate progress, a token amount of 1 stands for the whole upload.
    amount = 1;
    updatedProgress_ = true;
  }
  if (amount == 0) return;
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestDidSendBytes, amount);
  sendProgressAmount(ProgressTarget::kUpload, ASISelector::requestDidSendBytes, amount);
  // The fraction leaves out the buffer. With post 1,000,000, buffer 131,072 and 500,000 sent, it
  // is 368,928 / 868,928, about 0.42.
  sendProgressFraction(
      ProgressTarget::kUpload,
      static_cast<double>(totalBytesSent_) - static_cast<double>(uploadBufferSize_),
      static_cast<double>(postLength_) - static_cast<double>(uploadBufferSize_));
  callBlockOnMain(&Blocks::bytesSent, amount, postLength_);
}

void ASIHTTPRequest::updateDownloadProgress() {
  // The function waits for headers, skips redirect replies, and waits for completion when the
  // length is unknown.
  if (!responseHeaders_ || needsRedirect_ || (contentLength_ == 0 && !complete_)) return;
  // Bytes already on disk from a resumed download count toward progress. With a partial size of
  // 4000, a content length of 6000 and 1500 read, the fraction is 5500 / 10000.
  const std::uint64_t soFar = totalBytesRead_ + partialDownloadSize_;
  std::int64_t amount;
  if (showAccurateProgress && contentLength_ > 0) {
    amount = static_cast<std::int64_t>(soFar) - static_cast<std::int64_t>(lastBytesRead_);
  } else {
    amount = 1;
    updatedProgress_ = true;
  }
  if (amount == 0) return;
  const std::uint64_t total = contentLength_ + partialDownloadSize_;
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestDidReceiveBytes, amount);
  sendProgressAmount(ProgressTarget::kDownload, ASISelector::requestDidReceiveBytes, amount);
  sendProgressFraction(ProgressTarget::kDownload, static_cast<double>(soFar),
                       static_cast<double>(total));
  callBlockOnMain(&Blocks::bytesReceived, amount, total);
  // lastBytesRead_ advances only after a non-zero amount has been sent.
  lastBytesRead_ = soFar;
}

// This takes back every byte sent so far from the queue, the upload delegate and the block, and
// resets the fraction to 0.
void ASIHTTPRequest::removeUploadProgressSoFar() {
  const auto amount = -static_cast<std::int64_t>(totalBytesSent_);
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestDidSendBytes, amount);
  sendProgressAmount(ProgressTarget::kUpload, ASISelector::requestDidSendBytes, amount);
  sendProgressFraction(ProgressTarget::kUpload, 0, static_cast<double>(postLength_));
  callBlockOnMain(&Blocks::bytesSent, amount, postLength_);
}

// The upload size change goes to the queue, the upload delegate and the block, each on the main
// thread. A negative length shrinks the total.
void ASIHTTPRequest::incrementUploadSizeBy(std::int64_t length) {
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestIncrementUploadSizeBy, length);
  sendProgressAmount(ProgressTarget::kUpload, ASISelector::requestIncrementUploadSizeBy, length);
  callBlockOnMain(&Blocks::uploadSizeIncremented, length);
}

void ASIHTTPRequest::incrementDownloadSizeBy(std::int64_t length) {
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestIncrementDownloadSizeBy, length);
  sendProgressAmount(ProgressTarget::kDownload, ASISelector::requestIncrementDownloadSizeBy,
                     length);
  callBlockOnMain(&Blocks::downloadSizeIncremented, length);
}

// The queue is held strongly, while the two delegates are weak and may be gone. All three are read
// under cancelledLock.
std::shared_ptr<ASIProgressDelegate> ASIHTTPRequest::progressTarget(ProgressTarget target) const {
  std::lock_guard lock(cancelledLock);
  switch (target) {
    case ProgressTarget::kQueue:
      return queue_;
    case ProgressTarget::kUpload:
      return uploadProgressDelegate_.lock();
    case ProgressTarget::kDownload:
      return downloadProgressDelegate_.lock();
  }
  return nullptr;
}

void ASIHTTPRequest::sendProgressAmount(ProgressTarget target, ASISelector selector,
                                        std::int64_t amount) {
  std::shared_ptr<ASIProgressDelegate> receiver = progressTarget(target);
  if (!receiver || !receiver->respondsToSelector(selector)) return;
  // The receiver is dropped so the scheduled task does not keep it alive. The task looks it up
  // again by target.
  receiver.reset();
  std::shared_ptr<ASIHTTPRequest> request = self();
  // The target is read again when the call runs: one cleared meanwhile gets nothing.
  performOnMain([request, target, selector, amount] {
    std::shared_ptr<ASIProgressDelegate> current = request->progressTarget(target);
    if (!current || !current->respondsToSelector(selector)) return;
    switch (selector) {
      case ASISelector::requestDidReceiveBytes:
        current->requestDidReceiveBytes(*request, amount);
        break;
      case ASISelector::requestDidSendBytes:
        current->requestDidSendBytes(*request, amount);
        break;
      case ASISelector::requestIncrementDownloadSizeBy:
        current->requestIncrementDownloadSizeBy(*request, amount);
        break;
      case ASISelector::requestIncrementUploadSizeBy:
        current->requestIncrementUploadSizeBy(*request, amount);
        break;
      default:
        break;
    }
  });
}

void ASIHTTPRequest::sendProgressFraction(ProgressTarget target, double progress, double total) {
  std::shared_ptr<ASIProgressDelegate> receiver = progressTarget(target);
  if (!receiver || !receiver->respondsToSelector(ASISelector::setProgress)) return;
  receiver.reset();
  // Nothing left to move counts as done, never as a division by zero.
  const float fraction = total > 0 ? static_cast<float>(progress / total) : 1.0f;
  std::shared_ptr<ASIHTTPRequest> request = self();
  performOnMain([request, target, fraction] {
    std::shared_ptr<ASIProgressDelegate> current = request->progressTarget(target);
    if (!current || !current->respondsToSelector(ASISelector::setProgress)) return;
    // progressLock serializes the fraction updates with any other holder of that lock.
    std::lock_guard progress(classState().progressLock);
    current->setProgress(fraction);
  });
}

// ---------------------------------------------------------------------------------------------
// Reports on the main thread

std::shared_ptr<NSThread> ASIHTTPRequest::requestThread() {
  // The weak thread reference is used when the thread is still alive. Otherwise the request's
  // thread comes from threadForRequest.
  std::lock_guard lock(cancelledLock);
  if (auto thread = requestThread_.lock()) return thread;
  return threadForRequest(*this);
}

void ASIHTTPRequest::performOnMain(std::function<void()> block) {
  performOnMainThread(std::move(block), NSThread::isMainThread());
}

namespace {

// A snapshot of the receivers is taken under the lock, so the reports themselves run without
// holding it.
template <class BlockType>
struct ReportReceivers {
  std::shared_ptr<ASIHTTPRequestDelegate> delegate;
  std::shared_ptr<ASIRequestQueue> queue;
  BlockType block;
  ASISelector selector{};  // read only by reports whose selector can be set
};

}  // namespace

// An empty optional means nothing should be reported. A null block or selector pointer leaves that
// field empty or defaulted.
template <class BlockType>
auto ASIHTTPRequest::reportReceivers(BlockType Blocks::*block,
                                     ASISelector ASIHTTPRequest::*selector,
                                     bool evenAfterFailure) {
  std::optional<ReportReceivers<BlockType>> receivers;
  std::lock_guard lock(cancelledLock);
  // A failed request reports only its failure; a request standing in for another stays silent.
  if (!evenAfterFailure && (error_ || hasMainRequest())) return receivers;
  // Only failure and received-data reports pass true for evenAfterFailure and so get this far
  // after an error.
  receivers.emplace();
  receivers->delegate = delegate_.lock();
  receivers->queue = queue_;
  if (block) receivers->block = (*blocks_).*block;
  if (selector) receivers->selector = this->*selector;
  return receivers;
}

// The order is the delegate, then the block, then the queue. The delegate gets the selector held
// in the request, while the queue gets the fixed queueSelector.
void ASIHTTPRequest::reportToAll(Block Blocks::*block, ASISelector ASIHTTPRequest::*selector,
                                 ASISelector queueSelector, bool evenAfterFailure) {
  auto to = reportReceivers(block, selector, evenAfterFailure);
  if (!to) return;
  if (to->delegate && to->delegate->respondsToSelector(to->selector)) {
    SendRequestMessage(*to->delegate, to->selector, *this);
  }
  if (to->block) to->block();
  if (to->queue && to->queue->respondsToSelector(queueSelector)) {
    SendRequestMessage(*to->queue, queueSelector, *this);
  }
}

void ASIHTTPRequest::reportStarted() {
  reportToAll(&Blocks::started, &ASIHTTPRequest::didStartSelector, ASISelector::requestStarted,
              false);
}

void ASIHTTPRequest::reportFinished() {
  reportToAll(&Blocks::completion, &ASIHTTPRequest::didFinishSelector,
              ASISelector::requestFinished, false);
}

void ASIHTTPRequest::reportFailure() {
  reportToAll(&Blocks::failure, &ASIHTTPRequest::didFailSelector, ASISelector::requestFailed,
              true);
}

void ASIHTTPRequest::reportHeaders(const HTTPHeaders& headers) {
  auto to = reportReceivers(&Blocks::headersReceived,
                            &ASIHTTPRequest::didReceiveResponseHeadersSelector, false);
  if (!to) return;
  // The delegate is called directly with the headers, so it is reached only when the configured
  // selector is the standard one.
  if (to->delegate && to->selector == ASISelector::requestDidReceiveResponseHeaders &&
      to->delegate->respondsToSelector(to->selector)) {
    to->delegate->requestDidReceiveResponseHeaders(*this, headers);
  }
  if (to->block) to->block(headers);
  if (to->queue &&
      to->queue->respondsToSelector(ASISelector::requestDidReceiveResponseHeaders)) {
    to->queue->requestDidReceiveResponseHeaders(*this, headers);
  }
}

void ASIHTTPRequest::reportWillRedirect(const NSURL& newURL) {
  // No redirect-warning block exists, so Block is named explicitly for the null block pointer.
  auto to = reportReceivers<Block>(nullptr, &ASIHTTPRequest::willRedirectSelector, false);
  if (!to) return;
  if (to->delegate && to->selector == ASISelector::requestWillRedirectToURL &&
      to->delegate->respondsToSelector(to->selector)) {
    to->delegate->requestWillRedirectToURL(*this, newURL);
  }
  if (to->queue && to->queue->respondsToSelector(ASISelector::requestWillRedirectToURL)) {
    to->queue->requestWillRedirectToURL(*this, newURL);
  }
}

void ASIHTTPRequest::reportRedirected() {
  // The redirected report reads no configurable selector and tells no queue.
  auto to = reportReceivers(&Blocks::requestRedirected, nullptr, false);
  if (!to) return;
  if (to->delegate && to->delegate->respondsToSelector(ASISelector::requestRedirected)) {
    to->delegate->requestRedirected(*this);
  }
  if (to->block) to->block();
}

void ASIHTTPRequest::passOnReceivedData(const Data& data) {
  // Data keeps flowing to the delegate and the block even after an error. The queue is never told.
  auto to = reportReceivers(&Blocks::dataReceived, &ASIHTTPRequest::didReceiveDataSelector, true);
  if (!to) return;
  if (to->delegate && to->selector == ASISelector::requestDidReceiveData &&
      to->delegate->respondsToSelector(to->selector)) {
    to->delegate->requestDidReceiveData(*this, data);
  }
  if (to->block) to->block(data);
}

}  // namespace lumra
