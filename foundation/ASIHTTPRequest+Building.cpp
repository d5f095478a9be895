// ASIHTTPRequest: the request body and headers.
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
// Building the body and the headers

void ASIHTTPRequest::addRequestHeader(const std::string& header, const std::string& value) {
  // Takes cancelledLock, the same lock that buildRequestHeaders holds, so a header set here cannot
  // interleave with the header building.
  std::lock_guard lock(cancelledLock);
  requestHeaders.set(header, value);
}

void ASIHTTPRequest::setupPostBody() {
  // appendPostData and appendPostDataFromFile call this while they already hold cancelledLock, so
  // this lock is taken a second time by the same thread.
  std::lock_guard lock(cancelledLock);
  if (shouldStreamPostDataFromDisk) {
    // A path set before this call is kept as the destination. Only when none exists is a fresh
    // temporary path made, and didCreateTemporaryPostDataFile_ then records that the request
    // created that file itself.
    if (!postBodyFilePath_) {
      postBodyFilePath_ = asi_request::uniqueTemporaryPath();
      didCreateTemporaryPostDataFile_ = true;
    }
    // The stream is opened once with append set to false, which truncates the file. Later appends
    // reuse the open stream, so their bytes accumulate in order.
    if (!postBodyWriteStream_) {
      postBodyWriteStream_ = NSOutputStream::outputStreamToFileAtPath(*postBodyFilePath_, false);
      postBodyWriteStream_->open();
    }
  }
}

void ASIHTTPRequest::appendPostData(const Data& data) {
  std::lock_guard lock(cancelledLock);
  setupPostBody();
  // setupPostBody has already run at this point, so even an empty append leaves a streamed body's
  // file created and open.
  if (data.empty()) return;
  if (shouldStreamPostDataFromDisk) {
    // A failed write has already failed the request inside writeToFile, so the result is not
    // checked here.
    writeToFile(postBodyWriteStream_, *postBodyFilePath_, data);
  } else {
    postBody.insert(postBody.end(), data.begin(), data.end());
  }
}

void ASIHTTPRequest::appendPostDataFromFile(const std::string& file) {
  std::lock_guard lock(cancelledLock);
  setupPostBody();
  // The file is read in chunks of kFileChunkSize. A read of 0 (end of file) or a negative count
  // ends the loop, and whatever was copied before that stays in the body.
  auto stream = NSInputStream::inputStreamWithFileAtPath(file);
  stream->open();
  Data chunk(asi_request::kFileChunkSize);
  for (;;) {
    const ssize_t n = stream->read(chunk.data(), chunk.size());
    if (n <= 0) break;
    if (shouldStreamPostDataFromDisk) {
      // When a write fails, the request has already failed, so copying the rest of the file stops.
      if (!writeToFile(postBodyWriteStream_, *postBodyFilePath_,
                       std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)))) {
        break;
      }
    } else {
      // Only the n bytes actually read are copied, not the whole chunk buffer.
      postBody.insert(postBody.end(), chunk.begin(), chunk.begin() + n);
    }
  }
  stream->close();
}

