// ASIHTTPRequest: failure, cancellation, finishing and replies from the download cache.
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
// Failure, cancellation, finishing

void ASIHTTPRequest::failWithError(std::shared_ptr<const Error> theError) {
  // cancelledLock is a recursive mutex, so cancelOnRequestThread and the temporary-file removers
  // can call in here while already holding it.
  std::lock_guard lock(cancelledLock);
  // Set before any early return, so a repeated or ignored failure still leaves the request
  // complete.
  complete_ = true;
  // Authentication and too-many-redirects errors from this domain leave the connection and stream
  // alone; any other non-null error tears them down. A null error skips the teardown.
  if (theError && !(theError->domain == ASIHTTPRequestErrorDomain &&
                    (theError->code == ASIAuthenticationErrorType ||
                     theError->code == ASITooMuchRedirectionErrorType))) {
    // The exchange broke off: the connection is in no state to carry another one.
    connectionCanBeReused_ = false;
    // Under connectionsLock the record is released from this request and taken out of the shared
    // pool, so no other request picks it up.
    if (connectionInfo_) {
      ClassState& state = classState();
      std::lock_guard connections(state.connectionsLock);
      connectionInfo_->request.reset();
      std::erase(state.persistentConnectionsPool, connectionInfo_);
      if (connectionCanBeReused_) {
        connectionInfo_->expires =
            Date::now().addingTimeInterval(persistentConnectionTimeoutSeconds);
      }
    }
    destroyReadStream();
  }
  // Only the first failure is recorded and reported. cancelOnRequestThread calls in before it sets
  // cancelled_, so the cancellation error still gets past this check.
  if (cancelled_ || error_) return;

  // With a cache and the fall-back policy, a failed load becomes a reply from the cache. error_
  // stays unset, so the request finishes rather than fails.
  if (auto cache = downloadCache.lock(); cache &&
                                         (cachePolicy & ASICachePolicyFallBackIfLoadFails) &&
                                         cache->canUseCachedDataForRequest(*this)) {
    useDataFromCache();
    return;
  }

  error_ = theError;
  std::shared_ptr<ASIHTTPRequest> main = mainRequest.lock();
  if (main) {
    std::lock_guard mainLock(main->cancelledLock);
    if (main->error_) {
      // The main request failed on its own already (a queue cancels both) and reported it.
      if (inProgress_) markAsFinished();
      return;
    }
    // Recording the error on the main request as well makes any later failure of either one stop
    // at the check above.
    main->error_ = theError;
  }
  // When this request stands in for a main request, the failure is reported in the main request's
  // name.
  std::shared_ptr<ASIHTTPRequest> reporter = main ? main : self();
  // A PAC file request reports on the calling thread; every other request reports on the main
  // thread.
  if (isPACFileRequest) {
    reporter->reportFailure();
  } else {
    performOnMain([reporter] { reporter->reportFailure(); });
  }
  // A request that never started running is not marked finished here.
  if (inProgress_) markAsFinished();
}

// The cancellation runs on the request's own thread. The captured shared pointer keeps the request
// alive until it does.
void ASIHTTPRequest::cancel() {
  std::shared_ptr<ASIHTTPRequest> request = self();
  performOnThread(
      threadForRequest(*this), [request] { request->cancelOnRequestThread(); }, false);
}

void ASIHTTPRequest::cancelOnRequestThread() {
  std::shared_ptr<ASIHTTPRequest> keepAlive = self();
  std::lock_guard lock(cancelledLock);
  // A second cancel, or a cancel after completion, does nothing.
  if (complete_ || cancelled_) return;
  // failWithError must run while cancelled_ is still false; otherwise its first-failure check
  // would drop the cancellation error.
  failWithError(requestCancelledError());
  complete_ = true;
  cancelLoad();
  cancelled_ = true;
  // Also lets a queue start a request it still holds, which then ends at once.
  NSOperation::cancel();
}

