#include "platform/CFNetwork/CFReadStream.h"

#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/CFNetwork/HTTPClientConnection.h"
#include "platform/CFNetwork/HTTPConnectionRegistry.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSStream.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/RunLoopFdSource.h"

namespace lumra {

namespace {

// Bytes asked of the socket per read, and the decoded bytes held for the client before the
// stream stops reading (so a slow reader does not make it buffer a whole download).
constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kBodyHighWater = 1024 * 1024;
// A whole request body up to this size is sent in one write with the head.
constexpr std::size_t kHeadWithBodyLimit = 16 * 1024;
// Bytes pulled from a body stream per read.
constexpr std::size_t kBodyPullChunk = 64 * 1024;

std::atomic<std::uint64_t> gNextSerial{1};

// True when the comma-separated header value lists token (ignoring case).
bool HasToken(const std::optional<std::string>& value, std::string_view token) {
  if (!value) return false;
  std::string_view rest = *value;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (ASCIILowercase(item) == token) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

std::string HostForAuthority(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Header text without the lines of one field (a proxy's credentials are not for the origin).
std::string WithoutField(const std::string& header, std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  std::string prefix = ASCIILowercase(name) + ":";
  while (pos < header.size()) {
    std::size_t eol = header.find("\r\n", pos);
    std::size_t next = eol == std::string::npos ? header.size() : eol + 2;
    if (ASCIILowercase(header.substr(pos, prefix.size())) != prefix)
      out.append(header, pos, next - pos);
    pos = next;
  }
  return out;
}

Data ToData(const std::string& s) { return Data(s.begin(), s.end()); }

}  // namespace

CFReadStreamRef CFReadStreamCreateForHTTPRequest(const CFHTTPMessageRef& message) {
  if (!message || !message->isRequest()) return nullptr;
  return CFReadStreamRef(new CFReadStream(message, nullptr));
}

CFReadStreamRef CFReadStreamCreateForStreamedHTTPRequest(
    const CFHTTPMessageRef& message, std::shared_ptr<NSInputStream> bodyStream) {
  if (!message || !message->isRequest() || !bodyStream) return nullptr;
  return CFReadStreamRef(new CFReadStream(message, std::move(bodyStream)));
}

CFReadStream::CFReadStream(CFHTTPMessageRef message, std::shared_ptr<NSInputStream> bodyStream)
    : serial_(gNextSerial.fetch_add(1)),
      request_(std::move(message)),
      bodyStream_(std::move(bodyStream)) {}

CFReadStream::~CFReadStream() {
  // Dropped without close(): the same clean-up, minus anything that needs this object alive.
  detachSource();
  releaseConnection(false);
  if (persistent_ && streamID_) HTTPConnectionRegistry::shared().ownerClosed(*streamID_, serial_);
}

// ---- Properties ---------------------------------------------------------------------------

bool CFReadStream::setProperty(std::string_view key, const Value& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase_ != Phase::kNotOpen) return false;
  if (key == kCFStreamPropertySSLSettings) {
    const Value::Dictionary* dict = value.dictionary();
    if (!dict) return false;
    SSLSettings settings;
    if (const Value* v = dict->find(kCFStreamSSLValidatesCertificateChain)) {
      settings.validatesCertificateChain = v->boolValue();
    }
    if (const Value* v = dict->find(kCFStreamSSLAllowsExpiredCertificates)) {
      settings.allowsExpiredCertificates = v->boolValue();
    }
    if (const Value* v = dict->find(kCFStreamSSLAllowsAnyRoot)) {
      settings.allowsAnyRoot = v->boolValue();
    }
    if (const Value* v = dict->find(kCFStreamSSLPeerName)) {
      if (v->isNull()) {
        settings.peerName = "";
      } else if (const std::string* name = v->string()) {
        settings.peerName = *name;
      } else {
        return false;
      }
    }
    sslSettings_ = settings;
    return true;
  }
  if (key == kCFStreamPropertyHTTPProxy) {
    const Value::Dictionary* dict = value.dictionary();
    if (!dict) return false;
    httpProxyHost_ = (*dict)[kCFStreamPropertyHTTPProxyHost].stringValue();
    httpProxyPort_ = static_cast<int>((*dict)[kCFStreamPropertyHTTPProxyPort].int64Value());
    httpsProxyHost_ = (*dict)[kCFStreamPropertyHTTPSProxyHost].stringValue();
    httpsProxyPort_ = static_cast<int>((*dict)[kCFStreamPropertyHTTPSProxyPort].int64Value());
    return true;
  }
  if (key == kCFStreamPropertySOCKSProxy) {
    const Value::Dictionary* dict = value.dictionary();
    socksHost_.clear();
    socksPort_ = 0;
    socksCredentials_.reset();
    if (!dict || dict->empty()) return dict != nullptr;
    const std::string host = (*dict)[kCFStreamPropertySOCKSProxyHost].stringValue();
    const std::int64_t port = (*dict)[kCFStreamPropertySOCKSProxyPort].int64Value();
    const Value* version = dict->find(kCFStreamPropertySOCKSVersion);
    if (host.empty() || port <= 0 || port > 65535 ||
        (version && version->stringValue() != kCFStreamSocketSOCKSVersion5)) {
      // Asked for a proxy this stream cannot use: refuse to go out at all.
      socksRefused_ = true;
      return false;
    }
    socksRefused_ = false;
    socksHost_ = host;
    socksPort_ = static_cast<int>(port);
    if (const Value* user = dict->find(kCFStreamPropertySOCKSUser)) {
      socksCredentials_ = SOCKS5Negotiation::Credentials{
          user->stringValue(), (*dict)[kCFStreamPropertySOCKSPassword].stringValue()};
    }
    return true;
  }
  if (key == kCFStreamPropertyHTTPAttemptPersistentConnection) {
    persistent_ = value.boolValue();
    return true;
  }
  if (key == kCFStreamPropertyASIStreamID) {
    if (!value.isNumber()) return false;
    streamID_ = value.int64Value();
    return true;
  }
  return false;
}

bool CFReadStream::setSSLCertificates(SecIdentityRef identity,
                                      std::vector<SecCertificateRef> certificates) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase_ != Phase::kNotOpen || !identity) return false;
  sslSettings_ = SSLSettings{};
  sslSettings_.clientIdentity = std::move(identity);
  sslSettings_.clientCertificates = std::move(certificates);
  return true;
}

Value CFReadStream::copyProperty(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (key == kCFStreamPropertyHTTPRequestBytesWrittenCount) {
    return Value(static_cast<unsigned long long>(bodyBytesWritten_));
  }
  if (key == kCFStreamPropertyHTTPAttemptPersistentConnection) return Value(persistent_);
  if (key == kCFStreamPropertyHTTPRequestSent) return Value(requestSent_);
  if (key == kCFStreamPropertyASIStreamID && streamID_) {
    return Value(static_cast<long long>(*streamID_));
  }
  return Value();
}

CFHTTPMessageRef CFReadStream::copyResponseHeader() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return response_;
}

