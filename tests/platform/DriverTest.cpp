/*
 * Exercises Driver, which finds views on the key window and on presented screens by text, tag and
 * type, then taps, types, switches tabs, selects and long-presses rows, pulls lists, drives search
 * bars and alerts, dumps the screen as a text tree and delivers application life-cycle calls.
 * DriverTest builds the screen fresh before each test: a tab bar controller whose first tab holds
 * SignIn and whose second holds Names, each in its own navigation controller, inside a 320x480 key
 * window. The tests act only through Driver, then check the counters, lists and EventLog entries
 * that the controllers and delegates record. DriverDeliveryTest puts a RecordingAppDelegate on the
 * shared application for each test and takes it off in TearDown, so every test reads a fresh
 * ordered log.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIGestureRecognizer.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UISearchDisplayController.h"
#include "platform/UIKit/UISwitch.h"
#include "platform/UIKit/UITabBar.h"
#include "platform/UIKit/UITabBarController.h"
#include "platform/UIKit/UITabBarItem.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewController.h"
#include "platform/UIKit/UITextField.h"
#include "platform/UIKit/UITextView.h"
#include "platform/UIKit/UIToolbar.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/EventLog.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// A small sign-in screen: a title label, two fields, a switch and a button.
class SignIn : public UIViewController, public UITextFieldDelegate {
 public:
  // Adds the subviews in a fixed order, and the dump lists them in that order. The hidden label
  // stays in the dump, marked [hidden], but lookups by text must skip it.
  void viewDidLoad() override {
    setTitle("Lumra");
    auto label = std::make_shared<UILabel>(CGRectMake(20, 10, 280, 20));
    label->text = "使用当前Murmo帐号";
    // The tests look this label up by tag 1003, and the dump prints the tag beside it.
    label->tag = 1003;
    account = std::make_shared<UITextField>(CGRectMake(20, 40, 280, 44));
    account->placeholder = "邮箱";
    // Both fields report to this controller, so Driver::type and Driver::pressReturn reach the two
    // delegate methods below.
    account->delegate = this;
    password = std::make_shared<UITextField>(CGRectMake(20, 84, 280, 44));
    password->placeholder = "请输入密码";
    password->secureTextEntry = true;
    password->delegate = this;
    // Zero size here, yet the dump shows the switch at 79x27, so the switch sets its own size.
    remember = std::make_shared<UISwitch>(CGRectMake(20, 140, 0, 0));
    login = UIButton::buttonWithType(UIButtonTypeCustom);
    login->setFrame(CGRectMake(20, 180, 279, 44));
    login->setTitle("登 录", UIControlStateNormal);
    // Only touch-up-inside counts a login, so a Driver::tap that is refused adds nothing to
    // logins.
    login->addTarget(
        this, [this](UIControl&) { ++logins; }, UIControlEventTouchUpInside);
    auto hidden = std::make_shared<UILabel>(CGRectMake(0, 0, 10, 10));
    hidden->text = "secret";
    hidden->hidden = true;
    for (auto v :
         std::vector<std::shared_ptr<UIView>>{label, account, password, remember, login, hidden}) {
      view()->addSubview(v);
    }
    // The bar item's action counts sign-ups. The tests reach it by its title, so the bar items of
    // the navigation bar must be searchable by text.
    navigationItem()->rightBarButtonItem = UIBarButtonItem::itemWithTitle(
        "注册", UIBarButtonItemStylePlain, [this](UIBarButtonItem&) { ++signUps; });
  }
  // Return in the account field moves focus to the password field. Return in the password field
  // counts as a login, just like the button. After one button tap and one return, logins is 2.
  bool textFieldShouldReturn(UITextField& field) override {
    if (&field == account.get()) password->becomeFirstResponder();
    if (&field == password.get()) ++logins;
    return true;
  }
  bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField&, NSRange,
                                                               const std::string& s) override {
    // Rejects any edit whose replacement is one space. Driver::type feeds "a b@c" and the field
    // ends as "ab@c", so Driver sends the characters one at a time through this check.
    return s != " ";
  }

  // Kept public so the tests can compare Driver's lookups against these exact objects and read the
  // counters.
  std::shared_ptr<UITextField> account, password;
  std::shared_ptr<UISwitch> remember;
  std::shared_ptr<UIButton> login;
  int logins = 0, signUps = 0;
};

class Names : public UITableViewController {
 public:
  // The row count is read on every reload, so changing rows and then calling reloadData resizes
  // the list.
  long tableViewNumberOfRowsInSection(UITableView&, long) override { return rows; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath path) override {
    // Cells are reused under the "name" identifier. A reused cell can therefore sit anywhere among
    // the subviews, which is why the dump must order rows by their place on screen.
    auto cell = table.dequeueReusableCellWithIdentifier("name");
    if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "name");
    cell->textLabel()->text = "row " + std::to_string(path.row);
    return cell;
  }
  void tableViewDidSelectRowAtIndexPath(UITableView&, NSIndexPath path) override {
    picked.push_back(path.row);
  }
  void scrollViewDidEndDragging(UIScrollView& s, bool) override {
    // Counts a refresh only when a drag ends pulled down by 52 points or more. An offset of -52
    // counts and -51 does not. Driver::pull must end its drag at or beyond that point.
    if (s.contentOffset().y <= -52) ++refreshes;
  }
  // Starts with three rows, "row 0" to "row 2", so selecting row 9 has nothing to hit.
  long rows = 3;
  std::vector<long> picked;
  int refreshes = 0;
};

class DriverTest : public test::UIKitTest {
 protected:
  // The base SetUp runs first. The window is made key and visible last, once every controller is
  // attached, because Driver searches from the key window. The first tab starts selected, so the
  // Names table is off screen until a test switches tabs.
  void SetUp() override {
    test::UIKitTest::SetUp();
    signIn = std::make_shared<SignIn>();
    names = std::make_shared<Names>();
    names->setTitle("Names");
    auto first = std::make_shared<UINavigationController>(signIn);
    // The tab items have titles but no images, so the tab bar is dumped and found only by its
    // titles.
    first->setTabBarItem(UITabBarItem::itemWithTitleImageTag("Sign in", nullptr, 1));
    auto second = std::make_shared<UINavigationController>(names);
    second->setTabBarItem(UITabBarItem::itemWithTitleImageTag("Names", nullptr, 2));
    tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({first, second});
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
  }

  std::shared_ptr<SignIn> signIn;
  std::shared_ptr<Names> names;
  std::shared_ptr<UITabBarController> tabs;
  std::shared_ptr<UIWindow> window;
};

TEST_F(DriverTest, FindsVisibleViewsByTextTagAndType) {
  EXPECT_EQ(Driver::findViewWithText("登 录"), signIn->login);
  EXPECT_EQ(Driver::findViewWithText("请输入密码"), signIn->password);  // placeholder
  // The label exists in the view tree but is hidden, so a text lookup must not return it.
  EXPECT_EQ(Driver::findViewWithText("secret"), nullptr);               // hidden
  EXPECT_EQ(Driver::findViewWithTag(1003)->visibleTexts()[0], "使用当前Murmo帐号");
  // Only the two fields of the visible tab count. The hidden label and the other tab's cells are
  // not text fields.
  EXPECT_EQ(Driver::findViewsOfType<UITextField>().size(), 2u);
  // The other tab's views are not on screen.
  EXPECT_EQ(Driver::findViewWithText("row 0"), nullptr);
  // A tap on a view of the unselected tab fails instead of reaching the table.
  EXPECT_FALSE(Driver::tap(names->tableView()));
}

TEST_F(DriverTest, TapsTypesAndPressesReturnThroughTheDelegates) {
  EXPECT_TRUE(Driver::tapText("登 录"));
  EXPECT_EQ(signIn->logins, 1);
  // A disabled control refuses the tap and its target does not run, so logins stays at 1.
  signIn->login->enabled = false;
  EXPECT_FALSE(Driver::tap(signIn->login));
  EXPECT_TRUE(Driver::tapText("注册"));  // the navigation bar's right item
  EXPECT_EQ(signIn->signUps, 1);
  // Tapping a switch flips it, and it starts off.
  EXPECT_TRUE(Driver::tap(signIn->remember));
  EXPECT_TRUE(signIn->remember->on);

  // Typing reports success even though the delegate refused one character.
  EXPECT_TRUE(Driver::type(signIn->account, "a b@c"));
  EXPECT_EQ(signIn->account->text, "ab@c");  // the delegate refused the space
  EXPECT_TRUE(Driver::pressReturn(signIn->account));
  EXPECT_TRUE(signIn->password->isFirstResponder());
  EXPECT_TRUE(Driver::type(signIn->password, "密码1234"));
  // This return counts the second login through textFieldShouldReturn, not through the button.
  EXPECT_TRUE(Driver::pressReturn(signIn->password));
  EXPECT_EQ(signIn->logins, 2);

  int taps = 0;
  auto logo = Driver::findViewWithTag(1003);
  // A label is not a control. The tap below can only succeed by firing this recognizer, so
  // Driver::tap also drives tap gesture recognizers.
  logo->addGestureRecognizer(
      std::make_shared<UITapGestureRecognizer>([&](UIGestureRecognizer&) { ++taps; }));
  EXPECT_TRUE(Driver::tap(logo));
  EXPECT_EQ(taps, 1);
}

TEST_F(DriverTest, SwitchesTabsSelectsRowsPullsListsAndPressesAlertButtons) {
  EXPECT_TRUE(Driver::switchTab(1));
  EXPECT_EQ(tabs->selectedIndex(), 1u);
  // Selects row 2 by its cell text, which appends 2 to picked.
  EXPECT_TRUE(Driver::tapText("row 2"));
  EXPECT_TRUE(Driver::selectRow(names->tableView(), {0, 1}));
  // Row 9 is past the three rows, so the call fails and picked gets nothing. That leaves picked as
  // {2, 1}.
  EXPECT_FALSE(Driver::selectRow(names->tableView(), {0, 9}));
  EXPECT_EQ(names->picked, (std::vector<long>{2, 1}));
  EXPECT_TRUE(Driver::pull(names->tableView()));
  EXPECT_EQ(names->refreshes, 1);
  // Tab bar items can be tapped by title; this one switches back to tab 0.
  EXPECT_TRUE(Driver::tapText("Sign in"));  // a tab by its title
  EXPECT_EQ(tabs->selectedIndex(), 0u);

  test::ScopedVirtualClock clock;
  // Remembers the index of the pressed button; -1 means no button was pressed.
  struct Pressed : UIAlertViewDelegate {
    void alertViewClickedButtonAtIndex(UIAlertView&, long i) override { index = i; }
    long index = -1;
  } pressed;
  // The cancel title "确定" takes index 0 and the other title "重试" takes index 1, which is the index
  // the delegate records below.
  auto alert = std::make_shared<UIAlertView>("", "网络连接错误", &pressed, "确定",
                                             std::vector<std::string>{"重试"});
  alert->show();
  // A shown alert becomes the topmost layer Driver knows of.
  EXPECT_EQ(Driver::layers().back().name, "alert");
  // A title the alert does not show fails and the delegate is not called.
  EXPECT_FALSE(Driver::pressAlertButton("Nope"));
  EXPECT_TRUE(Driver::pressAlertButton("重试"));
  EXPECT_EQ(pressed.index, 1);
  // The alert holds the address of pressed, a local. Clearing it keeps later calls from reaching
  // pressed after the test returns.
  alert->delegate = nullptr;
}

// A list with a search bar over it: records what the bar and its display controller report.
class SearchedNames : public Names, public UISearchBarDelegate, public UISearchDisplayDelegate {
 public:
  // Puts the search bar in the table's header, ties a search display controller to it, and makes
  // this controller its delegate and results data source. A long-press recognizer on the table
  // logs each state change with the row under the finger, or "none" when the finger is past the
  // rows.
  void viewDidLoad() override {
    bar = std::make_shared<UISearchBar>();
    bar->scopeButtonTitles = {"全部", "图片"};
    bar->showsScopeBar = true;
    bar->delegate = this;
    tableView()->setTableHeaderView(bar);
    searchDisplayController = std::make_shared<UISearchDisplayController>(bar, this);
    searchDisplayController->delegate = this;
    searchDisplayController->setSearchResultsDataSource(this);
    // For one long press on row 1 the test expects two entries, state 1 and then state 3, so the
    // log shows that the recognizer fires once when the press starts and once when it ends.
    auto press = std::make_shared<UILongPressGestureRecognizer>([this](UIGestureRecognizer& g) {
      auto path = tableView()->indexPathForRowAtPoint(g.locationInView(tableView().get()));
      events.add("press:" + std::to_string(g.state()) + ":" +
                 (path ? std::to_string(path->row) : "none"));
    });
    // Driver::longPress has to hold longer than this minimum, or the recognizer never starts.
    press->minimumPressDuration = 0.6;
    tableView()->addGestureRecognizer(press);
  }
  void searchBarSearchButtonClicked(UISearchBar& b) override { events.add("search:" + b.text); }
  void searchBarSelectedScopeButtonIndexDidChange(UISearchBar&, long i) override {
    events.add("scope:" + std::to_string(i));
  }
  void searchBarCancelButtonClicked(UISearchBar&) override { events.add("cancel"); }
  void searchDisplayControllerDidBeginSearch(UISearchDisplayController& c) override {
    events.add("began");
    // The bar is the table's header view, so its superview is the table view. The test checks that
    // the results table lands there.
    bar->superview()->addSubview(c.searchResultsTableView());
  }
  void searchDisplayControllerDidEndSearch(UISearchDisplayController&) override {
    events.add("ended");
  }
  std::shared_ptr<UISearchBar> bar;
  test::EventLog events;
};

TEST_F(DriverTest, LongPressesRowsAndDrivesSearchBars) {
  auto list = std::make_shared<SearchedNames>();
  auto stack = std::make_shared<UINavigationController>(list);
  window->setRootViewController(stack);
  // Reaching row 1 through its cell text shows that the press lands on the cell's row, and the log
  // records row 1.
  ASSERT_TRUE(Driver::longPress(Driver::findViewWithText("row 1")));
  EXPECT_FALSE(Driver::longPress(Driver::findViewWithText("Names")));

  // The log shows "began" before "search:Plan", so the display controller is active before the
  // search button reports.
  ASSERT_TRUE(Driver::search(list->bar, "Plan"));
  EXPECT_TRUE(list->searchDisplayController->isActive());
  EXPECT_EQ(list->searchDisplayController->searchResultsTableView()->superview(),
            list->tableView().get());
  EXPECT_EQ(list->searchDisplayController->searchResultsDataSource(), list.get());
  // The scope buttons can be tapped by title, and the delegate logs the new index, 1.
  ASSERT_TRUE(Driver::tapText("图片"));
  EXPECT_EQ(list->bar->selectedScopeButtonIndex, 1);
  // Cancel clears the text, ends the search and logs "cancel" and then "ended". The test then
  // expects the results table to have no superview.
  list->bar->pressCancelButton();
  EXPECT_FALSE(list->searchDisplayController->isActive());
  EXPECT_EQ(list->bar->text, "");
  EXPECT_EQ(list->searchDisplayController->searchResultsTableView()->superview(), nullptr);
  EXPECT_EQ(list->events.events(),
            (std::vector<std::string>{"press:1:1", "press:3:1", "began", "search:Plan", "scope:1",
                                      "cancel", "ended"}));
}

TEST_F(DriverTest, DumpsTheKeyWindowAndPresentedScreensAsAStableTree) {
  // With text set, the account field dumps its text. The password field is still empty and dumps
  // its placeholder, marked as such.
  signIn->account->text = "me@example.com";
  auto sheet = std::make_shared<UIViewController>();
  auto note = std::make_shared<UILabel>(CGRectMake(10, 10, 100, 20));
  note->text = "Help";
  sheet->view()->addSubview(note);
  // The sheet is presented without animation, so it is already in place when the dump is taken.
  signIn->presentViewController(sheet, false);
  // The frames follow from the 320x480 window: a 20-point bar at the top leaves the root view at
  // (0,20,320,460). The 49-point tab bar takes 411 to 460, which leaves 411 for the navigation
  // stack. The 44-point navigation bar leaves the content at (0,44,320,367), and the hidden
  // toolbar sits at y 367.
  const char* golden = R"(== key window ==
UIWindow (0,0,320,480)
  UIView (0,20,320,460)
    UIView (0,0,320,411)
      UIView (0,0,320,411)
        UIView (0,44,320,367)
          UILabel (20,10,280,20) tag=1003 "使用当前Murmo帐号"
          UITextField (20,40,280,44) "me@example.com"
          UITextField (20,84,280,44) "请输入密码" [placeholder] [secure]
          UISwitch (20,140,79,27) [off]
          UIButton (20,180,279,44) "登 录"
          UILabel (0,0,10,10) "secret" [hidden]
        UINavigationBar (0,0,320,44) "Lumra" "注册"
        UIToolbar (0,367,320,44) [hidden]
    UITabBar (0,411,320,49) "Sign in" "Names"
== presented ==
UIView (0,20,320,460)
  UILabel (10,10,100,20) "Help"
)";
  // The key window is dumped first, then each presented screen from its root view.
  EXPECT_EQ(Driver::dump(), golden);
  // Found through the presented layer, which is searched first.
  EXPECT_EQ(Driver::findViewWithText("Help"), note);
  // A finger reaches the presented screen, not the window under it.
  EXPECT_FALSE(Driver::modalLayerOver(*note));
  // The account field lies under the presented sheet, so the sheet's layer is returned and its
  // root is the sheet's view.
  std::optional<Driver::Layer> over = Driver::modalLayerOver(*signIn->account);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->root, sheet->view());
  // Without a title it goes by what it shows, as a person names it; by its class only when it
  // shows nothing.
  EXPECT_EQ(Driver::describeLayer(*over), "the presented screen showing \"Help\"");
  note->hidden = true;
  EXPECT_EQ(Driver::describeLayer(*over), "the presented screen (UIViewController)");
  // A title it shows names it; one that shows nowhere does not.
  sheet->setTitle("Help");
  // The title "Help" is shown nowhere while the note is hidden, so the screen is still named by
  // its class.
  EXPECT_EQ(Driver::describeLayer(*over), "the presented screen (UIViewController)");
  note->hidden = false;
  EXPECT_EQ(Driver::describeLayer(*over), "the presented screen \"Help\"");
}

// A finger lands on a bar's button at the button's own place in the bar, and on a text view at
// the start of its text: a popover's panel there keeps it from them, though their middles are
// clear.
TEST_F(DriverTest, AFingerIsKeptFromWhereItLandsNotFromTheMiddle) {
  // A presented mail screen with left and right bar buttons and a text view, covered in part by a
  // popover.
  auto mail = std::make_shared<UIViewController>();
  mail->setTitle("Mail");
  mail->navigationItem()->leftBarButtonItem =
      UIBarButtonItem::itemWithTitle("取消", UIBarButtonItemStylePlain);
  mail->navigationItem()->rightBarButtonItem =
      UIBarButtonItem::itemWithTitle("发送", UIBarButtonItemStylePlain);
  auto text = std::make_shared<UITextView>(CGRectMake(0, 0, 320, 150));
  mail->view()->addSubview(text);
  auto stack = std::make_shared<UINavigationController>(mail);
  signIn->presentViewController(stack, false);
  auto popover = std::make_shared<UIPopoverController>(std::make_shared<UIViewController>());
  popover->setPopoverContentSize(CGSizeMake(150, 200), false);
  popover->presentPopoverFromRect(CGRectMake(0, 10, 10, 10), window, UIPopoverArrowDirectionUp,
                                  false);
  // The popover's panel is 150 wide and 200 tall. It spans x 5 to 155 and y 33 to 233.
  ASSERT_EQ(popover->screenFrame(), CGRectMake(5, 33, 150, 200));

  const std::shared_ptr<UINavigationBar> bar = stack->navigationBar();
  // y 42 is the 20-point top bar plus half of the 44-point navigation bar. The right button's 285
  // mirrors the left's 35 across the 320-point width.
  EXPECT_EQ(Driver::touchPoint(*bar, "取消"), CGPointMake(35, 42));
  EXPECT_EQ(Driver::touchPoint(*bar, "发送"), CGPointMake(285, 42));
  // The text view's top is at 20 + 44 = 64 on screen. The point 10 in from its left and 10 down is
  // where its text begins.
  EXPECT_EQ(Driver::touchPoint(*text), CGPointMake(10, 74));
  // Both points, (35,42) and (10,74), fall inside the panel's 5..155 by 33..233, so the popover is
  // the layer found over them.
  for (const CGPoint point : {Driver::touchPoint(*bar, "取消"), Driver::touchPoint(*text)}) {
    std::optional<Driver::Layer> over = Driver::modalLayerOver(*bar, point);
    ASSERT_TRUE(over);
    EXPECT_EQ(over->name, "popover");
  }
  EXPECT_TRUE(Driver::modalLayerOver(*text));
  // x 285 is past the panel's right edge at 155, so the right button is clear.
  EXPECT_FALSE(Driver::modalLayerOver(*bar, Driver::touchPoint(*bar, "发送")));
  // With no title, the bar's touch point is its middle, x 160, also past 155. That is why checking
  // the middle would miss the cover.
  EXPECT_FALSE(Driver::modalLayerOver(*bar, Driver::touchPoint(*bar)));
}

// The rows of the table as the dump lists them, in its order.
std::vector<std::string> DumpedRows() {
  std::vector<std::string> rows;
  const std::string dump = Driver::dump();
  // Walks every quoted text that begins with "row ". at + 1 skips the opening quote, and the
  // length runs to the next quote. For a match at position p of "\"row 12\"", this takes substr(p
  // + 1, 6), which is "row 12".
  for (std::size_t at = dump.find("\"row "); at != std::string::npos;
       at = dump.find("\"row ", at + 1)) {
    rows.push_back(dump.substr(at + 1, dump.find('"', at + 1) - at - 1));
  }
  return rows;
}

// Returns the first dump line that begins with the class name followed by " (", and an empty
// string when there is none.
std::string DumpLineOf(const std::string& className) {
  const std::string dump = Driver::dump();
  const std::size_t at = dump.find(className + " (");
  if (at == std::string::npos) return "";
  // If the match is on the last line with no newline after it, the npos length makes substr take
  // the rest of the dump.
  return dump.substr(at, dump.find('\n', at) - at);
}

TEST_F(DriverTest, DumpsReadAsAPersonReadsTheScreen) {
  // Rows top to bottom, also when scrolling back up has put reused cells above the others.
  ASSERT_TRUE(Driver::switchTab(1));
  // Thirty rows overflow the table, so only the rows on screen are dumped.
  names->rows = 30;
  names->tableView()->reloadData();
  EXPECT_EQ(DumpedRows(), (std::vector<std::string>{"row 0", "row 1", "row 2", "row 3", "row 4",
                                                    "row 5", "row 6", "row 7", "row 8"}));
  // Scrolling down to row 25 and back up to row 20 makes the table reuse cells, so the cells for
  // the upper rows may sit after the others among the subviews. The dump must still list rows 20
  // to 28 in order.
  names->tableView()->scrollToRowAtIndexPath({0, 25}, UITableViewScrollPositionTop, false);
  names->tableView()->scrollToRowAtIndexPath({0, 20}, UITableViewScrollPositionTop, false);
  EXPECT_EQ(DumpedRows(),
            (std::vector<std::string>{"row 20", "row 21", "row 22", "row 23", "row 24", "row 25",
                                      "row 26", "row 27", "row 28"}));

  // A tab's badge beside its title; the tab is found by its title (as "Sign in" below), by its
  // badge and by both.
  names->navigationController()->tabBarItem()->badgeValue = "3";
  EXPECT_EQ(DumpLineOf("UITabBar"), "UITabBar (0,411,320,49) \"Sign in\" \"Names (3)\"");
  const std::shared_ptr<UIView> tabBar = tabs->tabBar();
  for (const char* text : {"Names (3)", "(3)"}) {
    EXPECT_EQ(Driver::findViewWithText(text), tabBar) << text;
  }
  // Switching to tab 0 first makes the next tap by the badged title do the switching back.
  EXPECT_TRUE(Driver::tapText("Sign in"));
  EXPECT_TRUE(Driver::tapText("Names (3)"));
  EXPECT_EQ(tabs->selectedIndex(), 1u);

  // Toolbar buttons by the position tap-toolbar counts (spaces left out) and what each shows.
  auto custom = UIButton::buttonWithType(UIButtonTypeCustom);
  custom->setTitle("编辑", UIControlStateNormal);
  auto space = UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemFlexibleSpace);
  auto action = UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemAction);
  // A disabled item is still listed, with ", disabled" after its kind.
  action->enabled = false;
  names->setToolbarItems(
      {UIBarButtonItem::itemWithTitle("全选", UIBarButtonItemStylePlain), space,
       UIBarButtonItem::itemWithImage(UIImage::imageWithNameSize("star.png", {20, 20}),
                                      UIBarButtonItemStylePlain),
       space, action, UIBarButtonItem::itemWithCustomView(custom)},
      false);
  // The toolbar is hidden until it is shown here; only then does the dump list its items.
  names->navigationController()->setToolbarHidden(false, false);
  EXPECT_EQ(DumpLineOf("UIToolbar"),
            "UIToolbar (0,367,320,44) [1: \"全选\"] [2: image=star.png] [3: system=action, "
            "disabled] [4: UIButton \"编辑\"]");
  const std::shared_ptr<UIView> toolbar = names->navigationController()->toolbar();
  // A toolbar item has no view of its own, so a text lookup returns the toolbar that holds it.
  EXPECT_EQ(Driver::findViewWithText("全选"), toolbar);
}

TEST_F(DriverTest, DumpsAButtonByThePictureInFrontAndTheOneBehind) {
  auto named = [](const char* name) { return UIImage::imageWithNameSize(name, {20, 20}); };
  struct Case {
    std::shared_ptr<UIImage> image, background, pressedBackground;
    bool pressed;
    const char* line;
  };
  // The dump shows [highlighted] for a pressed button. When pressed, it shows the highlighted
  // background if one is set (case 3), and otherwise the normal one (case 4).
  const Case cases[] = {
      {named("star.png"), nullptr, nullptr, false, "UIButton (0,0,60,40) [image=star.png]"},
      {nullptr, named("key_1.png"), named("key_1_pressed.png"), false,
       "UIButton (0,0,60,40) [background=key_1.png]"},
      {nullptr, named("key_1.png"), named("key_1_pressed.png"), true,
       "UIButton (0,0,60,40) [highlighted] [background=key_1_pressed.png]"},
      {named("star.png"), named("key_blank.png"), nullptr, true,
       "UIButton (0,0,60,40) [highlighted] [image=star.png] [background=key_blank.png]"},
      // A picture read from a file shows by the file's name, not the machine's path.
      {nullptr, named("/tmp/sandbox-1234/Library/Caches/avatar.png"), nullptr, false,
       "UIButton (0,0,60,40) [background=avatar.png]"},
  };
  for (const Case& c : cases) {
    auto button = std::make_shared<UIButton>(CGRectMake(0, 0, 60, 40));
    button->setImage(c.image, UIControlStateNormal);
    button->setBackgroundImage(c.background, UIControlStateNormal);
    if (c.pressedBackground) {
      button->setBackgroundImage(c.pressedBackground, UIControlStateHighlighted);
    }
    button->highlighted = c.pressed;
    // The button is added to the visible sign-in screen so that the dump reaches it. Its frame,
    // (0,0,60,40), matches no other view there.
    signIn->view()->addSubview(button);
    const std::string dump = Driver::dump();
    const std::size_t at = dump.find("UIButton (0,0,60,40)");
    ASSERT_NE(at, std::string::npos) << dump;
    EXPECT_EQ(dump.substr(at, dump.find('\n', at) - at), c.line);
    // Removed again so the next case's search finds only its own button.
    button->removeFromSuperview();
  }
}

// Records every life-cycle event with the application's state at that moment.
class RecordingAppDelegate : public UIApplicationDelegate {
 public:
  // Logs the "push" launch option when it is given and answers with launchAnswer, so a test can
  // make the launch fail.
  bool applicationDidFinishLaunchingWithOptions(UIApplication& app,
                                                const Value::Dictionary& options) override {
    note("launch", app, options.find("push") ? options.find("push")->stringValue() : "");
    return launchAnswer;
  }
  void applicationDidBecomeActive(UIApplication& app) override { note("active", app); }
  void applicationWillResignActive(UIApplication& app) override { note("resign", app); }
  void applicationDidEnterBackground(UIApplication& app) override { note("background", app); }
  void applicationWillEnterForeground(UIApplication& app) override { note("foreground", app); }
  void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication& app,
                                                                   const Data& token) override {
    note("token", app, std::to_string(token.size()));
  }
  void applicationDidReceiveRemoteNotification(UIApplication& app,
                                               const Value::Dictionary& payload) override {
    note("push", app, payload.find("act") ? payload.find("act")->stringValue() : "");
  }
  bool applicationOpenURLSourceApplicationAnnotation(UIApplication& app, const NSURL& url,
                                                     const std::string& source,
                                                     const Value&) override {
    note("url", app, url.absoluteString() + " from " + source);
    // The call is logged whatever the scheme, but only a "mine" URL is reported as taken.
    return url.scheme() == "mine";
  }

  bool launchAnswer = true;
  test::EventLog log;

 private:
  void note(const std::string& event, UIApplication& app, const std::string& detail = "") {
    static const char* const kStates[] = {"active", "inactive", "background"};
    // applicationState indexes kStates, so 0 reads "active", 1 "inactive" and 2 "background". The
    // detail follows after a space only when it is not empty, as in "push@background 1".
    log.add(event + "@" + kStates[app.applicationState] + (detail.empty() ? "" : " " + detail));
  }
};

class DriverDeliveryTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    // The application keeps only the address of the fixture's delegate. TearDown clears it before
    // the fixture and its delegate are destroyed.
    UIApplication::sharedApplication().delegate = &delegate;
  }
  void TearDown() override {
    UIApplication::sharedApplication().delegate = nullptr;
    test::UIKitTest::TearDown();
  }
  RecordingAppDelegate delegate;
};

TEST_F(DriverDeliveryTest, DeliversTheLifeCycleInTheDevicesOrderAndStates) {
  Value::Dictionary options;
  options.set("push", Value("payload"));
  // The log shows the launch call made while the state is already active.
  EXPECT_TRUE(Driver::launch(options));
  EXPECT_TRUE(Driver::activate());
  // Going to the background first resigns, in the inactive state, and then enters the background.
  EXPECT_TRUE(Driver::enterBackground());
  // A push delivered in the background leaves the state unchanged, so the next activate must first
  // bring the app to the foreground in the inactive state.
  EXPECT_TRUE(Driver::deliverRemoteNotification(Value::Dictionary{{"act", Value("1")}}));
  EXPECT_TRUE(Driver::activate());
  EXPECT_TRUE(Driver::activate());  // already active: no foreground step
  // The logged detail is the token's byte count, 4.
  EXPECT_TRUE(Driver::deliverDeviceToken(Data{1, 2, 3, 4}));
  EXPECT_EQ(
      delegate.log.events(),
      (std::vector<std::string>{"launch@active payload", "active@active", "resign@inactive",
                                "background@background", "push@background 1", "foreground@inactive",
                                "active@active", "active@active", "token@active 4"}));
  delegate.launchAnswer = false;
  // launch returns whatever the delegate answers.
  EXPECT_FALSE(Driver::launch());
}

TEST_F(DriverDeliveryTest, PostsTheBackgroundNoticeAfterTheDelegateHeardIt) {
  // The address of observer serves only as the key that registers and removes the block.
  int observer = 0;
  NSNotificationCenter::defaultCenter().addObserver(
      &observer,
      [this](const NSNotification& notice) {
        delegate.log.add(notice.name + (notice.object == &UIApplication::sharedApplication()
                                            ? " from the application"
                                            : " from another sender"));
      },
      UIApplicationDidEnterBackgroundNotification, nullptr);
  // The notice is logged after "background@background", so it is posted after the delegate call,
  // and its object is the shared application.
  EXPECT_TRUE(Driver::enterBackground());
  // Removed before the check so that no later post can add to the log.
  NSNotificationCenter::defaultCenter().removeObserver(&observer);
  EXPECT_EQ(delegate.log.events(),
            (std::vector<std::string>{
                "resign@inactive", "background@background",
                "UIApplicationDidEnterBackgroundNotification from the application"}));
}

TEST_F(DriverDeliveryTest, HandsURLsOverAndAnswersWhetherTheAppTookThem) {
  EXPECT_TRUE(Driver::openURL(*NSURL::URLWithString("mine://open?x=1"), "other.app"));
  // With no source given, the source is empty, so the logged line ends in "from ".
  EXPECT_FALSE(Driver::openURL(*NSURL::URLWithString("theirs://open")));
  EXPECT_EQ(delegate.log.events(), (std::vector<std::string>{"url@active mine://open?x=1 from "
                                                             "other.app",
                                                             "url@active theirs://open from "}));
}

TEST_F(DriverDeliveryTest, DeliversNothingWithoutADelegate) {
  UIApplication::sharedApplication().delegate = nullptr;
  // Each call fails with no delegate set, and none of them changes the application state, which
  // stays active.
  EXPECT_FALSE(Driver::launch());
  EXPECT_FALSE(Driver::activate());
  EXPECT_FALSE(Driver::enterBackground());
  EXPECT_FALSE(Driver::openURL(*NSURL::URLWithString("mine://x")));
  EXPECT_FALSE(Driver::deliverRemoteNotification({}));
  EXPECT_FALSE(Driver::deliverDeviceToken({}));
  EXPECT_EQ(UIApplication::sharedApplication().applicationState, UIApplicationStateActive);
}

}  // namespace
}  // namespace lumra
