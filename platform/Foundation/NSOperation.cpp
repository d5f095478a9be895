/*
 * Implements the operation state machine: started, executing, finished and cancelled flags under
 * one mutex, with every change announced to state observers after the lock is released.
 * Dependencies are tracked by observing each dependency and forwarding its changes as this
 * operation's own. That is how a queue watching only this operation learns that it became ready.
 * Finishing runs the completion block, wakes waitUntilFinished and then notifies observers, in
 * that order.
 */
#include "platform/Foundation/NSOperation.h"

#include <algorithm>
#include <stdexcept>

namespace lumra {

void NSOperation::start() {
  if (!isReady()) throw std::logic_error("NSOperation::start: the operation is not ready");
  bool cancelled;
  {
    std::lock_guard lock(mutex_);
    // started_ is set under the lock, so of two threads calling start the second one throws.
    if (started_ || finished_) throw std::logic_error("NSOperation::start: already started");
    started_ = true;
    cancelled = cancelled_;
  }
  // A cancelled operation skips main and goes straight to finished, which lets a queue drop it.
  if (cancelled) {
    setFinished(true);
    return;
  }
  setExecuting(true);
  main();
  setFinished(true);
}

void NSOperation::cancel() {
  {
    std::lock_guard lock(mutex_);
    // Cancelling twice, or after finishing, changes nothing and sends no notice.
    if (cancelled_ || finished_) return;
    cancelled_ = true;
  }
  // Observers, a queue among them, re-check readiness, since a cancelled operation counts as
  // ready.
  notifyStateChanged();
}

bool NSOperation::isExecuting() const {
  std::lock_guard lock(mutex_);
  return executing_;
}

bool NSOperation::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool NSOperation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool NSOperation::isReady() const {
  // Dependencies are copied out so their isFinished, which takes their own mutex, is called
  // without holding this one.
  std::vector<std::shared_ptr<NSOperation>> dependencies;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return true;
    for (const Dependency& d : dependencies_) dependencies.push_back(d.operation);
  }
  // With no dependencies all_of yields true, so a fresh operation is ready.
  return std::all_of(dependencies.begin(), dependencies.end(),
                     [](const auto& d) { return d->isFinished(); });
}

NSOperationQueuePriority NSOperation::queuePriority() const {
  std::lock_guard lock(mutex_);
  return priority_;
}

void NSOperation::setQueuePriority(NSOperationQueuePriority priority) {
  {
    std::lock_guard lock(mutex_);
    priority_ = priority;
  }
  notifyStateChanged();
}

void NSOperation::addDependency(const std::shared_ptr<NSOperation>& operation) {
  if (!operation || operation.get() == this) return;
  {
    std::lock_guard lock(mutex_);
    for (const Dependency& d : dependencies_) {
      if (d.operation == operation) return;
    }
  }
  // A weak reference: the dependency must not keep this operation alive.
  std::weak_ptr<NSOperation> weakSelf = weak_from_this();
  // Every state change of the dependency is forwarded as a change of this operation. For example,
  // with B depending on A, when A finishes B's observers run, and a queue holding B re-checks
  // whether B is ready.
  int token = operation->addStateObserver([weakSelf](NSOperation&) {
    if (auto self = weakSelf.lock()) self->notifyStateChanged();
  });
  {
    std::lock_guard lock(mutex_);
    dependencies_.push_back({operation, token});
  }
  notifyStateChanged();
}

void NSOperation::removeDependency(const std::shared_ptr<NSOperation>& operation) {
  int token = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(dependencies_.begin(), dependencies_.end(),
                           [&](const Dependency& d) { return d.operation == operation; });
    if (it == dependencies_.end()) return;
    token = it->token;
    dependencies_.erase(it);
  }
  // Done after unlocking because it takes the dependency's mutex.
  operation->removeStateObserver(token);
  notifyStateChanged();
}

std::vector<std::shared_ptr<NSOperation>> NSOperation::dependencies() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<NSOperation>> result;
  for (const Dependency& d : dependencies_) result.push_back(d.operation);
  return result;
}

void NSOperation::setCompletionBlock(std::function<void()> block) {
  std::lock_guard lock(mutex_);
  completionBlock_ = std::move(block);
}

int NSOperation::addStateObserver(StateObserver observer) {
  std::lock_guard lock(mutex_);
  // Tokens start at 1 and only grow, so a removed token is never handed out again.
  int token = nextObserverToken_++;
  observers_.emplace(token, std::make_shared<StateObserver>(std::move(observer)));
  return token;
}

void NSOperation::removeStateObserver(int token) {
  std::shared_ptr<StateObserver> removed;  // released after unlocking
  std::lock_guard lock(mutex_);
  auto it = observers_.find(token);
  if (it == observers_.end()) return;
  removed = std::move(it->second);
  observers_.erase(it);
}

void NSOperation::waitUntilFinished() {
  std::unique_lock lock(mutex_);
  // The predicate returns at once for an operation already finished and guards against spurious
  // wakeups.
  finishedCv_.wait(lock, [this] { return finished_; });
}

void NSOperation::setExecuting(bool executing) {
  {
    std::lock_guard lock(mutex_);
    if (executing_ == executing) return;
    executing_ = executing;
    // Marking started here also makes claimForQueue and start refuse an operation that a subclass
    // put into executing itself.
    if (executing) started_ = true;
  }
  notifyStateChanged();
}

void NSOperation::setFinished(bool finished) {
  std::function<void()> completion;
  {
    std::lock_guard lock(mutex_);
    if (finished_ == finished) return;
    finished_ = finished;
    if (!finished) return;
    executing_ = false;
    started_ = true;
    // Moved out, so the block runs at most once and is released after it ran.
    completion = std::move(completionBlock_);
  }
  // Keeps the operation alive while observers (its queue among them) let go of it.
  auto self = weak_from_this().lock();
  // The completion block runs before waiters and the queue hear of the end, so that whoever waits
  // for the operation also sees what the block did.
  if (completion) completion();
  finishedCv_.notify_all();
  notifyStateChanged();
}

void NSOperation::notifyStateChanged() {
  std::vector<std::shared_ptr<StateObserver>> observers;
  {
    std::lock_guard lock(mutex_);
    // Observers are copied as shared pointers and called outside the lock. One of them may add or
    // remove observers, and one removed meanwhile still completes its call.
    for (const auto& [token, observer] : observers_) observers.push_back(observer);
  }
  for (const auto& observer : observers) (*observer)(*this);
}

bool NSOperation::claimForQueue() {
  std::lock_guard lock(mutex_);
  // queued_ is never cleared, so an operation is accepted by a queue at most once.
  if (queued_ || started_ || finished_) return false;
  queued_ = true;
  return true;
}

}  // namespace lumra
