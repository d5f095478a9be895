/*
 * Tests ASIAuthenticationDialog through a fake challenge and the UIKit test driver. FakeChallenge
 * records the credentials the dialog sets and counts its retry and cancel calls; the fixture gives
 * each test a key window over a root view controller, portrait orientation and a virtual clock.
 * Tests present challenges through the static entry points, then inspect currentDialog and
 * queuedRequests, type into fields found by placeholder and tap buttons by their title. Dismissal
 * is animated, so the next queued dialog or the empty state appears only after finishDismissal
 * advances the clock past the transition and runs the loop. resetForTesting in both SetUp and
 * TearDown keeps shared dialog state from crossing tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ASIAuthenticationDialog.h"
#include "foundation/ASIHTTPRequest.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// A challenged request that records what the dialog tells it.
class FakeChallenge : public ASIAuthenticationChallenge {
 public:
  // realm is optional so a challenge without one can be built; needed is the value
  // authenticationNeeded reports, and the proxy tests pass 2 to get a proxy challenge.
  FakeChallenge(std::string url, std::optional<std::string> realm, std::string scheme = "Basic",
                int needed = 1)
      : url_(NSURL::URLWithString(url)),
        realm_(std::move(realm)),
        scheme_(std::move(scheme)),
        needed_(needed) {}

  int authenticationNeeded() const override { return needed_; }
  std::optional<NSURL> url() const override { return url_; }
  // Fixed for every fake, so the proxy test can find this host on screen.
  std::optional<std::string> proxyHost() const override { return "proxy.example"; }
  std::optional<std::string> authenticationRealm() const override { return realm_; }
  std::optional<std::string> authenticationScheme() const override { return scheme_; }
  // The proxy scheme is the same as the server scheme, so one scheme argument drives both kinds of
  // challenge.
  std::optional<std::string> proxyAuthenticationScheme() const override { return scheme_; }
  void setUsername(std::string v) override { username = std::move(v); }
  void setPassword(std::string v) override { password = std::move(v); }
  void setDomain(std::string v) override { domain = std::move(v); }
  void setProxyUsername(std::string v) override { proxyUsername = std::move(v); }
  void setProxyPassword(std::string v) override { proxyPassword = std::move(v); }
  void setProxyDomain(std::string v) override { proxyDomain = std::move(v); }
  // Counted rather than acted on, so a test can check the dialog retried or cancelled exactly
  // once.
  void retryUsingSuppliedCredentials() override { ++retries; }
  void cancelAuthentication() override { ++cancels; }

  // These stay nullopt unless the dialog sets them, which tells "never set" apart from "set to
  // empty".
  std::optional<std::string> username, password, domain;
  std::optional<std::string> proxyUsername, proxyPassword, proxyDomain;
  int retries = 0;
  int cancels = 0;

 private:
  // Parsed from the URL string given to the constructor.
  std::optional<NSURL> url_;
  std::optional<std::string> realm_;
  std::string scheme_;
  int needed_;
};

class ASIAuthenticationDialogTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    // Reset before the window is made, so the new window starts with no dialog on screen or
    // queued.
    ASIAuthenticationDialog::resetForTesting();
    // Portrait shows the prompt in the navigation bar; the orientation test changes it.
    UIDevice::currentDevice().setOrientation(UIDeviceOrientationPortrait);
    root = std::make_shared<UIViewController>();
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    ASIAuthenticationDialog::resetForTesting();
    test::UIKitTest::TearDown();
  }
  static std::shared_ptr<FakeChallenge> challenge(std::string url, std::string scheme = "Basic",
                                                  std::optional<std::string> realm = "Files",
                                                  int needed = 1) {
    return std::make_shared<FakeChallenge>(std::move(url), std::move(realm), std::move(scheme),
                                           needed);
  }
  // Lets the dismissal animation end, then runs the loop until `done` holds. The clock goes a
  // little past the end: sums of decimal fractions on it can fall a hair short.
  bool finishDismissal(const std::function<bool()>& done) {
    // Uses the clock member, so the transition end is reached without real waiting.
    clock.advance(UIViewController::kTransitionDuration + 1e-3);
    return test::runUntil(done);
  }
  // nullptr when no field has that placeholder, which is how the tests find out that Domain is
  // absent for Basic.
  static std::shared_ptr<UITextField> field(const char* placeholder) {
    for (const auto& f : Driver::findViewsOfType<UITextField>()) {
      if (f->placeholder == placeholder) return f;
    }
    return nullptr;
  }

  // Virtual time drives the dismissal animation, so finishDismissal decides when it ends.
  test::ScopedVirtualClock clock;
  std::shared_ptr<UIViewController> root;
  std::shared_ptr<UIWindow> window;
};

TEST_F(ASIAuthenticationDialogTest, OneDialogAnswersEveryRequestNeedingTheSameCredentials) {
  auto first = challenge("http://files.example:8080/a");
  auto second = challenge("http://files.example:8080/b");
  auto third = challenge("http://files.example:8080/c");
  for (const auto& request : {first, second, third}) {
    // Each present call returns true even when the request is only queued.
    EXPECT_TRUE(ASIAuthenticationDialog::presentAuthenticationDialogForChallenge(request));
  }
  // The first challenge is shown and the other two wait in the queue.
  EXPECT_EQ(ASIAuthenticationDialog::queuedRequests().size(), 2u);
  EXPECT_TRUE(Driver::findViewWithText("files.example"));
  EXPECT_TRUE(Driver::findViewWithText("Login to this secure server."));
  ASSERT_TRUE(field("User"));
  // The user field is focused when the dialog opens.
  EXPECT_TRUE(field("User")->isFirstResponder());
  EXPECT_TRUE(field("Password")->secureTextEntry);
  EXPECT_FALSE(field("Domain"));

  ASSERT_TRUE(Driver::type(field("User"), "ann"));
  ASSERT_TRUE(Driver::type(field("Password"), "s3cret"));
  ASSERT_TRUE(Driver::tapText("Login"));
  // A single Login sets the typed credentials on all three requests and retries each once.
  for (const auto& request : {first, second, third}) {
    EXPECT_EQ(request->username, "ann");
    EXPECT_EQ(request->password, "s3cret");
    EXPECT_EQ(request->domain, std::nullopt);
    EXPECT_EQ(request->retries, 1);
  }
  EXPECT_TRUE(ASIAuthenticationDialog::queuedRequests().empty());
  // The dialog leaves currentDialog only after its animated dismissal has run.
  ASSERT_TRUE(finishDismissal([] { return !ASIAuthenticationDialog::currentDialog(); }));
  test::runPendingWork();
  EXPECT_EQ(ASIAuthenticationDialog::currentDialog(), nullptr);
  EXPECT_FALSE(Driver::findViewWithText("Login"));
}

TEST_F(ASIAuthenticationDialogTest, ARequestForOtherCredentialsGetsTheNextDialog) {
  auto first = challenge("http://files.example/a");
  auto other = challenge("http://backup.example/a");
  ASIAuthenticationDialog::presentAuthenticationDialogForChallenge(first);
  ASIAuthenticationDialog::presentAuthenticationDialogForChallenge(other);
  ASSERT_TRUE(Driver::tapText("Cancel"));
  // Cancel cancels only the shown request; the one for other credentials is not cancelled.
  EXPECT_EQ(first->cancels, 1);
  EXPECT_EQ(other->cancels, 0);
  EXPECT_EQ(ASIAuthenticationDialog::queuedRequests().size(), 1u);

  // After dismissal, the queued request gets a dialog of its own.
  ASSERT_TRUE(finishDismissal([&] {
    auto dialog = ASIAuthenticationDialog::currentDialog();
    return dialog && dialog->request != first;
  }));
  auto next = ASIAuthenticationDialog::currentDialog();
  EXPECT_EQ(next->request, other);
  EXPECT_TRUE(Driver::findViewWithText("backup.example"));
  EXPECT_TRUE(ASIAuthenticationDialog::queuedRequests().empty());
}

TEST_F(ASIAuthenticationDialogTest, MatchingNeedsTheSameKindHostPortSchemeAndRealm) {
  auto shown = challenge("http://files.example:8080/a");
  ASIAuthenticationDialog::presentAuthenticationDialogForChallenge(shown);
  struct Case {
    const char* name;
    std::shared_ptr<FakeChallenge> request;
    bool matches;
  };
  // Each case differs from the shown challenge in exactly one respect: host, port, scheme, realm,
  // or server against proxy.
  const std::vector<Case> cases = {
      {"same", challenge("http://files.example:8080/z"), true},
      {"other host", challenge("http://mirror.example:8080/a"), false},
      {"other port", challenge("http://files.example:8081/a"), false},
      {"no port", challenge("http://files.example/a"), false},
      {"other scheme", challenge("https://files.example:8080/a"), false},
      {"other realm", challenge("http://files.example:8080/a", "Basic", "Photos"), false},
      {"no realm", challenge("http://files.example:8080/a", "Basic", std::nullopt), false},
      {"proxy", challenge("http://files.example:8080/a", "Basic", "Files", 2), false},
  };
  for (const Case& c : cases) {
    ASIAuthenticationDialog::presentAuthenticationDialogForChallenge(c.request);
  }
  // The list holds the matching queued requests and the shown one.
  auto matching = ASIAuthenticationDialog::currentDialog()->requestsRequiringTheseCredentials();
  for (const Case& c : cases) {
    EXPECT_EQ(std::find(matching.begin(), matching.end(), c.request) != matching.end(), c.matches)
        << c.name;
  }
  // The shown request comes last in the list.
  EXPECT_EQ(matching.back(), shown);
}

TEST_F(ASIAuthenticationDialogTest, FooterSaysWhetherThePasswordTravelsInTheClear) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* footer;
  };
  // Only Basic over plain http is sent in the clear; https, Digest and NTLM are reported as
  // secure.
  const std::vector<Case> cases = {
      {"http://files.example/", "Basic", "Password will be sent in the clear."},
      {"https://files.example/", "Basic", "Password will be sent securely."},
      {"http://files.example/", "Digest", "Password will be sent securely."},
      {"http://files.example/", "NTLM", "Password will be sent securely."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + c.scheme);
    // Reset for each case so every challenge gets its own dialog instead of joining the previous
    // one's queue.
    ASIAuthenticationDialog::resetForTesting();
    ASIAuthenticationDialog::presentAuthenticationDialogForChallenge(challenge(c.url, c.scheme));
    auto dialog = ASIAuthenticationDialog::currentDialog();
    UITableView& table = *dialog->tableView;
    // The footer is asked for on the last section, which is the second one for NTLM.
    const long last = dialog->numberOfSectionsInTableView(table) - 1;
    EXPECT_EQ(dialog->tableViewTitleForFooterInSection(table, last), c.footer);
    // Header and footer heights are 30 on a phone; the tablet test expects a 54 header.
    EXPECT_EQ(dialog->tableViewHeightForFooterInSection(table, last), 30);
    EXPECT_EQ(dialog->tableViewTitleForHeaderInSection(table, 0), "Files");
    EXPECT_EQ(dialog->tableViewHeightForHeaderInSection(table, 0), 30);
  }
}

TEST_F(ASIAuthenticationDialogTest, NTLMAsksForTheDomainAndSetsIt) {
  auto request = challenge("http://files.example/", "NTLM");
  ASIAuthenticationDialog::presentAuthenticationDialogForChallenge(request);
  auto dialog = ASIAuthenticationDialog::currentDialog();
  // The extra section holds a single row, the Domain field.
  EXPECT_EQ(dialog->tableView->numberOfSections(), 2);
  EXPECT_EQ(dialog->tableView->numberOfRowsInSection(1), 1);
  // Section 0 has no footer when a second section follows.
  EXPECT_EQ(dialog->tableViewTitleForFooterInSection(*dialog->tableView, 0), std::nullopt);
  ASSERT_TRUE(field("Domain"));
  Driver::type(field("User"), "ann");
  Driver::type(field("Domain"), "CORP");
  Driver::tapText("Login");
  EXPECT_EQ(request->domain, "CORP");
  // Empty fields give empty credentials.
  EXPECT_EQ(request->password, "");
}

TEST_F(ASIAuthenticationDialogTest, EmptyFieldsSendEmptyCredentials) {
  auto request = challenge("http://files.example/");
  ASIAuthenticationDialog::presentAuthenticationDialogForChallenge(request);
  // Login with nothing typed still sets credentials and retries.
  Driver::tapText("Login");
  EXPECT_EQ(request->username, "");
  EXPECT_EQ(request->password, "");
  EXPECT_EQ(request->retries, 1);
}

TEST_F(ASIAuthenticationDialogTest, AProxyChallengeAsksForTheProxyCredentials) {
  // needed 2 makes this a proxy challenge.
  auto request = challenge("http://files.example/", "Basic", "Files", 2);
  ASIAuthenticationDialog::presentAuthenticationDialogForChallenge(request);
  EXPECT_TRUE(Driver::findViewWithText("proxy.example"));
  EXPECT_TRUE(Driver::findViewWithText("Login to this secure proxy server."));
  Driver::type(field("User"), "gw");
  Driver::tapText("Login");
  EXPECT_EQ(request->proxyUsername, "gw");
  EXPECT_EQ(request->proxyPassword, "");
  // Only the proxy credentials are set; the server username stays unset.
  EXPECT_EQ(request->username, std::nullopt);
}

TEST_F(ASIAuthenticationDialogTest, PromptOnlyUprightAndTheTableMakesRoomForTheKeyboard) {
  // Face up is not upright, so the dialog opens without a prompt.
  UIDevice::currentDevice().setOrientation(UIDeviceOrientationFaceUp);
  ASIAuthenticationDialog::presentAuthenticationDialogForChallenge(challenge("http://a.example/"));
  auto dialog = ASIAuthenticationDialog::currentDialog();
  EXPECT_EQ(dialog->navigationBar()->topItem()->prompt, "");
  // A bar without a prompt is 44 high; with the prompt it is 74, and the table starts right below
  // it.
  EXPECT_EQ(dialog->navigationBar()->frame().size.height, 44);
  // Turning the phone upright brings the prompt back.
  UIDevice::currentDevice().setOrientation(UIDeviceOrientationPortrait);
  EXPECT_EQ(dialog->navigationBar()->topItem()->prompt, "Login to this secure server.");
  EXPECT_EQ(dialog->navigationBar()->frame().size.height, 74);
  EXPECT_EQ(dialog->tableView->frame().origin.y, 74);

  // A 216-high keyboard at the bottom of the 480-high window (264 + 216 = 480).
  Value::Dictionary frame{{"x", 0}, {"y", 264}, {"width", 320}, {"height", 216}};
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIKeyboardWillShowNotification, nullptr, {{UIKeyboardFrameEndUserInfoKey, Value(frame)}});
  // The table's bottom inset grows by the keyboard's height so the rows can scroll clear of it.
  EXPECT_EQ(dialog->tableView->contentInset.bottom, 216);
  EXPECT_EQ(dialog->tableView->scrollIndicatorInsets.bottom, 216);
}

TEST_F(ASIAuthenticationDialogTest, ATabletShowsAFormSheetWithATallerHeader) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  ASIAuthenticationDialog::presentAuthenticationDialogForChallenge(challenge("http://a.example/"));
  auto dialog = ASIAuthenticationDialog::currentDialog();
  EXPECT_EQ(dialog->modalPresentationStyle, UIModalPresentationFormSheet);
  EXPECT_EQ(dialog->tableViewHeightForHeaderInSection(*dialog->tableView, 0), 54);
}

TEST_F(ASIAuthenticationDialogTest, WithoutAWindowNobodyCanBeAsked) {
  // Removes every window, so the dialog has nowhere to appear.
  UIWindow::resetForTesting();
  auto request = challenge("http://files.example/");
  // false tells the caller nobody can be asked, and no dialog is kept.
  EXPECT_FALSE(ASIAuthenticationDialog::presentAuthenticationDialogForChallenge(request));
  EXPECT_EQ(ASIAuthenticationDialog::currentDialog(), nullptr);
}

TEST_F(ASIAuthenticationDialogTest, CancelFailsARealRequestWithTheAuthenticationError) {
  auto request = ASIHTTPRequest::requestWithURL(NSURL::URLWithString("http://127.0.0.1:9/"));
  // A real request, presented directly rather than through a challenge object.
  ASSERT_TRUE(ASIAuthenticationDialog::presentAuthenticationDialogForRequest(request));
  Driver::type(field("User"), "ann");
  ASSERT_TRUE(Driver::tapText("Cancel"));
  // The request's error is set asynchronously, so the loop runs until it appears.
  ASSERT_TRUE(test::runUntil([&] { return request->error() != nullptr; }));
  EXPECT_EQ(request->error()->code, ASIAuthenticationErrorType);
  // What was typed before Cancel is not set on the request.
  EXPECT_EQ(request->username, std::nullopt);
}

}  // namespace
}  // namespace lumra
