#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wifi/upnp/CgHttp.h"
#include "wifi/upnp/CgNetworkInterface.h"
#include "wifi/upnp/CgSocket.h"

namespace lumra::upnp {

// The application's own SSDP addressing: broadcast, not the standard multicast group.
inline constexpr int kSSDPPort = 37493;
inline constexpr const char* kSSDPAddressV4 = "255.255.255.255";
inline constexpr const char* kSSDPAddressV6 = "FF02::C";
inline constexpr int kSSDPRepeatCount = 3;
// A datagram is read into this many bytes, and our own messages must fit in it.
inline constexpr std::size_t kSSDPMaxMessageBytes = 512;
// The lease of an announcement, in seconds.
inline constexpr int kUpnpDefaultLeaseSeconds = 1800;
// Long enough to swallow the three repeats of one search, short enough that a new search
// after a list clear is answered.
inline constexpr int kSSDPDefaultDuplicateWindowMs = 2000;

// A received SSDP datagram and its parsed headers.
struct CgUpnpSSDPPacket {
  CgDatagramPacket datagram;
  std::string firstLine;
  CgHttpHeaderList headers;
  std::int64_t timestamp = 0;

  // Splits the text into lines; headers from the second line on.
  void parse();
  std::string header(std::string_view name) const { return headers.value(name); }
  std::string location() const { return header("Location"); }
  // The max-age of "Cache-Control"; the default lease when it is missing, negative or not a
  // number, so that every announcement runs out.
  int maxAge() const;
  // USN up to the first "::", at most 127 characters, trailing blanks removed.
  std::string deviceKey() const;
};

// Suppresses the repeats of one M-SEARCH: a request from the same address and port with the
// same ST within the window is dropped. Requests are told apart by the exact address, port and
// ST, so two searchers never suppress each other.
class CgUpnpSSDPDuplicateFilter {
 public:
  // Requests remembered at most; past it the oldest is forgotten (and may be answered twice).
  static constexpr std::size_t kMaxEntries = 1024;

  explicit CgUpnpSSDPDuplicateFilter(int windowMs = kSSDPDefaultDuplicateWindowMs)
      : window_(windowMs) {}
  // True when the request is new (and records it). Times in milliseconds of a steady clock.
  bool admit(const std::string& remoteAddress, int remotePort, const std::string& st,
             std::int64_t nowMs);

 private:
  int window_;
  std::map<std::string, std::int64_t> seen_;
  // Keys in the order they were last seen, with that time; stale pairs are skipped.
  std::deque<std::pair<std::int64_t, std::string>> order_;
};

// Answers one sender's searches at a bounded rate: `burst` at once, then one per `intervalMs`.
// Answering costs the listener a pause of up to MX/4 s, so a host that searches without end
// would otherwise keep it from every other searcher. Senders are told apart by address.
class CgUpnpSSDPSearchRate {
 public:
  // Senders remembered at most; past it the one heard from longest ago is forgotten.
  static constexpr std::size_t kMaxSenders = 1024;

  CgUpnpSSDPSearchRate(int burst = 2, int intervalMs = 2000)
      : burst_(burst), intervalMs_(intervalMs) {}
  // True when the sender's search may be answered now (and counts it).
  bool admit(const std::string& remoteAddress, std::int64_t nowMs);

 private:
  struct Budget {
    std::int64_t refilledMs = 0;
    int tokens = 0;
  };
  int burst_;
  int intervalMs_;
  std::map<std::string, Budget> senders_;
};

// Answers to M-SEARCH requests, each datagram sent at its own time by one thread, so that the
// listener that took the request never waits out its MX. At most `maxPending` searches wait at
// once; when that many do, a sender holding fewer of them than another takes the place of that
// other sender's latest one, else it is not answered. One sender's answers leave in the order
// it asked.
class CgUpnpSSDPAnswerQueue {
 public:
  struct Send {
    std::int64_t dueMs = 0;  // steady clock
    std::string from;        // the local address it leaves from
    std::string to;
    int port = 0;
    std::string text;
  };

  explicit CgUpnpSSDPAnswerQueue(std::size_t maxPending = 64) : maxPending_(maxPending) {}
  ~CgUpnpSSDPAnswerQueue() { stop(); }
  CgUpnpSSDPAnswerQueue(const CgUpnpSSDPAnswerQueue&) = delete;
  CgUpnpSSDPAnswerQueue& operator=(const CgUpnpSSDPAnswerQueue&) = delete;

  void start();
  // Drops what waits and joins the thread.
  void stop();
  // One search's datagrams; false when the search is not answered.
  bool add(const std::string& sender, std::vector<Send> sends);
  std::size_t pendingSearches() const;

