#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/File.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "core/ShellServices.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "platform/Foundation/Settings.h"
#include "platform/MessageUI/MFMailComposeViewController.h"
#include "platform/MessageUI/MFMessageComposeViewController.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "share/ShareInstall.h"
#include "share/ShareMurmoViewController.h"
#include "share/Shares.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/share/ShareTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra::test {
namespace {

// A delegate that is no screen: it hears the share but has nothing to show a composer from.
struct ListeningDelegate : RecordingShareDelegate {
  bool ended() const { return !events.empty() && events.back() != "start"; }
};

// The screen that shares: it records what its link share tells it.
class SharingScreen : public UIViewController, public ListeningDelegate {};

// The link shares against an in-process disk service with the demo seed, signed in, on a
// phone whose root navigation stack shows the sharing screen.
class SharesTest : public ShareServiceTest {
 protected:
  void SetUp() override {
    ShareServiceTest::SetUp();
    installShare(ShellServices::shared());
    root = std::make_shared<UINavigationController>(screen);
    ShellServices::shared().navigationController = root;
    showInWindow(root, UIScreen::mainScreen()->bounds());
    welcome->fileId = 101;
    welcome->fileName = "Welcome.txt";
  }
  void TearDown() override {
    shares.reset();
    MFMailComposeViewController::resetForTesting();
    MFMessageComposeViewController::resetForTesting();
    ShareServiceTest::TearDown();
  }

  // A share of `way` from the screen, through the shell's slot; `delegate` hears it (the
  // screen when none is given).
  void share(int way, const std::shared_ptr<File>& file, ListeningDelegate* delegate = nullptr) {
    shares = ShellServices::shared().shares(way, delegate ? delegate : screen.get(), screen.get());
    shares->getLinkForFile(file);
  }
  // Waits for the share's outcome (nothing when no request went out).
  void waitForOutcome(const ListeningDelegate* delegate = nullptr) {
    const ListeningDelegate& heard = delegate ? *delegate : *screen;
    ASSERT_TRUE(runUntil([&] { return heard.ended(); })) << "no outcome";
    runPendingWork();
  }
  // Replaces the answer of a link call.
  void answerLinkCallsWith(const std::string& module, DiskService::Reply reply) {
    disk->addAction(module, "new", true, [reply](DiskService::Call&) { return reply; });
  }
  std::shared_ptr<MFMessageComposeViewController> textComposer() const {
    return std::dynamic_pointer_cast<MFMessageComposeViewController>(
        root->presentedViewController());
  }
  std::shared_ptr<MFMailComposeViewController> mailComposer() const {
    return std::dynamic_pointer_cast<MFMailComposeViewController>(root->presentedViewController());
  }
  std::shared_ptr<ShareMurmoViewController> statusComposer() const {
    auto stack = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
    if (!stack) return nullptr;
    return std::dynamic_pointer_cast<ShareMurmoViewController>(stack->topViewController());
  }

