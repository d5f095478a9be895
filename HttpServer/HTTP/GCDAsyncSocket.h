#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "HttpServer/HTTP/GCDAsyncReadPacket.h"
#include "HttpServer/HTTP/GCDAsyncSocketPeerWatch.h"
#include "HttpServer/HTTP/GCDAsyncSocketPreBuffer.h"
#include "HttpServer/HTTP/GCDAsyncSocketTLSSettings.h"
#include "HttpServer/HTTP/GCDAsyncStartTLSPacket.h"
#include "HttpServer/HTTP/GCDAsyncWritePacket.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Settings.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

class GCDAsyncSocket;

inline constexpr const char* GCDAsyncSocketErrorDomain = "GCDAsyncSocketErrorDomain";
enum GCDAsyncSocketError : long {
  GCDAsyncSocketNoError = 0,
  GCDAsyncSocketBadConfigError = 1,
  GCDAsyncSocketBadParamError = 2,
  GCDAsyncSocketConnectTimeoutError = 3,
  GCDAsyncSocketReadTimeoutError = 4,
  GCDAsyncSocketWriteTimeoutError = 5,
  GCDAsyncSocketReadMaxedOutError = 6,
  GCDAsyncSocketClosedError = 7,
  GCDAsyncSocketOtherError = 8,
};
inline constexpr const char* kCFStreamErrorDomainNetDB = "kCFStreamErrorDomainNetDB";
inline constexpr const char* kCFStreamErrorDomainSSL = "kCFStreamErrorDomainSSL";

// The deadline of a timer that is not armed.
inline constexpr double kGCDAsyncSocketNoDeadline = std::numeric_limits<double>::infinity();

// Seconds over which the bytes a socket moved fade from its progress.
inline constexpr double kGCDAsyncSocketProgressFade = 30;

// Live accepted connections of one listening socket beyond which new ones are closed at once.
inline constexpr SettingKey kHTTPServerMaxConnectionsSetting{"httpserver.max_connections", "1024",
                                                             false};

// The socket's reports. Every method is optional; each is called on the delegate queue, in the
// order of the events, and never while the socket's own queue is blocked on it.
class GCDAsyncSocketDelegate {
 public:
  virtual ~GCDAsyncSocketDelegate() = default;

  // A queue for the child socket of a connection from `address`; nullptr for a new one.
  virtual dispatch_queue_t newSocketQueueForConnectionFromAddressOnSocket(
      const Data& address, const std::shared_ptr<GCDAsyncSocket>& sock) {
    return nullptr;
  }
  virtual void socketDidAcceptNewSocket(const std::shared_ptr<GCDAsyncSocket>& sock,
                                        const std::shared_ptr<GCDAsyncSocket>& newSocket) {}
  virtual void socketDidConnectToHostPort(const std::shared_ptr<GCDAsyncSocket>& sock,
                                          const std::string& host, std::uint16_t port) {}
  virtual void socketDidReadDataWithTag(const std::shared_ptr<GCDAsyncSocket>& sock,
                                        const Data& data, long tag) {}
  virtual void socketDidReadPartialDataOfLengthTag(const std::shared_ptr<GCDAsyncSocket>& sock,
                                                   std::size_t partialLength, long tag) {}
  virtual void socketDidWriteDataWithTag(const std::shared_ptr<GCDAsyncSocket>& sock, long tag) {}
  virtual void socketDidWritePartialDataOfLengthTag(const std::shared_ptr<GCDAsyncSocket>& sock,
                                                    std::size_t partialLength, long tag) {}
  // More seconds for a read that timed out (> 0 extends it); nullopt = not answered.
  virtual std::optional<double> socketShouldTimeoutReadWithTagElapsedBytesDone(
      const std::shared_ptr<GCDAsyncSocket>& sock, long tag, double elapsed,
      std::size_t bytesDone) {
    return std::nullopt;
  }
  virtual std::optional<double> socketShouldTimeoutWriteWithTagElapsedBytesDone(
      const std::shared_ptr<GCDAsyncSocket>& sock, long tag, double elapsed,
      std::size_t bytesDone) {
    return std::nullopt;
  }
  virtual void socketDidCloseReadStream(const std::shared_ptr<GCDAsyncSocket>& sock) {}
  // error is nullopt for a close that was asked for.
  virtual void socketDidDisconnectWithError(const std::shared_ptr<GCDAsyncSocket>& sock,
                                            const std::optional<Error>& error) {}
  virtual void socketDidSecure(const std::shared_ptr<GCDAsyncSocket>& sock) {}
};

