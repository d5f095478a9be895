/*
 * Turns SSDP datagrams into parsed packets, holds back repeated or over-frequent searches, sends
 * delayed answers from one thread, and builds and sends the message texts. Each SharedPort thread
 * reads one socket per port, address family and network namespace, and copies every datagram into
 * the inbox of each CgUpnpSSDPServer attached to it. A server's own thread takes datagrams from
 * that inbox, or from its own bound socket, parses them and calls the handler. The handler can
 * consult duplicates() and searchRate(), then queue answers with CgUpnpSSDPAnswerQueue::add; the
 * queue's thread sends each answer through ssdpSendFrom when it falls due. A server must be opened
 * before start, because start fixes the receive mode; stop joins the thread before it detaches
 * from the port.
 */
#include "wifi/upnp/CgUpnpSSDP.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra::upnp {

namespace {

// ssdpSendFrom sends no message longer than the receive buffer size, so a datagram we send is
// never cut short when we read it.
bool ssdpWithinLimit(const std::string& text) { return text.size() <= kSSDPMaxMessageBytes; }

// The Server string is the one part whose length the host decides (the kernel release).
std::string ssdpServerHeader() {
  std::string server = serverString();
  // Capping this one host-dependent header keeps alive and response texts below
  // kSSDPMaxMessageBytes, where ssdpSendFrom would refuse them.
  if (server.size() > 128) server.resize(128);
  return server;
}

// For example, ssdpLine("MX", "3") gives "MX: 3\r\n".
std::string ssdpLine(std::string_view name, std::string_view value) {
  return std::string(name) + ": " + std::string(value) + "\r\n";
}

}  // namespace

void CgUpnpSSDPPacket::parse() {
  // Clearing first lets one packet be parsed again without keeping earlier headers.
  headers.entries.clear();
  firstLine.clear();
  std::vector<std::string> lines = tokenize(datagram.data, "\r\n");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 0) {
      firstLine = lines[0];
      continue;
    }
    const std::string& line = lines[i];
    // A name ends at the first space or colon; a line that starts with either one is dropped; a
    // line with neither becomes a name with an empty value.
    std::size_t end = line.find_first_of(" :");
    if (end == 0) continue;
    std::string name = line.substr(0, end);
    std::string value;
    if (end != std::string::npos) {
      // Every space and colon after the name is skipped, so "MX:  3" gives "MX" and "3", and
      // "EXT:" gives "EXT" with an empty value.
      std::size_t start = line.find_first_not_of(" :", end);
      if (start != std::string::npos) value = trimRight(line.substr(start), " :\r\n");
    }
    headers.add(name, value);
  }
}

int CgUpnpSSDPPacket::maxAge() const {
  std::string control = header("Cache-Control");
  std::size_t at = control.find("max-age");
  if (at == std::string::npos) return kUpnpDefaultLeaseSeconds;
  std::size_t equals = control.find('=', at);
  if (equals == std::string::npos) return kUpnpDefaultLeaseSeconds;
  // Blanks after '=' and one '+' are allowed, so "max-age = +120" yields 120, while "max-age=-5"
  // hits the digit check and falls back to 1800.
  std::size_t digits = control.find_first_not_of(" \t", equals + 1);
  if (digits != std::string::npos && control[digits] == '+') ++digits;
  if (digits >= control.size() || control[digits] < '0' || control[digits] > '9')
    return kUpnpDefaultLeaseSeconds;
  long long value = parseDecimal(std::string_view(control).substr(digits));
  // Values above one year (31536000 s) are capped, which keeps the result inside int.
  return value > 86400 * 365 ? 86400 * 365 : static_cast<int>(value);
}

std::string CgUpnpSSDPPacket::deviceKey() const {
  std::string usn = header("USN");
  // For example, "uuid:abc::upnp:rootdevice" becomes "uuid:abc", so a device's root, device and
  // service USNs all map to one key.
  std::size_t end = usn.find("::");
  if (end != std::string::npos) usn.resize(end);
  if (usn.size() > 127) usn.resize(127);
  return trimRight(usn, " ");
}

