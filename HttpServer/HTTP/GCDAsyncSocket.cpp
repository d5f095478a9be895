/*
 * Implements an asynchronous TCP socket on dispatch queues: a listener on a pair of IPv4/IPv6
 * descriptors that hands accepted connections to child sockets, an outgoing connect through
 * getaddrinfo, and a shared teardown path. Mutable state belongs to socketQueue_, and public
 * getters and setters reach it through runSync or runAsync. An accepted descriptor moves from the
 * listener's queue to the delegate queue, where a child is created and given to the delegate. It
 * then moves to the child's queue, where read and write sources start. Connect attempts carry
 * connectIndex_, which endConnectTimeout and closeWithError bump so late results are dropped.
 */
#include "HttpServer/HTTP/GCDAsyncSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "HttpServer/HTTP/GCDAsyncSocketTLSLayer.h"
#include "platform/Foundation/Clock.h"

namespace lumra {

namespace {

// Listening sockets queue this many connections in the kernel.
constexpr int kGCDAsyncSocketListenBacklog = 1024;
// One readiness event of a listener accepts at most this many connections; the level-triggered
// source reports again for the rest.
constexpr int kGCDAsyncSocketAcceptBatch = 64;
// Accepted connections not yet taken over by their own queue, beyond which accepting waits.
constexpr int kGCDAsyncSocketAcceptsInFlight = 64;
// Out of descriptors: accepting pauses this long instead of spinning on the full backlog.
constexpr double kGCDAsyncSocketAcceptPauseSeconds = 0.1;

// Copies exactly length raw sockaddr bytes into a Data, so addresses can be stored and captured by
// value in blocks that cross queues.
Data GCDAsyncSocketAddressData(const void* address, socklen_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(address);
  return Data(bytes, bytes + length);
}

// Only an IPv6 family is checked explicitly; any other buffer at least sockaddr_in long is treated
// as IPv4, and a shorter buffer is left untouched.
void GCDAsyncSocketSetPort(Data& address, std::uint16_t port) {
  if (address.size() >= sizeof(sockaddr_in6) &&
      reinterpret_cast<sockaddr*>(address.data())->sa_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(address.data())->sin6_port = htons(port);
  } else if (address.size() >= sizeof(sockaddr_in)) {
    reinterpret_cast<sockaddr_in*>(address.data())->sin_port = htons(port);
  }
}

}  // namespace

// Sockets are built by make_shared, so the shared_from_this and weak_from_this calls made by the
// methods below have an owning shared_ptr to refer to.
std::shared_ptr<GCDAsyncSocket> GCDAsyncSocket::create(std::weak_ptr<GCDAsyncSocketDelegate> d,
                                                       dispatch_queue_t dq, dispatch_queue_t sq) {
  return std::make_shared<GCDAsyncSocket>(Token{}, std::move(d), std::move(dq), std::move(sq));
}

// With no socket queue given, the socket makes its own queue (a null attribute gives a serial
// queue). All four timestamps start at the same uptime, so the decaying counters and idle measures
// begin with zero elapsed.
GCDAsyncSocket::GCDAsyncSocket(Token, std::weak_ptr<GCDAsyncSocketDelegate> d, dispatch_queue_t dq,
                               dispatch_queue_t sq)
    : delegate_(std::move(d)),
      delegateQueue_(std::move(dq)),
      socketQueue_(sq ? std::move(sq) : dispatch_queue_create("GCDAsyncSocket", nullptr)),
      preBuffer_(4096),
      lastReceive_(Clock::shared().uptime()),
      lastProgress_(lastReceive_.load()),
      lastSent_(lastReceive_.load()),
      created_(lastReceive_.load()) {}

// runSync runs the close inline when the last reference drops on the socket queue itself, so the
// destructor never calls dispatch_sync onto the queue it is running on.
GCDAsyncSocket::~GCDAsyncSocket() {
  // No callback can reach a delegate from here: the socket is going away.
  runSync([this] { closeWithError(std::nullopt); });
}

// This check is what lets runSync and runAsync run a block inline instead of deadlocking or
// deferring it.
bool GCDAsyncSocket::onSocketQueue() const {
  return DispatchQueue::current() == socketQueue_.get();
}

// The inline branch is required because dispatch_sync onto the queue that is already executing
// would deadlock.
void GCDAsyncSocket::runSync(const dispatch_block_t& block) {
  if (onSocketQueue()) {
    block();
  } else {
    dispatch_sync(socketQueue_, block);
  }
}

// Returns progress_ decayed by the time since it was last updated. For example, 1000 bytes
// recorded one fade period ago gives 1000·e^-1 ≈ 368. Clamping at zero keeps a backward clock step
// from inflating the value.
double GCDAsyncSocket::progressLately(double now) const {
  double since = std::max(0.0, now - lastProgress_.load(std::memory_order_relaxed));
  return progress_.load(std::memory_order_relaxed) * std::exp(-since / kGCDAsyncSocketProgressFade);
}

double GCDAsyncSocket::sentLately(double now) const {
  double since = std::max(0.0, now - lastSent_.load(std::memory_order_relaxed));
  return sent_.load(std::memory_order_relaxed) * std::exp(-since / kGCDAsyncSocketProgressFade);
}

// Each update first decays the old total to now, then adds the bytes and stamps the time, so the
// next decay starts from here. Reads and writes both count toward progress_, while only writes
// count toward sent_. Relaxed atomics let another thread see a total and a timestamp from
// different updates.
void GCDAsyncSocket::noteProgress(std::size_t bytes, bool written) {
  double now = Clock::shared().uptime();
  progress_.store(progressLately(now) + static_cast<double>(bytes), std::memory_order_relaxed);
  lastProgress_.store(now, std::memory_order_relaxed);
  if (!written) return;
  sent_.store(sentLately(now) + static_cast<double>(bytes), std::memory_order_relaxed);
  lastSent_.store(now, std::memory_order_relaxed);
}

// When the caller is already on the socket queue, the block runs before runAsync returns, so its
// effect is visible to the caller's next line. From any other thread, it runs later.
void GCDAsyncSocket::runAsync(dispatch_block_t block) {
  if (onSocketQueue()) {
    block();
  } else {
    dispatch_async(socketQueue_, std::move(block));
  }
}

Error GCDAsyncSocket::socketError(long code, const char* description) {
  return Error::withDescription(GCDAsyncSocketErrorDomain, code, description);
}

// The description comes from the code passed in, not from the current errno, so callers capture
// errno before later system calls can change it, as didConnect does.
Error GCDAsyncSocket::errnoError(int code, const char* reason) const {
  Value::Dictionary info;
  info.set(NSLocalizedDescriptionKey, Value(std::string(std::strerror(code))));
  if (reason) info.set("NSLocalizedFailureReason", Value(std::string(reason)));
  return Error(NSPOSIXErrorDomain, code, std::move(info));
}

// --- Delegate and configuration -----------------------------------------------------------

std::weak_ptr<GCDAsyncSocketDelegate> GCDAsyncSocket::delegate() {
  // Reading through runSync gives a result that reflects every setter whose block ran on the
  // socket queue before this one.
  std::weak_ptr<GCDAsyncSocketDelegate> result;
  runSync([&] { result = delegate_; });
  return result;
}

dispatch_queue_t GCDAsyncSocket::delegateQueue() {
  dispatch_queue_t result;
  runSync([&] { result = delegateQueue_; });
  return result;
}

void GCDAsyncSocket::getDelegateDelegateQueue(std::weak_ptr<GCDAsyncSocketDelegate>* d,
                                              dispatch_queue_t* dq) {
  runSync([&] {
    if (d) *d = delegate_;
    if (dq) *dq = delegateQueue_;
  });
}

// The captured shared self keeps the socket alive until the deferred store runs. The synchronous
// variants below capture by reference because runSync waits for the block.
void GCDAsyncSocket::setDelegate(std::weak_ptr<GCDAsyncSocketDelegate> d) {
  auto self = shared_from_this();
  runAsync([self, d] { self->delegate_ = d; });
}

void GCDAsyncSocket::synchronouslySetDelegate(std::weak_ptr<GCDAsyncSocketDelegate> d) {
  runSync([&] { delegate_ = d; });
}

void GCDAsyncSocket::setDelegateQueue(dispatch_queue_t dq) {
  auto self = shared_from_this();
  runAsync([self, dq] { self->delegateQueue_ = dq; });
}

void GCDAsyncSocket::synchronouslySetDelegateQueue(dispatch_queue_t dq) {
  runSync([&] { delegateQueue_ = dq; });
}

void GCDAsyncSocket::setDelegateDelegateQueue(std::weak_ptr<GCDAsyncSocketDelegate> d,
                                              dispatch_queue_t dq) {
  auto self = shared_from_this();
  runAsync([self, d, dq] {
    self->delegate_ = d;
    self->delegateQueue_ = dq;
  });
}

void GCDAsyncSocket::synchronouslySetDelegateDelegateQueue(std::weak_ptr<GCDAsyncSocketDelegate> d,
                                                           dispatch_queue_t dq) {
  runSync([&] {
    delegate_ = d;
    delegateQueue_ = dq;
  });
}

// Returns true when the bit is clear. The configuration bits record disabled or preferred states,
// so each "enabled" query is a bit-clear test.
bool GCDAsyncSocket::configBitClear(std::uint16_t bit) {
  bool result = false;
  runSync([&] { result = !(config_ & bit); });
  return result;
}

// Passing clear as true removes the bit, and false sets it. The change is applied asynchronously
// on the socket queue.
void GCDAsyncSocket::setConfigBitClear(std::uint16_t bit, bool clear) {
  auto self = shared_from_this();
  runAsync([self, bit, clear] {
    if (clear) {
      self->config_ &= static_cast<std::uint16_t>(~bit);
    } else {
      self->config_ |= bit;
    }
  });
}

// Each positive setting maps to a negative bit: setIPv4Enabled(true) clears kIPv4Disabled.
// isIPv4PreferredOverIPv6 is true while kPreferIPv6 is clear, and autoDisconnectOnClosedReadStream
// is true while half-duplex is not allowed.
bool GCDAsyncSocket::isIPv4Enabled() { return configBitClear(kIPv4Disabled); }
void GCDAsyncSocket::setIPv4Enabled(bool flag) { setConfigBitClear(kIPv4Disabled, flag); }
bool GCDAsyncSocket::isIPv6Enabled() { return configBitClear(kIPv6Disabled); }
void GCDAsyncSocket::setIPv6Enabled(bool flag) { setConfigBitClear(kIPv6Disabled, flag); }
bool GCDAsyncSocket::isIPv4PreferredOverIPv6() { return configBitClear(kPreferIPv6); }
void GCDAsyncSocket::setPreferIPv4OverIPv6(bool flag) { setConfigBitClear(kPreferIPv6, flag); }
bool GCDAsyncSocket::autoDisconnectOnClosedReadStream() {
  return configBitClear(kAllowHalfDuplexConnection);
}
void GCDAsyncSocket::setAutoDisconnectOnClosedReadStream(bool flag) {
  setConfigBitClear(kAllowHalfDuplexConnection, flag);
}

// A shared_ptr<void> keeps whatever object was stored alive until it is replaced.
std::shared_ptr<void> GCDAsyncSocket::userData() {
  std::shared_ptr<void> result;
  runSync([&] { result = userData_; });
  return result;
}

void GCDAsyncSocket::setUserData(std::shared_ptr<void> data) {
  auto self = shared_from_this();
  runAsync([self, data] { self->userData_ = data; });
}

// --- Accepting ----------------------------------------------------------------------------

bool GCDAsyncSocket::getInterfaceAddress(Data* address4, Data* address6,
                                         const std::string* description, std::uint16_t port) {
  // Splits "name:port" at a single colon. For example, "en0:8080" with port 0 gives interface
  // "en0" and port 8080, while "::1" has several colons and is taken whole as the interface. A
  // nonzero port argument overrides any port in the description. Both output Data must start
  // empty, because the enumeration below fills only an empty slot.
  std::string interface;
  if (description) {
    auto colon = description->find(':');
    // An IPv6 literal holds colons of its own; only a single colon separates a port.
    if (colon != std::string::npos && description->find(':', colon + 1) == std::string::npos) {
      interface = description->substr(0, colon);
      if (port == 0) {
        std::string digits = description->substr(colon + 1);
        long value = 0;
        // Accepts one to five digits within 1..65535. "70000" passes the length test but fails the
        // range, and "8a" fails the digit test; both leave port 0.
        bool ok = !digits.empty() && digits.size() <= 5;
        for (char c : digits) {
          if (c < '0' || c > '9') ok = false;
          value = value * 10 + (c - '0');
        }
        port = ok && value >= 1 && value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
      }
    } else {
      interface = *description;
    }
  }

  sockaddr_in sa4{};
  sa4.sin_family = AF_INET;
  sa4.sin_port = htons(port);
  sockaddr_in6 sa6{};
  sa6.sin6_family = AF_INET6;
  sa6.sin6_port = htons(port);
  // An empty interface, from no description or a port-only form such as ":8080", binds the
  // wildcard address of both families.
  if (interface.empty()) {
    sa4.sin_addr.s_addr = htonl(INADDR_ANY);
    sa6.sin6_addr = in6addr_any;
    *address4 = GCDAsyncSocketAddressData(&sa4, sizeof sa4);
    *address6 = GCDAsyncSocketAddressData(&sa6, sizeof sa6);
    return true;
  }
  if (interface == "localhost" || interface == "loopback") {
    sa4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa6.sin6_addr = in6addr_loopback;
    *address4 = GCDAsyncSocketAddressData(&sa4, sizeof sa4);
    *address6 = GCDAsyncSocketAddressData(&sa6, sizeof sa6);
    return true;
  }
  // Matches an entry by interface name or by its printed numeric address. The first match of each
  // family wins, since a slot is filled only while empty. Returns false if getifaddrs fails or
  // nothing matched.
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    int family = entry->ifa_addr->sa_family;
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET && address4->empty()) {
      auto* a = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      if (interface == entry->ifa_name || interface == text) {
        sockaddr_in copy = *a;
        copy.sin_port = htons(port);
        *address4 = GCDAsyncSocketAddressData(&copy, sizeof copy);
      }
    } else if (family == AF_INET6 && address6->empty()) {
      auto* a = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      if (interface == entry->ifa_name || interface == text) {
        sockaddr_in6 copy = *a;
        copy.sin6_port = htons(port);
        *address6 = GCDAsyncSocketAddressData(&copy, sizeof copy);
      }
    }
  }
  freeifaddrs(list);
  return !address4->empty() || !address6->empty();
}

