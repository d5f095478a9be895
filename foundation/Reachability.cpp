/*
 * Wraps a reachability target in a shared monitor that the factories key by host name, dotted
 * address or a fixed name. Each query reads the flags afresh through readFlags and classifies them
 * with networkStatusForFlags, whose local Wi-Fi rule depends on the key. startNotifier ties a
 * weakly held callback and the calling thread's run loop to the target. stopNotifier, which the
 * destructor also calls, unschedules it from that loop; one mutex guards the key and the loop.
 */
#include "foundation/Reachability.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSRunLoop.h"

namespace lumra {

namespace {

// Replaces the dotted-address key that reachabilityWithAddress set, so these monitors carry fixed
// names; a nullptr monitor passes through.
std::shared_ptr<Reachability> MonitorOfAddress(in_addr_t address, std::string key) {
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  zero.sin_addr.s_addr = address;
  std::shared_ptr<Reachability> monitor = Reachability::reachabilityWithAddress(zero);
  if (monitor) monitor->setKey(std::move(key));
  return monitor;
}

}  // namespace

// The key stays empty until a factory sets it, so monitors built directly all compare equal under
// isEqual.
Reachability::Reachability(SCNetworkReachabilityRef reachabilityRef)
    : reachabilityRef_(std::move(reachabilityRef)) {}

Reachability::~Reachability() { stopNotifier(); }

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const std::string& hostName) {
  SCNetworkReachabilityRef ref = SCNetworkReachabilityCreateWithName(hostName);
  if (!ref) return nullptr;
  auto monitor = std::make_shared<Reachability>(std::move(ref));
  monitor->setKey(hostName);
  return monitor;
}

std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(
    const sockaddr_in& hostAddress) {
  SCNetworkReachabilityRef ref =
      SCNetworkReachabilityCreateWithAddress(reinterpret_cast<const sockaddr*>(&hostAddress));
  if (!ref) return nullptr;
  auto monitor = std::make_shared<Reachability>(std::move(ref));
  monitor->setKey(makeAddressKey(hostAddress.sin_addr.s_addr));
  return monitor;
}

std::string Reachability::makeAddressKey(in_addr_t address) {
  unsigned char bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  return MonitorOfAddress(htonl(INADDR_ANY), kInternetConnectionKey);
}

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
  // 169.254.0.0, the link-local network.
  return MonitorOfAddress(htonl(0xA9FE0000), kLocalWiFiConnectionKey);
}

// The key picks the branch, so setKey with kLocalWiFiConnectionKey makes any monitor judged as
// local Wi-Fi.
ReachabilityStatus Reachability::networkStatusForFlags(SCNetworkReachabilityFlags flags) const {
  if (!(flags & kSCNetworkReachabilityFlagsReachable)) return NotReachable;
  if (key() == kLocalWiFiConnectionKey) {
    return (flags & kSCNetworkReachabilityFlagsIsDirect) ? ReachableViaWiFi : NotReachable;
  }
  // Checked before the remaining flags, so a WWAN route is never reported as Wi-Fi.
  if (flags & kSCNetworkReachabilityFlagsIsWWAN) return ReachableViaWWAN;

  // Only the flags left after removing these three steer the tests below; Reachable|IsDirect alone
  // leaves 0 and gives Wi-Fi at the rest == 0 test.
  const SCNetworkReachabilityFlags rest =
      flags & ~(kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsLocalAddress |
                kSCNetworkReachabilityFlagsIsDirect);
  // A connection that would first have to be set up for a transient link.
  if (rest == (kSCNetworkReachabilityFlagsTransientConnection |
               kSCNetworkReachabilityFlagsConnectionRequired)) {
    // Only Reachable|TransientConnection|ConnectionRequired, with nothing else, lands here; adding
    // ConnectionOnDemand passes on to the transient test and gives Wi-Fi.
    return NotReachable;
  }
  if (flags & kSCNetworkReachabilityFlagsTransientConnection) return ReachableViaWiFi;
  if (rest == 0) return ReachableViaWiFi;
  if (flags & kSCNetworkReachabilityFlagsConnectionRequired) return ReachableViaWiFi;
  // Reached when another flag remains without a transient link or ConnectionRequired, for instance
  // Reachable|InterventionRequired.
  return NotReachable;
}

bool Reachability::readFlags(SCNetworkReachabilityFlags* flags) const {
  return SCNetworkReachabilityGetFlags(reachabilityRef_, flags);
}

ReachabilityStatus Reachability::currentReachabilityStatus() const {
  SCNetworkReachabilityFlags flags = 0;
  // Unreadable flags give NotReachable, the same answer as flags read as 0.
  return readFlags(&flags) ? networkStatusForFlags(flags) : NotReachable;
}

SCNetworkReachabilityFlags Reachability::reachabilityFlags() const {
  SCNetworkReachabilityFlags flags = 0;
  // A result of 0 does not tell unreadable flags from flags read as 0.
  return readFlags(&flags) ? flags : 0;
}

bool Reachability::isReachable() const {
  SCNetworkReachabilityFlags flags = 0;
  return readFlags(&flags) && networkStatusForFlags(flags) != NotReachable;
}

bool Reachability::isReachableViaWWAN() const {
  SCNetworkReachabilityFlags flags = 0;
  return readFlags(&flags) && networkStatusForFlags(flags) == ReachableViaWWAN;
}

bool Reachability::isReachableViaWiFi() const {
  SCNetworkReachabilityFlags flags = 0;
  return readFlags(&flags) && networkStatusForFlags(flags) == ReachableViaWiFi;
}

bool Reachability::isConnectionRequired() const {
  SCNetworkReachabilityFlags flags = 0;
  return readFlags(&flags) && (flags & kSCNetworkReachabilityFlagsConnectionRequired);
}

bool Reachability::connectionRequired() const { return isConnectionRequired(); }

bool Reachability::isConnectionOnDemand() const {
  SCNetworkReachabilityFlags flags = 0;
  return readFlags(&flags) && (flags & kSCNetworkReachabilityFlagsConnectionRequired) &&
         (flags & (kSCNetworkReachabilityFlagsConnectionOnTraffic |
                   kSCNetworkReachabilityFlagsConnectionOnDemand));
}

bool Reachability::isInterventionRequired() const {
  SCNetworkReachabilityFlags flags = 0;
  return readFlags(&flags) && (flags & kSCNetworkReachabilityFlagsConnectionRequired) &&
         (flags & kSCNetworkReachabilityFlagsInterventionRequired);
}

bool Reachability::startNotifier() {
  // The callback holds the monitor weakly: a change that arrives as the monitor goes away posts
  // nothing.
  std::weak_ptr<Reachability> weak = weak_from_this();
  bool callbackSet =
      SCNetworkReachabilitySetCallback(reachabilityRef_, [weak](SCNetworkReachabilityFlags) {
        if (std::shared_ptr<Reachability> self = weak.lock()) {
          NSNotificationCenter::defaultCenter().postNotificationName(
              kReachabilityChangedNotification, self.get());
        }
      });
  // Without a callback the target is not scheduled and notifierLoop_ keeps its earlier value.
  if (!callbackSet) return false;
  std::shared_ptr<NSRunLoop> loop = NSRunLoop::currentRunLoop();
  if (!SCNetworkReachabilityScheduleWithRunLoop(reachabilityRef_, loop, NSDefaultRunLoopMode)) {
    return false;
  }
  // The loop is recorded only after scheduling succeeds, and weakly, so once that run loop is gone
  // stopNotifier has nothing to unschedule.
  std::lock_guard lock(mutex_);
  notifierLoop_ = loop;
  return true;
}

void Reachability::stopNotifier() {
  std::shared_ptr<NSRunLoop> loop;
  {
    std::lock_guard lock(mutex_);
    // Taking and clearing under the lock means that, of two stops, including the destructor's,
    // only one finds the loop and unschedules.
    loop = notifierLoop_.lock();
    notifierLoop_.reset();
  }
  if (loop)
    SCNetworkReachabilityUnscheduleFromRunLoop(reachabilityRef_, loop, NSDefaultRunLoopMode);
}

bool Reachability::isEqual(const Reachability& other) const { return key() == other.key(); }

std::string Reachability::key() const {
  // Returns a copy made under the mutex, so a concurrent setKey is never seen half-written.
  std::lock_guard lock(mutex_);
  return key_;
}

void Reachability::setKey(std::string key) {
  std::lock_guard lock(mutex_);
  key_ = std::move(key);
}

}  // namespace lumra