// A non-blocking TCP socket. All state lives on a private serial socket queue; requests from any
// thread reach it in call order, and every read or write request is answered by exactly one
// delegate callback, or by the disconnect callback when the socket closes first. A listening
// socket accepts on IPv4 and IPv6 at once and hands each connection on as a new, connected
// socket whose sources exist before its delegate sees it. A peer's end of stream closes the
// socket once a read waits for bytes that will not come; while no read is current (the owner
// answers what it read), its writes still go out.
class GCDAsyncSocket : public std::enable_shared_from_this<GCDAsyncSocket> {
  struct Token {
    explicit Token() = default;
  };

 public:
  // State bits of flags().
  enum Flag : std::uint32_t {
    kSocketStarted = 1 << 0,
    kConnected = 1 << 1,
    kForbidReadsWrites = 1 << 2,
    kReadsPaused = 1 << 3,
    kWritesPaused = 1 << 4,
    kDisconnectAfterReads = 1 << 5,
    kDisconnectAfterWrites = 1 << 6,
    kSocketCanAcceptBytes = 1 << 7,
    kReadSourceSuspended = 1 << 8,
    kWriteSourceSuspended = 1 << 9,
    kQueuedTLS = 1 << 10,
    kStartingReadTLS = 1 << 11,
    kStartingWriteTLS = 1 << 12,
    kSocketSecure = 1 << 13,
    kSocketHasReadEOF = 1 << 14,
    kReadStreamClosed = 1 << 15,
  };
  // Configuration bits; they survive closing.
  enum Config : std::uint16_t {
    kIPv4Disabled = 1 << 0,
    kIPv6Disabled = 1 << 1,
    kPreferIPv6 = 1 << 2,
    kAllowHalfDuplexConnection = 1 << 3,
  };

  // initWithDelegate:delegateQueue:socketQueue: and its shorter forms. A null socket queue makes
  // a new serial queue "GCDAsyncSocket".
  static std::shared_ptr<GCDAsyncSocket> create(std::weak_ptr<GCDAsyncSocketDelegate> delegate = {},
                                                dispatch_queue_t delegateQueue = nullptr,
                                                dispatch_queue_t socketQueue = nullptr);
  GCDAsyncSocket(Token, std::weak_ptr<GCDAsyncSocketDelegate> delegate,
                 dispatch_queue_t delegateQueue, dispatch_queue_t socketQueue);
  ~GCDAsyncSocket();
  GCDAsyncSocket(const GCDAsyncSocket&) = delete;
  GCDAsyncSocket& operator=(const GCDAsyncSocket&) = delete;

  // Delegate and delegate queue. The plain setters are asynchronous unless called on the socket
  // queue; the synchronously* forms wait.
  std::weak_ptr<GCDAsyncSocketDelegate> delegate();
  dispatch_queue_t delegateQueue();
  void getDelegateDelegateQueue(std::weak_ptr<GCDAsyncSocketDelegate>* delegate,
                                dispatch_queue_t* delegateQueue);
  void setDelegate(std::weak_ptr<GCDAsyncSocketDelegate> delegate);
  void synchronouslySetDelegate(std::weak_ptr<GCDAsyncSocketDelegate> delegate);
  void setDelegateQueue(dispatch_queue_t delegateQueue);
  void synchronouslySetDelegateQueue(dispatch_queue_t delegateQueue);
  void setDelegateDelegateQueue(std::weak_ptr<GCDAsyncSocketDelegate> delegate,
                                dispatch_queue_t delegateQueue);
  void synchronouslySetDelegateDelegateQueue(std::weak_ptr<GCDAsyncSocketDelegate> delegate,
                                             dispatch_queue_t delegateQueue);

