#include "wifi/upnp/CgUpnpSSDP.h"

#include <algorithm>
#include <chrono>

#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra::upnp {

namespace {

bool ssdpWithinLimit(const std::string& text) { return text.size() <= kSSDPMaxMessageBytes; }

// The Server string is the one part whose length the host decides (the kernel release).
std::string ssdpServerHeader() {
  std::string server = serverString();
  if (server.size() > 128) server.resize(128);
  return server;
}

std::string ssdpLine(std::string_view name, std::string_view value) {
  return std::string(name) + ": " + std::string(value) + "\r\n";
}

}  // namespace

void CgUpnpSSDPPacket::parse() {
  headers.entries.clear();
  firstLine.clear();
  std::vector<std::string> lines = tokenize(datagram.data, "\r\n");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 0) {
      firstLine = lines[0];
      continue;
    }
    const std::string& line = lines[i];
    std::size_t end = line.find_first_of(" :");
    if (end == 0) continue;
    std::string name = line.substr(0, end);
    std::string value;
    if (end != std::string::npos) {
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
  std::size_t digits = control.find_first_not_of(" \t", equals + 1);
  if (digits != std::string::npos && control[digits] == '+') ++digits;
  if (digits >= control.size() || control[digits] < '0' || control[digits] > '9')
    return kUpnpDefaultLeaseSeconds;
  long long value = parseDecimal(std::string_view(control).substr(digits));
  return value > 86400 * 365 ? 86400 * 365 : static_cast<int>(value);
}

std::string CgUpnpSSDPPacket::deviceKey() const {
  std::string usn = header("USN");
  std::size_t end = usn.find("::");
  if (end != std::string::npos) usn.resize(end);
  if (usn.size() > 127) usn.resize(127);
  return trimRight(usn, " ");
}

bool CgUpnpSSDPDuplicateFilter::admit(const std::string& remoteAddress, int remotePort,
                                      const std::string& st, std::int64_t nowMs) {
  while (!order_.empty() && (nowMs - order_.front().first >= window_ ||
                             seen_.size() >= kMaxEntries || order_.size() >= 2 * kMaxEntries)) {
    auto it = seen_.find(order_.front().second);
    if (it != seen_.end() && it->second == order_.front().first) seen_.erase(it);
    order_.pop_front();
  }
  std::string key = remoteAddress + '\n' + std::to_string(remotePort) + '\n' + st;
  auto [it, inserted] = seen_.try_emplace(key, nowMs);
  bool fresh = inserted || nowMs - it->second >= window_;
  it->second = nowMs;
  order_.emplace_back(nowMs, std::move(key));
  return fresh;
}

bool CgUpnpSSDPSearchRate::admit(const std::string& remoteAddress, std::int64_t nowMs) {
  auto it = senders_.find(remoteAddress);
  if (it == senders_.end()) {
    if (senders_.size() >= kMaxSenders)
      senders_.erase(std::min_element(
          senders_.begin(), senders_.end(),
          [](const auto& a, const auto& b) { return a.second.refilledMs < b.second.refilledMs; }));
    it = senders_.emplace(remoteAddress, Budget{nowMs, burst_}).first;
  }
  Budget& budget = it->second;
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

CgUpnpSSDPServer::~CgUpnpSSDPServer() {
  stop();
  close();
}

bool CgUpnpSSDPServer::openListener(int port) {
  return socket_.bind(port, interface_.address, false, true);
}

bool CgUpnpSSDPServer::openResponseSocket(int port) {
  return socket_.bind(port, interface_.address, true, false);
}

void CgUpnpSSDPServer::start(Handler handler) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this, handler = std::move(handler)] {
    while (true) {
      CgUpnpSSDPPacket packet;
      if (!socket_.receiveDatagram(packet.datagram, kSSDPMaxMessageBytes)) return;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      // An empty datagram carries no message; one host's stray send must not end the listener.
      if (packet.datagram.data.empty()) continue;
      packet.datagram.localAddress = interface_.address;
      packet.timestamp = nowSeconds();
      packet.parse();
      if (handler) handler(packet, *this);
    }
  });
}

bool CgUpnpSSDPServer::pause(int ms) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void CgUpnpSSDPServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  socket_.shutdown();
  if (thread_.joinable()) thread_.join();
}

void CgUpnpSSDPServer::close() { socket_.close(); }

std::string ssdpAddressFor(const std::string& interfaceAddress) {
  return interfaceAddress.find(':') != std::string::npos ? kSSDPAddressV6 : kSSDPAddressV4;
}

std::string ssdpHostHeader(const std::string& interfaceAddress) {
  if (interfaceAddress.find(':') != std::string::npos)
    return std::string("[") + kSSDPAddressV6 + "]:" + std::to_string(kSSDPPort);
  return std::string(kSSDPAddressV4) + ":" + std::to_string(kSSDPPort);
}

std::string ssdpAliveMessage(const CgUpnpSSDPNotify& n, const std::string& location,
                             int leaseSeconds, const std::string& interfaceAddress) {
  return "NOTIFY * HTTP/1.1\r\n" + ssdpLine("Content-Length", "0") +
         ssdpLine("Server", ssdpServerHeader()) +
         ssdpLine("Cache-Control", "max-age=" + std::to_string(leaseSeconds)) +
         ssdpLine("Location", location) + ssdpLine("NTS", "ssdp:alive") + ssdpLine("NT", n.nt) +
         ssdpLine("USN", n.usn) + ssdpLine("HOST", ssdpHostHeader(interfaceAddress)) + "\r\n";
}

std::string ssdpByebyeMessage(const CgUpnpSSDPNotify& n, const std::string& interfaceAddress) {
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
                  int randomWaitMs, const std::function<bool(int)>& pause) {
  CgSocket socket(CgSocket::Type::datagram);
  if (!socket.bind(0, sourceAddress, true, false)) return false;
  auto wait = [&](int ms) {
    if (ms <= 0) return true;
    if (pause) return pause(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  };
  bool allSent = true;
  for (int r = 0; r < repeats; ++r) {
    for (const std::string& message : messages) {
      if (!wait(randomMilliseconds(randomWaitMs))) return false;
      if (!ssdpWithinLimit(message) ||
          socket.sendDatagram(host, port, message) != static_cast<ssize_t>(message.size()))
        allSent = false;
      if (!wait(pauseMs)) return false;
    }
  }
  return allSent;
}

}  // namespace lumra::upnp
