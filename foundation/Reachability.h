#pragma once

#include <netinet/in.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/SystemConfiguration/SCNetworkReachability.h"

namespace lumra {

class NSRunLoop;

// How the network is reachable; the usage line and the request report write it as "no", "3g"
// and "wifi".
enum ReachabilityStatus : int {
  NotReachable = 0,
  ReachableViaWWAN = 1,
  ReachableViaWiFi = 2,
};

// Posted, with the monitor as its object, on the run loop where a monitor's notifier was
// started, each time the monitor's flags change.
inline constexpr const char* kReachabilityChangedNotification =
    "NetworkReachabilityChangedNotification";

// Tells whether a host, an address, the internet (the default route) or the local Wi-Fi network
// (link-local 169.254.0.0) can be reached, and whether over Wi-Fi or WWAN. Every query reads the
// flags afresh, from any thread. Flags that cannot be read count as not reachable.
class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  static constexpr const char* kInternetConnectionKey = "InternetConnection";
  static constexpr const char* kLocalWiFiConnectionKey = "LocalWiFiConnection";

  // Takes over the target.
  explicit Reachability(SCNetworkReachabilityRef reachabilityRef);
  // Stops the notifier.
  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // A monitor of the host name, keyed by it; nullptr when no target can be made.
  static std::shared_ptr<Reachability> reachabilityWithHostName(const std::string& hostName);
  // A monitor of the IPv4 address, keyed by makeAddressKey of it; nullptr when no target can be
  // made.
  static std::shared_ptr<Reachability> reachabilityWithAddress(const sockaddr_in& hostAddress);
  // "a.b.c.d" from the address's four bytes in storage (network) order.
  static std::string makeAddressKey(in_addr_t address);
  // A monitor of the zero address (the default route), key "InternetConnection".
  static std::shared_ptr<Reachability> reachabilityForInternetConnection();
  // A monitor of 169.254.0.0 (the local Wi-Fi network), key "LocalWiFiConnection".
  static std::shared_ptr<Reachability> reachabilityForLocalWiFi();

  // The status of flags for this monitor: a local-Wi-Fi monitor answers Wi-Fi only for direct
  // reachability; other monitors tell WWAN, Wi-Fi (reachable without a connection still to be
  // made, or with one made on demand) and not reachable apart.
  ReachabilityStatus networkStatusForFlags(SCNetworkReachabilityFlags flags) const;
  ReachabilityStatus currentReachabilityStatus() const;
  // The flags now, or 0 when they cannot be read.
  SCNetworkReachabilityFlags reachabilityFlags() const;

  bool isReachable() const;
  bool isReachableViaWWAN() const;
  bool isReachableViaWiFi() const;
  bool isConnectionRequired() const;
  bool connectionRequired() const;
  bool isConnectionOnDemand() const;
  bool isInterventionRequired() const;

  // Starts posting kReachabilityChangedNotification on the calling thread's run loop (default
  // mode) when the flags change. True when the callback was set and the target scheduled. Only a
  // monitor owned by a shared_ptr (as the factories make them) posts.
  bool startNotifier();
  // Stops the notifier, on whichever thread it was started.
  void stopNotifier();

  // True when both monitors have the same key.
  bool isEqual(const Reachability& other) const;

  std::string key() const;
  void setKey(std::string key);

  const SCNetworkReachabilityRef& reachabilityRef() const { return reachabilityRef_; }

 private:
  bool readFlags(SCNetworkReachabilityFlags* flags) const;

  const SCNetworkReachabilityRef reachabilityRef_;
  mutable std::mutex mutex_;
  std::string key_;
  std::weak_ptr<NSRunLoop> notifierLoop_;
};

}  // namespace lumra