  bool isIPv4Enabled();
  void setIPv4Enabled(bool flag);
  bool isIPv6Enabled();
  void setIPv6Enabled(bool flag);
  bool isIPv4PreferredOverIPv6();
  void setPreferIPv4OverIPv6(bool flag);
  bool autoDisconnectOnClosedReadStream();
  void setAutoDisconnectOnClosedReadStream(bool flag);

  std::shared_ptr<void> userData();
  void setUserData(std::shared_ptr<void> userData);

  // Accepting. interface: nil for every interface, a name ("lo"), an address, "localhost" or
  // "loopback", each optionally followed by ":port" (used when port is 0).
  bool acceptOnPort(std::uint16_t port, Error* error = nullptr);
  bool acceptOnInterface(const std::string* interface, std::uint16_t port, Error* error = nullptr);

  // Outgoing connect: the host is resolved off the socket queue and connected to; a negative
  // time-out means none.
  bool connectToHostOnPortError(const std::string& host, std::uint16_t port,
                                Error* error = nullptr);
  bool connectToHostOnPortWithTimeoutError(const std::string& host, std::uint16_t port,
                                           double timeout, Error* error = nullptr);

  // Disconnecting: at once (synchronous), or once queued reads and/or writes are done.
  void disconnect();
  // Closes at once on the socket queue without waiting for it, and lets go of `socket` there: a
  // queue that the socket's queue may wait on closes its sockets this way. The socket is given
  // up whole: a reply followed past its close is aborted too (GCDAsyncSocketPeerWatch::giveUp).
  static void disconnectSoon(std::shared_ptr<GCDAsyncSocket> socket);
  void disconnectAfterReading();
  void disconnectAfterWriting();
  void disconnectAfterReadingAndWriting();

  bool isDisconnected();
  bool isConnected();
  std::string connectedHost();
  std::uint16_t connectedPort();
  std::string localHost();
  std::uint16_t localPort();
  std::string connectedHost4();
  std::string connectedHost6();
  std::uint16_t connectedPort4();
  std::uint16_t connectedPort6();
  std::string localHost4();
  std::string localHost6();
  std::uint16_t localPort4();
  std::uint16_t localPort6();
  Data connectedAddress();
  Data localAddress();
  bool isIPv4();
  bool isIPv6();
  bool isSecure();
  // The descriptors; -1 unless called on the socket queue.
  int socketFD();
  int socket4FD();
  int socket6FD();
  // Runs block synchronously on the socket queue.
  void performBlock(const dispatch_block_t& block);
  // The watch over the connected descriptor, through which a follower of the last reply may
  // hold it past the socket's close. Any thread.
  const std::shared_ptr<GCDAsyncSocketPeerWatch>& peerWatch() const { return peerWatch_; }
  // The bytes handed to reads so far (decrypted ones over TLS, a handshake not counted), and when
  // the last of them came (uptime; until then, when the socket was made). Any thread: a server
  // full of connections tells from them which peers have sent least for longest.
  std::uint64_t receivedByteCount() const { return receivedBytes_.load(std::memory_order_acquire); }
  // The reads completed so far (a line read to its terminator is one), counted before their bytes
  // and before the delegate hears of them: whoever sees a read's bytes sees it complete. Any
  // thread.
  std::uint64_t completedReadCount() const {
    return completedReads_.load(std::memory_order_relaxed);
  }
  double lastReceiveTime() const { return lastReceive_.load(std::memory_order_relaxed); }
  // The bytes moved either way lately as of `now` (uptime), each counting less the longer ago it
  // moved (a fade of 30 s); when a byte last moved either way (until then, when the socket was
  // made); when it was made. Any thread: a full server tells from them which connections stall.
  double progressLately(double now) const;
  double lastProgressTime() const { return lastProgress_.load(std::memory_order_relaxed); }
  double creationTime() const { return created_; }
  // Of those, the bytes written lately, fading the same way, and when the last were written
  // (until then, when it was made). Any thread.
  double sentLately(double now) const;
  double lastSendTime() const { return lastSent_.load(std::memory_order_relaxed); }
  // How the peer keeps up with what was written to it, as the kernel tells (asked at most every
  // quarter second); nullopt when not connected. Any thread: what a write's time says of a peer
  // behind a deep socket queue is seconds late.
  std::optional<GCDAsyncSocketPeerTaking> peerTaking(double now) {
    return peerWatch_->look(now, kGCDAsyncSocketProgressFade);
  }
  // Copies up to `size` of the bytes the peer sent that no read has taken from the kernel yet,
  // leaving them there: how many. Any thread: a busy server has not read what a new connection
  // sent.
  std::size_t peekUnread(std::uint8_t* buffer, std::size_t size) {
    return peerWatch_->peekUnread(buffer, size);
  }
  std::uint32_t flags();

