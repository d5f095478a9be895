#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/File.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "devservice/UploadEndpoints.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/SBJsonParser.h"
#include "logging/DDLog.h"
#include "platform/Foundation/NSTimeZone.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UITableView.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/upload/UploadTestSupport.h"
#include "upload/UploadInstall.h"
#include "upload/UploadManager.h"
#include "upload/UploadTaskDB.h"
#include "upload/UploadTaskListViewController.h"

namespace lumra::test {

// The list screen, keeping every text its adding HUD showed.
class RecordingListScreen : public UploadTaskListViewController {
 public:
  void updateAddTask(const std::string& text) override {
    addTexts.push_back(text);
    UploadTaskListViewController::updateAddTask(text);
  }
  std::vector<std::string> addTexts;
};

// The upload tab's screens against the app's upload manager, signed in to an in-process
// devservice (disk and upload hosts over TLS), on a virtual clock, with the usage events caught.
class UploadScreenTest : public ShellTest {
 protected:
  static constexpr const char* kUid = "10001";

  void SetUp() override {
    ShellTest::SetUp();
    LumraReport::resetForTesting();
    NSTimeZone::setDefaultTimeZone("UTC");
    // An engine reads the stored account when it is made: make it before the account is set.
    LumraEngine keychain;
    ASSERT_TRUE(startUploadHosts(service_, disk_, uploads_, kUid, token_));
    keychain.saveAuthorizeDataToKeychain();
    AppDelegate::sharedAppDelegate().isActive = true;
    DDLog::addLogger(usage);
    UploadManager::resetSharedForTesting();
    UploadTaskListViewController::resetSharedForTesting();
    manager = UploadManager::shared();
    manager->random = [] { return 7u; };
    screen = std::make_shared<RecordingListScreen>();
    UploadTaskListViewController::setSharedForTesting(screen);
    installUpload(ShellServices::shared());
  }
  void TearDown() override {
    manager->queue().setSuspended(false);
    manager->stop();
    runUntil([&] {
      clock_.advance(0.001);
      return manager->isIdle();
    });
    runPendingWork();
    if (stack) stack->setViewControllers({}, false);
    stack.reset();
    screen.reset();
    UploadTaskListViewController::resetSharedForTesting();
    manager.reset();
    UploadManager::resetSharedForTesting();
    LumraReport::waitUntilAllWritten();
    DDLog::removeLogger(usage);
    ShellTest::TearDown();
    service_.releaseStalls();
    service_.stop();
    NSTimeZone::resetDefaultTimeZone();
    Settings::clearOverrides();
  }

  // The list screen as the root of a navigation stack in a phone window.
  void showScreen() {
    stack = std::make_shared<UINavigationController>(screen);
    ShellServices::shared().navigationController = stack;
    showInWindow(stack, UIScreen::mainScreen()->bounds());
  }
  std::shared_ptr<UITableView> table() { return screen->tableView(); }

  static void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A file in the inbox, where other apps hand files over.
  std::string inboxFile(const std::string& name, const std::string& bytes) {
    std::string path = Static::documentsPath() + "/Inbox/" + name;
    writeFile(path, bytes);
    return path;
  }
  // Stored tasks with work files, loaded into the manager while its queue holds them back; then
  // each gets the status given (in memory).
  std::vector<std::shared_ptr<UploadTask>> loadTasks(
      const std::vector<std::pair<std::string, std::int32_t>>& tasks) {
    manager->queue().setSuspended(true);
    for (const auto& [name, status] : tasks) {
      UploadTaskDB db;
      std::uint64_t id = db.insertUploadTask(name, 0, Static::taskOfClearDirsCache({"0", "0"}));
      auto stored = db.taskById(id);
      writeFile(*stored->filePath(), std::string(1500 + id, 'x'));
    }
    manager->start();
    // The queued uploads are cancelled and their reports taken while the tasks still wait; the
    // tasks then keep the statuses given below. The cancelled operations stay in the held-back
    // queue until it runs again, so there is nothing more to wait for than the main loop's work.
    manager->stop();
    runPendingWork();
    std::vector<std::shared_ptr<UploadTask>> list = manager->uploadList();
    for (std::size_t i = 0; i < list.size() && i < tasks.size(); ++i) {
      list[i]->status = tasks[i].second;
    }
    screen->reload();
    return list;
  }
  // Runs the main loop until the queue is empty and nothing is being added, for as long as the
  // service keeps being asked.
  bool runQueue() {
    bool idle = runUntilProgressing([&] { return manager->isIdle(); },
                                    [&] { return std::to_string(service_.requestsServed()); });
    runPendingWork();
    return idle;
  }
  // The files of a server folder as the disk API lists them, the seed's welcome file left out.
  std::vector<std::string> serverFileNames(std::uint64_t dirId = 0) {
    auto request = ASIFormDataRequest::requestWithURL(
        NSURL::URLWithString(service_.httpsUrl("/?m=dir&a=getlist")));
    request->setPostValue(Value(token_), "token");
    request->setPostValue(Value(std::to_string(dirId)), "dir_id");
    request->startSynchronous();
    std::vector<std::string> names;
    auto reply = SBJsonParser().objectWithString(request->responseString().value_or(""));
    if (!reply) return names;
    if (const Value::Array* items = (*reply)["data"]["items"].array()) {
      for (const Value& item : *items) {
        if (!item["sha1"].isNull() && item["name"].stringValue() != "Welcome.txt") {
          names.push_back(item["name"].stringValue());
        }
      }
    }
    return names;
  }

  TempSandbox sandbox_;
  ScopedVirtualClock clock_;
  std::shared_ptr<DiskService> disk_ = std::make_shared<DiskService>();
  std::shared_ptr<UploadEndpoints> uploads_ = std::make_shared<UploadEndpoints>(disk_);
  DevService service_;
  std::string token_;
  std::shared_ptr<UsageEventLogger> usage = std::make_shared<UsageEventLogger>();
  std::shared_ptr<UploadManager> manager;
  std::shared_ptr<RecordingListScreen> screen;
  std::shared_ptr<UINavigationController> stack;
};

}  // namespace lumra::test
