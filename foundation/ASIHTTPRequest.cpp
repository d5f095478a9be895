// ASIHTTPRequest: class-wide state, shared errors, creation, copies and accessors.
#include "foundation/ASIHTTPRequest.h"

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

// Built on the first call, with thread-safe static initialization, and never destroyed. So the
// pool, counters and locks stay usable while a request thread finishes during exit.
ASIHTTPRequest::ClassState& ASIHTTPRequest::classState() {
  static NoDestructor<ClassState> state;
  return *state;
}

// ---------------------------------------------------------------------------------------------
// Shared errors, kept past exit: a request thread may still be finishing then.

const std::shared_ptr<const Error>& ASIHTTPRequest::requestTimedOutError() {
  // Each shared error is built once on first use. Every caller gets the same object by reference,
  // so code can compare against it by pointer.
  static NoDestructor<std::shared_ptr<const Error>> e(
      asi_request::makeError(ASIRequestTimedOutErrorType, "The request timed out"));
  return *e;
}

const std::shared_ptr<const Error>& ASIHTTPRequest::authenticationError() {
  static NoDestructor<std::shared_ptr<const Error>> e(
      asi_request::makeError(ASIAuthenticationErrorType, "Authentication needed"));
  return *e;
}

const std::shared_ptr<const Error>& ASIHTTPRequest::requestCancelledError() {
  static NoDestructor<std::shared_ptr<const Error>> e(
      asi_request::makeError(ASIRequestCancelledErrorType, "The request was cancelled"));
  return *e;
}

const std::shared_ptr<const Error>& ASIHTTPRequest::unableToCreateRequestError() {
  static NoDestructor<std::shared_ptr<const Error>> e(asi_request::makeError(
      ASIUnableToCreateRequestErrorType, "Unable to create request (bad url?)"));
  return *e;
}

const std::shared_ptr<const Error>& ASIHTTPRequest::tooMuchRedirectionError() {
  static NoDestructor<std::shared_ptr<const Error>> e(asi_request::makeError(
      ASITooMuchRedirectionErrorType, "The request failed because it redirected too many times"));
  return *e;
}

// ---------------------------------------------------------------------------------------------
// Creation and copies

ASIHTTPRequest::ASIHTTPRequest(std::optional<NSURL> url)
    : timeOutSeconds(defaultTimeOutSeconds()),
      url_(std::move(url)),
      blocks_(std::make_unique<Blocks>()),
      runLoopMode_(NSDefaultRunLoopMode) {
  // The default cache is read at construction, so changing the default later does not affect
  // requests that already exist.
  downloadCache = defaultCache();
}

ASIHTTPRequest::~ASIHTTPRequest() {
  // Nothing can report any more: close what is open and remove this request's own files.
  if (statusTimer_) statusTimer_->invalidate();
  // The client is cleared before closing so the stream cannot call back into a request that is
  // being destroyed.
  if (readStream_) {
    readStream_->setClient(0, nullptr);
    readStream_->close();
  }
  if (postBodyReadStream_) postBodyReadStream_->close();
  if (postBodyWriteStream_) postBodyWriteStream_->close();
  if (fileDownloadOutputStream_) fileDownloadOutputStream_->close();
  if (inflatedFileDownloadOutputStream_) inflatedFileDownloadOutputStream_->close();
  auto& files = NSFileManager::defaultManager();
  // The partial file survives when the download finished or when resuming is allowed, so a later
  // request can continue it.
  if (!downloadComplete_ && temporaryFileDownloadPath_ && !allowResumeForFileDownloads) {
    files.removeItemAtPath(*temporaryFileDownloadPath_);
  }
  // The uncompressed temporary file is always removed.
  if (temporaryUncompressedDataDownloadPath_) {
    files.removeItemAtPath(*temporaryUncompressedDataDownloadPath_);
  }
  // Body files are removed only if this request created them. A copy sharing postBodyFilePath_
  // does not inherit that flag, so its destructor leaves the file in place.
  if (didCreateTemporaryPostDataFile_) {
    if (postBodyFilePath_) files.removeItemAtPath(*postBodyFilePath_);
    if (compressedPostBodyFilePath_) files.removeItemAtPath(*compressedPostBodyFilePath_);
  }
  // The blocks are handed to the main thread to be released, not destroyed on whatever thread runs
  // this destructor.
  releaseBlocksOnMainThread();
}

