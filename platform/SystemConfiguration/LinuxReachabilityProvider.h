#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/SystemConfiguration/SCNetworkReachabilityProvider.h"

namespace lumra {

// The parts of the system's network state that reachability is computed from.
struct LinuxNetworkState {
  struct Address {
    int family = AF_UNSPEC;  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const Address&) const = default;
  };
  struct Interface {
    std::string name;
    bool up = false;  // IFF_UP and IFF_RUNNING
    bool loopback = false;
    Address address;
    Address netmask;
  };

  bool defaultRoute = false;  // an IPv4 or IPv6 default route that is up and not a reject route
  std::vector<Interface> interfaces;
};

// Reachability flags from the Linux network state:
// - the zero address (the default route): Reachable when a default route exists;
// - a link-local IPv4 address (169.254/16, the local Wi-Fi network): Reachable and IsDirect when
//   a non-loopback interface is up with an IPv4 address;
// - a loopback address or an address of this machine: Reachable, IsLocalAddress and IsDirect;
// - an address inside the subnet of an interface that is up: Reachable and IsDirect;
// - any other address: Reachable when a default route exists;
// - a host name: as its address when it is a numeric address, as loopback for "localhost", and
//   otherwise Reachable when a default route exists. Names are not looked up: a lookup could
//   block the asking thread for seconds, and a name that fails to resolve is the request's
//   error to report anyway.
// IsWWAN is never set: Linux has no cellular interface to report. Changes are watched through a
// rtnetlink socket (links, addresses, routes) on a thread of the provider's own, started with the
// first observer; without rtnetlink there are no change notices.
class LinuxReachabilityProvider final : public SCNetworkReachabilityProvider {
 public:
  LinuxReachabilityProvider() = default;
  // Stops the watcher thread.
  ~LinuxReachabilityProvider() override;

  bool flagsForTarget(const SCNetworkReachabilityTarget& target,
                      SCNetworkReachabilityFlags* flags) override;
  int addChangeObserver(std::function<void()> onChange) override;
  void removeChangeObserver(int token) override;

  // The state now, from /proc/net/route, /proc/net/ipv6_route and the interface list; nullopt
  // when the interface list cannot be read.
  static std::optional<LinuxNetworkState> ReadNetworkState();
  // True when a route table (the text of /proc/net/route or /proc/net/ipv6_route) holds a
  // default route that is up and not a reject route.
  static bool HasDefaultRoute(std::string_view ipv4RouteTable, std::string_view ipv6RouteTable);
  // The flags of target in state (the rules above).
  static SCNetworkReachabilityFlags FlagsForTarget(const SCNetworkReachabilityTarget& target,
                                                   const LinuxNetworkState& state);

 private:
  void watch(int netlinkFd, int stopFd);
  void notifyObservers();

  std::mutex mutex_;
  std::map<int, std::function<void()>> observers_;
  int nextToken_ = 1;
  std::thread watcher_;
  int stopFd_ = -1;
};

}  // namespace lumra
