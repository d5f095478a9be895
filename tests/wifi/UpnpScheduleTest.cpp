#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Clock.h"
#include "wifi/upnp/CgUpnpSchedule.h"

// When discovery asks the network again, driven on a virtual clock: what was heard and when
// goes in, what to send and when comes out.
namespace lumra::upnp {
namespace {

std::int64_t msOf(const VirtualClock& clock) {
  return static_cast<std::int64_t>(clock.uptime() * 1000);
}

enum class Heard { nothing, opened, closed, searched };
struct Step {
  double at;  // seconds since the start
  Heard heard;
  bool searchDue;
  std::optional<double> nextWake;  // seconds since the start
};

// The screen searches at most once per interval, whatever its list holds, from its opening on;
// any search (a refresh's) counts; a closed screen searches never.
TEST(UpnpScheduleTest, TheOpenScreenSearchesEveryIntervalWhateverItsListHolds) {
  const std::vector<Step> steps = {
      {0, Heard::opened, false, 5},  // opening searches: the address is looked at first
      {5, Heard::nothing, false, 10},
      {29.9, Heard::nothing, false, 30},  // due exactly when the interval is up
      {30, Heard::nothing, true, 30},
      {30, Heard::searched, false, 35},
      {45, Heard::searched, false, 50},  // a refresh in between pushes the next one on
      {74.9, Heard::nothing, false, 75},
      {75, Heard::nothing, true, 75},
      {80, Heard::closed, false, std::nullopt},
      {200, Heard::nothing, false, std::nullopt},
      {200, Heard::opened, false, 205},  // back on the screen: its set-up searched
      {230, Heard::nothing, true, 230},
  };
  VirtualClock clock;
  const std::int64_t start = msOf(clock);
  CgUpnpSchedule schedule;
  double now = 0;
  for (const Step& step : steps) {
    clock.advance(step.at - now);
    now = step.at;
    const std::int64_t t = msOf(clock);
    switch (step.heard) {
      case Heard::opened:
        schedule.screenOpened(t);
        break;
      case Heard::closed:
        schedule.screenClosed();
        break;
      case Heard::searched:
        schedule.searched(t);
        break;
      case Heard::nothing:
        break;
    }
    EXPECT_EQ(schedule.searchDue(t), step.searchDue) << "at " << step.at;
    std::optional<std::int64_t> wake = schedule.nextWakeMs(t);
    ASSERT_EQ(wake.has_value(), step.nextWake.has_value()) << "at " << step.at;
    if (wake) {
      EXPECT_EQ(*wake - start, static_cast<std::int64_t>(*step.nextWake * 1000))
          << "at " << step.at;
    }
  }
}

TEST(UpnpScheduleTest, RetriesChecksAndTheSearchWindowFollowTheirSettings) {
  CgUpnpSchedule schedule;
  VirtualClock clock;
  const std::int64_t t = msOf(clock);
  // A failed load: 2 s, doubled per failure, never more than 20 s.
  const std::vector<std::pair<int, std::int64_t>> retries = {{1, 2000},  {2, 4000},  {3, 8000},
                                                             {4, 16000}, {5, 20000}, {30, 20000}};
  for (const auto& [failures, after] : retries) {
    EXPECT_EQ(schedule.retryAtMs(t, failures) - t, after) << failures;
  }
  // A byebye: checked 0.5, 2 and 5 s after it came, then no more.
  const std::vector<std::optional<std::int64_t>> checks = {500, 2000, 5000, std::nullopt};
  for (std::size_t round = 0; round < checks.size(); ++round) {
    std::optional<std::int64_t> at = schedule.byebyeCheckAtMs(t, round);
    EXPECT_EQ(at ? std::optional<std::int64_t>(*at - t) : std::nullopt, checks[round]) << round;
  }
  // Answers count for the MX and a margin.
  EXPECT_EQ(schedule.searchWindowEndMs(t, 3) - t, 5000);
  // A check that found nothing at the Location it checked: the entry goes only if it still
  // lives there.
  EXPECT_TRUE(CgUpnpSchedule::failedCheckRemoves("http://10.0.0.2:38400/d.xml",
                                                 "http://10.0.0.2:38400/d.xml"));
  EXPECT_FALSE(CgUpnpSchedule::failedCheckRemoves("http://10.0.0.2:38400/d.xml",
                                                  "http://10.0.0.2:38401/d.xml"));
}

// Offers from unknown senders: one look-up per sender and a share per address, so that one host
// naming phones that never come holds its own look-ups only; full, a newcomer within its share
// takes the place of the oldest look-up of the address holding most.
TEST(UpnpScheduleTest, LookupsOfUnknownSendersAreSharedByAddress) {
  CgUpnpSchedule schedule;
  auto first = schedule.beginLookup("10.0.0.9", "uuid-1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(schedule.beginLookup("10.0.0.9", "uuid-1"));  // already looked up
  auto second = schedule.beginLookup("10.0.0.9", "uuid-2");
  ASSERT_TRUE(second);
  EXPECT_FALSE(schedule.beginLookup("10.0.0.9", "uuid-3"));  // its address's share is used
  schedule.endLookup(*first);
  EXPECT_FALSE(schedule.lookupRunning(*first));
  EXPECT_TRUE(schedule.beginLookup("10.0.0.9", "uuid-3"));
  // Ending a look-up twice, or one nobody began, changes nothing.
  schedule.endLookup(*first);
  schedule.endLookup(9999);
  EXPECT_TRUE(schedule.lookupRunning(*second));

  // One host fills every look-up from four addresses; each newcomer gets one, in the place of
  // the oldest of an address holding two, until every address holds its share.
  CgUpnpSchedule full;
  std::vector<std::uint64_t> squatters;
  for (int address = 0; address < 4; ++address) {
    for (int sender = 0; sender < 2; ++sender) {
      auto id = full.beginLookup("10.0.1." + std::to_string(address),
                                 "u" + std::to_string(address) + std::to_string(sender));
      ASSERT_TRUE(id);
      squatters.push_back(*id);
    }
  }
  EXPECT_EQ(squatters.size(), full.settings().maxLookups);
  auto carol = full.beginLookup("10.0.0.3", "carol");
  ASSERT_TRUE(carol);
  EXPECT_FALSE(full.lookupRunning(squatters[0]));  // the oldest of the first address
  for (std::size_t i = 1; i < squatters.size(); ++i) EXPECT_TRUE(full.lookupRunning(squatters[i]));
  EXPECT_FALSE(full.beginLookup("10.0.0.3", "carol-again"));  // holds its share of five
  EXPECT_TRUE(full.beginLookup("10.0.0.4", "dave"));
  int running = 0;
  for (std::uint64_t id : squatters) running += full.lookupRunning(id);
  EXPECT_EQ(running, 6);
  VirtualClock clock;
  EXPECT_EQ(full.lookupEndsAtMs(msOf(clock)) - msOf(clock), 4000);
}

}  // namespace
}  // namespace lumra::upnp
