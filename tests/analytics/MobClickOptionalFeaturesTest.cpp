/*
 * Tests the agent's update check and its online configuration against a local development service,
 * with the primary service address pointing at a dead port so each request is answered only by the
 * fallback. Each test sets the fallback's answer, triggers the call, waits until the agent's work
 * and the main run loop are idle, then checks what was asked, which alerts came up, which
 * addresses opened and what configuration stuck. An update answer goes to a delegate that claims
 * it, to a selector, or otherwise to an alert whose texts come from the call or from the bundle's
 * strings. The configuration answers set the send policy and the stored parameters, and later
 * requests carry what earlier answers stored.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "analytics/MobClick.h"
#include "analytics/MobClickInternal.h"
#include "devservice/AnalyticsEndpoints.h"
#include "devservice/DevService.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Port 1 on the loopback address serves as the dead service for the primary and the report
// addresses.
constexpr const char* kDeadService = "https://127.0.0.1:1";

// An application's answer to the update check.
class UpdateDelegate : public MobClickDelegate {
 public:
  bool appUpdate(const Value::Dictionary& answer) override {
    answers.push_back(answer);
    return true;
  }
  std::vector<Value::Dictionary> answers;
};

// The update check and the online configuration against the devservice; the primary service is
// dead, so every exchange also shows the fallback at work.
class MobClickOptionalFeaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MobClick::resetForTesting();
    UIApplication::resetForTesting();
    UIAlertView::resetForTesting();
    // The analytics endpoints answer whatever `setAnswer` gave them and record each request for
    // the checks.
    service.addModule(analytics);
    Error error;
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    // The client must accept the local service's certificate, otherwise its https fallback would
    // fail too.
    service.setTrustedCAOverride();
    Settings::setOverride(kAnalyticsServiceURLSetting.name, kDeadService);
    Settings::setOverride(kAnalyticsFallbackServiceURLSetting.name, service.httpsUrl(""));
    // Both report addresses are dead, so starting the agent sends no reports to the service these
    // tests read.
    Settings::setOverride(kAnalyticsReportURLSetting.name, std::string(kDeadService) + "/app_logs");
    Settings::setOverride(kAnalyticsFallbackReportURLSetting.name,
                          std::string(kDeadService) + "/app_logs");
    // App key "key", policy 1 and channel "beta"; the update request echoes the key and the
    // channel.
    MobClick::startWithAppkeyReportPolicyChannelId("key", 1, "beta");
    MobClick::setAppVersion("1.2.3");
  }
  void TearDown() override {
    MobClick::resetForTesting();
    UIAlertView::resetForTesting();
    UIApplication::resetForTesting();
    Settings::clearOverrides();
    NSUserDefaults::resetStandardUserDefaults();
  }
  static std::vector<std::shared_ptr<UIAlertView>> alertsAfterTheCheck() {
    // The agent's request finishes on its own thread, but the alert is shown on the main thread
    // afterwards.
    MobClickInternal::waitUntilIdle();
    // The alert is made on the main run loop: a block queued after it runs after it.
    bool drained = false;
    performOnMainThread([&drained] { drained = true; }, false);
    test::runUntil([&drained] { return drained; });
    return UIAlertView::visibleAlertViews();
  }

  test::TempSandbox sandbox;
  std::shared_ptr<AnalyticsEndpoints> analytics = std::make_shared<AnalyticsEndpoints>();
  DevService service;
};

TEST_F(MobClickOptionalFeaturesTest, UpdateCheckAsksTheFallbackAndHandsTheAnswerOn) {
  analytics->setAnswer(AnalyticsEndpoints::kUpdatePath,
                       R"({"update":"YES","version":"2.0","update_log":"faster",)"
                       R"("path":"https://store.example/app"})");
  // The first text is the title prefix, so version 2.0 gives the title "New 2.0", followed by the
  // cancel and other button titles.
  MobClick::checkUpdateCancelButtonTitleOtherButtonTitles("New ", "Later", "Get");
  std::vector<std::shared_ptr<UIAlertView>> alerts = alertsAfterTheCheck();

  std::vector<Value::Dictionary> requests = analytics->requests(AnalyticsEndpoints::kUpdatePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["type"], Value("update"));
  EXPECT_EQ(requests[0]["appkey"], Value("key"));
  EXPECT_EQ(requests[0]["channel"], Value("beta"));
  EXPECT_EQ(requests[0]["sdk_type"], Value("iOS"));
  EXPECT_EQ(requests[0]["current_version"], Value("1.2.3"));

  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title, "New 2.0");
  EXPECT_EQ(alerts[0]->message, "faster");
  EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "Later");
  EXPECT_EQ(alerts[0]->buttonTitleAtIndex(1), "Get");
  // Button 1 opens the answer's path through the application.
  ASSERT_TRUE(alerts[0]->pressButtonAtIndex(1));
  EXPECT_EQ(UIApplication::sharedApplication().openedURLs(),
            std::vector<std::string>{"https://store.example/app"});

  // A delegate that answers takes the answer instead of the alert, with the running version.
  UpdateDelegate delegate;
  MobClick::checkUpdateWithDelegateSelector(&delegate, nullptr);
  EXPECT_EQ(alertsAfterTheCheck().size(), 0u);
  ASSERT_EQ(delegate.answers.size(), 1u);
  EXPECT_EQ(delegate.answers[0]["update"], Value("YES"));
  EXPECT_EQ(delegate.answers[0]["current_version"], Value("1.2.3"));
  // The local delegate dies at the end of the test, so the agent must drop it here.
  MobClick::setDelegate(nullptr);
}

// Until a check names its own texts, the alert's come from the bundle's strings.
TEST_F(MobClickOptionalFeaturesTest, UpdateAlertTextsComeFromTheBundle) {
  analytics->setAnswer(AnalyticsEndpoints::kUpdatePath,
                       R"({"update":"YES","version":"2.0","path":"https://store.example/app"})");
  MobClick::checkUpdate();
  std::vector<std::shared_ptr<UIAlertView>> alerts = alertsAfterTheCheck();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title, "有可用的新版本2.0");
  EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "忽略此版本");
  EXPECT_EQ(alerts[0]->buttonTitleAtIndex(1), "访问 Store");

  UIAlertView::resetForTesting();
  // A temporary bundle with its own strings file replaces the default titles once the bundle path
  // points at it.
  test::TempDir bundle;
  std::ofstream(bundle.file("Localizable.strings"))
      << "\"umUpdateTitle\" = \"Version \";\n\"umUpdateCancel\" = \"Skip\";\n"
         "\"umUpdateOK\" = \"Open\";\n";
  Settings::setOverride(kBundlePath.name, bundle.path());
  MobClick::checkUpdate();
  alerts = alertsAfterTheCheck();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title, "Version 2.0");
  EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "Skip");
  EXPECT_EQ(alerts[0]->buttonTitleAtIndex(1), "Open");
}

TEST_F(MobClickOptionalFeaturesTest, UpdateAnswersThatShowNoAlertOrOpenNothing) {
  struct Case {
    const char* answer;
    bool alert;
  } cases[] = {
      {R"({"update":"yes","path":"https://store.example/app"})", false},  // only "YES" counts
      {R"({"update":"NO"})", false},
      {"not json", false},
      // Shown, but its address is plain http: the button opens nothing.
      {R"({"update":"YES","path":"http://store.example/app"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    UIAlertView::resetForTesting();
    analytics->setAnswer(AnalyticsEndpoints::kUpdatePath, c.answer);
    MobClick::checkUpdate();
    std::vector<std::shared_ptr<UIAlertView>> alerts = alertsAfterTheCheck();
    ASSERT_EQ(alerts.size(), c.alert ? 1u : 0u);
    if (c.alert) alerts[0]->pressButtonAtIndex(1);
  }
  EXPECT_TRUE(UIApplication::sharedApplication().openedURLs().empty());

  // A selector gets every answer; a session end forgets the address an alert remembered.
  std::vector<Value::Dictionary> selected;
  MobClick::checkUpdateWithDelegateSelector(
      nullptr, [&selected](const Value::Dictionary& answer) { selected.push_back(answer); });
  MobClickInternal::waitUntilIdle();
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(MobClick::updatePath(), "http://store.example/app");
  MobClick::stopSession();
  EXPECT_EQ(MobClick::updatePath(), "");
}

TEST_F(MobClickOptionalFeaturesTest, OnlineConfigurationSetsThePolicyAndKeepsParameters) {
  std::vector<Value::Dictionary> announced;
  NSNotificationCenter::defaultCenter().addObserver(
      &announced, [&announced](const NSNotification& note) { announced.push_back(note.userInfo); },
      kOnlineConfigDidFinishedNotification, nullptr);
  struct Case {
    const char* answer;
    int column;  // the send column afterwards
    // The expected column is the stored one after the answer: policy 4 gives 3 and policy 5 gives
    // 4.
    std::optional<std::string> param;
  } cases[] = {
      // "YES" is not "Yes": the policy is taken, the parameters are not.
      {R"({"report_policy":4,"config_update":"YES","online_params":{"tab":"x"}})", 3, std::nullopt},
      {R"({"report_policy":5,"config_update":"Yes","last_config_time":"t1",)"
       R"("online_params":{"tab":"hot","n":3}})",
       4, "hot"},
      // No policy in the answer: the stored one stays; a null inside is not kept.
      {R"({"config_update":"Yes","last_config_time":"t2","online_params":{"tab":null}})", 4, "hot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    analytics->setAnswer(AnalyticsEndpoints::kConfigPath, c.answer);
    MobClick::updateOnlineConfig();
    MobClickInternal::waitUntilIdle();
    // The third answer carries no policy, so the column stays at 4 from the second.
    EXPECT_EQ(MobClick::umanJobPolicy(), c.column);
    // Parameters are taken only when config_update is exactly "Yes"; a null value does not replace
    // "hot".
    EXPECT_EQ(MobClick::getConfigParams("tab"), c.param);
  }
  ASSERT_EQ(announced.size(), 3u);
  EXPECT_EQ(announced[2]["tab"], Value("hot"));
  // The number 3 in the parameters comes back as the text "3", and an unknown key gives nullopt.
  EXPECT_EQ(MobClick::getConfigParams("n"), "3");
  EXPECT_EQ(MobClick::getConfigParams("missing"), std::nullopt);

  // Later requests carry what earlier answers stored.
  std::vector<Value::Dictionary> requests = analytics->requests(AnalyticsEndpoints::kConfigPath);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["type"], Value("online_config"));
  EXPECT_FALSE(requests[0].contains("report_policy"));
  // The third request carries the second answer's policy and time, since t2 arrived only in the
  // reply to it.
  EXPECT_EQ(requests[2]["report_policy"], Value(5));
  EXPECT_EQ(requests[2]["last_config_time"], Value("t1"));
  NSNotificationCenter::defaultCenter().removeObserver(&announced);

  // Neither service answers: nothing changes and nothing is announced.
  Settings::setOverride(kAnalyticsFallbackServiceURLSetting.name, kDeadService);
  MobClick::updateOnlineConfig();
  MobClickInternal::waitUntilIdle();
  EXPECT_EQ(announced.size(), 3u);
}

}  // namespace
}  // namespace lumra
