/*
 * Serves one client socket: it reads request header lines under a per-line and a whole-header
 * deadline, checks the body framing, reads any body in bounded pieces, then builds a response and
 * writes it with at most 64 KiB of body queued. Every socket read and write carries a tag naming
 * its step, and the read and write completion callbacks switch on that tag to pick the next read
 * or write. Socket callbacks arrive on connectionQueue_ once takeOverSocket is called, and the
 * public entry points hop onto that queue. After a finished reply the connection either
 * disconnects or clears its per-request state and reads the next request; a disconnect leads to
 * die(), which posts a notification. File lookups keep paths inside the document root, with
 * symbolic links resolved.
 */
#include "HttpServer/HTTP/HTTPConnection.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <typeinfo>
#include <utility>

#include "HttpServer/HTTP/DDNumber.h"
#include "HttpServer/HTTP/HTTPLogging.h"
#include "HttpServer/HTTP/HTTPServer.h"
#include "HttpServer/HTTP/Responses/HTTPFileResponse.h"
#include "HttpServer/HTTP/WebSocket.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/HTTPDate.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NSUUID.h"

namespace lumra {

namespace {

// Read tags.
constexpr long kHTTPRequestHeader = 10;
// A body with Content-Length is read under this tag; a chunked body cycles through the four chunk
// tags that follow.
constexpr long kHTTPRequestBody = 11;
constexpr long kHTTPRequestChunkSize = 12;
constexpr long kHTTPRequestChunkData = 13;
constexpr long kHTTPRequestChunkTrailer = 14;
constexpr long kHTTPRequestChunkFooter = 15;
// Write tags.
constexpr long kHTTPPartialResponseHeader = 21;
constexpr long kHTTPPartialResponseBody = 22;
constexpr long kHTTPChunkedResponseHeader = 30;
constexpr long kHTTPChunkedResponseBody = 31;
constexpr long kHTTPChunkedResponseFooter = 32;
// Range bodies get their own tags so that the write completion knows which continue method
// supplies the next piece.
constexpr long kHTTPPartialRangeResponseBody = 40;
constexpr long kHTTPPartialRangesResponseBody = 50;
// kHTTPResponse ends a reply and keeps the connection when the request allows it;
// kHTTPFinalResponse ends it and always disconnects.
constexpr long kHTTPResponse = 90;
constexpr long kHTTPFinalResponse = 91;

// Seconds, applied to each single read or write.
constexpr double kHTTPReadTimeout = 30;
constexpr double kHTTPWriteTimeout = 30;
// A whole request header must arrive within this time, besides the per-line limit.
constexpr double kHTTPHeaderTimeout = 60;
// Longest request or header line served; longer ones get 414 or 431.
constexpr std::size_t kHTTPMaxLineLength = 8190;
// The socket reads lines up to this size so that a too-long line can still be answered.
constexpr std::size_t kHTTPSocketLineLimit = 64 * 1024;
// Lines allowed per request, counting both header lines and chunked-body trailer lines; beyond
// this the reply is 431.
constexpr unsigned kHTTPMaxHeaderLines = 100;
// Length cap given to the socket when reading a chunk-size line.
constexpr std::size_t kHTTPMaxChunkSizeLine = 200;
// Largest single body read, so a large upload reaches processBodyData in pieces of at most 32 KiB.
constexpr std::size_t kHTTPPostChunkSize = 32768;
// Most response body bytes that may sit in the socket's write queue at once; it is also the size
// of the first body read.
constexpr std::size_t kHTTPMaxQueuedBody = 65536;
// File pieces up to this size are read and go out in one write with the header; larger ones go
// from the file to the socket, so that a reply in progress holds no body bytes in memory.
constexpr std::size_t kHTTPMaxCopiedFilePiece = 16384;

// Compares whole strings, ignoring case, as header tokens such as "chunked" or "close" need.
bool HTTPConnectionEqualsIgnoringCase(const std::string& a, const char* b) {
  return ::strcasecmp(a.c_str(), b) == 0;
}

// Strips spaces and tabs at both ends only; a string made only of blanks gives "".
std::string HTTPConnectionTrim(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

Data HTTPConnectionBytes(const std::string& text) { return Data(text.begin(), text.end()); }

// The end byte is written inclusively as end() - 1, so a range built as DDMakeRange(a, b - a + 1)
// prints back as "bytes a-b/total".
std::string HTTPConnectionRangeText(const DDRange& range, std::uint64_t contentLength) {
  return "bytes " + std::to_string(range.location) + "-" + std::to_string(range.end() - 1) + "/" +
         std::to_string(contentLength);
}

// Where path leads with every symbolic link resolved, when that lies inside resolvedRoot; a path
// that does not exist yet is judged lexically only and comes back as it is. nullopt when it
// leads outside. prefix is a standardized leading part of path that leads to resolvedPrefix,
// itself inside the root: only the components below it are looked at, one readlink each, and
// the whole path is resolved only when one of them is a link.
std::optional<std::string> HTTPConnectionResolveInsideRoot(
    const std::optional<std::string>& resolvedRoot, const std::string& prefix,
    const std::string& resolvedPrefix, const std::string& path) {
  // Without a resolved root nothing can be judged, so every path is refused.
  if (!resolvedRoot) return std::nullopt;
  std::string r = *resolvedRoot;
  // r gets a trailing slash so that the prefix test at the end refuses a sibling such as
  // "/srv/www2" for the root "/srv/www".
  if (r.back() != '/') r += '/';
  // prefixSlash also ends in "/", so only paths strictly below prefix take the component walk.
  std::string prefixSlash = prefix.empty() || prefix.back() != '/' ? prefix + '/' : prefix;
  // The prefix itself needs no walk, since its resolved form was passed in.
  if (path == prefix) return resolvedPrefix;
  if (path.rfind(prefixSlash, 0) == 0) {
    std::string walked = resolvedPrefix;
    std::size_t start = prefixSlash.size();
    bool link = false;
    // readlink is asked only whether a component is a link; the target is never used, so one byte
    // of buffer suffices.
    char ignored[1];
    // walked grows from resolvedPrefix one component at a time: with prefix "/r", resolvedPrefix
    // "/real" and path "/r/a/b", it checks "/real/a" and then "/real/a/b".
    while (start < path.size()) {
      std::size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      if (walked.back() != '/') walked += '/';
      walked.append(path, start, slash - start);
      start = slash + 1;
      // Success means this component is a link; the walk stops and the whole path goes through
      // realpath below.
      if (::readlink(walked.c_str(), ignored, sizeof ignored) >= 0) {
        link = true;
        break;
      }
      // A missing component means the file does not exist yet; such a path is judged lexically
      // only and comes back unresolved.
      if (errno == ENOENT || errno == ENOTDIR) return path;
      // EINVAL is how readlink answers for an existing component that is not a link; any other
      // error refuses the path.
      if (errno != EINVAL) return std::nullopt;
    }
    // No link anywhere below the prefix, so walked already is the fully resolved path.
    if (!link) return walked;
  }
  // Reached when a link was met or when path does not start with prefix.
  char resolvedPath[PATH_MAX];
  if (!::realpath(path.c_str(), resolvedPath)) {
    if (errno == ENOENT || errno == ENOTDIR) return path;
    return std::nullopt;
  }
  std::string p = resolvedPath;
  // The root itself is allowed; anything else must start with the root plus "/".
  if (p == *resolvedRoot) return p;
  if (p.rfind(r, 0) != 0) return std::nullopt;
  return p;
}

// Opens path for reading when none of its components is a symbolic link, checked by the kernel in
// the same walk that opens it; -1 otherwise (and on a kernel without the call).
int HTTPConnectionOpenWithoutLinks(const std::string& path) {
  // After the kernel has once reported ENOSYS, every later call returns -1 at once without trying
  // the call again; relaxed order suffices because the flag only skips work.
  static std::atomic<bool> unsupported{false};
  if (unsupported.load(std::memory_order_relaxed)) return -1;
  open_how how{};
  // Non-blocking so that a FIFO does not hold the open; it is no regular file and is let go.
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // With RESOLVE_NO_SYMLINKS the open fails on a link anywhere in the path, the last component
  // included, and the caller then falls back to its link-resolving lookup.
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  // A signal that interrupts the call only restarts it.
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOSYS) unsupported.store(true, std::memory_order_relaxed);
  return static_cast<int>(fd);
}

}  // namespace

HTTPConnection::HTTPConnection(std::shared_ptr<GCDAsyncSocket> socket,
                               std::shared_ptr<HTTPConfig> config)
    : asyncSocket(std::move(socket)), config_(std::move(config)) {
  // The server's shared queue is used when the config provides one; otherwise each connection
  // creates its own serial queue.
  connectionQueue_ = config_ && config_->queue() ? config_->queue()
                                                 : dispatch_queue_create("HTTPConnection", nullptr);
  // Starts with an empty request so that header lines can be appended to it as they arrive.
  request = HTTPMessage::initEmptyRequest();
}

void HTTPConnection::takeOverSocket() {
  // weak_from_this is empty until a shared_ptr owns the object, so this cannot run from the
  // constructor; the socket holds only a weak reference to the connection.
  asyncSocket->setDelegateDelegateQueue(weak_from_this(), connectionQueue_);
}

HTTPConnection::~HTTPConnection() {
  endHandshakeTimer();
  if (asyncSocket) {
    // The delegate is detached before the disconnect, so that no callback reaches an object being
    // destroyed.
    asyncSocket->setDelegateDelegateQueue({}, nullptr);
    asyncSocket->disconnect();
  }
  if (httpResponse) httpResponse->connectionDidClose();
}

void HTTPConnection::start() {
  auto self = shared_from_this();
  // started_ is tested on the queue itself, so repeated calls start the connection only once; the
  // captured pointer keeps it alive until the block runs.
  dispatch_async(connectionQueue_, [self] {
    if (self->started_) return;
    self->started_ = true;
    self->startConnection();
  });
}

void HTTPConnection::stop() {
  auto self = shared_from_this();
  dispatch_async(connectionQueue_, [self] {
    // The socket then reports the disconnect through socketDidDisconnectWithError, which calls
    // die().
    if (self->asyncSocket) self->asyncSocket->disconnect();
  });
}

void HTTPConnection::startConnection() {
  // Without identities, a secure server falls through and serves plain HTTP.
  if (isSecureServer()) {
    auto identities = sslIdentityAndCertificates();
    if (!identities.empty()) {
      GCDAsyncSocketTLSSettings settings;
      settings.isServer = true;
      settings.certificates = std::move(identities);
      settings.level = kCFStreamSocketSecurityLevelNegotiatedSSL;
      asyncSocket->startTLS(std::move(settings));
      startReadingRequest();
      // The handshake is part of the first request's header and ends at its deadline too; the
      // line reads queued behind it cannot time out before it finishes. The timer goes with the
      // connection: a dropped handshake leaves nothing pending for the rest of the deadline.
      std::weak_ptr<HTTPConnection> weak = weak_from_this();
      // The timer captures this request's deadline; once a later request sets a new
      // headerDeadline_, a late firing does nothing.
      double deadline = headerDeadline_;
      handshakeTimer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, connectionQueue_);
      dispatch_source_set_event_handler(handshakeTimer_, [weak, deadline] {
        auto self = weak.lock();
        // The connection is dropped only if the first header is still incomplete at the deadline.
        if (self && self->asyncSocket && self->awaitingRequestHeader_ &&
            self->headerDeadline_ == deadline) {
          self->asyncSocket->disconnect();
        }
      });
      // An interval of DISPATCH_TIME_FOREVER makes the timer fire once.
      dispatch_source_set_timer(
          handshakeTimer_,
          dispatch_time(DISPATCH_TIME_NOW,
                        static_cast<std::int64_t>(kHTTPHeaderTimeout * NSEC_PER_SEC)),
          DISPATCH_TIME_FOREVER, 0);
      dispatch_resume(handshakeTimer_);
      // Returning here keeps the read from being started a second time below.
      return;
    }
  }
  startReadingRequest();
}

