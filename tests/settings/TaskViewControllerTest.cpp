#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "foundation/LumraEncode.h"
#include "platform/Foundation/NSURL.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UIWebView.h"
#include "settings/MoreScreen.h"
#include "settings/TaskViewController.h"
#include "tests/settings/SettingsTestSupport.h"

namespace lumra::test {
namespace {

// requestURLFor adds token=<percent-encoded token> to the query only for https links whose host is
// in the list. It appends with & when a query exists and places the token before any fragment.
// Host matching ignores letter case. A host that merely starts with a listed host, or a listed URL
// inside another link's query, does not count. Every other link comes back unchanged.
TEST(TaskPageURLTest, TokenGoesOnlyToHttpsPagesOfTheServiceHosts) {
  // The space after the comma shows that list entries are trimmed, since tasks.lumra.example still
  // matches.
  Settings::setOverride(kServiceHostsSetting.name, "lumra.example, tasks.lumra.example");
  struct Case {
    const char* link;
    const char* token;
    const char* expected;
  };
  // Every reserved character in the token is encoded, with space as %20 rather than +: a+b/c=d&e
  // f% becomes a%2Bb%2Fc%3Dd%26e%20f%25.
  const Case cases[] = {
      {"https://lumra.example/task", "T1", "https://lumra.example/task?token=T1"},
      {"https://lumra.example/task?from=banner", "T1",
       "https://lumra.example/task?from=banner&token=T1"},
      {"https://Tasks.Lumra.Example/t", "T1", "https://Tasks.Lumra.Example/t?token=T1"},
      // The token stays in the query, where the server reads it, not in the fragment.
      {"https://lumra.example/t?a=1#top", "T1", "https://lumra.example/t?a=1&token=T1#top"},
      {"https://lumra.example/t", "a+b/c=d&e f%",
       "https://lumra.example/t?token=a%2Bb%2Fc%3Dd%26e%20f%25"},
      // Anything else gets the link as it is.
      {"http://lumra.example/task", "T1", "http://lumra.example/task"},
      {"https://evil.example/task?x=1", "T1", "https://evil.example/task?x=1"},
      {"https://lumra.example.evil.example/", "T1", "https://lumra.example.evil.example/"},
      {"https://evil.example/?u=https://lumra.example/", "T1",
       "https://evil.example/?u=https://lumra.example/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(TaskViewController::requestURLFor(c.link, std::string(c.token)), c.expected);
  }
  // With no token, even a service page's link is returned as it is.
  EXPECT_EQ(TaskViewController::requestURLFor("https://lumra.example/t", std::nullopt),
            "https://lumra.example/t");

  // Without the setting, the disk API base's host is the service's.
  Settings::clearOverride(kServiceHostsSetting.name);
  // Only the host is taken from the API base, so the port 8443 and the trailing slash play no
  // part, and the bare lumra.example stops counting as a service host.
  Settings::setOverride(kDiskApiBaseSetting.name, "https://api.lumra.example:8443/");
  EXPECT_TRUE(TaskViewController::isServiceURL("https://api.lumra.example/t"));
  EXPECT_FALSE(TaskViewController::isServiceURL("https://lumra.example/t"));
  // This test has no fixture to undo its overrides, so it clears all of them for the tests after
  // it.
  Settings::clearOverrides();
}

// Counts quota refreshes, so a test can check that a finished task makes the More screen refresh
// once.
class RecordingMoreScreen : public MoreScreen {
 public:
  void refreshQuota() override { ++quotaRefreshes; }
  int quotaRefreshes = 0;
};

// Counts the sign-ins the page starts.
class CountingTaskPage : public TaskViewController {
 public:
  // Counts each sign-in start the page is told of, and does not call the base version.
  void engineDidStartLogIn(LumraEngine&) override { ++signIns; }
  int signIns = 0;
};

// The task page presented over a root screen, the main tab bar holding a service link; the web
// view's loads end only when the test says so.
class TaskViewControllerTest : public SignedInSettingsTest {
 protected:
  void SetUp() override {
    SignedInSettingsTest::SetUp();
    // With manual loads, a load stays pending, so the title and refresh button can be checked
    // mid-load.
    Settings::setOverride(kWebViewManualLoads.name, "1");
    // The shell builds its requester through this hook, and every fake shares taskCalls, so
    // closing and task-finish requests are counted in one place.
    ShellServices::shared().makeTaskInfoRequester = [this](MainViewController&) {
      return std::make_unique<FakeTaskInfoRequester>(taskCalls);
    };
    shell = std::make_shared<MainViewController>();
    AppDelegate::sharedAppDelegate().mainViewController = shell;
    // Calling tableView() creates the table view before open() passes its raw pointer to the page.
    table = std::make_shared<CountingList>();
    table->tableView();
  }
  void TearDown() override {
    // The presenter and page are released before the shell they read linkURL from, and before the
    // base teardown.
    root.reset();
    page.reset();
    AppDelegate::sharedAppDelegate().mainViewController.reset();
    shell.reset();
    SignedInSettingsTest::TearDown();
  }

  // Each call builds a new page, so signIns starts at zero. The page keeps raw pointers to the
  // table view and to more, both owned by the fixture.
  void open(const std::string& link) {
    shell->linkURL = link;
    page = std::make_shared<CountingTaskPage>();
    page->setTableView(table->tableView().get());
    page->setMoreViewController(&more);
    root = std::make_shared<UIViewController>();
    showInWindow(root, CGRectMake(0, 0, 320, 480));
    root->presentViewController(std::make_shared<UINavigationController>(page), false);
    // Running pending work here lets the page start its first load before open returns.
    runPendingWork();
  }
  UIWebView& web() { return page->webView(); }
  UIBarButtonItem& refreshButton() { return *page->navigationItem()->rightBarButtonItem; }
  // Simulates a clicked link and returns whether the web view lets the navigation go ahead; false
  // means the page kept it.
  bool follow(const std::string& link) {
    return web().simulateNavigation(*NSURL::URLWithString(link),
                                    UIWebViewNavigationTypeLinkClicked);
  }
  std::string servicePage() { return service.httpsUrl("/task/page?from=banner"); }
  // Appends with &, so this fits only links that already have a query, such as servicePage(). It
  // reads the current token at call time, so after a new sign-in it gives the new token.
  std::string withToken(const std::string& link) {
    return link + "&token=" +
           LumraEncode::URLEncodedString(AppDelegate::sharedAppDelegate().accessToken().value());
  }

  std::vector<Value::Dictionary> taskCalls;
  std::shared_ptr<MainViewController> shell;
  std::shared_ptr<CountingList> table;
  RecordingMoreScreen more;
  std::shared_ptr<UIViewController> root;
  std::shared_ptr<CountingTaskPage> page;
};

// The first request carries the token and a 20-second timeout. Until the load ends, the title
// shows Loading... and refresh is disabled.
TEST_F(TaskViewControllerTest, TitleAndRefreshFollowTheLoads) {
  open(servicePage());
  ASSERT_TRUE(web().lastURLRequest());
  EXPECT_EQ(web().lastURLRequest()->URL.absoluteString(), withToken(servicePage()));
  EXPECT_EQ(web().lastURLRequest()->timeoutInterval, 20);
  EXPECT_EQ(page->title(), "Loading...");
  EXPECT_FALSE(refreshButton().enabled);

  // A refresh while the page loads leaves that load alone.
  const std::size_t loads = web().loadedRequests().size();
  page->refresh();
  EXPECT_EQ(web().loadedRequests().size(), loads);
  EXPECT_TRUE(web().isLoading());

  // The title comes from document.title through JavaScript, so the answer must be set before the
  // load finishes.
  web().setJavaScriptAnswer("document.title", "每日任务");
  web().simulateFinishLoad();
  EXPECT_EQ(page->title(), "每日任务");
  EXPECT_TRUE(refreshButton().enabled);

  // Once the load has ended, refresh makes exactly one new request with the token, and the page
  // returns to its loading state.
  ASSERT_TRUE(refreshButton().sendAction());
  EXPECT_EQ(web().loadedRequests().size(), loads + 1);
  EXPECT_EQ(web().loadedRequests().back(), withToken(servicePage()));
  EXPECT_EQ(page->title(), "Loading...");
  EXPECT_FALSE(refreshButton().enabled);
}

// With no link, startLoading loads nothing and leaves isLoading false.
TEST_F(TaskViewControllerTest, APullWithoutALinkPutsTheHeaderBack) {
  open(servicePage());
  web().simulateFinishLoad();
  const std::size_t loads = web().loadedRequests().size();
  shell->linkURL.reset();
  page->startLoading();
  EXPECT_FALSE(page->isLoading);
  EXPECT_EQ(web().loadedRequests().size(), loads);
}

// The close button asks once for new task information and then dismisses the page; the dismissal
// ends on a later run-loop turn, hence runUntil.
TEST_F(TaskViewControllerTest, ClosingAlwaysAsksForNewTaskInformation) {
  open(servicePage());
  ASSERT_TRUE(page->navigationItem()->leftBarButtonItem);
  EXPECT_EQ(page->navigationItem()->leftBarButtonItem->title, "关闭");
  ASSERT_TRUE(page->navigationItem()->leftBarButtonItem->sendAction());
  EXPECT_EQ(taskCalls.size(), 1u);
  ASSERT_TRUE(runUntil([&] { return root->presentedViewController() == nullptr; }));
}

// taskFinish acts only while the shown page is the service's own https page. It then makes one
// task request, one quota refresh and table row queries. After navigating elsewhere, or from an
// http link, nothing happens, and invalidToken starts no sign-in either.
TEST_F(TaskViewControllerTest, TaskFinishOnlyFromTheServicesOwnPage) {
  struct Case {
    const char* name;
    bool httpLink;            // the banner's link is plain http on the service's host
    const char* navigatedTo;  // the page went on to another page first
    bool calls;
  };
  const Case cases[] = {
      {"own page", false, nullptr, true},
      {"navigated away", false, "https://evil.example/", false},
      {"http link", true, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    taskCalls.clear();
    more.quotaRefreshes = 0;
    table->rowQueries = 0;
    std::string link = servicePage();
    // Replacing the first five characters turns the https scheme into http and keeps the rest of
    // the link.
    if (c.httpLink) link.replace(0, 5, "http");
    // From the second case on, the previous page is dismissed so open() presents onto a free root.
    if (page) root->dismissViewControllerAnimated(false);
    open(link);
    // Only the service's https page is given the token.
    EXPECT_EQ(web().loadedRequests().back(), c.httpLink ? link : withToken(link));
    web().simulateFinishLoad();
    if (c.navigatedTo) {
      ASSERT_TRUE(follow(c.navigatedTo));
    }

    // Native links are never let through to the web view, whether or not the page acts on them.
    EXPECT_FALSE(follow("native://task/taskFinish?id=7"));
    EXPECT_EQ(taskCalls.size(), c.calls ? 1u : 0u);
    EXPECT_EQ(more.quotaRefreshes, c.calls ? 1 : 0);
    EXPECT_EQ(table->rowQueries > 0, c.calls);
    if (!c.calls) {
      EXPECT_FALSE(follow("native://task/invalidToken"));
      EXPECT_EQ(page->signIns, 0);
    }
  }
}

// The first invalidToken of a visit starts one sign-in, and the page reloads with the new token
// once it ends. Further invalidToken links in that visit are ignored until the user refreshes.
TEST_F(TaskViewControllerTest, InvalidTokenSignsInOncePerVisitAndReloadsWithTheNewToken) {
  open(servicePage());
  web().simulateFinishLoad();
  const std::string oldToken = AppDelegate::sharedAppDelegate().accessToken().value();
  const std::size_t loads = web().loadedRequests().size();

  EXPECT_FALSE(follow("native://task/invalidToken"));
  EXPECT_EQ(page->signIns, 1);
  // The sign-in runs asynchronously; the reload arrives only after it, which is why the test waits
  // up to 30 s.
  ASSERT_TRUE(runUntil([&] { return web().loadedRequests().size() == loads + 1; }, 30));
  EXPECT_NE(AppDelegate::sharedAppDelegate().accessToken().value(), oldToken);
  EXPECT_EQ(web().loadedRequests().back(), withToken(servicePage()));

  // The reloaded page still rejects the token: no second sign-in, so no endless round.
  web().simulateFinishLoad();
  EXPECT_FALSE(follow("native://task/invalidToken"));
  EXPECT_EQ(page->signIns, 1);

  // A refresh by the user is a new visit.
  ASSERT_TRUE(refreshButton().sendAction());
  web().simulateFinishLoad();
  EXPECT_FALSE(follow("native://task/invalidToken"));
  EXPECT_EQ(page->signIns, 2);
}

// A failed load loads a local error.html with the same 20-second timeout and enables refresh. A
// failure of that error page loads nothing more, and refresh from it goes back to the tokened task
// page.
TEST_F(TaskViewControllerTest, AFailedLoadShowsTheErrorPageOnce) {
  open(servicePage());
  const std::size_t loads = web().loadedRequests().size();
  web().simulateFailLoad(Error("NSURLErrorDomain", -1001));
  ASSERT_EQ(web().loadedRequests().size(), loads + 1);
  std::optional<NSURL> errorPage = NSURL::URLWithString(web().loadedRequests().back());
  ASSERT_TRUE(errorPage && errorPage->isFileURL());
  EXPECT_EQ(errorPage->lastPathComponent(), "error.html");
  EXPECT_EQ(web().lastURLRequest()->timeoutInterval, 20);
  EXPECT_TRUE(refreshButton().enabled);

  // The error page failing too is where it ends.
  web().simulateFailLoad(Error("WebKitErrorDomain", 102));
  EXPECT_EQ(web().loadedRequests().size(), loads + 1);
  EXPECT_TRUE(refreshButton().enabled);

  // From the error page, refresh goes back to the task page.
  ASSERT_TRUE(refreshButton().sendAction());
  EXPECT_EQ(web().loadedRequests().back(), withToken(servicePage()));
}

// A cancelled load, code -999 here, is not treated as a failure, yet it still leaves refresh
// enabled.
TEST_F(TaskViewControllerTest, ACancelledLoadShowsNoErrorPage) {
  open(servicePage());
  const std::size_t loads = web().loadedRequests().size();
  web().simulateFailLoad(Error("NSURLErrorDomain", -999));
  EXPECT_EQ(web().loadedRequests().size(), loads);
  EXPECT_TRUE(refreshButton().enabled);
}

}  // namespace
}  // namespace lumra::test