// Requests must be owned by a shared_ptr: self(), HEADRequest and the scheduling code all go
// through shared_from_this, which throws std::bad_weak_ptr for an object that is not.
std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::requestWithURL(std::optional<NSURL> url) {
  return std::make_shared<ASIHTTPRequest>(std::move(url));
}

std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::requestWithURLUsingCache(
    std::optional<NSURL> url, const std::shared_ptr<ASICacheDelegate>& cache) {
  // A policy of 0 leaves the choice to the cache's default when main() runs.
  return requestWithURLUsingCacheAndCachePolicy(std::move(url), cache, 0);
}

std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::requestWithURLUsingCacheAndCachePolicy(
    std::optional<NSURL> url, const std::shared_ptr<ASICacheDelegate>& cache, int policy) {
  auto request = requestWithURL(std::move(url));
  request->downloadCache = cache;
  request->cachePolicy = policy;
  return request;
}

// copyWithZone and HEADRequest create their new request through this.
std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::newRequestWithURL(std::optional<NSURL> url) const {
  return std::make_shared<ASIHTTPRequest>(std::move(url));
}

// shared_from_this comes from a base class, so the pointer is cast back down to ASIHTTPRequest. It
// needs the same shared_ptr ownership as the factories.
std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::self() {
  return std::static_pointer_cast<ASIHTTPRequest>(shared_from_this());
}

// Once the main request is destroyed, this request counts as standalone: it builds its own body
// and reports its own progress.
bool ASIHTTPRequest::hasMainRequest() const { return !mainRequest.expired(); }

// Copies the configuration only. Response data, counters, connection, error, cancel state, blocks,
// downloadCache and cachePolicy are not carried over; the copy keeps its constructor defaults for
// those. The method is set before the persistence flag, so the flag copied at the end wins over
// whatever setRequestMethod decided.
std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::copyWithZone() const {
  std::lock_guard lock(cancelledLock);
  auto copy = newRequestWithURL(url_);
  copy->delegate_ = delegate_;
  copy->setRequestMethod(requestMethod_);
  copy->postBody = postBody;
  copy->shouldStreamPostDataFromDisk = shouldStreamPostDataFromDisk;
  // The copy points at the same body file but does not own it. See the destructor's check of
  // didCreateTemporaryPostDataFile_.
  copy->postBodyFilePath_ = postBodyFilePath_;
  copy->requestHeaders = requestHeaders;
  copy->requestCookies = requestCookies;
  copy->useCookiePersistence = useCookiePersistence;
  copy->useKeychainPersistence = useKeychainPersistence;
  copy->useSessionPersistence = useSessionPersistence;
  copy->allowCompressedResponse = allowCompressedResponse;
  copy->downloadDestinationPath = downloadDestinationPath;
  // Both requests then use the same temporary download path.
  copy->temporaryFileDownloadPath_ = temporaryFileDownloadPath_;
  copy->username = username;
  copy->password = password;
  copy->domain = domain;
  copy->proxyUsername = proxyUsername;
  copy->proxyPassword = proxyPassword;
  copy->proxyDomain = proxyDomain;
  copy->proxyHost = proxyHost;
  copy->proxyPort = proxyPort;
  copy->proxyType = proxyType;
  copy->uploadProgressDelegate_ = uploadProgressDelegate_;
  copy->downloadProgressDelegate_ = downloadProgressDelegate_;
  copy->shouldPresentAuthenticationDialog = shouldPresentAuthenticationDialog;
  copy->shouldPresentProxyAuthenticationDialog = shouldPresentProxyAuthenticationDialog;
  copy->postLength_ = postLength_;
  copy->haveBuiltPostBody_ = haveBuiltPostBody_;
  copy->didStartSelector = didStartSelector;
  copy->didFinishSelector = didFinishSelector;
  copy->didFailSelector = didFailSelector;
  copy->timeOutSeconds = timeOutSeconds;
  copy->shouldResetDownloadProgress = shouldResetDownloadProgress;
  copy->shouldResetUploadProgress = shouldResetUploadProgress;
  copy->showAccurateProgress = showAccurateProgress;
  copy->defaultResponseEncoding = defaultResponseEncoding;
  copy->allowResumeForFileDownloads = allowResumeForFileDownloads;
  copy->maxResponseBodyBytes = maxResponseBodyBytes;
  copy->userInfo = userInfo;
  copy->tag = tag;
  copy->useHTTPVersionOne = useHTTPVersionOne;
  copy->shouldRedirect = shouldRedirect;
  copy->validatesSecureCertificate = validatesSecureCertificate;
  copy->setClientCertificateIdentity(clientCertificateIdentity());
  copy->clientCertificates = clientCertificates;
  copy->PACurl = PACurl;
  copy->shouldPresentCredentialsBeforeChallenge = shouldPresentCredentialsBeforeChallenge;
  copy->numberOfTimesToRetryOnTimeout = numberOfTimesToRetryOnTimeout;
  copy->shouldUseRFC2616RedirectBehaviour = shouldUseRFC2616RedirectBehaviour;
  copy->shouldAttemptPersistentConnection = shouldAttemptPersistentConnection;
  copy->persistentConnectionTimeoutSeconds = persistentConnectionTimeoutSeconds;
  copy->authenticationScheme = authenticationScheme;
  return copy;
}

