/*
 * Checks the dispatch layer end to end: serial and concurrent queues, sync and async submission,
 * barriers, suspension, queue-specific values, labels, groups, semaphores, dispatch_after, and
 * descriptor and timer sources. Work runs on the worker pool and the reactor. Tests wait for it
 * through futures bounded by ready(), or through flush(), which relies on a serial queue running
 * blocks in order. Timing tests use ScopedVirtualClock, so deadlines move only when the test
 * advances the clock, and a marker due now shows that everything due earlier has been handled.
 * FullPool fills every pool thread, to show that sync calls still make progress with no idle
 * thread left.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Foundation/NSThread.h"
#include "platform/dispatch/DispatchReactor.h"
#include "platform/dispatch/DispatchWorkerPool.h"
#include "platform/dispatch/dispatch.h"
#include "tests/support/EventLog.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/ScopedDescriptorLimit.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using namespace std::chrono_literals;

// A bounded real-time wait for work on other threads (the tests never sleep).
template <typename T>
bool ready(std::future<T>& future) {
  // Ten seconds turns a hang into a failed check. Callers test the future with this before calling
  // get().
  return future.wait_for(10s) == std::future_status::ready;
}

using DispatchLog = test::EventLog;

// Runs an empty block through `queue` and waits for it: everything submitted before has run.
void flush(const dispatch_queue_t& queue) {
  // The guarantee holds because each queue passed here is created with a null or serial attribute
  // and runs blocks in submission order.
  dispatch_sync(queue, [] {});
}

TEST(DispatchQueueTest, SerialQueueRunsBlocksInOrderOneAtATime) {
  dispatch_queue_t queue = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
  std::vector<int> order;  // unguarded on purpose: the queue is its only lock
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  // If two blocks ever ran at once, the second would find `inside` nonzero on entry and count an
  // overlap.
  for (int i = 0; i < 500; ++i) {
    dispatch_async(queue, [&, i] {
      if (inside.fetch_add(1) != 0) ++overlap;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  // The sync block runs after all 500 async ones, so the vector is complete as soon as the sync
  // returns, with no other wait.
  dispatch_sync(queue, [&] { order.push_back(500); });
  ASSERT_EQ(order.size(), 501u);
  for (int i = 0; i <= 500; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(overlap.load(), 0);
}

TEST(DispatchQueueTest, SyncRunsOnTheCallersThreadAfterEarlierBlocks) {
  dispatch_queue_t queue = dispatch_queue_create("test.sync", nullptr);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> firstDone{false};
  // This block holds the queue until another thread fulfils the promise. The sync below has to
  // wait behind it, and sawFirst shows it did.
  dispatch_async(queue, [&, released] {
    released.wait();
    firstDone = true;
  });
  std::thread releaser([&] { release.set_value(); });
  std::thread::id ranOn;
  bool sawFirst = false;
  dispatch_sync(queue, [&] {
    ranOn = std::this_thread::get_id();
    sawFirst = firstDone.load();
  });
  releaser.join();
  // The sync block ran on the thread that called dispatch_sync, not on a pool thread.
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(sawFirst);
}

TEST(DispatchQueueTest, SyncOntoTheCurrentQueueFailsInsteadOfDeadlocking) {
  dispatch_queue_t a = dispatch_queue_create("test.a", nullptr);
  dispatch_queue_t b = dispatch_queue_create("test.b", nullptr);
  bool direct = false;
  bool throughOther = false;
  dispatch_sync(a, [&] {
    try {
      // A sync onto the queue already running this block raises std::logic_error instead of
      // waiting on itself.
      dispatch_sync(a, [] {});
    } catch (const std::logic_error&) {
      direct = true;
    }
    dispatch_sync(b, [&] {
      try {
        // The same check sees through b: this block runs inside b, which was reached from inside
        // a.
        dispatch_sync(a, [] {});
      } catch (const std::logic_error&) {
        throughOther = true;
      }
    });
  });
  EXPECT_TRUE(direct);
  EXPECT_TRUE(throughOther);
  // Async blocks are covered as well, and the queue stays usable afterwards.
  std::promise<bool> fromAsync;
  dispatch_async(a, [&] {
    try {
      // Also caught from an async block on a pool thread; without the exception this thread would
      // wait on its own queue.
      dispatch_sync(a, [] {});
      fromAsync.set_value(false);
    } catch (const std::logic_error&) {
      fromAsync.set_value(true);
    }
  });
  auto f = fromAsync.get_future();
  ASSERT_TRUE(ready(f));
  EXPECT_TRUE(f.get());
  flush(a);

  // The test body runs on the main thread, where the main queue counts as current.
  EXPECT_THROW(dispatch_sync(dispatch_get_main_queue(), [] {}), std::logic_error);
}

TEST(DispatchQueueTest, SyncPropagatesExceptionsAndFreesTheQueue) {
  dispatch_queue_t queue = dispatch_queue_create("test.throw", nullptr);
  // The exception reaches the caller. The next sync completes, so the queue was released and not
  // left held.
  EXPECT_THROW(dispatch_sync(queue, [] { throw std::runtime_error("x"); }), std::runtime_error);
  bool ran = false;
  dispatch_sync(queue, [&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(DispatchQueueTest, MainQueueRunsOnTheMainLoopOnALaterPass) {
  std::vector<int> order;
  // Block 1 adds block 3 while the run loop is running a pass. One pass runs 1 and 2; block 3
  // waits for a later pass.
  dispatch_async(dispatch_get_main_queue(), [&] {
    order.push_back(1);
    dispatch_async(dispatch_get_main_queue(), [&] { order.push_back(3); });
  });
  dispatch_async(dispatch_get_main_queue(), [&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  // A deadline of now runs exactly one pass without blocking.
  NSRunLoop::mainRunLoop()->runMode(NSDefaultRunLoopMode, Date::now());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(test::runUntil([&] { return order.size() == 3; }));

  // Common modes only: a private mode does not serve it.
  bool ran = false;
  dispatch_async(dispatch_get_main_queue(), [&] { ran = true; });
  // A pass in a private mode leaves the main-queue block pending; the default-mode run serves it.
  test::runPendingWork("ASIHTTPRequestRunLoopMode");
  EXPECT_FALSE(ran);
  test::runPendingWork();
  EXPECT_TRUE(ran);
}

TEST(DispatchQueueTest, SyncOntoTheMainQueueFromAWorkerWaitsForTheMainThread) {
  std::atomic<bool> done{false};
  std::atomic<bool> onMain{false};
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] {
    // The worker blocks until the main run loop runs this block. runUntil keeps the loop turning
    // on the main thread; without it the worker would never return.
    dispatch_sync(dispatch_get_main_queue(), [&] { onMain = NSThread::isMainThread(); });
    done = true;
  });
  EXPECT_TRUE(test::runUntil([&] { return done.load(); }));
  EXPECT_TRUE(onMain.load());
}

TEST(DispatchQueueTest, ConcurrentQueueBarriersRunAlone) {
  dispatch_queue_t queue = dispatch_queue_create("test.concurrent", DISPATCH_QUEUE_CONCURRENT);
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int> before{0};
  std::atomic<int> after{0};
  std::atomic<bool> barrierSawAllBefore{false};
  std::atomic<bool> barrierAlone{false};
  std::atomic<bool> afterSawBarrier{true};
  std::atomic<bool> barrierDone{false};
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  // Eight blocks that all wait for the gate: they can only get through if they run at once.
  std::atomic<int> waiting{0};
  for (int i = 0; i < 8; ++i) {
    dispatch_async(queue, [&, open] {
      // Records the highest number running at once. The compare-exchange retries only while this
      // count is still above what is stored.
      int now = ++running;
      int seen = maxRunning.load();
      while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
      }
      if (++waiting == 8) gate.set_value();
      open.wait();
      ++before;
      --running;
    });
  }
  // Must see all eight earlier blocks finished and none running. afterSawBarrier starts true and
  // turns false if any later block runs first.
  dispatch_barrier_async(queue, [&] {
    barrierAlone = running.load() == 0;
    barrierSawAllBefore = before.load() == 8;
    barrierDone = true;
  });
  for (int i = 0; i < 8; ++i) {
    dispatch_async(queue, [&] {
      if (!barrierDone.load()) afterSawBarrier = false;
      ++after;
    });
  }
  // An empty barrier sync waits for everything queued before it, including the eight later blocks.
  dispatch_barrier_sync(queue, [] {});
  EXPECT_EQ(maxRunning.load(), 8);
  EXPECT_TRUE(barrierAlone.load());
  EXPECT_TRUE(barrierSawAllBefore.load());
  EXPECT_TRUE(afterSawBarrier.load());
  EXPECT_EQ(after.load(), 8);
}

TEST(DispatchQueueTest, ConcurrentQueueReentry) {
  dispatch_queue_t queue = dispatch_queue_create("test.reentry", DISPATCH_QUEUE_CONCURRENT);
  bool nestedRan = false;
  bool barrierRefused = false;
  dispatch_sync(queue, [&] {
    // A plain nested sync runs on a concurrent queue. A barrier sync from inside the queue's own
    // block would wait for that block, so it throws.
    dispatch_sync(queue, [&] { nestedRan = true; });
    try {
      dispatch_barrier_sync(queue, [] {});
    } catch (const std::logic_error&) {
      barrierRefused = true;
    }
  });
  EXPECT_TRUE(nestedRan);
  EXPECT_TRUE(barrierRefused);
}

TEST(DispatchQueueTest, SuspendedQueueHoldsBlocksBack) {
  dispatch_queue_t queue = dispatch_queue_create("test.suspend", nullptr);
  std::atomic<bool> ran{false};
  dispatch_suspend(queue);
  // Suspensions are counted: two suspends need two resumes, so the first resume alone leaves the
  // block held.
  dispatch_suspend(queue);
  dispatch_async(queue, [&] { ran = true; });
  // Give the pool every chance to (wrongly) run it.
  dispatch_group_t group = dispatch_group_create();
  // Sixteen empty blocks and a group wait give the pool threads time to run anything runnable
  // before `ran` is checked.
  for (int i = 0; i < 16; ++i) {
    dispatch_group_async(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                         [] {});
  }
  EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
  EXPECT_FALSE(ran.load());
  dispatch_resume(queue);
  EXPECT_FALSE(ran.load());
  dispatch_resume(queue);
  flush(queue);
  EXPECT_TRUE(ran.load());
  // A third resume, with the count already at zero, is misuse.
  EXPECT_THROW(dispatch_resume(queue), std::logic_error);
}

TEST(DispatchQueueTest, SyncWaitsWhileTheQueueIsSuspended) {
  dispatch_queue_t queue = dispatch_queue_create("test.suspended-sync", nullptr);
  dispatch_suspend(queue);
  std::atomic<bool> done{false};
  std::thread caller([&] {
    // The caller stays blocked until the resume, because the suspended queue cannot run the sync
    // block.
    dispatch_sync(queue, [] {});
    done = true;
  });
  EXPECT_FALSE(done.load());
  dispatch_resume(queue);
  caller.join();
  EXPECT_TRUE(done.load());
}

// Only these two variables' distinct addresses serve as keys.
const char kKey = 0;
const char kOtherKey = 0;
// Specific-value destructors may run on a pool thread: the last reference to a queue can be
// the worker that just drained it.
struct DestroyCount {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  // Waits up to ten seconds for the count to reach n, then also requires exactly n, so one
  // destructor call too many fails the check.
  bool reaches(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return count >= n; }) && count == n;
  }
} destroyed;
// Each call wakes reaches() under the same mutex it waits on, so no wake-up is lost.
void countDestroy(void*) {
  std::lock_guard lock(destroyed.mutex);
  ++destroyed.count;
  destroyed.cv.notify_all();
}

TEST(DispatchQueueTest, QueueSpecificValuesAndLabels) {
  int context = 7;
  int replacement = 8;
  // `destroyed` is global, so its count is cleared before this test starts counting calls.
  destroyed.count = 0;
  {
    dispatch_queue_t queue = dispatch_queue_create("test.specific", nullptr);
    dispatch_queue_set_specific(queue, &kKey, &context, countDestroy);
    EXPECT_EQ(dispatch_queue_get_specific(queue, &kKey), &context);
    EXPECT_EQ(dispatch_queue_get_specific(queue, &kOtherKey), nullptr);
    EXPECT_EQ(dispatch_get_specific(&kKey), nullptr);  // main thread: the main queue's data

    void* inside = nullptr;
    std::string label;
    dispatch_sync(queue, [&] {
      inside = dispatch_get_specific(&kKey);
      // Inside a queue's block, the current-queue label is that queue's label.
      label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
    });
    EXPECT_EQ(inside, &context);
    EXPECT_EQ(label, "test.specific");

    std::promise<void*> fromAsync;
    dispatch_async(queue, [&] { fromAsync.set_value(dispatch_get_specific(&kKey)); });
    auto f = fromAsync.get_future();
    ASSERT_TRUE(ready(f));
    EXPECT_EQ(f.get(), &context);

    // Replacing a value under the same key destroys the old one once, bringing the count to 1.
    dispatch_queue_set_specific(queue, &kKey, &replacement, countDestroy);
    EXPECT_TRUE(destroyed.reaches(1));
  }
  // Leaving the block drops the test's queue reference; destroying the remaining value brings the
  // count to 2.
  EXPECT_TRUE(destroyed.reaches(2));

  EXPECT_STREQ(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL), "com.apple.main-thread");
  EXPECT_STREQ(dispatch_queue_get_label(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0)),
               "com.apple.root.low-priority");
  // 5 is not one of the priority levels, so no global queue comes back.
  EXPECT_EQ(dispatch_get_global_queue(5, 0), nullptr);
  std::promise<std::string> outside;
  // A plain thread that is neither the main thread nor running a queue block gets an empty label.
  std::thread([&] {
    outside.set_value(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL));
  }).join();
  EXPECT_EQ(outside.get_future().get(), "");
}

TEST(DispatchQueueTest, MainQueueSpecificIsSeenOnTheMainThread) {
  static const char key = 0;
  int context = 1;
  // Passing a null destructor is allowed; setting a null value then clears what the main thread
  // sees.
  dispatch_queue_set_specific(dispatch_get_main_queue(), &key, &context, nullptr);
  EXPECT_EQ(dispatch_get_specific(&key), &context);
  dispatch_queue_set_specific(dispatch_get_main_queue(), &key, nullptr, nullptr);
  EXPECT_EQ(dispatch_get_specific(&key), nullptr);
}

// More callers than the pool has threads, each on a pool thread, sync onto a queue whose first
// block (queued while it was suspended) needs a thread too: every caller still gets its turn, in
// order, and sees the queue's specific values.
TEST(DispatchQueueTest, SyncCallersOutnumberingThePoolAllGetTheirTurn) {
  struct Case {
    const char* name;
    dispatch_queue_attr_t attr;
    bool barrierFirst;
  };
  for (const Case& c : {Case{"serial", DISPATCH_QUEUE_SERIAL, false},
                        Case{"concurrent", DISPATCH_QUEUE_CONCURRENT, true}}) {
    SCOPED_TRACE(c.name);
    // With 36 more callers than pool threads, some callers cannot even start until earlier ones
    // return.
    constexpr int kCallers = DispatchWorkerPool::kMaxThreads + 36;
    // Shared with the blocks, which outlive a failed wait.
    struct State {
      std::mutex mutex;
      std::vector<std::string> order;
      void* specific = nullptr;
      std::condition_variable cv;
      int entered = 0;
    };
    auto state = std::make_shared<State>();
    static int context = 0;
    dispatch_queue_t queue = dispatch_queue_create(c.name, c.attr);
    dispatch_queue_set_specific(queue, &kKey, &context, nullptr);
    // Suspending keeps `first` queued while every caller piles up behind it.
    dispatch_suspend(queue);
    auto first = [state] {
      std::lock_guard lock(state->mutex);
      state->order.push_back("first");
    };
    if (c.barrierFirst) {
      // On the concurrent queue, a barrier makes the sync callers wait behind `first` just as on
      // the serial queue.
      dispatch_barrier_async(queue, first);
    } else {
      dispatch_async(queue, first);
    }
    dispatch_group_t group = dispatch_group_create();
    for (int i = 0; i < kCallers; ++i) {
      dispatch_group_async(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                           [state, queue] {
                             {
                               std::lock_guard lock(state->mutex);
                               ++state->entered;
                               state->cv.notify_all();
                             }
                             dispatch_sync(queue, [state] {
                               std::lock_guard lock(state->mutex);
                               state->order.push_back("sync");
                               state->specific = dispatch_get_specific(&kKey);
                             });
                           });
    }
    {
      // Every pool thread holds a caller before the queue opens.
      std::unique_lock lock(state->mutex);
      // Once kMaxThreads callers have entered, every pool thread is blocked in a sync. The other
      // 36 callers are still waiting on the global queue.
      ASSERT_TRUE(state->cv.wait_for(
          lock, 10s, [&] { return state->entered >= DispatchWorkerPool::kMaxThreads; }));
    }
    dispatch_resume(queue);
    // Returns 0 only if every caller finished within thirty seconds.
    ASSERT_EQ(dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, 30 * NSEC_PER_SEC)), 0);
    std::lock_guard lock(state->mutex);
    // kCallers sync entries plus `first`, which has to be at the front.
    ASSERT_EQ(state->order.size(), static_cast<std::size_t>(kCallers) + 1);
    EXPECT_EQ(state->order.front(), "first");
    EXPECT_EQ(state->specific, &context);
  }
}

// The blocks queued before a sync block never run on its caller's thread: not on the main thread,
// whose run loop other work waits for, and not inside the caller's lock, which a block would find
// held by a half-finished change. Many rounds, as the old help happened only when the caller beat
// the pool to the queue.
TEST(DispatchQueueTest, BlocksQueuedBeforeASyncNeverRunOnItsCaller) {
  dispatch_queue_t queue = dispatch_queue_create("test.foreign", nullptr);
  // Each round queues three async blocks ahead of a sync.
  auto check = [&queue](std::recursive_mutex* held) {
    std::atomic<int> onCaller{0};
    std::atomic<int> underLock{0};
    auto caller = std::this_thread::get_id();
    for (int round = 0; round < 300; ++round) {
      for (int i = 0; i < 3; ++i) {
        dispatch_async(queue, [&, held] {
          if (std::this_thread::get_id() == caller) ++onCaller;
          // A recursive mutex's try_lock succeeds on the thread that holds it. The caller keeps it
          // locked throughout, so success means a block ran on the caller.
          if (held && held->try_lock()) {
            ++underLock;
            held->unlock();
          }
        });
      }
      dispatch_sync(queue, [] {});
    }
    EXPECT_EQ(onCaller.load(), 0);
    EXPECT_EQ(underLock.load(), 0);
  };
  {
    SCOPED_TRACE("main thread");
    ASSERT_TRUE(NSThread::isMainThread());
    check(nullptr);
  }
  {
    SCOPED_TRACE("pool thread holding a lock");
    std::recursive_mutex lock;
    std::promise<void> done;
    auto finished = done.get_future();
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] {
      // The pool thread holds the lock across all 300 rounds of check().
      std::lock_guard guard(lock);
      check(&lock);
      done.set_value();
    });
    ASSERT_TRUE(ready(finished));
  }
}

// Takes every pool thread with work that waits until the object goes (or release()), however
// many threads earlier waits left in the pool.
class FullPool {
 public:
  FullPool() : state_(std::make_shared<State>()) {
    for (int i = 0; i < DispatchWorkerPool::kMaxThreads * 2; ++i) {
      dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                     [state = state_] {
                       std::unique_lock lock(state->mutex);
                       ++state->blocked;
                       state->cv.notify_all();
                       // A block counts itself, then waits under the same mutex until release is
                       // set; full() watches the count.
                       state->cv.wait(lock, [&] { return state->release; });
                     });
    }
  }
  // Releasing here means an early ASSERT exit still lets the blocked pool threads go.
  ~FullPool() { release(); }
  FullPool(const FullPool&) = delete;
  FullPool& operator=(const FullPool&) = delete;

  // Whether the pool's threads are all taken (a bounded wait).
  bool full() {
    std::unique_lock lock(state_->mutex);
    // Twenty seconds allows for pool threads that start slowly.
    return state_->cv.wait_for(lock, 20s,
                               [&] { return state_->blocked >= DispatchWorkerPool::kMaxThreads; });
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->release = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    int blocked = 0;
    bool release = false;
  };
  std::shared_ptr<State> state_;
};

// A sync still gets its turn when every pool thread is taken by work that waits for the caller to
// return: the blocks before its own run on a thread started for them.
TEST(DispatchQueueTest, SyncProgressesWhileEveryPoolThreadWaitsForTheCaller) {
  FullPool pool;
  ASSERT_TRUE(pool.full());
  dispatch_queue_t queue = dispatch_queue_create("test.starved", nullptr);
  std::atomic<bool> ahead{false};
  dispatch_async(queue, [&] { ahead = true; });
  auto caller = std::async(std::launch::async, [&] {
    bool sawAhead = false;
    dispatch_sync(queue, [&] { sawAhead = ahead.load(); });
    return sawAhead;
  });
  // The result is taken before releasing, so the sync had to finish while the pool was still full.
  // Releasing before the ASSERT frees the threads even on failure.
  bool finished = ready(caller);
  pool.release();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(caller.get());
}

// With every pool thread busy, each sync call behind an async block needs a drain of its own; a
// run of them reuses the urgent threads it started instead of starting a thread each time. (A
// caller handed the queue may come back before the thread that handed it over is idle again,
// and then another starts: how often is the scheduler's choice, so only a few are expected.)
TEST(DispatchQueueTest, SyncCallsOnAFullPoolReuseTheirUrgentThread) {
  FullPool pool;
  ASSERT_TRUE(pool.full());
  // Threads started from here on have higher ids than any alive now.
  long newest = 0;
  // Each entry in /proc/self/task is named by a thread id of this process; the largest is kept.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    newest = std::max(newest, std::stol(task.path().filename().string()));
  }
  dispatch_queue_t queue = dispatch_queue_create("test.handovers", nullptr);
  std::set<long> drainers;
  auto calls = std::async(std::launch::async, [&] {
    for (int i = 0; i < 40; ++i) {
      dispatch_async(queue, [&] {
        // gettid gives the kernel thread id, which is compared with the ids listed above.
        long self = static_cast<long>(::gettid());
        if (self > newest) drainers.insert(self);
      });
      dispatch_sync(queue, [] {});
    }
  });
  bool finished = ready(calls);
  pool.release();
  ASSERT_TRUE(finished);
  // Counts distinct threads started after the pool filled that ran the 40 async blocks. Eight or
  // fewer shows the threads were reused.
  EXPECT_LE(drainers.size(), 8u) << "threads started to drain 40 sync calls";
}

TEST(DispatchQueueTest, NullQueueIsMisuse) {
  EXPECT_THROW(dispatch_async(nullptr, [] {}), std::logic_error);
  // A negative starting count gives no semaphore.
  EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
}

TEST(DispatchTimeTest, ArithmeticSaturates) {
  test::ScopedVirtualClock clock;
  clock.advance(5);
  // The virtual clock at 5 s is what DISPATCH_TIME_NOW resolves to, so each result is expressed in
  // whole clock seconds.
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_NOW, 0), 5 * NSEC_PER_SEC);
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_NOW, 2 * NSEC_PER_SEC), 7 * NSEC_PER_SEC);
  EXPECT_EQ(dispatch_time(7 * NSEC_PER_SEC, -static_cast<std::int64_t>(2 * NSEC_PER_SEC)),
            5 * NSEC_PER_SEC);
  // A huge negative delta clamps instead of wrapping, and the result compares equal to
  // DISPATCH_TIME_NOW.
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_NOW, INT64_MIN), DISPATCH_TIME_NOW);
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, -1), DISPATCH_TIME_FOREVER);
  // Adding past FOREVER saturates at FOREVER, just as any delta applied to FOREVER leaves it
  // unchanged.
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER - 10, 100), DISPATCH_TIME_FOREVER);
}

TEST(DispatchAfterTest, FollowsTheVirtualClock) {
  test::ScopedVirtualClock clock;
  dispatch_queue_t queue = dispatch_queue_create("test.after", nullptr);
  DispatchLog log;
  // Queued in the reverse of due order, so the log shows that firing follows deadlines, not
  // submission.
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 2 * NSEC_PER_SEC), queue,
                 [&] { log.add("two"); });
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 1 * NSEC_PER_SEC), queue,
                 [&] { log.add("one"); });
  dispatch_after(DISPATCH_TIME_FOREVER, queue, [&] { log.add("never"); });

  // A marker due now passes through the same reactor and queue after anything due before it.
  auto marker = [&](const std::string& name) {
    std::promise<void> done;
    dispatch_after(DISPATCH_TIME_NOW, queue, [&] {
      log.add(name);
      done.set_value();
    });
    auto f = done.get_future();
    ASSERT_TRUE(ready(f));
  };
  // At 0 s nothing is due. At 1.5 s "one" (due at 1 s) goes before m1. At 2.5 s "two" (due at 2 s)
  // goes before m2. "never" does not appear.
  marker("m0");
  clock.advance(1.5);
  marker("m1");
  clock.advance(1.0);
  marker("m2");
  EXPECT_EQ(log.events(), (std::vector<std::string>{"m0", "one", "m1", "two", "m2"}));
}

TEST(DispatchAfterTest, RunsOnTheMainQueueWithTheRealClock) {
  bool ran = false;
  // Five real milliseconds; the main queue then needs the run loop turned to run the block.
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                 [&] { ran = true; });
  EXPECT_TRUE(test::runUntil([&] { return ran; }));
}

TEST(DispatchGroupTest, WaitAndNotify) {
  dispatch_group_t group = dispatch_group_create();
  dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0);
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i) dispatch_group_async(group, global, [&] { ++done; });
  EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
  EXPECT_EQ(done.load(), 50);

  bool notified = false;
  // An enter with no leave keeps the group busy, so the notify block stays back.
  dispatch_group_enter(group);
  dispatch_group_notify(group, dispatch_get_main_queue(), [&] { notified = true; });
  test::runPendingWork();
  EXPECT_FALSE(notified);
  dispatch_group_leave(group);
  EXPECT_TRUE(test::runUntil([&] { return notified; }));
  // A leave with no matching enter is misuse.
  EXPECT_THROW(dispatch_group_leave(group), std::logic_error);

  // An empty group notifies at once (through the queue).
  bool again = false;
  dispatch_group_notify(group, dispatch_get_main_queue(), [&] { again = true; });
  EXPECT_TRUE(test::runUntil([&] { return again; }));
}

TEST(DispatchGroupTest, WaitTimesOutOnTheVirtualClock) {
  test::ScopedVirtualClock clock;
  dispatch_group_t group = dispatch_group_create();
  dispatch_group_enter(group);
  // A deadline of now returns at once with a nonzero timeout while the enter is unmatched.
  EXPECT_NE(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
  const dispatch_time_t deadline = dispatch_time(DISPATCH_TIME_NOW, 3 * NSEC_PER_SEC);
  auto result =
      std::async(std::launch::async, [&] { return dispatch_group_wait(group, deadline); });
  clock.advance(1);
  // At 1 s of the 3 s deadline the waiter is still blocked.
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  clock.advance(2);
  // At 3 s the deadline passes on the virtual clock and the wait returns nonzero.
  ASSERT_TRUE(ready(result));
  EXPECT_NE(result.get(), 0);
  // Balances the enter so the group ends empty.
  dispatch_group_leave(group);
}

TEST(DispatchSemaphoreTest, CountsAndTimesOut) {
  test::ScopedVirtualClock clock;
  dispatch_semaphore_t semaphore = dispatch_semaphore_create(1);
  // The count of 1 lets the first wait succeed; the second finds 0 and fails immediately.
  EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
  EXPECT_NE(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);

  const dispatch_time_t deadline = dispatch_time(DISPATCH_TIME_NOW, 2 * NSEC_PER_SEC);
  auto timedOut =
      std::async(std::launch::async, [&] { return dispatch_semaphore_wait(semaphore, deadline); });
  clock.advance(2);
  ASSERT_TRUE(ready(timedOut));
  EXPECT_NE(timedOut.get(), 0);

  auto taken = std::async(std::launch::async, [&] {
    return dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
  });
  // Whether it comes before or after the wait begins, the signal's count goes to this forever
  // waiter, so the wait returns 0.
  dispatch_semaphore_signal(semaphore);
  ASSERT_TRUE(ready(taken));
  EXPECT_EQ(taken.get(), 0);
}

class DispatchSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Non-blocking ends, so handlers that read until nothing is left get an error instead of
    // hanging.
    ASSERT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    queue_ = dispatch_queue_create("test.source", nullptr);
  }
  void TearDown() override {
    // Tests that close an end set it to -1, so teardown closes only ends still open.
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  void write(const std::string& text) {
    ASSERT_EQ(::write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  int fds_[2] = {-1, -1};
  dispatch_queue_t queue_;
};

TEST_F(DispatchSourceTest, ReadSourceIsLevelTriggeredAndReportsBytes) {
  dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, fds_[0], 0, queue_);
  std::string received;
  std::vector<unsigned long> data;
  std::promise<void> sawEnd;
  std::promise<void> cancelled;
  std::atomic<bool> handlerAfterCancel{false};
  std::atomic<bool> cancelDone{false};
  int readFd = fds_[0];
  // The data counts readable bytes: 3, then 2, then 1 as one byte is read per event, then 0 once
  // the write end is closed.
  dispatch_source_set_event_handler(source, [&, readFd] {
    if (cancelDone) handlerAfterCancel = true;
    unsigned long available = dispatch_source_get_data(source);
    data.push_back(available);
    if (available == 0) {
      // Zero readable with the writer closed marks the end of the stream. Cancelling from inside
      // the handler must stop any later event.
      dispatch_source_cancel(source);
      sawEnd.set_value();
      return;
    }
    char c;
    ASSERT_EQ(read(readFd, &c, 1), 1);  // one byte per event: the rest must fire again
    received += c;
  });
  dispatch_source_set_cancel_handler(source, [&] {
    cancelDone = true;
    // The descriptor has left the reactor: closing it here is allowed.
    close(fds_[0]);
    fds_[0] = -1;
    cancelled.set_value();
  });
  write("hey");  // ready before the first resume
  dispatch_resume(source);
  close(fds_[1]);  // end of stream after the three bytes
  fds_[1] = -1;
  auto end = sawEnd.get_future();
  ASSERT_TRUE(ready(end));
  auto done = cancelled.get_future();
  ASSERT_TRUE(ready(done));
  // Lets the last handler finish before the test reads `data`.
  flush(queue_);
  EXPECT_EQ(received, "hey");
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[0], 3u);
  EXPECT_EQ(data[3], 0u);
  EXPECT_FALSE(handlerAfterCancel.load());
  EXPECT_NE(dispatch_source_testcancel(source), 0);
}

TEST_F(DispatchSourceTest, SuspendedSourceWaitsAndKeepsItsCancelHandler) {
  dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, fds_[0], 0, queue_);
  std::atomic<int> events{0};
  std::atomic<bool> cancelRan{false};
  std::promise<void> first;
  int readFd = fds_[0];
  dispatch_source_set_event_handler(source, [&, readFd] {
    char buffer[16];
    // Drains everything readable, so each event stands for one write.
    while (read(readFd, buffer, sizeof buffer) > 0) {
    }
    if (++events == 1) {
      dispatch_suspend(source);  // held until resumed, as an idle connection's read source is
      first.set_value();
    }
  });
  dispatch_source_set_cancel_handler(source, [&] { cancelRan = true; });
  dispatch_resume(source);
  write("a");
  auto f = first.get_future();
  ASSERT_TRUE(ready(f));
  // This write arrives while the source is suspended; the flush then shows no event ran.
  write("b");
  flush(queue_);
  EXPECT_EQ(events.load(), 1);

  dispatch_source_cancel(source);
  flush(queue_);
  EXPECT_FALSE(cancelRan.load()) << "a suspended source never runs its cancel handler";
  // Resuming a cancelled source runs its cancel handler and delivers no further events.
  dispatch_resume(source);
  EXPECT_TRUE(test::runUntil([&] { return cancelRan.load(); }));
  EXPECT_EQ(events.load(), 1);
  // The count is back at zero, so another resume is misuse.
  EXPECT_THROW(dispatch_resume(source), std::logic_error);
}

TEST_F(DispatchSourceTest, ReadAndWriteSourcesShareADescriptor) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets), 0);
  dispatch_source_t reader =
      dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, sockets[0], 0, queue_);
  dispatch_source_t writer =
      dispatch_source_create(DISPATCH_SOURCE_TYPE_WRITE, sockets[0], 0, queue_);
  std::promise<unsigned long> writable;
  std::promise<std::string> readBack;
  std::atomic<int> cancels{2};
  std::promise<void> closed;
  dispatch_source_set_event_handler(writer, [&] {
    // For a write source, the data is greater than zero while the socket can take bytes.
    writable.set_value(dispatch_source_get_data(writer));
    dispatch_suspend(writer);
  });
  dispatch_source_set_event_handler(reader, [&] {
    char buffer[16];
    ssize_t n = read(sockets[0], buffer, sizeof buffer);
    if (n > 0) {
      readBack.set_value(std::string(buffer, n));
      dispatch_suspend(reader);
    }
  });
  // The descriptor closes only after both sources are cancelled.
  auto onCancel = [&] {
    // The atomic count starts at 2, so only the second cancel handler closes the descriptor.
    if (--cancels == 0) {
      close(sockets[0]);
      closed.set_value();
    }
  };
  dispatch_source_set_cancel_handler(reader, onCancel);
  dispatch_source_set_cancel_handler(writer, onCancel);
  dispatch_resume(writer);
  dispatch_resume(reader);
  auto w = writable.get_future();
  ASSERT_TRUE(ready(w));
  EXPECT_GT(w.get(), 0u);
  ASSERT_EQ(::write(sockets[1], "ping", 4), 4);
  auto r = readBack.get_future();
  ASSERT_TRUE(ready(r));
  EXPECT_EQ(r.get(), "ping");

  // Inside the sources' own queue, no handler can run between these calls. Each source was
  // suspended by its handler, and only a resumed source runs its cancel handler.
  dispatch_sync(queue_, [&] {
    dispatch_resume(reader);
    dispatch_resume(writer);
    dispatch_source_cancel(reader);
    dispatch_source_cancel(writer);
  });
  auto c = closed.get_future();
  ASSERT_TRUE(ready(c));
  close(sockets[1]);
}

TEST_F(DispatchSourceTest, ListeningSocketReportsPendingConnections) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t length = sizeof address;
  // The bind asked for port 0; getsockname reads back the port the kernel chose, so the client
  // connects to it.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, listener, 0, queue_);
  std::promise<unsigned long> pending;
  std::promise<void> cancelled;
  dispatch_source_set_event_handler(source, [&] {
    // For a listening socket, the data is the number of pending connections, at least the one
    // client.
    pending.set_value(dispatch_source_get_data(source));
    int accepted = accept(listener, nullptr, nullptr);
    if (accepted >= 0) close(accepted);
    dispatch_source_cancel(source);
  });
  dispatch_source_set_cancel_handler(source, [&] {
    close(listener);
    cancelled.set_value();
  });
  dispatch_resume(source);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto p = pending.get_future();
  ASSERT_TRUE(ready(p));
  EXPECT_GE(p.get(), 1u);
  auto c = cancelled.get_future();
  ASSERT_TRUE(ready(c));
  close(client);
}

TEST_F(DispatchSourceTest, RegularFileIsAlwaysReadable) {
  test::TempDir dir;
  std::string path = dir.file("data");
  {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(::write(fd, "12345", 5), 5);
    close(fd);
  }
  int fd = open(path.c_str(), O_RDONLY);
  dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, fd, 0, queue_);
  std::vector<unsigned long> data;
  std::promise<void> end;
  dispatch_source_set_event_handler(source, [&] {
    data.push_back(dispatch_source_get_data(source));
    char buffer[2];
    // Each read takes two bytes, so the data goes 5, 3, 1 and then 0. A read of 0 marks the end
    // and cancels the source.
    if (read(fd, buffer, sizeof buffer) <= 0) {
      dispatch_source_cancel(source);
      end.set_value();
    }
  });
  dispatch_source_set_cancel_handler(source, [fd] { close(fd); });
  dispatch_resume(source);
  auto f = end.get_future();
  ASSERT_TRUE(ready(f));
  flush(queue_);
  EXPECT_EQ(data, (std::vector<unsigned long>{5, 3, 1, 0}));
}

// Room taken ahead for descriptors is what later sources register into: they still fire, and
// the room itself keeps none of the process's descriptors open. Asked for far more than the
// process may open, it takes only that much.
TEST_F(DispatchSourceTest, SourcesFireInRoomReservedAhead) {
  // Counted by what they refer to: other tests' descriptors may close meanwhile.
  auto openOnDevNull = [] {
    return test::CountOpenDescriptors(
        [](const std::string& target) { return target == "/dev/null"; });
  };
  DispatchReactor& reactor = DispatchReactor::shared();
  auto before = openOnDevNull();
  test::ScopedDescriptorLimit limit;
  // With the soft limit at 512, the request for the largest size_t is capped at what the process
  // may open; the limit is restored right after.
  ASSERT_TRUE(limit.lowerTo(512));
  reactor.reserveDescriptors(std::numeric_limits<std::size_t>::max());
  limit.restore();
  // The reactor runs what is posted to it in turn: a timer due now fires after the reservation.
  std::promise<void> reserved;
  reactor.scheduleTimer(0, [&] { reserved.set_value(); });
  auto f = reserved.get_future();
  ASSERT_TRUE(ready(f));
  // The same number of /dev/null descriptors as before, so the reservation left none open.
  EXPECT_EQ(openOnDevNull(), before);
  dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, fds_[0], 0, queue_);
  std::promise<unsigned long> fired;
  std::atomic<bool> once{false};
  dispatch_source_set_event_handler(source, [&] {
    // `once` keeps the promise from being set twice if an event fires again before the cancel
    // takes effect.
    if (!once.exchange(true)) fired.set_value(dispatch_source_get_data(source));
    dispatch_source_cancel(source);
  });
  dispatch_resume(source);
  write("ab");
  auto data = fired.get_future();
  ASSERT_TRUE(ready(data));
  EXPECT_EQ(data.get(), 2u);
  flush(queue_);
}

TEST_F(DispatchSourceTest, TimerFollowsTheVirtualClockAndCoalesces) {
  test::ScopedVirtualClock clock;
  dispatch_source_t timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue_);
  std::mutex mutex;
  std::vector<unsigned long> fires;
  dispatch_source_set_event_handler(timer, [&] {
    std::lock_guard lock(mutex);
    fires.push_back(dispatch_source_get_data(timer));
  });
  std::promise<void> cancelled;
  dispatch_source_set_cancel_handler(timer, [&] { cancelled.set_value(); });
  // First fire at 1 s, then every second, with zero leeway.
  dispatch_source_set_timer(timer, dispatch_time(DISPATCH_TIME_NOW, 1 * NSEC_PER_SEC),
                            1 * NSEC_PER_SEC, 0);
  dispatch_resume(timer);

  auto firesSoFar = [&] {
    // A one-shot marker due now goes through the reactor after anything due before it.
    std::promise<void> passed;
    dispatch_after(DISPATCH_TIME_NOW, queue_, [&] { passed.set_value(); });
    auto f = passed.get_future();
    EXPECT_TRUE(ready(f));
    flush(queue_);
    std::lock_guard lock(mutex);
    return fires;
  };
  EXPECT_TRUE(firesSoFar().empty());
  clock.advance(1);
  EXPECT_EQ(firesSoFar(), (std::vector<unsigned long>{1}));
  // Advancing 1 s then 3 s gives data 1 and then 3.
  clock.advance(3);  // three intervals at once: one handler call that counts them
  EXPECT_EQ(firesSoFar(), (std::vector<unsigned long>{1, 3}));

  dispatch_suspend(timer);
  clock.advance(2);
  // While suspended, two seconds pass with no handler call. The resume then delivers both
  // intervals in one call with data 2.
  EXPECT_EQ(firesSoFar(), (std::vector<unsigned long>{1, 3}));
  dispatch_resume(timer);
  EXPECT_EQ(firesSoFar(), (std::vector<unsigned long>{1, 3, 2}));

  dispatch_source_cancel(timer);
  auto c = cancelled.get_future();
  ASSERT_TRUE(ready(c));
  // After the cancel handler has run, moving the clock on fires nothing.
  clock.advance(5);
  EXPECT_EQ(firesSoFar(), (std::vector<unsigned long>{1, 3, 2}));
}

TEST_F(DispatchSourceTest, OneShotTimerOnTheRealClock) {
  dispatch_source_t timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue_);
  std::atomic<int> fires{0};
  std::promise<void> fired;
  dispatch_source_set_event_handler(timer, [&] {
    if (++fires == 1) fired.set_value();
  });
  // An interval of FOREVER makes the timer fire once; the count is checked after cancelling and
  // flushing.
  dispatch_source_set_timer(timer, dispatch_time(DISPATCH_TIME_NOW, 2 * NSEC_PER_MSEC),
                            DISPATCH_TIME_FOREVER, 0);
  dispatch_resume(timer);
  auto f = fired.get_future();
  ASSERT_TRUE(ready(f));
  dispatch_source_cancel(timer);
  flush(queue_);
  EXPECT_EQ(fires.load(), 1);
}

TEST(DispatchStressTest, ManyThreadsShareQueues) {
  dispatch_queue_t serial = dispatch_queue_create("stress.serial", nullptr);
  dispatch_queue_t concurrent =
      dispatch_queue_create("stress.concurrent", DISPATCH_QUEUE_CONCURRENT);
  dispatch_group_t group = dispatch_group_create();
  long serialCount = 0;   // guarded by the serial queue
  // Barriers on the concurrent queue exclude the plain reading blocks, which is what makes these
  // reads unguarded.
  long barrierCount = 0;  // written only in barriers, read in plain blocks
  std::atomic<long> reads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        dispatch_group_async(group, serial, [&] { ++serialCount; });
        // Every tenth of 200 iterations adds a sync increment: 220 per thread, 1760 over eight
        // threads.
        if (i % 10 == 0) dispatch_sync(serial, [&] { ++serialCount; });
        dispatch_group_async(group, concurrent, [&] { reads += barrierCount >= 0; });
        if (i % 20 == 0) {
          // The enter before and the leave inside the barrier make the group wait cover the
          // barriers too. One barrier every twenty iterations gives 10 per thread.
          dispatch_group_enter(group);
          dispatch_barrier_async(concurrent, [&] {
            ++barrierCount;
            dispatch_group_leave(group);
          });
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
  // Read inside the serial queue that guards it.
  dispatch_sync(serial, [&] { EXPECT_EQ(serialCount, 8 * 220); });
  dispatch_barrier_sync(concurrent, [&] { EXPECT_EQ(barrierCount, 8 * 10); });
  // Each plain block adds 1, since the count is never negative: 200 per thread.
  EXPECT_EQ(reads.load(), 8 * 200);
}

}  // namespace
}  // namespace lumra
