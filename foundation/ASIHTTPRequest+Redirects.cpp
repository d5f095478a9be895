// ASIHTTPRequest: redirects, and the retry after a lost connection.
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
// Redirects

bool ASIHTTPRequest::willRedirect() {
  if (!shouldRedirect || !responseHeaders_ || !url_) return false;
  const int status = responseStatusCode_;
  if (status != 301 && status != 302 && status != 303 && status != 307) return false;
  std::optional<std::string> location = responseHeaders_->value("Location");
  if (!location) return false;
  std::optional<NSURL> target = NSURL::URLWithStringRelativeToURL(*location, *url_);
  if (!target) return false;

  {
    std::shared_ptr<ASIHTTPRequest> request = self();
    performOnMain([request] { request->reportRedirected(); });
  }
  if (status == 307 || (shouldUseRFC2616RedirectBehaviour && status != 303)) {
    applyCookieHeader();
  } else {
    setRequestMethod("GET");
    postBody.clear();
    compressedPostBody_.clear();
    postLength_ = 0;
    // A staged body must not go out with the GET either (it would be sent without a length).
    if (postBodyFilePath_) {
      if (didCreateTemporaryPostDataFile_) {
        removeTemporaryUploadFile();
        removeTemporaryCompressedUploadFile();
        didCreateTemporaryPostDataFile_ = false;
      }
      postBodyFilePath_.reset();
      compressedPostBodyFilePath_.reset();
    }
    std::optional<std::string> agent = requestHeaders.value("User-Agent");
    std::optional<std::string> accept = requestHeaders.value("Accept");
    requestHeaders = HTTPHeaders();
    if (agent) requestHeaders.set("User-Agent", *agent);
    if (accept) requestHeaders.set("Accept", *accept);
    haveBuiltRequestHeaders_ = false;
  }
  dropCredentialsForOtherOrigin(*target);
  redirectURL_ = target;
  needsRedirect_ = true;
  // Cookies set by hand do not follow a redirect; the store's are added again for the new URL.
  requestCookies.clear();
  return true;
}

// Credentials and cookies are for the origin that asked for them: a redirect elsewhere, or from
// https down to http, does not take them along.
void ASIHTTPRequest::dropCredentialsForOtherOrigin(const NSURL& target) {
  auto schemeOf = [](const NSURL& u) { return ASCIILowercase(u.scheme().value_or("")); };
  auto portOf = [&](const NSURL& u) {
    if (u.port()) return *u.port();
    return schemeOf(u) == "https" ? 443 : 80;
  };
  const bool sameOrigin = schemeOf(target) == schemeOf(*url_) && target.host() == url_->host() &&
                          portOf(target) == portOf(*url_);
  if (sameOrigin) return;
  requestHeaders.erase("Authorization");
  requestHeaders.erase("Cookie");
  username.reset();
  password.reset();
  domain.reset();
  authenticationScheme.reset();
  authenticationRealm.reset();
  requestCredentials_.reset();
}

void ASIHTTPRequest::offerRedirect() {
  std::unique_lock lock(cancelledLock);
  if (!needsRedirect_ || !redirectURL_) return;
  std::shared_ptr<ASIHTTPRequestDelegate> currentDelegate = delegate_.lock();
  const bool delegateConfirms =
      currentDelegate && currentDelegate->respondsToSelector(willRedirectSelector);
  const bool queueConfirms = !delegateConfirms && queue_ &&
                             queue_->respondsToSelector(ASISelector::requestWillRedirectToURL);
  currentDelegate.reset();
  if (delegateConfirms || queueConfirms) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    NSURL target = *redirectURL_;
    redirectURL_.reset();
    performOnMain([request, target] { request->reportWillRedirect(target); });
    return;
  }
  performRedirect();
}

void ASIHTTPRequest::redirectToURL(const NSURL& newURL) {
  {
    std::lock_guard lock(cancelledLock);
    redirectURL_ = newURL;
  }
  std::shared_ptr<ASIHTTPRequest> request = self();
  std::string mode;
  {
    std::lock_guard lock(cancelledLock);
    mode = runLoopMode_;
  }
  performOnThread(requestThread(), [request] { request->performRedirect(); }, false, {mode});
}

void ASIHTTPRequest::performRedirect() {
  std::lock_guard lock(cancelledLock);
  if (cancelled_ || error_ || !redirectURL_) return;
  setURL(redirectURL_);
  complete_ = true;
  needsRedirect_ = false;
  ++redirectCount_;
  if (redirectCount_ > 5) {
    failWithError(tooMuchRedirectionError());
    complete_ = true;
    return;
  }
  main();
}

// ---------------------------------------------------------------------------------------------
// Retries after a lost connection

void ASIHTTPRequest::handleStreamError() {
  std::optional<Error> streamError = readStream_ ? readStream_->getError() : std::nullopt;
  // Whatever happened, this connection is not handed on.
  connectionCanBeReused_ = false;
  const bool requestWentOut =
      readStream_ && readStream_->copyProperty(kCFStreamPropertyHTTPRequestSent).boolValue();
  if (error_) {
    cancelLoad();
    return;
  }
  const Error cause = streamError.value_or(CFNetworkError(kCFURLErrorUnknown, "stream error"));
  const bool connectionLost =
      (cause.domain == kCFErrorDomainPOSIX && (cause.code == 57 || cause.code == 32)) ||
      (cause.domain == kCFErrorDomainCFNetwork && cause.code == kCFURLErrorNetworkConnectionLost);
  // A request that may change something on the server is not sent twice: once it went out in
  // full, the server may have acted on it before the connection dropped.
  static const char* const kIdempotent[] = {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"};
  const bool idempotent = std::find(std::begin(kIdempotent), std::end(kIdempotent),
                                    requestMethod_) != std::end(kIdempotent);
  if (connectionLost && (idempotent || !requestWentOut) && retryUsingNewConnection()) return;

  cancelLoad();
  std::string description = "A connection failure occurred";
  if (cause.domain == kCFErrorDomainOSStatus && cause.code >= -9818 && cause.code <= -9800) {
    description +=
        ": SSL problem (Possible causes may include a bad/expired/self-signed certificate, clock "
        "set to wrong date)";
  }
  failWithError(asi_request::makeError(ASIConnectionFailureErrorType, description, cause));
  checkRequestStatus();
}

bool ASIHTTPRequest::retryUsingNewConnection() {
  if (retryCount_ != 0) return false;
  willRetryRequest_ = true;
  cancelLoad();
  willRetryRequest_ = false;
  releaseConnectionRecord(true);
  connectionInfo_.reset();
  ++retryCount_;
  resumeFromPartialOnRetry();
  if (error_) return true;
  startRequest();
  return true;
}

void ASIHTTPRequest::resumeFromPartialOnRetry() {
  // What reached the file so far is a partial download like any other: the retry asks for the
  // rest of it, measured now (an old Range would have the rest appended after bytes that are
  // already there), and its reply decides whether it continues the file or starts it again.
  if (fileDownloadOutputStream_) {
    fileDownloadOutputStream_->close();
    fileDownloadOutputStream_.reset();
  }
  updatePartialDownloadSize();
  if (partialDownloadSize_ > 0 && request_) {
    request_->setHeaderFieldValue("Range", "bytes=" + std::to_string(partialDownloadSize_) + "-");
  }
}

}  // namespace lumra