// ---- Client and scheduling ------------------------------------------------------------------

bool CFReadStream::setClient(unsigned long events, ClientCallBack callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!callback || events == 0) {
    client_.reset();
    clientEvents_ = 0;
    return true;
  }
  if (phase_ == Phase::kClosed) return false;
  client_ = std::make_shared<ClientCallBack>(std::move(callback));
  clientEvents_ = events;
  requestWork();
  return true;
}

void CFReadStream::scheduleWithRunLoop(const std::shared_ptr<NSRunLoop>& runLoop,
                                       const std::string& mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!runLoop || phase_ == Phase::kClosed) return;
  if (runLoop_ && runLoop_ != runLoop) return;
  if (std::find(modes_.begin(), modes_.end(), mode) != modes_.end()) return;
  runLoop_ = runLoop;
  modes_.push_back(mode);
  if (source_) runLoop_->addFdSource(source_, mode);
  // Work queued for the old set of modes is stale; queue afresh for the new one.
  ++generation_;
  workPending_ = false;
  requestWork();
}

void CFReadStream::unscheduleFromRunLoop(const std::shared_ptr<NSRunLoop>& runLoop,
                                         const std::string& mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!runLoop || runLoop_ != runLoop) return;
  auto it = std::find(modes_.begin(), modes_.end(), mode);
  if (it == modes_.end()) return;
  modes_.erase(it);
  if (source_) runLoop_->removeFdSource(source_, mode);
  ++generation_;
  workPending_ = false;
  if (modes_.empty()) {
    runLoop_.reset();
  } else {
    requestWork();
  }
}

void CFReadStream::requestWork() {
  // Before open() there is nothing to do or to report.
  if (workPending_ || !isScheduled() || phase_ == Phase::kNotOpen || phase_ == Phase::kClosed) {
    return;
  }
  workPending_ = true;
  std::weak_ptr<CFReadStream> weak = weak_from_this();
  std::uint64_t generation = generation_;
  runLoop_->performInModes(modes_, [weak, generation] {
    if (CFReadStreamRef self = weak.lock()) self->performWork(generation);
  });
}

void CFReadStream::performWork(std::uint64_t generation) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (generation != generation_) return;
  workPending_ = false;
  if (phase_ == Phase::kClosed) return;
  advance();
  dispatch(lock, generation);
}

void CFReadStream::onSocketEvent() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (phase_ == Phase::kClosed || !isScheduled()) return;
  advance();
  dispatch(lock, generation_);
}

