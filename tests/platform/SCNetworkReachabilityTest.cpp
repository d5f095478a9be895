/*
 * Exercises the reachability calls against the fixture's fake provider, which holds general flags,
 * per-target flags keyed by a target's description, a readable switch and the observers that
 * scheduled targets register. Tests set flags, fire change notices by hand and then pump the
 * current thread's run loop with the test helpers. Callbacks are queued to the scheduled loop and
 * mode rather than made inside the notice, so nothing arrives until that loop runs.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSThread.h"
#include "platform/SystemConfiguration/SCNetworkReachability.h"
#include "tests/support/FakeReachabilityProvider.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra {
namespace {

constexpr SCNetworkReachabilityFlags kReachable = kSCNetworkReachabilityFlagsReachable;
// Includes the reachable bit as well, so moving between kReachable and kWWAN is a real change of
// flags.
constexpr SCNetworkReachabilityFlags kWWAN = kReachable | kSCNetworkReachabilityFlagsIsWWAN;

SCNetworkReachabilityRef DefaultRouteTarget() {
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  return SCNetworkReachabilityCreateWithAddress(reinterpret_cast<const sockaddr*>(&zero));
}

class SCNetworkReachabilityTest : public ::testing::Test {
 protected:
  // A fresh fake for each test; the calls under test read flags from it and register observers
  // with it, as the observerCount checks show.
  test::FakeReachability fake_;
};

TEST_F(SCNetworkReachabilityTest, TargetsAndFlags) {
  // An empty name, a non-IP address family and a null address each yield no target.
  EXPECT_EQ(SCNetworkReachabilityCreateWithName(""), nullptr);
  sockaddr unixAddress{};
  unixAddress.sa_family = AF_UNIX;
  EXPECT_EQ(SCNetworkReachabilityCreateWithAddress(&unixAddress), nullptr);
  EXPECT_EQ(SCNetworkReachabilityCreateWithAddress(nullptr), nullptr);

  sockaddr_in6 loopback6{};
  loopback6.sin6_family = AF_INET6;
  loopback6.sin6_addr = in6addr_loopback;
  auto v6 = SCNetworkReachabilityCreateWithAddress(reinterpret_cast<const sockaddr*>(&loopback6));
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->target().description(), "::1");
  auto name = SCNetworkReachabilityCreateWithName("disk.example.com");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->target().description(), "disk.example.com");

  fake_->setFlags(kReachable);
  // Per-target flags win over the general ones: the name target reads kReachable, the "::1" target
  // reads kWWAN.
  fake_->setFlagsForTarget("::1", kWWAN);
  SCNetworkReachabilityFlags flags = 0;
  EXPECT_TRUE(SCNetworkReachabilityGetFlags(name, &flags));
  EXPECT_EQ(flags, kReachable);
  EXPECT_TRUE(SCNetworkReachabilityGetFlags(v6, &flags));
  EXPECT_EQ(flags, kWWAN);
  fake_->setReadable(false);
  // The sentinel shows that a failed read leaves the out-parameter as it was.
  flags = 123;
  EXPECT_FALSE(SCNetworkReachabilityGetFlags(name, &flags));
  EXPECT_EQ(flags, 123u) << "left alone when unreadable";
  EXPECT_FALSE(SCNetworkReachabilityGetFlags(nullptr, &flags));
}

TEST_F(SCNetworkReachabilityTest, ScheduledTargetCallsBackOnItsLoopWhenItsFlagsChange) {
  auto target = DefaultRouteTarget();
  std::vector<SCNetworkReachabilityFlags> seen;
  ASSERT_TRUE(SCNetworkReachabilitySetCallback(
      target, [&](SCNetworkReachabilityFlags flags) { seen.push_back(flags); }));
  auto loop = NSRunLoop::currentRunLoop();
  // The flags current at scheduling are the baseline, so a notice that finds them unchanged calls
  // nothing back.
  fake_->setFlags(kReachable);
  ASSERT_TRUE(SCNetworkReachabilityScheduleWithRunLoop(target, loop, NSDefaultRunLoopMode));
  EXPECT_EQ(fake_->observerCount(), 1u);

  fake_->fireChange();  // same flags as when scheduled
  test::runPendingWork();
  EXPECT_TRUE(seen.empty());

  fake_->setFlags(kWWAN);
  fake_->fireChange();
  // Both notices see kWWAN, yet only one callback results, as the drained loop confirms below.
  fake_->fireChange();  // two notices, one change
  EXPECT_TRUE(seen.empty()) << "delivered on the loop, not inline";
  ASSERT_TRUE(test::runUntil([&] { return !seen.empty(); }));
  test::runPendingWork();
  EXPECT_EQ(seen, std::vector<SCNetworkReachabilityFlags>{kWWAN});

  // Unreadable flags are reported as none.
  fake_->setReadable(false);
  fake_->fireChange();
  ASSERT_TRUE(test::runUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen.back(), 0u);

  ASSERT_TRUE(SCNetworkReachabilityUnscheduleFromRunLoop(target, loop, NSDefaultRunLoopMode));
  EXPECT_EQ(fake_->observerCount(), 0u);
  // Unscheduling removed the observer, so a second unschedule fails and the later change from 0 to
  // kReachable reaches no callback.
  EXPECT_FALSE(SCNetworkReachabilityUnscheduleFromRunLoop(target, loop, NSDefaultRunLoopMode));
  fake_->setReadable(true);
  fake_->fireChange();
  test::runPendingWork();
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(SCNetworkReachabilityTest, DeliveryFollowsTheScheduledModes) {
  auto target = DefaultRouteTarget();
  int calls = 0;
  target->setCallback([&](SCNetworkReachabilityFlags) { ++calls; });
  auto loop = NSRunLoop::currentRunLoop();
  ASSERT_TRUE(target->scheduleWithRunLoop(loop, "PrivateMode"));
  ASSERT_TRUE(target->scheduleWithRunLoop(loop, "PrivateMode")) << "again is fine";

  auto worker = NSThread::startRunLoopThread("other-loop");
  // While the target is held by one loop, scheduling it on another is refused; the worker is then
  // cancelled and joined so it does not outlive the test.
  EXPECT_FALSE(target->scheduleWithRunLoop(worker->runLoop(), NSDefaultRunLoopMode))
      << "one loop at a time";
  worker->cancel();
  worker->waitUntilFinished();

  fake_->setFlags(kReachable);
  fake_->fireChange();
  // Running only the default mode leaves the notice queued, since the target is scheduled in
  // PrivateMode alone; running PrivateMode, with 10.0 as the limit, then delivers it.
  test::runPendingWork(NSDefaultRunLoopMode);
  EXPECT_EQ(calls, 0) << "not scheduled in the default mode";
  ASSERT_TRUE(test::runUntil([&] { return calls == 1; }, 10.0, "PrivateMode"));

  // A notice queued on the loop is dropped when the target goes first.
  fake_->setFlags(kWWAN);
  fake_->fireChange();
  // Destroying the target removes its observer and drops the notice already queued for
  // PrivateMode, so calls stays at 1.
  target.reset();
  EXPECT_EQ(fake_->observerCount(), 0u);
  test::runPendingWork("PrivateMode");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace lumra