// Returns a bound, listening, non-blocking, close-on-exec descriptor, or -1 with error set. Every
// failure after socket() closes the descriptor through fail.
int GCDAsyncSocket::createListeningSocket(int domain, const Data& address, Error* error) {
  int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errnoError(errno, "Error in socket() function");
    return -1;
  }
  auto fail = [&](const char* reason) {
    *error = errnoError(errno, reason);
    ::close(fd);
    return -1;
  };
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return fail("Error enabling non-blocking IO on socket (fcntl)");
  }
  int on = 1;
  // SO_REUSEADDR lets a restarted listener bind the port while earlier connections on it are still
  // in TIME_WAIT.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    return fail("Error enabling address reuse (setsockopt)");
  }
  // Linux lets an IPv6 socket take IPv4 too, which would make the second bind of the pair fail.
  if (domain == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) < 0) {
    return fail("Error enabling address reuse (setsockopt)");
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(address.data()),
             static_cast<socklen_t>(address.size())) < 0) {
    return fail("Error in bind() function");
  }
  if (::listen(fd, kGCDAsyncSocketListenBacklog) < 0) return fail("Error in listen() function");
  return fd;
}

// Reads delegate_, config_ and flags_ directly, so it must run on the socket queue. Checks run in
// order, and only the first failure is reported. kSocketStarted covers listening, connecting and
// connected alike.
bool GCDAsyncSocket::canStart(const char* verb, Error* error) {
  const std::string attempting = std::string("Attempting to ") + verb;
  if (!delegate_.lock()) {
    *error = socketError(GCDAsyncSocketBadConfigError,
                         (attempting + " without a delegate. Set a delegate first.").c_str());
  } else if (!delegateQueue_) {
    *error = socketError(
        GCDAsyncSocketBadConfigError,
        (attempting + " without a delegate queue. Set a delegate queue first.").c_str());
  } else if ((config_ & kIPv4Disabled) && (config_ & kIPv6Disabled)) {
    *error = socketError(GCDAsyncSocketBadConfigError,
                         "Both IPv4 and IPv6 have been disabled. Must enable at least one "
                         "protocol first.");
  } else if (flags_ & kSocketStarted) {
    *error = socketError(
        GCDAsyncSocketBadConfigError,
        (attempting + " while connected or accepting connections. Disconnect first.").c_str());
  } else {
    return true;
  }
  return false;
}

