// ASIHTTPRequest: status checks, network events, reading the reply and placing downloaded files.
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
#include "foundation/ASIDataCodingSupport.h"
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
// Status checks and network events

void ASIHTTPRequest::updateStatus() {
  std::shared_ptr<ASIHTTPRequest> keepAlive = self();
  std::lock_guard lock(cancelledLock);
  checkRequestStatus();
  if (!inProgress_ && statusTimer_) {
    statusTimer_->invalidate();
    statusTimer_.reset();
  }
}

void ASIHTTPRequest::checkRequestStatus() {
  if (cancelled_ || complete_) return;
  applyThrottling();

  const Date now = Date::now();
  bool timedOut = false;
  if (readStream_ && readStreamIsScheduled_ && lastActivityTime_ && timeOutSeconds > 0) {
    const TimeInterval idle = now.secondsSince1970 - lastActivityTime_->secondsSince1970;
    if (idle > timeOutSeconds) {
      // While the first buffer of a body is still going out, the server may rightly be silent
      // for longer.
      timedOut = postLength_ == 0 ||
                 (uploadBufferSize_ > 0 && totalBytesSent_ > uploadBufferSize_) ||
                 idle > 1.5 * timeOutSeconds;
    }
  }
  if (timedOut) {
    if (retryCount_ < numberOfTimesToRetryOnTimeout) {
      resumeFromPartialOnRetry();
      ++retryCount_;
      // The connection went silent: it is closed, not offered for reuse.
      connectionCanBeReused_ = false;
      releaseConnectionRecord(true);
      connectionInfo_.reset();
      destroyReadStream();
      startRequest();
    } else {
      failWithError(requestTimedOutError());
      cancelLoad();
      complete_ = true;
    }
    return;
  }

  if (readStream_) {
    if (postLength_ > 0) {
      lastBytesSent_ = totalBytesSent_;
      totalBytesSent_ =
          readStream_->copyProperty(kCFStreamPropertyHTTPRequestBytesWrittenCount).uint64Value();
      if (totalBytesSent_ > lastBytesSent_) {
        lastActivityTime_ = now;
        ASIBandwidthThrottle::shared().incrementBandwidthUsedInLastSecond(
            static_cast<unsigned long>(totalBytesSent_ - lastBytesSent_));
      }
    }
    updateProgressIndicators();
  }
}

void ASIHTTPRequest::handleNetworkEvent(int event, const std::shared_ptr<CFReadStream>& stream) {
  std::shared_ptr<ASIHTTPRequest> keepAlive = self();
  bool redirectNow = false;
  bool authenticateNow = false;
  {
    std::lock_guard lock(cancelledLock);
    // Events of a stream this request has let go of, or after it ended, mean nothing now.
    if (!stream || stream != readStream_ || complete_ || cancelled_) return;
    switch (event) {
      case kCFStreamEventEndEncountered:
        handleStreamComplete();
        break;
      case kCFStreamEventErrorOccurred:
        handleStreamError();
        break;
      case kCFStreamEventHasBytesAvailable:
        handleBytesAvailable();
        break;
      default:
        break;
    }
    applyThrottling();
    redirectNow = downloadComplete_ && needsRedirect_;
    authenticateNow = !redirectNow && downloadComplete_ && authenticationNeeded_ != 0;
  }
  if (redirectNow) {
    offerRedirect();
  } else if (authenticateNow) {
    attemptToApplyCredentialsAndResume();
  }
}

