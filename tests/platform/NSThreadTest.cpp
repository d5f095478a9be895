/*
 * Tests thread identity and cross-thread calls: which thread counts as main, how an NSThread runs
 * its body, and how performOnMainThread and performOnThread deliver work. The test binary's own
 * thread must already be the registered main thread. Posted work runs only when a test pumps the
 * main run loop through runUntil or runPendingWork. A waiting perform blocks the caller until the
 * target thread has run the block, and it runs inline when the caller already is that thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/PlatformInit.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra {
namespace {

using namespace std::chrono_literals;

TEST(NSThreadTest, TheRegisteredThreadIsMainAndNoOtherBecomesMain) {
  EXPECT_TRUE(NSThread::isMainThread());
  EXPECT_EQ(NSThread::currentThread(), NSThread::mainThread());
  EXPECT_NO_THROW(PlatformInit());  // again on the same thread: nothing changes

  std::promise<bool> isMain;
  std::promise<bool> sameObject;
  std::thread other([&] {
    isMain.set_value(NSThread::isMainThread());
    // currentThread returns the same object on repeated calls, and that object differs from the
    // main thread's.
    sameObject.set_value(NSThread::currentThread() == NSThread::currentThread() &&
                         NSThread::currentThread() != NSThread::mainThread());
    // Once a main thread is registered, a claim from any other thread throws.
    EXPECT_THROW(NSThread::setMainThread(), std::logic_error);
  });
  other.join();
  EXPECT_FALSE(isMain.get_future().get());
  EXPECT_TRUE(sameObject.get_future().get());
}

TEST(NSThreadTest, StartedThreadRunsItsBodyOnce) {
  std::atomic<int> runs{0};
  std::shared_ptr<NSThread> seen;
  auto thread = NSThread::create(
      [&] {
        ++runs;
        seen = NSThread::currentThread();
      },
      "worker");
  EXPECT_FALSE(thread->isExecuting());
  thread->start();
  // A second start throws, so the body cannot run twice.
  EXPECT_THROW(thread->start(), std::logic_error);
  thread->waitUntilFinished();
  EXPECT_TRUE(thread->isFinished());
  EXPECT_FALSE(thread->isExecuting());
  EXPECT_EQ(runs.load(), 1);
  // Inside the body, currentThread is the same object that create returned.
  EXPECT_EQ(seen, thread);
  EXPECT_EQ(thread->name(), "worker");
}

TEST(NSThreadTest, PerformOnMainThreadRunsInlineOnlyWhenWaitingOnMain) {
  bool ran = false;
  performOnMainThread([&] { ran = true; }, true);
  EXPECT_TRUE(ran);

  ran = false;
  performOnMainThread([&] { ran = true; }, false);
  EXPECT_FALSE(ran) << "posted, so it runs on a later loop pass";
  // runUntil pumps the main run loop until the posted block has set ran.
  EXPECT_TRUE(test::runUntil([&] { return ran; }));
}

TEST(NSThreadTest, PerformOnMainThreadFromAWorker) {
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> workerDone{false};
  std::atomic<bool> postedDone{false};
  NSThread::detachNewThread([&] {
    // Without waiting the worker goes on at once; waiting blocks until main pumped.
    performOnMainThread([&] { postedDone = true; }, false);
    performOnMainThread([&] { ranOnMain = NSThread::isMainThread(); }, true);
    workerDone = true;
  });
  // The waiting perform blocks the worker until this pump runs it. So workerDone implies that both
  // blocks ran, the posted one having been queued first.
  EXPECT_TRUE(test::runUntil([&] { return workerDone.load(); }));
  EXPECT_TRUE(ranOnMain.load());
  EXPECT_TRUE(postedDone.load());
}

TEST(NSThreadTest, WaitedPerformHandsExceptionsToTheWaiter) {
  std::atomic<bool> caught{false};
  NSThread::detachNewThread([&] {
    try {
      // The exception thrown on main is carried back and rethrown in the waiting worker, where
      // this catch receives it.
      performOnMainThread([] { throw std::runtime_error("inside"); }, true);
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  EXPECT_TRUE(test::runUntil([&] { return caught.load(); }));
}

TEST(NSThreadTest, PostedMainThreadWorkWaitsForItsMode) {
  std::atomic<bool> ran{false};
  std::thread worker([&] { performOnMainThread([&] { ran = true; }, false); });
  worker.join();
  // A synchronous request spinning the main thread in its private mode does not serve it.
  test::runPendingWork("ASIHTTPRequestRunLoopMode");
  EXPECT_FALSE(ran.load());
  // Pumping in the default mode runs it.
  test::runPendingWork();
  EXPECT_TRUE(ran.load());
}

TEST(NSThreadTest, RunLoopThreadServesPerformsUntilCancelled) {
  auto thread = NSThread::startRunLoopThread("network");
  std::shared_ptr<NSThread> ranOn;
  performOnThread(
      thread, [&] { ranOn = NSThread::currentThread(); }, true);
  EXPECT_EQ(ranOn, thread);

  std::promise<void> posted;
  performOnThread(
      thread, [&] { posted.set_value(); }, false);
  // The timeout makes a lost perform fail the test instead of hanging it.
  EXPECT_EQ(posted.get_future().wait_for(10s), std::future_status::ready);

  // Waiting on the thread itself runs inline.
  bool inlineRan = false;
  performOnThread(
      thread,
      [&] {
        performOnThread(
            thread, [&] { inlineRan = true; }, true);
        EXPECT_TRUE(inlineRan);
      },
      true);

  // A stop only ends one run; the thread keeps serving until cancelled.
  thread->runLoop()->stop();
  // A waited perform still completes after stop, which shows that the loop started another run.
  performOnThread(
      thread, [] {}, true);
  EXPECT_FALSE(thread->isFinished());
  thread->cancel();
  // cancel ends the serving, so waitUntilFinished returns.
  thread->waitUntilFinished();
  EXPECT_TRUE(thread->isCancelled());
}

}  // namespace
}  // namespace lumra