// Builds a HEAD request that points back at this one through the weak mainRequest. It copies
// headers, cookies, credentials, proxy, TLS and connection settings, but no body, delegates,
// download path, cache or blocks; those keep their defaults.
std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::HEADRequest() const {
  std::lock_guard lock(cancelledLock);
  auto head = newRequestWithURL(url_);
  // shared_from_this on a const object yields a pointer to const, which must be cast to fit the
  // non-const weak_ptr.
  head->mainRequest = std::const_pointer_cast<ASIHTTPRequest>(
      std::static_pointer_cast<const ASIHTTPRequest>(shared_from_this()));
  head->setRequestMethod("HEAD");
  head->requestHeaders = requestHeaders;
  head->requestCookies = requestCookies;
  head->useCookiePersistence = useCookiePersistence;
  head->useKeychainPersistence = useKeychainPersistence;
  head->useSessionPersistence = useSessionPersistence;
  head->allowCompressedResponse = allowCompressedResponse;
  head->username = username;
  head->password = password;
  head->domain = domain;
  head->proxyUsername = proxyUsername;
  head->proxyPassword = proxyPassword;
  head->proxyDomain = proxyDomain;
  head->proxyHost = proxyHost;
  head->proxyPort = proxyPort;
  head->proxyType = proxyType;
  head->shouldPresentAuthenticationDialog = shouldPresentAuthenticationDialog;
  head->shouldPresentProxyAuthenticationDialog = shouldPresentProxyAuthenticationDialog;
  head->timeOutSeconds = timeOutSeconds;
  head->useHTTPVersionOne = useHTTPVersionOne;
  head->validatesSecureCertificate = validatesSecureCertificate;
  head->setClientCertificateIdentity(clientCertificateIdentity());
  head->clientCertificates = clientCertificates;
  head->PACurl = PACurl;
  head->shouldPresentCredentialsBeforeChallenge = shouldPresentCredentialsBeforeChallenge;
  head->numberOfTimesToRetryOnTimeout = numberOfTimesToRetryOnTimeout;
  head->shouldUseRFC2616RedirectBehaviour = shouldUseRFC2616RedirectBehaviour;
  // Copied after setRequestMethod, so this line sets the final persistence flag.
  head->shouldAttemptPersistentConnection = shouldAttemptPersistentConnection;
  head->persistentConnectionTimeoutSeconds = persistentConnectionTimeoutSeconds;
  return head;
}

// ---------------------------------------------------------------------------------------------
// Accessors

SecIdentityRef ASIHTTPRequest::clientCertificateIdentity() const {
  std::lock_guard lock(cancelledLock);
  return clientCertificateIdentity_;
}

void ASIHTTPRequest::setClientCertificateIdentity(SecIdentityRef identity) {
  std::lock_guard lock(cancelledLock);
  clientCertificateIdentity_ = std::move(identity);
}

std::optional<NSURL> ASIHTTPRequest::url() const {
  std::lock_guard lock(cancelledLock);
  return url_;
}