CFStreamEventType CFReadStream::nextEvent() const {
  // Bytes decoded before a failure are handed out before the failure is reported, so that a
  // resumed download fetches only what never arrived.
  if (bodyOffset_ < body_.size()) return kCFStreamEventHasBytesAvailable;
  if (error_) return errorDelivered_ ? kCFStreamEventNone : kCFStreamEventErrorOccurred;
  if (phase_ == Phase::kComplete && !endDelivered_) return kCFStreamEventEndEncountered;
  return kCFStreamEventNone;
}

void CFReadStream::dispatch(std::unique_lock<std::mutex>& lock, std::uint64_t generation) {
  CFStreamEventType event = nextEvent();
  if (event == kCFStreamEventNone || !client_) return;
  if (event == kCFStreamEventErrorOccurred) errorDelivered_ = true;
  if (event == kCFStreamEventEndEncountered) endDelivered_ = true;
  if (!(clientEvents_ & event)) return;
  std::shared_ptr<ClientCallBack> callback = client_;
  CFReadStreamRef self = shared_from_this();
  lock.unlock();
  (*callback)(self, event);
  lock.lock();
  if (generation != generation_ || phase_ == Phase::kClosed) return;
  // The client may have read only part, or nothing: level-triggered, so come back while
  // something is ready, and read on once it made room.
  if (inputPaused_ && body_.size() - bodyOffset_ < kBodyHighWater / 2) {
    inputPaused_ = false;
    advance();
  }
  // The end right after the last bytes were read goes out now rather than a pass later;
  // bytes left unread wait for the next pass, so that other sources get their turn.
  const CFStreamEventType next = nextEvent();
  if (next == kCFStreamEventEndEncountered || next == kCFStreamEventErrorOccurred) {
    dispatch(lock, generation);
  } else if (next != kCFStreamEventNone) {
    requestWork();
  }
}

// ---- Opening --------------------------------------------------------------------------------

bool CFReadStream::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase_ != Phase::kNotOpen) return false;
  std::optional<NSURL> url = NSURL::URLWithString(request_->requestURL());
  if (!url || !url->scheme() || !url->host()) {
    fail(CFNetworkError(kCFURLErrorUnknown, "The request has no absolute URL."));
    return false;
  }
  scheme_ = ASCIILowercase(*url->scheme());
  if (scheme_ != "http" && scheme_ != "https") {
    fail(CFNetworkError(kCFURLErrorUnknown, "Only http and https URLs are supported."));
    return false;
  }
  if (socksRefused_) {
    fail(CFNetworkError(kCFURLErrorUnknown, "Only SOCKS5 proxies with a host are supported."));
    return false;
  }
  useTLS_ = scheme_ == "https";
  host_ = *url->host();
  port_ = url->port().value_or(useTLS_ ? 443 : 80);
  const std::string& proxyHost = useTLS_ ? httpsProxyHost_ : httpProxyHost_;
  int proxyPort = useTLS_ ? httpsProxyPort_ : httpProxyPort_;
  // Through a SOCKS proxy the stream speaks to the origin as if directly.
  viaProxy_ = socksHost_.empty() && !proxyHost.empty() && proxyPort > 0 && proxyPort <= 65535;
  connectHost_ = !socksHost_.empty() ? socksHost_ : viaProxy_ ? proxyHost : host_;
  connectPort_ = !socksHost_.empty() ? socksPort_ : viaProxy_ ? proxyPort : port_;

  // The request header as it goes out.
  std::string header = request_->serializedHeader(
      viaProxy_ && !useTLS_ ? CFHTTPRequestTarget::kAbsolute : CFHTTPRequestTarget::kOrigin);
  if (viaProxy_ && useTLS_) header = WithoutField(header, "Proxy-Authorization");
  std::string extra;
  const Data& messageBody = request_->body();
  if (bodyStream_) {
    std::optional<std::string> length = request_->copyHeaderFieldValue("Content-Length");
    if (length) {
      bodyRemaining_ = HTTPBodyDecoder::parseContentLength(*length);
      if (!bodyRemaining_) {
        fail(CFNetworkError(kCFURLErrorUnknown, "The request's Content-Length is malformed."));
        return false;
      }
    } else if (request_->httpVersion() == kCFHTTPVersion1_1) {
      chunkedUpload_ = true;
      extra = "Transfer-Encoding: chunked\r\n";
    } else {
      fail(CFNetworkError(kCFURLErrorUnknown,
                          "A body of unknown length cannot be sent over HTTP/1.0."));
      return false;
    }
    bodyFinished_ = false;
  } else if (!messageBody.empty() && !request_->copyHeaderFieldValue("Content-Length")) {
    extra = "Content-Length: " + std::to_string(messageBody.size()) + "\r\n";
  }
  if (!extra.empty()) header.insert(header.size() - 2, extra);
  outgoing_.push_back({ToData(header), 0, false});
  if (!bodyStream_ && !messageBody.empty()) outgoing_.push_back({messageBody, 0, true});

  if (bodyStream_ && bodyStream_->streamStatus() == NSStreamStatusNotOpen) bodyStream_->open();

  // What a kept-alive connection must match to carry this request.
  connectionKey_ = scheme_ + "://" + HostForAuthority(host_) + ":" + std::to_string(port_) +
                   " via " + (viaProxy_ ? connectHost_ + ":" + std::to_string(connectPort_) : "-");
  if (!socksHost_.empty()) {
    connectionKey_ += " socks " + HostForAuthority(socksHost_) + ":" + std::to_string(socksPort_) +
                      " " + (socksCredentials_ ? socksCredentials_->user : "-");
  }
  if (useTLS_) {
    // A connection made with one client identity is not lent to a stream with another.
    if (sslSettings_.clientIdentity) {
      char identity[32];
      std::snprintf(identity, sizeof identity, " identity %p",
                    static_cast<const void*>(sslSettings_.clientIdentity.get()));
      connectionKey_ += identity;
    }
    connectionKey_ += " tls " + std::to_string(sslSettings_.validatesCertificateChain) +
                      std::to_string(sslSettings_.allowsExpiredCertificates) +
                      std::to_string(sslSettings_.allowsAnyRoot) + " " +
                      (sslSettings_.peerName ? "=" + *sslSettings_.peerName : "-");
  }

  if (persistent_ && streamID_) {
    connection_ = HTTPConnectionRegistry::shared().checkOut(*streamID_, connectionKey_);
  }
  if (connection_) {
    beginExchange();
    attachSource();
    // On the loop's own thread the request goes out at once, so that the loop's next wait is
    // already the wait for the reply.
    if (isScheduled() && runLoop_ == NSRunLoop::currentRunLoop()) {
      advance();
      if (nextEvent() != kCFStreamEventNone) requestWork();
      return true;
    }
  } else if (auto numeric = HostResolver::resolveNumeric(
                 connectHost_, static_cast<std::uint16_t>(connectPort_))) {
    addresses_ = std::move(*numeric);
    resolved_ = true;
    phase_ = Phase::kResolving;
  } else {
    phase_ = Phase::kResolving;
    std::weak_ptr<CFReadStream> weak = weak_from_this();
    HostResolver::resolve(
        connectHost_, static_cast<std::uint16_t>(connectPort_),
        [weak](std::vector<ResolvedAddress> addresses, std::optional<Error> error) {
          CFReadStreamRef self = weak.lock();
          if (!self) return;
          std::lock_guard<std::mutex> lock(self->mutex_);
          self->addresses_ = std::move(addresses);
          self->resolveError_ = std::move(error);
          self->resolved_ = true;
          self->requestWork();
        });
  }
  requestWork();
  return true;
}