void HTTPConnection::endHandshakeTimer() {
  // exchange clears the member before cancelling, so a second call, say from the destructor after
  // die(), does nothing.
  if (handshakeTimer_) dispatch_source_cancel(std::exchange(handshakeTimer_, nullptr));
}

void HTTPConnection::readNextHeaderLine() {
  // Each line has its own limit, and the whole header one more: the read's time-out is whichever
  // comes first.
  double left = headerDeadline_ - Clock::shared().uptime();
  // With 58 of the 60 seconds used, the next line read gets a 2-second time-out instead of 30.
  if (left <= 0) {
    asyncSocket->disconnect();
    return;
  }
  // The cap of 64 KiB is above the 8190 served, so an over-long line still arrives whole and can
  // be answered with 414 or 431.
  asyncSocket->readDataToDataWithTimeoutMaxLengthTag(GCDAsyncSocket::CRLFData(),
                                                     std::min(kHTTPReadTimeout, left),
                                                     kHTTPSocketLineLimit, kHTTPRequestHeader);
}

void HTTPConnection::startReadingRequest() {
  if (!asyncSocket) return;
  // Socket counters at the start of this request, marking what was read before it.
  bytesBeforeRequest_ = asyncSocket->receivedByteCount();
  readsBeforeRequest_ = asyncSocket->completedReadCount();
  awaitingRequestHeader_ = true;
  // Clearing answering_ lets startAnswering stamp a fresh time for this request.
  answering_ = false;
  headerDeadline_ = Clock::shared().uptime() + kHTTPHeaderTimeout;
  readNextHeaderLine();
}

std::optional<std::string> HTTPConnection::requestURI() {
  if (!request) return std::nullopt;
  return request->url();
}

// --- Reading the request ------------------------------------------------------------------

void HTTPConnection::socketDidReadDataWithTag(const std::shared_ptr<GCDAsyncSocket>&,
                                              const Data& data, long tag) {
  // request is null between finishResponse and the next request; data read then is ignored.
  if (!request) return;
  if (tag == kHTTPRequestHeader) {
    readHeaderLine(data);
  } else {
    readBodyPiece(data, tag);
  }
}

