/*
 * Checks two launch-time features of AppDelegate under a virtual clock. scheduleAlarm leaves
 * exactly one weekly reminder three days ahead at 10:10, and addWelcomeAnimation lays a launch
 * image over the window and fades it out. Each alarm case sets the default time zone and a
 * VirtualClock at a local time parsed by localFormatter, then reads the scheduled notification
 * back in that same zone. The fixture's TearDown clears the shared clock and the zone, so later
 * tests run on real time.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSCalendar.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSTimeZone.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILocalNotification.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/core/AppDelegateTestSupport.h"

namespace lumra {
namespace {

using test::AppDelegateTest;

// Local date texts in `zone`, with the weekday.
std::unique_ptr<NSDateFormatter> localFormatter(const std::string& zone, const char* pattern) {
  // en_US_POSIX fixes the digit forms and the English weekday abbreviations that EEE produces,
  // such as "Wed", whatever the device locale. An unknown zone name fails setTimeZone and so fails
  // the test.
  auto formatter = std::make_unique<NSDateFormatter>();
  formatter->setLocale("en_US_POSIX");
  EXPECT_TRUE(formatter->setTimeZone(zone)) << zone;
  formatter->setDateFormat(pattern);
  return formatter;
}

class AppDelegateAlarmTest : public AppDelegateTest {
 protected:
  // Runs before the base teardown, so even a case that fails mid-loop leaves no virtual time or
  // foreign default zone behind for the next test.
  void TearDown() override {
    Clock::setShared(nullptr);
    NSTimeZone::resetDefaultTimeZone();
    AppDelegateTest::TearDown();
  }
};

// The reminder keeps the seconds of the current time and sets only hour 10 and minute 10: 08:00:05
// gives 10:10:05, and 23:59:59 gives 10:10:59.
TEST_F(AppDelegateAlarmTest, WeeklyReminderThreeDaysOnAtTenPastTen) {
  struct Case {
    const char* zone;
    const char* now;   // local time
    const char* fire;  // local time of the first reminder
  };
  const std::vector<Case> cases = {
      // Every weekday: the reminder falls on the weekday three days on.
      {"Asia/Shanghai", "2026-12-13 08:00:05", "2026-12-16 10:10:05 Wed"},
      {"Asia/Shanghai", "2026-12-14 23:59:59", "2026-12-17 10:10:59 Thu"},
      {"Asia/Shanghai", "2026-12-15 10:10:00", "2026-12-18 10:10:00 Fri"},
      {"Asia/Shanghai", "2026-12-16 12:00:00", "2026-12-19 10:10:00 Sat"},
      {"Asia/Shanghai", "2026-12-17 12:00:00", "2026-12-20 10:10:00 Sun"},
      {"Asia/Shanghai", "2026-12-18 12:00:00", "2026-12-21 10:10:00 Mon"},
      {"Asia/Shanghai", "2026-12-19 12:00:00", "2026-12-22 10:10:00 Tue"},
      // Month ends carry into the next month, leap years included.
      {"Asia/Shanghai", "2027-01-30 09:00:00", "2027-02-02 10:10:00 Tue"},
      {"Asia/Shanghai", "2027-02-27 09:00:00", "2027-03-02 10:10:00 Tue"},
      {"Asia/Shanghai", "2028-02-27 09:00:00", "2028-03-01 10:10:00 Wed"},
      {"Asia/Shanghai", "2027-04-30 09:00:00", "2027-05-03 10:10:00 Mon"},
      // The year end, also late on the last day (still 31 December in the zone, not in UTC).
      {"Asia/Shanghai", "2026-12-30 09:00:00", "2027-01-02 10:10:00 Sat"},
      {"Asia/Shanghai", "2026-12-31 23:30:00", "2027-01-03 10:10:00 Sun"},
      {"America/New_York", "2026-12-31 20:00:00", "2027-01-03 10:10:00 Sun"},
      // Across the change to summer time the reminder keeps its wall-clock time.
      {"Europe/Berlin", "2027-03-26 12:00:00", "2027-03-29 10:10:00 Mon"},
  };
  UIApplication& application = UIApplication::sharedApplication();
  for (const Case& c : cases) {
    // Names the zone and time of the current case in any failure, since all cases share one test.
    SCOPED_TRACE(std::string(c.zone) + " " + c.now);
    ASSERT_TRUE(NSTimeZone::setDefaultTimeZone(c.zone));
    // The wall time is turned into an absolute Date in the case's zone. For example, 20:00 on 31
    // December in New York is already 1 January in UTC, yet the reminder must still land on 3
    // January.
    std::optional<Date> now = localFormatter(c.zone, "yyyy-MM-dd HH:mm:ss")->dateFromString(c.now);
    ASSERT_TRUE(now);
    Clock::setShared(std::make_shared<VirtualClock>(now->secondsSince1970));
    // A blank notification is pending beforehand, so a single result afterwards shows that
    // scheduleAlarm drops pending notifications instead of adding to them.
    application.scheduleLocalNotification(UILocalNotification());

    app().scheduleAlarm();

    std::vector<UILocalNotification> scheduled = application.scheduledLocalNotifications();
    ASSERT_EQ(scheduled.size(), 1u);
    ASSERT_TRUE(scheduled[0].fireDate);
    EXPECT_EQ(
        localFormatter(c.zone, "yyyy-MM-dd HH:mm:ss EEE")->stringFromDate(*scheduled[0].fireDate),
        c.fire);
    // The notification carries the zone of the current case as its timeZone.
    EXPECT_EQ(scheduled[0].timeZone, c.zone);
  }
  // After the loop the reminder of the last case serves for the fields that do not vary;
  // repeatInterval is compared as a raw value.
  const UILocalNotification reminder = application.scheduledLocalNotifications().front();
  EXPECT_EQ(reminder.repeatInterval, 256u);
  EXPECT_EQ(reminder.soundName, UILocalNotificationDefaultSoundName);
  EXPECT_EQ(reminder.applicationIconBadgeNumber, 0);
  EXPECT_EQ(reminder.alertBody, "闲暇时打开Lumra，传传照片，看看文件，突然觉得这才叫生活！");
  EXPECT_EQ(reminder.alertAction, "显示");
}

// The expected image follows the device: a phone's image depends on the window height alone, a
// tablet's on portrait versus landscape, with landscape images reported as 1024 x 768.
TEST_F(AppDelegateAlarmTest, WelcomeImageByDeviceAndOrientationFadesOutInTwoSeconds) {
  struct Case {
    const char* name;
    bool tablet;
    CGRect window;
    UIInterfaceOrientation statusBar;
    std::string image;
    CGSize imageSize;
  };
  const std::vector<Case> cases = {
      {"phone",
       false,
       CGRectMake(0, 0, 320, 480),
       UIInterfaceOrientationPortrait,
       "Default.png",
       {320, 480}},
      {"tall phone",
       false,
       CGRectMake(0, 0, 320, 568),
       UIInterfaceOrientationPortrait,
       "Default-568h.png",
       {320, 568}},
      // A phone's image follows its height only.
      {"phone turned",
       false,
       CGRectMake(0, 0, 320, 480),
       UIInterfaceOrientationLandscapeLeft,
       "Default.png",
       {320, 480}},
      {"tablet portrait",
       true,
       CGRectMake(0, 0, 768, 1024),
       UIInterfaceOrientationPortrait,
       "Default-Portrait.png",
       {768, 1024}},
      {"tablet upside down",
       true,
       CGRectMake(0, 0, 768, 1024),
       UIInterfaceOrientationPortraitUpsideDown,
       "Default-Portrait.png",
       {768, 1024}},
      {"tablet landscape left",
       true,
       CGRectMake(0, 0, 768, 1024),
       UIInterfaceOrientationLandscapeLeft,
       "Default-Landscape.png",
       {1024, 768}},
      {"tablet landscape right",
       true,
       CGRectMake(0, 0, 768, 1024),
       UIInterfaceOrientationLandscapeRight,
       "Default-Landscape.png",
       {1024, 768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh virtual clock for each case, so the 2 s fade is timed from a known start.
    test::ScopedVirtualClock clock;
    if (c.tablet) useTablet();  // the phones come first
    application().setStatusBarOrientation(c.statusBar);
    auto window = std::make_shared<UIWindow>(c.window);
    window->makeKeyAndVisible();
    app().window = window;

    app().addWelcomeAnimation();

    // The welcome view is taken as the window's last subview, which is the one laid on top of
    // everything else.
    auto welcome = std::dynamic_pointer_cast<UIImageView>(window->subviews().back());
    ASSERT_TRUE(welcome && welcome->image);
    EXPECT_EQ(welcome->image->name, c.image);
    EXPECT_EQ(welcome->image->size, c.imageSize);
    // The end state is shown at once; the view goes when the fade has run its 2 s.
    EXPECT_EQ(welcome->frame(), CGRectMake(-60, -85, 440, 635));
    EXPECT_EQ(welcome->alpha(), 0);
    ASSERT_FALSE(UIView::animationLog().empty());
    EXPECT_EQ(UIView::animationLog().back().duration, 2.0);
    // At 1.99 s, just short of the duration, the view must still be in the window even after
    // pending work runs.
    clock.advance(1.99);
    test::runPendingWork();
    EXPECT_EQ(welcome->superview(), window.get());
    // Another 0.02 s takes the clock 0.01 s past the end, after which the view must leave its
    // superview.
    clock.advance(0.02);
    EXPECT_TRUE(test::runUntil([&] { return welcome->superview() == nullptr; }));
    // A use count of 1 means only this test's pointer still holds the view, so neither the window
    // nor the finished animation keeps it.
    EXPECT_EQ(welcome.use_count(), 1);
  }
}

}  // namespace
}  // namespace lumra