bool GCDAsyncSocket::acceptOnPort(std::uint16_t port, Error* error) {
  return acceptOnInterface(nullptr, port, error);
}

bool GCDAsyncSocket::acceptOnInterface(const std::string* interface, std::uint16_t port,
                                       Error* errPtr) {
  // The interface is copied into an optional so the block works on a value. The error is carried
  // out in err because the block cannot return it.
  bool result = false;
  Error err;
  std::optional<std::string> description;
  if (interface) description = *interface;
  runSync([&] {
    if (!canStart("accept", &err)) return;
    bool noIPv4 = config_ & kIPv4Disabled;
    bool noIPv6 = config_ & kIPv6Disabled;
    // Reads and writes queued before the socket starts are discarded, so they do not carry over
    // into a new listen.
    readQueue_.clear();
    writeQueue_.clear();

    Data address4, address6;
    if (!getInterfaceAddress(&address4, &address6, description ? &*description : nullptr, port)) {
      err = socketError(GCDAsyncSocketBadParamError,
                        "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP "
                        "address.");
      return;
    }
    // These checks only reject a request where no enabled family has an address. If both families
    // are enabled and the interface has only IPv4, the socket listens on IPv4 alone.
    if (noIPv4 && address6.empty()) {
      err = socketError(GCDAsyncSocketBadParamError,
                        "IPv4 has been disabled and specified interface doesn't support IPv6.");
      return;
    }
    if (noIPv6 && address4.empty()) {
      err = socketError(GCDAsyncSocketBadParamError,
                        "IPv6 has been disabled and specified interface doesn't support IPv4.");
      return;
    }
    bool enableIPv4 = !noIPv4 && !address4.empty();
    bool enableIPv6 = !noIPv6 && !address6.empty();
    if (enableIPv4) {
      socket4FD_ = createListeningSocket(AF_INET, address4, &err);
      if (socket4FD_ < 0) return;
    }
    if (enableIPv6) {
      // When the kernel picks the IPv4 port, that port is copied into the IPv6 address so both
      // listeners share one number. For example, IPv4 bound to 49152 makes the IPv6 bind ask for
      // 49152. A port taken from the description is nonzero, so this step is skipped.
      if (enableIPv4 && port == 0 &&
          reinterpret_cast<const sockaddr_in*>(address4.data())->sin_port == 0) {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(socket4FD_, reinterpret_cast<sockaddr*>(&bound), &length);
        GCDAsyncSocketSetPort(address6, ntohs(bound.sin_port));
      }
      Error err6;
      socket6FD_ = createListeningSocket(AF_INET6, address6, &err6);
      if (socket6FD_ < 0) {
        // anyAddress is true for a missing or empty description, or one starting with a colon.
        bool anyAddress = !description || description->empty() || description->front() == ':';
        // A system without IPv6 still serves an any-address listener on IPv4 alone.
        if (!(enableIPv4 && anyAddress && err6.code == EAFNOSUPPORT)) {
          // The IPv4 listener is closed on this path, so a failed call leaves no listener behind
          // and the socket not started.
          if (socket4FD_ >= 0) ::close(socket4FD_);
          socket4FD_ = -1;
          err = err6;
          return;
        }
      }
    }
    // Sources are created only after every bind has succeeded. From here on, their cancel handlers
    // own the descriptors.
    if (socket4FD_ >= 0) setupAcceptSource(socket4FD_, &accept4Source_);
    if (socket6FD_ >= 0) setupAcceptSource(socket6FD_, &accept6Source_);
    flags_ |= kSocketStarted;
    result = true;
  });
  if (!result) SetError(errPtr, err);
  return result;
}

