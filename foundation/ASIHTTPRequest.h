#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/ASICacheDelegate.h"
#include "foundation/ASIHTTPRequestDelegate.h"
#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "foundation/ASIProgressDelegate.h"
#include "foundation/ASIRequestQueue.h"
#include "foundation/ASIThrottleClient.h"
#include "platform/CFNetwork/CFHTTPAuthentication.h"
#include "platform/CFNetwork/CFHTTPMessage.h"
#include "platform/CFNetwork/HTTPHeaders.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSHTTPCookie.h"
#include "platform/Foundation/NSOperation.h"
#include "platform/Foundation/NSStringEncoding.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NSURLCredential.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"
#include "platform/Security/SecIdentity.h"

namespace lumra {

class ASIDataDecompressor;
class ASIInputStream;
class CFReadStream;
class NSOperationQueue;
class NSOutputStream;
class NSRunLoop;
class NSThread;
class NSTimer;

// The most bytes a reply body kept in memory or handed to a delegate or data block may come to
// (256 MiB by default), inflated or not; past it the request fails with a code-11 error. A
// download to a file is bounded only by the request's own maxResponseBodyBytes.
inline constexpr SettingKey kMaxInflatedBodyBytes{"http.max_inflated_body_bytes", "268435456",
                                                  false};

// The private run-loop mode in which a synchronous request spins its caller's loop.
inline constexpr const char* ASIHTTPRequestRunLoopMode = "ASIHTTPRequestRunLoopMode";

// A credential record of the session stores. Server records carry url and
// authenticationRealm, proxy records host and port. Records are told apart by the identity of
// their credentials dictionary (the pointer, not its contents).
struct ASICredentialRecord {
  // User name, password and account domain under the kCFHTTPAuthentication* keys.
  std::shared_ptr<const Value::Dictionary> credentials;
  // The authentication object the credentials were applied with; absent for a Basic header
  // sent before any challenge.
  std::shared_ptr<CFHTTPAuthentication> authentication;
  std::string authenticationScheme;
  std::optional<NSURL> url;
  std::optional<std::string> authenticationRealm;
  std::optional<std::string> host;
  int port = 0;
};

// One HTTP exchange, run as a concurrent operation: it builds the request (method, URL,
// headers, cookies, a body from memory or from a staged file, optionally gzipped), drives the
// platform's HTTP read stream, and routes the reply body to memory, to a file or to its
// delegate, inflating gzip. It reports start, headers, data, finish and failure to its delegate,
// its closures and its queue, in that order, always on the main thread; at most one failure is
// reported, the first.
//
// Threads. Asynchronous requests (startAsynchronous, or start) run on the one network thread of
// the class, in its run loop; startSynchronous runs the request on the calling thread, spinning
// that thread's loop in ASIHTTPRequestRunLoopMode. cancel, clearDelegatesAndCancel, isCancelled
// and the accessors below may be called from any thread. The public data members configure the
// request: set them before it starts; while it runs they belong to its thread, which reads them
// and may change some (a body turns GET into POST, a reply without Content-Length switches
// showAccurateProgress off).
//
// Every request lives in a shared_ptr (requestWithURL); a running request keeps itself alive.
class ASIHTTPRequest : public NSOperation, public ASIThrottleClient {
 public:
  using HeadersBlock = std::function<void(const HTTPHeaders& responseHeaders)>;
  using ProgressBlock = std::function<void(std::int64_t amount, std::uint64_t total)>;
  using SizeBlock = std::function<void(std::int64_t amount)>;
  using DataBlock = std::function<void(const Data& data)>;
  using Block = std::function<void()>;

  // A GET request for url with the class defaults (initWithURL:). An absent url fails with
  // code 5 when the request starts.
  explicit ASIHTTPRequest(std::optional<NSURL> url);
  ~ASIHTTPRequest() override;

  static std::shared_ptr<ASIHTTPRequest> requestWithURL(std::optional<NSURL> url);
  static std::shared_ptr<ASIHTTPRequest> requestWithURLUsingCache(
      std::optional<NSURL> url, const std::shared_ptr<ASICacheDelegate>& cache);
  static std::shared_ptr<ASIHTTPRequest> requestWithURLUsingCacheAndCachePolicy(
      std::optional<NSURL> url, const std::shared_ptr<ASICacheDelegate>& cache, int policy);

