/*
 * Computes reachability flags from a snapshot of the Linux network state and watches that state
 * for changes. ReadNetworkState gathers addresses through getifaddrs and the default route from
 * the /proc route tables, and FlagsForTarget turns that snapshot and a target into flags;
 * flagsForTarget takes a fresh snapshot on every call. The first addChangeObserver opens an
 * rtnetlink socket and an eventfd and starts a watcher thread, under the same mutex that guards
 * the observer map. After each burst of netlink messages that thread calls every observer. The
 * destructor signals the eventfd, then joins the thread.
 */
#include "platform/SystemConfiguration/LinuxReachabilityProvider.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace lumra {

namespace {

using Address = LinuxNetworkState::Address;

// Flags for a loopback address or one of this machine's own addresses.
constexpr SCNetworkReachabilityFlags kLocal = kSCNetworkReachabilityFlagsReachable |
                                              kSCNetworkReachabilityFlagsIsLocalAddress |
                                              kSCNetworkReachabilityFlagsIsDirect;
constexpr SCNetworkReachabilityFlags kDirect =
    kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsDirect;

// An IPv4-mapped IPv6 address becomes plain IPv4, so it compares equal to interface addresses and
// meets the IPv4 loopback and link-local tests; null or another family gives nullopt.
std::optional<Address> AddressFromSockaddr(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  Address a;
  if (sa->sa_family == AF_INET) {
    a.family = AF_INET;
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(a.bytes.data(), &in->sin_addr, 4);
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      a.family = AF_INET;
      std::memcpy(a.bytes.data(), in6->sin6_addr.s6_addr + 12, 4);
    } else {
      a.family = AF_INET6;
      std::memcpy(a.bytes.data(), in6->sin6_addr.s6_addr, 16);
    }
    return a;
  }
  return std::nullopt;
}

// Numeric text only, with IPv4 tried first; a host name gives nullopt because inet_pton does no
// lookup.
std::optional<Address> AddressFromText(const std::string& text) {
  Address a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET6;
    return a;
  }
  return std::nullopt;
}

std::size_t AddressLength(const Address& a) { return a.family == AF_INET ? 4 : 16; }

bool IsZero(const Address& a) {
  return std::all_of(a.bytes.begin(),
                     a.bytes.begin() + static_cast<std::ptrdiff_t>(AddressLength(a)),
                     [](std::uint8_t b) { return b == 0; });
}

// Any 127.x.x.x address counts for IPv4; for IPv6 only ::1 does.
bool IsLoopback(const Address& a) {
  if (a.family == AF_INET) return a.bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 0, 1};
  return a.bytes == kLoopback6;
}

bool IsLinkLocalIPv4(const Address& a) {
  return a.family == AF_INET && a.bytes[0] == 169 && a.bytes[1] == 254;
}

bool SameSubnet(const Address& a, const Address& b, const Address& mask) {
  if (a.family != b.family || mask.family != a.family) return false;
  for (std::size_t i = 0; i < AddressLength(a); ++i) {
    if ((a.bytes[i] & mask.bytes[i]) != (b.bytes[i] & mask.bytes[i])) return false;
  }
  return true;
}

// Reads hexadecimal as the /proc route tables print it; text that is not hex gives 0.
unsigned long Hex(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 16); }

// A file that cannot be read gives empty text, which HasDefaultRoute reads as no routes.
std::string ReadText(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The watcher is woken and joined before the eventfd is closed, so the thread is done polling it
// first; the watcher closes the netlink socket itself.
LinuxReachabilityProvider::~LinuxReachabilityProvider() {
  if (watcher_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stopFd_, &one, sizeof one);
    watcher_.join();
  }
  if (stopFd_ >= 0) ::close(stopFd_);
}

// False only when the interface list cannot be read; the flags are left untouched then.
bool LinuxReachabilityProvider::flagsForTarget(const SCNetworkReachabilityTarget& target,
                                               SCNetworkReachabilityFlags* flags) {
  std::optional<LinuxNetworkState> state = ReadNetworkState();
  if (!state) return false;
  *flags = FlagsForTarget(target, *state);
  return true;
}

