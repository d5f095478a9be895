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
  if (hasMainRequest()) return;
  if (showAccurateProgress || (complete_ && !updatedProgress_)) {
    updateUploadProgress();
    updateDownloadProgress();
  }
}

void ASIHTTPRequest::updateUploadProgress() {
  if (cancelled_ || totalBytesSent_ == 0) return;
  if (uploadBufferSize_ == 0 && totalBytesSent_ != postLength_) {
    // The first reading only filled the platform's send buffer.
    uploadBufferSize_ = totalBytesSent_;
    incrementUploadSizeBy(-static_cast<std::int64_t>(uploadBufferSize_));
  }
  std::int64_t amount = 0;
  if (showAccurateProgress) {
    if (!(totalBytesSent_ != postLength_ && lastBytesSent_ == 0)) {
      amount =
          static_cast<std::int64_t>(totalBytesSent_) - static_cast<std::int64_t>(lastBytesSent_);
    }
  } else {
    amount = 1;
    updatedProgress_ = true;
  }
  if (amount == 0) return;
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestDidSendBytes, amount);
  sendProgressAmount(ProgressTarget::kUpload, ASISelector::requestDidSendBytes, amount);
  sendProgressFraction(
      ProgressTarget::kUpload,
      static_cast<double>(totalBytesSent_) - static_cast<double>(uploadBufferSize_),
      static_cast<double>(postLength_) - static_cast<double>(uploadBufferSize_));
  if (blocks_->bytesSent) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    const std::uint64_t total = postLength_;
    performOnMain([request, amount, total] {
      ProgressBlock block;
      {
        std::lock_guard lock(request->cancelledLock);
        block = request->blocks_->bytesSent;
      }
      if (block) block(amount, total);
    });
  }
}

void ASIHTTPRequest::updateDownloadProgress() {
  if (!responseHeaders_ || needsRedirect_ || (contentLength_ == 0 && !complete_)) return;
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
  if (blocks_->bytesReceived) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    performOnMain([request, amount, total] {
      ProgressBlock block;
      {
        std::lock_guard lock(request->cancelledLock);
        block = request->blocks_->bytesReceived;
      }
      if (block) block(amount, total);
    });
  }
  lastBytesRead_ = soFar;
}

void ASIHTTPRequest::removeUploadProgressSoFar() {
  const auto amount = -static_cast<std::int64_t>(totalBytesSent_);
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestDidSendBytes, amount);
  sendProgressAmount(ProgressTarget::kUpload, ASISelector::requestDidSendBytes, amount);
  sendProgressFraction(ProgressTarget::kUpload, 0, static_cast<double>(postLength_));
  if (blocks_->bytesSent) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    const std::uint64_t total = postLength_;
    performOnMain([request, amount, total] {
      ProgressBlock block;
      {
        std::lock_guard lock(request->cancelledLock);
        block = request->blocks_->bytesSent;
      }
      if (block) block(amount, total);
    });
  }
}

void ASIHTTPRequest::incrementUploadSizeBy(std::int64_t length) {
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestIncrementUploadSizeBy, length);
  sendProgressAmount(ProgressTarget::kUpload, ASISelector::requestIncrementUploadSizeBy, length);
  if (blocks_->uploadSizeIncremented) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    performOnMain([request, length] {
      SizeBlock block;
      {
        std::lock_guard lock(request->cancelledLock);
        block = request->blocks_->uploadSizeIncremented;
      }
      if (block) block(length);
    });
  }
}

void ASIHTTPRequest::incrementDownloadSizeBy(std::int64_t length) {
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestIncrementDownloadSizeBy, length);
  sendProgressAmount(ProgressTarget::kDownload, ASISelector::requestIncrementDownloadSizeBy,
                     length);
  if (blocks_->downloadSizeIncremented) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    performOnMain([request, length] {
      SizeBlock block;
      {
        std::lock_guard lock(request->cancelledLock);
        block = request->blocks_->downloadSizeIncremented;
      }
      if (block) block(length);
    });
  }
}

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
    std::lock_guard progress(classState().progressLock);
    current->setProgress(fraction);
  });
}

// ---------------------------------------------------------------------------------------------
// Reports on the main thread

std::shared_ptr<NSThread> ASIHTTPRequest::requestThread() {
  std::lock_guard lock(cancelledLock);
  if (auto thread = requestThread_.lock()) return thread;
  return threadForRequest(*this);
}

void ASIHTTPRequest::performOnMain(std::function<void()> block) {
  performOnMainThread(std::move(block), NSThread::isMainThread());
}