bool CgUpnpSSDPDuplicateFilter::admit(const std::string& remoteAddress, int remotePort,
                                      const std::string& st, std::int64_t nowMs) {
  // order_ gets one pair per call, so a key can appear in it many times; seen_ keeps only the
  // key's latest time. The loop drops pairs that are older than the window, or all pairs while
  // either container is at its cap.
  while (!order_.empty() && (nowMs - order_.front().first >= window_ ||
                             seen_.size() >= kMaxEntries || order_.size() >= 2 * kMaxEntries)) {
    auto it = seen_.find(order_.front().second);
    // The map entry is erased only when this pair is the key's latest sighting; older pairs of a
    // key seen again since then are just dropped.
    if (it != seen_.end() && it->second == order_.front().first) seen_.erase(it);
    order_.pop_front();
  }
  std::string key = remoteAddress + '\n' + std::to_string(remotePort) + '\n' + st;
  auto [it, inserted] = seen_.try_emplace(key, nowMs);
  // The stored time is refreshed even for a rejected request, so the window runs from the last
  // repeat. With a 2000 ms window: t=0 is admitted, t=500 and t=1800 are dropped, and t=4000 is
  // admitted again.
  bool fresh = inserted || nowMs - it->second >= window_;
  it->second = nowMs;
  order_.emplace_back(nowMs, std::move(key));
  return fresh;
}

bool CgUpnpSSDPSearchRate::admit(const std::string& remoteAddress, std::int64_t nowMs) {
  auto it = senders_.find(remoteAddress);
  if (it == senders_.end()) {
    // The sender evicted is the one with the oldest refill time.
    if (senders_.size() >= kMaxSenders)
      senders_.erase(std::min_element(
          senders_.begin(), senders_.end(),
          [](const auto& a, const auto& b) { return a.second.refilledMs < b.second.refilledMs; }));
    // A new sender starts with a full bucket of burst_ tokens.
    it = senders_.emplace(remoteAddress, Budget{nowMs, burst_}).first;
  }
  Budget& budget = it->second;
  // A non-positive interval turns refilling off, so such a sender only ever gets its first burst_
  // answers.
  if (intervalMs_ > 0 && nowMs > budget.refilledMs) {
    std::int64_t earned = (nowMs - budget.refilledMs) / intervalMs_;
    if (earned > 0) {
      budget.tokens = static_cast<int>(std::min<std::int64_t>(burst_, budget.tokens + earned));
      budget.refilledMs =
          budget.tokens == burst_ ? nowMs : budget.refilledMs + earned * intervalMs_;
    }
  }
  if (budget.tokens <= 0) return false;
  --budget.tokens;
  return true;
}

void CgUpnpSSDPAnswerQueue::start() {
  std::lock_guard lock(mutex_);
  // A second start is ignored, so only one sending thread ever exists.
  if (running_) return;
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void CgUpnpSSDPAnswerQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    // Searches still waiting are discarded. The join happens after the lock is released, because
    // run needs the mutex in order to see running_ cleared.
    pending_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::size_t CgUpnpSSDPAnswerQueue::pendingSearches() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

bool CgUpnpSSDPAnswerQueue::add(const std::string& sender, std::vector<Send> sends) {
  if (sends.empty()) return false;
  // Every search kept in pending_ is non-empty and sorted, so run and the check below can read
  // front() and back() directly.
  std::sort(sends.begin(), sends.end(),
            [](const Send& a, const Send& b) { return a.dueMs < b.dueMs; });
  {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    // One sender's answers leave in the order it asked.
    std::int64_t after = 0;
    for (const Search& s : pending_)
      if (s.sender == sender) after = std::max(after, s.sends.back().dueMs);
    if (sends.front().dueMs < after) {
      // The whole search moves later and keeps its spacing. If this sender's last queued answer is
      // due at 5000 and the new sends are due at 4200 and 4600, they become 5000 and 5400.
      std::int64_t shift = after - sends.front().dueMs;
      for (Send& send : sends) send.dueMs += shift;
    }
    if (pending_.size() >= maxPending_) {
      std::map<std::string, std::size_t> held;
      for (const Search& s : pending_) ++held[s.sender];
      // On a tie, max_element gives the first sender in map order.
      auto most = std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      });
      // The search is refused unless the new sender would still hold fewer searches than the top
      // holder. With A,A,A,B waiting, B takes the place of A's latest search, but a fourth search
      // from A is refused.
      if (held[sender] + 1 >= most->second) return false;
      auto latest = std::find_if(pending_.rbegin(), pending_.rend(),
                                 [&](const Search& s) { return s.sender == most->first; });
      // The reverse iterator is turned into a forward iterator to the same element. The evicted
      // search may already be partly sent; the rest of its datagrams are dropped.
      pending_.erase(std::next(latest).base());
    }
    pending_.push_back(Search{sender, std::deque<Send>(sends.begin(), sends.end())});
  }
  wake_.notify_all();
  return true;
}

