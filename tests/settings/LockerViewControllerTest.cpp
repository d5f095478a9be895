/*
 * Drives the passcode lock the way a person does, in an app launched inside a temporary sandbox on
 * a virtual clock. It covers setting, changing, turning off and unlocking on both phone and
 * tablet. The fixture reads what shows through view tags and counts vibrations and wrong entries.
 * It also searches the sandbox files for the passcode's digits. A second group damages the cache
 * database, the keychain files, global.plist or free disk space between launches. It checks that
 * the lock stays up and that the failure count is neither given back nor lost. The rest covers
 * files handed over while locked, pushes, and how the phone field and the tablet keypad take
 * digits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/PushUtil.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/AudioToolbox/AudioServices.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Foundation/Settings.h"
#include "platform/QuartzCore/CALayer.h"
#include "platform/Security/KeychainStore.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UISwitch.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"
#include "settings/LockerForPadViewController.h"
#include "settings/LockerViewController.h"
#include "settings/SettingLockerViewController.h"
#include "settings/SettingsInstall.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using L = LockerViewController;

// The app launched on a virtual clock with the account tools installed and the demo account
// signed in; passcode screens are driven as a user would, through the hidden field's number pad
// (phone) or the keypad (tablet).
class LockerTest : public test::ShellTest {
 protected:
  void SetUp() override {
    // The base setup runs first, so the shell exists before any state is stored.
    test::ShellTest::SetUp();
    // The played-sound record starts empty, so vibrations() counts only this test's.
    AudioServicesResetForTesting();
    // The account is stored before launch, so each launch finds a user signed in.
    test::storeDemoAccount("token-lock");
    Static::alwaysHiddenGuide();
  }
  void TearDown() override {
    // Shared singletons a launch fills in are reset, so the next test's launch starts with none
    // left over.
    PushUtil::resetForTesting();
    LumraEngine::resetSharedYaxoMurmoForTesting();
    test::ShellTest::TearDown();
    LumraReport::resetForTesting();
    Settings::clearOverrides();
    NSUserDefaults::resetStandardUserDefaults();
  }

  static AppDelegate& app() { return AppDelegate::sharedAppDelegate(); }
  static void useTablet() {
    // The idiom and screen must be set before launch, since the app picks the split view and the
    // keypad screen from them.
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
  }
  static void launch() { test::LaunchWithSettings(); }
  static void relaunch() { test::RelaunchWithSettings(); }
  static std::shared_ptr<UIViewController> root() {
    // After a tablet launch the split view controller is the root that presents; otherwise it is
    // the navigation controller.
    if (app().splitViewController) return app().splitViewController;
    return app().navigationController;
  }
  // The screen on top of everything presented, as a passcode screen.
  static std::shared_ptr<L> locker() { return std::dynamic_pointer_cast<L>(test::TopScreen()); }
  static std::string topName() {
    std::shared_ptr<UIViewController> top = test::TopScreen();
    // An empty name when nothing is on screen, so comparisons still work.
    return top ? top->className() : "";
  }
  static std::string text(const std::shared_ptr<L>& screen, long tag) {
    auto label = std::dynamic_pointer_cast<UILabel>(screen->view()->viewWithTag(tag));
    // A hidden or missing label reads as an empty string, so an empty result means the message is
    // not shown.
    return label && !label->hidden ? label->text : "";
  }
  static std::string boxes(const std::shared_ptr<L>& screen) {
    std::string shown;
    // Reads the four entry boxes in tag order, one underscore for each empty one. Two digits typed
    // read as "12__".
    for (long tag = L::kFirstEntryTag; tag < L::kFirstEntryTag + 4; ++tag) {
      auto box = std::dynamic_pointer_cast<UITextField>(screen->view()->viewWithTag(tag));
      shown += box && !box->text.empty() ? box->text : "_";
    }
    return shown;
  }
  static std::shared_ptr<UITextField> field(const std::shared_ptr<L>& screen) {
    return std::dynamic_pointer_cast<UITextField>(screen->view()->viewWithTag(L::kHiddenFieldTag));
  }
  // Types `digits` as the device shows it, lets the entry be judged and its animation end.
  void enter(const std::shared_ptr<L>& screen, const std::string& digits) {
    test::EnterPasscode(screen, digits);
  }
  std::shared_ptr<SettingLockerViewController> pushSettings() {
    // Pushed onto the navigation controller, so this serves the phone shell.
    auto settings = std::make_shared<SettingLockerViewController>(UITableViewStyleGrouped);
    app().navigationController->pushViewController(settings, false);
    test::runPendingWork();
    return settings;
  }
  static std::size_t vibrations() {
    std::size_t n = 0;
    // Only vibrations count; other system sounds played are ignored.
    for (SystemSoundID id : AudioServicesPlayedSystemSounds()) n += id == kSystemSoundID_Vibrate;
    return n;
  }
  // Whether any file under Library holds the digits `text` as a number of their own. Digits
  // inside a longer number (a process id in a log line, a time) are a chance match, not a
  // stored passcode.
  bool cacheFilesHold(const std::string& text) const {
    // Flushed first, so anything the cache still holds in memory is on disk before the files are
    // read.
    CacheModel::cacheModel().flush();
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(sandbox.root() + "/Library")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (std::size_t at = bytes.find(text); at != std::string::npos;
           at = bytes.find(text, at + 1)) {
        const std::size_t end = at + text.size();
        // A match counts only when no digit stands directly before or after it. "4738" in "a4738,"
        // is a stored passcode, while "147389" is not.
        if ((at == 0 || !digit(bytes[at - 1])) && (end == bytes.size() || !digit(bytes[end]))) {
          ADD_FAILURE() << text << " stands in " << entry.path();
          return true;
        }
      }
    }
    return false;
  }

  // As members, the sandbox and clock exist before SetUp and outlive TearDown, which still touches
  // files and time.
  test::TempSandbox sandbox;
  test::ScopedVirtualClock clock;
};

TEST_F(LockerTest, SettingAPasscodeRestartsOnAMismatchStoresAHashAndLocksAtOnce) {
  launch();
  auto settings = pushSettings();
  ASSERT_FALSE(settings->switchView->on);
  // The switch starts off, so tapping it opens the screen that sets a passcode. Advancing one
  // second lets the presentation finish.
  ASSERT_TRUE(Driver::tap(settings->switchView));
  Driver::advance(1);
  std::shared_ptr<L> screen = locker();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->style(), LockerStyleSet);
  EXPECT_EQ(screen->title(), "设置密码");
  EXPECT_EQ(text(screen, L::kPromptLabelTag), "请输入密码");
  ASSERT_TRUE(screen->navigationItem()->rightBarButtonItem);
  EXPECT_EQ(screen->navigationItem()->rightBarButtonItem->title, "取消");

  // The first entry is taken and the panel slides in from the right for the confirmation.
  enter(screen, "4738");
  EXPECT_EQ(text(screen, L::kPromptLabelTag), "请再次输入新密码");
  ASSERT_TRUE(screen->view()->viewWithTag(L::kPanelTag)->layer().transitionForKey("swipe"));
  EXPECT_EQ(screen->view()->viewWithTag(L::kPanelTag)->layer().transitionForKey("swipe")->subtype,
            kCATransitionFromRight);
  EXPECT_EQ(boxes(screen), "____");  // the transition's start emptied them

  // A mismatch goes back to the first entry with a message and one vibration, and nothing is
  // stored.
  enter(screen, "4739");
  EXPECT_EQ(text(screen, L::kPromptLabelTag), "请输入新密码");
  EXPECT_EQ(text(screen, L::kMessageLabelTag), "两次密码输入不一致，请重新输入");
  EXPECT_EQ(vibrations(), 1u);
  EXPECT_FALSE(Static::getPasscode());

  // Back at the first entry: the next two must agree.
  enter(screen, "4738");
  EXPECT_EQ(text(screen, L::kPromptLabelTag), "请再次输入新密码");
  EXPECT_EQ(text(screen, L::kMessageLabelTag), "");
  enter(screen, "4738");
  // The two agreeing entries store the passcode and close the screen. The settings row at row 0 of
  // section 1 then becomes enabled.
  EXPECT_TRUE(Static::passcodeMatches("4738"));
  EXPECT_TRUE(app().hasPasscode);
  EXPECT_TRUE(settings->verifyPassed);
  EXPECT_EQ(topName(), "SettingLockerViewController");
  EXPECT_TRUE(settings->switchView->on);
  EXPECT_TRUE(settings->tableView()
                  ->cellForRowAtIndexPath(NSIndexPath::indexPathForRowInSection(0, 1))
                  ->textLabel()
                  ->enabled);

  // "锁定" right after setting finds the passcode.
  app().passcodeLock();
  // Locking right after setting must find the new passcode: the unlock screen shows with no cancel
  // button.
  ASSERT_TRUE(locker());
  EXPECT_EQ(locker()->style(), LockerStyleUnlock);
  EXPECT_EQ(locker()->title(), "解锁");
  EXPECT_FALSE(locker()->navigationItem()->rightBarButtonItem);
  // The passcode's digits appear nowhere in Library as a number of their own.
  EXPECT_FALSE(cacheFilesHold("4738"));
}

TEST_F(LockerTest, ChangingAllowsUnlimitedOldTriesAndRestartsTheNewOneOnAMismatch) {
  launch();
  Static::setPasscode("4738");
  app().hasPasscode = true;
  auto settings = pushSettings();
  ASSERT_TRUE(
      Driver::selectRow(settings->tableView(), NSIndexPath::indexPathForRowInSection(0, 1)));
  Driver::advance(1);
  std::shared_ptr<L> screen = locker();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->style(), LockerStyleChange);
  EXPECT_EQ(text(screen, L::kPromptLabelTag), "请输入原密码");

  // Twelve wrong old passcodes keep the screen and the sign-in. Unlike unlocking, changing has no
  // limit of ten, yet each wrong entry still vibrates.
  for (int i = 0; i < 12; ++i) enter(screen, "0000");
  EXPECT_EQ(locker(), screen);
  EXPECT_EQ(screen->errorTime, 12);
  EXPECT_EQ(text(screen, L::kMessageLabelTag), "密码输入错误，请重新输入");
  EXPECT_TRUE(app().userID());
  EXPECT_EQ(vibrations(), 12u);

  enter(screen, "4738");
  EXPECT_EQ(text(screen, L::kPromptLabelTag), "输入新密码");
  enter(screen, "1111");
  EXPECT_EQ(text(screen, L::kPromptLabelTag), "确认密码");
  enter(screen, "2222");
  // A new passcode that is not confirmed sends the screen back to asking for the new one, not for
  // the old one.
  EXPECT_EQ(text(screen, L::kPromptLabelTag), "输入新密码");
  EXPECT_EQ(text(screen, L::kMessageLabelTag), "两次密码输入不一致，请重新输入");
  enter(screen, "5926");
  enter(screen, "5926");
  EXPECT_TRUE(Static::passcodeMatches("5926"));
  EXPECT_FALSE(Static::passcodeMatches("4738"));
  EXPECT_EQ(topName(), "SettingLockerViewController");
}

TEST_F(LockerTest, TurningOffClearsThePasscodeAndCancellingKeepsIt) {
  launch();
  Static::setPasscode("4738");
  app().hasPasscode = true;
  auto settings = pushSettings();
  ASSERT_TRUE(settings->switchView->on);

  ASSERT_TRUE(Driver::tap(settings->switchView));
  Driver::advance(1);
  ASSERT_TRUE(locker());
  EXPECT_EQ(locker()->style(), LockerStyleTurnOff);
  EXPECT_EQ(locker()->title(), "取消密码锁");
  // Cancelling the turn-off screen leaves the passcode and the switch as they were.
  ASSERT_TRUE(locker()->navigationItem()->rightBarButtonItem->sendAction());
  Driver::advance(1);
  EXPECT_EQ(topName(), "SettingLockerViewController");
  EXPECT_TRUE(Static::getPasscode());
  EXPECT_TRUE(settings->switchView->on);

  ASSERT_TRUE(Driver::tap(settings->switchView));
  Driver::advance(1);
  std::shared_ptr<L> screen = locker();
  ASSERT_TRUE(screen);
  // A wrong entry only shows a message; the right one then clears the passcode and turns the
  // switch off.
  enter(screen, "0000");
  EXPECT_EQ(text(screen, L::kMessageLabelTag), "密码错误，请重新输入");
  enter(screen, "4738");
  Driver::advance(1);
  EXPECT_FALSE(Static::getPasscode());
  EXPECT_FALSE(app().hasPasscode);
  EXPECT_EQ(topName(), "SettingLockerViewController");
  EXPECT_FALSE(settings->switchView->on);
}

TEST_F(LockerTest, UnlockCountsWrongEntriesAndTheTenthSignsOutAndClears) {
  // Set before launch, so the launch itself comes up locked.
  Static::setPasscode("4738");
  launch();
  std::shared_ptr<L> screen = locker();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->style(), LockerStyleUnlock);
  EXPECT_TRUE(app().isLocked);

  // A right entry starts the count again.
  for (int i = 0; i < 3; ++i) enter(screen, "1111");
  EXPECT_EQ(text(screen, L::kMessageLabelTag), "密码错误，请重新输入(失败3/10)");
  enter(screen, "4738");
  EXPECT_FALSE(app().isLocked);
  EXPECT_TRUE(app().verifyPassed);
  EXPECT_EQ(root()->presentedViewController(), nullptr);
  EXPECT_EQ(Static::passcodeFailures(), 0);

  app().passcodeLock();
  screen = locker();
  ASSERT_TRUE(screen);
  enter(screen, "1111");
  EXPECT_EQ(text(screen, L::kMessageLabelTag), "密码错误，请重新输入(失败1/10)");
  // Nine wrong entries in all still leave the user signed in and the same screen up.
  for (int i = 0; i < 8; ++i) enter(screen, "1111");
  EXPECT_EQ(text(screen, L::kMessageLabelTag), "密码错误，请重新输入(失败9/10)");
  EXPECT_EQ(locker(), screen);
  EXPECT_TRUE(app().userID());

  // The tenth wrong entry signs out, clears the passcode and the lock, and shows the login screen.
  enter(screen, "1111");
  Driver::advance(1);
  EXPECT_FALSE(app().userID());
  EXPECT_FALSE(LumraEngine::accountInfoOfKey("userID"));
  EXPECT_FALSE(app().hasPasscode);
  EXPECT_FALSE(app().isLocked);
  EXPECT_EQ(topName(), "LoginViewController");
  // Signing the same user back in shows that the passcode and count were cleared for that user,
  // not just out of reach while nobody is signed in.
  app().setUserID("10001");
  EXPECT_FALSE(Static::getPasscode());
  EXPECT_EQ(Static::passcodeFailures(), 0);
}

TEST_F(LockerTest, OnATabletTheUnlockScreenIsTheKeypadOneAndSignsOutAlike) {
  useTablet();
  Static::setPasscode("4738");
  launch();
  auto pad = std::dynamic_pointer_cast<LockerForPadViewController>(locker());
  ASSERT_TRUE(pad);
  EXPECT_EQ(pad->style(), LockerStyleUnlock);
  enter(pad, "4738");
  EXPECT_FALSE(app().isLocked);
  EXPECT_EQ(app().splitViewController->presentedViewController(), nullptr);

  app().passcodeLock();
  pad = std::dynamic_pointer_cast<LockerForPadViewController>(locker());
  ASSERT_TRUE(pad);
  // Ten wrong entries sign out on the tablet keypad too.
  for (int i = 0; i < 10; ++i) enter(pad, "1111");
  EXPECT_FALSE(app().userID());
  EXPECT_EQ(topName(), "LoginViewController");
}

TEST_F(LockerTest, DamageToTheCacheNeitherLiftsTheLockNorBringsBackOneTurnedOff) {
  const std::string cache = sandbox.root() + "/Library/LevelDB_Caches";
  // For each MANIFEST- file, flips one bit of the byte at offset 20 in place, keeping the file's
  // size.
  auto flipByte = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(cache)) {
      if (!entry.path().filename().string().starts_with("MANIFEST-")) continue;
      std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(20);
      const char byte = static_cast<char>(file.get() ^ 0x10);
      file.seekp(20);
      file.put(byte);
    }
  };
  struct Row {
    const char* damage;
    bool pad;
    std::function<void()> apply;
  };
  const Row rows[] = {
      {"CURRENT names a missing manifest", false,
       [&] { std::ofstream(cache + "/CURRENT", std::ios::trunc) << "MANIFEST-999999\n"; }},
      {"a flipped byte in the manifest", false, flipByte},
      {"the cache gone", false, [&] { std::filesystem::remove_all(cache); }},
      // Nothing opens it, nothing can set it aside: the keychain's record alone keeps the lock.
      {"a file in the cache's place", false,
       [&] {
         std::filesystem::remove_all(cache);
         std::ofstream(cache) << "not a database";
       }},
      {"a flipped byte in the manifest, on a tablet", true, flipByte},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.damage);
    if (row.pad) useTablet();
    Static::setPasscode("4738");
    // The cache is closed before its files are damaged, so the relaunch opens the damaged files.
    CacheModel::resetCacheModelForTesting();
    row.apply();
    relaunch();
    std::shared_ptr<L> screen = locker();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title(), "解锁");
    // The tablet row must get the keypad screen and the phone rows must not.
    EXPECT_EQ(row.pad, std::dynamic_pointer_cast<LockerForPadViewController>(screen) != nullptr);
    EXPECT_TRUE(app().isLocked);
    // The count starts at 1 of 10 on the damaged cache, and the right passcode still unlocks.
    enter(screen, "1111");
    EXPECT_EQ(text(screen, L::kMessageLabelTag), "密码错误，请重新输入(失败1/10)");
    enter(screen, "4738");
    EXPECT_FALSE(app().isLocked);
    EXPECT_EQ(root()->presentedViewController(), nullptr);
    // The cache, and any .kept folder left beside it, is removed so the next row starts from a
    // fresh one.
    CacheModel::resetCacheModelForTesting();
    std::filesystem::remove_all(cache);
    std::filesystem::remove_all(cache + ".kept");
  }

  // A lock turned off stays off when the cache brings its old record back, as a rebuilt cache
  // may.
  Static::setPasscode("4738");
  // The cache keys the record by the signed-in user. It is read while the lock is on and written
  // back after the lock is turned off, so the cache holds an old record the keychain no longer
  // backs.
  const std::string stored = "Passcode_" + *app().userID() + "_passcode";
  std::optional<Value> record = CacheModel::cacheModel().ldbHandler().getObject(stored);
  ASSERT_TRUE(record);
  Static::clearPasscode();
  ASSERT_TRUE(CacheModel::cacheModel().ldbHandler().putObject(*record, stored));
  relaunch();
  EXPECT_FALSE(locker());
  EXPECT_FALSE(app().isLocked);
  EXPECT_FALSE(Static::getPasscode());
}

TEST_F(LockerTest, WrongEntriesCountAcrossLaunches) {
  Static::setPasscode("4738");
  launch();
  for (int i = 0; i < 9; ++i) enter(locker(), "1111");
  EXPECT_EQ(text(locker(), L::kMessageLabelTag), "密码错误，请重新输入(失败9/10)");
  EXPECT_FALSE(cacheFilesHold("4738"));

  relaunch();
  std::shared_ptr<L> screen = locker();
  ASSERT_TRUE(screen);
  enter(screen, "1111");
  Driver::advance(1);
  EXPECT_FALSE(app().userID());
  EXPECT_EQ(topName(), "LoginViewController");
}

TEST_F(LockerTest, NoDamageFullDiskOrUnreadableKeychainGivesBackTriesOrLiftsTheLock) {
  const std::string cache = sandbox.root() + "/Library/LevelDB_Caches";
  const std::string key = KeychainStore::keyPath();
  const char* kRefused = "无法记录输入次数，请稍后再试";
  // The cache is closed before its folder goes, so nothing writes it back.
  auto removeCache = [&] {
    CacheModel::resetCacheModelForTesting();
    std::filesystem::remove_all(cache);
  };
  // Each .log file is overwritten with zero bytes of its own length, so the file stays but none of
  // its records can be read.
  auto zeroLogs = [&] {
    CacheModel::resetCacheModelForTesting();
    for (const auto& entry : std::filesystem::directory_iterator(cache)) {
      if (entry.path().extension() != ".log") continue;
      std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
      file.write(std::string(entry.file_size(), '\0').data(),
                 static_cast<std::streamsize>(entry.file_size()));
    }
  };
  // A folder where the key should be: the keychain cannot be read, and is not set aside either.
  const auto hideKey = [key] {
    // A folder takes the key's place, so the keychain can neither be read nor moved aside.
    std::filesystem::rename(key, key + ".away");
    std::filesystem::create_directories(key + "/inside");
  };
  const auto restoreKey = [key] {
    std::filesystem::remove_all(key);
    std::filesystem::rename(key + ".away", key);
  };
  using Scope = std::function<void(const std::function<void()>&)>;
  const Scope asIs = [](const std::function<void()>& body) { body(); };
  const Scope fullDisk = [](const std::function<void()>& body) { test::WithFullDisk(1, body); };
  struct Row {
    const char* damage;
    std::function<void()> apply;
    bool relaunch;
    Scope scope;                 // what the entries run under
    std::function<void()> undo;  // then the entries are counted again
  };
  const Row rows[] = {
      {"the cache removed between launches", removeCache, true, asIs, nullptr},
      {"the cache's log zeroed", zeroLogs, true, asIs, nullptr},
      // The count cannot be stored: tries are refused, the right one too, launch after launch.
      {"the cache removed and the disk full", removeCache, true, fullDisk, [] {}},
      // Nor read: the same, and the cache damaged as well changes nothing.
      {"the keychain unreadable and the cache removed",
       [&] {
         hideKey();
         removeCache();
       },
       false, asIs, restoreKey},
  };
  // Four wrong entries are counted before any damage. Each row then adds one, so the first row
  // must show 5 of 10 and the last 8.
  Static::setPasscode("4738");
  launch();
  for (int i = 0; i < 4; ++i) enter(locker(), "1111");
  int counted = 4;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.damage);
    row.apply();
    row.scope([&] {
      // Rows with an undo check two launches with refused tries; the others check one launch and
      // return. The keychain row does not relaunch, so it checks the same screen twice.
      for (int launches = 0; launches < (row.undo ? 2 : 1); ++launches) {
        if (row.relaunch) relaunch();
        std::shared_ptr<L> screen = locker();
        ASSERT_TRUE(screen);
        EXPECT_TRUE(app().isLocked);
        // With no undo the damage must keep the count, so the next wrong entry below still reads
        // one more.
        if (!row.undo) return;
        for (const char* entry : {"1111", "4738"}) {
          enter(screen, entry);
          // A refused try shows the refusal, keeps the screen and the lock, and does not count,
          // the right passcode included.
          EXPECT_EQ(text(screen, L::kMessageLabelTag), kRefused);
          EXPECT_EQ(locker(), screen);
          EXPECT_TRUE(app().isLocked);
        }
      }
    });
    // The damage is undone, and the app relaunched where the row needs it, before one more wrong
    // entry must be counted.
    if (row.undo) row.undo();
    if (row.relaunch && row.undo) relaunch();
    enter(locker(), "1111");
    EXPECT_EQ(text(locker(), L::kMessageLabelTag),
              "密码错误，请重新输入(失败" + std::to_string(++counted) + "/10)");
  }

  // Killed after the tenth wrong entry was counted, before the sign-out landed: the next launch
  // judges nothing more, the right passcode included.
  ASSERT_TRUE(Static::setPasscodeFailures(10));
  relaunch();
  ASSERT_TRUE(locker());
  enter(locker(), "4738");
  Driver::advance(1);
  EXPECT_FALSE(app().userID());
  EXPECT_EQ(topName(), "LoginViewController");
}

// The lock never waits for the help guide: launches after an update, global.plist missing,
// stale, unreadable or a folder, on a disk too full to record the guide as seen, are all locked,
// on a phone and a tablet; the guide comes once the lock is passed.
TEST_F(LockerTest, ALaunchIsLockedWhileTheGuideIsDueAndCannotBeRecorded) {
  // The guide is due when global.plist is missing, from another version, unreadable or a folder,
  // and each row puts it in one of these states.
  const std::string global = Static::documentsPath() + "/global.plist";
  const auto writeGlobal = [global](const std::string& bytes) {
    std::filesystem::remove_all(global);
    std::ofstream(global) << bytes;
  };
  const struct {
    const char* state;
    std::function<void()> apply;
  } rows[] = {
      {"missing", [global] { std::filesystem::remove_all(global); }},
      {"of another version",
       [writeGlobal] {
         writeGlobal(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>last_version</key><string>0.0.1</string></dict></plist>\n");
       }},
      {"unreadable", [writeGlobal] { writeGlobal("<?xml version=\"1.0\"?><plist><dict><key>"); }},
      {"a folder",
       [global] {
         std::filesystem::remove_all(global);
         test::PlaceStoredThing(global, test::StoredThing::kFolder);
       }},
  };
  Static::setPasscode("4738");
  for (const bool tablet : {false, true}) {
    SCOPED_TRACE(tablet ? "tablet" : "phone");
    if (tablet) useTablet();
    for (const auto& row : rows) {
      SCOPED_TRACE(row.state);
      row.apply();
      // Checked before the launches, so each row really leaves the guide due.
      ASSERT_TRUE(Static::isShowGuide());
      // With the disk full, seeing the guide cannot be recorded, so it is still due at the second
      // launch.
      test::WithFullDisk(1, [&] {
        for (int launches = 0; launches < 2; ++launches) {
          relaunch();
          Driver::advance(1);
          ASSERT_TRUE(locker()) << topName();
          EXPECT_EQ(locker()->style(), LockerStyleUnlock);
          EXPECT_TRUE(app().isLocked);
          EXPECT_FALSE(app().verifyPassed);
        }
      });
      // The right passcode opens the app, and the guide follows.
      ASSERT_TRUE(locker());
      // With the disk free again, the right passcode lifts the lock and the guide shows on top.
      enter(locker(), "4738");
      Driver::advance(1);
      EXPECT_FALSE(app().isLocked);
      EXPECT_TRUE(app().verifyPassed);
      EXPECT_EQ(topName(), "HelpGuideController");
    }
  }
}

// A file another app handed over that could not be added stays in the inbox, and the activation
// cannot take it while the lock is up: passing the lock takes it, with a file handed over
// meanwhile, each once.
TEST_F(LockerTest, FilesLeftInTheInboxAreTakenOnceTheLockIsPassed) {
  const std::string inbox = Static::documentsPath() + "/Inbox";
  std::filesystem::create_directories(inbox);
  // A file is left in the inbox before launch, as if an earlier hand-over could not be added.
  std::ofstream(inbox + "/left.txt") << "left";
  Static::setPasscode("4738");
  launch();
  std::vector<std::string> uploads;
  ShellServices::shared().uploadFromExternalAppWithURL =
      [&uploads](const std::string& url, std::uint64_t, const std::string&) {
        // Records the file name after the last slash.
        uploads.push_back(url.substr(url.rfind('/') + 1));
      };
  // Activating under the lock must not take the left file.
  ASSERT_TRUE(Driver::activate());
  test::runPendingWork();
  ASSERT_TRUE(locker());
  EXPECT_TRUE(uploads.empty()) << "taken under the lock";

  std::ofstream(inbox + "/handed.txt") << "handed";
  ASSERT_TRUE(Driver::openURL(*NSURL::fileURLWithPath(inbox + "/handed.txt"), "com.other.app"));
  test::runPendingWork();
  EXPECT_TRUE(uploads.empty()) << "taken under the lock";

  ASSERT_TRUE(locker());
  enter(locker(), "4738");
  Driver::advance(1);
  EXPECT_FALSE(locker());
  // Both files are taken once after the lock is passed, the handed one first.
  EXPECT_EQ(uploads, (std::vector<std::string>{"handed.txt", "left.txt"}));
}

TEST_F(LockerTest, AnUnreadableKeychainWithNoCacheRecordKeepsTheLockAcrossTheBackground) {
  const std::string key = KeychainStore::keyPath();
  Static::setPasscode("4738");
  launch();
  ASSERT_TRUE(locker());
  // A folder where the key should be: the keychain cannot be read, nor is it set aside.
  std::filesystem::rename(key, key + ".away");
  std::filesystem::create_directories(key + "/inside");
  CacheModel::resetCacheModelForTesting();
  std::filesystem::remove_all(sandbox.root() + "/Library/LevelDB_Caches");

  // Back from the background by opening a pushed file: it is shown under the lock raised again.
  ShellServices::shared().makePushFileViewController = [](const std::string&, int,
                                                          const std::optional<std::string>&) {
    return std::make_shared<UIViewController>();
  };
  ASSERT_TRUE(Driver::enterBackground());
  // The push's single act carries one data item. The factory above returns a plain screen, so
  // opening it needs nothing more.
  ASSERT_TRUE(Driver::deliverRemoteNotification(Value::Dictionary{
      {"_acts", Value::Array{Value::Dictionary{{"act", 1}, {"data", Value::Array{"123"}}}}}}));
  ASSERT_TRUE(Driver::activate());
  test::runPendingWork();
  Driver::advance(1);
  EXPECT_TRUE(app().isLocked);
  EXPECT_FALSE(app().verifyPassed);
  std::shared_ptr<L> screen = locker();
  ASSERT_TRUE(screen);
  // With the keychain unreadable, neither entry lifts the lock, the right passcode included.
  for (const char* entry : {"1111", "4738"}) {
    enter(screen, entry);
    EXPECT_EQ(locker(), screen) << entry;
    EXPECT_TRUE(app().isLocked) << entry;
  }
  // The key is put back in its own place.
  std::filesystem::remove_all(key);
  std::filesystem::rename(key + ".away", key);
}

TEST_F(LockerTest, ADamagedKeychainOrALostKeySignsOutOnceAndTheNextSignInLasts) {
  auto visibleDamageTitles = [] {
    int shown = 0;
    for (const auto& alert : UIAlertView::visibleAlertViews()) {
      shown += alert->title == Static::kLocalDataDamagedTitle;
    }
    return shown;
  };
  // Counts the damage alerts shown, then dismisses every visible alert, so each count sees only
  // alerts raised since the last one.
  auto damageTitles = [&] {
    const int shown = visibleDamageTitles();
    for (const auto& alert : UIAlertView::visibleAlertViews()) {
      alert->dismissWithClickedButtonIndex(0, false);
    }
    return shown;
  };
  const std::string store = KeychainStore::storePath();
  const std::string key = KeychainStore::keyPath();
  struct Damage {
    const char* what;
    std::function<void()> apply;
  };
  const Damage damages[] = {
      {"a store byte flipped",
       [&] {
         std::string bytes = test::FileBytes(store);
         ASSERT_GT(bytes.size(), 40u);
         // Flips the lowest bit of byte 30 of the store, keeping its length.
         bytes[30] = static_cast<char>(bytes[30] ^ 0x01);
         std::ofstream(store, std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"the key cut", [&] { std::filesystem::resize_file(key, 5); }},
      {"the key removed", [&] { std::filesystem::remove(key); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    test::storeDemoAccount("token-lock");
    relaunch();
    ASSERT_TRUE(app().userID());
    EXPECT_EQ(damageTitles(), 0);
    // Counted before the damage: each damaged launch must add exactly one kept copy of the store.
    const std::size_t keptBefore = test::KeptCopies(store).size();
    damage.apply();

    relaunch();
    // The damaged keychain signs out once, shows one damage alert and keeps one copy of the store.
    EXPECT_FALSE(app().userID());
    EXPECT_EQ(topName(), "LoginViewController");
    EXPECT_EQ(visibleDamageTitles(), 1);
    EXPECT_EQ(test::KeptCopies(store).size(), keptBefore + 1);
    // Killed while the alert was up: told again at the next launch, and then no more.
    UIAlertView::resetForTesting();
    relaunch();
    EXPECT_EQ(damageTitles(), 1);
    relaunch();
    EXPECT_EQ(damageTitles(), 0);

    // A fresh sign-in after the damage lasts across a relaunch with no alert.
    test::storeDemoAccount("token-again");
    relaunch();
    EXPECT_EQ(app().userID(), "10001");
    EXPECT_NE(topName(), "LoginViewController");
    EXPECT_EQ(damageTitles(), 0);
  }
}

TEST_F(LockerTest, PhoneBackspaceEmptiesOnlyTheLastBox) {
  launch();
  auto screen = std::make_shared<L>(LockerStyleSet);
  app().navigationController->presentViewController(
      std::make_shared<UINavigationController>(screen), false);
  test::runPendingWork();
  // Typing into the hidden field fills the boxes in order, and deleting empties only the last box
  // and the field's last digit.
  Driver::type(field(screen), "123");
  EXPECT_EQ(boxes(screen), "123_");
  ASSERT_TRUE(field(screen)->deleteBackward());
  EXPECT_EQ(boxes(screen), "12__");
  EXPECT_EQ(field(screen)->text, "12");
  // The fourth digit completes the entry, which is taken as the first entry of a new passcode.
  Driver::type(field(screen), "45");
  test::runPendingWork();
  // The fourth digit is judged, not kept: the first entry of a new passcode.
  EXPECT_EQ(screen->passcode, "1245");
}

TEST_F(LockerTest, TabletKeypadIgnoresBlankAndDeleteOnNothingAndJudgesFourDigits) {
  useTablet();
  launch();
  auto settings = std::make_shared<SettingLockerViewController>(UITableViewStyleGrouped);
  // A settings screen made without a lock being passed already counts as passed.
  EXPECT_TRUE(settings->verifyPassed);
  settings->view();
  settings->switchChanged();
  Driver::advance(1);
  auto pad = std::dynamic_pointer_cast<LockerForPadViewController>(locker());
  ASSERT_TRUE(pad);
  EXPECT_EQ(app().splitViewController->presentedViewController()->modalPresentationStyle,
            UIModalPresentationFormSheet);
  // The hidden field is disabled on the tablet, so the keypad is the only way in.
  EXPECT_FALSE(field(pad)->enabled);
  auto key = [&](long tag) {
    return std::dynamic_pointer_cast<UIButton>(pad->view()->viewWithTag(tag));
  };
  ASSERT_TRUE(key(LockerForPadViewController::kZeroKeyTag));
  // The keys are 107 by 50 in three columns at x 0, 107 and 214. The bottom row at y 390 holds
  // blank, zero and delete, ending at 440 inside the 480-high sheet.
  EXPECT_EQ(key(LockerForPadViewController::kZeroKeyTag)->frame(), CGRectMake(107, 390, 107, 50));
  EXPECT_EQ(key(LockerForPadViewController::kDeleteKeyTag)->frame(), CGRectMake(214, 390, 107, 50));

  // Delete on an empty entry and the blank key change nothing.
  ASSERT_TRUE(Driver::tap(key(LockerForPadViewController::kDeleteKeyTag)));
  ASSERT_TRUE(Driver::tap(key(LockerForPadViewController::kBlankKeyTag)));
  EXPECT_EQ(pad->inputPasscode, "");
  EXPECT_EQ(boxes(pad), "____");

  ASSERT_TRUE(Driver::tap(key(LockerForPadViewController::kFirstKeyTag)));      // 1
  ASSERT_TRUE(Driver::tap(key(LockerForPadViewController::kFirstKeyTag + 1)));  // 2
  // The blank key between digits is ignored, and delete removes only the last digit.
  ASSERT_TRUE(Driver::tap(key(LockerForPadViewController::kBlankKeyTag)));
  EXPECT_EQ(boxes(pad), "12__");
  ASSERT_TRUE(Driver::tap(key(LockerForPadViewController::kDeleteKeyTag)));
  EXPECT_EQ(boxes(pad), "1___");
  EXPECT_EQ(pad->inputPasscode, "1");
  // Three more digits complete 1340: the keypad moves to the confirmation and empties its entry.
  enter(pad, "340");
  EXPECT_EQ(pad->passcode, "1340");
  EXPECT_EQ(text(pad, L::kPromptLabelTag), "请再次输入新密码");
  EXPECT_EQ(pad->inputPasscode, "");
  enter(pad, "1340");
  EXPECT_TRUE(Static::passcodeMatches("1340"));
  // The confirmed passcode is stored and the form sheet is dismissed.
  EXPECT_EQ(app().splitViewController->presentedViewController(), nullptr);
}

}  // namespace
}  // namespace lumra