void HTTPConnection::readHeaderLine(const Data& data) {
  if (data.size() > kHTTPMaxLineLength) {
    // numHeaderLines_ is still 0 for the request line, so an over-long request line gets 414 and
    // any later line gets 431; in both cases the connection closes after the reply.
    writeErrorResponse(numHeaderLines_ == 0 ? 414 : 431, {}, true);
    return;
  }
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // A line the message parser rejects is answered with 400, and the connection closes.
  if (!request->appendData(text)) {
    HTTPLogWarn("%s[%p]: Malformed request", "HTTPConnection", static_cast<void*>(this));
    handleInvalidRequest(data);
    return;
  }
  if (!request->isHeaderComplete()) {
    // Only lines before the header is complete are counted here; the blank line that ends it is
    // not.
    if (++numHeaderLines_ > kHTTPMaxHeaderLines) {
      writeErrorResponse(431, {}, true);
      return;
    }
    readNextHeaderLine();
    return;
  }
  std::string method = request->method();
  std::string uri = requestURI().value_or("");
  auto transferEncoding = request->headerField("Transfer-Encoding");
  auto contentLength = request->headerField("Content-Length");
  bool expectsBody = expectsRequestBodyFromMethodAtPath(method, uri);
  // A request with no body is answered from the moment its header is whole: a full server that
  // looks at it meanwhile sees a reply under way, not a connection past its request and idle.
  if (!expectsBody) startAnswering();
  // The header is now whole, so the handshake timer and the header deadline no longer apply.
  awaitingRequestHeader_ = false;
  endHandshakeTimer();

  // Two framings at once is how requests get smuggled past a proxy.
  if (transferEncoding && contentLength) {
    handleInvalidRequest(data);
    return;
  }
  std::uint64_t length = 0;
  if (expectsBody) {
    if (transferEncoding) {
      // Only exactly "chunked" is accepted; a list such as "gzip, chunked" gets 400.
      if (!HTTPConnectionEqualsIgnoringCase(HTTPConnectionTrim(*transferEncoding), "chunked")) {
        handleInvalidRequest(data);
        return;
      }
      // The largest value tells readBodyAfterHeader that the body is chunked.
      length = std::numeric_limits<std::uint64_t>::max();
    } else if (contentLength) {
      if (!DDNumber::parseStringIntoUInt64(&*contentLength, &length)) {
        HTTPLogWarn("%s[%p]: Unable to parse Content-Length header into a valid number",
                    "HTTPConnection", static_cast<void*>(this));
        handleInvalidRequest(data);
        return;
      }
      // Checked before any body byte is read, so an oversized declared body gets 413 at once and
      // the connection closes.
      if (length > static_cast<std::uint64_t>(Settings::intValue(kHTTPServerMaxBodySetting))) {
        writeErrorResponse(413, {}, true);
        return;
      }
    } else {
      HTTPLogWarn("%s[%p]: Method expects request body, but had no specified Content-Length",
                  "HTTPConnection", static_cast<void*>(this));
      handleInvalidRequest(data);
      return;
    }
  } else {
    // A bodiless method may carry "Content-Length: 0" but never Transfer-Encoding.
    if (transferEncoding) {
      handleInvalidRequest(data);
      return;
    }
    if (contentLength) {
      if (!DDNumber::parseStringIntoUInt64(&*contentLength, &length)) {
        HTTPLogWarn("%s[%p]: Unable to parse Content-Length header into a valid number",
                    "HTTPConnection", static_cast<void*>(this));
        handleInvalidRequest(data);
        return;
      }
      if (length != 0) {
        HTTPLogWarn("%s[%p]: Method not expecting request body had non-zero Content-Length",
                    "HTTPConnection", static_cast<void*>(this));
        handleInvalidRequest(data);
        return;
      }
    }
    requestContentLength_ = 0;
    requestContentLengthReceived_ = 0;
  }

  // Checked after the framing, so a malformed request gets 400 before an unsupported method gets
  // 405.
  if (!supportsMethodAtPath(method, uri)) {
    handleUnknownMethod(method);
    return;
  }
  readBodyAfterHeader(expectsBody, length);
}

void HTTPConnection::readBodyAfterHeader(bool expectsBody, std::uint64_t contentLength) {
  if (!expectsBody) {
    replyToHTTPRequest();
    return;
  }
  requestContentLength_ = contentLength;
  requestContentLengthReceived_ = 0;
  // Receives the declared length, or the largest value for a chunked body.
  prepareForBodyWithSize(requestContentLength_);
  // A POST with "Content-Length: 0" is answered without any read.
  if (requestContentLength_ == 0) {
    finishBody();
    replyToHTTPRequest();
  } else if (requestContentLength_ == std::numeric_limits<std::uint64_t>::max()) {
    asyncSocket->readDataToDataWithTimeoutMaxLengthTag(
        GCDAsyncSocket::CRLFData(), kHTTPReadTimeout, kHTTPMaxChunkSizeLine, kHTTPRequestChunkSize);
  } else {
    // A body of 100000 bytes starts with a read of 32768.
    asyncSocket->readDataToLengthWithTimeoutTag(
        std::min<std::uint64_t>(requestContentLength_, kHTTPPostChunkSize), kHTTPReadTimeout,
        kHTTPRequestBody);
  }
}

void HTTPConnection::readBodyPiece(const Data& data, long tag) {
  // The configured limit is read again for each piece, and it bounds the running total of a
  // chunked body.
  const auto maxBody = static_cast<std::uint64_t>(Settings::intValue(kHTTPServerMaxBodySetting));
  if (tag == kHTTPRequestBody) {
    requestContentLengthReceived_ += data.size();
    processBodyData(data);
    if (requestContentLengthReceived_ < requestContentLength_) {
      // For 100000 declared bytes the reads are 32768, 32768 and 32768, then 1696.
      std::uint64_t rest = requestContentLength_ - requestContentLengthReceived_;
      asyncSocket->readDataToLengthWithTimeoutTag(std::min<std::uint64_t>(rest, kHTTPPostChunkSize),
                                                  kHTTPReadTimeout, kHTTPRequestBody);
    } else {
      finishBody();
      replyToHTTPRequest();
    }
  } else if (tag == kHTTPRequestChunkSize) {
    std::string line(data.begin(), data.end());
    // The read includes the line's CRLF, which the parser must not see.
    if (line.size() >= 2) line.resize(line.size() - 2);
    if (!DDNumber::parseChunkSizeLine(line, &requestChunkSize_)) {
      HTTPLogWarn("%s[%p]: Method expects chunk size, but received something else",
                  "HTTPConnection", static_cast<void*>(this));
      handleInvalidRequest(data);
      return;
    }
    requestChunkSizeReceived_ = 0;
    // The total is checked as received > max - size so the sum is never formed; the first test
    // keeps that subtraction from wrapping. With max 1000 and 900 received, a chunk of 200 fails
    // because 900 > 800.
    if (requestChunkSize_ > maxBody ||
        requestContentLengthReceived_ > maxBody - requestChunkSize_) {
      writeErrorResponse(413, {}, true);
      return;
    }
    // A chunk of size 0 is the last one, and trailer lines follow it.
    if (requestChunkSize_ > 0) {
      asyncSocket->readDataToLengthWithTimeoutTag(
          std::min<std::uint64_t>(requestChunkSize_, kHTTPPostChunkSize), kHTTPReadTimeout,
          kHTTPRequestChunkData);
    } else {
      asyncSocket->readDataToDataWithTimeoutMaxLengthTag(GCDAsyncSocket::CRLFData(),
                                                         kHTTPReadTimeout, kHTTPMaxLineLength,
                                                         kHTTPRequestChunkFooter);
    }
  } else if (tag == kHTTPRequestChunkData) {
    requestContentLengthReceived_ += data.size();
    requestChunkSizeReceived_ += data.size();
    processBodyData(data);
    // A large chunk is read in pieces of at most 32 KiB, like a body with Content-Length.
    if (requestChunkSizeReceived_ < requestChunkSize_) {
      asyncSocket->readDataToLengthWithTimeoutTag(
          std::min<std::uint64_t>(requestChunkSize_ - requestChunkSizeReceived_,
                                  kHTTPPostChunkSize),
          kHTTPReadTimeout, kHTTPRequestChunkData);
    } else {
      // The data of each chunk must be followed by exactly CRLF.
      asyncSocket->readDataToLengthWithTimeoutTag(2, kHTTPReadTimeout, kHTTPRequestChunkTrailer);
    }
  } else if (tag == kHTTPRequestChunkTrailer) {
    if (data == GCDAsyncSocket::CRLFData()) {
      asyncSocket->readDataToDataWithTimeoutMaxLengthTag(GCDAsyncSocket::CRLFData(),
                                                         kHTTPReadTimeout, kHTTPMaxChunkSizeLine,
                                                         kHTTPRequestChunkSize);
    } else {
      HTTPLogWarn("%s[%p]: Method expects chunk trailer, but is missing", "HTTPConnection",
                  static_cast<void*>(this));
      handleInvalidRequest(data);
    }
  } else if (tag == kHTTPRequestChunkFooter) {
    // Trailer lines share the header line counter, so header and trailer together stay within 100
    // lines.
    if (++numHeaderLines_ > kHTTPMaxHeaderLines) {
      writeErrorResponse(431, {}, true);
      return;
    }
    // A line shorter than 3 bytes can only be the bare CRLF that ends the trailer; any longer line
    // is a trailer field and is skipped unread.
    if (data.size() < 3) {
      finishBody();
      replyToHTTPRequest();
    } else {
      asyncSocket->readDataToDataWithTimeoutMaxLengthTag(GCDAsyncSocket::CRLFData(),
                                                         kHTTPReadTimeout, kHTTPMaxLineLength,
                                                         kHTTPRequestChunkFooter);
    }
  }
}