void CgUpnpSSDPAnswerQueue::run() {
  std::unique_lock lock(mutex_);
  while (running_) {
    auto next = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (next == pending_.end() || it->sends.front().dueMs < next->sends.front().dueMs) next = it;
    if (next == pending_.end()) {
      wake_.wait(lock);
      continue;
    }
    std::int64_t wait = next->sends.front().dueMs - steadyMilliseconds();
    if (wait > 0) {
      // Woken by a new search or a stop, the choice is made again.
      wake_.wait_for(lock, std::chrono::milliseconds(wait));
      continue;
    }
    Send send = std::move(next->sends.front());
    next->sends.pop_front();
    // Removing an emptied search keeps pending_ free of searches with no sends.
    if (next->sends.empty()) pending_.erase(next);
    // The send runs without the lock, so add and stop never wait on the network. `next` is not
    // used after the lock is taken again.
    lock.unlock();
    // One repeat with no pause sends exactly one datagram, from a fresh socket bound to the
    // address it should leave from.
    ssdpSendFrom(send.from, send.to, send.port, {send.text}, 1, 0);
    lock.lock();
  }
}

// One socket bound to the wildcard on an SSDP port, whose thread hands every datagram to each
// listener opened on that port in the same network.
class CgUpnpSSDPServer::SharedPort {
 public:
  // The port's socket in the calling thread's network namespace, opened when no listener holds
  // it yet; null when it cannot be bound.
  static std::shared_ptr<SharedPort> acquire(int port, const std::string& interfaceAddress);
  // run leaves its loop only after a receive fails, and the thread holds a raw pointer to this
  // object, so the join must finish before members go away.
  ~SharedPort() {
    socket_.shutdown();
    if (thread_.joinable()) thread_.join();
  }

