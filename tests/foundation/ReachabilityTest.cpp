/*
 * Checks how Reachability turns network flags from a fake provider into a status, connection
 * queries and change notifications. The fixture's FakeReachability supplies flags globally or per
 * target, can make them unreadable and queues change notices; monitors for the internet, local
 * Wi-Fi, a host and an address read from it. Notices reach the default NSNotificationCenter on the
 * run loop where startNotifier ran, so tests pump that loop with runUntil or runPendingWork before
 * checking a NotificationRecorder.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/Reachability.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSThread.h"
#include "tests/support/FakeReachabilityProvider.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra {
namespace {

// Short names for the flag bits combined in the tables below.
constexpr SCNetworkReachabilityFlags kTransient = kSCNetworkReachabilityFlagsTransientConnection;
constexpr SCNetworkReachabilityFlags kReachable = kSCNetworkReachabilityFlagsReachable;
constexpr SCNetworkReachabilityFlags kRequired = kSCNetworkReachabilityFlagsConnectionRequired;
constexpr SCNetworkReachabilityFlags kOnTraffic = kSCNetworkReachabilityFlagsConnectionOnTraffic;
constexpr SCNetworkReachabilityFlags kIntervention =
    kSCNetworkReachabilityFlagsInterventionRequired;
constexpr SCNetworkReachabilityFlags kOnDemand = kSCNetworkReachabilityFlagsConnectionOnDemand;
constexpr SCNetworkReachabilityFlags kLocalAddress = kSCNetworkReachabilityFlagsIsLocalAddress;
constexpr SCNetworkReachabilityFlags kDirect = kSCNetworkReachabilityFlagsIsDirect;
constexpr SCNetworkReachabilityFlags kWWAN = kSCNetworkReachabilityFlagsIsWWAN;

// Builds an IPv4 socket address from dotted text with the port left at 0.
sockaddr_in IPv4(const char* text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, text, &address.sin_addr);
  return address;
}

// Each test gets its own fake, which every monitor created in that test reads.
class ReachabilityTest : public ::testing::Test {
 protected:
  test::FakeReachability fake_;
};

// Internet, host and address monitors share one rule; the local Wi-Fi monitor has its own.
TEST_F(ReachabilityTest, StatusRuleForEveryKindOfMonitor) {
  auto internet = Reachability::reachabilityForInternetConnection();
  auto wifi = Reachability::reachabilityForLocalWiFi();
  auto host = Reachability::reachabilityWithHostName("disk.example.com");
  auto address = Reachability::reachabilityWithAddress(IPv4("192.0.2.10"));
  ASSERT_TRUE(internet && wifi && host && address);

  struct Row {
    SCNetworkReachabilityFlags flags;
    ReachabilityStatus other, localWiFi;
  } rows[] = {
      {0, NotReachable, NotReachable},
      {kReachable, ReachableViaWiFi, NotReachable},
      {kReachable | kDirect, ReachableViaWiFi, ReachableViaWiFi},
      {kReachable | kWWAN, ReachableViaWWAN, NotReachable},
      {kReachable | kWWAN | kDirect, ReachableViaWWAN, ReachableViaWiFi},
      {kReachable | kTransient, ReachableViaWiFi, NotReachable},
      {kReachable | kTransient | kRequired, NotReachable, NotReachable},
      {kReachable | kLocalAddress | kTransient | kRequired, NotReachable, NotReachable},
      {kReachable | kRequired, ReachableViaWiFi, NotReachable},
      {kReachable | kRequired | kOnTraffic, ReachableViaWiFi, NotReachable},
      {kReachable | kOnTraffic, NotReachable, NotReachable},
      {kReachable | kIntervention, NotReachable, NotReachable},
      {kRequired, NotReachable, NotReachable},
  };
  // Reading the rows: without the reachable bit nothing is reachable; reachable with WWAN means
  // WWAN, otherwise Wi-Fi; a transient link that needs a connection, on-traffic without required,
  // or intervention needed gives not reachable. The local Wi-Fi monitor reports Wi-Fi only with
  // the direct bit, so reachable, WWAN and direct gives WWAN for the others but Wi-Fi for it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    fake_->setFlags(row.flags);
    for (const auto& monitor : {internet, host, address}) {
      // networkStatusForFlags takes the flags as an argument while currentReachabilityStatus reads
      // them from the fake, so both must apply the same rule.
      EXPECT_EQ(monitor->networkStatusForFlags(row.flags), row.other) << monitor->key();
      EXPECT_EQ(monitor->currentReachabilityStatus(), row.other) << monitor->key();
      EXPECT_EQ(monitor->reachabilityFlags(), row.flags);
      EXPECT_EQ(monitor->isReachable(), row.other != NotReachable);
      EXPECT_EQ(monitor->isReachableViaWWAN(), row.other == ReachableViaWWAN);
      EXPECT_EQ(monitor->isReachableViaWiFi(), row.other == ReachableViaWiFi);
    }
    EXPECT_EQ(wifi->networkStatusForFlags(row.flags), row.localWiFi);
    EXPECT_EQ(wifi->currentReachabilityStatus(), row.localWiFi);
  }
}

// Required follows the connection-required bit alone; on-demand needs it plus on-traffic or
// on-demand, and intervention needs it plus the intervention bit, so on-demand with intervention
// but no required gives all false.
TEST_F(ReachabilityTest, ConnectionQueries) {
  auto monitor = Reachability::reachabilityForInternetConnection();
  struct Row {
    SCNetworkReachabilityFlags flags;
    bool required, onDemand, intervention;
  } rows[] = {
      {kReachable, false, false, false},
      {kRequired, true, false, false},
      {kRequired | kOnTraffic, true, true, false},
      {kRequired | kOnDemand, true, true, false},
      {kOnDemand | kIntervention, false, false, false},
      {kRequired | kIntervention, true, false, true},
  };
  for (const Row& row : rows) {
    fake_->setFlags(row.flags);
    EXPECT_EQ(monitor->isConnectionRequired(), row.required) << row.flags;
    EXPECT_EQ(monitor->connectionRequired(), row.required) << row.flags;
    EXPECT_EQ(monitor->isConnectionOnDemand(), row.onDemand) << row.flags;
    EXPECT_EQ(monitor->isInterventionRequired(), row.intervention) << row.flags;
  }
}

// When the fake cannot deliver flags, every query acts as if the flags were 0, and
// reachabilityFlags itself returns 0, even though the stored flags have many bits set.
TEST_F(ReachabilityTest, UnreadableFlagsCountAsNotReachable) {
  fake_->setFlags(kReachable | kRequired | kIntervention | kDirect | kWWAN);
  fake_->setReadable(false);
  for (const auto& monitor : {Reachability::reachabilityForInternetConnection(),
                              Reachability::reachabilityForLocalWiFi()}) {
    EXPECT_EQ(monitor->currentReachabilityStatus(), NotReachable);
    EXPECT_EQ(monitor->reachabilityFlags(), 0u);
    EXPECT_FALSE(monitor->isReachable());
    EXPECT_FALSE(monitor->isReachableViaWWAN());
    EXPECT_FALSE(monitor->isReachableViaWiFi());
    EXPECT_FALSE(monitor->isConnectionRequired());
    EXPECT_FALSE(monitor->isConnectionOnDemand());
    EXPECT_FALSE(monitor->isInterventionRequired());
  }
}

TEST_F(ReachabilityTest, MonitorsWatchTheirOwnTargetsUnderTheirKeys) {
  fake_->setFlagsForTarget("0.0.0.0", kReachable | kWWAN);
  fake_->setFlagsForTarget("169.254.0.0", kReachable | kDirect);
  fake_->setFlagsForTarget("disk.example.com", kReachable);

  auto internet = Reachability::reachabilityForInternetConnection();
  EXPECT_EQ(internet->key(), "InternetConnection");
  EXPECT_EQ(internet->currentReachabilityStatus(), ReachableViaWWAN);
  auto wifi = Reachability::reachabilityForLocalWiFi();
  EXPECT_EQ(wifi->key(), "LocalWiFiConnection");
  EXPECT_EQ(wifi->currentReachabilityStatus(), ReachableViaWiFi);
  auto host = Reachability::reachabilityWithHostName("disk.example.com");
  EXPECT_EQ(host->key(), "disk.example.com");
  EXPECT_EQ(host->currentReachabilityStatus(), ReachableViaWiFi);
  auto address = Reachability::reachabilityWithAddress(IPv4("10.1.2.3"));
  EXPECT_EQ(address->key(), "10.1.2.3");
  EXPECT_EQ(address->currentReachabilityStatus(), NotReachable);

  // The argument is the address in network byte order, as stored in sin_addr.
  EXPECT_EQ(Reachability::makeAddressKey(IPv4("169.254.0.0").sin_addr.s_addr), "169.254.0.0");
  // An empty host name yields no monitor at all.
  EXPECT_EQ(Reachability::reachabilityWithHostName(""), nullptr);
  // A separately created internet monitor counts as equal; the Wi-Fi monitor does not.
  EXPECT_TRUE(internet->isEqual(*Reachability::reachabilityForInternetConnection()));
  EXPECT_FALSE(internet->isEqual(*wifi));
}

// Counts change notifications and the threads they came on.
class NotificationRecorder {
 public:
  // Registers for the change notification from any sender, since the object filter is nullptr; the
  // lock is needed because notices may arrive on a worker thread while the test thread reads.
  NotificationRecorder() {
    NSNotificationCenter::defaultCenter().addObserver(
        this,
        [this](const NSNotification& notification) {
          std::lock_guard lock(mutex_);
          objects_.push_back(notification.object);
          threads_.push_back(std::this_thread::get_id());
        },
        kReachabilityChangedNotification, nullptr);
  }
  // Unregisters so the center does not call into a destroyed recorder.
  ~NotificationRecorder() { NSNotificationCenter::defaultCenter().removeObserver(this); }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return objects_.size();
  }
  void* object(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return objects_.at(i);
  }
  std::thread::id thread(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return threads_.at(i);
  }

 private:
  // Mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<void*> objects_;
  std::vector<std::thread::id> threads_;
};

// A notice is posted only when this target's flags differ from the last ones seen, with the
// monitor as its object, on the thread that started the notifier, here the test thread pumped by
// runUntil.
TEST_F(ReachabilityTest, NotifierPostsOnEachChangeUntilStopped) {
  NotificationRecorder recorder;
  fake_->setFlags(kReachable);
  auto monitor = Reachability::reachabilityForInternetConnection();
  ASSERT_TRUE(monitor->startNotifier());

  fake_->setFlags(kReachable | kWWAN);
  fake_->fireChange();
  ASSERT_TRUE(test::runUntil([&] { return recorder.count() == 1; }));
  EXPECT_EQ(recorder.object(0), monitor.get());
  EXPECT_EQ(recorder.thread(0), std::this_thread::get_id());

  // A notice that changed nothing for this target posts nothing.
  fake_->fireChange();
  test::runPendingWork();
  EXPECT_EQ(recorder.count(), 1u);

  fake_->setFlags(0);
  fake_->fireChange();
  ASSERT_TRUE(test::runUntil([&] { return recorder.count() == 2; }));
  EXPECT_EQ(monitor->currentReachabilityStatus(), NotReachable);

  // stopNotifier unregisters from the fake at once, so the change fired after it posts nothing.
  monitor->stopNotifier();
  EXPECT_EQ(fake_->observerCount(), 0u);
  fake_->setFlags(kReachable);
  fake_->fireChange();
  test::runPendingWork();
  EXPECT_EQ(recorder.count(), 2u);
}

// Releasing the last reference stops the notifier, and the notice already queued before the reset
// must post nothing when the loop finally runs.
TEST_F(ReachabilityTest, ReleasedMonitorStopsAndDropsQueuedNotices) {
  NotificationRecorder recorder;
  auto monitor = Reachability::reachabilityForInternetConnection();
  ASSERT_TRUE(monitor->startNotifier());
  fake_->setFlags(kReachable);
  fake_->fireChange();  // queued on the loop, not yet run
  monitor.reset();
  EXPECT_EQ(fake_->observerCount(), 0u);
  test::runPendingWork();
  EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(ReachabilityTest, NotificationsArriveOnTheLoopWhereTheNotifierStarted) {
  NotificationRecorder recorder;
  auto worker = NSThread::startRunLoopThread("reachability-test");
  std::shared_ptr<Reachability> monitor;
  std::atomic<bool> started{false};
  std::thread::id workerId;
  // The block starts the notifier on the worker, so its loop receives the notices; the atomic
  // started is set last, so once runUntil sees it, monitor and workerId are already written.
  worker->runLoop()->performBlock([&] {
    workerId = std::this_thread::get_id();
    monitor = Reachability::reachabilityForInternetConnection();
    started = monitor->startNotifier();
  });
  ASSERT_TRUE(test::runUntil([&] { return started.load(); }));

  fake_->setFlags(kReachable | kDirect);
  fake_->fireChange();
  ASSERT_TRUE(test::runUntil([&] { return recorder.count() == 1; }));
  EXPECT_EQ(recorder.thread(0), workerId);

  // Stopped from another thread, it still comes off the worker's loop.
  monitor->stopNotifier();
  EXPECT_EQ(fake_->observerCount(), 0u);
  // The worker is cancelled and joined before monitor and the locals its block captured by
  // reference go out of scope.
  worker->cancel();
  worker->waitUntilFinished();
}

}  // namespace
}  // namespace lumra