  // Reads. A null or short caller buffer grows; offsets past its end drop the request.
  void readDataWithTimeoutTag(double timeout, long tag);
  void readDataWithTimeoutBufferBufferOffsetTag(double timeout, std::shared_ptr<Data> buffer,
                                                std::size_t offset, long tag);
  void readDataWithTimeoutBufferBufferOffsetMaxLengthTag(double timeout,
                                                         std::shared_ptr<Data> buffer,
                                                         std::size_t offset, std::size_t length,
                                                         long tag);
  void readDataToLengthWithTimeoutTag(std::size_t length, double timeout, long tag);
  void readDataToLengthWithTimeoutBufferBufferOffsetTag(std::size_t length, double timeout,
                                                        std::shared_ptr<Data> buffer,
                                                        std::size_t offset, long tag);
  void readDataToDataWithTimeoutTag(const Data& data, double timeout, long tag);
  void readDataToDataWithTimeoutBufferBufferOffsetTag(const Data& data, double timeout,
                                                      std::shared_ptr<Data> buffer,
                                                      std::size_t offset, long tag);
  void readDataToDataWithTimeoutMaxLengthTag(const Data& data, double timeout, std::size_t length,
                                             long tag);
  void readDataToDataWithTimeoutBufferBufferOffsetMaxLengthTag(const Data& data, double timeout,
                                                               std::shared_ptr<Data> buffer,
                                                               std::size_t offset,
                                                               std::size_t length, long tag);
  // Progress of the current read / write: bytesDone / total, NaN when there is none.
  float progressOfReadReturningTagBytesDoneTotal(long* tag, std::size_t* done, std::size_t* total);
  float progressOfWriteReturningTagBytesDoneTotal(long* tag, std::size_t* done, std::size_t* total);

  // Writes; the data is held, not copied.
  void writeData(std::shared_ptr<const Data> data, double timeout, long tag);
  void writeData(Data data, double timeout, long tag);
  // Writes `length` bytes of `file` from `offset` without holding them in memory (over TLS they
  // are read in when the write starts). A file that ends before them closes the socket with an
  // error.
  void writeFile(std::shared_ptr<const FileDescriptor> file, std::uint64_t offset,
                 std::size_t length, double timeout, long tag);

  // Queues the start of TLS behind the reads and writes already queued.
  void startTLS(GCDAsyncSocketTLSSettings settings);

  // The run-loop stream pair and VoIP backgrounding do not exist here.
  std::nullptr_t readStream() { return nullptr; }
  std::nullptr_t writeStream() { return nullptr; }
  bool enableBackgroundingOnSocket() { return false; }

  static Data CRLFData() { return Data{'\r', '\n'}; }
  static Data CRData() { return Data{'\r'}; }
  static Data LFData() { return Data{'\n'}; }
  static Data ZeroData() { return Data{0}; }