  // ---- Class services ----

  // The network thread, made and started on first use; it never ends.
  static std::shared_ptr<NSThread> threadForRequest(const ASIHTTPRequest& request);
  // The shared queue that startAsynchronous adds to (four requests at a time).
  static NSOperationQueue& sharedQueue();

  // The time-out given to requests made from now on (10 s at start).
  static TimeInterval defaultTimeOutSeconds();
  // The identity presented to an https server that asks for a client certificate
  // (setClientCertificateIdentity:); it replaces any relaxed certificate checks of the request.
  SecIdentityRef clientCertificateIdentity() const;
  void setClientCertificateIdentity(SecIdentityRef identity);

  // The limit of a body kept in memory or handed on (kMaxInflatedBodyBytes).
  static std::uint64_t maxInflatedBodyBytes();
  static void setDefaultTimeOutSeconds(TimeInterval seconds);

  // Closes and forgets every kept-alive connection that no request uses and whose idle time
  // ran out.
  static void expirePersistentConnections();

  // The session credential stores: credentials used in this run, servers and proxies apart.
  static std::vector<ASICredentialRecord> sessionCredentialsStore();
  static std::vector<ASICredentialRecord> sessionProxyCredentialsStore();
  // Appends record after removing the one with the same credentials dictionary.
  static void storeAuthenticationCredentialsInSessionStore(const ASICredentialRecord& record);
  static void storeProxyAuthenticationCredentialsInSessionStore(const ASICredentialRecord& record);
  // Removes the first record whose credentials are that very dictionary.
  static void removeAuthenticationCredentialsFromSessionStore(
      const std::shared_ptr<const Value::Dictionary>& credentials);
  static void removeProxyAuthenticationCredentialsFromSessionStore(
      const std::shared_ptr<const Value::Dictionary>& credentials);
  // The best server record for this request: one for its exact URL, else the first for the same
  // host, port and scheme; realm and user name/password (when the request has them) must agree.
  std::optional<ASICredentialRecord> findSessionAuthenticationCredentials() const;
  // The first proxy record for the request's proxyHost and proxyPort.
  std::optional<ASICredentialRecord> findSessionProxyAuthenticationCredentials() const;

  // The platform's credential store: the default credential of a server or HTTP-proxy space.
  static void saveCredentialsForHostPortProtocolRealm(const NSURLCredential& credentials,
                                                      const std::string& host, int port,
                                                      const std::optional<std::string>& protocol,
                                                      const std::optional<std::string>& realm);
  static void saveCredentialsForProxyPortRealm(const NSURLCredential& credentials,
                                               const std::string& host, int port,
                                               const std::optional<std::string>& realm);
  static std::optional<NSURLCredential> savedCredentialsForHostPortProtocolRealm(
      const std::string& host, int port, const std::optional<std::string>& protocol,
      const std::optional<std::string>& realm);
  // The protocol is not part of an HTTP-proxy space; it is accepted and not used.
  static std::optional<NSURLCredential> savedCredentialsForProxyPortProtocolRealm(
      const std::string& host, int port, const std::optional<std::string>& protocol,
      const std::optional<std::string>& realm);
  static void removeCredentialsForHostPortProtocolRealm(const std::string& host, int port,
                                                        const std::optional<std::string>& protocol,
                                                        const std::optional<std::string>& realm);
  static void removeCredentialsForProxyPortRealm(const std::string& host, int port,
                                                 const std::optional<std::string>& realm);

  // The cookies received in this run.
  static std::vector<NSHTTPCookie> sessionCookies();
  // Deletes every cookie of the old list from the shared cookie store, then keeps cookies.
  static void setSessionCookies(std::optional<std::vector<NSHTTPCookie>> cookies);
  // Replaces the cookie with the same domain, path and name, appending cookie at the end.
  static void addSessionCookie(const NSHTTPCookie& cookie);
  // Forgets the session credentials and cookies and empties the default cache's session store.
  static void clearSession();

