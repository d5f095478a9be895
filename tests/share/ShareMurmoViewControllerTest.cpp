/*
 * Tests the status composer that shares a file's link: its opening text and counter, the length
 * rule that decides whether a status is sent, the optional location, how refusals and failures are
 * shown, sign-in renewal, and how long result panels stay. Each test opens a fresh composer in its
 * own navigation stack, presented modally over the fixture's root. It drives the composer by
 * typing and tapping, and advances a virtual clock by hand. It then reads the outcome from the
 * progress panel, the visible alerts, the service's request counts and the statuses the disk
 * service recorded for user 10001.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/File.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "core/MBProgressHUD.h"
#include "core/ShellServices.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "platform/CoreLocation/CLLocationManager.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIScreen.h"
#include "share/ShareMurmoViewController.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/share/ShareTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra::test {
namespace {

// The request count served on this path shows whether a post reached the service; tests compare it
// before and after a send.
constexpr const char* kMurmoStatusPath = "/murmo/statuses/update";
// Given to the composer as its share URL; every successful post is expected to be the typed text,
// one space, then this link.
constexpr const char* kMurmoLink = "https://s.example/m1";

// Joins `unit` end to end; zero or a negative count gives an empty string, and ("字", 3) gives
// "字字字".
std::string murmoRepeated(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

// The status composer of the demo user's Welcome.txt, presented from the root of a phone's
// navigation stack and posting to an in-process disk service, on a virtual clock.
class ShareMurmoViewControllerTest : public ShareServiceTest {
 protected:
  // The base set-up comes first so the service is running and the demo user is signed in before
  // the root is shown; composers are presented from this root.
  void SetUp() override {
    ShareServiceTest::SetUp();
    root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    showInWindow(root, UIScreen::mainScreen()->bounds());
  }
  // Alerts are dismissed through their cancel button without animation so none stays on screen for
  // the next test. The fake device location or error is reset so it does not reach the next test.
  void TearDown() override {
    for (const auto& alert : UIAlertView::visibleAlertViews()) {
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    }
    composer.reset();
    stack.reset();
    CLLocationManager::resetForTesting();
    ShareServiceTest::TearDown();
  }

  // Any stack that is still open is closed first, so each case starts from a new composer for file
  // 101, "Welcome.txt", with no earlier text or location.
  void open() {
    if (stack) close();
    auto file = std::make_shared<File>();
    file->fileId = 101;
    file->fileName = "Welcome.txt";
    composer = std::make_shared<ShareMurmoViewController>();
    composer->file = file;
    composer->shareURL = kMurmoLink;
    stack = std::make_shared<UINavigationController>(composer);
    root->presentModalViewController(stack, false);
    runPendingWork();
    // The row's views join the screen when the table lays its rows out, as drawing would.
    composer->tableView()->visibleCells();
  }
  // Dismisses without animation and runs pending work before dropping the references; a later test
  // checks that nothing else then keeps the composer alive.
  void close() {
    root->dismissModalViewControllerAnimated(false);
    runPendingWork();
    stack.reset();
    composer.reset();
  }
  // Replaces the text as a user would: deletes it, then types.
  void write(const std::string& text) {
    // Deletes one character at a time until deleteBackward returns false, for at most 200 steps;
    // the assertion below catches text that would need more steps.
    for (int i = 0; i < 200 && composer->murmoContent->deleteBackward(); ++i) {
    }
    ASSERT_TRUE(composer->murmoContent->text.empty());
    // Typing through the driver, rather than setting the text, makes the counter and the send
    // button update as they would for a user.
    ASSERT_TRUE(Driver::type(composer->murmoContent, text));
  }
  std::shared_ptr<UIBarButtonItem> sendButton() {
    return composer->navigationItem()->rightBarButtonItem;
  }
  // The label of the panel showing over the composer, "" when none.
  std::string panel() const {
    // A panel that has finished but is still attached counts as no panel, so an expired result
    // reads as "".
    std::shared_ptr<MBProgressHUD> hud = MBProgressHUD::HUDForView(*stack->view());
    if (!hud || hud->isFinished()) return "";
    return hud->labelText();
  }
  std::string alertMessage() const {
    auto alerts = UIAlertView::visibleAlertViews();
    // Only the last visible alert is read, as "title|message"; refusal alerts have no title, so
    // the expected strings begin with "|".
    return alerts.empty() ? "" : alerts.back()->title + "|" + alerts.back()->message;
  }
  void dismissAlerts() {
    for (const auto& alert : UIAlertView::visibleAlertViews()) {
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    }
  }
  std::vector<DiskService::StatusPost> posts() const { return disk->statusPosts("10001"); }

  // Timers and delayed steps move only when the test advances this clock, so two-second panels are
  // checked exactly.
  ScopedVirtualClock clock;
  std::shared_ptr<UINavigationController> stack;
  std::shared_ptr<ShareMurmoViewController> composer;
};

TEST_F(ShareMurmoViewControllerTest, OpensWithTheStatusAboutTheFileAndItsCounter) {
  open();
  const std::string status = "通过 @Lumra 分享了一个文件: \"Welcome.txt\", 欢迎大家下载分享！";
  EXPECT_EQ(composer->murmoContent->text, status);
  // The opening status has 43 characters and the link is not counted, so 80 − 43 = 37 remain.
  EXPECT_EQ(composer->numberLabel()->text, "37");
  EXPECT_TRUE(composer->murmoContent->isFirstResponder());
  EXPECT_EQ(composer->title(), "分享到YaxoMurmo");
  EXPECT_EQ(composer->murmoContent->font.fontName, "Arial");
  EXPECT_EQ(composer->thumbtack->currentImage()->name, "Icon_thumbtack_gray.png");
  // The row holds the text view with the pin and the counter under it.
  ASSERT_TRUE(Driver::findViewWithText(status));
  EXPECT_EQ(composer->murmoContent->frame(), CGRectMake(5, 5, 294, 110));
  EXPECT_EQ(composer->thumbtack->frame(), CGRectMake(10, 120, 23, 19));

  EXPECT_FALSE(
      composer->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));

  // "取消" closes it.
  ASSERT_TRUE(Driver::tapBarButtonItem(composer->navigationItem()->leftBarButtonItem));
  // Dismissal only ends after the transition time has passed on the virtual clock.
  clock.advance(UIViewController::kTransitionDuration);
  EXPECT_TRUE(runUntil([&] { return !root->presentedViewController(); }));
  // Dropped so the next open() does not try to close a stack that is already dismissed.
  stack.reset();

  // A tablet's sheet has room for a wider text, and turns every way.
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  open();
  EXPECT_EQ(composer->murmoContent->frame(), CGRectMake(5, 5, 470, 110));
  EXPECT_TRUE(
      composer->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
}

TEST_F(ShareMurmoViewControllerTest, TheLengthWithoutTheLinkDecidesWhatIsSent) {
  struct Case {
    const char* name;
    std::string text;
    const char* counter;
    bool sendEnabled;
    const char* refusal;  // the alert, or nullptr when the status goes out
  };
  // Worked counts: 81 "字" leave 80 − 81 = −1; 40 emoji count 80 and leave 0; 41 emoji count 82 and
  // leave −2; the four blanks leave 76 with the button on; empty text leaves 80 with the button
  // off.
  const Case cases[] = {
      {"80 characters", murmoRepeated("字", 80), "0", true, nullptr},
      {"81 characters", murmoRepeated("字", 81), "-1", false, "Murmo内容不能大于80个字符"},
      // A character outside the basic plane counts twice.
      {"40 emoji", murmoRepeated("😀", 40), "0", true, nullptr},
      {"41 emoji", murmoRepeated("😀", 41), "-2", false, "Murmo内容不能大于80个字符"},
      // The button is on, but blanks are no status.
      {"blanks", " \t\n　", "76", true, "Murmo内容不能为空"},
      {"nothing", "", "80", false, "Murmo内容不能为空"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    write(c.text);
    EXPECT_EQ(composer->numberLabel()->text, c.counter);
    EXPECT_EQ(sendButton()->enabled, c.sendEnabled);
    // The counter is red exactly when it is negative, and black otherwise, including at 0.
    EXPECT_EQ(composer->numberLabel()->textColor,
              c.counter[0] == '-' ? UIColor::redColor() : UIColor::blackColor());
    // Both counts are taken before sending, so a refused case can show that no request was served.
    const std::uint64_t before = service.requestsServed(kMurmoStatusPath);
    const std::size_t postsBefore = posts().size();
    // A disabled button takes no tap: the screen's own check is what stands behind it.
    composer->sendMurmo();
    if (c.refusal) {
      EXPECT_EQ(alertMessage(), std::string("|") + c.refusal);
      dismissAlerts();
      runPendingWork();
      EXPECT_EQ(service.requestsServed(kMurmoStatusPath), before);
      continue;
    }
    ASSERT_TRUE(runUntil([&] { return panel() == "分享成功"; })) << panel();
    // The success panel must place its check mark and label exactly where the same panel over a
    // window would.
    expectLaidOutLikeAWindowsPanel(*stack->view(), "37x-Checkmark.png");
    ASSERT_EQ(posts().size(), postsBefore + 1);
    EXPECT_EQ(posts().back().status, c.text + " " + kMurmoLink);
    EXPECT_FALSE(composer->murmoContent->isFirstResponder());
    // The check mark stays two seconds, then the composer closes.
    clock.advance(1.9);
    runPendingWork();
    // At 1.9 seconds the composer is still shown; the last 0.1 seconds starts its dismissal, which
    // then takes the transition time.
    EXPECT_TRUE(root->presentedViewController());
    clock.advance(0.1);
    runPendingWork();
    clock.advance(UIViewController::kTransitionDuration);
    EXPECT_TRUE(runUntil([&] { return !root->presentedViewController(); }));
    stack.reset();
  }
}

TEST_F(ShareMurmoViewControllerTest, ALocationGoesWithTheStatusUnlessOnACoordinateOfZero) {
  struct Case {
    const char* name;
    double latitude, longitude;
    std::optional<std::string> lat, longitude_sent;
  };
  // Sent coordinates are strings with six decimal places; a latitude or a longitude of exactly
  // zero sends neither value.
  const Case cases[] = {
      {"somewhere", 39.9042, 116.4074, "39.904202", "116.407402"},
      {"south and west", -33.5, -70.25, "-33.500000", "-70.250000"},
      {"on the equator", 0, 116.4074, std::nullopt, std::nullopt},
      {"on the prime meridian", 51.5, 0, std::nullopt, std::nullopt},
  };
  // Numbers the typed text, so each case posts a different status ("定位 1", "定位 2", …).
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLLocationManager::setDeviceLocationForTesting(CLLocation(c.latitude, c.longitude));
    open();
    write("定位 " + std::to_string(++n));
    ASSERT_TRUE(Driver::tap(composer->thumbtack));
    // The pin only asks for a position; the flag is set once the position arrives from the
    // location manager.
    EXPECT_FALSE(composer->locationFlag()) << "the position comes later";
    ASSERT_TRUE(runUntil([&] { return composer->locationFlag(); }));
    EXPECT_EQ(composer->thumbtack->currentImage()->name, "Icon_thumbtack_blue.png");
    composer->sendMurmo();
    ASSERT_TRUE(runUntil([&] { return panel() == "分享成功"; })) << panel();
    EXPECT_EQ(posts().back().lat, c.lat);
    EXPECT_EQ(posts().back().longitude, c.longitude_sent);
  }

  // A second tap drops the location: the next post goes without it.
  open();
  ASSERT_TRUE(Driver::tap(composer->thumbtack));
  ASSERT_TRUE(runUntil([&] { return composer->locationFlag(); }));
  // The second tap turns the flag off at once and stops updates, so a location delivered
  // afterwards reaches no one and the call returns 0.
  ASSERT_TRUE(Driver::tap(composer->thumbtack));
  EXPECT_FALSE(composer->locationFlag());
  EXPECT_EQ(composer->thumbtack->currentImage()->name, "Icon_thumbtack_gray.png");
  EXPECT_EQ(CLLocationManager::deliverLocationForTesting(CLLocation(10, 10)), 0)
      << "updates stopped";
  write("不带位置");
  composer->sendMurmo();
  ASSERT_TRUE(runUntil([&] { return panel() == "分享成功"; }));
  // With the location dropped, the post carries no latitude.
  EXPECT_FALSE(posts().back().lat);
}

// Location access is denied for both system versions; "6.0" expects the message that includes the
// privacy step, and "5.1" the shorter path.
TEST_F(ShareMurmoViewControllerTest, ALocationThatCannotBeFoundIsExplainedForTheSystem) {
  CLLocationManager::setDeviceErrorForTesting(Error(kCLErrorDomain, kCLErrorDenied));
  for (const char* version : {"6.0", "5.1"}) {
    SCOPED_TRACE(version);
    UIDevice::currentDevice().setSystemVersion(version);
    open();
    ASSERT_TRUE(Driver::tap(composer->thumbtack));
    ASSERT_TRUE(runUntil([&] { return !alertMessage().empty(); }));
    EXPECT_EQ(alertMessage(),
              std::string("定位服务不可用|") +
                  (version[0] == '6' ? "为了保证定位服务能正常使用, "
                                       "请在[设置]->[隐私]->[定位服务]->[Lumra], 打开定位服务"
                                     : "请在[设置]->[定位服务]->[Lumra], 打开定位服务"));
    EXPECT_EQ(UIAlertView::visibleAlertViews().back()->buttonTitleAtIndex(0), "确定");
    // A failed location leaves the flag off, so a later send would carry no position.
    EXPECT_FALSE(composer->locationFlag());
    dismissAlerts();
  }
}

TEST_F(ShareMurmoViewControllerTest, RefusalsAreToldAndTheComposerStaysOpen) {
  struct Case {
    const char* name;
    DevFault fault;
    const char* panel;
  };
  // Each fault replaces only the next reply. A refusal under "error_code" gets the generic panel,
  // while "err_code" 20019 and 10013 get their own messages, and a reset or a non-JSON body both
  // show the network message.
  const Case cases[] = {
      // The microblog's own refusal, passed on by the disk service as its whole answer.
      {"microblog refusal",
       DevFault::answer(200, R"({"error_code":20019,"error":"repeated weibo text"})"), "发送失败"},
      {"repeated", DevFault::answer(200, R"({"err_code":20019,"err_msg":"repeated"})"),
       "Murmo内容重复"},
      {"no microblog", DevFault::answer(200, R"({"err_code":10013,"err_msg":"no user"})"),
       "您尚未开通YaxoMurmo服务"},
      {"other", DevFault::answer(200, R"({"err_code":5,"err_msg":"x"})"), "发送失败"},
      {"connection reset", DevFault::reset(), "分享失败, 网络链接不可用"},
      {"not json", DevFault::answer(200, "<html>"), "分享失败, 网络链接不可用"},
  };
  // A single composer receives every fault in turn, which shows that it stays usable after each
  // failure.
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.scriptNextReply(kMurmoStatusPath, c.fault);
    ASSERT_TRUE(Driver::tapBarButtonItem(sendButton()));
    ASSERT_TRUE(runUntil([&] { return panel() == c.panel; })) << panel();
    // Two seconds covers the failure panel's time, and the transition time lets it finish.
    clock.advance(2 + UIViewController::kTransitionDuration);
    runPendingWork();
    EXPECT_EQ(panel(), "") << "the cross goes after two seconds";
    EXPECT_EQ(root->presentedViewController(), stack) << "the composer stays for another try";
  }
  // No fault left a recorded status behind.
  EXPECT_TRUE(posts().empty());
}

TEST_F(ShareMurmoViewControllerTest, AnExpiredSignInIsRenewedAndTheStatusSentAgain) {
  open();
  disk->expireTokens();
  ASSERT_TRUE(Driver::tapBarButtonItem(sendButton()));
  // The renewal panel shows first; the same status is then sent again with a new token.
  ASSERT_TRUE(runUntil([&] { return panel() == "正在重新登录"; })) << panel();
  ASSERT_TRUE(runUntil([&] { return panel() == "分享成功"; })) << panel();
  // Two requests reach the path, the expired one and the retry, but the disk service records only
  // one post.
  EXPECT_EQ(service.requestsServed(kMurmoStatusPath), 2u);
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0].status, composer->murmoContent->text + " " + kMurmoLink);
}

// A result stays its own time: the start or the answer of another request, or of one that has
// ended, does not take it away; a new post's spinner does.
TEST_F(ShareMurmoViewControllerTest, OtherAnswersLeaveAResultPanelItsTime) {
  // The other engine carries the file-share API name, so its start, success and failure do not
  // belong to the composer's post.
  open();
  LumraEngine other;
  other.apiName = LumraApiFileShareFile;
  composer->hudFail("发送失败");
  composer->engineDidStartRequest(other);
  composer->engineRequestDidSucceedWithResult(other, Value(Value::Dictionary{}));
  composer->engineRequestDidFailWithError(other, Error("NSURLErrorDomain", -1001));
  runPendingWork();
  EXPECT_EQ(panel(), "发送失败");
  // The failure panel leaves only when its own delay has passed.
  clock.advance(ShareProgressPanels::kPanelDelay);
  runPendingWork();
  EXPECT_EQ(panel(), "");

  composer->hudFail("发送失败");
  LumraEngine post;
  post.apiName = LumraApiMurmoStatusesUpdate;
  // Starting a request with the post API name replaces the result panel with the sending spinner
  // at once.
  composer->engineDidStartRequest(post);
  EXPECT_EQ(panel(), "正在分享到Murmo");
}

TEST_F(ShareMurmoViewControllerTest, AComposerClosedDuringItsPanelsLeavesNothingBehind) {
  open();
  composer->hudFail("发送失败");
  std::weak_ptr<ShareMurmoViewController> gone = composer;
  close();
  // The weak pointer expires only if nothing else, such as a pending panel timer, still owns the
  // composer.
  EXPECT_TRUE(gone.expired());
  // Its timer was cancelled with it: nothing fires into a closed screen.
  clock.advance(3);
  runPendingWork();
  EXPECT_FALSE(root->presentedViewController());
}

}  // namespace
}  // namespace lumra::test
