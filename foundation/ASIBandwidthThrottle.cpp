/*
 * Keeps the shared bandwidth ledger behind one mutex: requests add the bytes they move,
 * measureBandwidthUsage closes each one-second period into a short history and sets a wake-up time
 * when a period overspent, and performThrottling turns that into sleep or wake for a stream. A
 * second mutex guards the reachability monitor and its observer, so watching can start or stop
 * without touching the counters. The methods here take the two locks one after the other, never
 * nested.
 */
#include "foundation/ASIBandwidthThrottle.h"

#include <numeric>

#include "foundation/Reachability.h"
#include "platform/Foundation/NSNotificationCenter.h"

namespace lumra {

// Built on the first call; C++ makes that initialisation thread-safe.
ASIBandwidthThrottle& ASIBandwidthThrottle::shared() {
  static NoDestructor<ASIBandwidthThrottle> throttle;
  return *throttle;
}

unsigned long ASIBandwidthThrottle::maxBandwidthPerSecond() {
  std::lock_guard lock(mutex_);
  return maxBandwidth_;
}

void ASIBandwidthThrottle::setMaxBandwidthPerSecond(unsigned long bytes) {
  std::lock_guard lock(mutex_);
  maxBandwidth_ = bytes;
}

bool ASIBandwidthThrottle::isBandwidthThrottled() {
  std::lock_guard lock(mutex_);
  return isThrottledLocked();
}

// Caller holds mutex_. Example: a WWAN-only limit of 14800 while on Wi-Fi leaves throttledByWWAN_
// false and wwanOnly_ true, so nothing is throttled.
bool ASIBandwidthThrottle::isThrottledLocked() const {
  return throttledByWWAN_ || (!wwanOnly_ && maxBandwidth_ > 0);
}

void ASIBandwidthThrottle::incrementBandwidthUsedInLastSecond(unsigned long bytes) {
  std::lock_guard lock(mutex_);
  usedThisPeriod_ += bytes;
}

unsigned long ASIBandwidthThrottle::averageBandwidthUsedPerSecond() {
  std::lock_guard lock(mutex_);
  return average_;
}

void ASIBandwidthThrottle::measureBandwidthUsage() {
  std::lock_guard lock(mutex_);
  // Closing an ended period zeroes its count, so the overspend check below only fires inside a
  // period still running.
  if (!measurementDate_ || *measurementDate_ <= Date::now()) recordBandwidthUsageLocked();
  // A limit of 0 cannot be overspent; the check also keeps the division defined.
  if (isThrottledLocked() && maxBandwidth_ > 0 && usedThisPeriod_ > maxBandwidth_) {
    // Example: limit 1000, 1500 used → excess 500 → streams sleep until 0.5 s after the period's
    // end.
    const double excess = static_cast<double>(usedThisPeriod_ - maxBandwidth_);
    wakeUpTime_ = measurementDate_->addingTimeInterval(excess / static_cast<double>(maxBandwidth_));
  }
}

void ASIBandwidthThrottle::recordBandwidthUsage() {
  std::lock_guard lock(mutex_);
  recordBandwidthUsageLocked();
}

void ASIBandwidthThrottle::recordBandwidthUsageLocked() {
  const Date now = Date::now();
  // An idle period empties the history, so the average drops straight to 0.
  if (usedThisPeriod_ == 0) {
    usageHistory_.clear();
  } else {
    // Negative once the period has ended: one entry goes for each second or part of one since.
    TimeInterval interval =
        measurementDate_ ? measurementDate_->secondsSince1970 - now.secondsSince1970 : 0;
    // Example: the period ended 2.3 s ago → interval −2.3 → three entries go (−1.3, −0.3, 0.7).
    // The size test keeps at most five before the push, so at most six after it.
    while ((interval < 0 || usageHistory_.size() > kMaxHistory - 1) && !usageHistory_.empty()) {
      usageHistory_.pop_front();
      interval += 1;
    }
  }
  usageHistory_.push_back(usedThisPeriod_);
  measurementDate_ = now.addingTimeInterval(1);
  usedThisPeriod_ = 0;
  const std::uint64_t sum =
      std::accumulate(usageHistory_.begin(), usageHistory_.end(), std::uint64_t{0});
  // The history holds at least the entry just pushed, so the division never sees 0.
  average_ = static_cast<unsigned long>(sum / usageHistory_.size());
}

unsigned long ASIBandwidthThrottle::maxUploadReadLength() {
  std::lock_guard lock(mutex_);
  // Example: limit 1000, 900 used → 250 would pass the limit, so 100; with 1100 used → −100,
  // clamped to 0.
  std::int64_t toRead = static_cast<std::int64_t>(maxBandwidth_ / 4);
  if (maxBandwidth_ > 0 && usedThisPeriod_ + static_cast<std::uint64_t>(toRead) > maxBandwidth_) {
    toRead = static_cast<std::int64_t>(maxBandwidth_) - static_cast<std::int64_t>(usedThisPeriod_);
    if (toRead < 0) toRead = 0;
  }
  // Sets the wake-up time to the period's end, or clears it when there is no period yet.
  if (toRead == 0 || !measurementDate_ || *measurementDate_ <= Date::now()) {
    wakeUpTime_ = measurementDate_;
  }
  return static_cast<unsigned long>(toRead);
}

std::size_t ASIBandwidthThrottle::responseReadLength(std::size_t bufferSize) {
  std::lock_guard lock(mutex_);
  if (maxBandwidth_ == 0) return bufferSize;
  // Example: limit 1000, 200 used → 800 left → reads of at most 200 from a 16384-byte buffer; with
  // 2 left → 0, raised to 1.
  const std::int64_t allowance =
      static_cast<std::int64_t>(maxBandwidth_) - static_cast<std::int64_t>(usedThisPeriod_);
  std::size_t length = bufferSize;
  if (allowance < 0) {
    length = 1;
  } else if (static_cast<std::uint64_t>(allowance / 4) < bufferSize) {
    length = static_cast<std::size_t>(allowance / 4);
  }
  return length < 1 ? 1 : length;
}

std::optional<Date> ASIBandwidthThrottle::wakeUpTime() {
  std::lock_guard lock(mutex_);
  return wakeUpTime_;
}

ASIThrottleAction ASIBandwidthThrottle::performThrottling() {
  // Called before the lock is taken: measureBandwidthUsage locks mutex_ itself, and std::mutex is
  // not recursive.
  measureBandwidthUsage();
  std::lock_guard lock(mutex_);
  if (!isThrottledLocked()) return ASIThrottleAction::kWake;
  if (!wakeUpTime_) return ASIThrottleAction::kNone;
  return *wakeUpTime_ > Date::now() ? ASIThrottleAction::kSleep : ASIThrottleAction::kWake;
}

void ASIBandwidthThrottle::setShouldThrottleBandwidthForWWAN(bool throttle) {
  if (throttle) {
    throttleBandwidthForWWANUsingLimit(kWWANBandwidthLimit);
    return;
  }
  // Stops the notices under watchMutex_ alone, then clears the limit under mutex_.
  unsubscribeFromNetworkReachabilityNotifications();
  std::lock_guard lock(mutex_);
  maxBandwidth_ = 0;
  wwanOnly_ = false;
  throttledByWWAN_ = false;
}

void ASIBandwidthThrottle::throttleBandwidthForWWANUsingLimit(unsigned long limit) {
  {
    std::lock_guard lock(mutex_);
    wwanOnly_ = true;
    maxBandwidth_ = limit;
  }
  registerForNetworkReachabilityNotifications();
  reachabilityChanged();
}

bool ASIBandwidthThrottle::isNetworkReachableViaWWAN() {
  // A fresh monitor is asked each time; none counts as not WWAN.
  std::shared_ptr<Reachability> monitor = Reachability::reachabilityForInternetConnection();
  return monitor && monitor->currentReachabilityStatus() == ReachableViaWWAN;
}

void ASIBandwidthThrottle::reachabilityChanged() {
  std::lock_guard lock(mutex_);
  // A notice still on its way after the WWAN limit was lifted must not bring it back.
  throttledByWWAN_ = wwanOnly_ && isNetworkReachableViaWWAN();
}

void ASIBandwidthThrottle::registerForNetworkReachabilityNotifications() {
  std::lock_guard lock(watchMutex_);
  // Repeat calls reuse the monitor and the observer, so a second WWAN limit adds no second
  // observer.
  if (!monitor_) {
    monitor_ = Reachability::reachabilityForInternetConnection();
    if (monitor_) monitor_->startNotifier();
  }
  if (!observing_) {
    NSNotificationCenter::defaultCenter().addObserver(
        this, [this](const NSNotification&) { reachabilityChanged(); },
        kReachabilityChangedNotification, nullptr);
    observing_ = true;
  }
}

void ASIBandwidthThrottle::unsubscribeFromNetworkReachabilityNotifications() {
  std::shared_ptr<Reachability> monitor;
  {
    std::lock_guard lock(watchMutex_);
    if (observing_) NSNotificationCenter::defaultCenter().removeObserver(this);
    observing_ = false;
    monitor = std::move(monitor_);
  }
  // Released outside the lock: its notifier comes off the loop it was started on.
  monitor.reset();
}

void ASIBandwidthThrottle::resetForTesting() {
  unsubscribeFromNetworkReachabilityNotifications();
  std::lock_guard lock(mutex_);
  maxBandwidth_ = 0;
  wwanOnly_ = false;
  throttledByWWAN_ = false;
  usedThisPeriod_ = 0;
  measurementDate_.reset();
  usageHistory_.clear();
  average_ = 0;
  wakeUpTime_.reset();
}

}  // namespace lumra
