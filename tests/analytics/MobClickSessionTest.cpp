#include <gtest/gtest.h>

#include <string>

#include "analytics/MobClick.h"
#include "analytics/MobClickInternal.h"
#include "analytics/UMANUtil.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/UIKit/UIApplication.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

void postSessionNote(const char* name) {
  NSNotificationCenter::defaultCenter().postNotificationName(name,
                                                             &UIApplication::sharedApplication());
  MobClickInternal::waitUntilIdle();
}

// Sessions on a virtual clock. Policy 4 after a report acknowledged today sends nothing, so the
// records stay in the pending lists (until a session end moves them to the file).
class MobClickSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MobClick::resetForTesting();
    NSUserDefaults::standardUserDefaults()->setObject(Value(UMANUtil::dateString(Date::now())),
                                                      "lastPostDate");
  }
  void TearDown() override {
    MobClick::resetForTesting();
    NSUserDefaults::resetStandardUserDefaults();
  }
  static Value::Array pending(const char* list) {
    std::lock_guard lock(MobClickInternal::lock());
    return MobClickInternal::state().pending[list];
  }
  static std::string sessionId() {
    std::lock_guard lock(MobClickInternal::lock());
    return MobClickInternal::state().sessionId;
  }
  // The last terminate record a session end saved to the pending file.
  static Value::Dictionary savedTerminate() {
    MobClickInternal::waitUntilIdle();
    std::optional<Value> file = NSPropertyListSerialization::propertyListWithContentsOfFile(
        MobClickInternal::pendingFilePath());
    if (!file || !(*file)["body"]["terminate"].isArray()) return {};
    return *(*file)["body"]["terminate"].array()->back().dictionary();
  }
  static Value::Dictionary endSession() {
    postSessionNote(UIApplicationWillResignActiveNotification);
    return savedTerminate();
  }

  test::TempSandbox sandbox;
  test::ScopedVirtualClock clock;
};

TEST_F(MobClickSessionTest, StartKeysAndSessionIds) {
  // An empty key keeps no key and makes no session; the first activation makes one.
  MobClick::startWithAppkeyReportPolicyChannelId("", 4, "");
  EXPECT_EQ(sessionId(), "");
  postSessionNote(UIApplicationDidBecomeActiveNotification);
  EXPECT_EQ(sessionId().size(), 32u);
  EXPECT_EQ(pending("launch").size(), 1u);
  postSessionNote(UIApplicationWillResignActiveNotification);

  // Starting again replaces the session id but observes once: one launch per activation.
  MobClick::startWithAppkeyReportPolicyChannelId("key", 4, "");
  const std::string first = sessionId();
  clock.advance(1);
  MobClick::startWithAppkeyReportPolicyChannelId("key", 4, "beta");
  EXPECT_NE(sessionId(), first);
  EXPECT_EQ(MobClick::channelId(), "beta");
  EXPECT_EQ(MobClick::umanJobPolicy(), 3);
  postSessionNote(UIApplicationDidBecomeActiveNotification);
  // The last session's launch came back from the pending file, beside this one.
  EXPECT_EQ(pending("launch").size(), 2u);
  // The id: MD5 of the whole seconds, the key and the device identifier.
  EXPECT_EQ(sessionId(),
            UMANUtil::md5Value(std::to_string(static_cast<long long>(clock.clock().now())) + "key" +
                               UMANUtil::deviceIDString()));
}

TEST_F(MobClickSessionTest, TerminateRecordsTheSessionsSecondsPagesAndLocation) {
  MobClick::startWithAppkeyReportPolicyChannelId("key", 4, "");
  postSessionNote(UIApplicationDidBecomeActiveNotification);
  MobClick::setLatitudeLongitude(0, 10);  // refused
  MobClick::beginLogPageView("quick");
  clock.advance(0.5);
  MobClick::endLogPageView("quick");  // under a second: nothing
  MobClick::beginLogPageView("files");
  clock.advance(12.2);
  MobClick::endLogPageView("files");
  MobClick::endLogPageView("never begun");
  clock.advance(59.9 - 12.7);
  Value::Dictionary terminate = endSession();
  EXPECT_EQ(terminate["duration"], Value(59.0));
  EXPECT_EQ(terminate["activities"],
            Value(Value::Array{Value(Value::Array{Value("files"), Value(12)})}));
  EXPECT_FALSE(terminate.contains("lat"));

  postSessionNote(UIApplicationDidBecomeActiveNotification);
  MobClick::setLatitudeLongitude(10, 20);
  clock.advance(3);
  terminate = endSession();
  EXPECT_EQ(terminate["lat"], Value(10.0));
  EXPECT_EQ(terminate["lng"], Value(20.0));
  EXPECT_TRUE(terminate["gps_time"].int64Value() > 0);
  EXPECT_FALSE(terminate.contains("activities"));
  // Only the next terminate carries the position.
  postSessionNote(UIApplicationDidBecomeActiveNotification);
  EXPECT_FALSE(endSession().contains("lat"));
}

TEST_F(MobClickSessionTest, ADeactivationOvertakingTheLaunchMarkingMeasuresTheSession) {
  MobClick::startWithAppkeyReportPolicyChannelId("key", 4, "");
  // The launch marking waits on its queue while the session ends.
  MobClickInternal::creatQueue().setSuspended(true);
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidBecomeActiveNotification, &UIApplication::sharedApplication());
  clock.advance(5);
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationWillResignActiveNotification, &UIApplication::sharedApplication());
  MobClickInternal::creatQueue().setSuspended(false);
  Value::Dictionary terminate = savedTerminate();
  EXPECT_EQ(terminate["duration"], Value(5.0));
}

TEST_F(MobClickSessionTest, CountedEventsNeedAnId) {
  MobClick::startWithAppkeyReportPolicyChannelId("key", 4, "");
  MobClick::event("");
  EXPECT_TRUE(pending("event").empty());
  MobClick::event("share");
  MobClick::eventJob("share", "mail", 3, 250);
  Value::Array events = pending("event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["label"], Value("share"));
  EXPECT_EQ(events[1]["acc"], Value(3));
  EXPECT_EQ(events[1]["du"], Value(250));
}

TEST_F(MobClickSessionTest, TimedEventsUnderSixHoursAreKept) {
  MobClick::startWithAppkeyReportPolicyChannelId("key", 4, "");
  MobClick::beginEventLabel("upload", "");
  MobClick::beginEventLabel("upload", "");  // the later begin ends first
  clock.advance(2);
  MobClick::endEventLabel("upload", "");
  ASSERT_EQ(pending("event").size(), 1u);
  EXPECT_EQ(pending("event")[0]["du"], Value(2000));
  EXPECT_EQ(pending("event")[0]["label"], Value("upload"));

  clock.advance(21'599.999 - 2);
  MobClick::endEventLabel("upload", "");  // the earlier one: 21,599,999 ms
  ASSERT_EQ(pending("event").size(), 2u);
  EXPECT_EQ(pending("event")[1]["du"], Value(21'599'999));

  MobClick::beginEventLabel("sync", "all");
  clock.advance(21'600);
  MobClick::endEventLabel("sync", "all");  // six hours: dropped
  MobClick::endEventLabel("sync", "all");  // nothing begun
  EXPECT_EQ(pending("event").size(), 2u);
}

}  // namespace
}  // namespace lumra
