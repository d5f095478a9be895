/*
 * Exercises NSDateFormatter's formatting and parsing across zones, locales, calendars and digit
 * systems. utc builds a Date from UTC calendar fields and formatter builds a configured instance,
 * so each table row holds only a pattern, locale, zone, instant and text. The tests cover round
 * trips through the offset written in the text, week-based years, strict whole-string parsing,
 * HTTP date forms, setter behaviour and one instance used from several threads at once.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/Foundation/NSDateFormatter.h"

namespace lumra {
namespace {

// timegm reads the fields as UTC, with tm_year counted from 1900 and tm_mon from 0. tm{} zeroes
// the other fields, and instants before 1970, such as 1969-03-01 00:00:01, come out negative.
Date utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return Date{static_cast<double>(timegm(&tm))};
}

// Applies the pattern, then the locale, then the zone. A rejected zone fails the test, but the
// formatter is still returned with its previous zone.
std::unique_ptr<NSDateFormatter> formatter(const char* pattern, const char* locale,
                                           const char* zone) {
  auto f = std::make_unique<NSDateFormatter>();
  f->setDateFormat(pattern);
  f->setLocale(locale);
  EXPECT_TRUE(f->setTimeZone(zone)) << zone;
  return f;
}

// ZZZ prints the offset as a sign and four digits, e.g. +0530 for Kolkata or -0330 for St. John's.
constexpr const char* kLogPattern = "dd/MMM/yyyy:HH:mm:ss ZZZ";

TEST(NSDateFormatterTest, LogLineDateInSeveralTimeZones) {
  struct Row {
    Date date;
    const char* zone;
    const char* expected;
  } rows[] = {
      {utc(2026, 12, 12, 17, 55, 53), "UTC", "12/Dec/2026:17:55:53 +0000"},
      {utc(2026, 12, 8, 7, 43, 9), "Asia/Shanghai", "08/Dec/2026:15:43:09 +0800"},
      {utc(2026, 12, 8, 7, 43, 9), "America/New_York", "08/Dec/2026:02:43:09 -0500"},
      {utc(2026, 7, 8, 7, 43, 9), "America/New_York", "08/Jul/2026:03:43:09 -0400"},
      {utc(2026, 12, 8, 7, 43, 9), "Asia/Kolkata", "08/Dec/2026:13:13:09 +0530"},
      {utc(2026, 12, 8, 7, 43, 9), "America/St_Johns", "08/Dec/2026:04:13:09 -0330"},
      {utc(2026, 12, 31, 20, 0, 0), "Pacific/Kiritimati", "01/Jan/2027:10:00:00 +1400"},
      {utc(2026, 12, 8, 7, 43, 9), "GMT+08:00", "08/Dec/2026:15:43:09 +0800"},
      {utc(1969, 3, 1, 0, 0, 1), "UTC", "01/Mar/1969:00:00:01 +0000"},
  };
  // New York shows -0500 in December and -0400 in July, so the offset follows the instant.
  // Kiritimati at +1400 moves 31 December to 1 January.
  for (const auto& r : rows) {
    auto f = formatter(kLogPattern, "en_US", r.zone);
    EXPECT_EQ(f->stringFromDate(r.date), r.expected) << r.zone;
    // And back, whatever zone the reading formatter has.
    auto reader = formatter(kLogPattern, "en_US", "Europe/Berlin");
    // The reader's zone is Berlin, yet +0800 in the text turns 15:43:09 back into 07:43:09 UTC.
    // Parsing must honour the written offset over the formatter's own zone.
    EXPECT_EQ(reader->dateFromString(r.expected), r.date) << r.expected;
  }
}

// YYYY is the week-based year and yyyy the calendar year. 1 Jan 2022 is a Saturday. The US week
// starting Sunday 26 Dec 2021 holds it, giving 2022, but the ISO week from Monday 27 Dec 2021 has
// only two days in 2022, giving 2021.
TEST(NSDateFormatterTest, WeekBasedYearFollowsTheLocaleWeekRules) {
  struct Row {
    Date date;
    const char* locale;
    const char* expected;
  } rows[] = {
      // US rules: weeks start on Sunday and week 1 is the one holding 1 January.
      {utc(2024, 12, 31), "en_US", "2025-1231 2024"},
      {utc(2025, 12, 29), "en_US", "2026-1229 2025"},
      {utc(2021, 12, 31), "en_US", "2022-1231 2021"},
      {utc(2022, 1, 1), "en_US", "2022-0101 2022"},
      {utc(2025, 12, 27), "en_US", "2025-1227 2025"},
      // ISO rules (weeks from Monday, at least four days in week 1) disagree on 1 Jan 2022.
      {utc(2022, 1, 1), "de_DE", "2021-0101 2022"},
      {utc(2024, 12, 31), "de_DE", "2025-1231 2024"},
  };
  // 31 Dec 2024, a Tuesday, lies in the week holding 1 Jan 2025 under both rules, so both locales
  // print 2025 before the calendar year 2024.
  for (const auto& r : rows) {
    auto f = formatter("YYYY-MMdd yyyy", r.locale, "UTC");
    EXPECT_EQ(f->stringFromDate(r.date), r.expected) << r.locale << " " << r.expected;
  }
}

// Patterns of numeric fields alone; what each gives must not depend on how it is made, so the
// rows cover the locales whose calendar or digits are not the Gregorian calendar's in ASCII.
TEST(NSDateFormatterTest, NumericPatternsFollowTheLocaleCalendarDigitsAndZone) {
  // Two rows mark traps. YYYY with MMdd prints 20271231 for 31 Dec 2026, since that Thursday
  // already lies in the first week of 2027. 1 March 1500 from timegm, which is Gregorian
  // throughout, reads as February because the formatter's calendar is Julian before the Gregorian
  // changeover.
  struct Row {
    const char* pattern;
    const char* locale;
    const char* zone;
    Date date;
    const char* expected;
  } rows[] = {
      {"yyyyMMdd", "en_US_POSIX", "UTC", utc(2026, 12, 14, 23, 59, 59), "20261214"},
      {"yyyyMMdd", "en_US_POSIX", "Asia/Tokyo", utc(2026, 12, 31, 15, 30), "20270101"},
      {"yyyyMMdd", "en_US_POSIX", "America/Los_Angeles", utc(2027, 1, 1, 7, 59, 59), "20261231"},
      {"yyyy-MM-dd HH:mm:ss", "en_US_POSIX", "America/Los_Angeles", utc(2026, 3, 8, 10, 30, 5),
       "2026-03-08 03:30:05"},
      {"yyyy-MM-dd HH:mm:ss", "de_DE", "Asia/Kolkata", utc(2026, 6, 30, 18, 45),
       "2026-07-01 00:15:00"},
      {"y-M-d H:m:s", "en_US", "UTC", utc(2026, 1, 5, 3, 4, 5), "2026-1-5 3:4:5"},
      {"yyMMddHHmmss", "en_US", "UTC", utc(2009, 2, 13, 23, 31, 30), "090213233130"},
      {"yyyyy/MM/ddd", "en_US", "UTC", utc(2026, 2, 3), "02026/02/003"},
      {"yyyy/MM/dd HH:mm:ss:SSS", "en_US", "UTC", Date{1700000000.987}, "2023/11/14 22:13:20:987"},
      {"s.S s.SS s.SSSS", "en_US", "UTC", Date{1700000000.987}, "20.9 20.98 20.9870"},
      {"HH:mm:ss:SSS", "en_US", "UTC", Date{-0.25}, "23:59:59:750"},
      {"yyyyMMdd", "ar_EG", "UTC", utc(2026, 12, 14), "٢٠٢٦١٢١٤"},
      {"yyyyMMdd", "fa_IR", "UTC", utc(2026, 12, 14), "۱۴۰۵۰۹۲۳"},
      {"yyyyMMdd", "th_TH", "UTC", utc(2026, 12, 14), "25691214"},
      {"yyyyMMdd", "ar_SA", "UTC", utc(2026, 12, 14), "١٤٤٨٠٧٠٥"},
      {"yyyyMMdd", "en_US@calendar=japanese", "UTC", utc(2026, 12, 14), "00081214"},
      {"yyyyMMdd", "en_US@numbers=hanidec", "UTC", utc(2026, 12, 14), "二〇二六一二一四"},
      {"yyyyMMdd", "en_US", "UTC", utc(1500, 3, 1), "15000220"},
      {"yyyyMMdd", "en_US", "UTC", utc(9999, 12, 31, 23, 59, 59), "99991231"},
      {"yyyyMMdd", "en_US", "UTC", Date{1e15}, ""},  // past the calendar's range
      {"YYYYMMdd", "en_US", "UTC", utc(2026, 12, 31), "20271231"},
      {"yyyy.MM.dd 'at' HH", "en_US", "UTC", utc(2026, 12, 14, 9), "2026.12.14 at 09"},
      {"d日 HH時", "ja_JP", "Asia/Tokyo", utc(2026, 12, 14, 9), "14日 18時"},
  };
  // Tokyo and Los Angeles move the date across midnight, and 10:30:05 UTC on 8 March 2026 is
  // 03:30:05 in Los Angeles, after the skipped hour. One letter prints unpadded and extra letters
  // pad with zeros. S letters truncate the fraction, so .987 gives 9, 98 and 9870. -0.25 s falls
  // on the previous day at 23:59:59.750. An instant past the calendar's range gives an empty
  // string.
  for (const auto& r : rows) {
    auto f = formatter(r.pattern, r.locale, r.zone);
    EXPECT_EQ(f->stringFromDate(r.date), r.expected) << r.pattern << " " << r.locale;
  }
  // A change of locale, pattern or zone holds from the next date on.
  auto f = formatter("yyyyMMdd", "en_US", "UTC");
  // 20:00 UTC on 14 Dec is 05:00 on 15 Dec in Tokyo, which is why the zone change alone moves the
  // day.
  const Date date = utc(2026, 12, 14, 20);
  EXPECT_EQ(f->stringFromDate(date), "20261214");
  // Switching the locale changes the digits without touching the pattern or the zone.
  f->setLocale("ar_EG");
  EXPECT_EQ(f->stringFromDate(date), "٢٠٢٦١٢١٤");
  f->setLocale("en_US");
  ASSERT_TRUE(f->setTimeZone("Asia/Tokyo"));
  EXPECT_EQ(f->stringFromDate(date), "20261215");
  f->setDateFormat("dd MMM yyyy");
  EXPECT_EQ(f->stringFromDate(date), "15 Dec 2026");
}

TEST(NSDateFormatterTest, ParsesStrictlyAndWholly) {
  // Asia/Shanghai is UTC+8, so 15:43:09 local is 07:43:09 UTC in both directions.
  auto f = formatter("yyyy-MM-dd HH:mm:ss", "en_US_POSIX", "Asia/Shanghai");
  EXPECT_EQ(f->dateFromString("2026-12-08 15:43:09"), utc(2026, 12, 8, 7, 43, 9));
  EXPECT_EQ(f->stringFromDate(utc(2026, 12, 8, 7, 43, 9)), "2026-12-08 15:43:09");
  // Each of these must fail. Trailing or missing text, impossible days or hours (which are not
  // rolled over), wrong separators and invalid UTF-8 all give nullopt.
  const char* bad[] = {
      "",
      "2026-12-08 15:43:09 trailing",
      "2026-12-08",
      "2026-02-30 10:00:00",  // no such day
      "2026-12-08 25:00:00",
      "2026/12/08 15:43:09",
      "\xFF\xFE",
  };
  for (const char* text : bad) {
    EXPECT_EQ(f->dateFromString(text), std::nullopt) << testing::PrintToString(std::string(text));
  }
  // Text one character longer than kMaxParseLength is refused, even though it is only digits.
  EXPECT_EQ(f->dateFromString(std::string(NSDateFormatter::kMaxParseLength + 1, '1')),
            std::nullopt);

  // With no pattern set, formatting gives an empty string and parsing gives nothing.
  NSDateFormatter empty;
  EXPECT_EQ(empty.stringFromDate(utc(2026, 1, 1)), "");
  EXPECT_EQ(empty.dateFromString("2026"), std::nullopt);
}

TEST(NSDateFormatterTest, ReadsHTTPDatePatterns) {
  const Date expected = utc(1994, 11, 6, 8, 49, 37);
  // The zone written in the text, GMT or GMT+08:00, overrides the formatter's Tokyo zone, so
  // 16:49:37 at +08:00 equals 08:49:37 GMT.
  auto withSeconds = formatter("EEE, dd MMM yyyy HH:mm:ss z", "en_US_POSIX", "Asia/Tokyo");
  EXPECT_EQ(withSeconds->dateFromString("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
  EXPECT_EQ(withSeconds->dateFromString("Sun, 06 Nov 1994 16:49:37 GMT+08:00"), expected);
  // With no seconds in the pattern, the parsed seconds are zero.
  auto withoutSeconds = formatter("dd MMM yyyy HH:mm z", "en_US_POSIX", "UTC");
  EXPECT_EQ(withoutSeconds->dateFromString("06 Nov 1994 08:49 GMT"), utc(1994, 11, 6, 8, 49));
}

TEST(NSDateFormatterTest, SettingsAndFractions) {
  NSDateFormatter f;
  // A new formatter starts with some zone, and a rejected zone leaves the last accepted one in
  // place.
  EXPECT_FALSE(f.timeZone().empty());
  ASSERT_TRUE(f.setTimeZone("UTC"));
  EXPECT_FALSE(f.setTimeZone("Nowhere/Atlantis"));
  EXPECT_EQ(f.timeZone(), "UTC");
  f.setLocale("en_US");
  EXPECT_EQ(f.locale(), "en_US");
  f.setDateFormat("HH:mm:ss:SSS");
  EXPECT_EQ(f.dateFormat(), "HH:mm:ss:SSS");
  // 0.5 s prints as 500 ms, and a negative instant counts back from the previous second.
  EXPECT_EQ(f.stringFromDate(Date{0.5}), "00:00:00:500");
  EXPECT_EQ(f.stringFromDate(Date{-0.25}), "23:59:59:750");
}

// Four threads share one formatter, and each formats and reparses 500 consecutive seconds. Every
// thread counts into its own slot, so the counters need no locking and are checked only after all
// threads are joined.
TEST(NSDateFormatterTest, OneFormatterServesSeveralThreads) {
  auto f = formatter(kLogPattern, "en_US", "Asia/Shanghai");
  const Date date = utc(2026, 12, 8, 7, 43, 9);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const Date d = date.addingTimeInterval(i);
        const std::string text = f->stringFromDate(d);
        if (f->dateFromString(text) != d) ++mismatches[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace lumra