// ---- The state machine (loop thread, mutex held) ---------------------------------------------

void CFReadStream::advance() {
  // A step may finish its phase and make the next one possible at once.
  for (int rounds = 0; rounds < 8; ++rounds) {
    Phase before = phase_;
    step();
    if (phase_ == before) break;
  }
  updateInterest();
}

void CFReadStream::step() {
  switch (phase_) {
    case Phase::kResolving:
      if (resolved_) startConnecting();
      break;
    case Phase::kConnecting: {
      Error error;
      HTTPClientConnection::Status s = connection_->finishConnect(&error);
      if (s == HTTPClientConnection::Status::kDone) {
        connected();
      } else if (s == HTTPClientConnection::Status::kError) {
        ++addressIndex_;
        connectNext(error);
      }
      break;
    }
    case Phase::kNegotiatingSOCKS:
      negotiateSOCKS();
      break;
    case Phase::kTunnelling:
      if (writeSegment(tunnelRequest_) && tunnelRequest_.offset == tunnelRequest_.bytes.size()) {
        readResponse();
      }
      break;
    case Phase::kHandshaking: {
      Error error;
      HTTPClientConnection::Status s = connection_->handshake(&error);
      wantRead_ = s == HTTPClientConnection::Status::kWantRead;
      wantWrite_ = s == HTTPClientConnection::Status::kWantWrite;
      if (s == HTTPClientConnection::Status::kDone) {
        beginExchange();
      } else if (s == HTTPClientConnection::Status::kError) {
        fail(error);
      }
      break;
    }
    case Phase::kExchanging: {
      const bool wasSent = requestSent_;
      if (!writePending()) break;
      // A reply cannot be there the moment the last request byte left: wait for the socket to
      // say so rather than spend a read that finds nothing.
      if (wasSent || !requestSent_) {
        readResponse();
      } else {
        wantRead_ = true;
      }
      break;
    }
    default:
      break;
  }
}