 private:
  struct Search {
    std::string sender;
    std::deque<Send> sends;  // in time order
  };
  void run();

  std::size_t maxPending_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Search> pending_;
  bool running_ = false;
  std::thread thread_;
};

// A listener thread over one datagram socket. The search-response listener binds its interface
// address. SSDP listeners take their datagrams from one socket per SSDP port (and network) in
// the process, bound to the wildcard with address and port reuse: the kernel hands a datagram
// sent straight to the port to only one of the sockets sharing it, so with a socket each, the
// device or the control point of one phone would see a unicast search only by chance.
class CgUpnpSSDPServer {
 public:
  using Handler = std::function<void(CgUpnpSSDPPacket&, CgUpnpSSDPServer&)>;
  // Whether a datagram's text is of use to the handler.
  using Filter = std::function<bool(std::string_view)>;
  // Datagrams an SSDP listener holds unread at most; past it new ones are dropped, as a full
  // socket buffer would.
  static constexpr std::size_t kMaxQueuedDatagrams = 256;

  explicit CgUpnpSSDPServer(CgNetworkInterface interface) : interface_(std::move(interface)) {}
  ~CgUpnpSSDPServer();

  bool openListener(int port = kSSDPPort);
  bool openResponseSocket(int port);
  // An SSDP listener given a filter queues only what it passes: a flood of messages the handler
  // ignores then takes none of the room, nor of the time, of those it answers.
  void start(Handler handler, Filter wanted = nullptr);
  void stop();
  void close();

  const CgNetworkInterface& interface() const { return interface_; }
  // The search-response socket, that searches are sent from.
  CgSocket& socket() { return socket_; }
  int port() const;
  CgUpnpSSDPDuplicateFilter& duplicates() { return duplicates_; }
  CgUpnpSSDPSearchRate& searchRate() { return searchRate_; }
  void setSearchRate(int burst, int intervalMs) {
    searchRate_ = CgUpnpSSDPSearchRate(burst, intervalMs);
  }
  void setDuplicateWindow(int ms) { duplicates_ = CgUpnpSSDPDuplicateFilter(ms); }

 private:
  class SharedPort;

  // Waits for the next datagram; false once stopped or the socket failed.
  bool receive(CgDatagramPacket& datagram, bool fromSharedPort);
  // Called by the shared port's thread: a datagram, or the end of them.
  void deliver(const CgDatagramPacket& datagram);
  void deliverEnd();
  void detach();

  CgNetworkInterface interface_;
  CgSocket socket_{CgSocket::Type::datagram};
  std::shared_ptr<SharedPort> shared_;
  std::thread thread_;
  CgUpnpSSDPDuplicateFilter duplicates_;
  CgUpnpSSDPSearchRate searchRate_;
  std::mutex mutex_;
  std::condition_variable delivered_;
  std::deque<CgDatagramPacket> inbox_;
  Filter wanted_;
  // Set when the shared port's socket failed: nothing more will come.
  bool sharedFailed_ = false;
  bool stopping_ = false;
};

// Whether the first line of a datagram's text (empty lines skipped, as parsing does) names an
// M-SEARCH: the only datagrams a device answers.
bool ssdpIsSearch(std::string_view text);

// The destination address of a broadcast from an interface address.
std::string ssdpAddressFor(const std::string& interfaceAddress);
// "255.255.255.255:37493" or "[FF02::C]:37493"
std::string ssdpHostHeader(const std::string& interfaceAddress);

// Message texts.
struct CgUpnpSSDPNotify {
  std::string nt;
  std::string usn;
};
std::string ssdpAliveMessage(const CgUpnpSSDPNotify& n, const std::string& location,
                             int leaseSeconds, const std::string& interfaceAddress);
std::string ssdpByebyeMessage(const CgUpnpSSDPNotify& n, const std::string& interfaceAddress);
std::string ssdpSearchMessage(const std::string& st, int mx, const std::string& interfaceAddress);
std::string ssdpSearchResponse(const std::string& st, const std::string& usn,
                               const std::string& location, int leaseSeconds);

// Sends datagrams from a fresh socket bound to the source address (so a broadcast leaves by
// that interface). Messages over 512 bytes are not sent. Returns false when any send failed.
bool ssdpSendFrom(const std::string& sourceAddress, const std::string& host, int port,
                  const std::vector<std::string>& messages, int repeats, int pauseMs,
                  const std::function<bool(int)>& pause = nullptr);

}  // namespace lumra::upnp
