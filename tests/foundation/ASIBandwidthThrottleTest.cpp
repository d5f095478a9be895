/*
 * Tests the shared ASIBandwidthThrottle against a VirtualClock installed as the shared clock, so
 * period ends and wake-up times are exact numbers. Direct tests check read allowances, wake-up
 * times, the usage history and the sleep or wake actions. FakeRequest and Simulate then run whole
 * uploads through ASIInputStream and downloads for 30 simulated seconds and check the average rate
 * stays within 10% of the limit. The WWAN fixture adds a fake reachability provider to check that
 * the limit follows the connection type and that its change monitor is kept or released. The
 * throttle is shared, so SetUp and TearDown both reset it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "foundation/ASIBandwidthThrottle.h"
#include "foundation/ASIInputStream.h"
#include "platform/Foundation/Clock.h"
#include "tests/support/FakeReachabilityProvider.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra {
namespace {

class ASIBandwidthThrottleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is installed before the reset, so any time the throttle reads from then on is
    // virtual.
    Clock::setShared(clock_);
    throttle().resetForTesting();
  }
  void TearDown() override {
    throttle().resetForTesting();
    // Cleared after the last reset, so that reset still runs on the virtual clock.
    Clock::setShared(nullptr);
  }

  static ASIBandwidthThrottle& throttle() { return ASIBandwidthThrottle::shared(); }
  TimeInterval now() const { return clock_->now(); }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
};

TEST_F(ASIBandwidthThrottleTest, LimitOf14800GivesQuarterReadsAndSleepsInProportionToExcess) {
  const TimeInterval start = now();
  throttle().setMaxBandwidthPerSecond(14800);
  EXPECT_TRUE(throttle().isBandwidthThrottled());
  throttle().measureBandwidthUsage();  // opens the first period, ending at start + 1
  // A quarter of the limit: 14800 / 4 = 3700.
  EXPECT_EQ(throttle().maxUploadReadLength(), 3700u);
  EXPECT_FALSE(throttle().wakeUpTime()) << "the period has not ended and there is allowance";

  throttle().incrementBandwidthUsedInLastSecond(13000);
  // 14800 - 13000 = 1800 left, returned whole rather than quartered.
  EXPECT_EQ(throttle().maxUploadReadLength(), 1800u) << "what remains of the limit";
  throttle().incrementBandwidthUsedInLastSecond(7000);
  // 20000 used overspends the 14800 limit, so nothing more may be read.
  EXPECT_EQ(throttle().maxUploadReadLength(), 0u);
  ASSERT_TRUE(throttle().wakeUpTime());
  EXPECT_DOUBLE_EQ(throttle().wakeUpTime()->secondsSince1970, start + 1) << "the period's end";

  clock_->advance(0.5);
  throttle().measureBandwidthUsage();
  ASSERT_TRUE(throttle().wakeUpTime());
  // Closing the period with 20000 used leaves 5200 over the limit, and the wake-up moves past the
  // period's end by 5200 / 14800 of a second.
  EXPECT_NEAR(throttle().wakeUpTime()->secondsSince1970, start + 1 + 5200.0 / 14800, 1e-9);
  EXPECT_NEAR(5200.0 / 14800, 0.35, 0.01);
}

TEST_F(ASIBandwidthThrottleTest, AllowanceWithoutLimitOrAfterThePeriodEnded) {
  EXPECT_FALSE(throttle().isBandwidthThrottled());
  // Without a limit there is no upload allowance at all, 0 rather than unlimited.
  EXPECT_EQ(throttle().maxUploadReadLength(), 0u);
  EXPECT_FALSE(throttle().wakeUpTime()) << "no period yet: the wake-up time stays unset";

  throttle().setMaxBandwidthPerSecond(1000);
  throttle().measureBandwidthUsage();
  const TimeInterval periodEnd = now() + 1;
  clock_->advance(1.5);
  // A new period is not opened by asking: the allowance is 1000 / 4 = 250 even though the period
  // is over.
  EXPECT_EQ(throttle().maxUploadReadLength(), 250u);
  ASSERT_TRUE(throttle().wakeUpTime()) << "the period ended: sleep until its (past) end";
  EXPECT_DOUBLE_EQ(throttle().wakeUpTime()->secondsSince1970, periodEnd);
}

TEST_F(ASIBandwidthThrottleTest, HistoryKeepsSixPeriodsAndForgetsAfterIdleOrLateRecords) {
  throttle().measureBandwidthUsage();
  EXPECT_EQ(throttle().averageBandwidthUsedPerSecond(), 0u);
  // Periods closed exactly at their ends keep every count, up to six.
  for (unsigned long used : {100, 200, 300, 400, 500, 600, 700}) {
    throttle().incrementBandwidthUsedInLastSecond(used);
    clock_->advance(1);
    throttle().measureBandwidthUsage();
  }
  EXPECT_EQ(throttle().averageBandwidthUsedPerSecond(), (200u + 300 + 400 + 500 + 600 + 700) / 6);

  // Closed 1.5 s after its end: two entries go for the second and a half, then 1000 comes in.
  throttle().incrementBandwidthUsedInLastSecond(1000);
  // 2.5 s after the last close is 1.5 s past this period's end, so 200 and 300 drop out before
  // 1000 is added.
  clock_->advance(2.5);
  throttle().measureBandwidthUsage();
  EXPECT_EQ(throttle().averageBandwidthUsedPerSecond(), (400u + 500 + 600 + 700 + 1000) / 5);

  // A period that moved nothing empties the history.
  clock_->advance(1);
  // This period counted nothing, so the history is cleared.
  throttle().measureBandwidthUsage();
  EXPECT_EQ(throttle().averageBandwidthUsedPerSecond(), 0u);
  throttle().incrementBandwidthUsedInLastSecond(90);
  clock_->advance(1);
  // recordBandwidthUsage keeps the empty period's 0 along with the 90.
  throttle().recordBandwidthUsage();
  EXPECT_EQ(throttle().averageBandwidthUsedPerSecond(), 45u) << "[0, 90]";
}

TEST_F(ASIBandwidthThrottleTest, ResponseReadLengths) {
  // Without a limit the caller's buffer size is returned.
  EXPECT_EQ(throttle().responseReadLength(16384), 16384u) << "no limit";
  throttle().setMaxBandwidthPerSecond(14800);
  struct Case {
    unsigned long used;
    std::size_t buffer, expected;
  } cases[] = {
      {0, 16384, 3700},     // a quarter of the limit
      {0, 1000, 1000},      // the buffer when smaller
      {14000, 16384, 200},  // a quarter of what remains
      {14799, 16384, 1},    // a quarter of 1 is 0: raised to 1
      {20000, 16384, 1},    // overspent
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh period with only c.used counted.
    throttle().resetForTesting();
    throttle().setMaxBandwidthPerSecond(14800);
    throttle().incrementBandwidthUsedInLastSecond(c.used);
    EXPECT_EQ(throttle().responseReadLength(c.buffer), c.expected) << c.used;
  }
}

TEST_F(ASIBandwidthThrottleTest, StreamActions) {
  // No limit wakes the stream.
  EXPECT_EQ(throttle().performThrottling(), ASIThrottleAction::kWake) << "no limit";
  throttle().setMaxBandwidthPerSecond(1000);
  EXPECT_EQ(throttle().performThrottling(), ASIThrottleAction::kNone) << "limited, not spent";
  throttle().incrementBandwidthUsedInLastSecond(1500);
  // 1500 counted against a limit of 1000 is 500 over, which means sleeping until 0.5 s past the
  // period's end at 1 s.
  EXPECT_EQ(throttle().performThrottling(), ASIThrottleAction::kSleep);
  clock_->advance(1.4);
  EXPECT_EQ(throttle().performThrottling(), ASIThrottleAction::kSleep) << "until 1.5 s";
  clock_->advance(0.2);
  EXPECT_EQ(throttle().performThrottling(), ASIThrottleAction::kWake);
  throttle().setMaxBandwidthPerSecond(0);
  // Removing the limit wakes a sleeping stream at once.
  EXPECT_EQ(throttle().performThrottling(), ASIThrottleAction::kWake);
}

// A request as the throttle sees it: its read stream is on or off the run loop as the throttling
// checks say.
class FakeRequest : public ASIThrottleClient {
 public:
  void performThrottling() override {
    // kNone leaves the stream as it was, so a stream put to sleep stays off until a kWake.
    switch (ASIBandwidthThrottle::shared().performThrottling()) {
      case ASIThrottleAction::kSleep:
        scheduled = false;
        break;
      case ASIThrottleAction::kWake:
        scheduled = true;
        break;
      case ASIThrottleAction::kNone:
        break;
    }
  }
  bool scheduled = true;
};

// Runs a transfer for the given simulated seconds on a link far faster than the limit: every
// 5 ms a scheduled stream moves up to 64 KiB in reads of 16 KiB; the status check runs every
// 0.25 s. Returns the bytes moved.
template <typename ReadOnce>
std::uint64_t Simulate(VirtualClock& clock, FakeRequest& request, double seconds,
                       ReadOnce readOnce) {
  std::uint64_t moved = 0;
  // 30 s / 0.005 = 6000 ticks; every 50th tick is the 0.25 s status check.
  const int ticks = static_cast<int>(seconds / 0.005);
  for (int tick = 0; tick < ticks; ++tick) {
    if (tick % 50 == 0) request.performThrottling();
    for (std::size_t budget = 65536; request.scheduled && budget > 0;) {
      std::size_t n = readOnce(std::min<std::size_t>(budget, 16384));
      moved += n;
      // Each read costs at least one byte of the tick's budget, so a run of zero-byte reads still
      // ends the loop.
      budget -= std::min(budget, std::max<std::size_t>(n, 1));
    }
    clock.advance(0.005);
  }
  return moved;
}

TEST_F(ASIBandwidthThrottleTest, UploadsThroughTheBodyStreamHoldTheLimit) {
  constexpr unsigned long kLimit = 20000;
  constexpr double kSeconds = 30;
  throttle().setMaxBandwidthPerSecond(kLimit);
  auto request = std::make_shared<FakeRequest>();
  // Twice what the limit allows over the run, so the stream never runs out of data.
  auto body = std::make_shared<const Data>(static_cast<std::size_t>(kLimit * kSeconds * 2), 'b');
  auto stream = ASIInputStream::inputStreamWithData(body, request);
  stream->open();
  Data buffer(16384);
  // The stream applies the upload allowance and counts the bytes itself; the test only reads.
  std::uint64_t moved = Simulate(*clock_, *request, kSeconds, [&](std::size_t n) {
    ssize_t read = stream->read(buffer.data(), n);
    EXPECT_GT(read, 0);
    return static_cast<std::size_t>(read);
  });
  const double rate = static_cast<double>(moved) / kSeconds;
  EXPECT_GT(rate, kLimit * 0.9);
  EXPECT_LT(rate, kLimit * 1.1);
}

TEST_F(ASIBandwidthThrottleTest, DownloadsHoldTheLimit) {
  constexpr unsigned long kLimit = 50000;
  constexpr double kSeconds = 30;
  throttle().setMaxBandwidthPerSecond(kLimit);
  FakeRequest request;
  std::uint64_t moved = Simulate(*clock_, request, kSeconds, [&](std::size_t n) {
    // Downloads are capped by responseReadLength and counted by the caller, as the network code
    // would.
    std::size_t read = throttle().isBandwidthThrottled() ? throttle().responseReadLength(n) : n;
    throttle().incrementBandwidthUsedInLastSecond(read);
    request.performThrottling();  // after every network event
    return read;
  });
  const double rate = static_cast<double>(moved) / kSeconds;
  EXPECT_GT(rate, kLimit * 0.9);
  EXPECT_LT(rate, kLimit * 1.1);
}

TEST_F(ASIBandwidthThrottleTest, BodyStreamReadsAreUnchangedWithoutLimit) {
  auto request = std::make_shared<FakeRequest>();
  auto stream =
      ASIInputStream::inputStreamWithData(std::make_shared<const Data>(100000, 'x'), request);
  stream->open();
  Data buffer(65536);
  // Without a limit a read fills the whole buffer.
  EXPECT_EQ(stream->read(buffer.data(), buffer.size()), 65536);
  throttle().setMaxBandwidthPerSecond(1000);
  // Opens a period, so the allowance is 1000 / 4 = 250.
  throttle().measureBandwidthUsage();
  EXPECT_EQ(stream->read(buffer.data(), buffer.size()), 250) << "the upload allowance";
  EXPECT_EQ(stream->read(buffer.data(), 100), 100) << "asked for less than the allowance";
  EXPECT_EQ(stream->read(buffer.data(), 0), 0) << "never past the caller's buffer";
  // Drops the only owner of the request, leaving the stream's reference to it dangling or empty.
  request.reset();
  EXPECT_GT(stream->read(buffer.data(), buffer.size()), 0) << "the request is gone";
  EXPECT_EQ(stream->streamStatus(), NSStreamStatusOpen);
}

class ASIBandwidthThrottleWWANTest : public ASIBandwidthThrottleTest {
 protected:
  static constexpr SCNetworkReachabilityFlags kWiFi = kSCNetworkReachabilityFlagsReachable;
  // WWAN differs from Wi-Fi only by the IsWWAN flag.
  static constexpr SCNetworkReachabilityFlags kWWAN =
      kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN;

  test::FakeReachability fake_;
};

TEST_F(ASIBandwidthThrottleWWANTest, LimitHoldsOnlyWhileTheConnectionIsWWAN) {
  fake_->setFlags(kWiFi);
  throttle().setShouldThrottleBandwidthForWWAN(true);
  // Asking for WWAN throttling sets the default 14800 limit even while on Wi-Fi.
  EXPECT_EQ(throttle().maxBandwidthPerSecond(), 14800u);
  EXPECT_FALSE(throttle().isBandwidthThrottled()) << "on Wi-Fi";
  EXPECT_EQ(fake_->observerCount(), 1u) << "the monitor is kept while watching";

  fake_->setFlags(kWWAN);
  fake_->fireChange();
  // Reachability changes are applied on the run loop, so the test waits for them.
  ASSERT_TRUE(test::runUntil([] { return throttle().isBandwidthThrottled(); }));
  throttle().measureBandwidthUsage();
  EXPECT_EQ(throttle().maxUploadReadLength(), 3700u);

  fake_->setFlags(kWiFi);
  fake_->fireChange();
  ASSERT_TRUE(test::runUntil([] { return !throttle().isBandwidthThrottled(); }));
  EXPECT_EQ(throttle().performThrottling(), ASIThrottleAction::kWake);

  throttle().setShouldThrottleBandwidthForWWAN(false);
  // Turning it off lifts the limit and stops the watch.
  EXPECT_EQ(throttle().maxBandwidthPerSecond(), 0u);
  EXPECT_EQ(fake_->observerCount(), 0u) << "the monitor is released";
  fake_->setFlags(kWWAN);
  fake_->fireChange();
  // Runs any queued change handling, which must not bring the limit back.
  test::runPendingWork();
  EXPECT_FALSE(throttle().isBandwidthThrottled());
}

TEST_F(ASIBandwidthThrottleWWANTest, ThrottledAtOnceWhenAlreadyOnWWAN) {
  fake_->setFlags(kWWAN);
  EXPECT_TRUE(ASIBandwidthThrottle::isNetworkReachableViaWWAN());
  // Already on WWAN, the limit applies at once without waiting for a change notice.
  throttle().throttleBandwidthForWWANUsingLimit(5000);
  EXPECT_TRUE(throttle().isBandwidthThrottled());
  EXPECT_EQ(throttle().maxBandwidthPerSecond(), 5000u);
  throttle().throttleBandwidthForWWANUsingLimit(6000);
  EXPECT_EQ(fake_->observerCount(), 1u) << "asking twice keeps one watch";
}

TEST_F(ASIBandwidthThrottleWWANTest, NoticeAfterTheLimitWasLiftedChangesNothing) {
  fake_->setFlags(kWWAN);
  throttle().setShouldThrottleBandwidthForWWAN(true);
  throttle().setShouldThrottleBandwidthForWWAN(false);
  // Calls the handler directly after the watch has stopped; with the limit lifted it must not turn
  // throttling back on.
  throttle().reachabilityChanged();  // as a notice already on its way would
  EXPECT_FALSE(throttle().isBandwidthThrottled());
}

}  // namespace
}  // namespace lumra
