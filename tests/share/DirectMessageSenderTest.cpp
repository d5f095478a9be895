/*
 * Tests the direct-message sender against the in-process service. It checks that one message goes
 * to each uid in the given order and that each pass reports its success and failure lists at its
 * end. It checks the feedback action flag. It checks how a sign-in in the middle of a pass either
 * resumes the pass or ends it. RecordingMessageDelegate logs each callback as a short event name
 * and can call back into the sender after a sign-in. The fixture's sendTo sets the uids, starts a
 * pass and spins the run loop until one more end arrives.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/LumraUtil.h"
#include "share/DirectMessageSender.h"
#include "tests/share/ShareTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra::test {
namespace {

using Uids = std::vector<std::string>;

// Records what the sender tells its owner; after a sign-in it sends again as the composer does.
struct RecordingMessageDelegate : DirectMessageDelegate {
  void directMessageDidStart(DirectMessageSender&) override { events.push_back("start"); }
  // Keeps only the latest pass's lists; ends counts passes so sendTo can wait for the next one.
  void directMessageDidEndSuccessUidsFailUids(DirectMessageSender&, const Uids& success,
                                              const Uids& fail) override {
    events.push_back("end");
    successUids = success;
    failUids = fail;
    ++ends;
  }
  void engineDidStartLogIn(DirectMessageSender&) override { events.push_back("login-start"); }
  // afterLogIn runs inside the sign-in callback, so a test can start the next send from there as
  // the composer does.
  void engineDidLogIn(DirectMessageSender& sender) override {
    events.push_back("login");
    if (afterLogIn) afterLogIn(sender);
  }
  void engineDidFailToLogInWithError(DirectMessageSender&, const Error*) override {
    events.push_back("login-failed");
  }
  std::vector<std::string> events;
  Uids successUids;
  Uids failUids;
  int ends = 0;
  std::function<void(DirectMessageSender&)> afterLogIn;
};

class DirectMessageSenderTest : public ShareServiceTest {
 protected:
  void SetUp() override {
    ShareServiceTest::SetUp();
    sender = std::make_unique<DirectMessageSender>();
    // A plain pointer to the fixture's recorder, which outlives the sender because TearDown resets
    // the sender first.
    sender->delegate = &recorder;
    sender->message = "看看这个 https://s.example/m1";
  }
  void TearDown() override {
    sender.reset();
    ShareServiceTest::TearDown();
  }
  void sendTo(const Uids& uids) {
    // Taken before sending so an end left from an earlier pass cannot satisfy the wait.
    const int ends = recorder.ends;
    sender->uids = uids;
    sender->send();
    ASSERT_TRUE(runUntil([&] { return recorder.ends > ends; }));
  }
  Uids receivedInOrder() const {
    Uids uids;
    for (const auto& message : disk->directMessages()) uids.push_back(message.uid);
    return uids;
  }

  RecordingMessageDelegate recorder;
  std::unique_ptr<DirectMessageSender> sender;
};

TEST_F(DirectMessageSenderTest, SendsOneMessagePerUidInOrderAndResendsOnlyTheFailures) {
  // Two uids fail with service error codes, so the four-uid pass ends with two on each side, each
  // list in the order given.
  disk->failDirectMessagesTo("2000202", 20003);
  disk->failDirectMessagesTo("2000205", 10013);
  sendTo({"2000201", "2000202", "2000203", "2000205"});
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"start", "end"}));
  EXPECT_EQ(recorder.successUids, (Uids{"2000201", "2000203"}));
  EXPECT_EQ(recorder.failUids, (Uids{"2000202", "2000205"}));
  // After a pass the sender's own uid list is emptied and it is no longer sending.
  EXPECT_TRUE(sender->uids.empty());
  EXPECT_FALSE(sender->isSending());
  EXPECT_EQ(receivedInOrder(), (Uids{"2000201", "2000203"}));
  for (const auto& message : disk->directMessages()) {
    EXPECT_EQ(message.sender, "10001");
    EXPECT_EQ(message.text, "看看这个 https://s.example/m1");
    EXPECT_FALSE(message.action);
  }

  // "重新发送": a new pass with the failed uids only, which starts and ends once more.
  disk->failDirectMessagesTo("2000202", 0);
  sendTo(recorder.failUids);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"start", "end", "start", "end"}));
  EXPECT_EQ(recorder.successUids, (Uids{"2000202"}));
  EXPECT_EQ(recorder.failUids, (Uids{"2000205"}));
  EXPECT_EQ(receivedInOrder(), (Uids{"2000201", "2000203", "2000202"}));
  // The retry does not send again to the first pass's successes.
  EXPECT_EQ(disk->directMessageCount("2000201"), 1);
}

TEST_F(DirectMessageSenderTest, FeedbackCarriesItsActionAndNoUidsSendNothing) {
  sender->isFeedback = true;
  sendTo({"2000200"});
  ASSERT_EQ(disk->directMessages().size(), 1u);
  EXPECT_EQ(disk->directMessages()[0].action, std::optional<std::string>("feedback"));

  // An empty uid list starts no pass: no start or end event, so ends stays at 1.
  sender->uids.clear();
  sender->send();
  EXPECT_FALSE(sender->isSending());
  EXPECT_EQ(recorder.ends, 1);
}

// A token that expires in the middle of a pass: the sender signs in, the owner sends to every
// receiver again, and only those not answered yet get a message.
TEST_F(DirectMessageSenderTest, ASignInInMidPassResumesWithThePendingUids) {
  const Uids receivers{"2000201", "2000202", "2000203"};
  disk->failDirectMessagesTo("2000203", 20003);
  // The token expires at the second uid; the handler then hands the sender all three again. The
  // counts show that the first uid is not sent twice and that the single end reports the whole
  // pass.
  disk->expireTokensOnDirectMessageTo("2000202");
  recorder.afterLogIn = [&](DirectMessageSender& s) {
    s.uids = receivers;
    s.send();
  };
  sendTo(receivers);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"start", "login-start", "login", "end"}));
  EXPECT_EQ(recorder.successUids, (Uids{"2000201", "2000202"}));
  EXPECT_EQ(recorder.failUids, (Uids{"2000203"}));
  EXPECT_EQ(receivedInOrder(), (Uids{"2000201", "2000202"}));
  EXPECT_EQ(disk->directMessageCount("2000201"), 1);
  EXPECT_EQ(disk->directMessageCount("2000202"), 1);
}

// A sign-in that fails in the middle of a pass ends it; the next send is a new pass over every
// receiver it is given, with counts of its own.
TEST_F(DirectMessageSenderTest, AFailedSignInEndsThePass) {
  const Uids receivers{"2000201", "2000202"};
  disk->failDirectMessagesTo("2000201", 20003);
  disk->expireTokensOnDirectMessageTo("2000202");
  // Every sign-in request is refused, so the pass ends with login-failed and no end event.
  disk->addAction("auth", "get_token", false, [](DiskService::Call&) {
    return DiskService::Reply{1, "wrong password", Value(), std::nullopt};
  });
  sender->uids = receivers;
  sender->send();
  ASSERT_TRUE(runUntil(
      [&] { return !recorder.events.empty() && recorder.events.back() == "login-failed"; }));
  EXPECT_FALSE(sender->isSending());
  EXPECT_EQ(recorder.ends, 0);

  disk->failDirectMessagesTo("2000201", 0);
  // A fresh token for the demo account lets the next pass go through without signing in.
  storeDemoAccount(disk->issueToken("10001"));
  sendTo(receivers);
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"start", "login-start", "login-failed", "start", "end"}));
  // The new pass counts both receivers again, including the one that failed before.
  EXPECT_EQ(recorder.successUids, receivers);
  EXPECT_TRUE(recorder.failUids.empty());
  EXPECT_EQ(receivedInOrder(), receivers);
}

}  // namespace
}  // namespace lumra::test