void CFReadStream::startConnecting() {
  if (resolveError_ || addresses_.empty()) {
    fail(resolveError_.value_or(CFNetworkHostError(EAI_NONAME)));
    return;
  }
  connection_ = std::make_shared<HTTPClientConnection>(connectionKey_);
  addressIndex_ = 0;
  connectNext(Error());
}

// Tries the addresses from addressIndex_ on; lastError is why the one before failed.
void CFReadStream::connectNext(Error lastError) {
  detachSource();
  while (addressIndex_ < addresses_.size()) {
    const ResolvedAddress& a = addresses_[addressIndex_];
    HTTPClientConnection::Status s = connection_->startConnect(a.address(), a.length, &lastError);
    if (s == HTTPClientConnection::Status::kError) {
      ++addressIndex_;
      continue;
    }
    attachSource();
    if (s == HTTPClientConnection::Status::kDone) {
      connected();
    } else {
      phase_ = Phase::kConnecting;
      wantWrite_ = true;
      wantRead_ = false;
    }
    return;
  }
  fail(lastError);
}

void CFReadStream::connected() {
  wantWrite_ = false;
  if (!socksHost_.empty() && phase_ != Phase::kNegotiatingSOCKS) {
    socks_ = std::make_unique<SOCKS5Negotiation>(host_, port_, socksCredentials_);
    phase_ = Phase::kNegotiatingSOCKS;
    negotiateSOCKS();
    return;
  }
  if (viaProxy_ && useTLS_) {
    std::string authority = HostForAuthority(host_) + ":" + std::to_string(port_);
    std::string connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (std::optional<std::string> credentials =
            request_->copyHeaderFieldValue("Proxy-Authorization")) {
      connect += "Proxy-Authorization: " + *credentials + "\r\n";
    }
    connect += "\r\n";
    tunnelRequest_ = Segment{ToData(connect), 0, false};
    parsing_ = CFHTTPMessageCreateEmpty(false);
    phase_ = Phase::kTunnelling;
    wantWrite_ = true;
    return;
  }
  if (useTLS_) {
    startTLS();
  } else {
    beginExchange();
  }
}

// Sends what the negotiation has to say and reads its answers, as far as the socket allows;
// once the proxy's tunnel stands, the stream goes on as over a direct connection.
void CFReadStream::negotiateSOCKS() {
  wantRead_ = wantWrite_ = false;
  for (int rounds = 0; rounds < 16; ++rounds) {
    if (socks_->error()) {
      fail(*socks_->error());
      return;
    }
    if (socks_->done()) {
      socks_.reset();
      connected();
      return;
    }
    if (socksOutput_.offset == socksOutput_.bytes.size()) {
      socksOutput_ = Segment{socks_->takeOutput(), 0, false};
    }
    if (socksOutput_.offset < socksOutput_.bytes.size()) {
      if (!writeSegment(socksOutput_) || socksOutput_.offset < socksOutput_.bytes.size()) return;
      continue;
    }
    std::uint8_t answer[262];
    Error error;
    const std::size_t wanted = std::min(socks_->bytesWanted(), sizeof answer);
    HTTPClientConnection::IOResult r = connection_->read(answer, wanted, &error);
    if (r.status == HTTPClientConnection::Status::kWantRead) {
      wantRead_ = true;
      return;
    }
    if (r.status == HTTPClientConnection::Status::kEOF) {
      fail(CFNetworkError(kCFSOCKS5ErrorBadState,
                          "The SOCKS proxy closed the connection during the negotiation."));
      return;
    }
    if (r.status != HTTPClientConnection::Status::kDone) {
      fail(error);
      return;
    }
    socks_->feed(answer, r.bytes);
  }
  // A proxy that keeps the negotiation going for ever gets no more turns than this.
  fail(CFNetworkError(kCFSOCKS5ErrorBadState, "The SOCKS negotiation did not end."));
}

void CFReadStream::startTLS() {
  Error error;
  if (!connection_->startTLS(host_, sslSettings_, &error)) {
    fail(error);
    return;
  }
  phase_ = Phase::kHandshaking;
  wantWrite_ = true;
}

void CFReadStream::beginExchange() {
  phase_ = Phase::kExchanging;
  parsing_ = CFHTTPMessageCreateEmpty(false);
  wantWrite_ = true;
  wantRead_ = true;
}