  // "<name> <version> (<model>; <system> <system version>; <locale>)" from the main bundle and
  // the device; absent without a bundle name (asked again next time).
  static std::optional<std::string> defaultUserAgentString();
  static void setDefaultUserAgentString(std::optional<std::string> userAgent);

  // The MIME type for the file's extension, "application/octet-stream" for an unknown one;
  // absent when no file exists at path.
  static std::optional<std::string> mimeTypeForFileAtPath(const std::string& path);

  // True while some request's stream is on a run loop.
  static bool isNetworkInUse();
  // The headless device cannot keep running in the background: always false.
  static bool isMultitaskingSupported();

  // Standard Base64 on one line.
  static std::string base64forData(const Data& data);
  // When request's reply stops being current: maxAge (when not 0), else the reply's
  // Cache-Control max-age, else its Expires date; absent when none applies.
  static std::optional<Date> expiryDateForRequest(const ASIHTTPRequest& request,
                                                  TimeInterval maxAge);
  // An HTTP date with or without the weekday and with or without seconds, always with a zone.
  static std::optional<Date> dateFromRFC1123String(std::string_view text);
  // Splits a Content-Type value into its MIME type and, when it names a known charset, its
  // encoding; an absent value changes nothing, an unknown charset leaves *encoding alone.
  static void parseMimeType(std::string* mimeType, NSStringEncoding* encoding,
                            const std::optional<std::string>& contentType);

  static void setDefaultCache(std::shared_ptr<ASICacheDelegate> cache);
  static std::shared_ptr<ASICacheDelegate> defaultCache();

  // The process-wide bandwidth limit (forwarded to ASIBandwidthThrottle).
  static bool isBandwidthThrottled();
  static unsigned long maxBandwidthPerSecond();
  static void setMaxBandwidthPerSecond(unsigned long bytes);
  static unsigned long averageBandwidthUsedPerSecond();
  static void incrementBandwidthUsedInLastSecond(unsigned long bytes);
  static void setShouldThrottleBandwidthForWWAN(bool throttle);
  static void throttleBandwidthForWWANUsingLimit(unsigned long limit);

  // YES when nothing exists at path or it was removed; else NO with a code 8 error.
  static bool removeFileAtPath(const std::string& path, Error* error = nullptr);

  // The shared error objects of codes 2, 3, 4, 5 and 9.
  static const std::shared_ptr<const Error>& requestTimedOutError();
  static const std::shared_ptr<const Error>& authenticationError();
  static const std::shared_ptr<const Error>& requestCancelledError();
  static const std::shared_ptr<const Error>& unableToCreateRequestError();
  static const std::shared_ptr<const Error>& tooMuchRedirectionError();

  // ---- Copies ----

  // A new request of the same class for the same URL with this one's settings (copyWithZone:).
  virtual std::shared_ptr<ASIHTTPRequest> copyWithZone() const;
  // A HEAD request for the same URL that works for this one (mainRequest), with its headers,
  // cookies, credentials, proxy and connection settings.
  std::shared_ptr<ASIHTTPRequest> HEADRequest() const;

  // ---- Building ----

  // Sets one request header; the same name again replaces the value. A name or value with CR,
  // LF or NUL fails the request with code 6 when it starts.
  void addRequestHeader(const std::string& header, const std::string& value);
  // Prepares body storage: a staging file when shouldStreamPostDataFromDisk, else memory.
  void setupPostBody();
  void appendPostData(const Data& data);
  void appendPostDataFromFile(const std::string& file);
  // Builds the body once (haveBuiltPostBody); a subclass builds its form body here, then calls
  // the base.
  virtual void buildPostBody();
  // Builds the request headers once per build (haveBuiltRequestHeaders).
  void buildRequestHeaders();

  // ---- Running ----

