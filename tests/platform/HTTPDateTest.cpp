/*
 * Tests parseHTTPDate against the three accepted forms (IMF-fixdate, RFC 850 with a two-digit
 * year, and asctime) and against near-misses it must refuse. It also checks the century chosen for
 * two-digit years relative to the shared clock. Finally it checks formatHTTPDate's output,
 * including rounding of fractions, clamping beyond years 1 and 9999, and parse-after-format round
 * trips. Results are compared as Date values counting seconds since 1970.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Foundation/Clock.h"
#include "platform/Foundation/HTTPDate.h"

namespace lumra {
namespace {

constexpr double kNov1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// Surrounding spaces and tabs are accepted, and asctime's day may be space- or zero-padded. One
// second before the zero point reads as -1, so earlier times are negative.
TEST(HTTPDateTest, ReadsTheThreeForms) {
  struct Row {
    const char* text;
    double seconds;
  } rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kNov1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kNov1994},
      {"Sun Nov  6 08:49:37 1994", kNov1994},
      {"Sun Nov 06 08:49:37 1994", kNov1994},
      {" \tSun, 06 Nov 1994 08:49:37 GMT ", kNov1994},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000},
      {"Wednesday, 29-Feb-24 12:00:00 GMT", 1709208000},
      {"Fri Dec 31 23:59:60 2027", 1830297600},  // a leap second reads as the next second
  };
  for (const auto& r : rows) {
    std::optional<Date> d = parseHTTPDate(r.text);
    ASSERT_TRUE(d) << r.text;
    EXPECT_EQ(d->secondsSince1970, r.seconds) << r.text;
  }
}

// Refused: other zone names or none, trailing text including CRLF, a one-digit fixdate day, a
// lowercase month, a two-digit fixdate year, and a missing comma. Also refused are each form's
// separators used in another form, hour 24, minute 60, second 61, and days that do not exist (31
// April; 29 February of 1900, which is not a leap year; day 00).
TEST(HTTPDateTest, RefusesEverythingElse) {
  const char* rows[] = {
      "",
      "garbage",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 +0000",
      "Sun, 06 Nov 1994 08:49:37",
      "Sun, 06 Nov 1994 08:49:37 GMT extra",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun 06 Nov 1994 08:49:37 GMT",
      "Xyz, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:61 GMT",
      "Sun, 31 Apr 1994 08:49:37 GMT",
      "Sun, 29 Feb 1900 08:49:37 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMT\r\n",
      "Sun, 06-Nov-94 08:49:37 GMT",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sunday, 06 Nov 1994 08:49:37 GMT",
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov  6 08:49:37 94",
      "Sun Nov  6 08:49:37 1994 GMT",
  };
  for (const char* text : rows) {
    // PrintToString makes empty and control-character inputs readable in the failure message.
    EXPECT_EQ(parseHTTPDate(text), std::nullopt) << testing::PrintToString(std::string(text));
  }
}

// Installs a VirtualClock fixed at 1780000000 seconds as the shared clock, so the century of a
// two-digit year depends on a known present. TearDown clears it again.
class RFC850CenturyTest : public testing::Test {
 protected:
  void SetUp() override {
    Clock::setShared(std::make_shared<VirtualClock>(1780000000.0));  // May 2026
  }
  void TearDown() override { Clock::setShared(nullptr); }
};

// With that present, 76 lands fifty years ahead in 2076, 77 falls back to 1977, and 26 stays in
// 2026.
TEST_F(RFC850CenturyTest, TwoDigitYearsAtMostFiftyYearsAhead) {
  EXPECT_EQ(parseHTTPDate("Wednesday, 01-Jan-76 00:00:00 GMT"),
            parseHTTPDate("Wed, 01 Jan 2076 00:00:00 GMT"));
  EXPECT_EQ(parseHTTPDate("Saturday, 01-Jan-77 00:00:00 GMT"),
            parseHTTPDate("Sat, 01 Jan 1977 00:00:00 GMT"));
  EXPECT_EQ(parseHTTPDate("Thursday, 01-Jan-26 00:00:00 GMT"),
            parseHTTPDate("Thu, 01 Jan 2026 00:00:00 GMT"));
}

// Fractions round toward earlier times: +0.999 stays in the same second, and -0.5 goes to the
// previous second. Values beyond the first and last four-digit years clamp to them.
TEST(HTTPDateTest, WritesIMFFixdate) {
  struct Row {
    double seconds;
    const char* expected;
  } rows[] = {
      {kNov1994, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {kNov1994 + 0.999, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-0.5, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {1709208000, "Thu, 29 Feb 2024 12:00:00 GMT"},
      {-62135596800.0, "Mon, 01 Jan 0001 00:00:00 GMT"},
      {1e15, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-1e15, "Mon, 01 Jan 0001 00:00:00 GMT"},
  };
  for (const auto& r : rows) EXPECT_EQ(formatHTTPDate(Date{r.seconds}), r.expected) << r.seconds;

  // Whole seconds, including a negative value, survive formatting and parsing unchanged.
  for (double t : {0.0, kNov1994, 1709208000.0, 4102444799.0, -2208988800.0}) {
    EXPECT_EQ(parseHTTPDate(formatHTTPDate(Date{t})), Date{t}) << t;
  }
}

}  // namespace
}  // namespace lumra