  // A listener that attaches after the socket has failed is told at once, so its receive does not
  // wait forever. The port mutex is held while the listener's mutex is taken, in that order.
  void attach(CgUpnpSSDPServer* listener) {
    std::lock_guard lock(mutex_);
    if (failed_) listener->deliverEnd();
    listeners_.push_back(listener);
  }
  // Because run delivers while holding the same mutex, no delivery to this listener is in progress
  // once detach returns.
  void detach(CgUpnpSSDPServer* listener) {
    std::lock_guard lock(mutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
  }
  // This is the port actually bound, which matters when port 0 was asked for.
  int port() const { return socket_.localPort(); }

 private:
  // A namespace is identified by the device and inode of its /proc entry; the address family and
  // the port complete the key, which is ordered for the registry map.
  struct Key {
    dev_t device;
    ino_t network;
    bool v6;
    int port;
    auto operator<=>(const Key&) const = default;
  };

  void run() {
    while (true) {
      CgDatagramPacket datagram;
      if (!socket_.receiveDatagram(datagram, kSSDPMaxMessageBytes)) break;
      // An empty datagram carries no message; one host's stray send must not end a listener.
      if (datagram.data.empty()) continue;
      std::lock_guard lock(mutex_);
      // Each listener decides in deliver whether it keeps its own copy.
      for (CgUpnpSSDPServer* listener : listeners_) listener->deliver(datagram);
    }
    std::lock_guard lock(mutex_);
    // failed_ stays set, so attach can tell listeners that arrive later.
    failed_ = true;
    for (CgUpnpSSDPServer* listener : listeners_) listener->deliverEnd();
  }

  CgSocket socket_{CgSocket::Type::datagram};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<CgUpnpSSDPServer*> listeners_;
  bool failed_ = false;
};

std::shared_ptr<CgUpnpSSDPServer::SharedPort> CgUpnpSSDPServer::SharedPort::acquire(
    int port, const std::string& interfaceAddress) {
  // One per network namespace: threads of one process may live in different ones.
  struct stat network {};
  // When stat fails, the namespace fields are zero, and all such callers share one entry per
  // family and port.
  if (::stat("/proc/thread-self/ns/net", &network) != 0) network = {};
  const Key key{network.st_dev, network.st_ino, interfaceAddress.find(':') != std::string::npos,
                port};
  static std::mutex registryMutex;
  // The registry holds weak pointers, so the socket closes when its last listener releases it;
  // expired entries are removed on each call.
  static std::map<Key, std::weak_ptr<SharedPort>> registry;
  std::lock_guard lock(registryMutex);
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  // Port 0 asks for a port of its own.
  if (port != 0) {
    auto found = registry.find(key);
    if (found != registry.end())
      if (auto shared = found->second.lock()) return shared;
  }
  std::shared_ptr<SharedPort> shared(new SharedPort());
  // On failure the new object is destroyed with no thread started.
  if (!shared->socket_.bind(port, interfaceAddress, false, true)) return nullptr;
  // The thread gets a raw pointer; an owning copy would keep the port alive forever. The
  // destructor joins the thread instead.
  shared->thread_ = std::thread([raw = shared.get()] { raw->run(); });
  // A port-0 socket is never registered, so each port-0 request gets a new one.
  if (port != 0) registry[key] = shared;
  return shared;
}

CgUpnpSSDPServer::~CgUpnpSSDPServer() {
  // stop joins the listener thread before close releases the socket and the port that the thread
  // reads.
  stop();
  close();
}

bool CgUpnpSSDPServer::openListener(int port) {
  // Any earlier port is dropped first, so the listener is never attached twice.
  detach();
  shared_ = SharedPort::acquire(port, interface_.address);
  if (!shared_) return false;
  shared_->attach(this);
  return true;
}

bool CgUpnpSSDPServer::openResponseSocket(int port) {
  // This is the server's own socket, read directly when no shared port is attached.
  return socket_.bind(port, interface_.address, true, false);
}

int CgUpnpSSDPServer::port() const { return shared_ ? shared_->port() : socket_.localPort(); }

void CgUpnpSSDPServer::deliver(const CgDatagramPacket& datagram) {
  {
    std::lock_guard lock(mutex_);
    // Runs on the port's thread. The filter is called under this listener's mutex, so start cannot
    // replace it in the middle of a call.
    if (inbox_.size() >= kMaxQueuedDatagrams || (wanted_ && !wanted_(datagram.data))) return;
    inbox_.push_back(datagram);
  }
  delivered_.notify_one();
}

void CgUpnpSSDPServer::deliverEnd() {
  {
    std::lock_guard lock(mutex_);
    // receive still hands out datagrams already queued, and only then reports the end.
    sharedFailed_ = true;
  }
  delivered_.notify_one();
}

bool CgUpnpSSDPServer::receive(CgDatagramPacket& datagram, bool fromSharedPort) {
  if (fromSharedPort) {
    std::unique_lock lock(mutex_);
    // Waiting on the shared inbox: after a failure, queued datagrams are drained first; after
    // stop, false is returned at once.
    delivered_.wait(lock, [&] { return stopping_ || sharedFailed_ || !inbox_.empty(); });
    if (stopping_ || inbox_.empty()) return false;
    datagram = std::move(inbox_.front());
    inbox_.pop_front();
    return true;
  }
  while (true) {
    // Reading the server's own socket; stop shuts it down to end this read.
    if (!socket_.receiveDatagram(datagram, kSSDPMaxMessageBytes)) return false;
    std::lock_guard lock(mutex_);
    // A datagram read after stop was requested is not handed on.
    if (stopping_) return false;
    // An empty datagram carries no message; one host's stray send must not end the listener.
    if (!datagram.data.empty()) return true;
  }
}

void CgUpnpSSDPServer::detach() {
  if (!shared_) return;
  shared_->detach(this);
  // If this was the last reference, the port's destructor closes its socket and joins its thread.
  shared_.reset();
}

void CgUpnpSSDPServer::start(Handler handler, Filter wanted) {
  {
    std::lock_guard lock(mutex_);
    // Clearing the flag lets a stopped server start again.
    stopping_ = false;
    wanted_ = std::move(wanted);
    // What came before it was known is held to it too.
    if (wanted_) std::erase_if(inbox_, [&](const auto& d) { return !wanted_(d.data); });
  }
  // The receive mode is fixed here, from whether a shared port is attached, so openListener must
  // come before start.
  thread_ = std::thread([this, fromSharedPort = shared_ != nullptr, handler = std::move(handler)] {
    while (true) {
      CgUpnpSSDPPacket packet;
      if (!receive(packet.datagram, fromSharedPort)) return;
      packet.datagram.localAddress = interface_.address;
      packet.timestamp = nowSeconds();
      packet.parse();
      if (handler) handler(packet, *this);
    }
  });
}

void CgUpnpSSDPServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // notify_one is enough because only this server's thread waits on delivered_.
  delivered_.notify_one();
  socket_.shutdown();
  if (thread_.joinable()) thread_.join();
  // Detaching after the join means no receive can be waiting on a port that is gone.
  detach();
}

void CgUpnpSSDPServer::close() {
  // No join happens here; the destructor runs stop before close.
  socket_.close();
  detach();
}