void ASIHTTPRequest::handleBytesAvailable() {
  if (!responseHeaders_) {
    readResponseHeaders();
    if (complete_) return;
    if (restartIfRangeUnusable()) return;
  }
  if (!readStream_ || !readStream_->hasBytesAvailable()) return;

  std::size_t bufferSize = 16384;
  if (contentLength_ > 262144) {
    bufferSize = 262144;
  } else if (contentLength_ > 65536) {
    bufferSize = 65536;
  }
  if (ASIBandwidthThrottle::shared().isBandwidthThrottled()) {
    bufferSize = ASIBandwidthThrottle::shared().responseReadLength(bufferSize);
  }
  if (readBuffer_.size() < bufferSize) readBuffer_.resize(bufferSize);
  const long count = readStream_->read(readBuffer_.data(), static_cast<long>(bufferSize));
  if (count < 0) {
    handleStreamError();
    return;
  }
  if (count == 0) return;
  const auto bytes = static_cast<std::size_t>(count);

  totalBytesRead_ += bytes;
  lastActivityTime_ = Date::now();
  ASIBandwidthThrottle::shared().incrementBandwidthUsedInLastSecond(
      static_cast<unsigned long>(bytes));

  if (needsRedirect_ && shouldRedirect && allowResumeForFileDownloads) return;
  // The body of a 416 is an error text, never part of the file.
  if (responseStatusCode_ == 416 && isResumingWithRange()) return;

  const std::span<const std::uint8_t> raw(readBuffer_.data(), bytes);
  const bool inflating = isResponseCompressed() && !shouldWaitToInflateCompressedResponses;
  std::shared_ptr<ASIHTTPRequestDelegate> currentDelegate = delegate_.lock();
  const bool delegateTakesData =
      (currentDelegate && currentDelegate->respondsToSelector(didReceiveDataSelector)) ||
      blocks_->dataReceived;
  currentDelegate.reset();
  const bool toFile = !delegateTakesData && downloadDestinationPath && replyMayWritePartial();
  // Every road counts what it takes, the inflated bytes when inflating as they arrive: a taker
  // that keeps the body (as the disk API's does) would otherwise hold all a server sends. What
  // arrives is counted as well, against the most the compressed form of a body within the
  // bound can come to: bytes after the end of a gzip stream, or empty members without end,
  // inflate to nothing, yet are read, written to disk and waited for.
  const std::uint64_t limit = bodyLimit(toFile);
  const std::uint64_t arrivalLimit =
      isResponseCompressed() ? ASIDataDecompressor::maxCompressedLength(limit) : limit;
  if (!takeBodyBytes(bodyBytesArrived_, bytes, arrivalLimit, toFile, false)) return;
  auto takeInflated = [&](std::size_t count) {
    return takeBodyBytes(bodyBytesTaken_, count, limit, toFile, true);
  };

  if (delegateTakesData) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    auto passOn = [&request, this](std::span<const std::uint8_t> piece) {
      auto chunk = std::make_shared<const Data>(piece.begin(), piece.end());
      performOnMain([request, chunk] { request->passOnReceivedData(*chunk); });
      return true;
    };
    if (inflating) {
      inflateChunk(raw, [&](std::span<const std::uint8_t> piece) {
        return takeInflated(piece.size()) && passOn(piece);
      });
    } else {
      passOn(raw);
    }
  } else if (toFile) {
    bool append = false;
    if (!fileDownloadOutputStream_) {
      // A resumed download appends to its partial file only when the server sent exactly the
      // rest of it; a 200 starts the file again.
      if (isResumingWithRange() && responseStatusCode_ == 206 && responseHeaders_) {
        const std::string expected = "bytes " + std::to_string(partialDownloadSize_) + "-";
        append = ASCIILowercase(
                     asi_request::trimSpaces(responseHeaders_->value("Content-Range").value_or("")))
                     .rfind(expected, 0) == 0;
      }
      if (!temporaryFileDownloadPath_)
        temporaryFileDownloadPath_ = asi_request::uniqueTemporaryPath();
      if (!append && partialDownloadSize_ > 0) {
        incrementDownloadSizeBy(-static_cast<std::int64_t>(partialDownloadSize_));
        partialDownloadSize_ = 0;
      }
      fileDownloadOutputStream_ =
          NSOutputStream::outputStreamToFileAtPath(*temporaryFileDownloadPath_, append);
      fileDownloadOutputStream_->open();
    }
    if (!writeToFile(fileDownloadOutputStream_, *temporaryFileDownloadPath_, raw)) return;
    if (inflating) {
      if (!inflatedFileDownloadOutputStream_) openInflatedDownloadFile(append);
      inflateChunk(raw, [this, &takeInflated](std::span<const std::uint8_t> piece) {
        return takeInflated(piece.size()) &&
               writeToFile(inflatedFileDownloadOutputStream_,
                           *temporaryUncompressedDataDownloadPath_, piece);
      });
    }
  } else {
    // Memory; also the body of an answer that must not touch a partial download (an error
    // page), which stays readable as the response data. Its room never grows past the bound.
    if (!rawResponseData_) rawResponseData_ = Data();
    if (inflating) {
      inflateChunk(raw, [this, &takeInflated, limit](std::span<const std::uint8_t> piece) {
        return takeInflated(piece.size()) &&
               ASIDataCoding::AppendWithin(*rawResponseData_, piece, limit);
      });
    } else {
      // Room for the announced body at once, so that a large one is not copied as it grows; a
      // length beyond the cap is not trusted that far.
      if (rawResponseData_->capacity() == 0) {
        rawResponseData_->reserve(
            std::min<std::uint64_t>({contentLength_, asi_request::kMaxBodyReserve, arrivalLimit}));
      }
      ASIDataCoding::AppendWithin(*rawResponseData_, raw, arrivalLimit);
    }
  }
  // Time spent here inflating and writing a large chunk is no silence of the server's.
  lastActivityTime_ = Date::now();
}