  // Adds the request to the shared queue.
  void startAsynchronous();
  // Marks the request in progress and runs it on the network thread; returns at once.
  void start() override;
  // The work of the request: builds and sends it (on the thread that runs it).
  void main() override;
  bool isConcurrent() const override { return true; }
  // Runs the request on the calling thread and returns when it has ended.
  void startSynchronous();
  // Cancels the request on the network thread: the delegate hears requestFailed with code 4,
  // unless the request had already ended.
  void cancel() override;
  // Drops the delegate, the queue, both progress delegates and the closures, then cancels: no
  // callback reaches them afterwards, also none already on its way.
  void clearDelegatesAndCancel();
  // Fails the request with error (the first error stays; the failure is reported once).
  void failWithError(std::shared_ptr<const Error> error);
  // Answers of the delegate or the authentication dialog to a challenge that waits for them,
  // run on the request's thread: try again with the credentials set on the request (or its
  // proxy fields) meanwhile, or fail with the shared authentication error (code 3). While the
  // question is open the request does not time out.
  void retryUsingSuppliedCredentials();
  void cancelAuthentication();
  // Lets a redirect that the delegate was asked to confirm go on to newURL.
  void redirectToURL(const NSURL& newURL);

  // ---- Target and callbacks (under the request lock) ----

  std::optional<NSURL> url() const;
  // A different URL drops the built message and clears redirectURL.
  void setURL(std::optional<NSURL> url);
  std::string requestMethod() const;
  // A different method switches shouldAttemptPersistentConnection off when it is POST or PUT or
  // a body is present.
  void setRequestMethod(std::string method);
  std::shared_ptr<ASIHTTPRequestDelegate> delegate() const;
  void setDelegate(std::weak_ptr<ASIHTTPRequestDelegate> delegate);
  std::shared_ptr<ASIRequestQueue> queue() const;
  void setQueue(std::shared_ptr<ASIRequestQueue> queue);
  std::shared_ptr<ASIProgressDelegate> uploadProgressDelegate() const;
  void setUploadProgressDelegate(std::weak_ptr<ASIProgressDelegate> delegate);
  std::shared_ptr<ASIProgressDelegate> downloadProgressDelegate() const;
  void setDownloadProgressDelegate(std::weak_ptr<ASIProgressDelegate> delegate);

  // The closures, called on the main thread with the matching delegate message. The finished
  // closure is set with setCompletionBlock, which hides the operation's own completion block.
  void setStartedBlock(Block block);
  void setHeadersReceivedBlock(HeadersBlock block);
  void setCompletionBlock(Block block);
  void setFailedBlock(Block block);
  void setBytesReceivedBlock(ProgressBlock block);
  void setBytesSentBlock(ProgressBlock block);
  void setDownloadSizeIncrementedBlock(SizeBlock block);
  void setUploadSizeIncrementedBlock(SizeBlock block);
  void setDataReceivedBlock(DataBlock block);
  void setAuthenticationNeededBlock(Block block);
  void setProxyAuthenticationNeededBlock(Block block);
  void setRequestRedirectedBlock(Block block);

  // ---- Results and state (under the request lock) ----

  bool isCancelled() const;
  std::shared_ptr<const Error> error() const;
  // The received header fields; absent until the headers are read.
  std::optional<HTTPHeaders> responseHeaders() const;
  int responseStatusCode() const;
  // The whole status line, "HTTP/1.1 200 OK".
  std::string responseStatusMessage() const;
  std::vector<NSHTTPCookie> responseCookies() const;
  NSStringEncoding responseEncoding() const;
  // The body as it was received (still compressed when inflating waits for the end); absent
  // for a body that went to a file or to the delegate.
  std::optional<Data> rawResponseData() const;
  // The body, inflated now when the reply is gzip and inflating waited for the end.
  std::optional<Data> responseData() const;
  // The body decoded in responseEncoding; absent without a body or when it does not decode.
  std::optional<std::string> responseString() const;
  // True when the reply's Content-Encoding contains "gzip".
  bool isResponseCompressed() const;

