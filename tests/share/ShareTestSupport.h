#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UINavigationController.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/support/TempSandbox.h"

namespace lumra::test {

// A sharing test signed in as the demo user (10001) to an in-process disk service with the
// demo seed, in a fresh sandbox. Subclasses reset what they hold, then call TearDown.
class ShareServiceTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    service.addModule(disk);
    Error error;
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    service.setTrustedCAOverride();
    Settings::setOverride(kDiskApiBaseSetting.name, service.httpsUrl("/"));
    storeDemoAccount(disk->issueToken("10001"));
  }
  void TearDown() override {
    root.reset();
    LumraReport::waitUntilAllWritten();
    ShellTest::TearDown();
    service.releaseStalls();
    service.stop();
    Settings::clearOverrides();
  }

  TempSandbox sandbox;
  std::shared_ptr<DiskService> disk = std::make_shared<DiskService>();
  DevService service;
  // The root of the window, when the test shows one.
  std::shared_ptr<UINavigationController> root;
};

}  // namespace lumra::test