bool ASIHTTPRequest::writeToFile(const std::shared_ptr<NSOutputStream>& stream,
                                 const std::string& path, std::span<const std::uint8_t> data) {
  std::size_t written = 0;
  // Loops because a stream write can accept fewer bytes than offered. For 100 bytes where the
  // first write takes 60, the next call starts at offset 60 and offers the remaining 40.
  while (written < data.size()) {
    const ssize_t n = stream->write(data.data() + written, data.size() - written);
    // Zero or a negative count is treated as failure. The stream's own error becomes the cause
    // when it has one, and a generic EIO error otherwise.
    if (n <= 0) {
      // A short file would go out or be moved into place as if it were whole.
      Error cause = stream->streamError().value_or(
          Error::withDescription(NSPOSIXErrorDomain, EIO, "write failed"));
      failWithError(asi_request::makeError(
          ASIFileManagementError, "Failed to write to file at path '" + path + "'", cause));
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The public entry point takes the lock. Callers that already hold cancelledLock use
// buildPostBodyLocked directly.
void ASIHTTPRequest::buildPostBody() {
  std::lock_guard lock(cancelledLock);
  buildPostBodyLocked();
}

void ASIHTTPRequest::buildPostBodyLocked() {
  // The flag is set only at the end, after success, so a call that failed returns early and leaves
  // it false.
  if (haveBuiltPostBody_) return;
  if (postBodyFilePath_) {
    // Closing the write stream ends the appends. Any later append would open a new stream with
    // append false, which truncates the file, so every append must come before building.
    if (postBodyWriteStream_) {
      postBodyWriteStream_->close();
      postBodyWriteStream_.reset();
    }
    std::string path = *postBodyFilePath_;
    if (shouldCompressRequestBody) {
      // The compressed copy is made once into its own temporary file. After that, path points at
      // it, so the length below is that of the compressed bytes actually sent.
      if (!compressedPostBodyFilePath_) {
        compressedPostBodyFilePath_ = asi_request::uniqueTemporaryPath();
        Error error;
        if (!ASIDataCompressor::compressDataFromFile(*postBodyFilePath_,
                                                     *compressedPostBodyFilePath_, &error)) {
          failWithError(std::make_shared<const Error>(std::move(error)));
          return;
        }
      }
      path = *compressedPostBodyFilePath_;
    }
    Error error;
    // postLength_ is the on-disk size of whichever file, plain or compressed, will be sent.
    std::optional<std::uint64_t> size = asi_request::fileSize(path, &error);
    if (!size) {
      failWithError(asi_request::makeError(
          ASIFileManagementError, "Failed to get attributes for file at path '" + path + "'",
          error));
      return;
    }
    postLength_ = *size;
  } else if (shouldCompressRequestBody) {
    Error error;
    // The code starts at 0 so the check below can tell a real failure apart. A null result that
    // leaves the code at 0 is not a failure: the body becomes empty and its length 0.
    error.code = 0;
    std::optional<Data> compressed = ASIDataCompressor::compressData(postBody, &error);
    if (!compressed && error.code != 0) {
      failWithError(std::make_shared<const Error>(std::move(error)));
      return;
    }
    compressedPostBody_ = compressed.value_or(Data());
    postLength_ = compressedPostBody_.size();
  } else {
    postLength_ = postBody.size();
  }
  // A body of zero length adds no Content-Length and keeps the method as it is.
  if (postLength_ > 0) {
    // A non-empty body turns GET, DELETE or HEAD into POST. Any other method, such as PUT, is
    // kept.
    if (requestMethod_ == "GET" || requestMethod_ == "DELETE" || requestMethod_ == "HEAD") {
      setRequestMethod("POST");
    }
    requestHeaders.set("Content-Length", std::to_string(postLength_));
  }
  haveBuiltPostBody_ = true;
}

void ASIHTTPRequest::buildRequestHeaders() {
  std::lock_guard lock(cancelledLock);
  // The flag is set before any work, so a second call returns at once.
  if (haveBuiltRequestHeaders_) return;
  haveBuiltRequestHeaders_ = true;
  // A request with a live mainRequest copies that request's headers and skips cookies, User-Agent,
  // encoding and Range. The lambda holds main's lock only while the copy is made.
  if (auto main = mainRequest.lock()) {
    const HTTPHeaders mainHeaders = [&] {
      std::lock_guard mainLock(main->cancelledLock);
      return main->requestHeaders;
    }();
    for (const auto& [name, value] : mainHeaders) requestHeaders.set(name, value);
    return;
  }
  applyCookieHeader();
  // A User-Agent header set explicitly wins. Otherwise the per-request userAgent is used, then the
  // class default, and if neither exists the header is left out.
  if (!requestHeaders.contains("User-Agent")) {
    std::optional<std::string> agent = userAgent ? userAgent : defaultUserAgentString();
    if (agent) requestHeaders.set("User-Agent", *agent);
  }
  if (allowCompressedResponse) requestHeaders.set("Accept-Encoding", "gzip");
  if (shouldCompressRequestBody) requestHeaders.set("Content-Encoding", "gzip");
  // For example, a 1500-byte partial file gives "Range: bytes=1500-", which asks for everything
  // from byte 1500 onward.
  updatePartialDownloadSize();
  if (partialDownloadSize_ > 0) {
    requestHeaders.set("Range", "bytes=" + std::to_string(partialDownloadSize_) + "-");
  }
}

void ASIHTTPRequest::applyCookieHeader() {
  // Cookies from the shared storage that match the URL are appended to requestCookies. They are
  // moved out of the returned temporary vector.
  if (useCookiePersistence && url_) {
    for (NSHTTPCookie& cookie :
         NSHTTPCookieStorage::sharedHTTPCookieStorage().cookiesForURL(*url_)) {
      requestCookies.push_back(std::move(cookie));
    }
  }
  std::vector<NSHTTPCookie> cookies;
  // When a main request exists, its cookie list is used, copied under its own lock.
  if (auto main = mainRequest.lock()) {
    std::lock_guard mainLock(main->cancelledLock);
    cookies = main->requestCookies;
  } else {
    cookies = requestCookies;
  }
  if (cookies.empty()) return;
  std::string header;
  // Cookies are joined as name=value pairs separated by "; ". For example, a=1 and b=2 become
  // "a=1; b=2". Names and values go in unchanged.
  for (const NSHTTPCookie& cookie : cookies) {
    if (!header.empty()) header += "; ";
    header += cookie.name() + "=" + cookie.value();
  }
  requestHeaders.set("Cookie", header);
}

void ASIHTTPRequest::updatePartialDownloadSize() {
  auto& files = NSFileManager::defaultManager();
  // This applies only when resuming is allowed, a destination is set and the temporary file
  // exists. Otherwise partialDownloadSize_ is left as it was.
  if (allowResumeForFileDownloads && downloadDestinationPath && temporaryFileDownloadPath_ &&
      files.fileExistsAtPath(*temporaryFileDownloadPath_)) {
    Error error;
    std::optional<std::uint64_t> size = asi_request::fileSize(*temporaryFileDownloadPath_, &error);
    if (!size) {
      failWithError(asi_request::makeError(
          ASIFileManagementError,
          "Failed to get attributes for file at path '" + *temporaryFileDownloadPath_ + "'",
          error));
      return;
    }
    partialDownloadSize_ = *size;
  }
}

void ASIHTTPRequest::applyAuthorizationHeader() {
  // When presenting credentials before a challenge is off, the proxy credentials below are skipped
  // as well.
  if (!shouldPresentCredentialsBeforeChallenge) return;
  // An Authorization header that is already present is never replaced.
  if (!requestHeaders.contains("Authorization")) {
    // For example, username "a" and password "b" give "Basic " followed by the Base64 of "a:b".
    if (username && password && authenticationScheme == kCFHTTPAuthenticationSchemeBasic) {
      const std::string pair = *username + ":" + *password;
      requestHeaders.set("Authorization", "Basic " + base64forData(DataFromString(pair)));
    } else if (useSessionPersistence) {
      std::optional<ASICredentialRecord> record = findSessionAuthenticationCredentials();
      if (record && record->credentials) {
        if (record->authentication) {
          // Stored credentials that carry an authentication object are applied to the CF message.
          // If that cannot happen, they are removed from the session store so later requests do
          // not retry them.
          if (request_ && CFHTTPMessageApplyCredentialDictionary(*request_, record->authentication,
                                                                 *record->credentials)) {
            authenticationScheme = record->authenticationScheme;
          } else {
            removeAuthenticationCredentialsFromSessionStore(record->credentials);
          }
        } else {
          // A Basic header sent before any challenge and accepted is sent the same way again.
          const std::string* user = (*record->credentials)[kCFHTTPAuthenticationUsername].string();
          const std::string* pass = (*record->credentials)[kCFHTTPAuthenticationPassword].string();
          if (user && pass) {
            requestHeaders.set("Authorization",
                               "Basic " + base64forData(DataFromString(*user + ":" + *pass)));
            authenticationScheme = kCFHTTPAuthenticationSchemeBasic;
          }
        }
      }
    }
  }
  // Proxy credentials are applied whether or not an Authorization header exists, but only from a
  // record that has an authentication object.
  if (useSessionPersistence) {
    std::optional<ASICredentialRecord> proxyRecord = findSessionProxyAuthenticationCredentials();
    if (proxyRecord && proxyRecord->credentials && proxyRecord->authentication) {
      if (!request_ || !CFHTTPMessageApplyCredentialDictionary(
                           *request_, proxyRecord->authentication, *proxyRecord->credentials)) {
        removeProxyAuthenticationCredentialsFromSessionStore(proxyRecord->credentials);
      }
    }
  }
}

// The credentials of a Basic header sent before any challenge that the server accepted, kept
// for the session.
void ASIHTTPRequest::storeSessionBasicCredentials() {
  // Credentials are stored only when no challenge occurred (authenticationNeeded_ is 0 and there
  // is no requestAuthentication_), the scheme is Basic, both username and password are set and
  // session persistence is on.
  if (authenticationNeeded_ != 0 || requestAuthentication_ ||
      authenticationScheme != kCFHTTPAuthenticationSchemeBasic || !username || !password ||
      !useSessionPersistence) {
    return;
  }
  // A fresh dictionary is made on each call. storeRecord matches records by pointer, so each call
  // appends a new record.
  auto credentials = std::make_shared<Value::Dictionary>();
  credentials->set(kCFHTTPAuthenticationUsername, *username);
  credentials->set(kCFHTTPAuthenticationPassword, *password);
  ASICredentialRecord record;
  record.credentials = credentials;
  record.url = url_;
  record.authenticationScheme = kCFHTTPAuthenticationSchemeBasic;
  storeAuthenticationCredentialsInSessionStore(record);
}

bool ASIHTTPRequest::configureProxies() {
  // An explicit proxy, a PAC request itself, or a missing URL needs no lookup, and the request
  // goes on.
  if (isPACFileRequest || proxyHost || proxyPort != 0) return true;
  if (!url_) return true;
  if (!PACurl) {
    Error error;
    std::optional<Value::Array> proxies =
        CFNetworkCopyProxiesForURL(*url_, CFNetworkCopySystemProxySettings(), &error);
    // On a lookup failure, the read stream is destroyed and the request fails. Returning false
    // tells the caller to stop.
    if (!proxies) {
      destroyReadStream();
      failWithError(asi_request::makeError(
          ASIInternalErrorWhileBuildingRequestType,
          "Unable to obtain information on proxy servers needed for request"));
      return false;
    }
    // Only the first proxy entry the system returns is considered.
    if (proxies->empty()) return true;
    const Value& first = (*proxies)[0];
    const std::string type = first[kCFProxyTypeKey].stringValue();
    if (type == kCFProxyTypeAutoConfigurationURL) {
      // A PAC URL is only recorded here. Control then falls to the final return, so the request
      // goes direct.
      PACurl = NSURL::URLWithString(first[kCFProxyAutoConfigurationURLKey].stringValue());
    } else {
      // A type of None means a direct connection, so no proxy fields are set.
      if (type != kCFProxyTypeNone) {
        proxyHost = first[kCFProxyHostNameKey].stringValue();
        proxyPort = static_cast<int>(first[kCFProxyPortNumberKey].int64Value());
        proxyType = type;
      }
      return true;
    }
  }
  // Proxy auto-configuration scripts are downloaded code and this system does not run them:
  // the request goes without a proxy, as it would when a script fails.
  return true;
}

}  // namespace lumra