// Writes what it can of one segment, counting body bytes. False when the stream failed.
bool CFReadStream::writeSegment(Segment& segment) {
  while (segment.offset < segment.bytes.size()) {
    Error error;
    HTTPClientConnection::IOResult r = connection_->write(
        segment.bytes.data() + segment.offset, segment.bytes.size() - segment.offset, &error);
    if (r.status == HTTPClientConnection::Status::kError) {
      if (response_) {
        // The server answered before it took the whole request; its answer stands, but the
        // connection cannot carry another exchange.
        outgoing_.clear();
        bodyFinished_ = true;
        requestSent_ = true;
        connectionSpoiled_ = true;
        return true;
      }
      fail(connection_->wasReused() ? CFNetworkConnectionLostError() : error);
      return false;
    }
    if (r.status != HTTPClientConnection::Status::kDone) {
      wantWrite_ = true;
      return true;
    }
    const std::size_t bodyBefore = std::max(segment.offset, segment.headBytes);
    segment.offset += r.bytes;
    if (segment.isBody && segment.offset > bodyBefore)
      bodyBytesWritten_ += segment.offset - bodyBefore;
  }
  wantWrite_ = false;
  return true;
}

// Writes the request, pulling more of the body as the socket takes it. False when the stream
// failed.
bool CFReadStream::writePending() {
  if (!joinSmallBodyToHead()) return false;
  while (!requestSent_) {
    if (outgoing_.empty()) {
      if (bodyFinished_) {
        requestSent_ = true;
        break;
      }
      if (!pullBody()) return false;
      continue;
    }
    if (!writeSegment(outgoing_.front())) return false;
    if (requestSent_) break;
    Segment& front = outgoing_.front();
    if (front.offset < front.bytes.size()) return true;
    if (front.isBody && front.headBytes == 0) spareBodyChunk_ = std::move(front.bytes);
    outgoing_.erase(outgoing_.begin());
  }
  wantWrite_ = false;
  return true;
}

// Before the head goes out, a whole body of up to kHeadWithBodyLimit bytes is joined to it: one
// record and one system call, and the server reads the request in one piece. A streamed body of
// known length is read for it first. False when the stream failed.
bool CFReadStream::joinSmallBodyToHead() {
  if (outgoing_.empty() || outgoing_.front().isBody || outgoing_.front().offset != 0) return true;
  if (outgoing_.size() == 1 && bodyStream_ && !chunkedUpload_ && !bodyFinished_ && bodyRemaining_ &&
      *bodyRemaining_ > 0 && *bodyRemaining_ <= kHeadWithBodyLimit) {
    if (!pullBody()) return false;
    // Read to its end: nothing is left to pull.
    if (*bodyRemaining_ == 0) bodyFinished_ = true;
  }
  const bool wholeBody = !bodyStream_ || bodyFinished_;
  if (outgoing_.size() != 2 || !outgoing_.back().isBody || !wholeBody ||
      outgoing_.back().bytes.size() > kHeadWithBodyLimit) {
    return true;
  }
  Segment& head = outgoing_.front();
  const Segment& body = outgoing_.back();
  head.isBody = true;
  head.headBytes = head.bytes.size();
  head.bytes.insert(head.bytes.end(), body.bytes.begin(), body.bytes.end());
  outgoing_.pop_back();
  return true;
}

// Queues the next piece of a streamed body. False when the stream failed.
bool CFReadStream::pullBody() {
  std::size_t want = kBodyPullChunk;
  if (bodyRemaining_)
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *bodyRemaining_));
  if (want == 0) {
    bodyFinished_ = true;
    return true;
  }
  // The chunk written last is filled again: no allocation and no zero-fill for every chunk.
  Data chunk = std::move(spareBodyChunk_);
  chunk.resize(want);
  ssize_t n = bodyStream_->read(chunk.data(), chunk.size());
  if (n < 0) {
    std::optional<Error> streamError = bodyStream_->streamError();
    fail(streamError.value_or(CFNetworkError(kCFURLErrorUnknown,
                                             "The request body could not "
                                             "be read.")));
    return false;
  }
  if (n == 0) {
    if (bodyRemaining_ && *bodyRemaining_ > 0) {
      fail(CFNetworkError(kCFURLErrorUnknown, "The request body ended before its Content-Length."));
      return false;
    }
    if (chunkedUpload_) outgoing_.push_back({ToData("0\r\n\r\n"), 0, false});
    bodyFinished_ = true;
    return true;
  }
  chunk.resize(static_cast<std::size_t>(n));
  if (bodyRemaining_) *bodyRemaining_ -= chunk.size();
  if (chunkedUpload_) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    outgoing_.push_back({ToData(size), 0, false});
    outgoing_.push_back({std::move(chunk), 0, true});
    outgoing_.push_back({ToData("\r\n"), 0, false});
  } else {
    outgoing_.push_back({std::move(chunk), 0, true});
  }
  return true;
}

