#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/BrowserInstall.h"
#include "browser/LumraViewController.h"
#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "logging/DDAbstractLogger.h"
#include "logging/DDLog.h"
#include "logging/DDLogMessage.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UITableView.h"
#include "tests/core/DiskShellTest.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/core/UsageEventLogger.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra::test {

// The browser in the real tab shell, signed in to an in-process disk service with the demo seed:
// the real engine, the real reply cache and the real adapters.
class BrowserTest : public DiskShellTest {
 protected:
  void SetUp() override {
    DiskShellTest::SetUp();
    installBrowser(ShellServices::shared());
  }

  // Shows the shell (phone) with the browser's root in the first tab and waits for its rows.
  std::shared_ptr<LumraViewController> showBrowser() {
    showShell();
    auto browser = std::dynamic_pointer_cast<LumraViewController>(
        shell->navigationController1()->topViewController());
    if (browser) waitForRows(*browser);
    // Events of earlier screens may still be on their way through the log.
    usage->clear();
    return browser;
  }

  // The browser on top of the first tab.
  std::shared_ptr<LumraViewController> topBrowser() {
    return std::dynamic_pointer_cast<LumraViewController>(
        shell->navigationController1()->topViewController());
  }

  static bool waitForRows(LumraViewController& browser) {
    return runUntil([&] { return !browser.listContent.empty(); });
  }
  // The row titles of the browser's main table.
  static std::vector<std::string> rowTitles(LumraViewController& browser) {
    std::vector<std::string> titles;
    for (const auto& file : browser.listContent) {
      titles.push_back(file->isDir() ? file->dirName.value_or("") : file->fileName.value_or(""));
    }
    return titles;
  }
  // Taps the main table's row of the entry named `name` (scrolled into view first).
  static bool tapRow(LumraViewController& browser, const std::string& name) {
    std::vector<std::string> titles = rowTitles(browser);
    for (std::size_t row = 0; row < titles.size(); ++row) {
      if (titles[row] == name) {
        return Driver::selectRow(browser.tableView(), {0, static_cast<long>(row)});
      }
    }
    return false;
  }
  // The label and the details of the progress panel shown, "" when none.
  static std::string panelText(const LumraViewController& browser) {
    if (!browser.hud || browser.hud->isFinished()) return "";
    std::string details = browser.hud->detailsLabelText();
    return browser.hud->labelText() + (details.empty() ? "" : "/" + details);
  }
  std::uint64_t served() const { return service.requestsServed("/"); }
};

}  // namespace lumra::test