// Setting an equal URL does nothing. A new URL drops the built message, both authentication
// records and any pending redirect. performRedirect relies on this last effect, because it passes
// redirectURL_ in.
void ASIHTTPRequest::setURL(std::optional<NSURL> newURL) {
  std::lock_guard lock(cancelledLock);
  if (newURL == url_) return;
  url_ = std::move(newURL);
  request_.reset();
  requestAuthentication_.reset();
  proxyAuthentication_.reset();
  redirectURL_.reset();
}

std::string ASIHTTPRequest::requestMethod() const {
  std::lock_guard lock(cancelledLock);
  return requestMethod_;
}

// Setting the same method returns early, so the persistence check is not run again. A POST or PUT,
// or any method while a body is set, turns persistence off. Nothing here turns it back on: for
// example, switching from "POST" back to "GET" leaves it off.
void ASIHTTPRequest::setRequestMethod(std::string method) {
  std::lock_guard lock(cancelledLock);
  if (method == requestMethod_) return;
  requestMethod_ = std::move(method);
  if (requestMethod_ == "POST" || requestMethod_ == "PUT" || !postBody.empty() ||
      postBodyFilePath_) {
    shouldAttemptPersistentConnection = false;
  }
}

std::shared_ptr<ASIHTTPRequestDelegate> ASIHTTPRequest::delegate() const {
  std::lock_guard lock(cancelledLock);
  // The delegate is held weakly, so this returns null once the delegate is gone.
  return delegate_.lock();
}

void ASIHTTPRequest::setDelegate(std::weak_ptr<ASIHTTPRequestDelegate> delegate) {
  std::lock_guard lock(cancelledLock);
  delegate_ = std::move(delegate);
}

std::shared_ptr<ASIRequestQueue> ASIHTTPRequest::queue() const {
  std::lock_guard lock(cancelledLock);
  return queue_;
}

void ASIHTTPRequest::setQueue(std::shared_ptr<ASIRequestQueue> queue) {
  std::lock_guard lock(cancelledLock);
  queue_ = std::move(queue);
}

std::shared_ptr<ASIProgressDelegate> ASIHTTPRequest::uploadProgressDelegate() const {
  std::lock_guard lock(cancelledLock);
  return uploadProgressDelegate_.lock();
}

void ASIHTTPRequest::setUploadProgressDelegate(std::weak_ptr<ASIProgressDelegate> delegate) {
  std::lock_guard lock(cancelledLock);
  uploadProgressDelegate_ = std::move(delegate);
}

std::shared_ptr<ASIProgressDelegate> ASIHTTPRequest::downloadProgressDelegate() const {
  std::lock_guard lock(cancelledLock);
  return downloadProgressDelegate_.lock();
}

void ASIHTTPRequest::setDownloadProgressDelegate(std::weak_ptr<ASIProgressDelegate> delegate) {
  std::lock_guard lock(cancelledLock);
  downloadProgressDelegate_ = std::move(delegate);
}

// Each block setter swaps one member of the heap-held blocks_ under the lock. Only the destructor
// releases them, and it does so on the main thread.
void ASIHTTPRequest::setStartedBlock(Block block) {
  std::lock_guard lock(cancelledLock);
  blocks_->started = std::move(block);
}
void ASIHTTPRequest::setHeadersReceivedBlock(HeadersBlock block) {
  std::lock_guard lock(cancelledLock);
  blocks_->headersReceived = std::move(block);
}
void ASIHTTPRequest::setCompletionBlock(Block block) {
  std::lock_guard lock(cancelledLock);
  blocks_->completion = std::move(block);
}
void ASIHTTPRequest::setFailedBlock(Block block) {
  std::lock_guard lock(cancelledLock);
  blocks_->failure = std::move(block);
}
void ASIHTTPRequest::setBytesReceivedBlock(ProgressBlock block) {
  std::lock_guard lock(cancelledLock);
  blocks_->bytesReceived = std::move(block);
}
void ASIHTTPRequest::setBytesSentBlock(ProgressBlock block) {
  std::lock_guard lock(cancelledLock);
  blocks_->bytesSent = std::move(block);
}
void ASIHTTPRequest::setDownloadSizeIncrementedBlock(SizeBlock block) {
  std::lock_guard lock(cancelledLock);
  blocks_->downloadSizeIncremented = std::move(block);
}
void ASIHTTPRequest::setUploadSizeIncrementedBlock(SizeBlock block) {
  std::lock_guard lock(cancelledLock);
  blocks_->uploadSizeIncremented = std::move(block);
}
void ASIHTTPRequest::setDataReceivedBlock(DataBlock block) {
  std::lock_guard lock(cancelledLock);
  blocks_->dataReceived = std::move(block);
}
void ASIHTTPRequest::setAuthenticationNeededBlock(Block block) {
  std::lock_guard lock(cancelledLock);
  blocks_->authenticationNeeded = std::move(block);
}
void ASIHTTPRequest::setProxyAuthenticationNeededBlock(Block block) {
  std::lock_guard lock(cancelledLock);
  blocks_->proxyAuthenticationNeeded = std::move(block);
}
void ASIHTTPRequest::setRequestRedirectedBlock(Block block) {
  std::lock_guard lock(cancelledLock);
  blocks_->requestRedirected = std::move(block);
}