  std::shared_ptr<SharingScreen> screen = std::make_shared<SharingScreen>();
  std::shared_ptr<File> welcome = std::make_shared<File>();
  std::unique_ptr<LinkShare> shares;
};

DiskService::Reply linkReply(Value data) {
  DiskService::Reply reply;
  reply.data = std::move(data);
  return reply;
}

TEST_F(SharesTest, ComposersCarryTheLinkAndCodeAndSuccessFollowsOnlyWhenOneOpened) {
  const Value bothLinks{{"url", Value("https://s.example/u1")},
                        {"murmo_url", Value("https://s.example/m1")},
                        {"password", Value("ab12")}};
  struct Case {
    const char* name;
    int way;
    bool available;
    bool canSend;
    std::vector<std::string> events;
    bool requested;
    // Whether the screen hears the share, or a delegate that is no screen.
    bool byScreen = true;
  };
  const Case cases[] = {
      {"text", LinkShare::kWaySMS, true, true, {"start", "link:https://s.example/m1"}, true},
      {"text, cannot text", LinkShare::kWaySMS, true, false, {"fail:您的设备不能发送短信"}, false},
      {"text, no composer", LinkShare::kWaySMS, false, true, {"fail:您的设备不能发送短信"}, false},
      // The text composer comes from the application's stack, whoever listens.
      {"text, heard by no screen",
       LinkShare::kWaySMS,
       true,
       true,
       {"start", "link:https://s.example/m1"},
       true,
       false},
      {"mail", LinkShare::kWayMail, true, true, {"start", "link:https://s.example/m1"}, true},
      // The mail application opens instead (below); the alert asks to set up an account.
      {"mail, no account", LinkShare::kWayMail, true, false, {}, false},
      {"mail, no composer", LinkShare::kWayMail, false, true, {}, false},
      {"status", LinkShare::kWayMurmo, true, true, {"start", "link:https://s.example/m1"}, true},
      // The link of way 0 is kept: the next share of the file is answered at once, unasked.
      {"status, stored answer",
       LinkShare::kWayMurmo,
       true,
       true,
       {"link:https://s.example/m1"},
       false},
      // The status composer needs a screen to come from: no composer, no success.
      {"status, heard by no screen",
       LinkShare::kWayMurmo,
       true,
       true,
       {"fail:未知错误"},
       false,
       false},
  };
  answerLinkCallsWith("linkcommon", linkReply(bothLinks));
  disk->addAction("file", "share_file", true,
                  [bothLinks](DiskService::Call&) { return linkReply(bothLinks); });
  ListeningDelegate plain;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListeningDelegate& heard = c.byScreen ? *screen : plain;
    heard.events.clear();
    // A stored answer is there once its write has landed.
    CacheModel::cacheModel().flush();
    const std::size_t openedBefore = UIApplication::sharedApplication().openedURLs().size();
    const std::string path = c.way == LinkShare::kWayMurmo ? "/" : "/1/linkcommon/new";
    const std::uint64_t before = service.requestsServed(path);
    const bool mail = c.way == LinkShare::kWayMail;
    MFMailComposeViewController::setAvailableForTesting(!mail || c.available);
    MFMailComposeViewController::setCanSendMailForTesting(!mail || c.canSend);
    MFMessageComposeViewController::setAvailableForTesting(mail || c.available);
    MFMessageComposeViewController::setCanSendTextForTesting(mail || c.canSend);
    share(c.way, welcome, &heard);
    if (c.requested) waitForOutcome(&heard);
    runPendingWork();
    EXPECT_EQ(heard.events, c.events);
    EXPECT_EQ(service.requestsServed(path) - before, c.requested ? 1u : 0u);
    if (c.way == LinkShare::kWaySMS && c.requested) {
      ASSERT_TRUE(textComposer());
      // The composer's link is "url"; the code goes with it.
      EXPECT_EQ(textComposer()->body(),
                "我通过\"Lumra\"加密分享了一个文件\"Welcome.txt\"给你，快来看看吧！\n"
                "文件地址: https://s.example/u1\n提取码: ab12");
      textComposer()->finishWithResult(MessageComposeResultSent);
      runUntil([&] { return !root->presentedViewController(); });
    }
    if (mail && c.requested) {
      ASSERT_TRUE(mailComposer());
      EXPECT_EQ(mailComposer()->subject(), "您的好友通过\"Lumra\"分享了文件给你");
      EXPECT_FALSE(mailComposer()->isHTML());
      const std::string& body = mailComposer()->messageBody();
      EXPECT_NE(body.find("下载地址: https://s.example/u1\n\t提取码   : ab12"), std::string::npos);
      EXPECT_NE(body.find("\"Welcome.txt\"给你"), std::string::npos);
      EXPECT_TRUE(body.ends_with(" https://www.lumra.com/")) << body;
      mailComposer()->finishWithResult(MFMailComposeResultCancelled);
      runUntil([&] { return !root->presentedViewController(); });
    }
    if (c.way == LinkShare::kWayMurmo && c.byScreen) {
      // The status composer, in a stack of its own, carries the file and the "url" link.
      std::shared_ptr<ShareMurmoViewController> composer = statusComposer();
      ASSERT_TRUE(composer);
      EXPECT_EQ(composer->file, welcome);
      EXPECT_EQ(composer->shareURL, "https://s.example/u1");
      root->dismissModalViewControllerAnimated(false);
      runPendingWork();
    }
    EXPECT_FALSE(root->presentedViewController()) << "the composer was not dismissed";
    if (mail && !c.available) {
      ASSERT_EQ(UIApplication::sharedApplication().openedURLs().size(), openedBefore + 1);
      EXPECT_EQ(UIApplication::sharedApplication().openedURLs().back(),
                "mailto:?cc=&subject=&body=");
    }
    if (mail && c.available && !c.canSend) {
      auto alerts = UIAlertView::visibleAlertViews();
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0]->title, "");
      EXPECT_EQ(alerts[0]->message, "您还没有设置邮箱，现在设置吗?");
      EXPECT_EQ(alerts[0]->buttonTitleAtIndex(alerts[0]->cancelButtonIndex()), "否");
      // "是" opens the mail application to set an account up.
      ASSERT_TRUE(alerts[0]->pressButtonAtIndex(alerts[0]->firstOtherButtonIndex()));
      runPendingWork();
      EXPECT_EQ(UIApplication::sharedApplication().openedURLs().size(), openedBefore + 1);
    }
  }
}