// The handler compares its source with the live ones, so an event queued before closeWithError
// reset the sources does nothing. Each event accepts up to kGCDAsyncSocketAcceptBatch connections.
// It stops early when doAccept returns false, or when a pause or hold starts mid-batch.
void GCDAsyncSocket::setupAcceptSource(int fd, dispatch_source_t* slot) {
  auto source = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, fd, 0, socketQueue_);
  std::weak_ptr<GCDAsyncSocket> weak = weak_from_this();
  DispatchSource* raw = source.get();
  dispatch_source_set_event_handler(source, [weak, raw, fd] {
    auto self = weak.lock();
    if (!self || (self->accept4Source_.get() != raw && self->accept6Source_.get() != raw)) return;
    for (int i = 0; i < kGCDAsyncSocketAcceptBatch && !self->acceptPaused_ && !self->acceptHeld_;
         ++i) {
      if (!self->doAccept(fd)) break;
    }
  });
  // Because the cancel handler closes the listening descriptor, teardown cancels the source rather
  // than closing the descriptor itself.
  dispatch_source_set_cancel_handler(source, [fd] { ::close(fd); });
  dispatch_resume(source);
  *slot = std::move(source);
}

// Runs when accept fails for lack of descriptors. Both sources are suspended, then resumed after
// the pause if they are still paused and unchanged. Comparing the captured sources keeps the timer
// from resuming sources of a later listen. The captured copies also keep the sources alive until
// the timer fires.
void GCDAsyncSocket::pauseAccepting() {
  if (acceptPaused_) return;
  acceptPaused_ = true;
  if (accept4Source_) dispatch_suspend(accept4Source_);
  if (accept6Source_) dispatch_suspend(accept6Source_);
  auto source4 = accept4Source_;
  auto source6 = accept6Source_;
  std::weak_ptr<GCDAsyncSocket> weak = weak_from_this();
  dispatch_after(
      dispatch_time(DISPATCH_TIME_NOW,
                    static_cast<std::int64_t>(kGCDAsyncSocketAcceptPauseSeconds * NSEC_PER_SEC)),
      socketQueue_, [weak, source4, source6] {
        auto self = weak.lock();
        if (!self || !self->acceptPaused_ || self->accept4Source_ != source4 ||
            self->accept6Source_ != source6) {
          return;
        }
        self->acceptPaused_ = false;
        if (source4) dispatch_resume(source4);
        if (source6) dispatch_resume(source6);
      });
}

void GCDAsyncSocket::holdAccepting(bool hold) {
  // Returning when the state is unchanged keeps each hold's suspend matched by exactly one resume.
  if (acceptHeld_ == hold) return;
  acceptHeld_ = hold;
  // Suspensions are counted: this one and an out-of-descriptors pause come and go apart.
  for (auto* source : {&accept4Source_, &accept6Source_}) {
    if (!*source) continue;
    if (hold) {
      dispatch_suspend(*source);
    } else {
      dispatch_resume(*source);
    }
  }
}

// fetch_sub returns the old value, so subtracting one gives the new count. Accepting resumes only
// once the count falls to half. At 64 in flight, the takeover that leaves 63 returns early, while
// the one that leaves 32 schedules the resume. The resume hops to the socket queue, where
// acceptHeld_ and the sources belong.
void GCDAsyncSocket::acceptTakenOver() {
  if (acceptsInFlight_.fetch_sub(1) - 1 > kGCDAsyncSocketAcceptsInFlight / 2) return;
  std::weak_ptr<GCDAsyncSocket> weak = weak_from_this();
  runAsync([weak] {
    if (auto self = weak.lock()) self->holdAccepting(false);
  });
}