// --- Replying -----------------------------------------------------------------------------

void HTTPConnection::startAnswering() {
  // The time is taken only on the first call for each request.
  if (answering_) return;
  answeringSince_.store(Clock::shared().uptime(), std::memory_order_relaxed);
  answering_ = true;
}

void HTTPConnection::replyToHTTPRequest() {
  startAnswering();
  std::string version = request->version();
  // Only 1.0 and 1.1 are served; any other version gets 505.
  if (version != kCFHTTPVersion1_1 && version != kCFHTTPVersion1_0) {
    handleVersionNotSupported(version);
    return;
  }
  std::string uri = requestURI().value_or("");
  // A WebSocket upgrade hands the socket over and skips the normal reply.
  if (WebSocket::isWebSocketRequest(*request)) {
    auto webSocket = webSocketForURI(uri);
    if (!webSocket) {
      handleResourceNotFound();
      return;
    }
    webSocket->start();
    if (auto server = config_ ? config_->server() : nullptr) server->addWebSocket(webSocket);
    // Once started, the WebSocket has to be the socket's delegate; if this connection still is,
    // the handover failed and the socket is closed.
    if (asyncSocket->delegate().lock().get() == this) {
      HTTPLogWarn("%s[%p]: WebSocket forgot to set itself as socket delegate", "HTTPConnection",
                  static_cast<void*>(this));
      asyncSocket->disconnect();
    } else {
      // The socket now belongs to the WebSocket; dropping the pointer keeps the destructor from
      // detaching and disconnecting it.
      asyncSocket.reset();
      die();
    }
    return;
  }
  // Authentication is checked only for protected paths, and before any response object is built.
  if (isPasswordProtected(uri) && !isAuthenticated()) {
    handleAuthenticationFailed();
    return;
  }
  httpResponse = httpResponseForMethodURI(request->method(), uri);
  if (!httpResponse) {
    handleResourceNotFound();
    return;
  }
  sendResponseHeadersAndBody();
}

void HTTPConnection::writeBodyPiece(std::shared_ptr<const Data> data, long tag) {
  if (!data) {
    // A null data means that only the held-back header is sent.
    data = std::move(pendingHeader_);
  } else if (pendingHeader_) {
    // One write (and one segment) for a small reply instead of two.
    auto joined = std::make_shared<Data>();
    joined->reserve(pendingHeader_->size() + data->size());
    joined->insert(joined->end(), pendingHeader_->begin(), pendingHeader_->end());
    joined->insert(joined->end(), data->begin(), data->end());
    pendingHeader_.reset();
    data = std::move(joined);
  }
  asyncSocket->writeData(std::move(data), kHTTPWriteTimeout, tag);
}

struct HTTPConnection::BodyPiece {
  std::shared_ptr<const Data> data;
  std::optional<HTTPFileResponse::FileRange> file;

  // A file piece counts its range length and a memory piece its bytes; a piece with neither counts
  // 0.
  std::size_t size() const { return file ? file->length : data ? data->size() : 0; }
  bool empty() const { return size() == 0; }
};

// For a file response with 1 MiB left and 65536 asked, a file range of 65536 bytes goes out
// through writeFile; with only 10000 bytes left, those are read through readDataOfLength instead.
HTTPConnection::BodyPiece HTTPConnection::readBodyPieceOfLength(std::size_t length) {
  // Only the plain file response: a subclass may produce its bytes in readDataOfLength.
  HTTPResponse& response = *httpResponse;
  // typeid must match exactly, so any subclass of HTTPFileResponse is always read through
  // readDataOfLength.
  if (length > kHTTPMaxCopiedFilePiece && typeid(response) == typeid(HTTPFileResponse)) {
    auto* file = static_cast<HTTPFileResponse*>(&response);
    std::uint64_t offset = file->offset();
    std::uint64_t left = file->contentLength() - std::min(offset, file->contentLength());
    if (std::min<std::uint64_t>(length, left) > kHTTPMaxCopiedFilePiece) {
      return {nullptr, file->fileRangeOfLength(length)};
    }
  }
  return {httpResponse->readDataOfLength(length), std::nullopt};
}

void HTTPConnection::writeBodyPiece(const BodyPiece& piece, long tag) {
  if (!piece.file) {
    writeBodyPiece(piece.data, tag);
    return;
  }
  // A file range cannot be joined to the header in memory, so the held-back header goes first as
  // its own write.
  if (pendingHeader_) writeBodyPiece(nullptr, kHTTPPartialResponseHeader);
  asyncSocket->writeFile(piece.file->file, piece.file->offset, piece.file->length,
                         kHTTPWriteTimeout, tag);
}

