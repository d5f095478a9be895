#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/DetailPaneViewer.h"
#include "core/LumraEngine.h"
#include "core/ShareDelegate.h"
#include "core/ShareListScreen.h"
#include "core/ShellServices.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UISearchDisplayController.h"
#include "platform/UIKit/UITableViewController.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra::test {

// A UIKit test of the shell: the account, the reply cache and the shell's services are fresh
// before and after each test, and a window shows the root under test.
class ShellTest : public UIKitTest {
 protected:
  void SetUp() override {
    UIKitTest::SetUp();
    resetShellState();
  }
  void TearDown() override {
    if (window) window->setRootViewController(nullptr);
    window.reset();
    resetShellState();
    UIKitTest::TearDown();
  }
  // Shows root in a key window of the given bounds and lets pending work run.
  void showInWindow(std::shared_ptr<UIViewController> root, CGRect bounds) {
    window = std::make_shared<UIWindow>(bounds);
    window->setRootViewController(std::move(root));
    window->makeKeyAndVisible();
    runPendingWork();
  }

  std::shared_ptr<UIWindow> window;

 private:
  static void resetShellState() {
    ShellServices::resetForTesting();
    CacheModel::resetCacheModelForTesting();
    AppDelegate::resetSharedAppDelegateForTesting();
  }
};

// Stores the demo account (user 10001) as signed in with accessToken, in the application
// delegate and the keychain.
inline void storeDemoAccount(const std::string& accessToken) {
  // An engine reads the stored account when it is made: make it before the account is set.
  LumraEngine keychain;
  AppDelegate::Account account;
  account.userID = "10001";
  account.accessToken = accessToken;
  account.username = "demo@lumra.example";
  account.password = "demo1234";
  account.murmoUserID = "2000100";
  AppDelegate::sharedAppDelegate().setAccount(account);
  keychain.saveAuthorizeDataToKeychain();
}

// Records what a link share tells its screen.
struct RecordingShareDelegate : ShareDelegate {
  void sharesStartCreateLink(LinkShare&) override { events.push_back("start"); }
  void sharesCreateLinkSuccessWithLink(LinkShare&, const std::string& link) override {
    events.push_back("link:" + link);
  }
  void sharesCreateLinkFailWithMessage(LinkShare&,
                                       const std::optional<std::string>& message) override {
    events.push_back("fail:" + message.value_or("(none)"));
  }
  std::vector<std::string> events;
};

// Records the API 38 calls of one shell.
class FakeTaskInfoRequester : public TaskInfoRequester {
 public:
  explicit FakeTaskInfoRequester(std::vector<Value::Dictionary>& calls) : calls_(calls) {}
  void requestTaskInfo(const Value::Dictionary& params) override { calls_.push_back(params); }

 private:
  std::vector<Value::Dictionary>& calls_;
};

// A list screen that counts how often its table asks for its rows.
class CountingList : public UITableViewController {
 public:
  long tableViewNumberOfRowsInSection(UITableView&, long) override {
    ++rowQueries;
    return 0;
  }
  int rowQueries = 0;
};

// The hot-share screen: a segment control, the category page and the hot list with a search.
class FakeShareList : public UIViewController, public ShareListScreen {
 public:
  FakeShareList() {
    hotList = std::make_shared<UITableViewController>();
    hotList->searchDisplayController =
        std::make_shared<UISearchDisplayController>(std::make_shared<UISearchBar>(), hotList.get());
  }
  std::optional<long> selectedSegment() const override { return segment; }
  void selectSegment(long s) override {
    segment = s;
    ++segmentChanges;
  }
  void resetAHover() override { ++hoverResets; }
  std::shared_ptr<UITableViewController> hotFileListViewController() override { return hotList; }
  bool hotListHasMoreButton() const override { return moreButton; }

  std::optional<long> segment = 0;
  int segmentChanges = 0;
  int hoverResets = 0;
  bool moreButton = false;
  std::shared_ptr<UITableViewController> hotList;
};

// A viewer for the detail pane with its three items and a file name.
class FakeViewer : public UIViewController, public DetailPaneViewer {
 public:
  explicit FakeViewer(std::string name) : name_(std::move(name)) {
    action = UIBarButtonItem::itemWithTitle("action", UIBarButtonItemStylePlain);
    favorites = UIBarButtonItem::itemWithTitle("favorite", UIBarButtonItemStylePlain);
    share = UIBarButtonItem::itemWithTitle("share", UIBarButtonItemStylePlain);
  }
  std::shared_ptr<UIBarButtonItem> actionItem() override { return action; }
  std::shared_ptr<UIBarButtonItem> favoritesItem() override { return favorites; }
  std::shared_ptr<UIBarButtonItem> shareItem() override { return share; }
  std::optional<std::string> viewerFileName() const override { return name_; }
  bool updateFrame() override {
    ++frameUpdates;
    laidOutSize = view()->bounds().size;
    return true;
  }

  std::shared_ptr<UIBarButtonItem> action, favorites, share;
  int frameUpdates = 0;
  // The size of the view at the last updateFrame.
  CGSize laidOutSize = {0, 0};

 private:
  std::string name_;
};

}  // namespace lumra::test