// Returns true when a connection was taken or discarded, and false to end the current batch.
bool GCDAsyncSocket::doAccept(int listenFD) {
  if (acceptsInFlight_ >= kGCDAsyncSocketAcceptsInFlight) {
    holdAccepting(true);
    // The last one taken over may have come before the hold.
    if (acceptsInFlight_ <= kGCDAsyncSocketAcceptsInFlight / 2) holdAccepting(false);
    return false;
  }
  bool isIPv4 = listenFD == socket4FD_;
  sockaddr_storage peer{};
  // The address length follows the listener's family. accept4 sets non-blocking and close-on-exec
  // on the new descriptor in the same call.
  socklen_t length = isIPv4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  int childFD = ::accept4(listenFD, reinterpret_cast<sockaddr*>(&peer), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (childFD < 0) {
    // Running out of descriptors pauses accepting. Any other failure, such as no pending
    // connection, just ends the batch until the source reports again.
    if (errno == EMFILE || errno == ENFILE) pauseAccepting();
    return false;
  }
  if (!delegateQueue_) {
    // Nobody could take the connection over.
    ::close(childFD);
    return true;
  }
  // Replies go out as a header write and body writes; without this the second small segment
  // waits for the peer's delayed acknowledgement.
  int noDelay = 1;
  setsockopt(childFD, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  Data address = GCDAsyncSocketAddressData(&peer, length);
  // Counted before posting, and uncounted by acceptTakenOver once the child's queue has set the
  // connection up.
  ++acceptsInFlight_;
  auto weakDelegate = delegate_;
  auto queue = delegateQueue_;
  auto self = shared_from_this();
  // The block holds a strong self, so the listener outlives the handoff. On the delegate queue,
  // the delegate may choose the child's queue. If the delegate is gone, childQueue keeps its
  // default value and no one is told of the child.
  dispatch_async(queue, [self, weakDelegate, queue, childFD, isIPv4, address] {
    auto d = weakDelegate.lock();
    dispatch_queue_t childQueue;
    if (d) childQueue = d->newSocketQueueForConnectionFromAddressOnSocket(address, self);
    auto child = GCDAsyncSocket::create(weakDelegate, queue, childQueue);
    if (isIPv4) {
      // The child's fields are set directly, off its own queue, while nothing else holds a
      // reference to it yet.
      child->socket4FD_ = childFD;
    } else {
      child->socket6FD_ = childFD;
    }
    child->flags_ = kSocketStarted | kConnected;
    // The delegate takes the child over first: an event of its descriptor (the peer gone
    // already) must find the new delegate, or nobody hears that the child closed.
    if (d) d->socketDidAcceptNewSocket(self, child);
    // The accept stays in flight until the child's queue has taken it: a delegate that closes
    // what it refuses without waiting cannot make descriptors pile up behind a busy queue.
    dispatch_async(child->socketQueue_, [self, child, childFD] {
      child->setupReadAndWriteSourcesForNewlyConnectedSocket(childFD);
      self->acceptTakenOver();
    });
  });
  return true;
}

// Returns early if the socket was closed, or holds another descriptor, by the time this runs.
// closeWithError clears kConnected and both descriptor fields, so a late setup is skipped.
void GCDAsyncSocket::setupReadAndWriteSourcesForNewlyConnectedSocket(int fd) {
  if (!(flags_ & kConnected) || (socket4FD_ != fd && socket6FD_ != fd)) return;
  readSource_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, fd, 0, socketQueue_);
  writeSource_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_WRITE, fd, 0, socketQueue_);
  std::weak_ptr<GCDAsyncSocket> weak = weak_from_this();
  DispatchSource* readRaw = readSource_.get();
  DispatchSource* writeRaw = writeSource_.get();
  dispatch_source_set_event_handler(readSource_, [weak, readRaw] {
    auto self = weak.lock();
    if (!self || self->readSource_.get() != readRaw) return;
    // The source's data is the byte count the reactor saw readable when the event was raised.
    self->socketFDBytesAvailable_ = readRaw->data();
    if (self->socketFDBytesAvailable_ > 0) {
      self->doReadData();
      return;
    }
    // The count is taken when the reactor saw the descriptor readable; a read made on this queue
    // in between (a request's own read, the TLS layer) may have emptied it since. Only a peek
    // tells an end of stream from bytes already taken.
    int fd = self->socket4FD_ >= 0 ? self->socket4FD_ : self->socket6FD_;
    char byte;
    ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
      int readable = 0;
      // FIONREAD gives the exact pending count. If it fails or reports zero after a successful
      // peek, 1 is used so doReadData still attempts a read.
      self->socketFDBytesAvailable_ = ioctl(fd, FIONREAD, &readable) == 0 && readable > 0
                                          ? static_cast<std::size_t>(readable)
                                          : 1;
      self->doReadData();
    } else if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      self->doReadData();
    } else {
      self->doReadEOF();
    }
  });
  dispatch_source_set_event_handler(writeSource_, [weak, writeRaw] {
    auto self = weak.lock();
    if (!self || self->writeSource_.get() != writeRaw) return;
    // Write readiness marks the socket able to take bytes, then lets doWriteData continue pending
    // writes.
    self->flags_ |= kSocketCanAcceptBytes;
    self->doWriteData();
  });
  // The descriptor closes once both sources are gone, and is watched until then.
  peerWatch_->watch(fd);
  // Shared countdown: each source's cancel handler decrements it, and only the second closes the
  // descriptor. This keeps one source from closing an fd the other still watches.
  auto remaining = std::make_shared<std::atomic<int>>(2);
  auto closer = [remaining, fd, watch = peerWatch_] {
    if (--*remaining == 0) watch->close(fd);
  };
  dispatch_source_set_cancel_handler(readSource_, closer);
  dispatch_source_set_cancel_handler(writeSource_, closer);
  // Dispatch sources are created suspended. The read source is resumed at once, while the write
  // source stays suspended with kWriteSourceSuspended recording it. The socket is assumed writable
  // until a write falls short, and reads and writes queued earlier start now.
  socketFDBytesAvailable_ = 0;
  flags_ &= ~kReadSourceSuspended;
  dispatch_resume(readSource_);
  flags_ |= kSocketCanAcceptBytes | kWriteSourceSuspended;
  maybeDequeueRead();
  maybeDequeueWrite();
}

// --- Connecting ---------------------------------------------------------------------------

bool GCDAsyncSocket::connectToHostOnPortError(const std::string& host, std::uint16_t port,
                                              Error* error) {
  return connectToHostOnPortWithTimeoutError(host, port, -1, error);
}

