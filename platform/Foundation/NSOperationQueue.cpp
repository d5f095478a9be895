/*
 * Runs operations either on worker-pool threads or, for the main queue, on the main run loop. A
 * shared State holds the entries in insertion order, the running count and the limits. Every
 * change of a queued operation reaches State through a state observer, which removes finished
 * entries and calls pump. pump picks ready operations by priority while slots are free and
 * launches them after unlocking. The public methods lock the State, edit it and pump again.
 */
#include "platform/Foundation/NSOperationQueue.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Foundation/NSBlockOperation.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/dispatch/DispatchWorkerPool.h"

namespace lumra {

struct NSOperationQueue::State : std::enable_shared_from_this<State> {
  struct Entry {
    std::shared_ptr<NSOperation> operation;
    int observerToken;
    // Set when pump picked the entry, so the entry counts toward running; cleared again by unpick.
    bool started;
  };

  explicit State(bool onMainThread) : onMainThread(onMainThread) {}

  // Starts ready operations while there are free slots.
  void pump() {
    std::vector<std::shared_ptr<NSOperation>> toStart;
    {
      std::lock_guard lock(mutex);
      // A negative limit means no limit. Suspension only stops new launches, not running
      // operations.
      while (!suspended && (maxConcurrent < 0 || running < maxConcurrent)) {
        Entry* best = nullptr;
        // Only a placeholder: the first candidate is always taken through !best, so negative
        // priorities still compete correctly.
        int bestPriority = 0;
        for (Entry& e : entries) {
          if (e.started || e.operation->isExecuting() || !e.operation->isReady()) continue;
          // Example: ready A (Normal, 0), B (High, 4) and C (High, 4) with one free slot. B is
          // picked, and C waits because its priority is not strictly greater.
          int priority = e.operation->queuePriority();
          // Strictly greater: among equals the one added first wins.
          if (!best || priority > bestPriority) {
            best = &e;
            bestPriority = priority;
          }
        }
        if (!best) break;
        best->started = true;
        ++running;
        toStart.push_back(best->operation);
      }
    }
    // Launching happens after unlocking because the job may run at once and re-enter the State
    // through observers.
    for (auto& operation : toStart) launch(std::move(operation));
  }

  void launch(std::shared_ptr<NSOperation> operation) {
    std::weak_ptr<State> weakSelf = weak_from_this();
    // The job holds the operation strongly but the State weakly, so a pending job does not keep a
    // destroyed queue's State alive.
    auto job = [weakSelf, operation] {
      // A dependency added after the operation was picked sends it back to wait.
      if (!operation->isReady()) {
        if (auto self = weakSelf.lock()) self->unpick(operation.get());
        return;
      }
      operation->start();
    };
    if (onMainThread) {
      // Posted in the common modes, so with the main queue's limit of one its operations run one
      // at a time on the main thread.
      NSRunLoop::mainRunLoop()->performInModes({NSRunLoopCommonModes}, std::move(job));
    } else {
      DispatchWorkerPool::shared().submit(std::move(job));
    }
  }

  void unpick(NSOperation* operation) {
    {
      std::lock_guard lock(mutex);
      for (Entry& e : entries) {
        if (e.operation.get() == operation && e.started) {
          e.started = false;
          --running;
        }
      }
    }
    // The freed slot may now go to another ready operation.
    pump();
  }

  void operationChanged(NSOperation& operation) {
    // Any other change, such as a dependency finishing or a priority change, only needs a new
    // pump.
    if (operation.isFinished()) {
      std::shared_ptr<NSOperation> finished;
      int token = 0;
      {
        std::lock_guard lock(mutex);
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.operation.get() == &operation; });
        if (it != entries.end()) {
          if (it->started) --running;
          finished = std::move(it->operation);
          token = it->observerToken;
          entries.erase(it);
          // Wakes waitUntilAllOperationsAreFinished.
          if (entries.empty()) emptyCv.notify_all();
        }
      }
      // Removed after unlocking since it takes the operation's mutex; finished keeps the operation
      // alive until then.
      if (finished) finished->removeStateObserver(token);
    }
    pump();
  }

  const bool onMainThread;
  mutable std::mutex mutex;
  std::condition_variable emptyCv;
  std::vector<Entry> entries;  // in the order they were added
  int maxConcurrent = NSOperationQueueDefaultMaxConcurrentOperationCount;
  bool suspended = false;
  int running = 0;
};

NSOperationQueue::NSOperationQueue() : state_(std::make_shared<State>(false)) {}

NSOperationQueue::NSOperationQueue(MainTag) : state_(std::make_shared<State>(true)) {
  // One slot keeps main-queue operations serial.
  state_->maxConcurrent = 1;
}

NSOperationQueue::~NSOperationQueue() = default;

NSOperationQueue& NSOperationQueue::mainQueue() {
  static NoDestructor<NSOperationQueue> queue(MainTag{});
  return *queue;
}

void NSOperationQueue::addOperation(const std::shared_ptr<NSOperation>& operation) {
  if (!operation) throw std::logic_error("NSOperationQueue::addOperation: no operation");
  // claimForQueue rejects an operation added before to any queue or already started, so each
  // operation has at most one entry.
  if (!operation->claimForQueue()) {
    throw std::logic_error(
        "NSOperationQueue::addOperation: the operation is in a queue already, executing or "
        "finished");
  }
  std::weak_ptr<State> weakState = state_;
  // The observer holds the State weakly, so an operation outliving its queue does not keep the
  // State alive. It is registered before the entry is pushed, and a change in between finds no
  // entry and only pumps.
  int token = operation->addStateObserver([weakState](NSOperation& op) {
    if (auto state = weakState.lock()) state->operationChanged(op);
  });
  {
    std::lock_guard lock(state_->mutex);
    state_->entries.push_back({operation, token, false});
  }
  state_->pump();
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block) {
  addOperation(NSBlockOperation::blockOperationWithBlock(std::move(block)));
}

std::vector<std::shared_ptr<NSOperation>> NSOperationQueue::operations() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::shared_ptr<NSOperation>> result;
  for (const auto& e : state_->entries) result.push_back(e.operation);
  return result;
}

std::size_t NSOperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

int NSOperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->maxConcurrent;
}

void NSOperationQueue::setMaxConcurrentOperationCount(int count) {
  {
    std::lock_guard lock(state_->mutex);
    // A negative count is replaced by the default constant.
    state_->maxConcurrent = count < 0 ? NSOperationQueueDefaultMaxConcurrentOperationCount : count;
  }
  state_->pump();
}

bool NSOperationQueue::isSuspended() const {
  std::lock_guard lock(state_->mutex);
  return state_->suspended;
}

void NSOperationQueue::setSuspended(bool suspended) {
  {
    std::lock_guard lock(state_->mutex);
    state_->suspended = suspended;
  }
  // Suspending needs no pump; resuming starts whatever became ready meanwhile.
  if (!suspended) state_->pump();
}

void NSOperationQueue::cancelAllOperations() {
  // Cancels a snapshot outside the lock. Each operation not yet started becomes ready, so pump
  // launches it and start finishes it at once, unless the queue is suspended.
  for (const auto& operation : operations()) operation->cancel();
}

void NSOperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(state_->mutex);
  // Returns at once on an empty queue; otherwise it is woken when the last entry is erased.
  state_->emptyCv.wait(lock, [this] { return state_->entries.empty(); });
}

}  // namespace lumra
