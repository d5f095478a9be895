#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumra {

// The platform's reachability flag bits, with its values.
using SCNetworkReachabilityFlags = std::uint32_t;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsTransientConnection = 1u
                                                                                             << 0;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsReachable = 1u << 1;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsConnectionRequired = 1u << 2;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsConnectionOnTraffic = 1u
                                                                                             << 3;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsInterventionRequired = 1u
                                                                                              << 4;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsConnectionOnDemand = 1u << 5;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsIsLocalAddress = 1u << 16;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsIsDirect = 1u << 17;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsIsWWAN = 1u << 18;

// What a reachability target watches: a host name, or an IPv4 or IPv6 address (the zero
// address stands for the default route).
struct SCNetworkReachabilityTarget {
  std::optional<std::string> name;
  sockaddr_storage address{};  // family AF_UNSPEC for a name

  // The name, or the address in numeric form ("0.0.0.0", "169.254.0.0", "::1").
  std::string description() const;
};

// Where reachability flags come from: the system's network state, or a test's own values. The
// platform boundary of the reachability service, swappable in tests.
class SCNetworkReachabilityProvider {
 public:
  virtual ~SCNetworkReachabilityProvider() = default;

  // The current flags of target; false when they cannot be read.
  virtual bool flagsForTarget(const SCNetworkReachabilityTarget& target,
                              SCNetworkReachabilityFlags* flags) = 0;

  // Calls onChange, on any thread, each time the flags of some target may have changed, until
  // the returned token is removed. onChange must be quick and must not add or remove observers.
  virtual int addChangeObserver(std::function<void()> onChange) = 0;
  virtual void removeChangeObserver(int token) = 0;

  // The provider that new targets use: the system's unless a test installed another.
  static std::shared_ptr<SCNetworkReachabilityProvider> shared();
  // Test hook: installs a provider for targets created afterwards (nullptr restores the
  // system's).
  static void setShared(std::shared_ptr<SCNetworkReachabilityProvider> provider);
};

}  // namespace lumra
