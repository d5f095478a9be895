#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CFNetwork/CFHTTPMessage.h"
#include "platform/CFNetwork/HTTPBodyDecoder.h"
#include "platform/CFNetwork/HostResolver.h"
#include "platform/CFNetwork/SOCKS5Negotiation.h"
#include "platform/CFNetwork/TLSClient.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class HTTPClientConnection;
class NSInputStream;
class NSRunLoop;
class RunLoopFdSource;

// Stream events, with the platform's values (a client registers a mask of them).
enum CFStreamEventType : unsigned long {
  kCFStreamEventNone = 0,
  kCFStreamEventOpenCompleted = 1,
  kCFStreamEventHasBytesAvailable = 2,
  kCFStreamEventCanAcceptBytes = 4,
  kCFStreamEventErrorOccurred = 8,
  kCFStreamEventEndEncountered = 16,
};

enum CFStreamStatus : long {
  kCFStreamStatusNotOpen = 0,
  kCFStreamStatusOpening = 1,
  kCFStreamStatusOpen = 2,
  kCFStreamStatusReading = 3,
  kCFStreamStatusWriting = 4,
  kCFStreamStatusAtEnd = 5,
  kCFStreamStatusClosed = 6,
  kCFStreamStatusError = 7,
};

// Stream properties, with the platform's names.
// A dictionary of the kCFStreamSSL* keys below.
inline constexpr const char* kCFStreamPropertySSLSettings = "kCFStreamPropertySSLSettings";
inline constexpr const char* kCFStreamSSLValidatesCertificateChain =
    "kCFStreamSSLValidatesCertificateChain";
inline constexpr const char* kCFStreamSSLAllowsExpiredCertificates =
    "kCFStreamSSLAllowsExpiredCertificates";
inline constexpr const char* kCFStreamSSLAllowsAnyRoot = "kCFStreamSSLAllowsAnyRoot";
// A string, or null for "no name check".
inline constexpr const char* kCFStreamSSLPeerName = "kCFStreamSSLPeerName";
// Client certificates: set with setSSLCertificates(), as identities and certificates are no
// property values here.
inline constexpr const char* kCFStreamSSLCertificates = "kCFStreamSSLCertificates";
// A dictionary of proxy host and port keys; the HTTP keys serve http URLs, the HTTPS keys https.
inline constexpr const char* kCFStreamPropertyHTTPProxy = "kCFStreamPropertyHTTPProxy";
inline constexpr const char* kCFStreamPropertyHTTPProxyHost = "HTTPProxy";
inline constexpr const char* kCFStreamPropertyHTTPProxyPort = "HTTPPort";
inline constexpr const char* kCFStreamPropertyHTTPSProxyHost = "HTTPSProxy";
inline constexpr const char* kCFStreamPropertyHTTPSProxyPort = "HTTPSPort";
// A dictionary naming a SOCKS5 proxy that every byte of the stream goes through (http and
// https alike): host and port, and optionally a user name with its password. A dictionary that
// asks for SOCKS4 or names no host is refused and makes open() fail, so a request that asked for
// a proxy never goes out directly.
inline constexpr const char* kCFStreamPropertySOCKSProxy = "kCFStreamPropertySOCKSProxy";
inline constexpr const char* kCFStreamPropertySOCKSProxyHost = "SOCKSProxy";
inline constexpr const char* kCFStreamPropertySOCKSProxyPort = "SOCKSPort";
inline constexpr const char* kCFStreamPropertySOCKSVersion = "kCFStreamPropertySOCKSVersion";
inline constexpr const char* kCFStreamSocketSOCKSVersion4 = "kCFStreamSocketSOCKSVersion4";
inline constexpr const char* kCFStreamSocketSOCKSVersion5 = "kCFStreamSocketSOCKSVersion5";
inline constexpr const char* kCFStreamPropertySOCKSUser = "kCFStreamPropertySOCKSUser";
inline constexpr const char* kCFStreamPropertySOCKSPassword = "kCFStreamPropertySOCKSPassword";
// A boolean: keep the connection for the next stream with the same identifier.
inline constexpr const char* kCFStreamPropertyHTTPAttemptPersistentConnection =
    "kCFStreamPropertyHTTPAttemptPersistentConnection";
// An integer naming the kept-alive connection that streams share.
inline constexpr const char* kCFStreamPropertyASIStreamID = "ASIStreamID";
// Read-only: the request body bytes written so far (unsigned 64-bit; headers and chunk framing
// are not counted).
inline constexpr const char* kCFStreamPropertyHTTPRequestBytesWrittenCount =
    "kCFStreamPropertyHTTPRequestBytesWrittenCount";