  // Socket-address helpers.
  static std::string hostFromSockaddr4(const sockaddr_in* address);
  static std::string hostFromSockaddr6(const sockaddr_in6* address);
  static std::uint16_t portFromSockaddr4(const sockaddr_in* address);
  static std::uint16_t portFromSockaddr6(const sockaddr_in6* address);
  static bool getHostPortFromAddress(std::string* host, std::uint16_t* port, const Data& address);
  static std::optional<std::string> hostFromAddress(const Data& address);
  static std::uint16_t portFromAddress(const Data& address);

 private:
  struct TLSLayer;
  using Packet =
      std::variant<std::shared_ptr<GCDAsyncReadPacket>, std::shared_ptr<GCDAsyncWritePacket>,
                   std::shared_ptr<GCDAsyncSpecialPacket>>;

  bool onSocketQueue() const;
  // Configuration getters answer true when their bit is clear; setters given true clear it.
  bool configBitClear(std::uint16_t bit);
  void setConfigBitClear(std::uint16_t bit, bool clear);
  // Runs block on the socket queue: directly when already there, else synchronously.
  void runSync(const dispatch_block_t& block);
  // Runs block on the socket queue: directly when already there, else asynchronously.
  void runAsync(dispatch_block_t block);
  // Counts bytes read or written in progress_ (written ones in sent_ too); on the socket queue.
  void noteProgress(std::size_t bytes, bool written = false);
  // What read() answers on the socket queue (reached as runSync does).
  template <typename F>
  auto readOnSocketQueue(F read) {
    decltype(read()) result{};
    runSync([&] { result = read(); });
    return result;
  }

  // The checks before accepting or connecting (verb "accept" or "connect"); false with the
  // bad-configuration error.
  bool canStart(const char* verb, Error* error);
  // Accepting.
  bool getInterfaceAddress(Data* address4, Data* address6, const std::string* interface,
                           std::uint16_t port);
  int createListeningSocket(int domain, const Data& address, Error* error);
  void setupAcceptSource(int fd, dispatch_source_t* source);
  bool doAccept(int listenFD);
  void pauseAccepting();
  // Accepted connections not yet taken over by the delegate's queue: past a bound, accepting
  // waits until that queue catches up, so that a flood stays in the kernel's backlog instead of
  // holding descriptors here.
  void holdAccepting(bool hold);
  void acceptTakenOver();
  void setupReadAndWriteSourcesForNewlyConnectedSocket(int fd);
  void didConnect(int fd, int connectIndex, const std::string& host, std::uint16_t port);
  void didNotConnect(int connectIndex, const Error& error);
  void endConnectTimeout();

  // Closing.
  void closeWithError(std::optional<Error> error);
  // Forbids new I/O and closes once the given sides (kDisconnectAfter* bits) have drained.
  void disconnectAfter(std::uint32_t sides);
  void maybeClose();

  // Suspends or resumes source once, keeping its state bit in flags_.
  void setSourceSuspended(const dispatch_source_t& source, std::uint32_t bit, bool suspended);
  void suspendReadSource();
  void resumeReadSource();
  void suspendWriteSource();
  void resumeWriteSource();

