// ASIHTTPRequest: starting, the read stream and the connection pool.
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
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/Foundation/NSURLCredentialStorage.h"
#include "platform/Foundation/NSUUID.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIDevice.h"

namespace lumra {

// ---------------------------------------------------------------------------------------------
// Running

void ASIHTTPRequest::startAsynchronous() { sharedQueue().addOperation(self()); }

// Sets inProgress_ under the lock before setExecuting, then posts main() to the request's thread
// without waiting for it. The lambda holds a strong pointer, so the request stays alive until
// main() has run.
void ASIHTTPRequest::start() {
  {
    std::lock_guard lock(cancelledLock);
    inProgress_ = true;
  }
  setExecuting(true);
  std::shared_ptr<ASIHTTPRequest> request = self();
  performOnThread(
      threadForRequest(*this), [request] { request->main(); }, false);
}

// Runs main() on the calling thread, then spins the current run loop in 1 ms slices until
// complete() turns true. A request that is already cancelled or complete still goes through
// setExecuting and the clearing of inProgress_, but main() is not run for it.
void ASIHTTPRequest::startSynchronous() {
  bool skip;
  {
    std::lock_guard lock(cancelledLock);
    isSynchronous_ = true;
    // The stream and the status timer are scheduled in runLoopMode_. Setting it to the private
    // mode here means the loop below, which runs only that mode, is what drives them.
    runLoopMode_ = ASIHTTPRequestRunLoopMode;
    inProgress_ = true;
    // skip is read under the same lock that sets inProgress_, so a cancel that lands after this
    // point is left for main() to notice.
    skip = cancelled_ || complete_;
  }
  setExecuting(true);
  if (!skip) {
    main();
    std::shared_ptr<NSRunLoop> loop = NSRunLoop::currentRunLoop();
    // complete() takes cancelledLock itself, so no lock may be held around this loop.
    while (!complete()) {
      loop->runMode(ASIHTTPRequestRunLoopMode, Date::now().addingTimeInterval(0.001));
    }
  }
  // inProgress_ is cleared whether or not main() ran.
  std::lock_guard lock(cancelledLock);
  inProgress_ = false;
}

// Holds cancelledLock for the whole build. The order of steps matters: a pending error ends the
// request, then the URL is checked and the body is built. Next come the message and the headers,
// and the cache may answer in place of the network. Conditional and authorization headers are
// added, every header is copied into the message, and only then does the connection start.
void ASIHTTPRequest::main() {
  std::unique_lock lock(cancelledLock);
  requestThread_ = NSThread::currentThread();
  // An error that is already set finishes the operation at once, without building anything.
  if (error_) {
    complete_ = true;
    markAsFinished();
    return;
  }
  complete_ = false;
  didUseCachedResponse_ = false;
  if (!url_) {
    failWithError(unableToCreateRequestError());
    return;
  }
  // A request whose mainRequest is still alive does not build a body of its own.
  if (!hasMainRequest()) {
    buildPostBody();
    if (error_) return;
  }
  // Only GET may use the cache. For any other method downloadCache is cleared, so the whole cache
  // block below is skipped.
  if (requestMethod_ != "GET") downloadCache.reset();

  request_ = CFHTTPMessageCreateRequest(requestMethod_, *url_,
                                        useHTTPVersionOne ? kCFHTTPVersion1_0 : kCFHTTPVersion1_1);
  if (!request_) {
    failWithError(unableToCreateRequestError());
    return;
  }
  // The main request's headers are built before this request's own.
  if (auto main = mainRequest.lock()) main->buildRequestHeaders();
  buildRequestHeaders();
  if (error_) return;

  if (auto cache = downloadCache.lock()) {
    // A cachePolicy of 0 means none was chosen, and the cache's default is taken. The request
    // factories below pass 0 when given no policy.
    if (cachePolicy == 0) cachePolicy = cache->defaultCachePolicy();
    if (cache->canUseCachedDataForRequest(*this)) {
      useDataFromCache();
      return;
    }
    // This is a bitmask test: either flag is enough to turn the stored validators into conditional
    // request headers.
    if (cachePolicy & (ASICachePolicyAskServerIfStale | ASICachePolicyAskServer)) {
      if (auto cached = cache->cachedResponseHeadersForURL(*url_)) {
        // Stored names keep the server's spelling ("ETag", "Etag", ...).
        for (const auto& entry : *cached) {
          if (HTTPHeaderNameEquals(entry.key, "Etag")) {
            requestHeaders.set("If-None-Match", entry.value.stringValue());
          } else if (HTTPHeaderNameEquals(entry.key, "Last-Modified")) {
            requestHeaders.set("If-Modified-Since", entry.value.stringValue());
          }
        }
      }
    }
  }

  // Authorization is applied after the conditional headers and before the copy loop, so it is part
  // of the message that goes out.
  applyAuthorizationHeader();
  for (const auto& [name, value] : requestHeaders) {
    if (!request_->setHeaderFieldValue(name, value)) {
      // CR, LF or NUL would end the header early and let the text forge lines of its own.
      failWithError(asi_request::makeError(ASIInternalErrorWhileBuildingRequestType,
                                           "Invalid request header '" + name + "'"));
      return;
    }
  }
  // startRequest runs only when configureProxies returns true. Otherwise main() ends here without
  // starting a connection.
  if (configureProxies()) startRequest();
}

// Starts one attempt. It is called from main() and again from retryUsingNewConnection for a retry.
// It resets the per-attempt counters, then builds the body stream, the read stream and its SSL,
// proxy and persistent-connection settings. Finally it schedules and opens the stream and starts
// the status timer.
void ASIHTTPRequest::startRequest() {
  if (cancelled_) return;
  {
    std::shared_ptr<ASIHTTPRequest> request = self();
    // The started report is posted to the main thread and not waited for.
    performOnMain([request] { request->reportStarted(); });
  }
  downloadComplete_ = false;
  complete_ = false;
  totalBytesRead_ = 0;
  lastBytesRead_ = 0;
  bodyBytesArrived_ = 0;
  bodyBytesTaken_ = 0;
  inflatedBody_.reset();
  // originalURL_ is set only while redirectCount_ is 0, so after any redirect it still names the
  // first URL.
  if (redirectCount_ == 0) originalURL_ = url_;
  // Upload progress reported by an earlier attempt is taken back before the byte count restarts at
  // 0.
  if (lastBytesSent_ > 0) removeUploadProgressSoFar();
  lastBytesSent_ = 0;
  contentLength_ = 0;
  responseHeaders_.reset();
  // A download keeps no body in memory but an answer that may not touch its partial file, and
  // that only for the attempt it came with.
  if (!downloadDestinationPath) {
    rawResponseData_ = Data();
  } else {
    rawResponseData_.reset();
  }
  readStreamIsScheduled_ = false;

  // The body stream.
  auto& files = NSFileManager::defaultManager();
  // The body stream gets a weak pointer, so it does not keep the request alive.
  std::weak_ptr<ASIThrottleClient> client = self();
  postBodyReadStream_.reset();
  // Streaming from disk is used only when the body file exists. The compressed file wins when it
  // exists too; otherwise the plain file is sent.
  if (shouldStreamPostDataFromDisk && postBodyFilePath_ &&
      files.fileExistsAtPath(*postBodyFilePath_)) {
    const std::string& path =
        compressedPostBodyFilePath_ && files.fileExistsAtPath(*compressedPostBodyFilePath_)
            ? *compressedPostBodyFilePath_
            : *postBodyFilePath_;
    postBodyReadStream_ = ASIInputStream::inputStreamWithFileAtPath(path, client);
  } else if (!postBody.empty()) {
    // An in-memory body is sent compressed only when compression is asked for and the compressed
    // body is non-empty.
    postBodyReadStream_ = ASIInputStream::inputStreamWithRequestData(
        shouldCompressRequestBody && !compressedPostBody_.empty() ? compressedPostBody_ : postBody,
        client);
  }
  // With no body stream, a plain request stream is created, which sends no body.
  std::shared_ptr<CFReadStream> stream =
      postBodyReadStream_ ? CFReadStreamCreateForStreamedHTTPRequest(request_, postBodyReadStream_)
                          : CFReadStreamCreateForHTTPRequest(request_);
  if (!stream) {
    failWithError(asi_request::makeError(ASIInternalErrorWhileBuildingRequestType,
                                         "Unable to create read stream"));
    return;
  }
  readStream_ = stream;

  // Certificates are validated whatever is asked here unless the insecure setting allows less.
  if (url_->scheme() && ASCIILowercase(*url_->scheme()) == "https" && !validatesSecureCertificate) {
    Value::Dictionary settings;
    settings.set(kCFStreamSSLAllowsExpiredCertificates, true);
    settings.set(kCFStreamSSLAllowsAnyRoot, true);
    settings.set(kCFStreamSSLValidatesCertificateChain, false);
    // Passing an empty value for the peer name turns off the check of the host name against the
    // certificate.
    settings.set(kCFStreamSSLPeerName, Value());
    readStream_->setProperty(kCFStreamPropertySSLSettings, settings);
  }
  if (url_->scheme() && ASCIILowercase(*url_->scheme()) == "https" && clientCertificateIdentity_) {
    // A client certificate is attached only to https requests.
    readStream_->setSSLCertificates(clientCertificateIdentity_, clientCertificates);
  }

  // A proxy is applied only when both a host and a non-zero port are set. A missing type is stored
  // as HTTP on the request itself.
  if (proxyHost && proxyPort != 0) {
    if (!proxyType) proxyType = kCFProxyTypeHTTP;
    const bool socks = *proxyType == kCFProxyTypeSOCKS;
    const bool https = url_->scheme() && ASCIILowercase(*url_->scheme()) == "https";
    Value::Dictionary proxy;
    // The keys depend on both the proxy type and the URL. For example, an https URL through an
    // HTTP proxy uses the HTTPS host and port keys, while SOCKS always uses its own keys.
    proxy.set(socks ? kCFNetworkProxiesSOCKSProxy
                    : (https ? kCFStreamPropertyHTTPSProxyHost : kCFStreamPropertyHTTPProxyHost),
              *proxyHost);
    proxy.set(socks ? kCFNetworkProxiesSOCKSPort
                    : (https ? kCFStreamPropertyHTTPSProxyPort : kCFStreamPropertyHTTPProxyPort),
              proxyPort);
    // A SOCKS proxy takes the proxy credentials in its own negotiation, not in a header.
    if (socks && proxyUsername && !proxyUsername->empty()) {
      proxy.set(kCFStreamPropertySOCKSUser, *proxyUsername);
      proxy.set(kCFStreamPropertySOCKSPassword, proxyPassword.value_or(""));
    }
    readStream_->setProperty(socks ? kCFStreamPropertySOCKSProxy : kCFStreamPropertyHTTPProxy,
                             proxy);
  }

  // oldStream is the stream that last used the reused connection record. It is detached and closed
  // only after the new stream has been opened.
  std::shared_ptr<CFReadStream> oldStream;
  {
    ClassState& state = classState();
    std::lock_guard connections(state.connectionsLock);
    expirePersistentConnections();
    // Without a host or a scheme there is nothing to match in the pool, so this request turns
    // persistence off for itself.
    if (!url_->host() || !url_->scheme()) {
      connectionInfo_.reset();
      shouldAttemptPersistentConnection = false;
    }
    if (shouldAttemptPersistentConnection) {
      const std::string host = *url_->host();
      const std::string scheme = *url_->scheme();
      const int port = url_->port().value_or(0);
      const Date now = Date::now();
      // The request's own record is kept only if it matches host, scheme and port, has not
      // expired, and no request currently holds it.
      if (connectionInfo_) {
        const bool reusable = connectionInfo_->host == host && connectionInfo_->scheme == scheme &&
                              connectionInfo_->port == port && connectionInfo_->expires >= now &&
                              !connectionInfo_->request;
        if (!reusable) {
          // An expired record, or one whose connection this request left in an unknown state,
          // leaves the pool.
          if (connectionInfo_->expires < now || connectionInfo_->request == requestID_) {
            std::erase(state.persistentConnectionsPool, connectionInfo_);
          }
          connectionInfo_.reset();
        }
      }
      if (!connectionInfo_) {
        // The loop does not stop at a match, so the last free, matching record in pool order is
        // the one taken.
        for (const auto& record : state.persistentConnectionsPool) {
          if (!record->request && record->host == host && record->scheme == scheme &&
              record->port == port) {
            connectionInfo_ = record;
          }
        }
      }
      if (connectionInfo_ && connectionInfo_->stream) oldStream = connectionInfo_->stream;
      if (!connectionInfo_) {
        // A new record gets the next connection number from the class-wide counter and joins the
        // pool straight away.
        connectionInfo_ = std::make_shared<ConnectionRecord>();
        connectionInfo_->id = ++state.nextConnectionNumberToCreate;
        connectionInfo_->host = host;
        connectionInfo_->port = port;
        connectionInfo_->scheme = scheme;
        state.persistentConnectionsPool.push_back(connectionInfo_);
      }
      if (!requestID_) requestID_ = ++state.nextRequestID;
      // A record with a request set is held: other requests skip it, and
      // expirePersistentConnections leaves it alone.
      connectionInfo_->request = requestID_;
      connectionInfo_->stream = readStream_;
      // The stream ID property carries the record's number, so streams that share a record carry
      // the same ID.
      readStream_->setProperty(kCFStreamPropertyHTTPAttemptPersistentConnection, true);
      readStream_->setProperty(kCFStreamPropertyASIStreamID, connectionInfo_->id);
    }
  }

  // While the bandwidth throttle has a wake-up time in the future, the stream is opened but left
  // unscheduled. applyThrottling schedules it later on kWake.
  std::optional<Date> wakeUp = ASIBandwidthThrottle::shared().wakeUpTime();
  if (!readStreamIsScheduled_ && (!wakeUp || *wakeUp <= Date::now())) scheduleReadStream();

  const bool opened = readStream_->open();
  if (oldStream && oldStream != readStream_) {
    oldStream->setClient(0, nullptr);
    oldStream->close();
  }
  // The connection is marked as not reusable before destroyReadStream, so that call closes the
  // stream rather than leaving it open.
  if (!opened) {
    connectionCanBeReused_ = false;
    destroyReadStream();
    failWithError(asi_request::makeError(ASIInternalErrorWhileBuildingRequestType,
                                         "Unable to start HTTP connection"));
    return;
  }

  // Progress is reset only for a request without a live main request.
  if (!hasMainRequest()) {
    if (shouldResetUploadProgress) {
      // Without showAccurateProgress, the upload size grows by one unit rather than by
      // postLength_. For example, a 2048-byte body adds 1.
      incrementUploadSizeBy(showAccurateProgress ? static_cast<std::int64_t>(postLength_) : 1);
      sendProgressFraction(ProgressTarget::kUpload, 0, 1);
    }
    // A resumed download (partialDownloadSize_ above 0) keeps its progress and is not sent back to
    // 0.
    if (shouldResetDownloadProgress && partialDownloadSize_ == 0) {
      sendProgressFraction(ProgressTarget::kDownload, 0, 1);
    }
  }

  lastActivityTime_ = Date::now();
  std::shared_ptr<ASIHTTPRequest> request = self();
  // The timer repeats every 0.25 s and holds the request strongly. Any previous timer is
  // invalidated before it is replaced, so only one timer drives updateStatus.
  auto timer =
      NSTimer::timerWithTimeInterval(0.25, true, [request](NSTimer&) { request->updateStatus(); });
  if (statusTimer_) statusTimer_->invalidate();
  statusTimer_ = timer;
  NSRunLoop::currentRunLoop()->addTimer(timer, runLoopMode_);
}

// Each scheduling adds one to runningRequestCount, and unscheduleReadStream takes one off. The
// readStreamIsScheduled_ guard in both keeps the count balanced under repeated calls.
void ASIHTTPRequest::scheduleReadStream() {
  if (!readStream_ || readStreamIsScheduled_) return;
  {
    ClassState& state = classState();
    std::lock_guard connections(state.connectionsLock);
    ++state.runningRequestCount;
  }
  lastActivityTime_ = Date::now();
  std::shared_ptr<ASIHTTPRequest> request = self();
  // The callback holds the request strongly until the client is cleared by unscheduling,
  // destroying or the destructor.
  readStream_->setClient(
      kCFStreamEventHasBytesAvailable | kCFStreamEventErrorOccurred | kCFStreamEventEndEncountered,
      [request](const CFReadStreamRef& stream, CFStreamEventType event) {
        request->handleNetworkEvent(static_cast<int>(event), stream);
      });
  readStream_->scheduleWithRunLoop(NSRunLoop::currentRunLoop(), runLoopMode_);
  readStreamIsScheduled_ = true;
}

void ASIHTTPRequest::unscheduleReadStream() {
  if (!readStream_ || !readStreamIsScheduled_) return;
  {
    ClassState& state = classState();
    std::lock_guard connections(state.connectionsLock);
    --state.runningRequestCount;
  }
  readStream_->setClient(0, nullptr);
  readStream_->unscheduleFromRunLoop(NSRunLoop::currentRunLoop(), runLoopMode_);
  readStreamIsScheduled_ = false;
}

// When connectionCanBeReused_ is true, the stream stays open for the next request on the same
// record; only this request's hold on it is dropped.
void ASIHTTPRequest::destroyReadStream() {
  if (!readStream_) return;
  // Unscheduling comes first so that runningRequestCount is decreased while readStreamIsScheduled_
  // still says the stream is scheduled.
  unscheduleReadStream();
  // The callback holds the request: it must go whether or not the stream stays open for reuse.
  readStream_->setClient(0, nullptr);
  if (!connectionCanBeReused_) {
    readStream_->unscheduleFromRunLoop(NSRunLoop::currentRunLoop(), runLoopMode_);
    readStream_->close();
  }
  readStream_.reset();
}

void ASIHTTPRequest::closeDownloadOutputStreams() {
  if (fileDownloadOutputStream_) {
    fileDownloadOutputStream_->close();
    fileDownloadOutputStream_.reset();
  }
  if (inflatedFileDownloadOutputStream_) {
    inflatedFileDownloadOutputStream_->close();
    inflatedFileDownloadOutputStream_.reset();
  }
}

void ASIHTTPRequest::performThrottling() {
  // The body stream calls this from inside the read stream's own work, where the read stream
  // cannot be taken off or put on its loop: the check runs on this loop's next pass instead.
  std::shared_ptr<NSRunLoop> loop = NSRunLoop::currentRunLoop();
  std::string mode = loop->currentMode();
  // When the loop reports no current mode, the deferred check is queued in the default mode.
  if (mode.empty()) mode = NSDefaultRunLoopMode;
  // A weak pointer lets a request that has gone away skip the queued check instead of being kept
  // alive by it.
  std::weak_ptr<ASIHTTPRequest> request = self();
  loop->performInModes({mode}, [request] {
    if (auto strong = request.lock()) {
      std::lock_guard lock(strong->cancelledLock);
      strong->applyThrottling();
    }
  });
}

// Runs under cancelledLock, taken by the deferred block in performThrottling. kSleep takes the
// stream off its loop and kWake puts it back on; both calls are no-ops when it is already in that
// state.
void ASIHTTPRequest::applyThrottling() {
  if (!readStream_) return;
  switch (ASIBandwidthThrottle::shared().performThrottling()) {
    case ASIThrottleAction::kSleep:
      unscheduleReadStream();
      break;
    case ASIThrottleAction::kWake:
      scheduleReadStream();
      break;
    case ASIThrottleAction::kNone:
      break;
  }
}

// Only free records (no request) whose expiry has been reached are closed and removed. The index
// is not advanced after an erase, so for a pool [free expired, held, free expired] the first and
// third go and the held one stays.
void ASIHTTPRequest::expirePersistentConnections() {
  ClassState& state = classState();
  std::lock_guard connections(state.connectionsLock);
  const Date now = Date::now();
  auto& pool = state.persistentConnectionsPool;
  for (std::size_t i = 0; i < pool.size();) {
    const auto& record = pool[i];
    if (!record->request && record->expires <= now) {
      if (record->stream) record->stream->close();
      pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// Frees the record for other requests. With leavePool the record also leaves the pool, and its
// connection is then never handed out again. connectionInfo_ itself is kept;
// retryUsingNewConnection resets it afterwards.
void ASIHTTPRequest::releaseConnectionRecord(bool leavePool) {
  if (!connectionInfo_) return;
  ClassState& state = classState();
  std::lock_guard connections(state.connectionsLock);
  connectionInfo_->request.reset();
  if (leavePool) std::erase(state.persistentConnectionsPool, connectionInfo_);
}

}  // namespace lumra