// Each attempt takes a new connectIndex_, which travels with the result. didConnect and
// didNotConnect drop results whose index no longer matches, for example after a timeout or
// disconnect bumped it.
bool GCDAsyncSocket::connectToHostOnPortWithTimeoutError(const std::string& host,
                                                         std::uint16_t port, double timeout,
                                                         Error* errPtr) {
  bool result = false;
  Error err;
  runSync([&] {
    if (!canStart("connect", &err)) return;
    if (host.empty()) {
      err = socketError(GCDAsyncSocketBadParamError,
                        "Invalid host parameter (nil or \"\"). Should be a domain name or IP "
                        "address string.");
      return;
    }
    readQueue_.clear();
    writeQueue_.clear();
    flags_ |= kSocketStarted;
    int index = ++connectIndex_;
    bool preferIPv6 = config_ & kPreferIPv6;
    bool noIPv4 = config_ & kIPv4Disabled;
    bool noIPv6 = config_ & kIPv6Disabled;
    std::weak_ptr<GCDAsyncSocket> weak = weak_from_this();
    auto queue = socketQueue_;
    // Name resolution and the blocking connect run off the socket queue.
    dispatch_async(
        dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
        [weak, queue, host, port, index, preferIPv6, noIPv4, noIPv6] {
          // "loopback" is resolved as "localhost".
          std::string name = host == "localhost" || host == "loopback" ? "localhost" : host;
          addrinfo hints{};
          hints.ai_family = AF_UNSPEC;
          hints.ai_socktype = SOCK_STREAM;
          hints.ai_protocol = IPPROTO_TCP;
          addrinfo* list = nullptr;
          std::string service = std::to_string(port);
          int gai = getaddrinfo(name.c_str(), service.c_str(), &hints, &list);
          Error failure;
          int fd = -1;
          if (gai != 0) {
            failure = Error::withDescription(kCFStreamErrorDomainNetDB, gai, gai_strerror(gai));
          } else {
            const addrinfo* v4 = nullptr;
            const addrinfo* v6 = nullptr;
            // Takes the first resolved address of each enabled family.
            for (const addrinfo* a = list; a; a = a->ai_next) {
              if (a->ai_family == AF_INET && !v4 && !noIPv4) v4 = a;
              if (a->ai_family == AF_INET6 && !v6 && !noIPv6) v6 = a;
            }
            // For example, if IPv6 is not preferred and an IPv4 address exists, IPv4 is chosen. If
            // no IPv4 address exists, v6 is chosen even when null, which leads to the error below.
            const addrinfo* chosen = (preferIPv6 && v6) || !v4 ? v6 : v4;
            if (!chosen) {
              failure = socketError(GCDAsyncSocketBadParamError,
                                    noIPv4 ? "IPv4 has been disabled and DNS lookup found no IPv6 "
                                             "address."
                                           : "IPv6 has been disabled and DNS lookup found no IPv4 "
                                             "address.");
            } else {
              // The connect blocks on this global queue; the descriptor is made non-blocking only
              // later, in didConnect.
              fd = ::socket(chosen->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
              if (fd < 0) {
                failure = Error(NSPOSIXErrorDomain, errno);
              } else if (::connect(fd, chosen->ai_addr, chosen->ai_addrlen) != 0) {
                failure = Error(NSPOSIXErrorDomain, errno);
                failure.userInfo.set(NSLocalizedDescriptionKey,
                                     Value(std::string(strerror(errno))));
                failure.userInfo.set("NSLocalizedFailureReason",
                                     Value(std::string("Error in connect() function")));
                ::close(fd);
                fd = -1;
              }
            }
            freeaddrinfo(list);
          }
          // The result returns to the socket queue. If the socket no longer exists, the descriptor
          // is closed here because nothing else will own it.
          dispatch_async(queue, [weak, fd, index, failure, host, port] {
            auto self = weak.lock();
            if (!self) {
              if (fd >= 0) ::close(fd);
              return;
            }
            if (fd >= 0) {
              self->didConnect(fd, index, host, port);
            } else {
              self->didNotConnect(index, failure);
            }
          });
        });
    // A negative timeout means no timer, and connectToHostOnPortError passes -1. The timer fires
    // once, since its interval is DISPATCH_TIME_FOREVER. When it fires, endConnectTimeout bumps
    // the index before closing, so a connect finishing afterwards is discarded.
    if (timeout >= 0) {
      connectTimer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, socketQueue_);
      DispatchSource* raw = connectTimer_.get();
      dispatch_source_set_event_handler(connectTimer_, [weak, raw] {
        auto self = weak.lock();
        if (!self || self->connectTimer_.get() != raw) return;
        self->endConnectTimeout();
        self->closeWithError(
            socketError(GCDAsyncSocketConnectTimeoutError, "Attempt to connect to host timed out"));
      });
      dispatch_source_set_timer(
          connectTimer_,
          dispatch_time(DISPATCH_TIME_NOW, static_cast<std::int64_t>(timeout * NSEC_PER_SEC)),
          DISPATCH_TIME_FOREVER, 0);
      dispatch_resume(connectTimer_);
    }
    result = true;
  });
  if (!result) SetError(errPtr, err);
  return result;
}

// Cancels the timer, then invalidates the attempt it guarded. didConnect calls this once the
// attempt is accepted, so the bump does not reject that result.
void GCDAsyncSocket::endConnectTimeout() {
  if (connectTimer_) {
    dispatch_source_cancel(connectTimer_);
    connectTimer_.reset();
  }
  // Results of an abandoned attempt that arrive later are ignored.
  ++connectIndex_;
}

void GCDAsyncSocket::didConnect(int fd, int index, const std::string& host, std::uint16_t port) {
  // A result for an abandoned attempt, or one arriving after the socket was closed, owns its
  // descriptor, so the descriptor is closed here.
  if (index != connectIndex_ || !(flags_ & kSocketStarted)) {
    ::close(fd);
    return;
  }
  endConnectTimeout();
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    int code = errno;
    ::close(fd);
    closeWithError(errnoError(code, "Error enabling non-blocking IO on socket (fcntl)"));
    return;
  }
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  // The slot is chosen by the local address family. If getsockname fails, local stays zeroed and
  // the descriptor goes to socket4FD_.
  if (local.ss_family == AF_INET6) {
    socket6FD_ = fd;
  } else {
    socket4FD_ = fd;
  }
  flags_ |= kConnected;
  // The delegate is notified before the sources exist. The setup below then dequeues any reads or
  // writes queued by then.
  notifyDelegate([host, port](GCDAsyncSocketDelegate& d, const std::shared_ptr<GCDAsyncSocket>& s) {
    d.socketDidConnectToHostPort(s, host, port);
  });
  setupReadAndWriteSourcesForNewlyConnectedSocket(fd);
}

// Only the current attempt's failure closes the socket; stale failures are ignored.
void GCDAsyncSocket::didNotConnect(int index, const Error& error) {
  if (index != connectIndex_) return;
  closeWithError(error);
}

// --- Closing ------------------------------------------------------------------------------

void GCDAsyncSocket::disconnect() {
  runSync([this] {
    // Only a started socket is closed, so disconnecting an idle socket reports nothing.
    if (flags_ & kSocketStarted) closeWithError(std::nullopt);
  });
}

// The block takes over the caller's reference and drops it on the socket queue. If it was the last
// reference, the destructor runs there, and its runSync executes inline.
void GCDAsyncSocket::disconnectSoon(std::shared_ptr<GCDAsyncSocket> socket) {
  GCDAsyncSocket* raw = socket.get();
  raw->runAsync([socket = std::move(socket)]() mutable {
    socket->peerWatch_->giveUp();
    if (socket->flags_ & kSocketStarted) socket->closeWithError(std::nullopt);
    socket.reset();
  });
}