  // Reads.
  void enqueueRead(std::shared_ptr<GCDAsyncReadPacket> packet);
  // Appends packet to the read or write queue, on the socket queue, while new I/O is allowed,
  // then runs that side's dequeue.
  void enqueue(std::deque<Packet> GCDAsyncSocket::*queue, Packet packet,
               void (GCDAsyncSocket::*dequeue)());
  void maybeDequeueRead();
  // Makes the first packet of the read or write queue current and starts it; false when the
  // queue is empty.
  bool startNextPacket(bool reading);
  // The read or write side is drained after a disconnect-after: closes unless the other side
  // was asked to drain too and still has work.
  void closeIfOtherSideIdle(bool reading);
  void ensureReadTimer();
  // Makes the current read or write in that direction fail `timeout` seconds from now, through
  // the timer in slot (made on first use), which runs handler on the socket queue; deadline is
  // when the operation expires, due when the timer fires.
  void armTimer(dispatch_source_t GCDAsyncSocket::*slot, double GCDAsyncSocket::*deadline,
                double GCDAsyncSocket::*due, double timeout, void (GCDAsyncSocket::*handler)());
  void setTimerSource(const dispatch_source_t& timer, double GCDAsyncSocket::*due, double timeout);
  void disarmTimer(double GCDAsyncSocket::*deadline);
  // Asks the delegate for more time for the current read or write, then applies the answer.
  void askForTimeoutExtension(bool reading);
  // More time for the current read or write (> 0), or its close with the time-out error.
  void applyTimeoutExtension(bool reading, double extension);
  void doReadData();
  void doReadEOF();
  void completeCurrentRead();
  void endCurrentRead();
  void doReadTimeout();
  void doReadTimeoutWithExtension(double extension);
  // Pulls decrypted bytes into the pre-buffer; answers false after closing on an error.
  bool fillPreBufferFromTLS(bool* eof, std::optional<Error>* error);

  // Writes.
  void maybeDequeueWrite();
  void ensureWriteTimer();
  void doWriteData();
  void completeCurrentWrite();
  void endCurrentWrite();
  void doWriteTimeout();
  void doWriteTimeoutWithExtension(double extension);

  // TLS.
  void maybeStartTLS();
  void continueTLSHandshake();

  // Delegate calls, posted to the delegate queue with a strong delegate and socket.
  template <typename F>
  void notifyDelegate(F&& call);

  Error errnoError(int code, const char* reason) const;
  static Error socketError(long code, const char* description);

  std::uint32_t flags_ = 0;
  std::uint16_t config_ = 0;
  std::weak_ptr<GCDAsyncSocketDelegate> delegate_;
  dispatch_queue_t delegateQueue_;
  int socket4FD_ = -1;
  int socket6FD_ = -1;
  int connectIndex_ = 0;
  dispatch_queue_t socketQueue_;
  dispatch_source_t accept4Source_;
  dispatch_source_t accept6Source_;
  dispatch_source_t connectTimer_;
  dispatch_source_t readSource_;
  dispatch_source_t writeSource_;
  dispatch_source_t readTimer_;
  dispatch_source_t writeTimer_;
  double readDeadline_ = kGCDAsyncSocketNoDeadline;
  double writeDeadline_ = kGCDAsyncSocketNoDeadline;
  double readTimerDue_ = kGCDAsyncSocketNoDeadline;
  double writeTimerDue_ = kGCDAsyncSocketNoDeadline;
  std::deque<Packet> readQueue_;
  std::deque<Packet> writeQueue_;
  std::optional<Packet> currentRead_;
  std::optional<Packet> currentWrite_;
  std::size_t socketFDBytesAvailable_ = 0;
  GCDAsyncSocketPreBuffer preBuffer_;
  std::unique_ptr<TLSLayer> tls_;
  std::shared_ptr<void> userData_;
  bool acceptPaused_ = false;
  bool acceptHeld_ = false;
  std::atomic<int> acceptsInFlight_{0};
  std::atomic<std::uint64_t> receivedBytes_{0};
  std::atomic<std::uint64_t> completedReads_{0};
  std::atomic<double> lastReceive_;
  // Written on the socket queue only, by noteProgress.
  std::atomic<double> progress_{0};
  std::atomic<double> lastProgress_;
  std::atomic<double> sent_{0};
  std::atomic<double> lastSent_;
  const std::shared_ptr<GCDAsyncSocketPeerWatch> peerWatch_ =
      std::make_shared<GCDAsyncSocketPeerWatch>();
  double created_;
};

template <typename F>
void GCDAsyncSocket::notifyDelegate(F&& call) {
  auto queue = delegateQueue_;
  auto d = delegate_.lock();
  auto self = weak_from_this().lock();
  if (!queue || !d || !self) return;
  dispatch_async(queue, [d, self, call = std::forward<F>(call)]() mutable { call(*d, self); });
}

}  // namespace lumra