// Read-only: true once the whole request (header and body) went out on the connection, so the
// server may have acted on it even when no reply comes.
inline constexpr const char* kCFStreamPropertyHTTPRequestSent = "kCFStreamPropertyHTTPRequestSent";
// Read-only through copyResponseHeader().
inline constexpr const char* kCFStreamPropertyHTTPResponseHeader =
    "kCFStreamPropertyHTTPResponseHeader";

class CFReadStream;
using CFReadStreamRef = std::shared_ptr<CFReadStream>;

// A read stream that performs one HTTP request and gives the reply's entity body. The body
// stream, when given, is read as the socket takes bytes; without a Content-Length header in the
// message its bytes go chunked (HTTP/1.1 only). nullptr when message is no request.
CFReadStreamRef CFReadStreamCreateForHTTPRequest(const CFHTTPMessageRef& message);
CFReadStreamRef CFReadStreamCreateForStreamedHTTPRequest(const CFHTTPMessageRef& message,
                                                         std::shared_ptr<NSInputStream> bodyStream);

// The HTTP read stream (CFReadStream for HTTP). Its work happens on the run loop it is
// scheduled on: open() only starts it, and the host look-up runs on a helper thread. Events come
// level-triggered on that loop while the stream is scheduled there: HasBytesAvailable while
// decoded body bytes wait to be read (the reply header is complete before the first), End once
// every body byte was read, Error once, after the bytes decoded before the failure were read. Every
// method may be called from any thread. close() never waits for a client callback running on
// another thread, and once it returns the stream starts no further callback (one already being
// delivered on the loop thread may still run). The callback is held by its own copy while it runs,
// so what it captures stays alive.
class CFReadStream : public std::enable_shared_from_this<CFReadStream> {
 public:
  using ClientCallBack = std::function<void(const CFReadStreamRef& stream, CFStreamEventType)>;

  ~CFReadStream();
  CFReadStream(const CFReadStream&) = delete;
  CFReadStream& operator=(const CFReadStream&) = delete;

  // Sets a property before open(): SSL settings, HTTP proxy, persistent connection, stream
  // identifier. False for an unknown key, a malformed value, or a change after open().
  bool setProperty(std::string_view key, const Value& value);
  // The SSL settings become a certificate list (kCFStreamSSLCertificates): identity, presented
  // when the server asks for a client certificate, then the certificates sent with it. Like the
  // platform's, this replaces the SSL settings set before, so the peer is fully validated
  // again. False after open() or without an identity.
  bool setSSLCertificates(SecIdentityRef identity, std::vector<SecCertificateRef> certificates);
  // The bytes-written count (unsigned), whether the request went out, the persistent switch or
  // the stream identifier; null for other keys.
  Value copyProperty(std::string_view key) const;
  // The reply header once it is complete; nullptr before.
  CFHTTPMessageRef copyResponseHeader() const;

  // Registers the callback for the events in the mask, replacing any earlier client; a null
  // callback or empty mask removes the client. The callback is released by close().
  bool setClient(unsigned long events, ClientCallBack callback);
  // Adds the stream to runLoop in mode. A stream lives on one loop at a time: scheduling on a
  // second loop is ignored while it is on the first. Readiness that built up while it was not
  // scheduled is delivered then.
  void scheduleWithRunLoop(const std::shared_ptr<NSRunLoop>& runLoop, const std::string& mode);
  // Takes the stream off runLoop in mode: no more events there, and no network work. Does
  // nothing for a loop or mode the stream is not on.
  void unscheduleFromRunLoop(const std::shared_ptr<NSRunLoop>& runLoop, const std::string& mode);

  // Starts the request and answers at once: false, with getError() set, when it cannot start
  // (a SOCKS proxy, a body of unknown length on HTTP/1.0, a URL without host). The look-up,
  // connection, TLS handshake and exchange follow asynchronously; only a request that rides a
  // kept-alive connection, opened on the thread of the loop the stream is scheduled on, is
  // written at once. Events never come from inside open().
  bool open();
  // Copies up to length decoded body bytes into buffer: the count, 0 when none is buffered (also
  // at the end), -1 after an error once the bytes decoded before it were read. Never blocks.
  long read(std::uint8_t* buffer, long length);
  bool hasBytesAvailable() const;
  CFStreamStatus getStatus() const;
  // The error that failed the stream (domain and code), nullopt without one.
  std::optional<Error> getError() const;
  // Ends the stream: the connection closes unless a finished reply left it parked for the next
  // stream with the same identifier. Idempotent.
  void close();

