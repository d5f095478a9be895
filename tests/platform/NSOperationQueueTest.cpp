/*
 * Tests the operation queue's concurrency width, suspension, priority and dependency ordering,
 * cancellation, the main queue, and the operation state rules. Gate parks block operations inside
 * their bodies so a test can count how many run at once; OrderLog records the order bodies ran in;
 * LaterOperation stays executing after start() returns until finish() is called. Most tests
 * suspend a queue or cap its width at one so the order of starts is fixed, then wait for the queue
 * to drain before checking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Foundation/NSBlockOperation.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSThread.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra {
namespace {

using namespace std::chrono_literals;

// Holds operations inside main() until opened, and counts how many are inside.
class Gate {
 public:
  // Counts the caller in, wakes any thread waiting in inside(), then blocks until open(); the 10 s
  // bound keeps a test that never opens from hanging forever.
  void pass() {
    std::unique_lock lock(mutex_);
    ++inside_;
    // Records the peak number of simultaneous callers, which the width test compares with the
    // queue's limit.
    maxInside_ = std::max(maxInside_, inside_);
    cv_.notify_all();
    cv_.wait_for(lock, 10s, [&] { return open_; });
    --inside_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    // Wakes every parked caller at once; open_ stays true, so later callers pass straight through.
    cv_.notify_all();
  }
  // Waits (bounded) until `n` operations are inside.
  bool inside(int n) {
    std::unique_lock lock(mutex_);
    // Returns false if the count is not reached within 10 s, which the tests turn into an
    // assertion failure.
    return cv_.wait_for(lock, 10s, [&] { return inside_ == n; });
  }
  int maxInside() {
    std::lock_guard lock(mutex_);
    return maxInside_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int inside_ = 0;
  int maxInside_ = 0;
};

class OrderLog {
 public:
  // The closure appends under the lock, so bodies on several threads log safely; it captures this,
  // so the log must outlive the operations.
  std::function<void()> record(std::string name) {
    return [this, name] {
      std::lock_guard lock(mutex_);
      order_.push_back(name);
    };
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> order_;
};

std::shared_ptr<NSBlockOperation> makeOperation(
    std::function<void()> block,
    NSOperationQueuePriority priority = NSOperationQueuePriorityNormal) {
  auto operation = NSBlockOperation::blockOperationWithBlock(std::move(block));
  operation->setQueuePriority(priority);
  return operation;
}

// Finishes when told to, after start() returned: the shape of an asynchronous request.
class LaterOperation : public NSOperation {
 public:
  // Reporting concurrent means finishing is the operation's own job, not implied by start()
  // returning.
  bool isConcurrent() const override { return true; }
  void start() override {
    // Marks the operation executing but never finished; only finish(), called from the test
    // thread, ends it.
    setExecuting(true);
    std::lock_guard lock(mutex_);
    started_ = true;
    cv_.notify_all();
  }
  bool started() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return started_; });
  }
  void finish() { setFinished(true); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false;
};

TEST(NSOperationQueueTest, WidthChangesTakeEffectAtRunTime) {
  NSOperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  Gate gate;
  std::vector<std::shared_ptr<NSBlockOperation>> operations;
  for (int i = 0; i < 3; ++i) {
    operations.push_back(makeOperation([&] { gate.pass(); }));
    queue.addOperation(operations.back());
  }
  // With width 1 only the first of three operations is inside; the other two wait, not executing,
  // yet all three count.
  ASSERT_TRUE(gate.inside(1));
  EXPECT_EQ(queue.operationCount(), 3u);
  EXPECT_TRUE(operations[0]->isExecuting());
  EXPECT_FALSE(operations[1]->isExecuting());
  EXPECT_FALSE(operations[2]->isExecuting());

  // Raising the width starts the waiting operations now, while the first still runs.
  queue.setMaxConcurrentOperationCount(3);
  EXPECT_EQ(queue.maxConcurrentOperationCount(), 3);
  ASSERT_TRUE(gate.inside(3));

  // Lowering it lets running operations finish; later ones respect the new width.
  queue.setMaxConcurrentOperationCount(1);
  Gate second;
  for (int i = 0; i < 3; ++i) queue.addOperation(makeOperation([&] { second.pass(); }));
  gate.open();
  // The new operations queue behind the gate; once the first three leave, width 1 admits them one
  // at a time, which a maxInside of 1 confirms.
  ASSERT_TRUE(second.inside(1));
  second.open();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(queue.operationCount(), 0u);
  EXPECT_EQ(second.maxInside(), 1);
}

TEST(NSOperationQueueTest, ReadyOperationsRunByPriorityThenInOrder) {
  NSOperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  queue.setSuspended(true);
  OrderLog log;
  auto a = makeOperation(log.record("a"));
  auto b = makeOperation(log.record("b"), NSOperationQueuePriorityHigh);
  auto c = makeOperation(log.record("c"), NSOperationQueuePriorityVeryHigh);
  auto d = makeOperation(log.record("d"), NSOperationQueuePriorityLow);
  auto e = makeOperation(log.record("e"));
  // Priority 10 lies above every named level and still sorts first. Expected order: head, b
  // (High), then a and e (Normal, in the order added), then d (Low); c is VeryHigh but waits on d,
  // so it runs last.
  auto head = makeOperation(log.record("head"), static_cast<NSOperationQueuePriority>(10));
  c->addDependency(d);
  for (const auto& op : {a, b, c, d, e, head}) queue.addOperation(op);
  EXPECT_FALSE(c->isReady());
  queue.setSuspended(false);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(log.order(), (std::vector<std::string>{"head", "b", "a", "e", "d", "c"}));
}

TEST(NSOperationQueueTest, DependencyOnAnotherQueue) {
  NSOperationQueue first;
  NSOperationQueue second;
  second.setSuspended(true);
  OrderLog log;
  auto upstream = makeOperation(log.record("upstream"));
  auto downstream = makeOperation(log.record("downstream"));
  downstream->addDependency(upstream);
  first.addOperation(downstream);
  second.addOperation(upstream);
  // upstream sits in a suspended queue, so downstream cannot be ready until that queue resumes and
  // upstream finishes.
  EXPECT_FALSE(downstream->isReady());
  second.setSuspended(false);
  first.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(log.order(), (std::vector<std::string>{"upstream", "downstream"}));

  // Removing a dependency makes an operation ready again.
  auto never = makeOperation([] {});
  auto freed = makeOperation(log.record("freed"));
  freed->addDependency(never);
  first.addOperation(freed);
  // never is never queued, so freed would wait forever; it still counts as pending.
  EXPECT_EQ(first.operationCount(), 1u);
  // Dropping the dependency leaves freed with none, so the queue can start it.
  freed->removeDependency(never);
  first.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(log.order().back(), "freed");
}

TEST(NSOperationQueueTest, SuspendedQueueStartsNothing) {
  NSOperationQueue queue;
  queue.setSuspended(true);
  EXPECT_TRUE(queue.isSuspended());
  std::atomic<bool> ran{false};
  auto operation = makeOperation([&] { ran = true; });
  queue.addOperation(operation);
  // Let unrelated pool work through: a (wrongly) started operation would run meanwhile.
  NSOperationQueue other;
  for (int i = 0; i < 8; ++i) other.addOperationWithBlock([] {});
  other.waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(operation->isExecuting());
  queue.setSuspended(false);
  operation->waitUntilFinished();
  EXPECT_TRUE(ran.load());
}

TEST(NSOperationQueueTest, CancelledOperationsFinishWithoutRunning) {
  NSOperationQueue queue;
  queue.setSuspended(true);
  std::atomic<int> mains{0};
  std::atomic<int> completions{0};
  auto blocker = makeOperation([] {});  // never queued: its dependents would wait forever
  std::vector<std::shared_ptr<NSBlockOperation>> operations;
  for (int i = 0; i < 4; ++i) {
    auto op = makeOperation([&] { ++mains; });
    op->addDependency(blocker);
    op->setCompletionBlock([&] { ++completions; });
    operations.push_back(op);
    queue.addOperation(op);
  }
  // Cancelling makes the operation ready although blocker never finished, so the queue can retire
  // it.
  operations[0]->cancel();
  EXPECT_TRUE(operations[0]->isReady()) << "cancelling ignores unfinished dependencies";
  // Cancels the other three too; each then finishes without its body running, yet each completion
  // block runs, giving 0 mains and 4 completions.
  queue.cancelAllOperations();
  queue.setSuspended(false);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(mains.load(), 0);
  EXPECT_EQ(completions.load(), 4);
  for (const auto& op : operations) {
    EXPECT_TRUE(op->isCancelled());
    EXPECT_TRUE(op->isFinished());
  }
}

TEST(NSOperationQueueTest, ConcurrentOperationHoldsItsSlotUntilFinished) {
  NSOperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  auto later = std::make_shared<LaterOperation>();
  std::atomic<bool> nextRan{false};
  auto next = makeOperation([&] { nextRan = true; });
  queue.addOperation(later);
  queue.addOperation(next);
  // The queue has called start() on later; next must wait because later still holds the single
  // slot.
  ASSERT_TRUE(later->started());
  EXPECT_TRUE(later->isExecuting());
  EXPECT_FALSE(later->isFinished());
  // start() has returned, yet the slot stays taken.
  NSOperationQueue other;
  other.addOperationWithBlock([] {});
  other.waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(nextRan.load());
  EXPECT_EQ(queue.operationCount(), 2u);

  later->finish();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(nextRan.load());
  EXPECT_FALSE(later->isExecuting());
}

TEST(NSOperationQueueTest, MainQueueRunsOnTheMainThread) {
  std::atomic<bool> onMain{false};
  std::atomic<bool> done{false};
  NSThread::detachNewThread([&] {
    NSOperationQueue::mainQueue().addOperationWithBlock([&] {
      // The block was added from a detached thread, but the main queue runs it on the main thread.
      onMain = NSThread::isMainThread();
      done = true;
    });
  });
  EXPECT_TRUE(test::runUntil([&] { return done.load(); }));
  EXPECT_TRUE(onMain.load());
  // The operation leaves the main queue's count only after it finishes, which may lag behind the
  // done flag.
  EXPECT_TRUE(test::runUntil([] { return NSOperationQueue::mainQueue().operationCount() == 0; }));
}

TEST(NSOperationTest, StateObserversAndMisuse) {
  auto operation = makeOperation([] {});
  std::vector<std::string> states;
  // Runs on each state change, recording executing and then finished for a direct start().
  operation->addStateObserver([&](NSOperation& op) {
    states.push_back(std::string(op.isExecuting() ? "executing" : "") +
                     (op.isFinished() ? "finished" : ""));
  });
  bool completed = false;
  operation->setCompletionBlock([&] { completed = true; });
  operation->start();
  EXPECT_EQ(states, (std::vector<std::string>{"executing", "finished"}));
  EXPECT_TRUE(completed);
  EXPECT_THROW(operation->start(), std::logic_error);

  NSOperationQueue queue;
  // A finished operation can neither be started again nor added to a queue.
  EXPECT_THROW(queue.addOperation(operation), std::logic_error);
  auto queued = makeOperation([] {});
  queued->addDependency(makeOperation([] {}));
  queue.addOperation(queued);
  // Adding an already-queued operation throws, as does starting one whose dependency has not
  // finished.
  EXPECT_THROW(queue.addOperation(queued), std::logic_error);
  EXPECT_THROW(queued->start(), std::logic_error) << "not ready";
  // Cancelling makes queued ready despite its never-run dependency, so the wait below returns.
  queue.cancelAllOperations();
  queue.waitUntilAllOperationsAreFinished();
}

TEST(NSOperationQueueTest, ManyProducersRespectTheWidth) {
  NSOperationQueue queue;
  queue.setMaxConcurrentOperationCount(4);
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < 8; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        queue.addOperationWithBlock([&] {
          // Counts this body in and raises maxRunning to the new count if it is higher; on failure
          // compare_exchange_weak reloads seen, and the loop stops once seen is at least now.
          int now = ++running;
          int seen = maxRunning.load();
          while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::yield();
          --running;
          ++done;
        });
      }
    });
  }
  for (auto& producer : producers) producer.join();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(done.load(), 800);
  EXPECT_LE(maxRunning.load(), 4);
}

}  // namespace
}  // namespace lumra
