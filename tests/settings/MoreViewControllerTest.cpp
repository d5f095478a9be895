/*
 * Tests the More tab controller against an in-process dev service on a virtual clock. The fixture
 * installs a fake task-info requester, a main shell whose taskURL and taskComplete steer the
 * banner, and a counting subclass of the controller; show() then puts that controller in a
 * navigation stack inside a window so it appears and starts its own requests. Some tests drive it
 * through the UI driver, others call its engine delegate methods directly with made-up answers.
 * MoreViewController::resetForTesting runs before and after each test, around the signed-in base
 * setup and teardown.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/MBProgressHUD.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "core/UserData.h"
#include "devservice/DevPictures.h"
#include "foundation/FMDB/FMDatabase.h"
#include "foundation/Hash.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UITabBarController.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"
#include "settings/MoreViewController.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/support/ScreenDumpCheck.h"

namespace lumra::test {
namespace {

// Counts the check-in state calls (API 17) the screen starts.
class CountingMoreViewController : public MoreViewController {
 public:
  // Counts before handing on to the base class, so the base handling is unchanged; the count rises
  // only if the engine's apiName already names the state call when the request starts.
  void engineDidStartRequest(LumraEngine& engine) override {
    if (engine.apiName == LumraApiCheckinCheckinInfo) ++checkInInfoCalls;
    MoreViewController::engineDidStartRequest(engine);
  }
  // Starts at zero for each new screen, so tests that replace `screen` also restart the count.
  int checkInInfoCalls = 0;
};

// The More tab against the in-process devservice, the main tab bar holding the banner's
// addresses, on a virtual clock (so that "today" can pass).
class MoreViewControllerTest : public SignedInSettingsTest {
 protected:
  // The shell is made the app delegate's main view controller before the screen is created;
  // taskComplete starts false because a finished task removes the banner header.
  void SetUp() override {
    SignedInSettingsTest::SetUp();
    MoreViewController::resetForTesting();
    // Each task call the controller makes through the shell is recorded into taskCalls by the fake
    // requester.
    ShellServices::shared().makeTaskInfoRequester = [this](MainViewController&) {
      return std::make_unique<FakeTaskInfoRequester>(taskCalls);
    };
    shell = std::make_shared<MainViewController>();
    shell->taskComplete = false;
    AppDelegate::sharedAppDelegate().mainViewController = shell;
    screen = std::make_shared<CountingMoreViewController>();
  }
  // Releases in reverse order of creation: the stack holding the screen, the screen, the
  // delegate's reference, then the fixture's own shell, before the signed-in base tears down.
  void TearDown() override {
    stack.reset();
    screen.reset();
    AppDelegate::sharedAppDelegate().mainViewController.reset();
    shell.reset();
    MoreViewController::resetForTesting();
    SignedInSettingsTest::TearDown();
  }

  // The tab on screen, in its navigation stack: it appears and asks its calls.
  void show() {
    stack = std::make_shared<UINavigationController>(screen);
    showInWindow(stack, CGRectMake(0, 0, 320, 480));
  }
  MoreTableHeaderView& header() { return *screen->headerView; }
  std::string title() { return header().checkInButtonTitle(); }
  // "(none)" stands for no HUD, so case tables can compare one string whether or not a panel was
  // made.
  std::string panel() { return screen->hud ? screen->hud->labelText() : "(none)"; }
  // The header's spinner stopping is taken as the sign that the pending check-in request got its
  // answer; waits up to 30 on the virtual clock.
  bool answered() {
    return runUntil([this] { return !header().indicator->isAnimating(); }, 30);
  }

  // Lives for the whole fixture so every test runs on virtual time; advancing it is how a test
  // moves MoreViewController::today() to a new day.
  ScopedVirtualClock clock;
  std::vector<Value::Dictionary> taskCalls;
  std::shared_ptr<MainViewController> shell;
  std::shared_ptr<CountingMoreViewController> screen;
  std::shared_ptr<UINavigationController> stack;
};

// A plain client-side failure that carries only its code, such as 2 or 101 in the tables below.
Error clientError(long code) { return Error("LumraErrorDomain", code); }
// A server failure: code 100 with err_code and err_msg in its user info, which is where the
// server's own code and message travel; the default message fills cases where the text is not
// checked.
Error serverError(long errCode, const std::string& message = "服务器说不") {
  return Error("LumraErrorDomain", 100,
               Value::Dictionary{{"err_code", Value(errCode)}, {"err_msg", Value(message)}});
}

// Feeds answers straight into the delegate methods, so each case checks one answer without any
// network round trip.
TEST_F(MoreViewControllerTest, CheckInAnswersSetTheButtonAndThePanel) {
  // Loaded and showing, but not appeared: no call of its own gets in the way.
  screen->view();
  // Marks the tab as showing, which the next test shows is needed for panels to appear at all.
  screen->viewWillAppear(false);
  struct Case {
    int api;
    std::optional<Value> result;  // else `error`
    Error error;
    const char* title;  // "start" = unchanged
    bool enabled;
    const char* panel;
    // Compared only when a HUD exists; cases without a panel leave it empty.
    const char* details = "";
  };
  // For example, API 18 with data [20, 4] yields the success panel whose details are built from 20
  // and 4, while data "20" that is not an array leaves the title at "start", so that answer is
  // ignored.
  const Case cases[] = {
      {17, Value{{"data", Value(0)}}, {}, "每日签到涨空间", true, "(none)"},
      {17, Value{{"data", Value(1)}}, {}, "今日已签到", false, "(none)"},
      {17, std::nullopt, clientError(2), "获取签到信息失败", false, "网络未连接"},
      {17, std::nullopt, serverError(5), "start", true, "(none)"},
      {18,
       Value{{"data", Value(Value::Array{Value(20), Value(4)})}},
       {},
       "发Murmo，赢取更多空间",
       true,
       "签到成功",
       "签到成功！您已获取20MLumra空间，好运指数4星!"},
      {18, Value{{"data", Value("20")}}, {}, "start", true, "(none)"},
      {18, std::nullopt, clientError(101), "签到失败", false, "网络未连接"},
      {18, std::nullopt, serverError(1, "今天签过了"), "今日已签到", false, "今天签过了"},
      {18, std::nullopt, serverError(-1, "稍后再试"), "每日签到涨空间", true, "稍后再试"},
      {18, std::nullopt, serverError(7), "start", true, "(none)"},
      {19,
       Value{{"err_code", Value(0)}, {"data", Value(10)}},
       {},
       "今日已签到",
       false,
       "发送Murmo成功",
       "Murmo发送成功,您又增加了10M空间!"},
      {19, Value{{"err_code", Value(0)}, {"data", Value("ten")}}, {}, "start", true, "(none)"},
      {19, std::nullopt, serverError(1), "今日已签到", true, "(none)"},
      {19, std::nullopt, serverError(2), "发Murmo，赢取更多空间", true, "发Murmo赢空间",
       "Murmo发送失败！"},
      {19, std::nullopt, clientError(2), "发送Murmo失败", false, "网络未连接"},
  };
  // One engine serves every case; only its apiName changes, which is what selects the branch
  // taken.
  LumraEngine& engine = *screen->checkInEngine;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.api) + " -> " + c.title);
    // Each iteration restores the sentinel title, a running spinner, no HUD and a clear checkFlag,
    // so no case sees the effects of the one before.
    header().updateCheckInButtonTitle("start");
    header().startActivityIndicator();
    screen->hud.reset();
    screen->checkFlag = false;
    engine.apiName = c.api;
    if (c.result) {
      screen->engineRequestDidSucceedWithResult(engine, *c.result);
    } else {
      screen->engineRequestDidFailWithError(engine, c.error);
    }
    EXPECT_EQ(title(), c.title);
    EXPECT_EQ(header().signButton->enabled, c.enabled);
    EXPECT_FALSE(header().indicator->isAnimating());
    EXPECT_EQ(panel(), c.panel);
    if (screen->hud) {
      EXPECT_EQ(screen->hud->detailsLabelText(), c.details);
    }
    // Only a done check-in known from API 17 keeps the state call from being asked again.
    EXPECT_EQ(screen->checkFlag, c.api == 17 && c.result && title() == std::string("今日已签到"));
  }
}

// Checks the quota call's failures: the space label changes whether or not the tab shows, but a
// panel only while it shows.
TEST_F(MoreViewControllerTest, FailuresChangeLabelsAlwaysButShowPanelsOnlyWhileTheTabShows) {
  screen->view();
  LumraEngine& quota = *screen->getQuotaEngine;
  quota.apiName = LumraApiFileGetQuota;
  // Before viewWillAppear the tab does not count as showing, so this client failure sets the label
  // but no panel.
  screen->engineRequestDidFailWithError(quota, clientError(2));
  EXPECT_EQ(header().spaceLabel->text, "空间加载失败");
  EXPECT_EQ(panel(), "(none)");

  screen->viewWillAppear(false);
  EXPECT_TRUE(MoreViewController::isMoreShowing());
  header().updateSpaceLabel("");
  screen->engineRequestDidFailWithError(quota, clientError(101));
  EXPECT_EQ(header().spaceLabel->text, "空间加载失败");
  EXPECT_EQ(panel(), "网络未连接");
  // A server error of the quota call changes nothing.
  screen->hud.reset();
  header().updateSpaceLabel("");
  screen->engineRequestDidFailWithError(quota, serverError(3));
  EXPECT_EQ(header().spaceLabel->text, "");
  EXPECT_EQ(panel(), "(none)");

  // Disappearing clears the showing state that viewWillAppear set.
  screen->viewDidDisappear(false);
  EXPECT_FALSE(MoreViewController::isMoreShowing());
}

// Runs the whole check-in flow against the dev service, then moves the virtual clock to show when
// the state call is repeated.
TEST_F(MoreViewControllerTest, ChecksInPostsAndAsksTheStateAgainOnlyOnANewDay) {
  show();
  // The first appearance asks the state once; the fresh account has not checked in.
  ASSERT_TRUE(answered());
  EXPECT_EQ(screen->checkInInfoCalls, 1);
  EXPECT_EQ(title(), "每日签到涨空间");
  // The quota answer fills the space label in a used-of-total form.
  ASSERT_TRUE(runUntil([this] { return header().spaceLabel->text.starts_with("已用 "); }, 30))
      << header().spaceLabel->text;
  EXPECT_NE(header().spaceLabel->text.find("，共 "), std::string::npos);
  // The profile's name replaces the account name.
  ASSERT_TRUE(runUntil([this] { return screen->imageDown; }, 30));
  EXPECT_EQ(header().countLabel->text, "demo");

  // The first tap checks in; the button's title then changes to the post prompt, so the second tap
  // posts a status instead.
  ASSERT_TRUE(Driver::tap(header().signButton));
  ASSERT_TRUE(answered());
  EXPECT_EQ(title(), "发Murmo，赢取更多空间");
  EXPECT_EQ(panel(), "签到成功");
  ASSERT_TRUE(Driver::tap(header().signButton));
  ASSERT_TRUE(answered());
  EXPECT_EQ(title(), "今日已签到");
  EXPECT_FALSE(header().signButton->enabled);
  // The dev service's disk records the account's statuses; exactly one post carries the 20 and the
  // 4 from the check-in answer.
  const std::vector<std::string> posted = disk->statuses("10001");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(posted[0].starts_with("我今天在#Lumra签到#获得了20M免费空间,好运指数4颗星"))
      << posted[0];

  // Coming back the same day asks once more, which finds the check-in done; after that, not.
  screen->viewDidAppearTodo();
  ASSERT_TRUE(answered());
  EXPECT_EQ(screen->checkInInfoCalls, 2);
  EXPECT_TRUE(screen->checkFlag);
  EXPECT_EQ(title(), "今日已签到");
  screen->viewDidAppearTodo();
  // One hour later is still the same day, so no further state call is made.
  clock.advance(3600);
  screen->viewDidAppearTodo();
  EXPECT_EQ(screen->checkInInfoCalls, 2);

  // After midnight the day is new: asked again, and the check-in is open again.
  const std::string before = MoreViewController::today();
  // A full 24 hours guarantees a different day whatever time the clock started at.
  clock.advance(24 * 3600);
  ASSERT_NE(MoreViewController::today(), before);
  screen->viewDidAppearTodo();
  // The count rises as soon as viewDidAppearTodo returns, before the answer arrives.
  EXPECT_EQ(screen->checkInInfoCalls, 3);
  ASSERT_TRUE(answered());
  EXPECT_EQ(title(), "每日签到涨空间");
  EXPECT_TRUE(header().signButton->enabled);
}

// Covers the banner fetch: only a real image sent as an image type with a plain body is shown and
// cached, keyed by the MD5 of its URL.
TEST_F(MoreViewControllerTest, BannerIsTakenOnlyFromASizedPictureAndCachedOnlyWhenItHasASize) {
  // Decodes a shared block JPEG of the given size and re-encodes it as PNG, so the body is a real
  // 600 by 200 picture.
  auto png = [](std::size_t width, std::size_t height) {
    auto image = UIImageContents::imageWithData(DevPictures::sharedBlockJPEG(width, height, 1));
    return UIImagePNGRepresentation(*image).value();
  };
  const Data picture = png(600, 200);
  service.handle("GET", "/banner/png", [&](const DevRequest&, DevResponse& response) {
    response.setHeader("Content-Type", "image/png");
    response.setBody(picture);
  });
  service.handle("GET", "/banner/html", [&](const DevRequest&, DevResponse& response) {
    response.setHeader("Content-Type", "text/html");
    response.setBody(picture);
  });
  service.handle("GET", "/banner/chunked", [&](const DevRequest&, DevResponse& response) {
    response.setHeader("Content-Type", "image/png");
    response.setChunkedBody({picture});
  });
  service.handle("GET", "/banner/broken", [](const DevRequest&, DevResponse& response) {
    response.setHeader("Content-Type", "image/png");
    response.setBody(std::string_view("no picture at all"));
  });
  struct Case {
    const char* path;
    bool shown;
  };
  // The good route comes last; the final part then proves that it was fetched only once.
  for (const Case& c : {Case{"/banner/html", false}, Case{"/banner/chunked", false},
                        Case{"/banner/broken", false}, Case{"/banner/png", true}}) {
    SCOPED_TRACE(c.path);
    const std::string url = service.httpsUrl(c.path);
    shell->taskURL = url;
    // A new screen per case so each one fetches its own URL on appearing.
    screen = std::make_shared<CountingMoreViewController>();
    show();
    ASSERT_TRUE(service.waitUntil([&] { return service.requestsServed(c.path) == 1; }, 30));
    if (c.shown) {
      ASSERT_TRUE(runUntil([this] { return screen->adImage != nullptr; }, 30));
    } else {
      // A rejected picture leaves nothing to wait for, so half a second gives a wrong result time
      // to show up.
      runUntil([] { return false; }, 0.5);
    }
    // Flushes pending cache writes so the lookup below sees what the screen stored.
    CacheModel::cacheModel().flush();
    const bool cached =
        CacheModel::cacheModel()
            .getCacheFromKey(Hash::md5WithString(url), MoreViewController::kBannerCacheService)
            .has_value();
    EXPECT_EQ(cached, c.shown);
    UITableView& table = *screen->tableView();
    std::optional<CGFloat> height = screen->tableViewHeightForHeaderInSection(table, 0);
    EXPECT_EQ(height.has_value(), c.shown);
    if (c.shown) {
      // The banner view's own height: 300 x 200 / 600 + 20.
      EXPECT_EQ(*height, 120);
      EXPECT_EQ(screen->tableViewViewForHeaderInSection(table, 0)->frame().size.height, 120);
    }
  }
  // A finished task takes the banner away; the next appearance takes the picture from the cache.
  shell->taskComplete = true;
  EXPECT_FALSE(screen->tableViewHeightForHeaderInSection(*screen->tableView(), 0));
  shell->taskComplete = false;
  screen = std::make_shared<CountingMoreViewController>();
  show();
  EXPECT_TRUE(screen->adImage);
  // Still one request to the picture route, so the new screen took the picture from the cache.
  EXPECT_EQ(service.requestsServed("/banner/png"), 1u);
  // Only http and https URLs are fetchable, and the scheme is matched without regard to case.
  EXPECT_FALSE(MoreViewController::isFetchableURL("file:///etc/passwd"));
  EXPECT_FALSE(MoreViewController::isFetchableURL("ftp://lumra.example/a.png"));
  EXPECT_TRUE(MoreViewController::isFetchableURL("HTTP://lumra.example/a.png"));
}

// The table has 4 sections; section 0 holds the 4 rows used here and section 3 holds none.
TEST_F(MoreViewControllerTest, RowsShowTheLockStateAndOpenTheirScreens) {
  show();
  UITableView& table = *screen->tableView();
  EXPECT_EQ(table.numberOfSections(), 4);
  EXPECT_EQ(table.numberOfRowsInSection(0), 4);
  EXPECT_EQ(table.numberOfRowsInSection(3), 0);
  auto cell = [&](long section, long row) {
    return screen->tableViewCellForRowAtIndexPath(
        table, NSIndexPath::indexPathForRowInSection(row, section));
  };
  EXPECT_EQ(cell(0, 2)->detailTextLabel()->text, "关闭");
  EXPECT_FALSE(screen->navigationItem()->rightBarButtonItem->enabled);
  // The cell built after the change shows the new state, so the flag is read each time a cell is
  // built.
  AppDelegate::sharedAppDelegate().hasPasscode = true;
  EXPECT_EQ(cell(0, 2)->detailTextLabel()->text, "打开");
  EXPECT_TRUE(screen->navigationItem()->rightBarButtonItem->enabled);

  // Without the Wi-Fi transfer, its row opens the placeholder; with it, the slot has the stack.
  ASSERT_TRUE(Driver::selectRow(screen->tableView(), NSIndexPath::indexPathForRowInSection(1, 0)));
  // Lets the push finish so the top of the stack is the opened screen.
  runPendingWork();
  EXPECT_EQ(stack->topViewController()->title(), "在WiFi中传文件");
  stack->popToRootViewControllerAnimated(false);
  runPendingWork();
  UINavigationController* entered = nullptr;
  // With the hook set, selecting the row hands over the screen's own stack instead of pushing the
  // fallback screen.
  ShellServices::shared().enterWIFITransfer = [&](UINavigationController& navigation) {
    entered = &navigation;
  };
  ASSERT_TRUE(Driver::selectRow(screen->tableView(), NSIndexPath::indexPathForRowInSection(1, 0)));
  EXPECT_EQ(entered, stack.get());

  // The rating row opens the store's review page.
  ASSERT_TRUE(Driver::selectRow(screen->tableView(), NSIndexPath::indexPathForRowInSection(1, 1)));
  ASSERT_FALSE(UIApplication::sharedApplication().openedURLs().empty());
  EXPECT_EQ(UIApplication::sharedApplication().openedURLs().back(),
            Settings::value(kStoreReviewURLSetting));

  // The contacts row takes the tab off screen for the panels' sake.
  ASSERT_TRUE(Driver::selectRow(screen->tableView(), NSIndexPath::indexPathForRowInSection(0, 0)));
  EXPECT_FALSE(MoreViewController::isMoreShowing());
}

// Sets up one file on record in the favourites table and one that is not, each with a cached copy
// in a folder named by its SHA-1.
TEST_F(MoreViewControllerTest, ClearingTheCacheKeepsTheCopyOfEveryFileTheFavouritesTableHolds) {
  const std::string starred(40, 'a'), other(40, 'b');
  {
    std::shared_ptr<FMDatabase> db = UserData::openDatabase();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->executeUpdate(UserData::kFavoritesTableCreate));
    ASSERT_TRUE(db->executeUpdate(UserData::kFavoritesSHA1IndexCreate));
    ASSERT_TRUE(db->executeUpdate(
        "INSERT INTO file_info (fid, name, dir_id, ctime, ltime, size, length, type, md5, sha1, "
        "uid) VALUES (7, 'Plan.txt', 0, 0, 0, '1B', 1, 'txt', '', ?, 10001)",
        starred));
  }
  const std::string files = *UserData::folderPath() + "/cache/files/";
  for (const std::string& sha1 : {starred, other}) {
    std::filesystem::create_directories(files + sha1);
    std::ofstream(files + sha1 + "/copy.txt") << "x";
  }
  show();
  // Row 3 of section 0 asks for confirmation first; button 1 confirms.
  ASSERT_TRUE(Driver::selectRow(screen->tableView(), NSIndexPath::indexPathForRowInSection(3, 0)));
  std::vector<std::shared_ptr<UIAlertView>> alerts = UIAlertView::visibleAlertViews();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->message, "确定要清除缓存吗?");
  ASSERT_TRUE(alerts[0]->pressButtonAtIndex(1));
  // The clearing runs beside the main thread while its panel shows, and the panel goes after.
  std::shared_ptr<MBProgressHUD> panel = screen->hud;
  ASSERT_TRUE(panel);
  // Each poll moves the clock half a second so the panel's timed removal can fire while the
  // clearing finishes; up to 60 are allowed.
  ASSERT_TRUE(runUntil(
      [&] {
        clock.advance(0.5);
        return !panel->superview();
      },
      60));
  EXPECT_FALSE(std::filesystem::exists(files + other));
  EXPECT_TRUE(std::filesystem::exists(files + starred + "/copy.txt"));
}

// Checks the lock row's state label in both states by reading frames from a dump of the screen.
TEST_F(MoreViewControllerTest, TheLockRowsStateHasRoomForItsText) {
  show();
  for (const bool on : {false, true}) {
    AppDelegate::sharedAppDelegate().hasPasscode = on;
    screen->tableView()->reloadData();
    runPendingWork();
    const std::string dump = Driver::dump();
    const ScreenView state = FindScreenView(dump, "UILabel", on ? "\"打开\"" : "\"关闭\"");
    const ScreenView text = FindScreenView(dump, "UILabel", "\"密码锁\"");
    ASSERT_EQ(state.className, "UILabel") << dump;
    // Two characters of the 14-point value font, after the row's text.
    EXPECT_EQ(state.frame.size.width, 28) << state.line;
    // The state label starts at or to the right of the row text's right edge, so the two never
    // overlap.
    EXPECT_GE(state.frame.origin.x, CGRectGetMaxX(text.frame)) << state.line << "\n" << text.line;
  }
}

// Signs out through the alert and checks that the screen drops its engines and the passcode goes
// away.
TEST_F(MoreViewControllerTest, SignOutClearsTheUsersPasscodeAndStopsTheScreensCalls) {
  Static::setPasscode("1234");
  ASSERT_TRUE(Static::getPasscode());
  AppDelegate::sharedAppDelegate().hasPasscode = true;
  show();
  std::weak_ptr<MoreViewController> alive = screen;

  screen->presentLogoutAlertView();
  // Polls until the alert is up and its button has been pressed.
  ASSERT_TRUE(runUntil([] { return Driver::pressAlertButton("确认"); }, 30));
  runPendingWork();
  EXPECT_TRUE(alive.lock());
  EXPECT_FALSE(screen->getQuotaEngine);
  EXPECT_FALSE(screen->checkInEngine);
  EXPECT_FALSE(screen->userInfoEngine);
  EXPECT_FALSE(screen->followEngine);
  EXPECT_FALSE(AppDelegate::sharedAppDelegate().hasPasscode);
  EXPECT_FALSE(AppDelegate::sharedAppDelegate().userID());
  // Appearing again before the tabs are rebuilt asks nothing and does not crash.
  screen->viewDidAppearTodo();
  screen->refreshQuota();

  // The same user signing in again finds no passcode in the store.
  storeDemoAccount(disk->issueToken("10001"));
  CacheModel::resetCacheModelForTesting();
  EXPECT_FALSE(Static::getPasscode());
}

// A check-in answered late, after the person left the tab and came back: coming back asks the
// state on the same engine, which must not drop the check-in and strand its panel.
class MoreCheckInHeldTest : public MoreViewControllerTest,
                            public testing::WithParamInterface<UIUserInterfaceIdiom> {};

// Runs on phone and pad, each with its own window size, and checks that the late answer still
// reaches the screen.
TEST_P(MoreCheckInHeldTest, ACheckInAnsweredAfterTheTabWasLeftEndsItsPanelAndShowsItsResult) {
  const bool pad = GetParam() == UIUserInterfaceIdiomPad;
  UIDevice::currentDevice().setUserInterfaceIdiom(GetParam());
  stack = std::make_shared<UINavigationController>(screen);
  auto tabs = std::make_shared<UITabBarController>();
  // A second tab gives somewhere to go, so selecting it takes the More tab off screen.
  tabs->setViewControllers({stack, std::make_shared<UIViewController>()}, false);
  showInWindow(tabs, pad ? CGRectMake(0, 0, 768, 1024) : CGRectMake(0, 0, 320, 480));
  ASSERT_TRUE(answered());
  ASSERT_EQ(title(), "每日签到涨空间");

  // The next check-in reply stalls for 600, long enough to leave and come back while it is
  // pending.
  service.scriptNextReply("/?m=checkin&a=checkin&v", DevFault::stall(600));
  ASSERT_TRUE(Driver::tap(header().signButton));
  ASSERT_TRUE(runUntil([this] { return service.stalledCount() == 1; }, 30));
  ASSERT_TRUE(Driver::findViewWithText("正在签到..."));
  // Two round trips, each of which re-asks the state on the same engine while the check-in is
  // still pending.
  for (int visit = 0; visit < 2; ++visit) {
    tabs->setSelectedIndex(1);
    runPendingWork();
    tabs->setSelectedIndex(0);
    runPendingWork();
  }

  // Releasing the stall delivers the check-in answer only now, after both returns.
  service.releaseStalls();
  ASSERT_TRUE(runUntil([] { return Driver::findViewWithText("签到成功") != nullptr; }, 30));
  EXPECT_FALSE(Driver::findViewWithText("正在签到..."));
  EXPECT_EQ(title(), "发Murmo，赢取更多空间");
  EXPECT_FALSE(header().indicator->isAnimating());
  // The result goes after its 2 s, and nothing is left over the tab.
  Driver::advance(3);
  std::shared_ptr<MBProgressHUD> left = Driver::findViewOfType<MBProgressHUD>();
  // The message is built only when the check fails, that is only when a panel is left.
  EXPECT_FALSE(left) << left->labelText() << "\n" << Driver::dump();
}

// Phone and pad are the two device idioms the held check-in runs under.
INSTANTIATE_TEST_SUITE_P(Devices, MoreCheckInHeldTest,
                         testing::Values(UIUserInterfaceIdiomPhone, UIUserInterfaceIdiomPad));

}  // namespace
}  // namespace lumra::test
