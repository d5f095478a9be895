#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/File.h"
#include "core/LumraUtil.h"
#include "core/MBProgressHUD.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIScreen.h"
#include "share/MurmoMsgReceiverSelectViewController.h"
#include "share/ShareMurmoMsgViewController.h"
#include "share/Shares.h"
#include "tests/share/ShareTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra::test {
namespace {

Friend messageFriend(const std::string& uid, const std::string& name) {
  Friend f;
  f.uid = uid;
  f.screenName = name;
  return f;
}

std::string repeatedText(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

// The direct-message composer of the demo user's Welcome.txt, presented on a phone and sending
// through an in-process disk service.
class ShareMurmoMsgViewControllerTest : public ShareServiceTest {
 protected:
  void SetUp() override {
    ShareServiceTest::SetUp();
    root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    showInWindow(root, UIScreen::mainScreen()->bounds());
    auto file = std::make_shared<File>();
    file->fileId = 101;
    file->fileName = "Welcome.txt";
    composer = std::make_shared<ShareMurmoMsgViewController>();
    composer->setFile(file);
    stack = std::make_shared<UINavigationController>(composer);
    root->presentModalViewController(stack, false);
    runPendingWork();
    composer->tableView()->visibleCells();
  }
  void TearDown() override {
    for (const auto& alert : UIAlertView::visibleAlertViews()) {
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    }
    composer.reset();
    stack.reset();
    ShareServiceTest::TearDown();
  }
  void write(const std::string& text) {
    composer->textView->text = text;
    composer->textViewDidChange(*composer->textView);
  }
  bool sendEnabled() { return composer->navigationItem()->rightBarButtonItem->enabled; }
  std::string panel() const {
    std::shared_ptr<MBProgressHUD> hud = MBProgressHUD::HUDForView(*stack->view());
    if (!hud || hud->isFinished()) return "";
    return hud->labelText();
  }
  std::shared_ptr<UIAlertView> alert() const {
    auto alerts = UIAlertView::visibleAlertViews();
    return alerts.empty() ? nullptr : alerts.back();
  }
  // "发送", then "发送" in the question; waits for the pass to end.
  void confirmSend() {
    ASSERT_TRUE(Driver::tapBarButtonItem(composer->navigationItem()->rightBarButtonItem));
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->title, "是否现在发送私信?");
    ASSERT_TRUE(alert()->pressButtonAtIndex(0));
  }

  std::shared_ptr<UINavigationController> stack;
  std::shared_ptr<ShareMurmoMsgViewController> composer;
};

TEST_F(ShareMurmoMsgViewControllerTest, LimitsReceiversAndText) {
  EXPECT_EQ(composer->title(), "私信分享");
  EXPECT_EQ(composer->textView->text,
            "通过 @Lumra 分享了一个文件: \"Welcome.txt\", 欢迎大家下载分享！");
  EXPECT_FALSE(sendEnabled());  // no receiver yet

  for (int i = 0; i < 20; ++i) {
    composer->addOneReceiver(messageFriend("u" + std::to_string(i), "f" + std::to_string(i)));
  }
  composer->addOneReceiver(messageFriend("u3", "again"));
  composer->addOneReceiver(messageFriend("u20", "one too many"));
  ASSERT_EQ(composer->receiverArr.size(), 20u);
  EXPECT_EQ(composer->receiverArr[3].screenName, "f3");
  composer->addReceiver();
  EXPECT_EQ(panel(), "最多只允许添加20个好友");
  EXPECT_EQ(stack->viewControllers().size(), 1u);

  // The count is of the text alone, in UTF-16 units.
  write(repeatedText("字", 120));
  EXPECT_EQ(composer->numberLabel->text, "0");
  EXPECT_TRUE(sendEnabled());
  write(repeatedText("字", 121));
  EXPECT_EQ(composer->numberLabel->text, "-1");
  EXPECT_FALSE(sendEnabled());
  write("");
  EXPECT_FALSE(sendEnabled());

  // Taking a chip off takes that receiver off.
  auto chip = std::static_pointer_cast<UIButton>(composer->receiverScrollView->viewWithTag(1000));
  ASSERT_TRUE(chip);
  composer->deleteReceiver(*chip);
  EXPECT_EQ(composer->receiverArr.size(), 19u);
  EXPECT_EQ(composer->receiverArr[0].uid, "u1");
}

TEST_F(ShareMurmoMsgViewControllerTest, ChipsWrapAtTheRightLimit) {
  for (const auto& [uid, name] : std::vector<std::pair<std::string, std::string>>{
           {"1", "alice"}, {"2", "Bob"}, {"3", "1st Friend"}, {"4", "张伟"}}) {
    composer->addOneReceiver(messageFriend(uid, name));
  }
  // Font 12 measures 7.2 points a Latin character and 12 a Chinese one; a chip is 18 wider than
  // its title and 5 apart.
  const std::vector<CGRect> expected{CGRectMake(80, 6, 54, 30), CGRectMake(139, 6, 39.6, 30),
                                     CGRectMake(183.6, 6, 90, 30), CGRectMake(8, 42, 42, 30)};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    auto chip = composer->receiverScrollView->viewWithTag(1000 + static_cast<long>(i));
    ASSERT_TRUE(chip);
    EXPECT_NEAR(chip->frame().origin.x, expected[i].origin.x, 0.01);
    EXPECT_NEAR(chip->frame().origin.y, expected[i].origin.y, 0.01);
    EXPECT_NEAR(chip->frame().size.width, expected[i].size.width, 0.01);
  }
  EXPECT_EQ(composer->receiverScrollView->frame().size.height, 79);
  EXPECT_TRUE(composer->addBtn->superview());
}

