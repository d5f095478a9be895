#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lumra {

// Where an operation goes among ready operations of its queue (higher first). Values outside the
// named ones are kept as given and sort by number.
enum NSOperationQueuePriority : int {
  NSOperationQueuePriorityVeryLow = -8,
  NSOperationQueuePriorityLow = -4,
  NSOperationQueuePriorityNormal = 0,
  NSOperationQueuePriorityHigh = 4,
  NSOperationQueuePriorityVeryHigh = 8,
};

// A unit of work (NSOperation). Subclass and override main() for work that is done when main()
// returns; override start() and isConcurrent() for work that finishes later, and report its state
// with setExecuting / setFinished (the stand-in for the platform's KVO notices). Methods may be
// called from any thread.
class NSOperation : public std::enable_shared_from_this<NSOperation> {
 public:
  using StateObserver = std::function<void(NSOperation& operation)>;

  NSOperation() = default;
  virtual ~NSOperation() = default;
  NSOperation(const NSOperation&) = delete;
  NSOperation& operator=(const NSOperation&) = delete;

  // Runs the operation on the calling thread: finishes at once (without main) when cancelled,
  // otherwise runs main() between isExecuting and isFinished. Throws std::logic_error when the
  // operation already started or is not ready.
  virtual void start();
  // The work; the default does nothing.
  virtual void main() {}
  // True for operations that are still running when start() returns; they keep their queue slot
  // until they report setFinished(true).
  virtual bool isConcurrent() const { return false; }
  // Marks the operation cancelled (it stays so) and makes it ready regardless of its
  // dependencies, so that a queue starts it and it finishes at once. Subclasses that override it
  // call the base.
  virtual void cancel();

  bool isExecuting() const;
  bool isFinished() const;
  bool isCancelled() const;
  // All dependencies finished, or the operation is cancelled.
  bool isReady() const;

  NSOperationQueuePriority queuePriority() const;
  void setQueuePriority(NSOperationQueuePriority priority);

  // The operation becomes ready only after `operation` finished. Adding the same one twice or
  // itself does nothing.
  void addDependency(const std::shared_ptr<NSOperation>& operation);
  void removeDependency(const std::shared_ptr<NSOperation>& operation);
  std::vector<std::shared_ptr<NSOperation>> dependencies() const;

  // Runs once, on the thread that finishes the operation, after isFinished became true and before
  // waiters, observers and the queue are told; then it is released.
  void setCompletionBlock(std::function<void()> block);

  // Calls `observer` (on the thread that made the change) after isExecuting, isFinished,
  // isCancelled or isReady may have changed. Returns a token for removeStateObserver.
  int addStateObserver(StateObserver observer);
  void removeStateObserver(int token);

  // Blocks until the operation finished. Never call it from the operation itself.
  void waitUntilFinished();

 protected:
  // For concurrent subclasses. setFinished(true) also ends executing, wakes waiters and runs the
  // completion block.
  void setExecuting(bool executing);
  void setFinished(bool finished);

 private:
  friend class NSOperationQueue;

  void notifyStateChanged();
  // Claims the operation for a queue; false when it is in a queue already or has started.
  bool claimForQueue();

  struct Dependency {
    std::shared_ptr<NSOperation> operation;
    int token;
  };

  mutable std::mutex mutex_;
  std::condition_variable finishedCv_;
  bool executing_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
  bool started_ = false;
  bool queued_ = false;
  NSOperationQueuePriority priority_ = NSOperationQueuePriorityNormal;
  std::vector<Dependency> dependencies_;
  std::function<void()> completionBlock_;
  std::map<int, std::shared_ptr<StateObserver>> observers_;
  int nextObserverToken_ = 1;
};

}  // namespace lumra
