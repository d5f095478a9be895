#pragma once

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SystemConfiguration/SCNetworkReachabilityProvider.h"

namespace lumra {

class NSRunLoop;

// Called on the run loop a target is scheduled on, with the new flags, each time they change.
using SCNetworkReachabilityCallBack = std::function<void(SCNetworkReachabilityFlags flags)>;

// A reachability target (SCNetworkReachabilityRef): a host name or an address whose flags are
// read from the provider that was in force when the target was made. Scheduled on a run loop,
// it calls its callback there whenever the provider reports a change that altered its flags.
// Methods may be called from any thread.
class SCNetworkReachability {
 public:
  SCNetworkReachability(SCNetworkReachabilityTarget target,
                        std::shared_ptr<SCNetworkReachabilityProvider> provider);
  // Unschedules the target; a change notice already queued on the loop is dropped.
  ~SCNetworkReachability();
  SCNetworkReachability(const SCNetworkReachability&) = delete;
  SCNetworkReachability& operator=(const SCNetworkReachability&) = delete;

  const SCNetworkReachabilityTarget& target() const { return target_; }

  // The current flags; false when they cannot be read.
  bool getFlags(SCNetworkReachabilityFlags* flags) const;
  // Sets (or, with an empty function, clears) the change callback.
  bool setCallback(SCNetworkReachabilityCallBack callback);
  // Starts watching for changes, delivered on loop while it runs in mode. A target is scheduled
  // on one loop at a time (in any number of modes); another loop is refused.
  bool scheduleWithRunLoop(const std::shared_ptr<NSRunLoop>& loop, const std::string& mode);
  // Stops delivery in mode; the watch ends once no mode is left. False when the target was not
  // scheduled there.
  bool unscheduleFromRunLoop(const std::shared_ptr<NSRunLoop>& loop, const std::string& mode);

 private:
  struct Watch;

  const SCNetworkReachabilityTarget target_;
  const std::shared_ptr<SCNetworkReachabilityProvider> provider_;
  // Shared with the change notices in flight, which hold it weakly.
  std::shared_ptr<Watch> watch_;
};

using SCNetworkReachabilityRef = std::shared_ptr<SCNetworkReachability>;

// A target for a host name (its UTF-8 text); nullptr for an empty name.
SCNetworkReachabilityRef SCNetworkReachabilityCreateWithName(const std::string& nodename);
// A target for an IPv4 or IPv6 socket address; nullptr for another family.
SCNetworkReachabilityRef SCNetworkReachabilityCreateWithAddress(const sockaddr* address);
bool SCNetworkReachabilityGetFlags(const SCNetworkReachabilityRef& target,
                                   SCNetworkReachabilityFlags* flags);
bool SCNetworkReachabilitySetCallback(const SCNetworkReachabilityRef& target,
                                      SCNetworkReachabilityCallBack callback);
bool SCNetworkReachabilityScheduleWithRunLoop(const SCNetworkReachabilityRef& target,
                                              const std::shared_ptr<NSRunLoop>& loop,
                                              const std::string& mode);
bool SCNetworkReachabilityUnscheduleFromRunLoop(const SCNetworkReachabilityRef& target,
                                                const std::shared_ptr<NSRunLoop>& loop,
                                                const std::string& mode);

}  // namespace lumra