void HTTPConnection::sendResponseHeadersAndBody() {
  // A response that delays its headers calls responseHasAvailableData later; since
  // sentResponseHeaders_ is still false then, this method runs again.
  if (httpResponse->delayResponseHeaders()) return;
  bool isChunked = httpResponse->isChunked();
  std::uint64_t contentLength = isChunked ? 0 : httpResponse->contentLength();
  bool isZeroLengthResponse = !isChunked && contentLength == 0;

  ranges_.clear();
  rangesHeaders_.clear();
  rangesBoundry_.clear();
  auto rangeHeader = request->headerField("Range");
  // Ranges apply only to a body that is not chunked, when If-Range holds and the header parses;
  // otherwise the whole body goes out with the response's own status.
  bool isRangeRequest = !isChunked && rangeHeader && ifRangeHolds() &&
                        parseRangeRequestWithContentLength(*rangeHeader, contentLength);
  std::optional<HTTPMessage> response;
  if (isRangeRequest) {
    response = ranges_.size() == 1 ? newUniRangeResponse(contentLength)
                                   : newMultiRangeResponse(contentLength);
  } else {
    ranges_.clear();
    response = HTTPMessage::initResponseWithStatusCodeDescriptionVersion(httpResponse->status(), "",
                                                                         kCFHTTPVersion1_1);
    if (isChunked) {
      response->setHeaderFieldValue("Transfer-Encoding", "chunked");
    } else {
      response->setHeaderFieldValue("Content-Length", std::to_string(contentLength));
    }
  }
  bool isHeadRequest = request->method() == "HEAD";
  auto header = std::make_shared<const Data>(preprocessResponse(*response));
  sentResponseHeaders_ = true;
  // HEAD and empty bodies send only the header, tagged so that the reply ends there.
  if (isHeadRequest || isZeroLengthResponse) {
    writeBodyPiece(header, kHTTPResponse);
    return;
  }
  // Held back so that the first body piece can share its write.
  pendingHeader_ = std::move(header);

  if (ranges_.empty()) {
    writeStandardBodyPiece(readBodyPieceOfLength(kHTTPMaxQueuedBody));
  } else if (ranges_.size() == 1) {
    const DDRange range = ranges_[0];
    httpResponse->setOffset(range.location);
    auto data = readBodyPieceOfLength(
        static_cast<std::size_t>(std::min<std::uint64_t>(range.length, kHTTPMaxQueuedBody)));
    // If the first piece covers the whole range, say 100 bytes for "bytes=0-99", it is tagged as
    // the end of the reply.
    if (!data.empty()) {
      responseDataSizes_.push_back(data.size());
      writeBodyPiece(data,
                     data.size() == range.length ? kHTTPResponse : kHTTPPartialRangeResponseBody);
    }
  } else {
    // The first part header is joined with the held-back response header into one write.
    writeBodyPiece(std::make_shared<const Data>(rangesHeaders_[0]), kHTTPPartialResponseHeader);
    const DDRange range = ranges_[0];
    httpResponse->setOffset(range.location);
    auto data = readBodyPieceOfLength(
        static_cast<std::size_t>(std::min<std::uint64_t>(range.length, kHTTPMaxQueuedBody)));
    if (!data.empty()) {
      responseDataSizes_.push_back(data.size());
      writeBodyPiece(data, kHTTPPartialRangesResponseBody);
    }
  }
  // No body yet (a response that delays its data, or a read that failed): the header goes alone.
  if (pendingHeader_) writeBodyPiece(nullptr, kHTTPPartialResponseHeader);
}

// Sums the body pieces written but not yet confirmed; each write completion removes the oldest.
std::uint64_t HTTPConnection::writeQueueSize() {
  std::uint64_t total = 0;
  for (std::size_t size : responseDataSizes_) total += size;
  return total;
}

void HTTPConnection::writeStandardBodyPiece(const BodyPiece& data) {
  if (data.empty()) return;
  responseDataSizes_.push_back(data.size());
  // A chunk goes as size line, data, then either the final footer or a CRLF; the CRLF's write
  // completion asks for the next piece.
  if (httpResponse->isChunked()) {
    writeBodyPiece(std::make_shared<const Data>(chunkedTransferSizeLineForLength(data.size())),
                   kHTTPChunkedResponseHeader);
    writeBodyPiece(data, kHTTPChunkedResponseBody);
    if (httpResponse->isDone()) {
      // chunkedTransferFooter begins with the CRLF that closes this chunk.
      writeBodyPiece(std::make_shared<const Data>(chunkedTransferFooter()), kHTTPResponse);
    } else {
      writeBodyPiece(std::make_shared<const Data>(GCDAsyncSocket::CRLFData()),
                     kHTTPChunkedResponseFooter);
    }
  } else {
    writeBodyPiece(data, httpResponse->isDone() ? kHTTPResponse : kHTTPPartialResponseBody);
  }
}

// The queue is kept under 64 KiB: with 40000 bytes queued, it asks for 25536 more.
void HTTPConnection::continueSendingStandardResponseBody() {
  if (!httpResponse) return;
  std::uint64_t queued = writeQueueSize();
  if (queued >= kHTTPMaxQueuedBody) return;
  writeStandardBodyPiece(
      readBodyPieceOfLength(static_cast<std::size_t>(kHTTPMaxQueuedBody - queued)));
}

void HTTPConnection::continueSendingSingleRangeResponseBody() {
  if (!httpResponse || ranges_.empty()) return;
  std::uint64_t queued = writeQueueSize();
  if (queued >= kHTTPMaxQueuedBody) return;
  const DDRange range = ranges_[0];
  std::uint64_t offset = httpResponse->offset();
  // The response offset moves as pieces are read, so remaining is what is left of the range; 0
  // means all of it has been queued.
  std::uint64_t remaining = range.end() > offset ? range.end() - offset : 0;
  if (remaining == 0) return;
  auto data = readBodyPieceOfLength(
      static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kHTTPMaxQueuedBody - queued)));
  if (data.empty()) return;
  responseDataSizes_.push_back(data.size());
  writeBodyPiece(data, data.size() == remaining ? kHTTPResponse : kHTTPPartialRangeResponseBody);
}

// One range is finished before the next begins; each part header goes before its bytes, and the
// closing boundary ends the reply with kHTTPResponse.
void HTTPConnection::continueSendingMultiRangeResponseBody() {
  if (!httpResponse || ranges_.empty()) return;
  std::uint64_t queued = writeQueueSize();
  if (queued >= kHTTPMaxQueuedBody) return;
  DDRange range = ranges_[rangeIndex_];
  std::uint64_t offset = httpResponse->offset();
  std::uint64_t remaining = range.end() > offset ? range.end() - offset : 0;
  if (remaining > 0) {
    auto data = readBodyPieceOfLength(
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kHTTPMaxQueuedBody - queued)));
    if (!data.empty()) {
      responseDataSizes_.push_back(data.size());
      writeBodyPiece(data, kHTTPPartialRangesResponseBody);
    }
    return;
  }
  // Reached only once the current range has nothing left to read.
  if (++rangeIndex_ < ranges_.size()) {
    writeBodyPiece(std::make_shared<const Data>(rangesHeaders_[rangeIndex_]),
                   kHTTPPartialResponseHeader);
    range = ranges_[rangeIndex_];
    httpResponse->setOffset(range.location);
    auto data = readBodyPieceOfLength(static_cast<std::size_t>(
        std::min<std::uint64_t>(range.length, kHTTPMaxQueuedBody - queued)));
    if (!data.empty()) {
      responseDataSizes_.push_back(data.size());
      writeBodyPiece(data, kHTTPPartialRangesResponseBody);
    }
  } else {
    // This boundary is the last of the bytes counted into Content-Length by newMultiRangeResponse.
    writeBodyPiece(
        std::make_shared<const Data>(HTTPConnectionBytes("\r\n--" + rangesBoundry_ + "--\r\n")),
        kHTTPResponse);
  }
}