  std::optional<NSURL> originalURL() const;
  std::optional<NSURL> redirectURL() const;
  std::uint64_t contentLength() const;
  std::uint64_t partialDownloadSize() const;
  std::uint64_t totalBytesRead() const;
  std::uint64_t totalBytesSent() const;
  std::uint64_t postLength() const;
  bool complete() const;
  bool inProgress() const;
  bool isSynchronous() const;
  bool downloadComplete() const;
  bool didUseCachedResponse() const;
  bool haveBuiltPostBody() const;
  int retryCount() const;
  int redirectCount() const;
  int authenticationNeeded() const;
  int authenticationRetryCount() const;
  int proxyAuthenticationRetryCount() const;
  // The credentials last applied for the server and for the proxy.
  std::shared_ptr<const Value::Dictionary> requestCredentials() const;
  std::shared_ptr<const Value::Dictionary> proxyCredentials() const;
  std::optional<std::int64_t> requestID() const;
  std::optional<std::int64_t> connectionID() const;
  // Where a file download gathers before it is moved to downloadDestinationPath (absent: a new
  // temporary file), and where its inflated form gathers when gzip is inflated as it arrives.
  std::optional<std::string> temporaryFileDownloadPath() const;
  void setTemporaryFileDownloadPath(std::optional<std::string> path);
  std::optional<std::string> temporaryUncompressedDataDownloadPath() const;
  void setTemporaryUncompressedDataDownloadPath(std::optional<std::string> path);
  std::optional<std::string> postBodyFilePath() const;

  // Remove the request's temporary files; a failure fails the request with code 8.
  bool removeTemporaryDownloadFile();
  bool removeTemporaryUncompressedDownloadFile();
  bool removeTemporaryUploadFile();
  bool removeTemporaryCompressedUploadFile();

  // ASIThrottleClient: puts the read stream to sleep or wakes it as the bandwidth limit says,
  // on the next pass of the calling thread's loop.
  void performThrottling() override;

  // ---- Configuration ----

  int tag = 0;
  Value::Dictionary userInfo;
  // The request whose work this HEAD request does; not owned.
  std::weak_ptr<ASIHTTPRequest> mainRequest;

  // Headers to send (addRequestHeader) and cookies to send besides the cookie store's.
  HTTPHeaders requestHeaders;
  std::vector<NSHTTPCookie> requestCookies;
  // This request's User-Agent; absent uses defaultUserAgentString.
  std::optional<std::string> userAgent;
  bool useCookiePersistence = true;
  bool useHTTPVersionOne = false;

  // The body: in memory, or staged in a file (shouldStreamPostDataFromDisk).
  Data postBody;
  bool shouldStreamPostDataFromDisk = false;
  bool shouldCompressRequestBody = false;

  // Where the body goes: a final file (through temporaryFileDownloadPath) or memory.
  std::optional<std::string> downloadDestinationPath;
  bool allowResumeForFileDownloads = false;
  bool allowCompressedResponse = true;
  bool shouldWaitToInflateCompressedResponses = true;
  // The most bytes the body may come to as it is taken (inflated when inflated as it arrives),
  // whichever road it takes; past it the request fails with code 11 and keeps nothing of it.
  // Unset: maxInflatedBodyBytes for a body kept in memory or handed on, no bound for a download
  // to a file (a file takes no memory, and files of any size are downloaded).
  std::optional<std::uint64_t> maxResponseBodyBytes;
  NSStringEncoding defaultResponseEncoding = NSISOLatin1StringEncoding;

  // Progress by bytes rather than by request, and whether to reset the delegates at start.
  bool showAccurateProgress = true;
  bool shouldResetDownloadProgress = true;
  bool shouldResetUploadProgress = true;

  // Idle time-out in seconds (0: none) and how often a timed-out request starts again.
  TimeInterval timeOutSeconds;
  int numberOfTimesToRetryOnTimeout = 0;

  bool shouldAttemptPersistentConnection = true;
  TimeInterval persistentConnectionTimeoutSeconds = 60.0;
  // Certificate checks stay on unless the tls.allow_insecure setting lets this turn them off.
  bool validatesSecureCertificate = true;
  // Further certificates sent after the client certificate identity's own, so the server can
  // link it to a root it trusts.
  std::vector<SecCertificateRef> clientCertificates;
  bool shouldRedirect = true;
  bool shouldUseRFC2616RedirectBehaviour = false;

