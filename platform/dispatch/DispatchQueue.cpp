#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/dispatch/DispatchWorkerPool.h"

namespace lumra {

namespace {

// The queues whose blocks the calling thread is running, innermost last.
thread_local std::vector<DispatchQueue*> tlsQueueStack;

class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(DispatchQueue* queue) { tlsQueueStack.push_back(queue); }
  ~CurrentQueueScope() { tlsQueueStack.pop_back(); }
  CurrentQueueScope(const CurrentQueueScope&) = delete;
  CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;
};

bool runningOn(const DispatchQueue* queue) {
  return std::find(tlsQueueStack.begin(), tlsQueueStack.end(), queue) != tlsQueueStack.end();
}

void requireBlock(const std::function<void()>& block, const char* what) {
  if (!block) throw std::logic_error(std::string(what) + ": no block");
}

struct GlobalQueues {
  std::shared_ptr<DispatchQueue> high, normal, low, background;
};

}  // namespace

DispatchQueue::DispatchQueue(Token, Kind kind, std::string label)
    : kind_(kind), label_(std::move(label)) {}

DispatchQueue::~DispatchQueue() {
  for (auto& [key, specific] : specifics_) {
    if (specific.destructor) specific.destructor(specific.context);
  }
}

std::shared_ptr<DispatchQueue> DispatchQueue::mainQueue() {
  static NoDestructor<std::shared_ptr<DispatchQueue>> queue(
      std::make_shared<DispatchQueue>(Token{}, Kind::kMain, "com.apple.main-thread"));
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::globalQueue(long priority) {
  static NoDestructor<GlobalQueues> queues(GlobalQueues{
      std::make_shared<DispatchQueue>(Token{}, Kind::kGlobal, "com.apple.root.high-priority"),
      std::make_shared<DispatchQueue>(Token{}, Kind::kGlobal, "com.apple.root.default-priority"),
      std::make_shared<DispatchQueue>(Token{}, Kind::kGlobal, "com.apple.root.low-priority"),
      std::make_shared<DispatchQueue>(Token{}, Kind::kGlobal,
                                      "com.apple.root.background-priority")});
  switch (priority) {
    case 2:
      return queues->high;
    case 0:
      return queues->normal;
    case -2:
      return queues->low;
    case INT16_MIN:
      return queues->background;
    default:
      return nullptr;
  }
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, bool concurrent) {
  return std::make_shared<DispatchQueue>(Token{}, concurrent ? Kind::kConcurrent : Kind::kSerial,
                                         std::move(label));
}

DispatchQueue* DispatchQueue::current() {
  if (!tlsQueueStack.empty()) return tlsQueueStack.back();
  if (NSThread::isMainThread()) return mainQueue().get();
  return nullptr;
}

void DispatchQueue::async(std::function<void()> block, bool barrier) {
  requireBlock(block, "dispatch_async");
  auto self = shared_from_this();
  switch (kind_) {
    case Kind::kGlobal:
      DispatchWorkerPool::shared().submit([self, block = std::move(block)] {
        CurrentQueueScope scope(self.get());
        block();
      });
      return;
    case Kind::kConcurrent: {
      std::lock_guard lock(mutex_);
      items_.push_back({std::move(block), barrier, nullptr});
      pumpLocked();
      return;
    }
    case Kind::kSerial: {
      {
        std::lock_guard lock(mutex_);
        items_.push_back({std::move(block), false, nullptr});
        if (busy_ || drainPending_ || suspendCount_ > 0) return;
        drainPending_ = true;
      }
      scheduleDrain();
      return;
    }
    case Kind::kMain: {
      {
        std::lock_guard lock(mutex_);
        items_.push_back({std::move(block), false, nullptr});
        if (busy_ || suspendCount_ > 0) return;
        busy_ = true;
      }
      scheduleDrain();
      return;
    }
  }
}

void DispatchQueue::sync(std::function<void()> block, bool barrier) {
  requireBlock(block, "dispatch_sync");
  switch (kind_) {
    case Kind::kMain:
      syncMain(block);
      return;
    case Kind::kSerial:
      syncSerial(block);
      return;
    case Kind::kConcurrent:
      syncConcurrent(block, barrier);
      return;
    case Kind::kGlobal: {
      CurrentQueueScope scope(this);
      block();
      return;
    }
  }
}

void DispatchQueue::syncMain(const std::function<void()>& block) {
  if (NSThread::isMainThread()) {
    throw std::logic_error("dispatch_sync onto the main queue from the main thread would deadlock");
  }
  struct Completion {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
  };
  auto completion = std::make_shared<Completion>();
  async([block, completion] {
    std::exception_ptr error;
    try {
      block();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(completion->mutex);
    completion->done = true;
    completion->error = error;
    completion->cv.notify_all();
  });
  std::unique_lock lock(completion->mutex);
  completion->cv.wait(lock, [&] { return completion->done; });
  if (completion->error) std::rethrow_exception(completion->error);
}

void DispatchQueue::syncSerial(const std::function<void()>& block) {
  if (runningOn(this)) {
    throw std::logic_error("dispatch_sync onto the queue \"" + label_ +
                           "\" from a block running on it would deadlock");
  }
  Lock lock(mutex_);
  if (!busy_ && suspendCount_ == 0 && items_.empty()) {
    busy_ = true;
  } else {
    auto gate = std::make_shared<Gate>();
    items_.push_back({nullptr, false, gate});
    awaitTurnLocked(lock, gate);
  }
  lock.unlock();
  try {
    CurrentQueueScope scope(this);
    block();
  } catch (...) {
    lock.lock();
    passOnLocked(lock);
    throw;
  }
  lock.lock();
  passOnLocked(lock);
}

void DispatchQueue::awaitTurnLocked(Lock& lock, const std::shared_ptr<Gate>& gate) {
  // The blocks before ours never run on this thread: it may be the main thread, or hold a lock
  // that one of them takes. Whoever runs the queue hands it over; a queue that nobody runs gets a
  // drain that cannot wait behind other pool work, which may be waiting like this one. So the
  // pool does not grow for waits on a queue that is running, however many there are.
  for (;;) {
    if (gate->open) return;  // the owner handed the queue over
    if (!busy_ && suspendCount_ == 0 && firstGateLocked() == gate.get()) {
      if (items_.front().gate == gate) {
        // Nothing before ours is left, and nobody runs the queue.
        items_.pop_front();
        busy_ = true;
        return;
      }
      // Nobody runs the queue and its drain has not started: it may sit behind pool work that
      // waits in turn, so a drain of its own starts at once, unless one is on its way already
      // (each hand-over wakes this caller). A drain that finds the queue taken returns, so the
      // one already submitted does no harm. The next wake-up comes when the queue is handed
      // over or resumed.
      if (!urgentDrainPending_) {
        urgentDrainPending_ = true;
        lock.unlock();
        DispatchWorkerPool::shared().submitUrgent(
            [self = shared_from_this()] { self->drainSerial(true); });
        lock.lock();
        if (gate->open) return;
      }
    }
    gate->cv.wait(lock);
  }
}

DispatchQueue::Gate* DispatchQueue::firstGateLocked() const {
  for (const Item& item : items_) {
    if (item.gate) return item.gate.get();
  }
  return nullptr;
}

void DispatchQueue::syncConcurrent(const std::function<void()>& block, bool barrier) {
  if (runningOn(this)) {
    if (barrier) {
      throw std::logic_error("dispatch_barrier_sync onto the queue \"" + label_ +
                             "\" from a block running on it would deadlock");
    }
    // The caller already holds a slot of this queue, so no barrier can be running.
    CurrentQueueScope scope(this);
    block();
    return;
  }
  {
    Lock lock(mutex_);
    bool free =
        suspendCount_ == 0 && items_.empty() && !barrierRunning_ && (!barrier || running_ == 0);
    if (free) {
      if (barrier) {
        barrierRunning_ = true;
      } else {
        ++running_;
      }
    } else {
      auto gate = std::make_shared<Gate>();
      items_.push_back({nullptr, barrier, gate});
      // What this waits for runs on pool threads, which may all be waiting here.
      DispatchWorkerPool::WaitScope waiting;
      gate->cv.wait(lock, [&] { return gate->open; });
    }
  }
  try {
    CurrentQueueScope scope(this);
    block();
  } catch (...) {
    finishConcurrent(barrier);
    throw;
  }
  finishConcurrent(barrier);
}

void DispatchQueue::passOnLocked(Lock& lock) {
  if (suspendCount_ > 0 || items_.empty()) {
    busy_ = false;
    return;
  }
  if (items_.front().gate) {
    std::shared_ptr<Gate> gate = std::move(items_.front().gate);
    items_.pop_front();
    gate->open = true;
    gate->cv.notify_one();
    return;
  }
  if (kind_ == Kind::kMain) {
    lock.unlock();
    scheduleDrain();
    return;
  }
  // Async blocks come next: a pool thread drains them, or the first sync caller waiting behind
  // them does, whichever starts first.
  busy_ = false;
  if (Gate* waiter = firstGateLocked()) waiter->cv.notify_one();
  if (drainPending_) return;
  drainPending_ = true;
  lock.unlock();
  scheduleDrain();
}

void DispatchQueue::scheduleDrain() {
  auto self = shared_from_this();
  if (kind_ == Kind::kMain) {
    NSRunLoop::mainRunLoop()->performInModes({NSRunLoopCommonModes}, [self] { self->drainMain(); });
  } else {
    DispatchWorkerPool::shared().submit([self] { self->drainSerial(); });
  }
}

void DispatchQueue::drainSerial(bool urgent) {
  CurrentQueueScope scope(this);
  Lock lock(mutex_);
  if (urgent) {
    urgentDrainPending_ = false;
  } else {
    drainPending_ = false;
  }
  // A sync caller that took the queue meanwhile passes it on when it is done.
  if (busy_) return;
  busy_ = true;
  for (;;) {
    if (suspendCount_ > 0 || items_.empty()) {
      busy_ = false;
      return;
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    if (item.gate) {
      // The waiting dispatch_sync caller now owns the queue.
      item.gate->open = true;
      item.gate->cv.notify_one();
      return;
    }
    lock.unlock();
    item.block();
    item.block = nullptr;
    lock.lock();
  }
}

void DispatchQueue::drainMain() {
  CurrentQueueScope scope(this);
  Lock lock(mutex_);
  // Only what was queued before this pass: a block submitted from a main-queue block runs on a
  // later pass of the loop.
  std::size_t budget = items_.size();
  while (budget-- > 0 && suspendCount_ == 0 && !items_.empty()) {
    std::function<void()> block = std::move(items_.front().block);
    items_.pop_front();
    lock.unlock();
    try {
      block();
    } catch (...) {
      lock.lock();
      passOnLocked(lock);
      throw;
    }
    block = nullptr;
    lock.lock();
  }
  passOnLocked(lock);
}

void DispatchQueue::pumpLocked() {
  while (suspendCount_ == 0 && !items_.empty() && !barrierRunning_) {
    Item& front = items_.front();
    if (front.barrier) {
      if (running_ > 0) break;
      barrierRunning_ = true;
    } else {
      ++running_;
    }
    Item item = std::move(front);
    items_.pop_front();
    if (item.gate) {
      item.gate->open = true;
      item.gate->cv.notify_one();
    } else {
      DispatchWorkerPool::shared().submit(
          [self = shared_from_this(), block = std::move(item.block), barrier = item.barrier] {
            {
              CurrentQueueScope scope(self.get());
              block();
            }
            self->finishConcurrent(barrier);
          });
    }
  }
}

void DispatchQueue::finishConcurrent(bool barrier) {
  std::lock_guard lock(mutex_);
  if (barrier) {
    barrierRunning_ = false;
  } else {
    --running_;
  }
  pumpLocked();
}

void DispatchQueue::suspend() {
  if (kind_ == Kind::kGlobal) return;
  std::lock_guard lock(mutex_);
  ++suspendCount_;
}

void DispatchQueue::resume() {
  if (kind_ == Kind::kGlobal) return;
  Lock lock(mutex_);
  if (suspendCount_ == 0) {
    throw std::logic_error("dispatch_resume: the queue \"" + label_ + "\" is not suspended");
  }
  if (--suspendCount_ > 0) return;
  if (kind_ == Kind::kConcurrent) {
    pumpLocked();
  } else if (!busy_ && !items_.empty()) {
    busy_ = true;
    passOnLocked(lock);
  }
}

void DispatchQueue::setSpecific(const void* key, void* context, Destructor destructor) {
  Specific old{nullptr, nullptr};
  {
    std::lock_guard lock(mutex_);
    auto it = specifics_.find(key);
    if (it != specifics_.end()) {
      old = it->second;
      specifics_.erase(it);
    }
    if (context) specifics_.emplace(key, Specific{context, destructor});
  }
  if (old.destructor && old.context) old.destructor(old.context);
}

void* DispatchQueue::getSpecific(const void* key) const {
  std::lock_guard lock(mutex_);
  auto it = specifics_.find(key);
  return it == specifics_.end() ? nullptr : it->second.context;
}

}  // namespace lumra