bool HTTPConnection::ifRangeHolds() {
  auto ifRange = request->headerField("If-Range");
  // Without If-Range the ranges are served unconditionally.
  if (!ifRange) return true;
  // A range is spliced onto a copy the client already has; unless the validator it names is the
  // one this reply carries, that copy may be of another version, and only the whole body is safe.
  std::string validator = HTTPConnectionTrim(*ifRange);
  // A validator starting with a quote or "W/" is an entity tag; anything else is taken as a date
  // and compared as text with Last-Modified.
  bool isEntityTag = validator.rfind("\"", 0) == 0 || validator.rfind("W/", 0) == 0;
  // The first header of the matching kind decides; a response with neither gets the whole body.
  for (const auto& [name, value] : httpResponse->httpHeaders()) {
    if (isEntityTag && HTTPConnectionEqualsIgnoringCase(name, "ETag")) {
      // Weak tags never match for ranges.
      return validator.rfind("W/", 0) != 0 && HTTPConnectionTrim(value) == validator;
    }
    if (!isEntityTag && HTTPConnectionEqualsIgnoringCase(name, "Last-Modified")) {
      return HTTPConnectionTrim(value) == validator;
    }
  }
  return false;
}

bool HTTPConnection::parseRangeRequestWithContentLength(const std::string& rangeHeader,
                                                        std::uint64_t contentLength) {
  // rangeIndex_ restarts at 0 for every parse, so a multi-range reply begins with the first range.
  rangeIndex_ = 0;
  auto found = rangesForHeaderWithContentLength(rangeHeader, contentLength);
  if (!found) {
    ranges_.clear();
    return false;
  }
  ranges_ = std::move(*found);
  return true;
}

// For a body of 1000 bytes, "bytes=0-99,-100" gives (0,100) and (900,100), "bytes=500-" gives
// (500,500), and a bare "bytes=5" gives the one byte at 5. Any piece out of bounds or unparsable
// refuses the whole header.
std::optional<std::vector<DDRange>> HTTPConnection::rangesForHeaderWithContentLength(
    const std::string& rangeHeader, std::uint64_t contentLength) {
  std::size_t eq = rangeHeader.find('=');
  if (eq == std::string::npos) return std::nullopt;
  std::string unit = HTTPConnectionTrim(rangeHeader.substr(0, eq));
  std::string spec = HTTPConnectionTrim(rangeHeader.substr(eq + 1));
  if (!HTTPConnectionEqualsIgnoringCase(unit, "bytes")) return std::nullopt;

  std::vector<DDRange> found;
  std::size_t start = 0;
  while (start <= spec.size()) {
    std::size_t comma = spec.find(',', start);
    if (comma == std::string::npos) comma = spec.size();
    std::string piece = HTTPConnectionTrim(spec.substr(start, comma - start));
    start = comma + 1;
    std::size_t dash = piece.find('-');
    if (dash == std::string::npos) {
      std::uint64_t position = 0;
      // A bare position must lie inside the body.
      if (!DDNumber::parseStringIntoUInt64(&piece, &position) || position >= contentLength) {
        return std::nullopt;
      }
      found.push_back(DDMakeRange(position, 1));
      continue;
    }
    std::string left = piece.substr(0, dash);
    std::string right = piece.substr(dash + 1);
    std::uint64_t a = 0, b = 0;
    bool hasA = DDNumber::parseStringIntoUInt64(&left, &a);
    bool hasB = DDNumber::parseStringIntoUInt64(&right, &b);
    if (hasA && hasB) {
      // Both ends must be in order and inside the body; "bytes=100-50" is refused.
      if (a > b || b >= contentLength) return std::nullopt;
      found.push_back(DDMakeRange(a, b - a + 1));
    } else if (hasA && right.empty()) {
      if (a >= contentLength) return std::nullopt;
      found.push_back(DDMakeRange(a, contentLength - a));
    } else if (hasB && left.empty()) {
      // A suffix of 0 bytes selects nothing; serving it would never finish.
      if (b == 0 || b > contentLength) return std::nullopt;
      found.push_back(DDMakeRange(contentLength - b, b));
    } else {
      return std::nullopt;
    }
  }
  // Sorted by start, so that the overlap test needs to compare neighbours only.
  std::sort(found.begin(), found.end(),
            [](const DDRange& x, const DDRange& y) { return ddrangeCompare(x, y) < 0; });
  // Sorted by start, two ranges overlap only if some neighbours do: linear in a header of
  // thousands of ranges.
  for (std::size_t i = 1; i < found.size(); ++i) {
    // Any overlap refuses the whole header, and the reply falls back to the full body.
    if (DDIntersectionRange(found[i - 1], found[i]).length > 0) return std::nullopt;
  }
  if (found.empty()) return std::nullopt;
  return found;
}

HTTPMessage HTTPConnection::newUniRangeResponse(std::uint64_t contentLength) {
  auto response =
      HTTPMessage::initResponseWithStatusCodeDescriptionVersion(206, "", kCFHTTPVersion1_1);
  const DDRange range = ranges_[0];
  response.setHeaderFieldValue("Content-Length", std::to_string(range.length));
  response.setHeaderFieldValue("Content-Range", HTTPConnectionRangeText(range, contentLength));
  return response;
}

HTTPMessage HTTPConnection::newMultiRangeResponse(std::uint64_t contentLength) {
  auto response =
      HTTPMessage::initResponseWithStatusCodeDescriptionVersion(206, "", kCFHTTPVersion1_1);
  // A fresh UUID per reply serves as the part boundary.
  rangesBoundry_ = NSUUID().UUIDString();
  std::uint64_t actualContentLength = 0;
  for (const DDRange& range : ranges_) {
    Data header = HTTPConnectionBytes("\r\n--" + rangesBoundry_ + "\r\nContent-Range: " +
                                      HTTPConnectionRangeText(range, contentLength) + "\r\n\r\n");
    // Content-Length is worked out ahead: every part header, plus every range's length, plus the
    // closing boundary. It has to equal exactly what continueSendingMultiRangeResponseBody writes.
    actualContentLength += header.size() + range.length;
    rangesHeaders_.push_back(std::move(header));
  }
  actualContentLength += ("\r\n--" + rangesBoundry_ + "--\r\n").size();
  response.setHeaderFieldValue("Content-Length", std::to_string(actualContentLength));
  response.setHeaderFieldValue("Content-Type", "multipart/byteranges; boundary=" + rangesBoundry_);
  return response;
}

Data HTTPConnection::chunkedTransferSizeLineForLength(std::size_t length) {
  char line[32];
  // The length is written in hex: 32768 gives "8000\r\n".
  int n = std::snprintf(line, sizeof line, "%lx\r\n", static_cast<unsigned long>(length));
  return Data(line, line + n);
}

// The leading CRLF ends the last data chunk, and "0\r\n\r\n" is the zero-length chunk with no
// trailer.
Data HTTPConnection::chunkedTransferFooter() { return HTTPConnectionBytes("\r\n0\r\n\r\n"); }

std::string HTTPConnection::dateAsString(Date date) { return formatHTTPDate(date); }

Data HTTPConnection::preprocessResponse(HTTPMessage& response) {
  // The Date header changes once a second; formatting it for every reply is wasted work.
  thread_local std::pair<std::int64_t, std::string> lastDate{
      std::numeric_limits<std::int64_t>::min(), ""};
  Date now = Date::now();
  auto second = static_cast<std::int64_t>(std::floor(now.secondsSince1970));
  if (second != lastDate.first) lastDate = {second, dateAsString(now)};
  response.setHeaderFieldValue("Date", lastDate.second);
  response.setHeaderFieldValue("Accept-Ranges", "bytes");
  // The response's own headers are set last, so they override Date and Accept-Ranges.
  if (httpResponse) {
    for (const auto& [name, value] : httpResponse->httpHeaders()) {
      response.setHeaderFieldValue(name, value);
    }
  }
  // Say what becomes of the connection: a 1.0 client that asked to keep it waits for a close
  // unless told it stays, and a client told nothing reuses a connection that is about to close.
  if (request && !response.headerField("Connection")) {
    if (shouldDie()) {
      response.setHeaderFieldValue("Connection", "close");
    } else if (request->version() == kCFHTTPVersion1_0) {
      response.setHeaderFieldValue("Connection", "keep-alive");
    }
  }
  return response.messageData();
}

