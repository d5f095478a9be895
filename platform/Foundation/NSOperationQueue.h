#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Foundation/NSOperation.h"

namespace lumra {

// No fixed width: as many operations at once as are ready (bounded by the worker pool).
inline constexpr int NSOperationQueueDefaultMaxConcurrentOperationCount = -1;

// Runs operations (NSOperationQueue): it starts ready operations, highest queue priority first and
// in the order they were added among equals, while fewer than maxConcurrentOperationCount are
// running. start() runs on a worker thread (on the main thread's run loop, common modes, for
// mainQueue()). An operation holds its slot until it is finished, so a concurrent operation keeps
// it after start() returned. Methods may be called from any thread.
class NSOperationQueue {
 public:
  NSOperationQueue();
  ~NSOperationQueue();
  NSOperationQueue(const NSOperationQueue&) = delete;
  NSOperationQueue& operator=(const NSOperationQueue&) = delete;

  // The queue whose operations run on the main thread, one at a time.
  static NSOperationQueue& mainQueue();

  // Takes `operation`. Throws std::logic_error when it is in a queue already, executing or
  // finished.
  void addOperation(const std::shared_ptr<NSOperation>& operation);
  // Wraps `block` in an NSBlockOperation and adds it.
  void addOperationWithBlock(std::function<void()> block);

  // The operations added and not yet finished, in the order they were added.
  std::vector<std::shared_ptr<NSOperation>> operations() const;
  std::size_t operationCount() const;

  int maxConcurrentOperationCount() const;
  // Takes effect at once: a higher width starts waiting operations now; a lower one lets running
  // operations finish.
  void setMaxConcurrentOperationCount(int count);

  bool isSuspended() const;
  // A suspended queue starts nothing; running operations go on.
  void setSuspended(bool suspended);

  // Cancels every operation in the queue.
  void cancelAllOperations();
  // Blocks until the queue is empty. Never call it from one of its operations.
  void waitUntilAllOperationsAreFinished();

 private:
  struct State;
  struct MainTag {
    explicit MainTag() = default;
  };

 public:
  // The main queue's constructor; use mainQueue().
  explicit NSOperationQueue(MainTag);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumra
