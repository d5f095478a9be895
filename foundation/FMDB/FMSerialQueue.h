#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lumra {

// The private serial work queue of a database queue or pool: one piece of work at a time, run
// synchronously on the caller's thread. Work that dispatches onto the queue running it would
// wait for itself; that is refused with an exception instead of hanging.
class FMSerialQueue {
 public:
  explicit FMSerialQueue(std::string label) : label_(std::move(label)) {}
  FMSerialQueue(const FMSerialQueue&) = delete;
  FMSerialQueue& operator=(const FMSerialQueue&) = delete;

  const std::string& label() const { return label_; }
  // Runs work once no other work runs on this queue and waits for it; exceptions pass through.
  // Throws std::logic_error when called from work running on this queue.
  void sync(const std::function<void()>& work);

 private:
  const std::string label_;
  std::mutex mutex_;
  // The thread whose work runs now; work always runs on its caller's thread, so a nested call
  // from that work shows up as the same thread.
  std::atomic<std::thread::id> runningOn_{};
};

}  // namespace lumra
