#pragma once

#include <memory>

#include "core/LumraUtil.h"
#include "devservice/ContactsEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/DiskAuthActions.h"
#include "devservice/DiskService.h"
#include "platform/Foundation/Settings.h"
#include "tests/core/ShellTestSupport.h"

namespace lumra::test {

// A shell test signed in as the demo user against an in-process devservice over TLS: the disk
// API (its base set) and the contacts and picture-status calls.
class SignedInSettingsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The sign-in calls, so an expired token can be renewed.
    DiskAuthActions::addTo(*disk);
    service.addModule(disk);
    service.addModule(contacts);
    Error error;
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    service.setTrustedCAOverride();
    Settings::setOverride(kDiskApiBaseSetting.name, service.httpsUrl("/"));
    storeDemoAccount(disk->issueToken("10001"));
  }
  // Subclasses drop their screens first, then call this.
  void TearDown() override {
    ShellTest::TearDown();
    service.releaseStalls();
    service.stop();
    Settings::clearOverrides();
  }

  TempSandbox sandbox;
  std::shared_ptr<DiskService> disk = std::make_shared<DiskService>();
  std::shared_ptr<ContactsEndpoints> contacts = std::make_shared<ContactsEndpoints>(disk);
  DevService service;
};

}  // namespace lumra::test
