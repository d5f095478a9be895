#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "core/MBProgressHUD.h"
#include "core/MBProgressHUDResult.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIWindow.h"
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

  // The result panel over `host` shows its image and texts where the same panel over the window
  // shows them, as a person sees every result panel: the mark above the centred texts.
  void expectLaidOutLikeAWindowsPanel(UIView& host, const std::string& image) {
    std::shared_ptr<MBProgressHUD> shown = MBProgressHUD::HUDForView(host);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->indicator());
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(host.bounds());
    std::shared_ptr<MBProgressHUD> reference = MBProgressHUDAddedTo(*window, nullptr, false);
    MBProgressHUDShowImage(*reference, image);
    reference->setLabelText(shown->labelText());
    reference->setDetailsLabelText(shown->detailsLabelText());
    reference->show(false);
    window->layoutIfNeeded();
    const CGRect mark = shown->indicator()->frame();
    EXPECT_EQ(mark, reference->indicator()->frame());
    EXPECT_EQ(shown->label()->frame(), reference->label()->frame());
    EXPECT_EQ(shown->detailsLabel()->frame(), reference->detailsLabel()->frame());
    EXPECT_GT(mark.origin.y, 0);
    EXPECT_LE(CGRectGetMaxY(mark), shown->label()->frame().origin.y);
    EXPECT_LT(shown->label()->frame().size.height, host.bounds().size.height / 4);
  }

  TempSandbox sandbox;
  std::shared_ptr<DiskService> disk = std::make_shared<DiskService>();
  DevService service;
  // The root of the window, when the test shows one.
  std::shared_ptr<UINavigationController> root;
};

}  // namespace lumra::test
