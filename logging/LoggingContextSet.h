#pragma once

#include <mutex>
#include <set>
#include <vector>

namespace lumra {

// A set of logging contexts that formatters on logger queues read while the application changes
// it; every operation holds the set's lock.
class LoggingContextSet {
 public:
  void addToSet(int loggingContext);
  void removeFromSet(int loggingContext);
  // The members, in ascending order.
  std::vector<int> currentSet() const;
  bool isInSet(int loggingContext) const;

 private:
  mutable std::mutex lock_;
  std::set<int> set_;  // guarded by lock_
};

}  // namespace lumra