Data HTTPConnection::preprocessErrorResponse(HTTPMessage& response) {
  return preprocessResponse(response);
}

void HTTPConnection::writeErrorResponse(
    int status, const std::vector<std::pair<std::string, std::string>>& headers, bool closeAfter) {
  auto response =
      HTTPMessage::initResponseWithStatusCodeDescriptionVersion(status, "", kCFHTTPVersion1_1);
  // Error replies carry no body.
  response.setHeaderFieldValue("Content-Length", "0");
  for (const auto& [name, value] : headers) response.setHeaderFieldValue(name, value);
  if (closeAfter) response.setHeaderFieldValue("Connection", "close");
  auto data = std::make_shared<const Data>(preprocessErrorResponse(response));
  // The tag, not the header, decides whether the write completion closes the connection.
  asyncSocket->writeData(data, kHTTPWriteTimeout, closeAfter ? kHTTPFinalResponse : kHTTPResponse);
}

void HTTPConnection::handleVersionNotSupported(const std::string& version) {
  HTTPLogWarn("HTTP Server: Error 505 - Version Not Supported: %s (%s)", version.c_str(),
              requestURI().value_or("(null)").c_str());
  writeErrorResponse(505, {}, false);
}

void HTTPConnection::handleResourceNotFound() { writeErrorResponse(404, {}, false); }

void HTTPConnection::handleInvalidRequest(const Data&) {
  HTTPLogWarn("HTTP Server: Error 400 - Bad Request (%s)", requestURI().value_or("(null)").c_str());
  writeErrorResponse(400, {}, true);
}

void HTTPConnection::handleUnknownMethod(const std::string& method) {
  HTTPLogWarn("HTTP Server: Error 405 - Method Not Allowed: %s (%s)", method.c_str(),
              requestURI().value_or("(null)").c_str());
  writeErrorResponse(405, {}, true);
}

// --- After writing ------------------------------------------------------------------------

void HTTPConnection::socketDidWriteDataWithTag(const std::shared_ptr<GCDAsyncSocket>&, long tag) {
  // Each body-piece completion removes the oldest queued size, matching the order in which pieces
  // were written.
  auto dropOldest = [this] {
    if (!responseDataSizes_.empty()) responseDataSizes_.pop_front();
  };
  switch (tag) {
    case kHTTPPartialResponseBody:
      dropOldest();
      continueSendingStandardResponseBody();
      return;
    // The next chunk waits for the CRLF footer write that follows this one.
    case kHTTPChunkedResponseBody:
      dropOldest();
      return;
    case kHTTPChunkedResponseFooter:
      continueSendingStandardResponseBody();
      return;
    case kHTTPPartialRangeResponseBody:
      dropOldest();
      continueSendingSingleRangeResponseBody();
      return;
    case kHTTPPartialRangesResponseBody:
      dropOldest();
      continueSendingMultiRangeResponseBody();
      return;
    case kHTTPResponse:
    case kHTTPFinalResponse:
      break;
    // Header, size-line and part-header writes need no action when they finish.
    default:
      return;
  }
  dropOldest();
  if (httpResponse) httpResponse->connectionDidClose();
  if (tag == kHTTPFinalResponse) {
    finishResponse();
    if (asyncSocket) asyncSocket->disconnect();
    return;
  }
  // shouldDie reads request, so it is asked before finishResponse resets it.
  bool die = shouldDie();
  finishResponse();
  if (die) {
    if (asyncSocket) asyncSocket->disconnect();
    return;
  }
  // A new empty request and cleared counters let the same connection read its next request.
  request = HTTPMessage::initEmptyRequest();
  numHeaderLines_ = 0;
  sentResponseHeaders_ = false;
  responseDataSizes_.clear();
  startReadingRequest();
}

void HTTPConnection::finishResponse() {
  request.reset();
  httpResponse.reset();
  ranges_.clear();
  rangesHeaders_.clear();
  rangesBoundry_.clear();
}

bool HTTPConnection::shouldDie() {
  // With no request, the connection is not kept.
  if (!request) return true;
  std::string version = request->version();
  auto connection = request->headerField("Connection");
  // 1.1 stays open unless "Connection: close"; 1.0 closes unless "keep-alive"; other versions have
  // already had 505 and are not closed here.
  if (version == kCFHTTPVersion1_1) {
    return connection && HTTPConnectionEqualsIgnoringCase(HTTPConnectionTrim(*connection), "close");
  }
  if (version == kCFHTTPVersion1_0) {
    return !connection ||
           !HTTPConnectionEqualsIgnoringCase(HTTPConnectionTrim(*connection), "keep-alive");
  }
  return false;
}

void HTTPConnection::socketDidDisconnectWithError(const std::shared_ptr<GCDAsyncSocket>&,
                                                  const std::optional<Error>&) {
  // The socket is gone, so the destructor will not try to disconnect it.
  asyncSocket.reset();
  die();
}

void HTTPConnection::die() {
  // die() runs once per connection, whether called from the disconnect or after a WebSocket
  // handover.
  if (dead_) return;
  dead_ = true;
  endHandshakeTimer();
  if (httpResponse) httpResponse->connectionDidClose();
  httpResponse.reset();
  // The server drops its reference when it hears this; the caller still holds one.
  auto keepAlive = shared_from_this();
  NSNotificationCenter::defaultCenter().postNotificationName(HTTPConnectionDidDieNotification,
                                                             this);
}

void HTTPConnection::responseHasAvailableData(HTTPResponse* sender) {
  auto self = shared_from_this();
  dispatch_async(connectionQueue_, [self, sender] {
    // A response already replaced or finished is ignored; only the current one may drive writes.
    if (sender != self->httpResponse.get()) {
      HTTPLogWarn("%s[%p]: %s - Sender is not current httpResponse", "HTTPConnection",
                  static_cast<void*>(self.get()), "responseHasAvailableData:");
      return;
    }
    // Headers not yet sent means the response had delayed them; otherwise the reply's kind picks
    // which continue method to call.
    if (!self->sentResponseHeaders_) {
      self->sendResponseHeadersAndBody();
    } else if (self->ranges_.empty()) {
      self->continueSendingStandardResponseBody();
    } else if (self->ranges_.size() == 1) {
      self->continueSendingSingleRangeResponseBody();
    } else {
      self->continueSendingMultiRangeResponseBody();
    }
  });
}

void HTTPConnection::responseDidAbort(HTTPResponse* sender) {
  auto self = shared_from_this();
  dispatch_async(connectionQueue_, [self, sender] {
    if (sender != self->httpResponse.get()) {
      HTTPLogWarn("%s[%p]: %s - Sender is not current httpResponse", "HTTPConnection",
                  static_cast<void*>(self.get()), "responseDidAbort:");
      return;
    }
    // The socket is closed only after the data already queued has been written.
    if (self->asyncSocket) self->asyncSocket->disconnectAfterWriting();
  });
}

// --- Files and parameters -----------------------------------------------------------------

