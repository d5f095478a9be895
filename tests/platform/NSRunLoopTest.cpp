/*
 * Tests the run loop's modes, block posting, stopping, nesting and error handling, along with the
 * timers and file-descriptor sources it serves. Several tests install a virtual clock so that
 * waits and timer deadlines move only when the test advances it, often from a helper thread while
 * the loop is blocked. Tests on the main loop share it with the rest of the suite, so they count
 * only their own callbacks. Pipe supplies real descriptors for the fd-source tests.
 */
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/Foundation/RunLoopFdSource.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra {
namespace {

// A mode that is not common, used to check that work tied to one mode stays out of others.
constexpr const char* kPrivateMode = "ASIHTTPRequestRunLoopMode";
using RunResult = NSRunLoop::RunResult;

// CPU time of the calling thread only, so a busy wait in the loop shows up even while other
// threads idle.
double threadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class Pipe {
 public:
  // pipe() fills fds_ with the read end, then the write end.
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  int readFd() const { return fds_[0]; }
  int writeFd() const { return fds_[1]; }
  void write(const std::string& text) {
    ASSERT_EQ(::write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Marks the end closed with -1 so the destructor does not close it a second time.
  void closeRead() {
    if (fds_[0] >= 0) close(fds_[0]);
    fds_[0] = -1;
  }
  void closeWrite() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(NSRunLoopTest, EmptyModeWaitsUntilTheVirtualDeadline) {
  test::ScopedVirtualClock clock;
  auto loop = NSRunLoop::mainRunLoop();
  const TimeInterval start = Clock::shared().uptime();
  const Date limit = Date::now().addingTimeInterval(1.0);

  // Half way to the limit the loop must still be waiting: the marker block ends the run, not the
  // clock.
  std::thread helper([&] {
    // Only the helper moves the virtual clock, so at 0.5 the limit of 1.0 is still ahead.
    clock.advance(0.5);
    loop->performInModes({"EmptyMode"}, [] {});
  });
  EXPECT_EQ(loop->runMode("EmptyMode", limit), RunResult::kHandledSource);
  helper.join();
  // Exactly 0.5 elapsed: the loop returned on the posted block and advanced nothing itself.
  EXPECT_DOUBLE_EQ(Clock::shared().uptime() - start, 0.5);

  std::thread finisher([&] { clock.advance(0.6); });
  // The finisher brings the clock to 1.1, past the limit, so this run ends with kTimedOut.
  EXPECT_EQ(loop->runMode("EmptyMode", limit), RunResult::kTimedOut);
  finisher.join();
  EXPECT_GE(Clock::shared().uptime() - start, 1.0);
}

TEST(NSRunLoopTest, EmptyModeWaitsOnTheRealClockWithoutSpinning) {
  auto loop = NSRunLoop::currentRunLoop();
  double wallStart = steadySeconds();
  double cpuStart = threadCpuSeconds();
  EXPECT_EQ(loop->runMode("EmptyMode", Date::now().addingTimeInterval(0.05)), RunResult::kTimedOut);
  // The 1 ms polling slices of a synchronous request.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(loop->runMode("EmptyMode", Date::now().addingTimeInterval(0.001)),
              RunResult::kTimedOut);
  }
  double wall = steadySeconds() - wallStart;
  double cpu = threadCpuSeconds() - cpuStart;
  // At least one 50 ms wait plus twenty 1 ms waits, 70 ms in all.
  EXPECT_GE(wall, 0.05 + 20 * 0.001);
  EXPECT_LT(cpu, wall / 2) << "the loop spun while it had nothing to do";
}

TEST(NSRunLoopTest, WorkRunsOnlyInTheModesItWasPostedFor) {
  auto loop = NSRunLoop::mainRunLoop();
  std::vector<std::string> ran;
  loop->performInModes({NSDefaultRunLoopMode}, [&] { ran.push_back("default"); });
  loop->performBlock([&] { ran.push_back("common"); });
  loop->performInModes({kPrivateMode}, [&] { ran.push_back("private"); });
  EXPECT_TRUE(ran.empty()) << "a post to the loop's own thread must not run inline";

  // A private-mode run serves only the private block; the default and common blocks stay queued.
  EXPECT_EQ(loop->runMode(kPrivateMode, Date::now()), RunResult::kHandledSource);
  EXPECT_EQ(ran, std::vector<std::string>{"private"});
  EXPECT_EQ(loop->runMode(kPrivateMode, Date::now()), RunResult::kTimedOut);

  EXPECT_EQ(loop->runMode(NSDefaultRunLoopMode, Date::now()), RunResult::kHandledSource);
  // A default-mode run serves both the default block and the common one, in posting order.
  EXPECT_EQ(ran, (std::vector<std::string>{"private", "default", "common"}));
}

TEST(NSRunLoopTest, CommonModesIncludeModesAddedLater) {
  // A fresh loop, so that the mode is not common from an earlier run of this test.
  std::promise<std::vector<RunResult>> results;
  NSThread::detachNewThread([&] {
    auto loop = NSRunLoop::currentRunLoop();
    std::vector<RunResult> r;
    loop->performBlock([] {});
    // The common block cannot run in a mode that is not yet common, so this run times out.
    r.push_back(loop->runMode("LaterCommonMode", Date::now()));
    loop->addCommonMode("LaterCommonMode");
    // After addCommonMode the still-pending common block becomes eligible in that mode.
    r.push_back(loop->runMode("LaterCommonMode", Date::now()));
    results.set_value(r);
  });
  EXPECT_EQ(results.get_future().get(),
            (std::vector<RunResult>{RunResult::kTimedOut, RunResult::kHandledSource}));
}

TEST(NSRunLoopTest, BlocksPostedDuringAPassRunOnTheNextPass) {
  auto loop = NSRunLoop::mainRunLoop();
  std::vector<int> ran;
  loop->performBlock([&] {
    ran.push_back(1);
    loop->performBlock([&] { ran.push_back(3); });
  });
  loop->performBlock([&] { ran.push_back(2); });
  EXPECT_EQ(loop->runMode(NSDefaultRunLoopMode, Date::now()), RunResult::kHandledSource);
  // The block posted during the pass waits for the next pass, so 3 is absent here.
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(loop->runMode(NSDefaultRunLoopMode, Date::now()), RunResult::kHandledSource);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(NSRunLoopTest, StopFromAnotherThreadEndsRun) {
  auto loop = NSRunLoop::mainRunLoop();
  std::thread stopper;
  // Start the stopper from inside the loop so that the stop really interrupts a wait.
  loop->performBlock([&] { stopper = std::thread([loop] { loop->stop(); }); });
  loop->run();
  stopper.join();
  // After run() returns the loop reports no current mode.
  EXPECT_EQ(loop->currentMode(), "");
}

TEST(NSRunLoopTest, StopBeforeARunEndsTheNextRunAtOnce) {
  test::ScopedVirtualClock clock;
  auto loop = NSRunLoop::currentRunLoop();
  loop->stop();
  // The earlier stop() is remembered, so this run ends at once; under the virtual clock its 100 s
  // limit passes only if something advances the clock.
  EXPECT_EQ(loop->runMode(kPrivateMode, Date::now().addingTimeInterval(100)), RunResult::kStopped);
}

TEST(NSRunLoopTest, StopInsideAHandlerEndsThatRun) {
  auto loop = NSRunLoop::currentRunLoop();
  loop->performInModes({kPrivateMode}, [&] {
    EXPECT_EQ(loop->currentMode(), kPrivateMode);
    loop->stop();
  });
  EXPECT_EQ(loop->runMode(kPrivateMode, Date::now().addingTimeInterval(100)), RunResult::kStopped);
}

TEST(NSRunLoopTest, RunningFromAnotherThreadIsRefused) {
  auto loop = NSRunLoop::mainRunLoop();
  std::thread other(
      [&] { EXPECT_THROW(loop->runMode(NSDefaultRunLoopMode, Date::now()), std::logic_error); });
  other.join();
}

TEST(NSRunLoopTest, NestedRunsServeTheirOwnMode) {
  auto loop = NSRunLoop::currentRunLoop();
  std::vector<std::string> ran;
  loop->performInModes({NSDefaultRunLoopMode}, [&] {
    ran.push_back("outer");
    loop->performInModes({kPrivateMode}, [&] { ran.push_back("inner"); });
    loop->performInModes({NSDefaultRunLoopMode}, [&] { ran.push_back("later"); });
    // The nested run serves the inner private block but not the default block "later", posted
    // during the outer pass.
    EXPECT_EQ(loop->runMode(kPrivateMode, Date::now()), RunResult::kHandledSource);
    // After the nested run returns, the outer mode is current again.
    EXPECT_EQ(loop->currentMode(), NSDefaultRunLoopMode);
  });
  loop->runMode(NSDefaultRunLoopMode, Date::now());
  EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner"}));
  loop->runMode(NSDefaultRunLoopMode, Date::now());
  EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner", "later"}));
}

TEST(NSRunLoopTest, ABlockThatThrowsKeepsTheRestQueued) {
  auto loop = NSRunLoop::currentRunLoop();
  bool secondRan = false;
  loop->performBlock([] { throw std::runtime_error("boom"); });
  loop->performBlock([&] { secondRan = true; });
  // The exception leaves runMode, and the block after it is not reached in that pass.
  EXPECT_THROW(loop->runMode(NSDefaultRunLoopMode, Date::now()), std::runtime_error);
  EXPECT_FALSE(secondRan);
  // The second block stayed queued, so the next run serves it.
  EXPECT_EQ(loop->runMode(NSDefaultRunLoopMode, Date::now()), RunResult::kHandledSource);
  EXPECT_TRUE(secondRan);
}

class NSTimerTest : public ::testing::Test {
 protected:
  // Gives every timer test its own virtual clock, so deadlines move only when the test advances
  // them.
  test::ScopedVirtualClock clock_;
};

TEST_F(NSTimerTest, RepeatingTimerFollowsTheVirtualClock) {
  int fired = 0;
  auto timer = NSTimer::scheduledTimerWithTimeInterval(1.0, true, [&](NSTimer&) { ++fired; });
  // A scheduled timer's first fire date is one interval after creation.
  EXPECT_DOUBLE_EQ(timer->fireDate().secondsSince1970, Date::now().secondsSince1970 + 1.0);

  clock_.advance(0.5);
  test::runPendingWork();
  EXPECT_EQ(fired, 0);
  clock_.advance(0.5);
  test::runPendingWork();
  // At 1.0 the deadline is reached; the timer fires once and stays valid since it repeats.
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(timer->isValid());

  // Late by several intervals: one firing, then the original rhythm (2.0 + 1.5 -> next at 4.0).
  clock_.advance(2.5);
  test::runPendingWork();
  EXPECT_EQ(fired, 2);
  // The clock is at 3.5 and the next fire date is 4.0, half an interval away.
  EXPECT_DOUBLE_EQ(timer->fireDate().secondsSince1970, Date::now().secondsSince1970 + 0.5);

  timer->invalidate();
  EXPECT_FALSE(timer->isValid());
  clock_.advance(10);
  test::runPendingWork();
  // An invalidated timer never fires again, however far the clock moves.
  EXPECT_EQ(fired, 2);
}

TEST_F(NSTimerTest, OneShotTimerInvalidatesItselfAfterFiring) {
  int fired = 0;
  auto timer = NSTimer::scheduledTimerWithTimeInterval(2.0, false, [&](NSTimer& t) {
    EXPECT_TRUE(t.isValid());
    ++fired;
  });
  // The clock passes the 2.0 deadline by 3, yet a one-shot timer fires only once.
  clock_.advance(5);
  test::runPendingWork();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->isValid());
  clock_.advance(5);
  test::runPendingWork();
  EXPECT_EQ(fired, 1);
}

TEST_F(NSTimerTest, TimerFiresOnlyInItsModes) {
  int fired = 0;
  // timerWithTimeInterval does not schedule the timer; the next line adds it only to the private
  // mode.
  auto timer = NSTimer::timerWithTimeInterval(0.25, true, [&](NSTimer&) { ++fired; });
  auto loop = NSRunLoop::mainRunLoop();
  loop->addTimer(timer, kPrivateMode);
  clock_.advance(0.25);
  // A default-mode pass does not serve the timer, though its deadline has passed.
  test::runPendingWork(NSDefaultRunLoopMode);
  EXPECT_EQ(fired, 0);
  test::runPendingWork(kPrivateMode);
  EXPECT_EQ(fired, 1);
  timer->invalidate();
}

TEST_F(NSTimerTest, TimerCanInvalidateItselfAndMoveItsFireDate) {
  int fired = 0;
  auto timer = NSTimer::scheduledTimerWithTimeInterval(1.0, true, [&](NSTimer& t) {
    if (++fired == 2) t.invalidate();
  });
  // Moves the first firing from 1.0 to 3.0; it then repeats each second, firing at 3.0 and 4.0,
  // where the second call invalidates it.
  timer->setFireDate(Date::now().addingTimeInterval(3.0));
  clock_.advance(1.0);
  test::runPendingWork();
  EXPECT_EQ(fired, 0);
  clock_.advance(2.0);
  test::runPendingWork();
  clock_.advance(1.0);
  test::runPendingWork();
  EXPECT_EQ(fired, 2);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(NSTimerTest, WaitingLoopWakesWhenTheClockReachesATimer) {
  auto loop = NSRunLoop::mainRunLoop();
  int fired = 0;
  auto timer = NSTimer::scheduledTimerWithTimeInterval(2.0, false, [&](NSTimer&) { ++fired; });
  std::thread helper([&] { clock_.advance(2.0); });
  // An infinite limit means only the timer can end this run, so the helper's clock advance must
  // wake the blocked wait.
  const Date forever{std::numeric_limits<TimeInterval>::infinity()};
  EXPECT_EQ(loop->runMode(NSDefaultRunLoopMode, forever), RunResult::kHandledSource);
  helper.join();
  EXPECT_EQ(fired, 1);
}

TEST_F(NSTimerTest, TimerBelongsToOneLoop) {
  auto timer = NSTimer::scheduledTimerWithTimeInterval(1.0, false, [](NSTimer&) {});
  std::thread other([&] {
    // The timer was scheduled on this test thread's loop; adding it to another thread's loop
    // throws.
    EXPECT_THROW(NSRunLoop::currentRunLoop()->addTimer(timer, NSDefaultRunLoopMode),
                 std::logic_error);
  });
  other.join();
  timer->invalidate();
}

TEST(RunLoopFdSourceTest, ReadReadinessIsLevelTriggered) {
  Pipe pipe;
  std::string received;
  // The source's own firings are counted: the main loop may also run work that an earlier
  // test's threads posted late (seen under load after a shuffle).
  int fired = 0;
  auto source =
      RunLoopFdSource::create(pipe.readFd(), RunLoopFdSource::kEventRead, [&](unsigned events) {
        ++fired;
        EXPECT_EQ(events, RunLoopFdSource::kEventRead);
        char c;
        // Reads exactly one byte per callback, leaving the rest in the pipe.
        ASSERT_EQ(read(pipe.readFd(), &c, 1), 1);
        received += c;
      });
  auto loop = NSRunLoop::mainRunLoop();
  loop->addFdSource(source, NSDefaultRunLoopMode);
  test::runPendingWork();
  EXPECT_EQ(fired, 0);
  pipe.write("abc");
  // One byte per callback: the source must fire again while bytes remain.
  EXPECT_TRUE(test::runUntil([&] { return received == "abc"; }));
  test::runPendingWork();
  // Three bytes gave three firings, and none more once the pipe is empty.
  EXPECT_EQ(fired, 3);

  pipe.write("d");
  // The source is registered only for the default mode, so a private-mode pass leaves "d" unread.
  test::runPendingWork(kPrivateMode);
  loop->removeFdSource(source, NSDefaultRunLoopMode);
  test::runPendingWork();
  // With the source removed from the default mode, the waiting byte does not fire it.
  EXPECT_EQ(fired, 3);
  loop->addFdSource(source, kPrivateMode);
  test::runPendingWork(kPrivateMode);
  // Added to the private mode, the source fires for the byte that waited through both earlier
  // passes.
  EXPECT_EQ(fired, 4);
  EXPECT_EQ(received, "abcd");
  source->invalidate();
}

TEST(RunLoopFdSourceTest, MaskAndInvalidateSilenceTheSource) {
  Pipe pipe;
  int writable = 0;
  // A mask of 0 asks for no events, so the writable pipe end does not fire yet.
  auto source = RunLoopFdSource::create(pipe.writeFd(), 0, [&](unsigned events) {
    EXPECT_EQ(events, RunLoopFdSource::kEventWrite);
    ++writable;
  });
  NSRunLoop::mainRunLoop()->addFdSource(source, NSDefaultRunLoopMode);
  // Work left on the main loop by earlier tests may run here too: only the source's calls count.
  test::runPendingWork();
  EXPECT_EQ(writable, 0);
  // Enabling write events makes the source fire, since the pipe has room.
  source->setEventMask(RunLoopFdSource::kEventWrite);
  test::runUntil([&] { return writable >= 1; });
  EXPECT_GE(writable, 1);
  source->invalidate();
  int before = writable;
  test::runPendingWork();
  // After invalidate the source does not fire, though the pipe stays writable.
  EXPECT_EQ(writable, before);
}

TEST(RunLoopFdSourceTest, HangUpIsReportedAsReadable) {
  Pipe pipe;
  bool sawEnd = false;
  auto source = RunLoopFdSource::create(pipe.readFd(), RunLoopFdSource::kEventRead, [&](unsigned) {
    char c;
    if (read(pipe.readFd(), &c, 1) == 0) sawEnd = true;
  });
  NSRunLoop::mainRunLoop()->addFdSource(source, NSDefaultRunLoopMode);
  // Closing the write end makes the read end readable, and read returns 0 at end of file.
  pipe.closeWrite();
  EXPECT_TRUE(test::runUntil([&] { return sawEnd; }));
  source->invalidate();
}

}  // namespace
}  // namespace lumra