void GCDAsyncSocket::disconnectAfterReading() { disconnectAfter(kDisconnectAfterReads); }

void GCDAsyncSocket::disconnectAfterWriting() { disconnectAfter(kDisconnectAfterWrites); }

void GCDAsyncSocket::disconnectAfterReadingAndWriting() {
  disconnectAfter(kDisconnectAfterReads | kDisconnectAfterWrites);
}

// kForbidReadsWrites is set along with the requested sides, and maybeClose checks at once whether
// the socket can already close.
void GCDAsyncSocket::disconnectAfter(std::uint32_t sides) {
  auto self = shared_from_this();
  runAsync([self, sides] {
    if (self->flags_ & kSocketStarted) {
      self->flags_ |= kForbidReadsWrites | sides;
      self->maybeClose();
    }
  });
}

// With both sides flagged, the socket closes only when no read and no write is current or queued.
// With only writes flagged, it closes once the write side is idle, whatever reads remain.
void GCDAsyncSocket::maybeClose() {
  bool shouldClose = false;
  bool readsBusy = currentRead_.has_value() || !readQueue_.empty();
  bool writesBusy = currentWrite_.has_value() || !writeQueue_.empty();
  if (flags_ & kDisconnectAfterReads) {
    if (!readsBusy) shouldClose = !(flags_ & kDisconnectAfterWrites) || !writesBusy;
  } else if (flags_ & kDisconnectAfterWrites) {
    shouldClose = !writesBusy;
  }
  if (shouldClose) closeWithError(std::nullopt);
}

// Invalidates any connect attempt, ends the current and queued reads and writes, and stops their
// timers. Then it tears down the descriptors and sources, and resets flags_ so the socket can be
// started again.
void GCDAsyncSocket::closeWithError(std::optional<Error> error) {
  if (connectTimer_) {
    dispatch_source_cancel(connectTimer_);
    connectTimer_.reset();
  }
  ++connectIndex_;
  endCurrentRead();
  endCurrentWrite();
  for (auto* timer : {&readTimer_, &writeTimer_}) {
    if (*timer) {
      dispatch_source_cancel(*timer);
      timer->reset();
    }
  }
  readTimerDue_ = writeTimerDue_ = kGCDAsyncSocketNoDeadline;
  readQueue_.clear();
  writeQueue_.clear();
  preBuffer_.release();
  tls_.reset();

  // Without sources, no cancel handler will close the descriptors, for example during a connect or
  // before an accepted child is set up. They are closed directly here.
  if (!accept4Source_ && !accept6Source_ && !readSource_ && !writeSource_) {
    if (socket4FD_ >= 0) peerWatch_->close(socket4FD_);
    if (socket6FD_ >= 0) peerWatch_->close(socket6FD_);
  } else {
    // A suspended source never runs its cancel handler, which closes the descriptor.
    if (acceptPaused_) {
      if (accept4Source_) dispatch_resume(accept4Source_);
      if (accept6Source_) dispatch_resume(accept6Source_);
      acceptPaused_ = false;
    }
    // A held listener is resumed for the same reason as a paused one: a suspended source's cancel
    // handler would never close its descriptor.
    holdAccepting(false);
    for (auto* source : {&accept4Source_, &accept6Source_}) {
      if (*source) {
        dispatch_source_cancel(*source);
        source->reset();
      }
    }
    if (readSource_) {
      // Suspended read and write sources are resumed before cancelling, so the shared countdown
      // reaches zero and the descriptor closes.
      if (flags_ & kReadSourceSuspended) dispatch_resume(readSource_);
      dispatch_source_cancel(readSource_);
      readSource_.reset();
    }
    if (writeSource_) {
      if (flags_ & kWriteSourceSuspended) dispatch_resume(writeSource_);
      dispatch_source_cancel(writeSource_);
      writeSource_.reset();
    }
  }
  socket4FD_ = -1;
  socket6FD_ = -1;

  // Only a socket that had started reports the disconnect, so a second close on a closed socket
  // stays silent.
  bool wasStarted = flags_ & kSocketStarted;
  socketFDBytesAvailable_ = 0;
  flags_ = 0;
  if (wasStarted) {
    notifyDelegate([error](GCDAsyncSocketDelegate& d, const std::shared_ptr<GCDAsyncSocket>& s) {
      d.socketDidDisconnectWithError(s, error);
    });
  }
}

void GCDAsyncSocket::suspendReadSource() {
  setSourceSuspended(readSource_, kReadSourceSuspended, true);
}

void GCDAsyncSocket::resumeReadSource() {
  setSourceSuspended(readSource_, kReadSourceSuspended, false);
}

void GCDAsyncSocket::suspendWriteSource() {
  setSourceSuspended(writeSource_, kWriteSourceSuspended, true);
}

void GCDAsyncSocket::resumeWriteSource() {
  setSourceSuspended(writeSource_, kWriteSourceSuspended, false);
}

// The flag bit makes suspend and resume idempotent. libdispatch counts suspensions, so a repeated
// suspend would otherwise need a matching extra resume.
void GCDAsyncSocket::setSourceSuspended(const dispatch_source_t& source, std::uint32_t bit,
                                        bool suspended) {
  if (!source || static_cast<bool>(flags_ & bit) == suspended) return;
  if (suspended) {
    dispatch_suspend(source);
    flags_ |= bit;
  } else {
    dispatch_resume(source);
    flags_ &= ~bit;
  }
}

// --- Addresses ----------------------------------------------------------------------------

std::string GCDAsyncSocket::hostFromSockaddr4(const sockaddr_in* address) {
  // An empty string means inet_ntop could not format the address.
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) return "";
  return text;
}

std::string GCDAsyncSocket::hostFromSockaddr6(const sockaddr_in6* address) {
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text)) return "";
  return text;
}

std::uint16_t GCDAsyncSocket::portFromSockaddr4(const sockaddr_in* address) {
  return ntohs(address->sin_port);
}

std::uint16_t GCDAsyncSocket::portFromSockaddr6(const sockaddr_in6* address) {
  return ntohs(address->sin6_port);
}

