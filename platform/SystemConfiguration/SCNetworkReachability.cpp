/*
 * Implements reachability targets on top of a provider. Each target pairs its fixed target and
 * provider with a shared Watch holding the callback, run loop, modes, observer token and last
 * delivered flags. Scheduling registers one provider observer. Each notice, arriving on the
 * provider's thread, queues a delivery on the loop, which rereads the flags and calls the callback
 * only when they differ. Notices and deliveries hold the Watch weakly and check its mode list, so
 * they do nothing once the target is gone or fully unscheduled. The Watch mutex guards all of its
 * mutable fields.
 */
#include "platform/SystemConfiguration/SCNetworkReachability.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "platform/Foundation/NSRunLoop.h"

namespace lumra {

// What a scheduled target shares with the change notices in flight. Notices hold it weakly, so
// one that arrives after the target is gone does nothing.
struct SCNetworkReachability::Watch {
  Watch(SCNetworkReachabilityTarget target, std::shared_ptr<SCNetworkReachabilityProvider> provider)
      : target(std::move(target)), provider(std::move(provider)) {}

  // On the loop's thread: reads the flags and calls the callback when they changed since the
  // last delivery (or since scheduling).
  static void deliver(const std::weak_ptr<Watch>& weak) {
    std::shared_ptr<Watch> watch = weak.lock();
    if (!watch) return;
    SCNetworkReachabilityFlags flags = 0;
    // A failed read counts as flags 0, so losing the state reports unreachable once.
    if (!watch->provider->flagsForTarget(watch->target, &flags)) flags = 0;
    SCNetworkReachabilityCallBack callback;
    {
      std::lock_guard lock(watch->mutex);
      // Checked again at delivery: the modes may have emptied since the notice was queued, and
      // equal flags mean the change did not touch this target.
      if (watch->modes.empty() || flags == watch->lastFlags) return;
      watch->lastFlags = flags;
      // The callback is copied and then called outside the lock, so it may call setCallback or
      // unschedule without deadlocking on this non-recursive mutex.
      callback = watch->callback;
    }
    if (callback) callback(flags);
  }

  // On the provider's thread: queues a delivery on the loop, in the scheduled modes.
  static void changed(const std::weak_ptr<Watch>& weak) {
    std::shared_ptr<Watch> watch = weak.lock();
    if (!watch) return;
    std::shared_ptr<NSRunLoop> loop;
    std::vector<std::string> modes;
    {
      std::lock_guard lock(watch->mutex);
      loop = watch->loop.lock();
      modes = watch->modes;
    }
    if (!loop || modes.empty()) return;
    // Only the weak pointer is captured, so a queued block does not keep the Watch alive.
    loop->performInModes(std::move(modes), [weak] { deliver(weak); });
  }

  const SCNetworkReachabilityTarget target;
  const std::shared_ptr<SCNetworkReachabilityProvider> provider;

