/*
 * Tests the feedback screen presented modally over a phone navigation stack. On submit, the fixed
 * prefix line and the typed text go out as one direct message, with the feedback action, to the
 * feedback account. A progress panel then counts down three seconds; success closes the screen,
 * while a refusal or failure leaves it up with the text. It also checks the length counter that
 * gates submit, and the placeholder hint's visibility and layout. The fixture's helpers open a
 * fresh screen, replace the text by typing, and read the panel's label and details off the stack's
 * view on a virtual clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/MBProgressHUD.h"
#include "devservice/DiskService.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIScreen.h"
#include "share/FeedbackViewController.h"
#include "share/PlaceHolderTextView.h"
#include "tests/share/ShareTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra::test {
namespace {

// Every sent message is this line followed directly by the typed text.
constexpr const char* kFeedbackPrefix = "#iOS6.1 客户端版本:2.3.0, 意见反馈#\n";
// The recipient when the account setting is not overridden.
constexpr const char* kFeedbackAccount = "2000900";

std::string feedbackRepeated(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

// The feedback screen presented from the root of a phone's navigation stack, sending as the demo
// user to an in-process disk service, on a virtual clock.
class FeedbackViewControllerTest : public ShareServiceTest {
 protected:
  void SetUp() override {
    ShareServiceTest::SetUp();
    // The root holds a plain view controller so the feedback stack has something to be presented
    // over.
    root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    showInWindow(root, UIScreen::mainScreen()->bounds());
  }
  void TearDown() override {
    screen.reset();
    stack.reset();
    ShareServiceTest::TearDown();
  }

  void open() {
    // Dismisses the screen from an earlier open, so each open presents a new screen and stack.
    if (stack) {
      root->dismissModalViewControllerAnimated(false);
      runPendingWork();
    }
    screen = std::make_shared<FeedbackViewController>();
    stack = std::make_shared<UINavigationController>(screen);
    root->presentModalViewController(stack, false);
    runPendingWork();
    // Asking for visible cells makes the table build its rows, so the text view and counter exist
    // before a test uses them.
    screen->tableView()->visibleCells();
  }
  void write(const std::string& text) {
    // Deletes one character at a time until nothing is left, up to 400; the assertion catches
    // longer text.
    for (int i = 0; i < 400 && screen->feedbackContent->deleteBackward(); ++i) {
    }
    ASSERT_TRUE(screen->feedbackContent->text.empty());
    ASSERT_TRUE(Driver::type(screen->feedbackContent, text));
  }
  std::shared_ptr<UIBarButtonItem> submit() { return screen->navigationItem()->rightBarButtonItem; }
  std::shared_ptr<MBProgressHUD> panel() const {
    std::shared_ptr<MBProgressHUD> hud = MBProgressHUD::HUDForView(*stack->view());
    // A panel that has finished counts as none, so a hidden panel reads as empty text.
    return hud && !hud->isFinished() ? hud : nullptr;
  }
  std::string panelText() const {
    auto hud = panel();
    // Label and details joined by a bar, or an empty string when no panel is up.
    return hud ? hud->labelText() + "|" + hud->detailsLabelText() : "";
  }
  // Runs the panel's countdown second by second and returns the details it showed.
  std::string countDown() {
    // Records the panel before the first tick and after each one-second tick, joined by commas;
    // with three seconds the last entry is empty because the panel has finished.
    std::string shown = panelText();
    for (int second = 0; second < FeedbackViewController::kCountdownSeconds; ++second) {
      clock.advance(1.0);
      runPendingWork();
      shown += "," + panelText();
    }
    return shown;
  }

  ScopedVirtualClock clock;
  std::shared_ptr<UINavigationController> stack;
  std::shared_ptr<FeedbackViewController> screen;
};

TEST_F(FeedbackViewControllerTest, SendsThePrefixLineThenTheTextAndClosesAfterTheCountdown) {
  open();
  EXPECT_EQ(screen->title(), "意见反馈");
  EXPECT_EQ(screen->message(), kFeedbackPrefix);
  EXPECT_FALSE(submit()->enabled);
  // The counter starts at the full 120-character allowance, and submit is off while there is no
  // text.
  EXPECT_EQ(screen->numberLabel()->text, "120");

  const std::string text = "上传大文件时\n进度条不动 :(";
  write(text);
  ASSERT_TRUE(Driver::tapBarButtonItem(submit()));
  ASSERT_TRUE(runUntil([&] { return panelText().starts_with("发送成功"); })) << panelText();
  const std::vector<DiskService::DirectMessage> messages = disk->directMessages();
  ASSERT_EQ(messages.size(), 1u);
  const DiskService::DirectMessage& sent = messages[0];
  EXPECT_EQ(sent.uid, kFeedbackAccount);
  EXPECT_EQ(sent.sender, "10001");
  EXPECT_EQ(sent.text, kFeedbackPrefix + text);
  EXPECT_EQ(sent.action, std::optional<std::string>("feedback"));
  // Sending takes the keyboard away from the text view.
  EXPECT_FALSE(screen->feedbackContent->isFirstResponder());

  // 3, 2, 1 a second each; the screen stays until the last second is over.
  EXPECT_EQ(countDown(), "发送成功|3,发送成功|2,发送成功|1,");
  // After the countdown, the dismissal still needs the transition time to pass.
  clock.advance(UIViewController::kTransitionDuration);
  EXPECT_TRUE(runUntil([&] { return !root->presentedViewController(); }));
}

TEST_F(FeedbackViewControllerTest, TheLengthGatesSubmitAndBlanksAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    const char* counter;
    bool submitEnabled;
    bool sent;
  };
  // The counter shows 120 minus the length: 121 characters give -1 and turn it red with submit
  // off; 61 emoji count as 122 and give -2; five whitespace characters give 115 with submit on but
  // nothing sent.
  const Case cases[] = {
      {"120 characters", feedbackRepeated("字", 120), "0", true, true},
      {"121 characters", feedbackRepeated("字", 121), "-1", false, false},
      // A character outside the basic plane counts twice.
      {"61 emoji", feedbackRepeated("😀", 61), "-2", false, false},
      // Submit is on, but blanks and line breaks say nothing.
      {"blanks and line breaks", " \n\t　\n", "115", true, false},
      {"nothing", "", "120", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    write(c.text);
    EXPECT_EQ(screen->numberLabel()->text, c.counter);
    EXPECT_EQ(submit()->enabled, c.submitEnabled);
    EXPECT_EQ(screen->numberLabel()->textColor,
              c.counter[0] == '-' ? UIColor::redColor() : UIColor::blackColor());
    // With submit off there is nothing to tap, so only the counter and its colour are checked.
    if (!c.submitEnabled) continue;
    const std::size_t before = disk->directMessages().size();
    ASSERT_TRUE(Driver::tapBarButtonItem(submit()));
    if (c.sent) {
      ASSERT_TRUE(runUntil([&] { return panelText().starts_with("发送成功"); })) << panelText();
      ASSERT_EQ(disk->directMessages().size(), before + 1);
      EXPECT_EQ(disk->directMessages().back().text, kFeedbackPrefix + c.text);
      continue;
    }
    // The refusal shows at once, before any run-loop work, and no message goes out.
    EXPECT_EQ(panelText(), "反馈内容不能为空|3");
    runPendingWork();
    EXPECT_EQ(disk->directMessages().size(), before);
    // A refusal counts down too, then leaves the screen open with the text.
    EXPECT_EQ(countDown(), "反馈内容不能为空|3,反馈内容不能为空|2,反馈内容不能为空|1,");
    clock.advance(UIViewController::kTransitionDuration);
    runPendingWork();
    EXPECT_EQ(root->presentedViewController(), stack);
    EXPECT_EQ(screen->feedbackContent->text, c.text);
  }
}

TEST_F(FeedbackViewControllerTest, GoesToTheConfiguredAccountAndAFailureKeepsTheScreen) {
  // Overriding the setting redirects the message; the default account then receives nothing.
  Settings::setOverride(kFeedbackAccountSetting.name, "2000201");
  disk->failDirectMessagesTo("2000201", 20003);
  open();
  write("闪退");
  ASSERT_TRUE(Driver::tapBarButtonItem(submit()));
  ASSERT_TRUE(runUntil([&] { return panelText().starts_with("发送失败"); })) << panelText();
  expectLaidOutLikeAWindowsPanel(*stack->view(), "X.png");
  EXPECT_EQ(countDown(), "发送失败|3,发送失败|2,发送失败|1,");
  clock.advance(UIViewController::kTransitionDuration);
  runPendingWork();
  EXPECT_EQ(root->presentedViewController(), stack);
  EXPECT_EQ(disk->directMessageCount(kFeedbackAccount), 0);

  // Sent again once the account answers: one message, to the configured account.
  disk->failDirectMessagesTo("2000201", 0);
  // Tapping submit again on the screen that stayed sends a single message.
  ASSERT_TRUE(Driver::tapBarButtonItem(submit()));
  ASSERT_TRUE(runUntil([&] { return panelText().starts_with("发送成功"); })) << panelText();
  EXPECT_EQ(disk->directMessageCount("2000201"), 1);
}

TEST_F(FeedbackViewControllerTest, AnExpiredSignInSignsInAgainAndSendsOnce) {
  // The token expires when sending to the feedback account, so the first post triggers a sign-in.
  disk->expireTokensOnDirectMessageTo(kFeedbackAccount);
  open();
  write("请加个夜间模式");
  ASSERT_TRUE(Driver::tapBarButtonItem(submit()));
  // The post again after the sign-in runs inside the first sender's own callback.
  ASSERT_TRUE(runUntil([&] { return panelText().starts_with("发送成功"); })) << panelText();
  // Exactly one message, so the post after the sign-in is not doubled.
  EXPECT_EQ(disk->directMessageCount(kFeedbackAccount), 1);
  EXPECT_EQ(disk->directMessages().back().text, std::string(kFeedbackPrefix) + "请加个夜间模式");
}

TEST_F(FeedbackViewControllerTest, ThePlaceholderShowsOnlyWhileTheTextIsEmpty) {
  open();
  std::shared_ptr<UIView> hint =
      screen->feedbackContent->viewWithTag(PlaceHolderTextView::kPlaceHolderLabelTag);
  ASSERT_TRUE(hint);
  EXPECT_EQ(screen->feedbackContent->placeHolderLabel->text,
            "不会用？不好用？有Bug？请尽情吐槽，谢谢！");
  // The hint is the text view's first subview, so the typed text draws over it.
  EXPECT_EQ(screen->feedbackContent->subviews().front(), hint);
  EXPECT_EQ(hint->alpha(), 1);
  write("a");
  EXPECT_EQ(hint->alpha(), 0);
  screen->feedbackContent->deleteBackward();
  EXPECT_EQ(hint->alpha(), 1);
  // Setting text in code hides and shows the hint just as typing does.
  screen->feedbackContent->setText("set in code");
  EXPECT_EQ(hint->alpha(), 0);
  screen->feedbackContent->setText("");
  EXPECT_EQ(hint->alpha(), 1);

  // Another view's typing leaves this hint alone.
  PlaceHolderTextView other;
  // Typing into a separate instance must not touch this screen's hint.
  other.insertText("x");
  EXPECT_EQ(hint->alpha(), 1);

  // Without a placeholder nothing is drawn over the text.
  PlaceHolderTextView plain(CGRectMake(0, 0, 100, 50));
  plain.displayIfNeeded();
  EXPECT_FALSE(plain.placeHolderLabel);
  EXPECT_FALSE(plain.viewWithTag(PlaceHolderTextView::kPlaceHolderLabelTag));
}

// The placeholder reads whole on a phone: its 22 characters at 18 points take 374.4 points (a
// Chinese character or full-width mark 18, a Latin letter 10.8), so it wraps to the lines it
// needs, all inside the text view.
TEST_F(FeedbackViewControllerTest, ThePlaceholderShowsWholeInsideTheTextView) {
  open();
  const std::shared_ptr<UILabel> hint = screen->feedbackContent->placeHolderLabel;
  ASSERT_TRUE(hint);
  const CGRect box = hint->frame();
  // A line of 18-point text is taken as 1.2 times the size; the frame's height divided by it and
  // rounded gives the line count.
  const CGFloat lineHeight = 18 * 1.2;
  const int lines = static_cast<int>(std::lround(box.size.height / lineHeight));
  EXPECT_EQ(lines, 2);
  // Two lines of the label's width must hold the 374.4 points the text needs, so nothing is cut.
  EXPECT_GE(box.size.width * lines, 374.4);
  // On the screen, inside the text view as a person sees it.
  auto inside = [](CGRect outer, CGRect inner) {
    return CGRectGetMinX(inner) >= CGRectGetMinX(outer) &&
           CGRectGetMinY(inner) >= CGRectGetMinY(outer) &&
           CGRectGetMaxX(inner) <= CGRectGetMaxX(outer) &&
           CGRectGetMaxY(inner) <= CGRectGetMaxY(outer);
  };
  // Both rects go to window coordinates through a null target view, so the check holds whatever
  // the nesting.
  const CGRect onScreen = hint->convertRectToView(hint->bounds(), nullptr);
  const CGRect field =
      screen->feedbackContent->convertRectToView(screen->feedbackContent->bounds(), nullptr);
  EXPECT_TRUE(inside(field, onScreen)) << box.size.width << "x" << box.size.height;
  // Also within the 320-point phone width.
  EXPECT_LE(CGRectGetMaxX(onScreen), 320);
}

}  // namespace
}  // namespace lumra::test