// Reads what the socket has, up to the buffer limit.
void CFReadStream::readResponse() {
  Phase reading = phase_;
  std::uint8_t buffer[64 * 1024];
  std::size_t readThisRound = 0;
  while (phase_ == reading) {
    if (body_.size() - bodyOffset_ >= kBodyHighWater) {
      inputPaused_ = true;
      return;
    }
    // Share the loop with other streams: at most one chunk per turn.
    if (readThisRound >= kReadChunk) {
      wantRead_ = true;
      requestWork();
      return;
    }
    Error error;
    HTTPClientConnection::IOResult r = connection_->read(buffer, sizeof buffer, &error);
    switch (r.status) {
      case HTTPClientConnection::Status::kDone:
        readThisRound += r.bytes;
        if (!consume(buffer, r.bytes)) return;
        break;
      case HTTPClientConnection::Status::kWantRead:
        wantRead_ = true;
        return;
      case HTTPClientConnection::Status::kWantWrite:
        wantWrite_ = true;
        return;
      case HTTPClientConnection::Status::kEOF:
        handleEOF();
        return;
      case HTTPClientConnection::Status::kError:
        fail(connection_->wasReused() && !response_ ? CFNetworkConnectionLostError() : error);
        return;
    }
  }
}

// Feeds received bytes to the header parser, then to the body decoder. False when the stream
// failed or the reply is complete.
bool CFReadStream::consume(const std::uint8_t* bytes, std::size_t length) {
  if (!decoder_) {
    if (!parsing_->appendBytes(std::span<const std::uint8_t>(bytes, length))) {
      fail(CFNetworkError(kCFErrorHTTPParseFailure, "The server's reply could not be parsed."));
      return false;
    }
    while (parsing_->isHeaderComplete() && parsing_->isInterimResponse()) {
      Data rest = parsing_->body();
      parsing_ = CFHTTPMessageCreateEmpty(false);
      if (!parsing_->appendBytes(rest)) {
        fail(CFNetworkError(kCFErrorHTTPParseFailure, "The server's reply could not be parsed."));
        return false;
      }
    }
    if (!parsing_->isHeaderComplete()) return true;
    return headerCompleted();
  }
  std::size_t used = decoder_->decode(std::span<const std::uint8_t>(bytes, length), body_);
  // Bytes past the reply were never asked for: the connection is out of step.
  if (used < length) connectionSpoiled_ = true;
  if (decoder_->failed()) {
    fail(CFNetworkError(kCFErrorHTTPParseFailure, "The reply body is malformed."));
    return false;
  }
  if (decoder_->isComplete()) {
    responseComplete();
    return false;
  }
  return true;
}

bool CFReadStream::headerCompleted() {
  Data rest = parsing_->body();
  parsing_->setBody({});
  int status = parsing_->responseStatusCode();
  if (phase_ == Phase::kTunnelling && status >= 200 && status < 300) {
    // The tunnel stands: TLS to the origin goes through it.
    parsing_.reset();
    if (!rest.empty()) {
      fail(CFNetworkError(kCFErrorHTTPSProxyConnectionFailure,
                          "The proxy sent data before the tunnel was used."));
      return false;
    }
    startTLS();
    return false;
  }
  if (phase_ == Phase::kTunnelling) {
    // The proxy refused (407 asks for credentials): its answer is this stream's reply.
    tunnelReplyIsFinal_ = true;
    outgoing_.clear();
    bodyFinished_ = true;
    requestSent_ = true;
    phase_ = Phase::kExchanging;
    wantWrite_ = false;
  }
  response_ = std::move(parsing_);
  std::optional<HTTPBodyDecoder> decoder =
      HTTPBodyDecoder::forResponse(tunnelReplyIsFinal_ ? "CONNECT" : request_->requestMethod(),
                                   status, response_->copyHeaderFieldValue("Transfer-Encoding"),
                                   response_->copyHeaderFieldValue("Content-Length"));
  if (!decoder) {
    fail(CFNetworkError(kCFErrorHTTPParseFailure, "The reply's Content-Length is malformed."));
    return false;
  }
  decoder_ = std::move(decoder);
  if (decoder_->isComplete()) {
    if (!rest.empty()) connectionSpoiled_ = true;
    responseComplete();
    return false;
  }
  return rest.empty() || consume(rest.data(), rest.size());
}

void CFReadStream::responseComplete() {
  phase_ = Phase::kComplete;
  std::optional<std::string> connection = response_->copyHeaderFieldValue("Connection");
  bool keepAlive = response_->httpVersion() == kCFHTTPVersion1_0
                       ? HasToken(connection, "keep-alive")
                       : !HasToken(connection, "close");
  bool reusable = persistent_ && streamID_ && keepAlive && decoder_->isSelfDelimited() &&
                  requestSent_ && !connectionSpoiled_ && !tunnelReplyIsFinal_;
  releaseConnection(reusable);
}