std::uint64_t ASIHTTPRequest::bodyLimit(bool toFile) const {
  if (maxResponseBodyBytes) return *maxResponseBodyBytes;
  if (toFile) return std::numeric_limits<std::uint64_t>::max();
  return maxInflatedBodyBytes();
}

bool ASIHTTPRequest::takeBodyBytes(std::uint64_t& taken, std::size_t count, std::uint64_t allowed,
                                   bool toFile, bool inflated) {
  if (count <= allowed - std::min(allowed, taken)) {
    taken += count;
    return true;
  }
  // Whatever its road, past its bound a body fails with the code of one that inflates past it,
  // so that callers tell it apart in one way.
  const std::uint64_t limit = bodyLimit(toFile);
  failWithError(
      std::make_shared<const Error>(inflated ? ASIDataDecompressor::inflatedBodyTooLargeError(limit)
                                             : ASIDataDecompressor::bodyTooLargeError(limit)));
  // Nothing of a refused body is kept, in memory or on disk, nor kept to be continued: the
  // rest of it would pass the bound again.
  rawResponseData_.reset();
  if (toFile) {
    closeDownloadOutputStreams();
    removeTemporaryUncompressedDownloadFile();
    removeTemporaryDownloadFile();
  }
  return false;
}

bool ASIHTTPRequest::inflateChunk(std::span<const std::uint8_t> chunk,
                                  const ASIDataDecompressor::PieceSink& sink) {
  if (!dataDecompressor_) dataDecompressor_ = ASIDataDecompressor::decompressor();
  Error error;
  error.code = 0;
  if (dataDecompressor_->uncompressBytesInPieces(chunk.data(), chunk.size(), sink, &error)) {
    return true;
  }
  // A sink that stopped has reported its own failure.
  if (error.code != 0) failWithError(std::make_shared<const Error>(std::move(error)));
  return false;
}

void ASIHTTPRequest::openInflatedDownloadFile(bool append) {
  if (!temporaryUncompressedDataDownloadPath_) {
    temporaryUncompressedDataDownloadPath_ = asi_request::uniqueTemporaryPath();
  }
  inflatedFileDownloadOutputStream_ =
      NSOutputStream::outputStreamToFileAtPath(*temporaryUncompressedDataDownloadPath_, append);
  inflatedFileDownloadOutputStream_->open();
}

bool ASIHTTPRequest::replyMayWritePartial() const {
  // Only the rest of the file (206) or the whole of it again (200) may go into a partial
  // download, and a 416 that says the partial is the whole file (any other 416 starts over)
  // puts it in place; any other answer leaves the partial as it is.
  return !isResumingWithRange() || responseStatusCode_ == 200 || responseStatusCode_ == 206 ||
         responseStatusCode_ == 416;
}

const ASIHTTPRequest::InflatedBody& ASIHTTPRequest::inflateWaitingBody() const {
  if (!inflatedBody_) {
    Error error;
    InflatedBody body;
    body.data = ASIDataDecompressor::uncompressData(*rawResponseData_, &error, bodyLimit(false));
    if (!body.data) body.error = std::make_shared<const Error>(std::move(error));
    inflatedBody_ = std::move(body);
  }
  return *inflatedBody_;
}

std::uint64_t ASIHTTPRequest::maxInflatedBodyBytes() {
  const long long limit = Settings::intValue(kMaxInflatedBodyBytes);
  return limit > 0 ? static_cast<std::uint64_t>(limit) : 0;
}

