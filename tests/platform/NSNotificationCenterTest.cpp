/*
 * Checks that the notification center delivers posts synchronously, in registration order, to
 * observers whose name and object filters match, and that removal by observer, by name and object,
 * or by token takes effect, even in the middle of a post. The last test posts from another thread:
 * an observer without a queue runs on the posting thread, while one registered with the main queue
 * runs later on the main thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSThread.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra {
namespace {

TEST(NSNotificationCenterTest, DeliversSynchronouslyToMatchingObservers) {
  NSNotificationCenter center;
  int sender = 0;
  int otherSender = 0;
  int observer = 0;
  std::vector<std::string> seen;
  center.addObserver(
      &observer,
      [&](const NSNotification& n) {
        EXPECT_EQ(n.object, &sender);
        EXPECT_EQ(n.userInfo["flags"], Value(2));
        seen.push_back("named+object");
      },
      "ReachabilityChanged", &sender);
  // An empty name with a null object matches every notification from any sender.
  center.addObserver(
      &observer, [&](const NSNotification& n) { seen.push_back("any:" + n.name); }, "", nullptr);

  center.postNotificationName("ReachabilityChanged", &sender, {{"flags", 2}});
  EXPECT_EQ(seen, (std::vector<std::string>{"named+object", "any:ReachabilityChanged"}));
  seen.clear();
  // From a different sender the first observer's object filter fails, so only the catch-all sees
  // this post.
  center.postNotificationName("ReachabilityChanged", &otherSender, {{"flags", 2}});
  center.postNotificationName("Other");
  EXPECT_EQ(seen, (std::vector<std::string>{"any:ReachabilityChanged", "any:Other"}));
}

TEST(NSNotificationCenterTest, RemovalByObserverNameAndToken) {
  NSNotificationCenter center;
  int a = 0;
  int b = 0;
  int sender = 0;
  std::vector<std::string> seen;
  center.addObserver(
      &a, [&](const NSNotification&) { seen.push_back("a1"); }, "One", nullptr);
  center.addObserver(
      &a, [&](const NSNotification&) { seen.push_back("a2"); }, "Two", nullptr);
  center.addObserver(
      &b, [&](const NSNotification&) { seen.push_back("b1"); }, "One", &sender);
  const void* token = center.addObserverForName(
      "One", nullptr, nullptr, [&](const NSNotification&) { seen.push_back("block"); });

  // Removes only a's registration for One; its registration for Two stays.
  center.removeObserverNameObject(&a, "One", nullptr);
  center.postNotificationName("One", &sender);
  center.postNotificationName("Two");
  // b1 precedes block because delivery follows registration order, and a1 is gone.
  EXPECT_EQ(seen, (std::vector<std::string>{"b1", "block", "a2"}));

  seen.clear();
  center.removeObserver(token);
  center.removeObserver(&a);
  // The empty name matches any name here, so b's One registration for sender is removed.
  center.removeObserverNameObject(&b, "", &sender);
  center.postNotificationName("One", &sender);
  center.postNotificationName("Two");
  EXPECT_TRUE(seen.empty());
}

TEST(NSNotificationCenterTest, ObserverRemovedDuringAPostIsNotCalled) {
  NSNotificationCenter center;
  int first = 0;
  int second = 0;
  bool secondCalled = false;
  center.addObserver(
      &first, [&](const NSNotification&) { center.removeObserver(&second); }, "Note", nullptr);
  center.addObserver(
      &second, [&](const NSNotification&) { secondCalled = true; }, "Note", nullptr);
  // The first handler removes the second observer during this post, and the removal takes effect
  // before the second's turn.
  center.postNotificationName("Note");
  EXPECT_FALSE(secondCalled);
}

TEST(NSNotificationCenterTest, PostsFromOtherThreadsRunThereOrOnTheGivenQueue) {
  NSNotificationCenter center;
  int observer = 0;
  std::atomic<bool> onPoster{false};
  std::atomic<bool> onMain{false};
  // Written by the posting thread before it posts, then read on that same thread inside the first
  // handler.
  std::thread::id poster;
  center.addObserver(
      &observer, [&](const NSNotification&) { onPoster = std::this_thread::get_id() == poster; },
      "Note", nullptr);
  center.addObserverForName("Note", nullptr, &NSOperationQueue::mainQueue(),
                            [&](const NSNotification&) { onMain = NSThread::isMainThread(); });
  std::thread thread([&] {
    poster = std::this_thread::get_id();
    center.postNotificationName("Note");
  });
  thread.join();
  EXPECT_TRUE(onPoster.load());
  // The main-queue delivery happens only on the main thread, so runUntil waits, within its own
  // bound, for it.
  EXPECT_TRUE(test::runUntil([&] { return onMain.load(); }));
}

}  // namespace
}  // namespace lumra