bool ssdpIsSearch(std::string_view text) {
  std::size_t start = text.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return false;
  // Only the first non-empty line is checked, and "M-SEARCH" may appear anywhere in it.
  // "\r\nM-SEARCH * HTTP/1.1" is a search, "HTTP/1.1 200 OK" is not, and empty text is not.
  std::string_view line = text.substr(start, text.find_first_of("\r\n", start) - start);
  return line.find("M-SEARCH") != std::string_view::npos;
}

std::string ssdpAddressFor(const std::string& interfaceAddress) {
  // A colon in the interface address is taken to mean IPv6.
  return interfaceAddress.find(':') != std::string::npos ? kSSDPAddressV6 : kSSDPAddressV4;
}

std::string ssdpHostHeader(const std::string& interfaceAddress) {
  if (interfaceAddress.find(':') != std::string::npos)
    return std::string("[") + kSSDPAddressV6 + "]:" + std::to_string(kSSDPPort);
  return std::string(kSSDPAddressV4) + ":" + std::to_string(kSSDPPort);
}

std::string ssdpAliveMessage(const CgUpnpSSDPNotify& n, const std::string& location,
                             int leaseSeconds, const std::string& interfaceAddress) {
  // Each message ends with an empty line, which closes the header block.
  return "NOTIFY * HTTP/1.1\r\n" + ssdpLine("Content-Length", "0") +
         ssdpLine("Server", ssdpServerHeader()) +
         ssdpLine("Cache-Control", "max-age=" + std::to_string(leaseSeconds)) +
         ssdpLine("Location", location) + ssdpLine("NTS", "ssdp:alive") + ssdpLine("NT", n.nt) +
         ssdpLine("USN", n.usn) + ssdpLine("HOST", ssdpHostHeader(interfaceAddress)) + "\r\n";
}

std::string ssdpByebyeMessage(const CgUpnpSSDPNotify& n, const std::string& interfaceAddress) {
  // A byebye has no Cache-Control, Server or Location header, only the fields that identify what
  // leaves.
  return "NOTIFY * HTTP/1.1\r\n" + ssdpLine("Content-Length", "0") +
         ssdpLine("NTS", "ssdp:byebye") + ssdpLine("NT", n.nt) + ssdpLine("USN", n.usn) +
         ssdpLine("HOST", ssdpHostHeader(interfaceAddress)) + "\r\n";
}

std::string ssdpSearchMessage(const std::string& st, int mx, const std::string& interfaceAddress) {
  return "M-SEARCH * HTTP/1.1\r\n" + ssdpLine("Content-Length", "0") + ssdpLine("ST", st) +
         ssdpLine("MX", std::to_string(mx)) + ssdpLine("MAN", "\"ssdp:discover\"") +
         ssdpLine("HOST", ssdpHostHeader(interfaceAddress)) + "\r\n";
}

std::string ssdpSearchResponse(const std::string& st, const std::string& usn,
                               const std::string& location, int leaseSeconds) {
  return "HTTP/1.1 200 OK\r\n" +
         ssdpLine("Cache-Control", "max-age=" + std::to_string(leaseSeconds)) +
         ssdpLine("Date", httpDate(nowSeconds())) + ssdpLine("ST", st) + "EXT: \r\n" +
         ssdpLine("SERVER", ssdpServerHeader()) + ssdpLine("USN", usn) +
         ssdpLine("Location", location) + "\r\n";
}

bool ssdpSendFrom(const std::string& sourceAddress, const std::string& host, int port,
                  const std::vector<std::string>& messages, int repeats, int pauseMs,
                  const std::function<bool(int)>& pause) {
  CgSocket socket(CgSocket::Type::datagram);
  // A fresh socket on port 0 per call: replies to it are not read here.
  if (!socket.bind(0, sourceAddress, true, false)) return false;
  bool allSent = true;
  for (int r = 0; r < repeats; ++r) {
    for (const std::string& message : messages) {
      // An oversized message, or one that went out short, marks the result as failed, but the
      // remaining messages are still sent.
      if (!ssdpWithinLimit(message) ||
          socket.sendDatagram(host, port, message) != static_cast<ssize_t>(message.size()))
        allSent = false;
      // A pause follows every message, the last one included. With 2 messages, 3 repeats and 100
      // ms, that is 6 sends and about 600 ms.
      if (pauseMs <= 0) continue;
      if (!pause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      } else if (!pause(pauseMs)) {
        // A pause callback that returns false abandons what remains, and the call returns false.
        return false;
      }
    }
  }
  return allSent;
}

}  // namespace lumra::upnp