  // Server and proxy credentials and where to look for more.
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> domain;
  std::optional<std::string> authenticationScheme;
  std::optional<std::string> authenticationRealm;
  bool useKeychainPersistence = false;
  bool useSessionPersistence = true;
  bool shouldPresentAuthenticationDialog = false;
  bool shouldPresentCredentialsBeforeChallenge = true;
  std::optional<std::string> proxyHost;
  int proxyPort = 0;
  std::optional<std::string> proxyType;
  std::optional<std::string> proxyUsername;
  std::optional<std::string> proxyPassword;
  std::optional<std::string> proxyDomain;
  std::optional<std::string> proxyAuthenticationScheme;
  std::optional<std::string> proxyAuthenticationRealm;
  bool shouldPresentProxyAuthenticationDialog = true;
  // A proxy auto-configuration script; such scripts are not run, so the request goes direct.
  std::optional<NSURL> PACurl;
  bool isPACFileRequest = false;

  // The response cache (not owned) and its rules.
  std::weak_ptr<ASICacheDelegate> downloadCache;
  int cachePolicy = 0;
  int cacheStoragePolicy = 0;
  TimeInterval secondsToCache = 0;

  // The platform has no background time to ask for; kept for callers that set it.
  bool shouldContinueWhenAppEntersBackground = false;

  // The selectors sent to the delegate for each event.
  ASISelector didStartSelector = ASISelector::requestStarted;
  ASISelector didReceiveResponseHeadersSelector = ASISelector::requestDidReceiveResponseHeaders;
  ASISelector willRedirectSelector = ASISelector::requestWillRedirectToURL;
  ASISelector didFinishSelector = ASISelector::requestFinished;
  ASISelector didFailSelector = ASISelector::requestFailed;
  ASISelector didReceiveDataSelector = ASISelector::requestDidReceiveData;

 protected:
  // A new request of this request's class (copies and HEAD requests); subclasses override it.
  virtual std::shared_ptr<ASIHTTPRequest> newRequestWithURL(std::optional<NSURL> url) const;
  // Sets postLength for a subclass that builds its own body.
  void setPostLength(std::uint64_t length);
  void setHaveBuiltPostBody(bool built);
  void setPostBodyFilePath(std::optional<std::string> path);
  void setDidCreateTemporaryPostDataFile(bool created);

  // The request lock (cancelledLock): held for the whole of main, each status check, each
  // network event, cancellation, and by the accessors above.
  mutable std::recursive_mutex cancelledLock;

 private:
  struct Blocks;
  struct ConnectionRecord;
  struct ClassState;
  static ClassState& classState();

  std::shared_ptr<ASIHTTPRequest> self();
  bool hasMainRequest() const;