void ASIHTTPRequest::clearDelegatesAndCancel() {
  {
    std::lock_guard lock(cancelledLock);
    delegate_.reset();
    queue_.reset();
    uploadProgressDelegate_.reset();
    downloadProgressDelegate_.reset();
    releaseBlocksOnMainThread();
    // An empty Blocks is put back rather than leaving null, because callBlockOnMain and
    // reportReceivers dereference blocks_ without checking it.
    blocks_ = std::make_unique<Blocks>();
  }
  cancel();
}

// The blocks are always destroyed on the main thread. From another thread, ownership moves into a
// task that resets it there, and blocks_ is left null.
void ASIHTTPRequest::releaseBlocksOnMainThread() {
  if (!blocks_) return;
  if (NSThread::isMainThread()) {
    blocks_.reset();
    return;
  }
  std::shared_ptr<Blocks> blocks(std::move(blocks_));
  performOnMainThread([blocks]() mutable { blocks.reset(); }, false);
}

void ASIHTTPRequest::cancelLoad() {
  destroyReadStream();
  if (postBodyReadStream_) {
    postBodyReadStream_->close();
    postBodyReadStream_.reset();
  }
  // For an in-memory body, a partial body is dropped but a complete one is kept. For a file
  // download, a partial temporary file survives only when resuming is allowed. The uncompressed
  // temporary file is always removed.
  if (!downloadDestinationPath) {
    if (!downloadComplete_) rawResponseData_.reset();
  } else {
    closeDownloadOutputStreams();
    if (!downloadComplete_ && temporaryFileDownloadPath_ && !allowResumeForFileDownloads) {
      removeTemporaryDownloadFile();
    }
    removeTemporaryUncompressedDownloadFile();
  }
  // The temporary upload files are kept while authentication is pending or a retry will send the
  // body again.
  if (authenticationNeeded_ == 0 && !willRetryRequest_ && didCreateTemporaryPostDataFile_) {
    removeTemporaryUploadFile();
    removeTemporaryCompressedUploadFile();
    didCreateTemporaryPostDataFile_ = false;
  }
}

void ASIHTTPRequest::markAsFinished() {
  request_.reset();
  requestAuthentication_.reset();
  proxyAuthentication_.reset();
  // A finished request checks nothing more; the timer would otherwise keep it alive on a loop
  // that may never run its mode again.
  if (statusTimer_) {
    statusTimer_->invalidate();
    statusTimer_.reset();
  }
  inProgress_ = false;
  setFinished(true);
  // This stops the run loop of the calling thread, which returns control from the loop that was
  // driving this request.
  NSRunLoop::currentRunLoop()->stop();
}

namespace {

// An absent path counts as success. The path is cleared whether or not removal worked, so a failed
// removal is not tried again.
bool removeAndClear(std::optional<std::string>& path, std::shared_ptr<const Error>* failure) {
  if (!path) return true;
  Error error;
  const bool removed = ASIHTTPRequest::removeFileAtPath(*path, &error);
  path.reset();
  if (!removed) *failure = std::make_shared<const Error>(std::move(error));
  return removed;
}

}  // namespace

// A failed removal turns into a request failure. The recursive lock lets failWithError take it
// again.
bool ASIHTTPRequest::removeTemporaryDownloadFile() {
  std::lock_guard lock(cancelledLock);
  std::shared_ptr<const Error> failure;
  if (removeAndClear(temporaryFileDownloadPath_, &failure)) return true;
  failWithError(failure);
  return false;
}

bool ASIHTTPRequest::removeTemporaryUncompressedDownloadFile() {
  std::lock_guard lock(cancelledLock);
  std::shared_ptr<const Error> failure;
  if (removeAndClear(temporaryUncompressedDataDownloadPath_, &failure)) return true;
  failWithError(failure);
  return false;
}