bool ASIHTTPRequest::isResumingWithRange() const {
  return allowResumeForFileDownloads && partialDownloadSize_ > 0 && request_ &&
         request_->copyHeaderFieldValue("Range").has_value();
}

bool ASIHTTPRequest::restartIfRangeUnusable() {
  if (!isResumingWithRange() || !responseHeaders_) return false;
  const std::string range = ASCIILowercase(
      asi_request::trimSpaces(responseHeaders_->value("Content-Range").value_or("")));
  if (responseStatusCode_ == 206) {
    // The rest of the file, or a piece that would not fit after what is on disk.
    if (range.rfind("bytes " + std::to_string(partialDownloadSize_) + "-", 0) == 0) return false;
  } else if (responseStatusCode_ != 416) {
    return false;
  }
  const std::size_t slash = range.rfind('/');
  std::optional<std::uint64_t> total;
  if (range.rfind("bytes */", 0) == 0 && slash != std::string::npos && slash + 1 < range.size()) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(range.data() + slash + 1, range.data() + range.size(), value);
    if (ec == std::errc() && end == range.data() + range.size()) total = value;
  }
  // A 416 for "bytes */<size of the partial file>": the partial file is the whole body.
  if (responseStatusCode_ == 416 && total && *total == partialDownloadSize_) return false;
  // Anything else: the partial file is not a prefix of this body; start from nothing.
  if (fileDownloadOutputStream_) {
    fileDownloadOutputStream_->close();
    fileDownloadOutputStream_.reset();
  }
  if (temporaryFileDownloadPath_) {
    Error error;
    if (!removeFileAtPath(*temporaryFileDownloadPath_, &error)) {
      failWithError(std::make_shared<const Error>(std::move(error)));
      return true;
    }
  }
  incrementDownloadSizeBy(-static_cast<std::int64_t>(partialDownloadSize_));
  partialDownloadSize_ = 0;
  requestHeaders.erase("Range");
  destroyReadStream();
  // A new message without the Range header.
  main();
  return true;
}

void ASIHTTPRequest::readResponseHeaders() {
  authenticationNeeded_ = 0;
  if (!readStream_) return;
  CFHTTPMessageRef message = readStream_->copyResponseHeader();
  if (!message || !message->isHeaderComplete()) return;

  responseHeaders_ = message->copyAllHeaderFields();
  responseStatusCode_ = message->responseStatusCode();
  responseStatusMessage_ = message->responseStatusLine();

  if (auto cache = downloadCache.lock()) {
    if (cache->canUseCachedDataForRequest(*this)) {
      cache->updateExpiryForRequest(*this, secondsToCache);
      useDataFromCache();
      return;
    }
  }

  if (responseStatusCode_ == 401) {
    authenticationNeeded_ = 1;
  } else if (responseStatusCode_ == 407) {
    authenticationNeeded_ = 2;
  }
  storeSessionBasicCredentials();

  responseEncoding_ = defaultResponseEncoding;
  parseMimeType(nullptr, &responseEncoding_, responseHeaders_->value("Content-Type"));

  if (url_) {
    responseCookies_ =
        NSHTTPCookie::cookiesWithSetCookieHeaders(message->headerValues("Set-Cookie"), *url_);
    if (useCookiePersistence && !responseCookies_.empty()) {
      NSHTTPCookieStorage::sharedHTTPCookieStorage().setCookiesForURL(responseCookies_, url_,
                                                                      std::nullopt);
      for (const NSHTTPCookie& cookie : responseCookies_) addSessionCookie(cookie);
    }
  }

  if (!willRedirect()) {
    std::shared_ptr<ASIHTTPRequest> main = mainRequest.lock();
    ASIHTTPRequest& target = main ? *main : *this;
    std::unique_lock<std::recursive_mutex> targetLock;
    if (main) targetLock = std::unique_lock(main->cancelledLock);
    if (auto length = responseHeaders_->value("Content-Length")) {
      // HTTP lengths are decimal; leading zeros do not make them octal.
      std::uint64_t value = 0;
      for (char c : asi_request::trimSpaces(*length)) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
      }
      // The reader's own flags decide whether the size is announced: a queue's HEAD request
      // announces it for its main request, which the queue told not to announce it again.
      if (main && allowCompressedResponse && value == 20 && showAccurateProgress &&
          shouldResetDownloadProgress) {
        target.showAccurateProgress = false;
        target.incrementDownloadSizeBy(1);
      } else {
        target.contentLength_ = value;
        if (showAccurateProgress && shouldResetDownloadProgress) {
          target.incrementDownloadSizeBy(
              static_cast<std::int64_t>(target.contentLength_ + target.partialDownloadSize_));
        }
      }
    } else if (showAccurateProgress && shouldResetDownloadProgress) {
      target.showAccurateProgress = false;
      target.incrementDownloadSizeBy(1);
    }
  }

  keepAliveDecision(*message);

  std::shared_ptr<ASIHTTPRequest> request = self();
  HTTPHeaders headers = *responseHeaders_;
  performOnMain([request, headers] { request->reportHeaders(headers); });
}