  void buildPostBodyLocked();
  void applyCookieHeader();
  void applyAuthorizationHeader();
  bool configureProxies();
  void startRequest();
  void updatePartialDownloadSize();
  void scheduleReadStream();
  // The throttling check, applied to the read stream at once (on the request's thread).
  void applyThrottling();
  void unscheduleReadStream();
  void destroyReadStream();
  // Closes and drops the body's file streams (as received and inflated).
  void closeDownloadOutputStreams();
  void cancelOnRequestThread();
  void cancelLoad();
  void markAsFinished();
  void updateStatus();
  void checkRequestStatus();
  void handleNetworkEvent(int event, const std::shared_ptr<CFReadStream>& stream);
  void handleBytesAvailable();
  void handleStreamComplete();
  void handleStreamError();
  bool retryUsingNewConnection();
  void readResponseHeaders();
  bool willRedirect();
  void offerRedirect();
  void performRedirect();
  // The thread whose loop runs this request: the network thread, or a synchronous caller.
  std::shared_ptr<NSThread> requestThread();
  void keepAliveDecision(const CFHTTPMessage& response);
  void attemptToApplyCredentialsAndResume();
  void attemptToApplyProxyCredentialsAndResume(bool retryingChallenge = false);
  // What both of the above do, for the server's or the proxy's challenge.
  void applyChallengeCredentialsAndResume(bool forProxy, bool retryingChallenge);
  std::shared_ptr<const Value::Dictionary> findCredentials();
  std::shared_ptr<const Value::Dictionary> findProxyCredentials();
  // The main request's pair of the two fields when it holds both, else this request's pair when
  // it holds both (the server's or the proxy's user name and password).
  using CredentialField = std::optional<std::string> ASIHTTPRequest::*;
  std::optional<std::pair<std::string, std::string>> mainOrOwnCredentials(
      CredentialField userField, CredentialField passwordField);
  bool applyCredentials(const std::shared_ptr<const Value::Dictionary>& credentials);
  bool applyProxyCredentials(const std::shared_ptr<const Value::Dictionary>& credentials);
  bool willAskDelegateForCredentials(bool forProxy);
  bool showAuthenticationDialog(bool forProxy);
  void dropCredentialsForOtherOrigin(const NSURL& target);
  // A resumed download's reply that cannot continue the partial file (a 416 that does not say the
  // file is whole, a 206 from elsewhere): the file is dropped and the request goes again without
  // Range. True when it did.
  bool restartIfRangeUnusable();
  bool isResumingWithRange() const;
  // False for a resumed download's answer that must leave the partial file alone (anything but
  // a 200 or a 206): its body stays in memory and nothing is moved into place.
  bool replyMayWritePartial() const;
  // Before a retry of a download that may resume: the partial file is measured again and the
  // message asks for what is missing.
  void resumeFromPartialOnRetry();
  // Inflates a body chunk as it arrives, handing the output on in bounded pieces; an inflate
  // error fails the request. False when the request failed or the sink stopped.
  bool inflateChunk(std::span<const std::uint8_t> chunk,
                    const std::function<bool(std::span<const std::uint8_t>)>& sink);
  void openInflatedDownloadFile(bool append);
  // A compressed body kept in memory for inflation at the end, inflated: made once (at the end
  // of the stream, or by the first responseData() of a reply from the cache) and kept with the
  // error it gave, so that no later call inflates it again.
  struct InflatedBody {
    std::optional<Data> data;
    std::shared_ptr<const Error> error;
  };
  const InflatedBody& inflateWaitingBody() const;
  // The bound of the body on its road (maxResponseBodyBytes); the largest value for none.
  std::uint64_t bodyLimit(bool toFile) const;
  // Adds count bytes to one of the body's counts (what arrived, what was inflated); past
  // allowed, fails the request with the error of a body past bodyLimit and drops what the road
  // holds of this reply (from a file road, its temporary files). False then.
  bool takeBodyBytes(std::uint64_t& taken, std::size_t count, std::uint64_t allowed, bool toFile,
                     bool inflated);
  void useDataFromCache();
  bool writeToFile(const std::shared_ptr<NSOutputStream>& stream, const std::string& path,
                   std::span<const std::uint8_t> data);
  void storeSessionBasicCredentials();
  void releaseConnectionRecord(bool leavePool);

  // Progress accounting and its delivery to the main thread.
  void updateProgressIndicators();
  void updateUploadProgress();
  void updateDownloadProgress();
  void removeUploadProgressSoFar();
  void incrementUploadSizeBy(std::int64_t length);
  void incrementDownloadSizeBy(std::int64_t length);
  enum class ProgressTarget { kQueue, kUpload, kDownload };
  void sendProgressAmount(ProgressTarget target, ASISelector selector, std::int64_t amount);
  void sendProgressFraction(ProgressTarget target, double progress, double total);
  std::shared_ptr<ASIProgressDelegate> progressTarget(ProgressTarget target) const;
  template <class BlockType, class... Args>
  void callBlockOnMain(BlockType Blocks::*block, Args... args);

  // Reports of the request's events (they run on the main thread).
  void performOnMain(std::function<void()> block);
  void reportStarted();
  void reportHeaders(const HTTPHeaders& headers);
  void reportWillRedirect(const NSURL& newURL);
  void reportRedirected();
  void reportFinished();
  void reportFailure();
  void passOnReceivedData(const Data& data);
  // The delegate, queue, block and selector of one report, read together under the request
  // lock (nothing when the report is not to be made); they run after the lock is released.
  template <class BlockType>
  auto reportReceivers(BlockType Blocks::*block, ASISelector ASIHTTPRequest::*selector,
                       bool evenAfterFailure);
  void reportToAll(Block Blocks::*block, ASISelector ASIHTTPRequest::*selector,
                   ASISelector queueSelector, bool evenAfterFailure);
  void releaseBlocksOnMainThread();

