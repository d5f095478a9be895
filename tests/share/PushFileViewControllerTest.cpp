/*
 * Tests of the pushed-file screen on a phone-sized window, each opening it through the share
 * subsystem's slot and the application delegate and then driving it with taps, alert buttons and
 * direct delegate calls against the in-process disk service. Some tests swap in their own answer
 * for an action or script a fault on the next request to a path. The fixture's signedIn flag is
 * what the shell's sign-in check reports, and open pops back to the root first, so a loop of cases
 * keeps at most one pushed screen on the stack.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/FolderSelectionViewController.h"
#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/File.h"
#include "core/LoginViewController.h"
#include "core/ShellServices.h"
#include "foundation/Hash.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScreen.h"
#include "share/PushFileViewController.h"
#include "share/ShareInstall.h"
#include "tests/share/ShareTestSupport.h"

namespace lumra::test {
namespace {

// Request paths that faults are scripted on, and the two texts the screen shows in place of the
// file: one for a missing file, one for any other failed fetch.
constexpr const char* kPushInfoPath = "/?m=file&a=get_file_info_anon";
constexpr const char* kPushSavePath = "/?m=file&a=save_file_to_my_box";
constexpr const char* kPushMissingText = "此文件不存在，可能已经被删除";
constexpr const char* kPushRetryText = "获取文件信息失败，请重试";

// The pushed-file screen as the application delegate shows it on a phone: made by the share
// subsystem's slot and pushed on the root stack with its source.
class PushFileViewControllerTest : public ShareServiceTest {
 protected:
  // The sign-in check reads signedIn through the captured this on every call, so a test can change
  // it before open. The same root stack goes to both the shell services and the delegate, so
  // pushes from either land in the window shown here.
  void SetUp() override {
    ShareServiceTest::SetUp();
    installShare(ShellServices::shared());
    ShellServices::shared().isLoggedIn = [this] { return signedIn; };
    root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    ShellServices::shared().navigationController = root;
    AppDelegate::sharedAppDelegate().navigationController = root;
    showInWindow(root, UIScreen::mainScreen()->bounds());
  }
  // Releases the fixture's references to the screen and the delegate's hold on the root stack
  // before the base fixture tears down.
  void TearDown() override {
    screen.reset();
    AppDelegate::sharedAppDelegate().navigationController.reset();
    ShareServiceTest::TearDown();
  }

  // Pops to the root before making a new screen, so repeated calls never stack screens. A failed
  // cast records a fatal failure and returns from this helper before anything is pushed;
  // runPendingWork lets the push and its first fetch start.
  void open(const std::string& fid, int act, std::optional<std::string> sender,
            const std::string& source = PushFileScreen::kSourcePush) {
    root->popToRootViewControllerAnimated(false);
    screen = std::dynamic_pointer_cast<PushFileViewController>(
        ShellServices::shared().pushFileViewController(fid, act, sender));
    ASSERT_TRUE(screen);
    AppDelegate::sharedAppDelegate().pushThePushFileViewController(screen, source);
    runPendingWork();
  }
  // Polls through runUntil, so it waits for the screen's asynchronous answer; false if the text
  // never appears within runUntil's limit.
  bool shows(const std::string& text) {
    return runUntil([&] { return Driver::findViewWithText(text) != nullptr; });
  }
  // The refresh action is the right bar button item; the assert fails if there is none to tap.
  void tapRefresh() {
    ASSERT_TRUE(Driver::tapBarButtonItem(screen->navigationItem()->rightBarButtonItem));
  }
  // The label of the file's size and downloads; "" when none shows.
  static std::string sizeLine() {
    // rfind(prefix, 0) == 0 holds only when the text starts with the prefix, so a line with just
    // the download count is found too; the first matching label is returned.
    for (const auto& label : Driver::findViewsOfType<UILabel>()) {
      if (label->text.rfind("大小: ", 0) == 0 || label->text.rfind("下载量: ", 0) == 0) {
        return label->text;
      }
    }
    return "";
  }
  // Cache key of a folder listing: "1_" plus the MD5 of "dir_id=<id>", e.g. folder "3" hashes
  // "dir_id=3".
  static std::string listingKey(const std::string& dirId) {
    return "1_" + Hash::md5WithString("dir_id=" + dirId);
  }

  // True by default, so tests act as a signed-in user unless they clear it before opening.
  bool signedIn = true;
  std::shared_ptr<PushFileViewController> screen;
};

// Act picks the title (1 the weekly one, 2 the friend one, 3 none); the friend line needs act 2, a
// non-empty sender and the push source, as the cases show.
TEST_F(PushFileViewControllerTest, TitleAndFriendLineFollowActAndSource) {
  struct Case {
    int act;
    std::optional<std::string> sender;
    const char* source;
    const char* title;
    std::optional<std::string> friendLine;
  };
  const Case cases[] = {
      {1, std::nullopt, "push", "每周精彩推荐", std::nullopt},
      {2, "@bob", "push", "好友推荐", "您的好友 @bob 向您推送了此文件，赶快看看吧"},
      // A link names its sender unchecked: no friend line.
      {2, "@bob", "link", "好友推荐", std::nullopt},
      {2, "", "push", "好友推荐", std::nullopt},
      {3, std::nullopt, "push", "", std::nullopt},
  };
  // The size is taken from the loaded file, checked to contain the seed's 29 bytes, and the facts
  // line must match it exactly.
  std::string sizeText;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.act) + " " + c.source);
    open("201", c.act, c.sender, c.source);
    ASSERT_TRUE(shows("Shared notes.txt"));
    ASSERT_TRUE(screen->file);
    sizeText = screen->file->fileSize.value_or("?");
    EXPECT_NE(sizeText.find("29"), std::string::npos);
    EXPECT_EQ(screen->title(), c.title);
    EXPECT_EQ(screen->source(), c.source);
    // The seed's answer has no download count: that part is left out.
    EXPECT_EQ(sizeLine(), "大小: " + sizeText);
    EXPECT_EQ(Driver::findViewsWithText("您的好友 @bob 向您推送了此文件，赶快看看吧").size(),
              c.friendLine ? 1u : 0u);
    EXPECT_EQ(root->topViewController(), screen);
    EXPECT_FALSE(root->navigationBarHidden());
  }
  // The details are always asked for without the account's token.
  EXPECT_EQ(disk->fileInfoAnonTokens(), std::vector<bool>(std::size(cases), false));
}

// Each case replaces the info answer, leaving out size_format, share or both; the label joins only
// the parts present, and with neither no facts label is shown at all.
TEST_F(PushFileViewControllerTest, TheFactsLineLeavesOutWhatTheAnswerLacks) {
  struct Case {
    std::optional<std::string> size;
    std::optional<std::string> share;
    const char* line;
  };
  const Case cases[] = {
      {"29 Bytes", "7", "大小: 29 Bytes    下载量: 7"},
      {std::nullopt, "7", "下载量: 7"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // c is captured by value because the action runs later, when the service answers the fetch
    // started by open.
    disk->addAction("file", "get_file_info_anon", false, [c](DiskService::Call&) {
      Value::Dictionary entry{{"id", Value("201")}, {"name", Value("Shared notes.txt")}};
      if (c.size) entry.set("size_format", Value(*c.size));
      if (c.share) entry.set("share", Value(*c.share));
      return DiskService::Reply{0, "", Value(std::move(entry)), std::nullopt};
    });
    open("201", 1, std::nullopt);
    ASSERT_TRUE(shows("Shared notes.txt"));
    EXPECT_EQ(sizeLine(), c.line);
    // A missing field must not surface as a printed null in any label.
    for (const auto& label : Driver::findViewsOfType<UILabel>()) {
      EXPECT_EQ(label->text.find("(null)"), std::string::npos) << label->text;
    }
  }
}

// A counting answer: the first call refuses with code 3, shown as the missing-file text; the
// second with another code (909), shown as the retry text; from the third on it succeeds.
TEST_F(PushFileViewControllerTest, MissingFileFailureAndNetworkErrorShowTwoTexts) {
  int calls = 0;
  disk->addAction("file", "get_file_info_anon", false, [&calls](DiskService::Call&) {
    ++calls;
    if (calls == 1) return DiskService::Reply{3, "no such file", Value(), std::nullopt};
    if (calls == 2) return DiskService::Reply{909, "busy", Value(), std::nullopt};
    return DiskService::Reply{0, "",
                              Value{{"id", Value("201")},
                                    {"name", Value("Shared notes.txt")},
                                    {"size_format", Value("29 Bytes")}},
                              std::nullopt};
  });
  open("201", 1, std::nullopt);
  ASSERT_TRUE(shows(kPushMissingText));
  EXPECT_EQ(screen->pushError(), PushFileViewController::kPushErrorMissing);

  // "刷新" asks again: another refusal gives the retry text.
  tapRefresh();
  ASSERT_TRUE(shows(kPushRetryText));
  EXPECT_FALSE(Driver::findViewWithText(kPushMissingText));

  tapRefresh();
  ASSERT_TRUE(shows("Shared notes.txt"));
  EXPECT_FALSE(Driver::findViewWithText(kPushRetryText));
  EXPECT_EQ(screen->pushError(), PushFileViewController::kPushErrorNone);

  // A network failure gives the retry text too, in place of the file.
  service.scriptNextReply(kPushInfoPath, DevFault::reset());
  tapRefresh();
  ASSERT_TRUE(shows(kPushRetryText));
  EXPECT_FALSE(Driver::findViewWithText("Shared notes.txt"));
  EXPECT_EQ(calls, 3);
}

// Signed out, each action stops at the sign-in question and presents nothing; "否" closes the alert
// and leaves the screen on top.
TEST_F(PushFileViewControllerTest, SignedOutActionsAskToSignInAndOpenNothing) {
  signedIn = false;
  open("201", 2, "@bob");
  ASSERT_TRUE(shows("Shared notes.txt"));
  for (const char* action : {"保存到Lumra", "下载并打开"}) {
    SCOPED_TRACE(action);
    ASSERT_TRUE(Driver::tapText(action));
    ASSERT_TRUE(shows(PushFileViewController::kLoginQuestion));
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(root->topViewController(), screen);
    ASSERT_TRUE(Driver::pressAlertButton("否"));
    runPendingWork();
    EXPECT_FALSE(root->presentedViewController());
  }
  // "是" brings the sign-in screen up over the stack.
  ASSERT_TRUE(Driver::tapText("保存到Lumra"));
  ASSERT_TRUE(shows(PushFileViewController::kLoginQuestion));
  ASSERT_TRUE(Driver::pressAlertButton("是"));
  auto stack = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
  ASSERT_TRUE(stack);
  EXPECT_TRUE(std::dynamic_pointer_cast<LoginViewController>(stack->topViewController()));
}

// Listings of folders 2, 3 and 4 are cached first; saving into folder 3, whose parent is 2, must
// drop those two and keep 4.
TEST_F(PushFileViewControllerTest, SaveClearsTheListingsOfTargetAndParent) {
  CacheModel& cache = CacheModel::cacheModel();
  for (const char* dir : {"2", "3", "4"}) {
    cache.setCacheData(Value::Dictionary{{"data", dir}}, listingKey(dir), kCacheServiceApi);
  }
  cache.flush();
  open("201", 1, std::nullopt);
  ASSERT_TRUE(shows("Shared notes.txt"));

  ASSERT_TRUE(Driver::tapText("保存到Lumra"));
  auto stack = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
  ASSERT_TRUE(stack);
  auto chooser =
      std::dynamic_pointer_cast<FolderSelectionViewController>(stack->topViewController());
  ASSERT_TRUE(chooser);
  // The screen is the chooser's delegate, so the test finishes the choice by calling its delegate
  // method directly with folder 3.
  ASSERT_EQ(chooser->delegate, screen.get());
  auto work = std::make_shared<File>();
  work->fileId = 3;
  work->dirParentId = 2;
  screen->folderSelectionViewControllerDidFinishSelectWithInfo(*chooser, {3, "Work", work});
  ASSERT_TRUE(shows("保存成功"));
  // Flushed again so the checks read the cache after the save's removals.
  cache.flush();
  EXPECT_FALSE(cache.getCacheFromKey(listingKey("3"), kCacheServiceApi));
  EXPECT_FALSE(cache.getCacheFromKey(listingKey("2"), kCacheServiceApi));
  EXPECT_TRUE(cache.getCacheFromKey(listingKey("4"), kCacheServiceApi));

  // The copy is there: a second save into the same folder is refused with the service's reason.
  screen->folderSelectionViewControllerDidFinishSelectWithInfo(*chooser, {3, "Work", work});
  ASSERT_TRUE(shows("同名的文件已存在"));
  EXPECT_TRUE(Driver::findViewWithText("保存失败"));
}

// dirId is set and saveToLumra called directly, skipping the chooser; the reset fault hits only
// the save request, so the fetched file stays shown and pushError stays none.
TEST_F(PushFileViewControllerTest, NetworkFailureOnSaveKeepsTheFileView) {
  open("201", 2, "@bob");
  ASSERT_TRUE(shows("Shared notes.txt"));
  service.scriptNextReply(kPushSavePath, DevFault::reset());
  screen->dirId = 2;
  screen->saveToLumra();
  ASSERT_TRUE(shows("请检查网络连接"));
  EXPECT_TRUE(Driver::findViewWithText("操作失败"));
  EXPECT_TRUE(Driver::findViewWithText("Shared notes.txt"));
  EXPECT_TRUE(Driver::findViewWithText("保存到Lumra"));
  EXPECT_FALSE(Driver::findViewWithText(kPushRetryText));
  EXPECT_EQ(screen->pushError(), PushFileViewController::kPushErrorNone);
}

// A text file opens in the text reader pushed on the root stack; after it is popped, the left bar
// button closes the screen, leaving only the root.
TEST_F(PushFileViewControllerTest, OpenShowsTheReaderOfTheKindAndCloseGoesBack) {
  open("201", 1, std::nullopt);
  ASSERT_TRUE(shows("Shared notes.txt"));
  ASSERT_TRUE(Driver::tapText("下载并打开"));
  runPendingWork();
  ASSERT_NE(root->topViewController(), screen);
  EXPECT_STREQ(root->topViewController()->className(), "ReaderTextViewController");

  root->popViewControllerAnimated(false);
  ASSERT_TRUE(Driver::tapBarButtonItem(screen->navigationItem()->leftBarButtonItem));
  EXPECT_EQ(root->viewControllers().size(), 1u);
}

// With the pad idiom set, the screen is pushed directly on the root stack; its panel sits at (224,
// 170) upright and moves to (332, 54) in landscape.
TEST_F(PushFileViewControllerTest, TabletPanelFollowsTheRotationWithTheChooser) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  screen = std::dynamic_pointer_cast<PushFileViewController>(
      ShellServices::shared().pushFileViewController("201", 1, std::nullopt));
  ASSERT_TRUE(screen);
  root->pushViewController(screen, false);
  ASSERT_TRUE(shows("Shared notes.txt"));
  std::shared_ptr<UIView> panel = screen->view()->viewWithTag(PushFileViewController::kPanelTag);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->frame(), CGRectMake(224, 170, 340, 480));

  // The chooser opens in the reader popover, pointing at the save button.
  ASSERT_TRUE(Driver::tapText("保存到Lumra"));
  // On the tablet the chooser goes into the delegate's reader popover instead of being presented
  // over the stack.
  std::shared_ptr<UIPopoverController> popover = AppDelegate::sharedAppDelegate().readerPopover();
  ASSERT_TRUE(popover);
  EXPECT_TRUE(popover->isPopoverVisible());
  EXPECT_EQ(popover->arrowDirections(), UIPopoverArrowDirectionRight);
  EXPECT_FALSE(root->presentedViewController());

  screen->willAnimateRotationToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft, 0);
  EXPECT_EQ(panel->frame(), CGRectMake(332, 54, 340, 480));
  EXPECT_TRUE(popover->isPopoverVisible());
  EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
  // Dismissed so the delegate's shared popover is not left visible once the test ends.
  popover->dismissPopoverAnimated(false);
}

}  // namespace
}  // namespace lumra::test