  std::mutex mutex;
  SCNetworkReachabilityCallBack callback;
  std::weak_ptr<NSRunLoop> loop;
  std::vector<std::string> modes;
  // 0 means no provider observer is registered.
  int observerToken = 0;
  // Read as a baseline at scheduling, so the first callback comes only on a real change.
  SCNetworkReachabilityFlags lastFlags = 0;
};

SCNetworkReachability::SCNetworkReachability(
    SCNetworkReachabilityTarget target, std::shared_ptr<SCNetworkReachabilityProvider> provider)
    : target_(target), provider_(provider), watch_(std::make_shared<Watch>(target, provider)) {}

// Removing the observer and clearing the modes under the Watch mutex makes any delivery still
// queued return at its modes check, even when a notice still holds the Watch.
SCNetworkReachability::~SCNetworkReachability() {
  std::lock_guard lock(watch_->mutex);
  if (watch_->observerToken) provider_->removeChangeObserver(watch_->observerToken);
  watch_->modes.clear();
}

bool SCNetworkReachability::getFlags(SCNetworkReachabilityFlags* flags) const {
  SCNetworkReachabilityFlags read = 0;
  if (!provider_->flagsForTarget(target_, &read)) return false;
  *flags = read;
  return true;
}

bool SCNetworkReachability::setCallback(SCNetworkReachabilityCallBack callback) {
  std::lock_guard lock(watch_->mutex);
  watch_->callback = std::move(callback);
  return true;
}

bool SCNetworkReachability::scheduleWithRunLoop(const std::shared_ptr<NSRunLoop>& loop,
                                                const std::string& mode) {
  if (!loop) return false;
  std::lock_guard lock(watch_->mutex);
  // Refuses a second loop while any mode is scheduled; because the loop is held weakly, a loop
  // that has gone away also leads to refusal here.
  if (!watch_->modes.empty() && watch_->loop.lock() != loop) return false;
  // Scheduling the same mode again succeeds and changes nothing.
  if (std::find(watch_->modes.begin(), watch_->modes.end(), mode) != watch_->modes.end()) {
    return true;
  }
  watch_->loop = loop;
  watch_->modes.push_back(mode);
  // Only the first mode reads the baseline and registers with the provider; later modes reuse that
  // observer.
  if (!watch_->observerToken) {
    if (!provider_->flagsForTarget(target_, &watch_->lastFlags)) watch_->lastFlags = 0;
    watch_->observerToken = provider_->addChangeObserver(
        [weak = std::weak_ptr<Watch>(watch_)] { Watch::changed(weak); });
  }
  return true;
}

bool SCNetworkReachability::unscheduleFromRunLoop(const std::shared_ptr<NSRunLoop>& loop,
                                                  const std::string& mode) {
  std::lock_guard lock(watch_->mutex);
  auto it = std::find(watch_->modes.begin(), watch_->modes.end(), mode);
  // A null or different loop, or a mode not scheduled, gives false and changes nothing.
  if (!loop || watch_->loop.lock() != loop || it == watch_->modes.end()) return false;
  watch_->modes.erase(it);
  // With the last mode gone, the observer is removed and the loop forgotten, so a later schedule
  // may choose another loop and reads a new baseline.
  if (watch_->modes.empty()) {
    provider_->removeChangeObserver(watch_->observerToken);
    watch_->observerToken = 0;
    watch_->loop.reset();
  }
  return true;
}

SCNetworkReachabilityRef SCNetworkReachabilityCreateWithName(const std::string& nodename) {
  if (nodename.empty()) return nullptr;
  SCNetworkReachabilityTarget target;
  target.name = nodename;
  return std::make_shared<SCNetworkReachability>(std::move(target),
                                                 SCNetworkReachabilityProvider::shared());
}

SCNetworkReachabilityRef SCNetworkReachabilityCreateWithAddress(const sockaddr* address) {
  if (!address) return nullptr;
  SCNetworkReachabilityTarget target;
  // Only the size of the family's sockaddr is copied; the rest of the storage stays zero.
  if (address->sa_family == AF_INET) {
    std::memcpy(&target.address, address, sizeof(sockaddr_in));
  } else if (address->sa_family == AF_INET6) {
    std::memcpy(&target.address, address, sizeof(sockaddr_in6));
  } else {
    return nullptr;
  }
  return std::make_shared<SCNetworkReachability>(std::move(target),
                                                 SCNetworkReachabilityProvider::shared());
}

bool SCNetworkReachabilityGetFlags(const SCNetworkReachabilityRef& target,
                                   SCNetworkReachabilityFlags* flags) {
  // A null target or null flags pointer gives false.
  return target && flags && target->getFlags(flags);
}

bool SCNetworkReachabilitySetCallback(const SCNetworkReachabilityRef& target,
                                      SCNetworkReachabilityCallBack callback) {
  return target && target->setCallback(std::move(callback));
}

bool SCNetworkReachabilityScheduleWithRunLoop(const SCNetworkReachabilityRef& target,
                                              const std::shared_ptr<NSRunLoop>& loop,
                                              const std::string& mode) {
  return target && target->scheduleWithRunLoop(loop, mode);
}

bool SCNetworkReachabilityUnscheduleFromRunLoop(const SCNetworkReachabilityRef& target,
                                                const std::shared_ptr<NSRunLoop>& loop,
                                                const std::string& mode) {
  return target && target->unscheduleFromRunLoop(loop, mode);
}

}  // namespace lumra