  std::optional<NSURL> url_;
  std::optional<NSURL> originalURL_;
  std::optional<NSURL> redirectURL_;
  std::string requestMethod_ = "GET";
  std::weak_ptr<ASIHTTPRequestDelegate> delegate_;
  std::shared_ptr<ASIRequestQueue> queue_;
  std::weak_ptr<ASIProgressDelegate> uploadProgressDelegate_;
  std::weak_ptr<ASIProgressDelegate> downloadProgressDelegate_;
  std::unique_ptr<Blocks> blocks_;

  // The body.
  std::optional<std::string> postBodyFilePath_;
  std::optional<std::string> compressedPostBodyFilePath_;
  Data compressedPostBody_;
  bool didCreateTemporaryPostDataFile_ = false;
  std::uint64_t postLength_ = 0;
  bool haveBuiltPostBody_ = false;
  bool haveBuiltRequestHeaders_ = false;
  std::shared_ptr<NSOutputStream> postBodyWriteStream_;
  std::shared_ptr<ASIInputStream> postBodyReadStream_;

  // The reply.
  std::optional<HTTPHeaders> responseHeaders_;
  int responseStatusCode_ = 0;
  std::string responseStatusMessage_;
  std::vector<NSHTTPCookie> responseCookies_;
  std::optional<Data> rawResponseData_;
  mutable std::optional<InflatedBody> inflatedBody_;
  NSStringEncoding responseEncoding_ = 0;
  std::uint64_t contentLength_ = 0;
  std::uint64_t partialDownloadSize_ = 0;
  std::uint64_t totalBytesRead_ = 0;
  // What this attempt's body road has taken so far, against bodyLimit: the bytes that arrived,
  // and those inflated from them when inflating as they arrive.
  std::uint64_t bodyBytesArrived_ = 0;
  std::uint64_t bodyBytesTaken_ = 0;
  std::uint64_t lastBytesRead_ = 0;
  std::uint64_t totalBytesSent_ = 0;
  std::uint64_t lastBytesSent_ = 0;
  std::uint64_t uploadBufferSize_ = 0;
  std::optional<std::string> temporaryFileDownloadPath_;
  std::optional<std::string> temporaryUncompressedDataDownloadPath_;
  std::shared_ptr<NSOutputStream> fileDownloadOutputStream_;
  std::shared_ptr<NSOutputStream> inflatedFileDownloadOutputStream_;
  std::unique_ptr<ASIDataDecompressor> dataDecompressor_;
  SecIdentityRef clientCertificateIdentity_;
  Data readBuffer_;

  // State.
  std::shared_ptr<const Error> error_;
  bool inProgress_ = false;
  bool complete_ = false;
  bool downloadComplete_ = false;
  bool needsRedirect_ = false;
  bool willRetryRequest_ = false;
  bool isSynchronous_ = false;
  bool didUseCachedResponse_ = false;
  bool cancelled_ = false;
  bool updatedProgress_ = false;
  int authenticationNeeded_ = 0;
  int redirectCount_ = 0;
  int retryCount_ = 0;
  std::optional<Date> lastActivityTime_;
  std::string runLoopMode_;
  std::weak_ptr<NSThread> requestThread_;
  std::shared_ptr<NSTimer> statusTimer_;

  // The platform objects of the current attempt.
  CFHTTPMessageRef request_;
  std::shared_ptr<CFReadStream> readStream_;
  std::shared_ptr<NSRunLoop> readStreamRunLoop_;
  bool readStreamIsScheduled_ = false;
  std::shared_ptr<CFHTTPAuthentication> requestAuthentication_;
  std::shared_ptr<CFHTTPAuthentication> proxyAuthentication_;
  std::shared_ptr<const Value::Dictionary> requestCredentials_;
  std::shared_ptr<const Value::Dictionary> proxyCredentials_;
  int authenticationRetryCount_ = 0;
  int proxyAuthenticationRetryCount_ = 0;

  // Connection reuse.
  bool connectionCanBeReused_ = false;
  std::shared_ptr<ConnectionRecord> connectionInfo_;
  std::optional<std::int64_t> requestID_;
};

}  // namespace lumra