TEST_F(SharesTest, AnAnswerWithoutItsLinkNeverSendsThePreviousOne) {
  shares = ShellServices::shared().shares(LinkShare::kWaySMS, screen.get(), screen.get());
  shares->getLinkForFile(welcome);
  waitForOutcome();
  ASSERT_TRUE(textComposer());
  textComposer()->finishWithResult(MessageComposeResultSent);
  ASSERT_TRUE(runUntil([&] { return !root->presentedViewController(); }));

  const Value answers[] = {Value("no dictionary"), Value{{"other", Value(1)}}};
  for (const Value& data : answers) {
    answerLinkCallsWith("linkcommon", linkReply(data));
    screen->events.clear();
    shares->getLinkForFile(welcome);
    waitForOutcome();
    EXPECT_EQ(screen->events, (std::vector<std::string>{"start", "fail:未知错误"}));
    EXPECT_FALSE(root->presentedViewController());
  }

  // The same for the status composer: after one file's link, another's answer without its link
  // opens nothing.
  shares = ShellServices::shared().shares(LinkShare::kWayMurmo, screen.get(), screen.get());
  screen->events.clear();
  shares->getLinkForFile(welcome);
  waitForOutcome();
  ASSERT_TRUE(statusComposer());
  root->dismissModalViewControllerAnimated(false);
  runPendingWork();
  disk->addAction("file", "share_file", true,
                  [](DiskService::Call&) { return linkReply(Value("no dictionary")); });
  auto other = std::make_shared<File>();
  other->fileId = 102;
  other->fileName = "Other.txt";
  screen->events.clear();
  shares->getLinkForFile(other);
  waitForOutcome();
  EXPECT_EQ(screen->events, (std::vector<std::string>{"start", "fail:未知错误"}));
  EXPECT_FALSE(root->presentedViewController());
}

TEST_F(SharesTest, MailThatCannotBeSentWhenTheLinkComesFails) {
  disk->addAction("linkcommon", "new", true, [](DiskService::Call&) {
    // The account goes away while the link is being made.
    MFMailComposeViewController::setCanSendMailForTesting(false);
    return linkReply(Value{{"url", Value("https://s.example/u")}, {"password", Value("c0de")}});
  });
  share(LinkShare::kWayMail, welcome);
  waitForOutcome();
  EXPECT_EQ(screen->events, (std::vector<std::string>{"start", "fail:您不能发送邮件"}));
  EXPECT_FALSE(root->presentedViewController());
}

