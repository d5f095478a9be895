#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wifi/WIFIActions.h"

namespace lumra {
namespace {

constexpr const char* kSender = "5f0c2a3e-0000-4000-8000-00000000e001";
constexpr const char* kAddress = "10.203.0.2";

// Which offers a cancel that came first withdraws: the one it names, or any next one of the
// same sender from the same address when it names none; once.
struct WithdrawalCase {
  const char* name;
  std::vector<std::string> cancelled;
  std::string uuid;
  std::string address;
  std::vector<std::string> offered;
  bool withdrawn;
};

class WIFIWithdrawalsTest : public testing::TestWithParam<WithdrawalCase> {};

TEST_P(WIFIWithdrawalsTest, AnOfferIsWithdrawnOnlyByItsOwnSendersCancel) {
  const WithdrawalCase& c = GetParam();
  WIFIWithdrawals withdrawals;
  withdrawals.remember(kSender, kAddress, c.cancelled, 60000);
  EXPECT_EQ(withdrawals.takeOffer(c.uuid, c.address, c.offered), c.withdrawn);
  // Used up: the same offer posted again is asked.
  EXPECT_FALSE(withdrawals.takeOffer(c.uuid, c.address, c.offered));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WIFIWithdrawalsTest,
    testing::Values(
        WithdrawalCase{"NamedOffer", {"F-1", "F-2"}, kSender, kAddress, {"F-1", "F-2"}, true},
        WithdrawalCase{"AnotherOffer", {"F-1"}, kSender, kAddress, {"F-9"}, false},
        WithdrawalCase{"AnyNextOffer", {}, kSender, kAddress, {"F-9"}, true},
        WithdrawalCase{
            "AnotherSender", {}, "5f0c2a3e-0000-4000-8000-00000000e002", kAddress, {"F-1"}, false},
        WithdrawalCase{"AnotherAddress", {}, kSender, "10.203.0.3", {"F-1"}, false}),
    [](const testing::TestParamInfo<WithdrawalCase>& info) {
      return std::string(info.param.name);
    });

TEST(WIFIWithdrawalsLimitTest, ASenderKeepsOnlyItsLatestFewAndAnExpiredOneIsGone) {
  WIFIWithdrawals withdrawals;
  for (int i = 0; i < 10; ++i)
    withdrawals.remember(kSender, kAddress, {"F-" + std::to_string(i)}, 60000);
  EXPECT_FALSE(withdrawals.takeOffer(kSender, kAddress, {"F-0"}));
  EXPECT_TRUE(withdrawals.takeOffer(kSender, kAddress, {"F-9"}));
  withdrawals.remember(kSender, kAddress, {}, 0);
  EXPECT_FALSE(withdrawals.takeOffer(kSender, kAddress, {"F-1"}));
  // Cancels in many senders' names keep the table small: the newest stay.
  for (int i = 0; i < 1000; ++i)
    withdrawals.remember("uuid-" + std::to_string(i), kAddress, {"F"}, 60000);
  EXPECT_FALSE(withdrawals.takeOffer("uuid-0", kAddress, {"F"}));
  EXPECT_TRUE(withdrawals.takeOffer("uuid-999", kAddress, {"F"}));
}

}  // namespace
}  // namespace lumra