void ASIHTTPRequest::keepAliveDecision(const CFHTTPMessage& response) {
  // Each reply decides afresh: one that ends the connection must not leave an earlier reply's
  // permission behind.
  connectionCanBeReused_ = false;
  if (!shouldAttemptPersistentConnection) return;
  const std::string connection =
      ASCIILowercase(response.copyHeaderFieldValue("Connection").value_or(""));
  const std::string version = response.httpVersion();
  if ((version == kCFHTTPVersion1_0 && connection != "keep-alive") || connection == "close") return;
  std::optional<std::string> keepAlive = response.copyHeaderFieldValue("Keep-Alive");
  if (!keepAlive) {
    connectionCanBeReused_ = true;
    return;
  }
  auto numberAfter = [&](std::string_view key, std::size_t from, std::size_t* end) -> long {
    std::size_t at = keepAlive->find(key, from);
    if (at == std::string::npos) return 0;
    at += key.size();
    long value = 0;
    while (at < keepAlive->size() && std::isdigit(static_cast<unsigned char>((*keepAlive)[at]))) {
      value = std::min(value * 10 + ((*keepAlive)[at] - '0'), 1'000'000'000L);
      ++at;
    }
    if (end) *end = at;
    return value;
  };
  std::size_t afterTimeout = 0;
  const long timeout = numberAfter("timeout=", 0, &afterTimeout);
  const long max = numberAfter("max=", afterTimeout, nullptr);
  if (max > 5) {
    connectionCanBeReused_ = true;
    persistentConnectionTimeoutSeconds = static_cast<TimeInterval>(timeout);
  }
}

void ASIHTTPRequest::handleStreamComplete() {
  if (statusTimer_) {
    statusTimer_->invalidate();
    statusTimer_.reset();
  }
  downloadComplete_ = true;
  if (!responseHeaders_) {
    readResponseHeaders();
    // A reply from the cache has taken over.
    if (didUseCachedResponse_) return;
    if (restartIfRangeUnusable()) return;
  }
  ClassState& state = classState();
  std::shared_ptr<const Error> inflationError;
  {
    std::lock_guard progress(state.progressLock);
    lastBytesSent_ = totalBytesSent_;
    if (readStream_)
      totalBytesSent_ =
          readStream_->copyProperty(kCFStreamPropertyHTTPRequestBytesWrittenCount).uint64Value();
    complete_ = true;
    if (contentLength_ == 0) contentLength_ = totalBytesRead_;
    updateProgressIndicators();
    if (postBodyReadStream_) {
      postBodyReadStream_->close();
      postBodyReadStream_.reset();
    }
    // A body inflated as it came in is whole only when its compressed stream ended, trailer
    // and all; a cut stream is an error, never a success.
    if (dataDecompressor_ && !dataDecompressor_->streamEnded() && !error_) {
      inflationError = std::make_shared<const Error>(ASIDataDecompressor::truncatedStreamError());
    }
    dataDecompressor_.reset();
    if (!inflationError && !error_ && rawResponseData_ && !rawResponseData_->empty() &&
        isResponseCompressed() && shouldWaitToInflateCompressedResponses) {
      // Inflated once, here: a cut stream or one past the memory limit fails now rather than
      // reads as no data, and responseData() hands on what this made.
      inflationError = inflateWaitingBody().error;
    }

    // A redirect that keeps the body sends the staged file again.
    if (didCreateTemporaryPostDataFile_ && authenticationNeeded_ == 0 && !needsRedirect_) {
      removeTemporaryUploadFile();
      removeTemporaryCompressedUploadFile();
    }
  }

  std::shared_ptr<const Error> fileError = inflationError;
  // An empty body wrote nothing, yet a download to a file ends as a file: an empty one (a partial
  // file the caller named or a resumed one is used as it is).
  if (downloadDestinationPath && !fileDownloadOutputStream_ && !inflationError && !error_ &&
      !needsRedirect_ && authenticationNeeded_ == 0 && !isResponseCompressed() &&
      replyMayWritePartial()) {
    if (!temporaryFileDownloadPath_)
      temporaryFileDownloadPath_ = asi_request::uniqueTemporaryPath();
    if (!NSFileManager::defaultManager().fileExistsAtPath(*temporaryFileDownloadPath_)) {
      std::shared_ptr<NSOutputStream> empty =
          NSOutputStream::outputStreamToFileAtPath(*temporaryFileDownloadPath_, false);
      empty->open();
      empty->close();
    }
  }
  if (temporaryFileDownloadPath_) {
    closeDownloadOutputStreams();
    if (inflationError) {
      // Nothing of a broken body is put in place, nor kept to be continued.
      removeTemporaryUncompressedDownloadFile();
      removeTemporaryDownloadFile();
    } else if (!(shouldRedirect && needsRedirect_ && allowResumeForFileDownloads) &&
               downloadDestinationPath && !error_ && replyMayWritePartial()) {
      const std::string destination = *downloadDestinationPath;
      auto moveFailure = [&](const std::string& from, const Error& cause) {
        return asi_request::makeError(
            ASIFileManagementError,
            "Failed to move file from '" + from + "' to '" + destination + "'", cause);
      };
      if (isResponseCompressed() && shouldWaitToInflateCompressedResponses) {
        // Inflate next to the destination, then put the result in place in one step.
        const std::string staging = destination + "." + NSUUID().UUIDString() + ".inflating";
        Error error;
        if (!ASIDataDecompressor::uncompressDataFromFile(*temporaryFileDownloadPath_, staging,
                                                         &error, bodyLimit(true))) {
          NSFileManager::defaultManager().removeItemAtPath(staging);
          fileError = std::make_shared<const Error>(std::move(error));
        } else if (!asi_request::replaceFileAtomically(staging, destination, &error)) {
          NSFileManager::defaultManager().removeItemAtPath(staging);
          fileError = moveFailure(staging, error);
        }
        removeTemporaryDownloadFile();
      } else if (isResponseCompressed()) {
        // A compressed reply without a body byte inflates to an empty file.
        if (!temporaryUncompressedDataDownloadPath_) {
          openInflatedDownloadFile(false);
          inflatedFileDownloadOutputStream_->close();
          inflatedFileDownloadOutputStream_.reset();
        }
        Error error;
        if (!asi_request::replaceFileAtomically(*temporaryUncompressedDataDownloadPath_,
                                                destination, &error)) {
          fileError = moveFailure(*temporaryUncompressedDataDownloadPath_, error);
          removeTemporaryUncompressedDownloadFile();
        }
        temporaryUncompressedDataDownloadPath_.reset();
        removeTemporaryDownloadFile();
      } else {
        Error error;
        if (!asi_request::replaceFileAtomically(*temporaryFileDownloadPath_, destination, &error)) {
          fileError = moveFailure(*temporaryFileDownloadPath_, error);
        } else {
          temporaryFileDownloadPath_.reset();
        }
      }
    }
  }

  if (auto cache = downloadCache.lock(); cache && !didUseCachedResponse_) {
    cache->storeResponseForRequest(*this, secondsToCache);
  }

  {
    std::lock_guard connections(state.connectionsLock);
    if (!connectionCanBeReused_) unscheduleReadStream();
    if (connectionInfo_) {
      connectionInfo_->request.reset();
      connectionInfo_->expires = Date::now().addingTimeInterval(persistentConnectionTimeoutSeconds);
    }
  }
  if (authenticationNeeded_ == 0) destroyReadStream();

  if (!needsRedirect_ && authenticationNeeded_ == 0 && !didUseCachedResponse_) {
    if (fileError) {
      failWithError(fileError);
    } else {
      std::shared_ptr<ASIHTTPRequest> request = self();
      performOnMain([request] { request->reportFinished(); });
    }
    markAsFinished();
  } else if (authenticationNeeded_ != 0) {
    NSRunLoop::currentRunLoop()->stop();
  }
}

}  // namespace lumra