int LinuxReachabilityProvider::addChangeObserver(std::function<void()> onChange) {
  std::lock_guard lock(mutex_);
  // Tokens count up from 1, so callers may keep 0 to mean none.
  int token = nextToken_++;
  observers_.emplace(token, std::move(onChange));
  // Only a call that finds no watcher tries to start one. If netlink or the eventfd cannot be set
  // up, the observer is still kept and its token returned, but no notices come until a later call
  // starts the watcher.
  if (!watcher_.joinable()) {
    int netlinkFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (netlinkFd >= 0) {
      sockaddr_nl local{};
      local.nl_family = AF_NETLINK;
      // These groups cover links, IPv4 and IPv6 addresses, and IPv4 and IPv6 routes: the inputs
      // FlagsForTarget depends on.
      local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                        RTMGRP_IPV6_ROUTE;
      stopFd_ = ::eventfd(0, EFD_CLOEXEC);
      if (stopFd_ >= 0 &&
          ::bind(netlinkFd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
        // From here the thread owns netlinkFd and closes it when its loop ends.
        watcher_ = std::thread(&LinuxReachabilityProvider::watch, this, netlinkFd, stopFd_);
      } else {
        ::close(netlinkFd);
        if (stopFd_ >= 0) ::close(stopFd_);
        stopFd_ = -1;
      }
    }
  }
  return token;
}

void LinuxReachabilityProvider::removeChangeObserver(int token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

// Blocks until netlink data or the stop signal arrives; a poll error other than EINTR, the stop
// signal, or an error on the socket ends the loop.
void LinuxReachabilityProvider::watch(int netlinkFd, int stopFd) {
  char buffer[8192];
  for (;;) {
    pollfd fds[2] = {{netlinkFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Stop is checked before netlink, so a pending change is not delivered once the destructor has
    // asked the thread to stop.
    if (fds[1].revents) break;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    if (!(fds[0].revents & POLLIN)) continue;
    // One notice per burst: the messages only say that something changed.
    while (::recv(netlinkFd, buffer, sizeof buffer, 0) > 0) {
    }
    // On the nonblocking socket, recv returns -1 once the queue is empty, which ends the drain
    // loop above.
    notifyObservers();
  }
  ::close(netlinkFd);
}

// The callbacks are copied under the lock and called outside it, so a slow callback does not hold
// the mutex, and one removed meanwhile may still get this call.
void LinuxReachabilityProvider::notifyObservers() {
  std::vector<std::function<void()>> observers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, onChange] : observers_) observers.push_back(onChange);
  }
  for (const auto& onChange : observers) onChange();
}

// Keeps one entry per address, so an interface with IPv4 and IPv6 addresses appears twice; entries
// without an IP address are skipped.
std::optional<LinuxNetworkState> LinuxReachabilityProvider::ReadNetworkState() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  LinuxNetworkState state;
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    std::optional<Address> address = AddressFromSockaddr(ifa->ifa_addr);
    if (!address) continue;
    LinuxNetworkState::Interface interface;
    interface.name = ifa->ifa_name ? ifa->ifa_name : "";
    // Up needs both flags, so an interface that is administratively up but not running counts as
    // down.
    interface.up = (ifa->ifa_flags & IFF_UP) && (ifa->ifa_flags & IFF_RUNNING);
    interface.loopback = ifa->ifa_flags & IFF_LOOPBACK;
    interface.address = *address;
    // Without a netmask, the interface keeps an AF_UNSPEC mask, and SameSubnet never matches it.
    if (std::optional<Address> mask = AddressFromSockaddr(ifa->ifa_netmask)) {
      interface.netmask = *mask;
    }
    state.interfaces.push_back(std::move(interface));
  }
  ::freeifaddrs(list);
  state.defaultRoute =
      HasDefaultRoute(ReadText("/proc/net/route"), ReadText("/proc/net/ipv6_route"));
  return state;
}

bool LinuxReachabilityProvider::HasDefaultRoute(std::string_view ipv4RouteTable,
                                                std::string_view ipv6RouteTable) {
  // A route counts when RTF_UP is set and RTF_REJECT is not; e.g. flags 0003 (UP and GATEWAY)
  // count.
  auto usable = [](unsigned long flags) { return (flags & RTF_UP) && !(flags & RTF_REJECT); };

  // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the first line is a header.
  std::istringstream v4{std::string(ipv4RouteTable)};
  std::string line;
  // Skips the header line.
  std::getline(v4, line);
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCount, use, metric, mask;
    // Rows with fewer than eight fields are skipped.
    if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >>
          mask)) {
      continue;
    }
    if (Hex(destination) == 0 && Hex(mask) == 0 && usable(Hex(flags))) {
      return true;
    }
  }

  // Destination, prefix length, source, source prefix length, next hop, metric, reference
  // count, use, flags, interface; no header.
  std::istringstream v6{std::string(ipv6RouteTable)};
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, sourcePrefix, nextHop, metric, refCount, use, flags,
        iface;
    if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >>
          refCount >> use >> flags >> iface)) {
      continue;
    }
    // An all-zero destination with prefix length 00 is ::/0; routes on lo are not counted.
    if (destination.find_first_not_of('0') == std::string::npos && prefix == "00" &&
        iface != "lo" && usable(Hex(flags))) {
      return true;
    }
  }
  return false;
}

SCNetworkReachabilityFlags LinuxReachabilityProvider::FlagsForTarget(
    const SCNetworkReachabilityTarget& target, const LinuxNetworkState& state) {
  // Flags for a target reached only through a gateway: Reachable, or 0 when there is no default
  // route.
  const SCNetworkReachabilityFlags viaDefaultRoute =
      state.defaultRoute ? kSCNetworkReachabilityFlagsReachable : 0;

  std::optional<Address> address;
  if (target.name) {
    address =
        *target.name == "localhost" ? AddressFromText("127.0.0.1") : AddressFromText(*target.name);
    if (!address) return viaDefaultRoute;
  } else {
    address = AddressFromSockaddr(reinterpret_cast<const sockaddr*>(&target.address));
    // An address target of another family has no flags at all.
    if (!address) return 0;
  }

  if (IsZero(*address)) return viaDefaultRoute;
  if (IsLoopback(*address)) return kLocal;
  for (const auto& interface : state.interfaces) {
    // IPv4 addresses keep zero tail bytes in both the target and the interface, so comparing the
    // whole array works.
    if (interface.up && interface.address == *address) return kLocal;
  }
  // Link-local IPv4 is settled before the subnet check. It is direct whenever any non-loopback
  // IPv4 interface is up, even one without a 169.254 address. Otherwise it gets 0, never the
  // default-route result.
  if (IsLinkLocalIPv4(*address)) {
    for (const auto& interface : state.interfaces) {
      if (interface.up && !interface.loopback && interface.address.family == AF_INET) {
        return kDirect;
      }
    }
    return 0;
  }
  for (const auto& interface : state.interfaces) {
    if (interface.up && !interface.loopback &&
        SameSubnet(*address, interface.address, interface.netmask)) {
      return kDirect;
    }
  }
  // Any other address is reachable only through the default route.
  return viaDefaultRoute;
}

}  // namespace lumra