// The bytes are copied into a sockaddr_storage so the casts below act on aligned memory. A 16-byte
// AF_INET buffer parses as IPv4, and a 28-byte AF_INET6 buffer as IPv6. A 16-byte buffer claiming
// AF_INET6, or anything shorter than sockaddr_in, returns false.
bool GCDAsyncSocket::getHostPortFromAddress(std::string* host, std::uint16_t* port,
                                            const Data& address) {
  if (address.size() >= sizeof(sockaddr_in)) {
    sockaddr_storage storage{};
    std::memcpy(&storage, address.data(), std::min(address.size(), sizeof storage));
    if (storage.ss_family == AF_INET6 && address.size() >= sizeof(sockaddr_in6)) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
      if (host) *host = hostFromSockaddr6(a);
      if (port) *port = portFromSockaddr6(a);
      return true;
    }
    if (storage.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
      if (host) *host = hostFromSockaddr4(a);
      if (port) *port = portFromSockaddr4(a);
      return true;
    }
  }
  return false;
}

std::optional<std::string> GCDAsyncSocket::hostFromAddress(const Data& address) {
  std::string host;
  if (!getHostPortFromAddress(&host, nullptr, address)) return std::nullopt;
  return host;
}

// An unparsable address yields 0, which cannot be told apart from port 0.
std::uint16_t GCDAsyncSocket::portFromAddress(const Data& address) {
  std::uint16_t port = 0;
  return getHostPortFromAddress(nullptr, &port, address) ? port : 0;
}

namespace {

// peer selects getpeername over getsockname. A negative descriptor or a failed call yields an
// empty Data, which getHostPortFromAddress rejects.
Data GCDAsyncSocketNameOf(int fd, bool peer) {
  if (fd < 0) return {};
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  if (rc != 0) return {};
  return GCDAsyncSocketAddressData(&storage, length);
}

std::string GCDAsyncSocketHostOf(int fd, bool peer) {
  std::string host;
  GCDAsyncSocket::getHostPortFromAddress(&host, nullptr, GCDAsyncSocketNameOf(fd, peer));
  return host;
}

}  // namespace

// Generates a host getter and a port getter for the peer and for the local end. Each resolves the
// name on the socket queue, and the expansions below prefer the IPv4 descriptor.
#define LUMRA_GCD_SOCKET_HOST_PORT(NAME, PEER, FD_EXPR)                                            \
  std::string GCDAsyncSocket::NAME##Host() {                                                       \
    std::string host;                                                                              \
    runSync([&] { getHostPortFromAddress(&host, nullptr, GCDAsyncSocketNameOf(FD_EXPR, PEER)); }); \
    return host;                                                                                   \
  }                                                                                                \
  std::uint16_t GCDAsyncSocket::NAME##Port() {                                                     \
    std::uint16_t port = 0;                                                                        \
    runSync([&] { getHostPortFromAddress(nullptr, &port, GCDAsyncSocketNameOf(FD_EXPR, PEER)); }); \
    return port;                                                                                   \
  }

LUMRA_GCD_SOCKET_HOST_PORT(connected, true, socket4FD_ >= 0 ? socket4FD_ : socket6FD_)
LUMRA_GCD_SOCKET_HOST_PORT(local, false, socket4FD_ >= 0 ? socket4FD_ : socket6FD_)
#undef LUMRA_GCD_SOCKET_HOST_PORT

std::string GCDAsyncSocket::connectedHost4() { return GCDAsyncSocketHostOf(socket4FD_, true); }
std::string GCDAsyncSocket::connectedHost6() { return GCDAsyncSocketHostOf(socket6FD_, true); }
std::uint16_t GCDAsyncSocket::connectedPort4() {
  return portFromAddress(GCDAsyncSocketNameOf(socket4FD_, true));
}
std::uint16_t GCDAsyncSocket::connectedPort6() {
  return portFromAddress(GCDAsyncSocketNameOf(socket6FD_, true));
}
std::string GCDAsyncSocket::localHost4() { return GCDAsyncSocketHostOf(socket4FD_, false); }
std::string GCDAsyncSocket::localHost6() { return GCDAsyncSocketHostOf(socket6FD_, false); }
std::uint16_t GCDAsyncSocket::localPort4() {
  return portFromAddress(GCDAsyncSocketNameOf(socket4FD_, false));
}
std::uint16_t GCDAsyncSocket::localPort6() {
  return portFromAddress(GCDAsyncSocketNameOf(socket6FD_, false));
}

// Unlike connectedHost, this prefers the IPv6 descriptor when both are set.
Data GCDAsyncSocket::connectedAddress() {
  Data result;
  runSync([&] { result = GCDAsyncSocketNameOf(socket6FD_ >= 0 ? socket6FD_ : socket4FD_, true); });
  return result;
}

Data GCDAsyncSocket::localAddress() {
  Data result;
  runSync([&] { result = GCDAsyncSocketNameOf(socket6FD_ >= 0 ? socket6FD_ : socket4FD_, false); });
  return result;
}

// kSocketStarted is clear only while the socket is neither listening, connecting nor connected.
bool GCDAsyncSocket::isDisconnected() {
  return readOnSocketQueue([this] { return static_cast<bool>(!(flags_ & kSocketStarted)); });
}

bool GCDAsyncSocket::isConnected() {
  return readOnSocketQueue([this] { return static_cast<bool>(flags_ & kConnected); });
}

bool GCDAsyncSocket::isIPv4() {
  return readOnSocketQueue([this] { return static_cast<bool>(socket4FD_ >= 0); });
}

bool GCDAsyncSocket::isIPv6() {
  return readOnSocketQueue([this] { return static_cast<bool>(socket6FD_ >= 0); });
}

bool GCDAsyncSocket::isSecure() {
  return readOnSocketQueue([this] { return static_cast<bool>(flags_ & kSocketSecure); });
}

// Off the socket queue this returns -1, so the raw descriptor is only handed to code already
// running there, such as a block given to performBlock.
int GCDAsyncSocket::socketFD() {
  if (!onSocketQueue()) return -1;
  return socket4FD_ >= 0 ? socket4FD_ : socket6FD_;
}

int GCDAsyncSocket::socket4FD() { return onSocketQueue() ? socket4FD_ : -1; }

int GCDAsyncSocket::socket6FD() { return onSocketQueue() ? socket6FD_ : -1; }

// Runs the block synchronously on the socket queue, where socketFD, socket4FD and socket6FD return
// real descriptors.
void GCDAsyncSocket::performBlock(const dispatch_block_t& block) { runSync(block); }

std::uint32_t GCDAsyncSocket::flags() {
  return readOnSocketQueue([this] { return flags_; });
}

}  // namespace lumra