bool ASIHTTPRequest::isCancelled() const {
  std::lock_guard lock(cancelledLock);
  return cancelled_;
}

std::shared_ptr<const Error> ASIHTTPRequest::error() const {
  std::lock_guard lock(cancelledLock);
  return error_;
}

std::optional<HTTPHeaders> ASIHTTPRequest::responseHeaders() const {
  std::lock_guard lock(cancelledLock);
  return responseHeaders_;
}

int ASIHTTPRequest::responseStatusCode() const {
  std::lock_guard lock(cancelledLock);
  return responseStatusCode_;
}

std::string ASIHTTPRequest::responseStatusMessage() const {
  std::lock_guard lock(cancelledLock);
  return responseStatusMessage_;
}

std::vector<NSHTTPCookie> ASIHTTPRequest::responseCookies() const {
  std::lock_guard lock(cancelledLock);
  return responseCookies_;
}

NSStringEncoding ASIHTTPRequest::responseEncoding() const {
  std::lock_guard lock(cancelledLock);
  return responseEncoding_;
}

std::optional<Data> ASIHTTPRequest::rawResponseData() const {
  std::lock_guard lock(cancelledLock);
  return rawResponseData_;
}

std::optional<Data> ASIHTTPRequest::responseData() const {
  std::lock_guard lock(cancelledLock);
  // A gzip response that waits to be inflated is inflated again on every call. An empty raw body
  // gives empty data without inflating. A request that downloads to a file has no raw data, so
  // this returns nullopt.
  if (rawResponseData_ && isResponseCompressed() && shouldWaitToInflateCompressedResponses) {
    if (rawResponseData_->empty()) return Data();
    return inflateWaitingBody().data;
  }
  return rawResponseData_;
}

std::optional<std::string> ASIHTTPRequest::responseString() const {
  std::optional<Data> data = responseData();
  if (!data) return std::nullopt;
  // The data and the encoding are read under two separate lock acquisitions, not one.
  return StringWithData(*data, responseEncoding());
}

bool ASIHTTPRequest::isResponseCompressed() const {
  std::lock_guard lock(cancelledLock);
  if (!responseHeaders_) return false;
  auto encoding = responseHeaders_->value("Content-Encoding");
  // The test looks for a substring and is case-sensitive, so "x-gzip" counts while "GZIP" does
  // not.
  return encoding && encoding->find("gzip") != std::string::npos;
}

