/*
 * Tests LumraLogFormatter's file line: the message time in brackets, a tab, then the text. Each
 * message's time is fixed by installing a VirtualClock only while that message is built. The local
 * time zone is fixed by swapping ICU's default zone before the formatter is made, since a
 * formatter takes the default zone when it is created. A formatter handed its own NSDateFormatter
 * uses that formatter's pattern, locale and zone in place of its default.
 */
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

#include "logging/DDLogMessage.h"
#include "logging/LumraLogFormatter.h"
#include "platform/Foundation/Clock.h"

namespace lumra {
namespace {

// Makes `zone` the process's local time zone for new date formatters while it lives.
class ScopedDefaultTimeZone {
 public:
  // createDefault returns a copy the caller owns, and adoptDefault takes ownership of what it is
  // given, so previous_ is handed back in the destructor rather than deleted.
  explicit ScopedDefaultTimeZone(const char* zone) : previous_(icu::TimeZone::createDefault()) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
  }
  ~ScopedDefaultTimeZone() { icu::TimeZone::adoptDefault(previous_); }

 private:
  icu::TimeZone* previous_;
};

// A message stamped with the given time.
std::shared_ptr<DDLogMessage> messageAt(double secondsSince1970, std::string text) {
  // The message reads its timestamp from the shared clock when it is constructed, so the virtual
  // clock is installed just for that and removed afterwards.
  Clock::setShared(std::make_shared<VirtualClock>(secondsSince1970));
  auto message = std::make_shared<DDLogMessage>(std::move(text), 7, 4, 0, __FILE__, __func__,
                                                __LINE__, Value(), 0);
  Clock::setShared(nullptr);
  return message;
}

// 2026-12-08 07:43:09 UTC: 15:43:09 in Shanghai.
constexpr double kDecember8 = 1796715789.0;

TEST(LumraLogFormatterTest, FileLineHasTheEnglishDateInBracketsThenATab) {
  struct Case {
    const char* zone;
    double time;
    const char* line;
  };
  // 0.999 seconds later shows the same second, so fractions are dropped; half a second before the
  // epoch shows the second before it, so times round down, not toward zero.
  const Case cases[] = {
      {"Asia/Shanghai", kDecember8, "[08/Dec/2026:15:43:09 +0800]\tthe text"},
      {"Asia/Shanghai", kDecember8 + 0.999, "[08/Dec/2026:15:43:09 +0800]\tthe text"},
      {"UTC", kDecember8, "[08/Dec/2026:07:43:09 +0000]\tthe text"},
      // Half-hour zones and the day before 1970 take the same path.
      {"America/St_Johns", kDecember8, "[08/Dec/2026:04:13:09 -0330]\tthe text"},
      {"UTC", -0.5, "[31/Dec/1969:23:59:59 +0000]\tthe text"},
  };
  for (const Case& c : cases) {
    // The zone is set before the formatter is made, and each case gets a new formatter.
    ScopedDefaultTimeZone zone(c.zone);
    LumraLogFormatter formatter;
    EXPECT_EQ(formatter.formatLogMessage(*messageAt(c.time, "the text")), c.line) << c.zone;
  }
}

TEST(LumraLogFormatterTest, ConsecutiveSecondsAndMonthsGetTheirOwnDates) {
  ScopedDefaultTimeZone zone("UTC");
  LumraLogFormatter formatter;
  // 2026-01-31 23:59:59 UTC, then one second later.
  EXPECT_EQ(formatter.formatLogMessage(*messageAt(1769903999.0, "a")),
            "[31/Jan/2026:23:59:59 +0000]\ta");
  // One second later the day and month both change, and the next message goes back half a second;
  // each line gets its own date, so nothing is carried over from the line before.
  EXPECT_EQ(formatter.formatLogMessage(*messageAt(1769904000.0, "b")),
            "[01/Feb/2026:00:00:00 +0000]\tb");
  EXPECT_EQ(formatter.formatLogMessage(*messageAt(1769903999.5, "c")),
            "[31/Jan/2026:23:59:59 +0000]\tc");
}

TEST(LumraLogFormatterTest, UsesACallersDateFormatterWithItsFractions) {
  auto dates = std::make_shared<NSDateFormatter>();
  dates->setLocale("en_US");
  dates->setTimeZone("UTC");
  dates->setDateFormat("HH:mm:ss.SSS");
  // The caller's pattern replaces the default, fractions included, while the brackets and tab are
  // still added around it.
  LumraLogFormatter formatter(dates);
  EXPECT_EQ(formatter.formatLogMessage(*messageAt(kDecember8 + 0.25, "x")), "[07:43:09.250]\tx");
  EXPECT_EQ(formatter.formatLogMessage(*messageAt(kDecember8 + 0.5, "y")), "[07:43:09.500]\ty");
}

}  // namespace
}  // namespace lumra
