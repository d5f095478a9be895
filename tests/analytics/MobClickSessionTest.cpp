/*
 * Tests the agent's session bookkeeping on a virtual clock with no service behind it. Records
 * accumulate in the agent's pending lists, which the tests read under MobClickInternal's lock. A
 * session end writes those lists to the pending file, and helpers read it back as a property list.
 * The tests cover session ids, terminate records with duration, pages and location, counted, timed
 * and key-value events, answers from the delegate, and the page-view toggle.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analytics/MobClick.h"
#include "analytics/MobClickInternal.h"
#include "analytics/UMANUtil.h"
#include "platform/CoreLocation/CLLocation.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/UIKit/UIApplication.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Waits after posting so the agent's queued work for the notification is done before the test
// looks at its state.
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
    // Marks today as acknowledged, so the policy used by these tests holds records rather than
    // sending them.
    NSUserDefaults::standardUserDefaults()->setObject(Value(UMANUtil::dateString(Date::now())),
                                                      "lastPostDate");
  }
  void TearDown() override {
    MobClick::resetForTesting();
    NSUserDefaults::resetStandardUserDefaults();
  }
  // Copies the list under the agent's lock, so the read does not race with the agent's queue.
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
    // Waits first so the session end's write has finished. It returns an empty dictionary when
    // there is no file or no terminate array, so checks fail instead of crashing.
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
  // The session id is 32 characters long, the length of an MD5 hex string.
  EXPECT_EQ(sessionId().size(), 32u);
  EXPECT_EQ(pending("launch").size(), 1u);
  postSessionNote(UIApplicationWillResignActiveNotification);

  // Starting again replaces the session id but observes once: one launch per activation.
  MobClick::startWithAppkeyReportPolicyChannelId("key", 4, "");
  const std::string first = sessionId();
  // The id hashes whole seconds, so the clock moves one second to make the next id differ.
  clock.advance(1);
  MobClick::startWithAppkeyReportPolicyChannelId("key", 4, "beta");
  EXPECT_NE(sessionId(), first);
  EXPECT_EQ(MobClick::channelId(), "beta");
  // Policy 4 becomes job policy 3, the same mapping as the send-table column.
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
  MobClick::setLogEnabled(true);
  ::testing::internal::CaptureStderr();
  // A latitude of 0 is refused.
  MobClick::setLatitudeLongitude(0, 10);  // refused, with a line in the debug log
  MobClick::setLocation(nullptr);         // no location: a zero one, refused
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Uman: Latitude or longitude may be wrong.\nUman: Latitude or longitude may be wrong.\n");
  MobClick::setLogEnabled(false);
  MobClick::beginLogPageView("quick");
  clock.advance(0.5);
  MobClick::endLogPageView("quick");  // under a second: nothing
  MobClick::beginLogPageView("files");
  // 12.2 seconds is stored as 12 whole seconds in the page views.
  clock.advance(12.2);
  MobClick::endLogPageView("files");
  MobClick::endLogPageView("never begun");
  // Brings the session to 0.5 + 12.2 + 47.2 = 59.9 seconds, which the terminate record stores as
  // 59.
  clock.advance(59.9 - 12.7);
  const Value::Array pages{Value(Value::Array{Value("files"), Value(12)})};
  EXPECT_EQ(MobClick::umanPageViews(), pages);
  Value::Dictionary terminate = endSession();
  EXPECT_EQ(terminate["duration"], Value(59.0));
  EXPECT_EQ(terminate["activities"], Value(pages));
  // Both locations were refused, so the terminate record has no position.
  EXPECT_FALSE(terminate.contains("lat"));
  // The session end clears the page views.
  EXPECT_TRUE(MobClick::umanPageViews().empty());

  postSessionNote(UIApplicationDidBecomeActiveNotification);
  const CLLocation here(10, 20);
  MobClick::setLocation(&here);
  MobClick::setLatitudeLongitude(0, 10);  // changes nothing
  clock.advance(3);
  terminate = endSession();
  EXPECT_EQ(terminate["lat"], Value(10.0));
  EXPECT_EQ(terminate["lng"], Value(20.0));
  // gps_time is set along with the position.
  EXPECT_TRUE(terminate["gps_time"].int64Value() > 0);
  // No page was logged in this session, so the terminate record has no activities.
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
  // The duration is 5 seconds, measured from the activation rather than from when the held marking
  // finally ran.
  EXPECT_EQ(terminate["duration"], Value(5.0));
}

TEST_F(MobClickSessionTest, CountedEventsNeedAnId) {
  MobClick::startWithAppkeyReportPolicyChannelId("key", 4, "");
  MobClick::event("");
  MobClick::eventLabelAcc("", "mail", 2);
  // Events without an id are dropped.
  EXPECT_TRUE(pending("event").empty());
  // Each form's label, count and milliseconds; an empty label is left out.
  MobClick::event("share");
  MobClick::eventLabel("share", "mail");
  MobClick::eventAcc("share", 4);
  MobClick::eventLabelAcc("share", "sms", 5);
  MobClick::eventDurations("share", 120);
  MobClick::eventLabelDurations("share", "link", 130);
  MobClick::eventJobLabelAccDu("share", "mail", 3, 250);
  // Plain event and eventDurations use the id as the label, while eventAcc has none. acc defaults
  // to 1, and du is present only when given.
  struct Expected {
    Value label, acc, du;
  } expected[] = {
      {Value("share"), Value(1), Value()},    {Value("mail"), Value(1), Value()},
      {Value(), Value(4), Value()},           {Value("sms"), Value(5), Value()},
      {Value("share"), Value(1), Value(120)}, {Value("link"), Value(1), Value(130)},
      {Value("mail"), Value(3), Value(250)},
  };
  Value::Array events = pending("event");
  ASSERT_EQ(events.size(), std::size(expected));
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i]["tag"], Value("share"));
    EXPECT_EQ(events[i]["label"], expected[i].label);
    EXPECT_EQ(events[i]["acc"], expected[i].acc);
    EXPECT_EQ(events[i]["du"], expected[i].du);
    EXPECT_EQ(events[i]["session_id"], Value(sessionId()));
  }
}

TEST_F(MobClickSessionTest, KeyValueEventsAreSavedUnderTheirSession) {
  MobClick::startWithAppkeyReportPolicyChannelId("key", 4, "");
  postSessionNote(UIApplicationDidBecomeActiveNotification);
  const std::string session = sessionId();
  const Value::Dictionary song{{"genre", Value("pop")}};
  // Skipped: no id, no attributes, no primary key.
  MobClick::eventAttributes("", song);
  MobClick::eventAttributes("buy", {});
  MobClick::beginEventPrimarykeyAttributes("play", "", song);
  MobClick::beginEventPrimarykeyAttributes("play", "a", {});

  MobClick::eventAttributes("buy", {{"item", Value("disk")}});
  MobClick::eventAttributesDurations("buy", {{"item", Value("more")}}, 250);
  MobClick::beginEventPrimarykeyAttributes("play", "a", song);
  MobClick::beginEventPrimarykeyAttributes("play", "long", song);
  clock.advance(3);
  MobClick::endEventPrimarykey("play", "a");
  MobClick::endEventPrimarykey("play", "a");  // nothing begun any more
  clock.advance(21'600);
  MobClick::endEventPrimarykey("play", "long");  // six hours: dropped

  // Waiting first makes the event records queued so far part of this session's saved lists.
  MobClickInternal::waitUntilIdle();
  postSessionNote(UIApplicationWillResignActiveNotification);
  MobClickInternal::waitUntilIdle();
  std::optional<Value> file = NSPropertyListSerialization::propertyListWithContentsOfFile(
      MobClickInternal::pendingFilePath());
  ASSERT_TRUE(file);
  const Value& ekv = (*file)["body"]["ekv"];
  ASSERT_TRUE(ekv.isArray());
  ASSERT_EQ(ekv.array()->size(), 1u);
  // ekv holds one dictionary, keyed by session id, with that session's records.
  const Value& records = ekv[0][session];
  ASSERT_TRUE(records.isArray()) << session;
  ASSERT_EQ(records.array()->size(), 3u);
  EXPECT_EQ(records[0]["id"], Value("buy"));
  EXPECT_EQ(records[0]["item"], Value("disk"));
  EXPECT_FALSE(records[0].dictionary()->contains("du"));
  EXPECT_EQ(records[1]["du"], Value(250));
  EXPECT_EQ(records[2]["id"], Value("play"));
  EXPECT_EQ(records[2]["genre"], Value("pop"));
  // 3 seconds between begin and end gives a du of 3000 ms.
  EXPECT_EQ(records[2]["du"], Value(3000));
}

TEST_F(MobClickSessionTest, TheDelegateAnswersWhatTheStartLeftOpen) {
  struct Delegate : MobClickDelegate {
    std::optional<std::string> appKey() override { return "delegate-key"; }
    std::optional<std::string> channelId() override { return channel; }
    std::optional<long> gender() override { return gender_; }
    std::optional<long> age() override { return age_; }
    std::optional<std::string> channel;
    std::optional<long> gender_, age_;
  } delegate;
  EXPECT_EQ(MobClick::appKey(), "");
  // Policy 5 becomes job policy 4.
  MobClick::setDelegate(&delegate, 5);
  EXPECT_EQ(MobClick::umanJobPolicy(), 4);
  EXPECT_EQ(MobClick::appKey(), "delegate-key");
  delegate.channel = "";
  // An empty channel from the delegate gives the default "App Store".
  EXPECT_EQ(MobClick::channelId(), "App Store");
  delegate.channel = "beta";
  EXPECT_EQ(MobClick::channelId(), "beta");
  MobClick::startWithAppkeyReportPolicyChannelId("key", 5, "own");
  // Values given to start take precedence over the delegate's answers.
  EXPECT_EQ(MobClick::appKey(), "key");
  EXPECT_EQ(MobClick::channelId(), "own");
  // Gender 0..2 and age 1..200 are taken; anything else is 0.
  struct Case {
    std::optional<long> given;
    long gender, age;
  } cases[] = {{std::nullopt, 0, 0}, {2, 2, 2}, {3, 0, 3}, {0, 0, 0}, {200, 0, 200}, {201, 0, 0}};
  for (const Case& c : cases) {
    delegate.gender_ = delegate.age_ = c.given;
    EXPECT_EQ(MobClick::gender(), c.gender);
    EXPECT_EQ(MobClick::age(), c.age);
  }
  // The delegate is a local object, so it is detached before it goes out of scope.
  MobClick::setDelegate(nullptr);
}

TEST_F(MobClickSessionTest, ThePageViewToggleStaysOutOfTheReports) {
  MobClick::startWithAppkeyReportPolicyChannelId("key", 4, "");
  postSessionNote(UIApplicationDidBecomeActiveNotification);
  const double start = clock.clock().now();
  MobClick::logPageView("files");
  // An empty page name is ignored.
  MobClick::logPageView("");
  clock.advance(2.5);
  // The second call for the same page closes the toggle. It keeps the fractional 2.5 seconds
  // together with the start time.
  MobClick::logPageView("files");
  {
    std::lock_guard lock(MobClickInternal::lock());
    const Value::Array& views = MobClickInternal::state().pageViewArray;
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0], Value(Value::Array{Value("files"), Value(2.5), Value(start)}));
  }
  // Toggled page views are not written into the terminate record.
  EXPECT_FALSE(endSession().contains("activities"));
}

TEST_F(MobClickSessionTest, TimedEventsUnderSixHoursAreKept) {
  MobClick::startWithAppkeyReportPolicyChannelId("key", 4, "");
  MobClick::beginEventLabel("upload", "");
  MobClick::beginEventLabel("upload", "");  // the later begin ends first
  clock.advance(2);
  MobClick::endEventLabel("upload", "");
  ASSERT_EQ(pending("event").size(), 1u);
  // Two seconds is recorded as 2000 ms.
  EXPECT_EQ(pending("event")[0]["du"], Value(2000));
  // With an empty label, the id is used as the label.
  EXPECT_EQ(pending("event")[0]["label"], Value("upload"));

  // The total is now 21,599.999 seconds since the first begin, just under six hours.
  clock.advance(21'599.999 - 2);
  MobClick::endEventLabel("upload", "");  // the earlier one: 21,599,999 ms
  ASSERT_EQ(pending("event").size(), 2u);
  EXPECT_EQ(pending("event")[1]["du"], Value(21'599'999));

  MobClick::beginEventLabel("sync", "all");
  clock.advance(21'600);
  // Exactly six hours is not under the limit, so the event is dropped.
  MobClick::endEventLabel("sync", "all");  // six hours: dropped
  MobClick::endEventLabel("sync", "all");  // nothing begun
  EXPECT_EQ(pending("event").size(), 2u);
}

}  // namespace
}  // namespace lumra