TEST_F(ShareMurmoMsgViewControllerTest, SendsTheLinkToEveryReceiverAndResendsTheFailures) {
  composer->addOneReceiver(messageFriend("2000201", "张伟"));
  composer->addOneReceiver(messageFriend("2000202", "alice"));
  disk->failDirectMessagesTo("2000202", 20003);
  write("看看这个");
  confirmSend();
  ASSERT_TRUE(runUntil([&] { return alert() && alert()->tag == 10011; }));
  EXPECT_EQ(composer->shares()->yaxo_uids, "2000201,2000202,");
  EXPECT_EQ(alert()->title, "发送完毕！成功：1，失败：1");
  EXPECT_EQ(alert()->message, "未找到这些用户或出现未知错误，导致发送失败：@alice");
  ASSERT_EQ(disk->directMessages().size(), 1u);
  EXPECT_EQ(disk->directMessages()[0].text, "看看这个 " + composer->shareURL);
  EXPECT_FALSE(composer->shareURL.empty());

  disk->failDirectMessagesTo("2000202", 0);
  ASSERT_TRUE(Driver::pressAlertButton("重新发送"));
  ASSERT_TRUE(runUntil([&] { return panel() == "发送成功"; }));
  EXPECT_EQ(disk->directMessageCount("2000201"), 1);
  EXPECT_EQ(disk->directMessageCount("2000202"), 1);
  expectLaidOutLikeAWindowsPanel(*stack->view(), "37x-Checkmark.png");
}

// The link request finds the sign-in expired: the composer says it signs in again, on a panel
// of its own frame that dims what it covers, and sends once the link came.
TEST_F(ShareMurmoMsgViewControllerTest, ALinkThatSignsInAgainSaysSoOnTheComposersPanel) {
  composer->addOneReceiver(messageFriend("2000201", "张伟"));
  write("看看这个");
  disk->expireTokens();
  service.scriptNextReply("/?m=auth&a=get_token", DevFault::stall(30));
  confirmSend();
  ASSERT_TRUE(runUntil([&] { return panel() == "正在重新登录"; })) << panel();
  std::shared_ptr<MBProgressHUD> hud = MBProgressHUD::HUDForView(*stack->view());
  EXPECT_TRUE(hud->dimBackground);
  // The question took the keyboard: the panel covers the whole stack.
  ASSERT_FALSE(composer->textView->isFirstResponder());
  EXPECT_EQ(hud->frame(), stack->view()->bounds());
  // It took the place of the link's spinner.
  EXPECT_EQ(MBProgressHUD::allHUDsForView(*stack->view()).size(), 1u);

  // The panel comes as the sign-in starts: its request may not have reached the service yet.
  ASSERT_TRUE(runUntil([&] { return service.stalledCount() == 1; }));
  service.releaseStalls();
  ASSERT_TRUE(runUntil([&] { return panel() == "发送成功"; })) << panel();
  EXPECT_EQ(service.requestsServed("/1/sharefriend/new"), 2u);
  EXPECT_EQ(disk->directMessageCount("2000201"), 1);
}