void CFReadStream::handleEOF() {
  if (decoder_) {
    decoder_->finishAtEOF();
    if (decoder_->isComplete()) {
      responseComplete();
      return;
    }
  }
  if (connection_->wasReused()) {
    fail(CFNetworkConnectionLostError());
  } else if (phase_ == Phase::kTunnelling) {
    fail(CFNetworkError(kCFErrorHTTPSProxyConnectionFailure,
                        "The proxy closed the connection before the tunnel stood."));
  } else {
    fail(CFNetworkError(kCFErrorHTTPConnectionLost,
                        "The server closed the connection before the reply was complete."));
  }
}

void CFReadStream::fail(Error error) {
  if (error_) return;
  error_ = std::move(error);
  // A failed open() answers false; its caller needs no event as well.
  if (phase_ == Phase::kNotOpen) errorDelivered_ = true;
  phase_ = Phase::kFailed;
  releaseConnection(false);
}

// ---- Socket plumbing --------------------------------------------------------------------------

void CFReadStream::attachSource() {
  if (source_ || !connection_ || connection_->fd() < 0) return;
  std::weak_ptr<CFReadStream> weak = weak_from_this();
  source_ = RunLoopFdSource::create(connection_->fd(), 0, [weak](unsigned) {
    if (CFReadStreamRef self = weak.lock()) self->onSocketEvent();
  });
  if (runLoop_) {
    for (const std::string& mode : modes_) runLoop_->addFdSource(source_, mode);
  }
}

void CFReadStream::detachSource() {
  if (!source_) return;
  source_->invalidate();
  source_.reset();
}

void CFReadStream::updateInterest() {
  if (!source_) return;
  unsigned mask = 0;
  bool active = phase_ == Phase::kConnecting || phase_ == Phase::kNegotiatingSOCKS ||
                phase_ == Phase::kTunnelling || phase_ == Phase::kHandshaking ||
                phase_ == Phase::kExchanging;
  if (active && wantRead_ && !inputPaused_) mask |= RunLoopFdSource::kEventRead;
  if (active && wantWrite_) mask |= RunLoopFdSource::kEventWrite;
  // TLS may hold decrypted bytes that the socket will not announce.
  if (active && wantRead_ && !inputPaused_ && connection_ && connection_->hasBufferedInput()) {
    requestWork();
  }
  source_->setEventMask(mask);
}

void CFReadStream::releaseConnection(bool mayPark) {
  detachSource();
  if (!connection_) return;
  if (mayPark) {
    HTTPConnectionRegistry::shared().checkIn(*streamID_, std::move(connection_), serial_);
  } else {
    connection_->close();
  }
  connection_.reset();
  wantRead_ = wantWrite_ = false;
}

// ---- Reading and closing ------------------------------------------------------------------

long CFReadStream::read(std::uint8_t* buffer, long length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_ && bodyOffset_ == body_.size()) return -1;
  if (length <= 0) return 0;
  std::size_t n = std::min(static_cast<std::size_t>(length), body_.size() - bodyOffset_);
  std::memcpy(buffer, body_.data() + bodyOffset_, n);
  bodyOffset_ += n;
  if (bodyOffset_ == body_.size()) {
    body_.clear();
    bodyOffset_ = 0;
  } else if (bodyOffset_ >= kReadChunk && bodyOffset_ * 2 >= body_.size()) {
    // A reader that never empties the buffer must not make it grow for ever.
    body_.erase(body_.begin(), body_.begin() + static_cast<std::ptrdiff_t>(bodyOffset_));
    bodyOffset_ = 0;
  }
  if (inputPaused_ && body_.size() - bodyOffset_ < kBodyHighWater / 2) {
    inputPaused_ = false;
    requestWork();
  }
  return static_cast<long>(n);
}

bool CFReadStream::hasBytesAvailable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bodyOffset_ < body_.size();
}

CFStreamStatus CFReadStream::getStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (phase_) {
    case Phase::kNotOpen:
      return kCFStreamStatusNotOpen;
    case Phase::kResolving:
    case Phase::kConnecting:
    case Phase::kNegotiatingSOCKS:
    case Phase::kTunnelling:
    case Phase::kHandshaking:
      return kCFStreamStatusOpening;
    case Phase::kExchanging:
      return kCFStreamStatusOpen;
    case Phase::kComplete:
      return bodyOffset_ < body_.size() ? kCFStreamStatusOpen : kCFStreamStatusAtEnd;
    case Phase::kFailed:
      return kCFStreamStatusError;
    case Phase::kClosed:
      return kCFStreamStatusClosed;
  }
  return kCFStreamStatusNotOpen;
}

std::optional<Error> CFReadStream::getError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void CFReadStream::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosed;
  ++generation_;
  client_.reset();
  clientEvents_ = 0;
  releaseConnection(false);
  if (persistent_ && streamID_) HTTPConnectionRegistry::shared().ownerClosed(*streamID_, serial_);
  body_.clear();
  bodyOffset_ = 0;
}

}  // namespace lumra
