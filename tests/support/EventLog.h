#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumra::test {

// The events a fake delegate or observer saw, in order; safe to add to from any thread while a
// test reads them.
class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace lumra::test
