/*
 * Tests UpdateCheck, which asks an update endpoint for the latest version and offers a newer one
 * in an alert. The tests cover version comparison, which download URLs may be opened, and how
 * answers, transport faults and plain http addresses reach the delegate. The fixture serves a
 * DevService with the UpdateEndpoints module over TLS, trusts its CA and points the update setting
 * at its https path. runCheck waits up to 30 s for one new delegate outcome and returns it, or an
 * empty string if none came.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Static.h"
#include "devservice/DevService.h"
#include "devservice/UpdateEndpoints.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "settings/UpdateCheck.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using test::ShellTest;

// Versions are split on dots and compared part by part as numbers. For example, 2.10.0 against
// 2.9.0: 2 equals 2, then 10 beats 9, so it is newer. Missing parts count as 0, so 2.3 equals
// 2.3.0, and 03 reads as 3. Parts with 30 digits still beat parts with 20. An empty service
// version is never newer, and any version is newer than an empty app version.
TEST(UpdateCheckVersionTest, ComparesDotSeparatedPartsAsNumbers) {
  struct Case {
    const char* service;
    const char* app;
    bool newer;
  };
  const Case cases[] = {
      {"2.3.5", "2.3.4", true},
      {"2.3.4", "2.3.4", false},
      {"2.3.3", "2.3.4", false},
      // Plain text order would put these the other way round.
      {"2.10.0", "2.9.0", true},
      {"2.9.0", "2.10.0", false},
      {"10.0", "9.9.9", true},
      // Missing parts count as 0; leading zeros say nothing.
      {"2.3", "2.3.0", false},
      {"2.3.0.1", "2.3", true},
      {"2.03.1", "2.3.0", true},
      // Parts longer than any integer still compare.
      {"2.123456789012345678901234567890", "2.99999999999999999999", true},
      {"", "2.3.0", false},
      {"2.3.0", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateCheck::isNewerVersion(c.service, c.app), c.newer)
        << c.service << " against " << c.app;
  }
}

// Only https with a host, or the itms-apps scheme in any letter case, is accepted; http,
// javascript, file, an https URL without a host and an empty string are all refused.
TEST(UpdateCheckVersionTest, OnlyHttpsAndTheStoreSchemeMayBeOpened) {
  EXPECT_TRUE(UpdateCheck::isAcceptedDownloadURL("https://lumra.example/download"));
  EXPECT_TRUE(UpdateCheck::isAcceptedDownloadURL("itms-apps://itunes.apple.com/app/id1"));
  EXPECT_TRUE(UpdateCheck::isAcceptedDownloadURL("ITMS-APPS://itunes.apple.com/app/id1"));
  EXPECT_FALSE(UpdateCheck::isAcceptedDownloadURL("http://lumra.example/download"));
  EXPECT_FALSE(UpdateCheck::isAcceptedDownloadURL("javascript:alert(1)"));
  EXPECT_FALSE(UpdateCheck::isAcceptedDownloadURL("file:///etc/passwd"));
  EXPECT_FALSE(UpdateCheck::isAcceptedDownloadURL("https:///nohost"));
  EXPECT_FALSE(UpdateCheck::isAcceptedDownloadURL(""));
}

// Keeps outcomes in arrival order and the last failure message.
struct RecordingUpdateDelegate : UpdateCheckDelegate {
  void noNewVersion() override { outcomes.push_back("none"); }
  void hasNewVersion() override { outcomes.push_back("new"); }
  void checkFailed(const std::string& message) override {
    outcomes.push_back("failed");
    failure = message;
  }
  std::vector<std::string> outcomes;
  std::string failure;
};

// Version checks against the devservice's update endpoint over TLS; the app is 2.3.0.
class UpdateCheckTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    service.addModule(updates);
    Error error;
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    // The client has to accept the devservice's own certificate for the https checks to reach it.
    service.setTrustedCAOverride();
    Settings::setOverride(kUpdateCheckURLSetting.name, service.httpsUrl(UpdateEndpoints::kPath));
    UIAlertView::resetForTesting();
    // check is declared after delegate, so it is destroyed first and never holds a dangling
    // delegate pointer.
    check.delegate = &delegate;
  }
  void TearDown() override {
    UIAlertView::resetForTesting();
    ShellTest::TearDown();
    service.stop();
    Settings::clearOverrides();
  }

  // Runs one check and waits for its outcome on the main thread.
  std::string runCheck() {
    // Counting from the current size lets one test run several checks and still pick out the
    // newest outcome.
    const std::size_t before = delegate.outcomes.size();
    check.check();
    EXPECT_TRUE(test::runUntil([&] { return delegate.outcomes.size() > before; }, 30));
    return delegate.outcomes.size() > before ? delegate.outcomes.back() : "";
  }
  static std::shared_ptr<UIAlertView> shownAlert() {
    auto alerts = UIAlertView::visibleAlertViews();
    return alerts.empty() ? nullptr : alerts.back();
  }

  test::TempSandbox sandbox;
  DevService service;
  std::shared_ptr<UpdateEndpoints> updates = std::make_shared<UpdateEndpoints>();
  RecordingUpdateDelegate delegate;
  UpdateCheck check;
};

// The alert shows the service's message, with cancel at index 0 and update at index 1. The
// endpoint sees one check carrying Static::generateUuid(). Pressing update opens the answered URL
// exactly as given.
TEST_F(UpdateCheckTest, ANewerVersionIsOfferedAndItsStoreLinkOpens) {
  updates->setAnswer(R"({"version":"2.10.0","url":"itms-apps://itunes.apple.com/app/id480000000",)"
                     R"("message":"新版本来了"})");
  EXPECT_EQ(runCheck(), "new");
  std::shared_ptr<UIAlertView> alert = shownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message, "新版本来了");
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "取消");
  EXPECT_EQ(alert->buttonTitleAtIndex(1), "现在更新");
  EXPECT_EQ(updates->checks(), std::vector<std::string>{Static::generateUuid()});

  UIApplication& app = UIApplication::sharedApplication();
  const std::size_t opened = app.openedURLs().size();
  ASSERT_TRUE(alert->pressButtonAtIndex(1));
  ASSERT_EQ(app.openedURLs().size(), opened + 1);
  EXPECT_EQ(app.openedURLs().back(), "itms-apps://itunes.apple.com/app/id480000000");
}

TEST_F(UpdateCheckTest, UnusableOrOlderAnswersMeanNoNewVersion) {
  // Each of these yields none and no alert: the same version, an older one, a missing message, a
  // numeric version, a newer version with an http URL, a JSON array and non-JSON text. An empty
  // message string still counts as present.
  const char* answers[] = {
      R"({"version":"2.3.0","url":"https://lumra.example/d","message":"m"})",
      R"({"version":"2.2.9","url":"https://lumra.example/d","message":"m"})",
      R"({"version":"3.0.0","url":"https://lumra.example/d"})",
      R"({"version":3,"url":"https://lumra.example/d","message":"m"})",
      // A newer version whose address may not be opened is not offered.
      R"({"version":"3.0.0","url":"http://lumra.example/d","message":"m"})",
      R"(["3.0.0"])",
      "<html>not json</html>",
  };
  for (const char* answer : answers) {
    updates->setAnswer(answer);
    EXPECT_EQ(runCheck(), "none") << answer;
  }
  EXPECT_FALSE(shownAlert());
  // An empty message is still complete.
  updates->setAnswer(R"({"version":"3.0.0","url":"https://lumra.example/d","message":""})");
  EXPECT_EQ(runCheck(), "new");
}

TEST_F(UpdateCheckTest, TransportFailuresAndPlainAddressesReportCheckFailed) {
  // Connection resets make the check fail with a non-empty message, which is also kept in errMsg.
  for (int i = 0; i < 8; ++i) service.scriptNextReply(UpdateEndpoints::kPath, DevFault::reset());
  EXPECT_EQ(runCheck(), "failed");
  EXPECT_FALSE(delegate.failure.empty());
  EXPECT_EQ(check.errMsg, delegate.failure);
  service.clearFaults();

  // With a plain http address the check fails before any request reaches the service, since
  // requestsServed stays the same, and no alert appears.
  Settings::setOverride(kUpdateCheckURLSetting.name, service.url(UpdateEndpoints::kPath));
  const std::uint64_t served = service.requestsServed(UpdateEndpoints::kPath);
  EXPECT_EQ(runCheck(), "failed");
  EXPECT_EQ(service.requestsServed(UpdateEndpoints::kPath), served);
  EXPECT_FALSE(shownAlert());
}

TEST_F(UpdateCheckTest, WithoutADelegateOnlyANewVersionShowsSomething) {
  check.delegate = nullptr;
  for (int i = 0; i < 8; ++i) service.scriptNextReply(UpdateEndpoints::kPath, DevFault::reset());
  check.check();
  ASSERT_TRUE(test::runUntil([&] { return !check.errMsg.empty(); }, 30));
  EXPECT_FALSE(shownAlert());
  service.clearFaults();

  updates->setAnswer(R"({"version":"2.4","url":"https://lumra.example/d","message":"m"})");
  check.check();
  ASSERT_TRUE(test::runUntil([&] { return shownAlert() != nullptr; }, 30));
  EXPECT_EQ(shownAlert()->buttonTitleAtIndex(1), "现在更新");
}

TEST_F(UpdateCheckTest, TheDevserviceAnswersTheAppsOwnVersionUnlessScripted) {
  // A module added without a scripted answer answers with the app's own version, so the check
  // finds nothing newer.
  service.addModule(std::make_shared<UpdateEndpoints>());
  EXPECT_EQ(runCheck(), "none");
}

// The stalled reply keeps the request open; waitUntil makes sure it reached the service before the
// check is destroyed. After the stall is released, a 1-second wait must show neither a delegate
// call nor an alert.
TEST_F(UpdateCheckTest, ACheckDestroyedWhileAskingStaysSilent) {
  auto gone = std::make_unique<UpdateCheck>();
  RecordingUpdateDelegate silent;
  gone->delegate = &silent;
  service.scriptNextReply(UpdateEndpoints::kPath, DevFault::stall(30));
  gone->check();
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  gone.reset();
  service.releaseStalls();
  // The answer now reaches the main thread and must find nobody.
  EXPECT_FALSE(test::runUntil([&] { return !silent.outcomes.empty() || shownAlert(); }, 1));
}

}  // namespace
}  // namespace lumra
