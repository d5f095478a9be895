/*
 * Tests TTRequestSlots, which connects up to five loaders at once and queues the rest in arrival
 * order. A refill pass calls beginRefill, takes loaders from nextToExecute, calls didConnect only
 * for those that really connect, and ends with endRefill, whose result asks for another pass.
 * release frees a slot, and suspension stops admissions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "photoviewer/TTRequestSlots.h"

namespace lumra {
namespace {

// Runs one refill pass; `cached` loaders are answered without a slot.
std::vector<int> Refill(TTRequestSlots<int>& slots, const std::vector<int>& cached = {},
                        bool* recheck = nullptr) {
  std::vector<int> executed;
  slots.beginRefill();
  while (auto next = slots.nextToExecute()) {
    executed.push_back(*next);
    // Only loaders not answered from the cache take a slot.
    if (std::find(cached.begin(), cached.end(), *next) == cached.end()) slots.didConnect();
  }
  const bool scheduled = slots.endRefill();
  if (recheck) *recheck = scheduled;
  return executed;
}

TEST(TTRequestSlotsTest, FiveConnectTheRestWaitInOrder) {
  TTRequestSlots<int> slots;
  for (int id = 1; id <= 5; ++id) EXPECT_TRUE(slots.admit(id));
  EXPECT_FALSE(slots.admit(6));
  EXPECT_FALSE(slots.admit(7));
  EXPECT_EQ(slots.totalLoading(), 5);
  EXPECT_TRUE(Refill(slots).empty()) << "no slot free";

  slots.release();
  bool recheck = false;
  EXPECT_EQ(Refill(slots, {}, &recheck), (std::vector<int>{6}));
  EXPECT_TRUE(recheck) << "7 still waits";
  EXPECT_EQ(slots.totalLoading(), 5);
}

TEST(TTRequestSlotsTest, CacheAnswersTakeNoSlotAndAPassStopsAtFive) {
  TTRequestSlots<int> slots;
  slots.setSuspended(true);
  for (int id = 1; id <= 8; ++id) EXPECT_FALSE(slots.admit(id));
  slots.setSuspended(false);
  // Loaders 1-5 are answered from the cache: the pass still ends after five.
  bool recheck = false;
  // Cache answers free no slot, yet the pass hands out no more than five loaders.
  EXPECT_EQ(Refill(slots, {1, 2, 3, 4, 5}, &recheck), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(slots.totalLoading(), 0);
  EXPECT_TRUE(recheck);
  EXPECT_FALSE(slots.endRefill()) << "one re-check pending at a time";
  EXPECT_EQ(Refill(slots), (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(slots.totalLoading(), 3);
}

TEST(TTRequestSlotsTest, SuspensionIsLeakyButSchedulesNothing) {
  TTRequestSlots<int> slots;
  for (int id = 1; id <= 6; ++id) slots.admit(id);
  slots.setSuspended(true);
  EXPECT_FALSE(slots.admit(7));
  // Even while suspended, the freed slot goes to 6, but no re-check is scheduled, so 7 stays
  // queued.
  slots.release();
  bool recheck = true;
  EXPECT_EQ(Refill(slots, {}, &recheck), (std::vector<int>{6})) << "a release still refills";
  EXPECT_FALSE(recheck);
  EXPECT_EQ(slots.waiting(), (std::deque<int>{7}));
}

TEST(TTRequestSlotsTest, ForgettingAWaitingLoaderAndMisuse) {
  TTRequestSlots<int> slots;
  for (int id = 1; id <= 7; ++id) slots.admit(id);
  // Forgetting 6 removes it from the queue, so the freed slot goes to 7.
  slots.forget(6);
  slots.release();
  EXPECT_EQ(Refill(slots), (std::vector<int>{7}));
  TTRequestSlots<int> empty;
  // Releasing with no loader connected throws.
  EXPECT_THROW(empty.release(), std::logic_error);
}

}  // namespace
}  // namespace lumra
