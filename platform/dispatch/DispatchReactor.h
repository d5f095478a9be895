#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/Foundation/Data.h"

namespace lumra {

// The one thread that waits for dispatch sources: descriptor readiness through asio's reactor and
// deadlines on Clock::shared() (dispatch_after, timer sources). It only notices events and hands
// work to queues; no user code runs on it.
class DispatchReactor {
 public:
  // The process-wide reactor; it lives until the process ends.
  static DispatchReactor& shared();

  // The io_context whose single thread is the reactor thread; post work here to touch
  // descriptors.
  asio::io_context& io() { return io_; }

  // Calls `fire` on the reactor thread once the shared clock's uptime reaches `deadlineUptime`
  // (seconds). `fire` must be quick. Returns an id for cancelTimer (never 0). Any thread.
  std::uint64_t scheduleTimer(TimeInterval deadlineUptime, std::function<void()> fire);
  // Drops a timer that has not fired yet. Any thread.
  void cancelTimer(std::uint64_t id);
  // How many timers wait to fire; each holds what its `fire` captured. Any thread.
  std::size_t pendingTimers();

  // Reactor thread only: the shared asio descriptor for `fd`, registered with the reactor on first
  // use and counted per user. Null (with `error` set) when the descriptor cannot be registered.
  std::shared_ptr<asio::posix::stream_descriptor> acquireDescriptor(int fd,
                                                                    asio::error_code& error);
  // Takes room for `count` descriptors at once, soon, on the reactor thread. asio keeps each
  // registered descriptor's bookkeeping for reuse once it goes; taken one at a time during a
  // crowd, between the crowd's other allocations, each piece pins a page of the heap after the
  // crowd has gone. Taken together beforehand they sit side by side. No more is taken than the
  // process may have descriptors open. Any thread.
  void reserveDescriptors(std::size_t count);
  // How many descriptors' room has been taken so far. Any thread.
  std::size_t reservedDescriptors() const { return reserved_; }
  // Reactor thread only: drops one use; the last one cancels pending waits and unregisters the
  // descriptor without closing it.
  void releaseDescriptor(int fd);

  DispatchReactor();
  DispatchReactor(const DispatchReactor&) = delete;
  DispatchReactor& operator=(const DispatchReactor&) = delete;

 private:
  struct Descriptor {
    std::shared_ptr<asio::posix::stream_descriptor> descriptor;
    int users = 0;
  };

  void runDueTimers();
  void rearm();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::steady_timer wake_;
  std::unordered_map<int, Descriptor> descriptors_;
  std::atomic<std::size_t> reserved_{0};  // written on the reactor thread only

  std::mutex mutex_;
  std::map<std::pair<TimeInterval, std::uint64_t>, std::function<void()>> timers_;
  std::unordered_map<std::uint64_t, TimeInterval> deadlines_;
  std::uint64_t nextTimerId_ = 1;
};

}  // namespace lumra
