#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <stdexcept>

namespace lumra {

// The slot and wait-list rules of the picture request queue, with no I/O: at most
// kTTMaxConcurrentLoads loaders connect at once, others wait first-in first-out. The queue asks
// it what to do and tells it what happened; Id names a loader.
//
// Suspension is leaky on purpose: while suspended new loaders wait and no re-check is scheduled,
// but a refill (after a slot is released) still starts waiting loaders.
template <class Id>
class TTRequestSlots {
 public:
  static constexpr int kMaxConcurrentLoads = 5;

  int totalLoading() const { return totalLoading_; }
  bool suspended() const { return suspended_; }
  const std::deque<Id>& waiting() const { return waiting_; }
  bool recheckPending() const { return recheckPending_; }

  // A new loader: true when it may connect now (its slot is then taken), false when it was put
  // at the end of the wait list.
  bool admit(const Id& id) {
    if (suspended_ || totalLoading_ >= kMaxConcurrentLoads) {
      waiting_.push_back(id);
      return false;
    }
    ++totalLoading_;
    return true;
  }

  // A connected loader ended (loaded, not modified, failed, cancelled while connected).
  void release() {
    if (totalLoading_ <= 0) throw std::logic_error("slot released twice");
    --totalLoading_;
  }

  // A waiting loader went away (all its requests were cancelled).
  void forget(const Id& id) { std::erase(waiting_, id); }

  // One refill pass: call beginRefill, then take loaders with nextToExecute until it gives none;
  // a loader that connects calls didConnect, one answered from the cache does not. endRefill
  // then says whether to schedule a re-check.
  void beginRefill() {
    recheckPending_ = false;
    passes_ = 0;
  }
  std::optional<Id> nextToExecute() {
    if (passes_ >= kMaxConcurrentLoads || totalLoading_ >= kMaxConcurrentLoads ||
        waiting_.empty()) {
      return std::nullopt;
    }
    ++passes_;
    Id next = waiting_.front();
    waiting_.pop_front();
    return next;
  }
  void didConnect() { ++totalLoading_; }
  // True when a re-check must be scheduled now (loaders wait, not suspended, none pending).
  bool endRefill() {
    if (waiting_.empty() || suspended_ || recheckPending_) return false;
    recheckPending_ = true;
    return true;
  }

  // Suspending cancels a pending re-check; the caller refills right after resuming.
  void setSuspended(bool suspended) {
    suspended_ = suspended;
    if (suspended) recheckPending_ = false;
  }

 private:
  int totalLoading_ = 0;
  int passes_ = 0;
  bool suspended_ = false;
  bool recheckPending_ = false;
  std::deque<Id> waiting_;
};

}  // namespace lumra
