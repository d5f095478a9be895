/*
 * Tests two decisions made by MobClick. The first maps a report policy number to a column of its
 * send table. The second decides whether a record kind is committed, given its column, the access
 * type, whether a launch was marked, and the last acknowledged report date compared with today.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analytics/MobClick.h"

namespace lumra {
namespace {

TEST(MobClickSendPolicyTest, PolicyNumbersSelectTheirColumn) {
  // 0 maps to 0, 4 to 3 and 5 to 4; 1 to 3, 6 and out-of-range values such as -1 and 99 all map to
  // column 1.
  const std::pair<int, int> mapping[] = {{0, 0}, {1, 1}, {2, 1},  {3, 1}, {4, 3},
                                         {5, 4}, {6, 1}, {-1, 1}, {99, 1}};
  for (const auto& [policy, column] : mapping) {
    EXPECT_EQ(MobClick::policyColumnForPolicy(policy), column) << policy;
  }
}

TEST(MobClickSendPolicyTest, TheSendTableByKindColumnAccessAndLastPostDate) {
  const std::string today = "2026-12-13";
  const std::optional<std::string> sentToday = today;
  const std::optional<std::string> sentYesterday = std::string("2026-12-12");
  // Y sends, N does not, D sends only on a day without an acknowledged report.
  const char* table[5] = {"YYNDY", "NNNNN", "YNNNY", "YYYYY", "NNNNN"};
  for (int kind = 0; kind < 5; ++kind) {
    for (int column = 0; column < 5; ++column) {
      const char entry = table[kind][column];
      SCOPED_TRACE("kind " + std::to_string(kind) + " column " + std::to_string(column));
      for (const std::string access : {"WiFi", "CellNetwork"}) {
        // Column 4 sends over Wi-Fi only.
        const bool allowed = column != 4 || access == "WiFi";
        for (const auto& last : {std::optional<std::string>(), sentYesterday, sentToday}) {
          // For example, kind 0 in column 3 is 'D': it sends when the last date is missing or
          // yesterday, but not when it is today.
          const bool expected = allowed && (entry == 'Y' || (entry == 'D' && last != today));
          EXPECT_EQ(MobClick::shouldCommitJobFor(kind, column, access, true, last, today), expected)
              << access << " last " << last.value_or("-");
        }
      }
      // Never without network, never before a launch was marked.
      EXPECT_FALSE(MobClick::shouldCommitJobFor(kind, column, "", true, std::nullopt, today));
      // The fourth argument false means no launch was marked, which blocks every kind even on
      // Wi-Fi.
      EXPECT_FALSE(MobClick::shouldCommitJobFor(kind, column, "WiFi", false, std::nullopt, today));
    }
  }
}

}  // namespace
}  // namespace lumra