bool HTTPConnection::supportsMethodAtPath(const std::string& method, const std::string&) {
  // Only GET and HEAD are supported unless a subclass widens this.
  return method == "GET" || method == "HEAD";
}

bool HTTPConnection::expectsRequestBodyFromMethodAtPath(const std::string& method,
                                                        const std::string&) {
  // Only POST and PUT are read with a body.
  return method == "POST" || method == "PUT";
}

std::shared_ptr<HTTPResponse> HTTPConnection::httpResponseForMethodURI(const std::string&,
                                                                       const std::string& path) {
  // The path comes back with its links resolved and checked, so the response needs no second
  // resolution.
  statedPath_.reset();
  // The flag is set only around this lookup, so only this caller receives the open descriptor from
  // the fast path.
  keepStatedFile_ = true;
  auto filePath = filePathForURIAllowDirectory(path, false);
  keepStatedFile_ = false;
  auto file = std::move(statedFile_);
  if (!filePath) return nullptr;
  // The lookup has just looked at the file when it answered with it; no need to ask again.
  struct stat st = statedInfo_;
  // When the answered path is not the one the lookup stated, say a directory index, the descriptor
  // is dropped and that path is stated afresh.
  if (statedPath_ != filePath) {
    file.reset();
    if (::stat(filePath->c_str(), &st) != 0) return nullptr;
  }
  // A directory without an index file is never served.
  if (S_ISDIR(st.st_mode)) return nullptr;
  return std::make_shared<HTTPFileResponse>(*filePath, static_cast<std::uint64_t>(st.st_size),
                                            shared_from_this(), std::move(file));
}

std::optional<std::string> HTTPConnection::filePathForURI(const std::string& path) {
  return filePathForURIAllowDirectory(path, false);
}

std::optional<std::string> HTTPConnection::filePathForURIAllowDirectory(const std::string& path,
                                                                        bool allowDirectory) {
  const auto& root = config_ ? config_->documentRoot() : std::nullopt;
  if (!root) {
    HTTPLogWarn("%s[%p]: No configured document root", "HTTPConnection", static_cast<void*>(this));
    return std::nullopt;
  }
  auto url = NSURL::URLWithString(path);
  // The root must be absolute, or the prefix test below would mean nothing.
  if (!url || root->empty() || (*root)[0] != '/') {
    HTTPLogWarn("%s[%p]: Document root is invalid file path", "HTTPConnection",
                static_cast<void*>(this));
    return std::nullopt;
  }
  auto relative = url->path();
  // An escaped NUL would cut the name short at the system call.
  if (!relative || relative->find('\0') != std::string::npos) return std::nullopt;
  // Containment is first checked lexically: root "/srv/www" with "/../x" standardizes to "/srv/x",
  // which fails the prefix test.
  std::string fullPath = HTTPConfig::standardizePath(*root + "/" + *relative);
  std::string rootSlash = root->back() == '/' ? *root : *root + "/";
  if (fullPath != *root && fullPath.rfind(rootSlash, 0) != 0) {
    HTTPLogWarn("%s[%p]: Request for file outside document root", "HTTPConnection",
                static_cast<void*>(this));
    return std::nullopt;
  }
  // The common case, a regular file reached without symbolic links, in one call that also opens
  // it for the reply: the path then is the resolved root and the rest as it stands.
  const auto& resolvedRoot = config_->resolvedDocumentRoot();
  // The fast path serves only files below the root, never the root itself, and only when
  // directories are not wanted.
  if (!allowDirectory && resolvedRoot && fullPath.size() > rootSlash.size()) {
    std::string candidate = *resolvedRoot;
    if (candidate.back() != '/') candidate += '/';
    // The lexical root is swapped for the resolved one and the rest kept as it stands.
    candidate.append(fullPath, rootSlash.size(), std::string::npos);
    int fd = HTTPConnectionOpenWithoutLinks(candidate);
    if (fd >= 0) {
      auto file = std::make_shared<const FileDescriptor>(fd);
      struct stat info {};
      // A descriptor that is not a regular file, such as a directory or FIFO, falls through to the
      // lookup that resolves links.
      if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        statedPath_ = candidate;
        statedInfo_ = info;
        // The descriptor is handed over only when the caller asked for it, and is otherwise
        // dropped.
        statedFile_ = keepStatedFile_ ? std::move(file) : nullptr;
        return candidate;
      }
    }
  }
  // A symbolic link inside the root may point anywhere: judge where it leads, and answer that.
  auto resolved =
      HTTPConnectionResolveInsideRoot(config_->resolvedDocumentRoot(), *root,
                                      config_->resolvedDocumentRoot().value_or(""), fullPath);
  if (!resolved) {
    HTTPLogWarn("%s[%p]: Request for file outside document root", "HTTPConnection",
                static_cast<void*>(this));
    return std::nullopt;
  }
  fullPath = *resolved;
  // With directories allowed, the resolved path comes back without a stat.
  if (allowDirectory) return fullPath;
  struct stat info {};
  bool exists = ::stat(fullPath.c_str(), &info) == 0;
  // Only a path that is not a directory is recorded as stated, so a directory index is stated
  // again by the caller.
  if (exists && !S_ISDIR(info.st_mode)) {
    statedPath_ = fullPath;
    statedInfo_ = info;
    statedFile_.reset();
  }
  auto& files = NSFileManager::defaultManager();
  // Index names are tried in order; the first regular file whose resolution stays inside the root
  // wins, and none yields nullopt.
  if (exists && S_ISDIR(info.st_mode)) {
    for (const std::string& name : directoryIndexFileNames()) {
      std::string candidate = fullPath + "/" + name;
      bool candidateIsDirectory = false;
      if (!files.fileExistsAtPathIsDirectory(candidate, &candidateIsDirectory) ||
          candidateIsDirectory) {
        continue;
      }
      // fullPath is already resolved, so only the index name itself is walked.
      if (auto index = HTTPConnectionResolveInsideRoot(config_->resolvedDocumentRoot(), fullPath,
                                                       fullPath, candidate)) {
        return index;
      }
    }
    return std::nullopt;
  }
  return fullPath;
}

std::optional<std::map<std::string, std::optional<std::string>>> HTTPConnection::parseGetParams() {
  if (!request || !request->isHeaderComplete()) return std::nullopt;
  auto url = NSURL::URLWithString(request->url());
  // A request without a query gives an empty map; nullopt is kept for a header that is not yet
  // complete.
  if (!url || !url->query()) return std::map<std::string, std::optional<std::string>>{};
  return parseParams(*url->query());
}

std::map<std::string, std::optional<std::string>> HTTPConnection::parseParams(
    const std::string& query) {
  std::map<std::string, std::optional<std::string>> result;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string piece = query.substr(start, amp - start);
    start = amp + 1;
    std::size_t eq = piece.find('=');
    // Pieces without "=" or with an empty name are skipped, and a repeated name keeps its last
    // value, so "a=1&a=2" gives a = "2".
    if (piece.empty() || eq == std::string::npos || eq == 0) continue;
    auto name =
        StringByReplacingPercentEscapesUsingEncoding(piece.substr(0, eq), NSUTF8StringEncoding);
    if (!name) continue;
    // A value whose escapes cannot be decoded is stored as nullopt, while the name stays in the
    // map.
    result[*name] =
        StringByReplacingPercentEscapesUsingEncoding(piece.substr(eq + 1), NSUTF8StringEncoding);
  }
  return result;
}

}  // namespace lumra