TEST_F(SharesTest, FriendsGetTheUrlOfTheirOwnCall) {
  // A link for nobody is refused by the service.
  shares = ShellServices::shared().shares(LinkShare::kWayMessage, screen.get(), screen.get());
  shares->getLinkForFile(welcome);
  waitForOutcome();
  EXPECT_EQ(screen->events, (std::vector<std::string>{"start", "fail:未知错误"}));

  screen->events.clear();
  std::vector<std::string> sent;
  std::mutex mutex;
  disk->addAction("sharefriend", "new", true, [&](DiskService::Call& call) {
    std::lock_guard lock(mutex);
    sent.push_back(call.params["fid"] + " " + call.params["yaxo_uids"]);
    return linkReply(
        Value{{"url", Value("https://s.example/f")}, {"murmo_url", Value("https://s.example/fm")}});
  });
  shares = ShellServices::shared().shares(LinkShare::kWayMessage, screen.get(), screen.get());
  shares->setYaxo_uids("7,8,");
  shares->getLinkForFile(welcome);
  waitForOutcome();
  EXPECT_EQ(screen->events, (std::vector<std::string>{"start", "link:https://s.example/f"}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(sent, std::vector<std::string>{"101 7,8,"});
  EXPECT_FALSE(root->presentedViewController());
}

TEST_F(SharesTest, FailuresAreToldInTheUsersWords) {
  auto server = [](long errCode) {
    return Error("LumraSDKErrorDomain", LumraSDKErrorServer,
                 Value::Dictionary{{"err_code", Value(errCode)}, {"err_msg", Value("太大了")}});
  };
  struct Case {
    Error error;
    const char* message;
  } cases[] = {
      {Error("NSURLErrorDomain", 2), "网络错误"},
      {Error("LumraSDKErrorDomain", LumraSDKErrorClient), "网络错误"},
      {server(2), "此文件在您的Lumra帐号内不存在"},
      {server(3), "此文件在您的Lumra帐号内不存在"},
      {server(105), "太大了"},
      {server(108), "太大了"},
      {server(109), "未知错误"},
      {server(701), "系统错误"},
      {server(900), "系统错误"},
      {server(1), "未知错误"},
      {Error("LumraSDKErrorDomain", 102), "未知错误"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shares::messageForError(c.error), c.message)
        << c.error.code << " " << c.error.userInfo["err_code"].int64Value();
  }

  // The same through the service: a file that is not the user's, and a dropped connection.
  auto missing = std::make_shared<File>();
  missing->fileId = 999999;
  missing->fileName = "gone.txt";
  share(LinkShare::kWaySMS, missing);
  waitForOutcome();
  EXPECT_EQ(screen->events,
            (std::vector<std::string>{"start", "fail:此文件在您的Lumra帐号内不存在"}));

  screen->events.clear();
  service.scriptNextReply("/1/linkcommon/new", DevFault::reset());
  share(LinkShare::kWaySMS, welcome);
  waitForOutcome();
  EXPECT_EQ(screen->events, (std::vector<std::string>{"start", "fail:网络错误"}));
  EXPECT_FALSE(root->presentedViewController());
}

TEST_F(SharesTest, AnExpiredSignInIsRenewedAndTheLinkAskedAgain) {
  disk->expireTokens();
  share(LinkShare::kWaySMS, welcome);
  ASSERT_TRUE(runUntil(
      [&] { return !screen->events.empty() && screen->events.back().starts_with("link:"); }));
  EXPECT_EQ(service.requestsServed("/1/linkcommon/new"), 2u);
  ASSERT_TRUE(textComposer());
  EXPECT_NE(textComposer()->body().find("文件地址: https://"), std::string::npos);
}

TEST_F(SharesTest, OnATabletTheComposerComesAsAFlippedSheetFromTheCallersStack) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  share(LinkShare::kWaySMS, welcome);
  shares->setOnSplit(false);
  waitForOutcome();
  auto composer = textComposer();
  ASSERT_TRUE(composer);
  EXPECT_EQ(composer->modalPresentationStyle, UIModalPresentationFormSheet);
  EXPECT_EQ(composer->modalTransitionStyle, UIModalTransitionStyleFlipHorizontal);

  // Inside the split view with none there, nothing can show the composer: no success.
  composer->finishWithResult(MessageComposeResultCancelled);
  ASSERT_TRUE(runUntil([&] { return !root->presentedViewController(); }));
  screen->events.clear();
  share(LinkShare::kWaySMS, welcome);
  waitForOutcome();
  EXPECT_EQ(screen->events, (std::vector<std::string>{"start", "fail:未知错误"}));

  // The status composer likewise: a sheet from the caller's stack; inside the split view with
  // none there, no composer and no success.
  screen->events.clear();
  share(LinkShare::kWayMurmo, welcome);
  shares->setOnSplit(false);
  waitForOutcome();
  ASSERT_EQ(screen->events.size(), 2u);
  EXPECT_TRUE(screen->events[1].starts_with("link:https://")) << screen->events[1];
  ASSERT_TRUE(statusComposer());
  EXPECT_EQ(root->presentedViewController()->modalPresentationStyle, UIModalPresentationFormSheet);
  root->dismissModalViewControllerAnimated(false);
  runPendingWork();
  screen->events.clear();
  CacheModel::cacheModel().flush();
  share(LinkShare::kWayMurmo, welcome);
  waitForOutcome();
  EXPECT_EQ(screen->events, (std::vector<std::string>{"fail:未知错误"}));
  EXPECT_FALSE(root->presentedViewController());
}

}  // namespace
}  // namespace lumra::test