TEST_F(ShareMurmoMsgViewControllerTest, ALinkThatCannotBeMadeIsExplainedForOneAndAHalfSeconds) {
  ScopedVirtualClock clock;
  disk->addAction("sharefriend", "new", true, [](DiskService::Call&) {
    return DiskService::Reply{3, "gone", Value(), std::nullopt};
  });
  composer->addOneReceiver(messageFriend("2000201", "张伟"));
  write("看看这个");
  confirmSend();
  // Typing again while the link is asked for: a phone's panel leaves the keyboard's part.
  composer->textView->becomeFirstResponder();
  ASSERT_TRUE(runUntil([&] { return panel() == "操作失败"; })) << panel();
  std::shared_ptr<MBProgressHUD> hud = MBProgressHUD::HUDForView(*stack->view());
  EXPECT_EQ(hud->detailsLabelText(), "此文件在您的Lumra帐号内不存在");
  EXPECT_TRUE(hud->dimBackground);
  EXPECT_EQ(hud->frame(), CGRectMake(0, 0, 320, 320));
  clock.clock().advance(1.4);
  runPendingWork();
  EXPECT_EQ(panel(), "操作失败");
  clock.clock().advance(0.2);
  EXPECT_TRUE(runUntil([&] { return panel().empty(); }));
  EXPECT_TRUE(disk->directMessages().empty());
}

// A sign-in that fails in the middle of a pass ends it: the next "发送" is a pass of its own,
// which sends to every receiver again and counts only its own answers.
TEST_F(ShareMurmoMsgViewControllerTest, AFailedSignInEndsThePassAndTheNextSendStartsAfresh) {
  composer->addOneReceiver(messageFriend("2000201", "张伟"));
  composer->addOneReceiver(messageFriend("2000202", "alice"));
  write("看看这个");
  disk->failDirectMessagesTo("2000201", 20003);
  disk->expireTokensOnDirectMessageTo("2000202");
  disk->addAction("auth", "get_token", false, [](DiskService::Call&) {
    return DiskService::Reply{1, "wrong password", Value(), std::nullopt};
  });
  confirmSend();
  ASSERT_TRUE(runUntil([&] { return !composer->sender()->isSending() && panel().empty(); }))
      << panel();
  EXPECT_FALSE(alert());
  EXPECT_TRUE(disk->directMessages().empty());

  // Signed in again (as the sign-in screen would), the user sends once more.
  disk->failDirectMessagesTo("2000201", 0);
  storeDemoAccount(disk->issueToken("10001"));
  confirmSend();
  ASSERT_TRUE(runUntil([&] { return panel() == "发送成功" || alert(); })) << panel();
  EXPECT_FALSE(alert());
  EXPECT_EQ(disk->directMessageCount("2000201"), 1);
  EXPECT_EQ(disk->directMessageCount("2000202"), 1);
}

TEST_F(ShareMurmoMsgViewControllerTest, ABlankTextIsRefused) {
  composer->addOneReceiver(messageFriend("2000201", "张伟"));
  write(" \n\u3000");
  confirmSend();
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->message, "私信内容不能为空");
  runUntil([] { return false; }, 0.2);
  EXPECT_TRUE(disk->directMessages().empty());
}

}  // namespace
}  // namespace lumra::test