std::optional<NSURL> ASIHTTPRequest::originalURL() const {
  std::lock_guard lock(cancelledLock);
  return originalURL_;
}
std::optional<NSURL> ASIHTTPRequest::redirectURL() const {
  std::lock_guard lock(cancelledLock);
  return redirectURL_;
}
std::uint64_t ASIHTTPRequest::contentLength() const {
  std::lock_guard lock(cancelledLock);
  return contentLength_;
}
std::uint64_t ASIHTTPRequest::partialDownloadSize() const {
  std::lock_guard lock(cancelledLock);
  return partialDownloadSize_;
}
std::uint64_t ASIHTTPRequest::totalBytesRead() const {
  std::lock_guard lock(cancelledLock);
  return totalBytesRead_;
}
std::uint64_t ASIHTTPRequest::totalBytesSent() const {
  std::lock_guard lock(cancelledLock);
  return totalBytesSent_;
}
std::uint64_t ASIHTTPRequest::postLength() const {
  std::lock_guard lock(cancelledLock);
  return postLength_;
}
bool ASIHTTPRequest::complete() const {
  std::lock_guard lock(cancelledLock);
  return complete_;
}
bool ASIHTTPRequest::inProgress() const {
  std::lock_guard lock(cancelledLock);
  return inProgress_;
}
bool ASIHTTPRequest::isSynchronous() const {
  std::lock_guard lock(cancelledLock);
  return isSynchronous_;
}
bool ASIHTTPRequest::downloadComplete() const {
  std::lock_guard lock(cancelledLock);
  return downloadComplete_;
}
bool ASIHTTPRequest::didUseCachedResponse() const {
  std::lock_guard lock(cancelledLock);
  return didUseCachedResponse_;
}
bool ASIHTTPRequest::haveBuiltPostBody() const {
  std::lock_guard lock(cancelledLock);
  return haveBuiltPostBody_;
}
int ASIHTTPRequest::retryCount() const {
  std::lock_guard lock(cancelledLock);
  return retryCount_;
}
int ASIHTTPRequest::redirectCount() const {
  std::lock_guard lock(cancelledLock);
  return redirectCount_;
}
int ASIHTTPRequest::authenticationNeeded() const {
  std::lock_guard lock(cancelledLock);
  return authenticationNeeded_;
}
int ASIHTTPRequest::authenticationRetryCount() const {
  std::lock_guard lock(cancelledLock);
  return authenticationRetryCount_;
}
int ASIHTTPRequest::proxyAuthenticationRetryCount() const {
  std::lock_guard lock(cancelledLock);
  return proxyAuthenticationRetryCount_;
}
std::shared_ptr<const Value::Dictionary> ASIHTTPRequest::requestCredentials() const {
  std::lock_guard lock(cancelledLock);
  return requestCredentials_;
}
std::shared_ptr<const Value::Dictionary> ASIHTTPRequest::proxyCredentials() const {
  std::lock_guard lock(cancelledLock);
  return proxyCredentials_;
}
// Stays empty until the first attempt that uses a persistent connection assigns an ID in
// startRequest.
std::optional<std::int64_t> ASIHTTPRequest::requestID() const {
  std::lock_guard lock(cancelledLock);
  return requestID_;
}
std::optional<std::int64_t> ASIHTTPRequest::connectionID() const {
  std::lock_guard lock(cancelledLock);
  // Returns empty while no connection record is held, for example after a retry has reset it.
  if (!connectionInfo_) return std::nullopt;
  return connectionInfo_->id;
}
std::optional<std::string> ASIHTTPRequest::temporaryFileDownloadPath() const {
  std::lock_guard lock(cancelledLock);
  return temporaryFileDownloadPath_;
}
void ASIHTTPRequest::setTemporaryFileDownloadPath(std::optional<std::string> path) {
  std::lock_guard lock(cancelledLock);
  temporaryFileDownloadPath_ = std::move(path);
}
std::optional<std::string> ASIHTTPRequest::temporaryUncompressedDataDownloadPath() const {
  std::lock_guard lock(cancelledLock);
  return temporaryUncompressedDataDownloadPath_;
}
void ASIHTTPRequest::setTemporaryUncompressedDataDownloadPath(std::optional<std::string> path) {
  std::lock_guard lock(cancelledLock);
  temporaryUncompressedDataDownloadPath_ = std::move(path);
}
std::optional<std::string> ASIHTTPRequest::postBodyFilePath() const {
  std::lock_guard lock(cancelledLock);
  return postBodyFilePath_;
}

void ASIHTTPRequest::setPostLength(std::uint64_t length) {
  std::lock_guard lock(cancelledLock);
  postLength_ = length;
}
void ASIHTTPRequest::setHaveBuiltPostBody(bool built) {
  std::lock_guard lock(cancelledLock);
  haveBuiltPostBody_ = built;
}
// Unlike setRequestMethod, setting a body file here does not touch
// shouldAttemptPersistentConnection.
void ASIHTTPRequest::setPostBodyFilePath(std::optional<std::string> path) {
  std::lock_guard lock(cancelledLock);
  postBodyFilePath_ = std::move(path);
}
// This flag decides whether the destructor, and a redirect that turns the request into a GET,
// delete the body files.
void ASIHTTPRequest::setDidCreateTemporaryPostDataFile(bool created) {
  std::lock_guard lock(cancelledLock);
  didCreateTemporaryPostDataFile_ = created;
}

}  // namespace lumra