 private:
  friend CFReadStreamRef CFReadStreamCreateForHTTPRequest(const CFHTTPMessageRef&);
  friend CFReadStreamRef CFReadStreamCreateForStreamedHTTPRequest(const CFHTTPMessageRef&,
                                                                  std::shared_ptr<NSInputStream>);

  enum class Phase {
    kNotOpen,
    kResolving,
    kConnecting,
    kNegotiatingSOCKS,  // greeting, credentials and CONNECT with a SOCKS5 proxy
    kTunnelling,        // CONNECT sent to an HTTP proxy, its answer awaited
    kHandshaking,       // TLS
    kExchanging,        // request going out, reply coming in
    kComplete,
    kFailed,
    kClosed,
  };
  struct Segment {
    Data bytes;
    std::size_t offset = 0;
    bool isBody = false;
    // Leading bytes of a body segment that are not body: the request head sent with it.
    std::size_t headBytes = 0;
  };

  CFReadStream(CFHTTPMessageRef message, std::shared_ptr<NSInputStream> bodyStream);

  // Everything below runs with mutex_ held.
  bool isScheduled() const { return runLoop_ && !modes_.empty(); }
  void requestWork();
  void performWork(std::uint64_t generation);
  void onSocketEvent();
  void advance();
  void step();
  void startConnecting();
  void connectNext(Error lastError);
  void connected();
  void startTLS();
  void negotiateSOCKS();
  void beginExchange();
  bool writeSegment(Segment& segment);
  bool writePending();
  bool joinSmallBodyToHead();
  bool pullBody();
  void readResponse();
  bool consume(const std::uint8_t* bytes, std::size_t length);
  bool headerCompleted();
  void responseComplete();
  void handleEOF();
  void fail(Error error);
  void attachSource();
  void detachSource();
  void updateInterest();
  void releaseConnection(bool mayPark);
  CFStreamEventType nextEvent() const;
  void dispatch(std::unique_lock<std::mutex>& lock, std::uint64_t generation);

  mutable std::mutex mutex_;
  const std::uint64_t serial_;
  CFHTTPMessageRef request_;
  std::shared_ptr<NSInputStream> bodyStream_;
  Phase phase_ = Phase::kNotOpen;

  // Properties.
  SSLSettings sslSettings_;
  std::string httpProxyHost_, httpsProxyHost_;
  int httpProxyPort_ = 0, httpsProxyPort_ = 0;
  bool socksRefused_ = false;
  std::string socksHost_;
  int socksPort_ = 0;
  std::optional<SOCKS5Negotiation::Credentials> socksCredentials_;
  bool persistent_ = false;
  std::optional<std::int64_t> streamID_;

  // Where to go, worked out by open().
  std::string scheme_;
  std::string host_;
  int port_ = 0;
  bool useTLS_ = false;
  bool viaProxy_ = false;  // connecting to a proxy rather than the origin
  std::string connectHost_;
  int connectPort_ = 0;
  std::string connectionKey_;

  // The connection.
  std::vector<ResolvedAddress> addresses_;
  std::size_t addressIndex_ = 0;
  std::optional<Error> resolveError_;
  bool resolved_ = false;
  std::shared_ptr<HTTPClientConnection> connection_;
  std::shared_ptr<RunLoopFdSource> source_;
  bool wantRead_ = false;
  bool wantWrite_ = false;

  std::unique_ptr<SOCKS5Negotiation> socks_;
  Segment socksOutput_;

  // The request going out, after the CONNECT request when tunnelling.
  Segment tunnelRequest_;
  std::vector<Segment> outgoing_;
  // The bytes of the body chunk written last, for the next one.
  Data spareBodyChunk_;
  bool chunkedUpload_ = false;
  std::optional<std::uint64_t> bodyRemaining_;  // of a streamed body with Content-Length
  bool bodyFinished_ = true;
  bool requestSent_ = false;
  std::uint64_t bodyBytesWritten_ = 0;

  // The reply coming in.
  CFHTTPMessageRef parsing_;
  CFHTTPMessageRef response_;
  std::optional<HTTPBodyDecoder> decoder_;
  bool tunnelReplyIsFinal_ = false;
  // Set when the exchange left the connection unfit for another one.
  bool connectionSpoiled_ = false;
  Data body_;
  std::size_t bodyOffset_ = 0;
  bool inputPaused_ = false;

  // Delivery.
  std::optional<Error> error_;
  bool errorDelivered_ = false;
  bool endDelivered_ = false;
  unsigned long clientEvents_ = 0;
  std::shared_ptr<ClientCallBack> client_;
  std::shared_ptr<NSRunLoop> runLoop_;
  std::vector<std::string> modes_;
  std::uint64_t generation_ = 0;
  bool workPending_ = false;
};

}  // namespace lumra