bool ASIHTTPRequest::removeTemporaryUploadFile() {
  std::lock_guard lock(cancelledLock);
  std::shared_ptr<const Error> failure;
  if (removeAndClear(postBodyFilePath_, &failure)) return true;
  failWithError(failure);
  return false;
}

bool ASIHTTPRequest::removeTemporaryCompressedUploadFile() {
  std::lock_guard lock(cancelledLock);
  std::shared_ptr<const Error> failure;
  if (removeAndClear(compressedPostBodyFilePath_, &failure)) return true;
  failWithError(failure);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Replies from the download cache

void ASIHTTPRequest::useDataFromCache() {
  // When this request stands in for a main request, the cached reply fills the main request, and
  // the main request's lock is held throughout.
  std::shared_ptr<ASIHTTPRequest> main = mainRequest.lock();
  ASIHTTPRequest& target = main ? *main : *this;
  std::unique_lock<std::recursive_mutex> targetLock;
  if (main) targetLock = std::unique_lock(main->cancelledLock);
  std::shared_ptr<ASICacheDelegate> cache = downloadCache.lock();
  if (cache && url_) {
    std::optional<Value::Dictionary> headers = cache->cachedResponseHeadersForURL(*url_);
    std::optional<std::string> dataPath = cache->pathToCachedResponseDataForURL(*url_);
    // Both the headers and the data path are needed. Without either, the request is finished with
    // no cached reply filled in.
    if (headers && dataPath) {
      target.responseStatusCode_ =
          static_cast<int>((*headers)[ASICachedStatusCodeHeader].int64Value());
      target.didUseCachedResponse_ = true;
      HTTPHeaders replyHeaders;
      for (const auto& entry : *headers) replyHeaders.set(entry.key, entry.value.stringValue());
      target.responseHeaders_ = replyHeaders;
      // A file download is pointed at the cached file itself, not a copy. An in-memory reply loads
      // the cached bytes, falling back to empty data.
      if (target.downloadDestinationPath) {
        target.downloadDestinationPath = *dataPath;
      } else {
        target.rawResponseData_ = cache->cachedResponseDataForURL(*url_).value_or(Data());
        target.inflatedBody_.reset();
      }
      // The length is the run of leading decimal digits after trimming spaces and tabs: "
      // 1234abc" gives 1234, while an absent or non-numeric value gives 0.
      std::uint64_t length = 0;
      const std::string storedLength = replyHeaders.value("Content-Length").value_or("");
      for (char c : asi_request::trimSpaces(storedLength)) {
        if (c < '0' || c > '9') break;
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
      }
      target.contentLength_ = length;
      // Setting bytes read equal to the length makes the progress show the download as complete.
      target.totalBytesRead_ = length;
      target.responseEncoding_ = target.defaultResponseEncoding;
      parseMimeType(nullptr, &target.responseEncoding_, replyHeaders.value("Content-Type"));
      std::vector<std::string> setCookies;
      // Every Set-Cookie value is handed over as one joined entry.
      if (auto joined = replyHeaders.value("Set-Cookie")) setCookies.push_back(*joined);
      target.responseCookies_ = NSHTTPCookie::cookiesWithSetCookieHeaders(setCookies, *url_);
      // A cached redirect is followed on the request thread. Returning here leaves the request
      // unfinished.
      if (target.willRedirect()) {
        std::shared_ptr<ASIHTTPRequest> redirecting = target.self();
        performOnThread(requestThread(), [redirecting] { redirecting->offerRedirect(); }, false,
                        {runLoopMode_});
        return;
      }
    }
  }
  target.complete_ = true;
  target.downloadComplete_ = true;
  // originalURL_ is recorded only when no redirect has happened.
  if (target.redirectCount_ == 0) target.originalURL_ = target.url_;
  target.updateProgressIndicators();
  {
    std::shared_ptr<ASIHTTPRequest> reporter = target.self();
    performOnMain([reporter] { reporter->reportFinished(); });
  }
  target.markAsFinished();
  if (main) markAsFinished();
}

}  // namespace lumra
