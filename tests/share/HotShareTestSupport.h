#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "logging/DDLog.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "share/HotFileListViewController.h"
#include "share/ShareInstall.h"
#include "share/ShareListViewController.h"
#include "tests/core/DiskShellTest.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/core/UsageEventLogger.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra::test {

// The hot-share tab in the real tab shell (phone), signed in to an in-process disk service with
// the demo seed: the real engine and adapters. Calls of the public-share actions are recorded.
class HotShareTest : public DiskShellTest {
 protected:
  void SetUp() override {
    DiskShellTest::SetUp();
    installShare(ShellServices::shared());
  }
  void TearDown() override {
    UIAlertView::resetForTesting();
    shareList.reset();
    DiskShellTest::TearDown();
  }

  // Shows the shell with the hot-share tab selected and waits until `ready` holds (by default,
  // until the hot list shows rows).
  void showHotTab(std::function<bool()> ready = {}) {
    showShell();
    shell->setSelectedIndex(3);
    runPendingWork();
    shareList = std::dynamic_pointer_cast<ShareListViewController>(stack()->topViewController());
    ASSERT_TRUE(shareList);
    if (!ready) ready = [this] { return !hotList()->listData.empty(); };
    ASSERT_TRUE(runUntil(ready));
    usage->clear();
  }
  std::shared_ptr<UINavigationController> stack() { return shell->navigationController4(); }
  std::shared_ptr<HotFileListViewController> hotList() { return shareList->hotFileList(); }

  // Answers the hot list by page number from `pages` (a page not there is empty), recording
  // each call's parameters.
  void scriptHotPages(std::map<std::string, std::vector<std::uint64_t>> pages) {
    disk->addAction("file", "hot", true, [this, pages](DiskService::Call& call) {
      record(call);
      auto page = pages.find(param(call.params, "page_no"));
      return listReply(page == pages.end() ? std::vector<std::uint64_t>{} : page->second);
    });
  }
  // Records the calls of `module`/`action` and answers them as the seed does otherwise.
  void recordAction(const std::string& module, const std::string& action,
                    DiskService::Action answer) {
    disk->addAction(module, action, true, [this, answer](DiskService::Call& call) {
      record(call);
      return answer(call);
    });
  }
  // {"items": hot entries of the seed's shared files with these ids}; 501 is pinned.
  static DiskService::Reply listReply(const std::vector<std::uint64_t>& ids) {
    Value::Array items;
    for (std::uint64_t id : ids) {
      items.push_back(Value{{"id", Value(std::to_string(id))},
                            {"name", Value("file" + std::to_string(id) + ".txt")},
                            {"size_format", Value("1.00 KB")},
                            {"share", Value("3")},
                            {"display_top", Value(id == 501 ? "1" : "0")}});
    }
    DiskService::Reply reply;
    reply.data = Value{{"items", Value(std::move(items))}};
    return reply;
  }
  using Params = std::map<std::string, std::string>;
  static std::string param(const Params& params, const std::string& name) {
    auto it = params.find(name);
    return it == params.end() ? std::string("(none)") : it->second;
  }
  void record(const DiskService::Call& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call.params);
  }
  std::vector<std::map<std::string, std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  static std::vector<std::string> rowNames(const std::vector<std::shared_ptr<File>>& files) {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file->fileName.value_or(""));
    return names;
  }
  static std::string panelText(const std::shared_ptr<MBProgressHUD>& hud) {
    if (!hud || hud->isFinished()) return "";
    std::string details = hud->detailsLabelText();
    return hud->labelText() + (details.empty() ? "" : "/" + details);
  }
  static std::vector<std::string> alertMessages() {
    std::vector<std::string> messages;
    for (const auto& alert : UIAlertView::visibleAlertViews()) messages.push_back(alert->message);
    return messages;
  }

  std::shared_ptr<ShareListViewController> shareList;

 private:
  std::mutex mutex_;
  std::vector<std::map<std::string, std::string>> calls_;
};

}  // namespace lumra::test