void ASIHTTPRequest::reportStarted() {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  std::shared_ptr<ASIRequestQueue> currentQueue;
  Block block;
  ASISelector selector;
  {
    std::lock_guard lock(cancelledLock);
    if (error_ || hasMainRequest()) return;
    target = delegate_.lock();
    currentQueue = queue_;
    block = blocks_->started;
    selector = didStartSelector;
  }
  if (target && target->respondsToSelector(selector)) SendRequestMessage(*target, selector, *this);
  if (block) block();
  if (currentQueue && currentQueue->respondsToSelector(ASISelector::requestStarted)) {
    currentQueue->requestStarted(*this);
  }
}

void ASIHTTPRequest::reportHeaders(const HTTPHeaders& headers) {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  std::shared_ptr<ASIRequestQueue> currentQueue;
  HeadersBlock block;
  ASISelector selector;
  {
    std::lock_guard lock(cancelledLock);
    if (error_ || hasMainRequest()) return;
    target = delegate_.lock();
    currentQueue = queue_;
    block = blocks_->headersReceived;
    selector = didReceiveResponseHeadersSelector;
  }
  if (target && selector == ASISelector::requestDidReceiveResponseHeaders &&
      target->respondsToSelector(selector)) {
    target->requestDidReceiveResponseHeaders(*this, headers);
  }
  if (block) block(headers);
  if (currentQueue &&
      currentQueue->respondsToSelector(ASISelector::requestDidReceiveResponseHeaders)) {
    currentQueue->requestDidReceiveResponseHeaders(*this, headers);
  }
}

void ASIHTTPRequest::reportWillRedirect(const NSURL& newURL) {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  std::shared_ptr<ASIRequestQueue> currentQueue;
  ASISelector selector;
  {
    std::lock_guard lock(cancelledLock);
    if (error_ || hasMainRequest()) return;
    target = delegate_.lock();
    currentQueue = queue_;
    selector = willRedirectSelector;
  }
  if (target && selector == ASISelector::requestWillRedirectToURL &&
      target->respondsToSelector(selector)) {
    target->requestWillRedirectToURL(*this, newURL);
  }
  if (currentQueue && currentQueue->respondsToSelector(ASISelector::requestWillRedirectToURL)) {
    currentQueue->requestWillRedirectToURL(*this, newURL);
  }
}

void ASIHTTPRequest::reportRedirected() {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  Block block;
  {
    std::lock_guard lock(cancelledLock);
    if (error_ || hasMainRequest()) return;
    target = delegate_.lock();
    block = blocks_->requestRedirected;
  }
  if (target && target->respondsToSelector(ASISelector::requestRedirected)) {
    target->requestRedirected(*this);
  }
  if (block) block();
}

void ASIHTTPRequest::reportFinished() {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  std::shared_ptr<ASIRequestQueue> currentQueue;
  Block block;
  ASISelector selector;
  {
    std::lock_guard lock(cancelledLock);
    if (error_ || hasMainRequest()) return;
    target = delegate_.lock();
    currentQueue = queue_;
    block = blocks_->completion;
    selector = didFinishSelector;
  }
  if (target && target->respondsToSelector(selector)) SendRequestMessage(*target, selector, *this);
  if (block) block();
  if (currentQueue && currentQueue->respondsToSelector(ASISelector::requestFinished)) {
    currentQueue->requestFinished(*this);
  }
}

void ASIHTTPRequest::reportFailure() {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  std::shared_ptr<ASIRequestQueue> currentQueue;
  Block block;
  ASISelector selector;
  {
    std::lock_guard lock(cancelledLock);
    target = delegate_.lock();
    currentQueue = queue_;
    block = blocks_->failure;
    selector = didFailSelector;
  }
  if (target && target->respondsToSelector(selector)) SendRequestMessage(*target, selector, *this);
  if (block) block();
  if (currentQueue && currentQueue->respondsToSelector(ASISelector::requestFailed)) {
    currentQueue->requestFailed(*this);
  }
}

void ASIHTTPRequest::passOnReceivedData(const Data& data) {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  DataBlock block;
  ASISelector selector;
  {
    std::lock_guard lock(cancelledLock);
    target = delegate_.lock();
    block = blocks_->dataReceived;
    selector = didReceiveDataSelector;
  }
  if (target && selector == ASISelector::requestDidReceiveData &&
      target->respondsToSelector(selector)) {
    target->requestDidReceiveData(*this, data);
  }
  if (block) block(data);
}

}  // namespace lumra
