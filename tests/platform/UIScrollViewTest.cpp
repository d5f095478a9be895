/*
 * Exercises scroll-view drags with pull-to-refresh and paging, alert and action-sheet button
 * callbacks, and a web view that records loads and scripts and masks secrets in its dump. It also
 * covers tap recognizers and touches. Drags run against a virtual clock: a release fires the
 * end-dragging callback at once, but the stopped callback comes only after the clock passes the
 * settle duration and pending run-loop work runs. Alerts follow the same pattern: will-dismiss is
 * immediate, and did-dismiss waits for the dismiss duration unless the dismissal is unanimated.
 * Delegate helper classes log each callback as a string, so tests compare exact sequences.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIGestureRecognizer.h"
#include "platform/UIKit/UIScrollView.h"
#include "platform/UIKit/UITouch.h"
#include "platform/UIKit/UIWebView.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

using UIScrollViewTest = test::UIKitTest;

// Logs scroll callbacks with the offset, and arms a refresh the way a pull-to-refresh list does:
// a release at 52 points above the top keeps the list there with a 52-point inset.
class PullLog : public UIScrollViewDelegate {
 public:
  // Logs the start of a drag with the offset and the dragging and decelerating flags at that
  // moment.
  void scrollViewWillBeginDragging(UIScrollView& s) override { add("begin", s); }
  // Keeps the lowest offset seen, which for a pull is the most negative one, and counts each
  // scroll step without logging it.
  void scrollViewDidScroll(UIScrollView& s) override {
    minY = std::min(minY, s.contentOffset().y);
    ++scrolls;
  }
  // The test is at most -52, so a 51-point pull does not refresh and settles at 0. The inset is
  // set after the event is logged, so the logged offset is still the full pull.
  void scrollViewDidEndDragging(UIScrollView& s, bool decelerate) override {
    add(decelerate ? "end+decelerate" : "end", s);
    if (s.contentOffset().y <= -52) {
      s.contentInset.top = 52;
      refreshed = true;
    }
  }
  void scrollViewDidEndDecelerating(UIScrollView& s) override { add("stopped", s); }
  // The offset is truncated to an int before formatting, so the events read as, for example,
  // "end+decelerate@-80".
  void add(const std::string& what, UIScrollView& s) {
    events.push_back(what + "@" + std::to_string(static_cast<int>(s.contentOffset().y)) +
                     (s.isDragging() ? " dragging" : "") +
                     (s.isDecelerating() ? " decelerating" : ""));
  }
  std::vector<std::string> events;
  // Starts at 0, so a drag that never goes above the top leaves it at 0.
  CGFloat minY = 0;
  int scrolls = 0;
  bool refreshed = false;
};

struct PullCase {
  // How far the finger moves down, whether a refresh must be armed, and the offset the list must
  // come to rest at.
  CGFloat pull;
  bool refreshes;
  CGFloat restingY;
};

class UIScrollViewPullTest : public test::UIKitTest,
                             public ::testing::WithParamInterface<PullCase> {};

TEST_P(UIScrollViewPullTest, DragBeyondTheTopProducesTheRefreshCallbacks) {
  test::ScopedVirtualClock clock;
  auto list = std::make_shared<UIScrollView>(CGRectMake(0, 0, 320, 400));
  list->contentSize = {320, 1000};
  PullLog log;
  list->setDelegate(&log);
  // Moving the finger down by pull over one second carries the offset to -pull.
  list->drag({0, GetParam().pull}, 1.0);
  std::string top = std::to_string(static_cast<int>(-GetParam().pull));
  EXPECT_EQ(log.minY, -GetParam().pull);
  EXPECT_EQ(log.refreshed, GetParam().refreshes);
  EXPECT_EQ(list->contentOffset().y, GetParam().restingY);  // settled at once
  ASSERT_EQ(log.events.size(), 2u);
  EXPECT_EQ(log.events[0], "begin@0 dragging");
  // The end event shows the full pull even when the list rests at -52, because the inset is
  // applied after logging.
  EXPECT_EQ(log.events[1], "end+decelerate@" + top);
  EXPECT_TRUE(list->isDecelerating());
  // The stopped event needs the clock to pass the settle time and then a run-loop turn to deliver
  // it.
  clock.advance(UIScrollView::kSettleDuration);
  ASSERT_TRUE(test::runUntil([&] { return log.events.size() == 3; }));
  EXPECT_EQ(log.events[2], "stopped@" + std::to_string(static_cast<int>(GetParam().restingY)));
}

// 51 falls one point short of the threshold. 80 overshoots it but still rests at the 52-point
// inset.
INSTANTIATE_TEST_SUITE_P(Pulls, UIScrollViewPullTest,
                         ::testing::Values(PullCase{51, false, 0}, PullCase{52, true, -52},
                                           PullCase{80, true, -52}));

TEST_F(UIScrollViewTest, SlowDragInsideTheContentStopsWithoutDeceleratingAndFlicksDecelerate) {
  auto list = std::make_shared<UIScrollView>(CGRectMake(0, 0, 320, 400));
  list->contentSize = {320, 1000};
  list->setContentOffset({0, 300});
  PullLog log;
  list->setDelegate(&log);
  // 100 points over 1.0 seconds ends without deceleration, and moving the finger down lowers the
  // offset from 300 to 200.
  list->drag({0, 100}, 1.0);  // 100 pt/s
  EXPECT_EQ(log.events, (std::vector<std::string>{"begin@300 dragging", "end@200"}));
  EXPECT_EQ(log.scrolls, 10);  // in steps of 10 points
  log.events.clear();
  // The same distance in 0.1 seconds is a flick, so the release decelerates. The offset is back at
  // 300 when it is logged.
  list->drag({0, -100}, 0.1);  // 1000 pt/s
  EXPECT_EQ(log.events.back(), "end+decelerate@300");

  // With scrolling disabled, a drag sends no delegate callbacks at all.
  list->scrollEnabled = false;
  log.events.clear();
  list->drag({0, 50});
  EXPECT_TRUE(log.events.empty());

  list->minimumZoomScale = 1;
  list->maximumZoomScale = 3;
  // A zoom scale above the maximum is clamped to 3.
  list->setZoomScale(5);
  EXPECT_EQ(list->zoomScale(), 3);
}

TEST_F(UIScrollViewTest, PagingSettlesOnAPageAndAFlickTurnsOnePage) {
  test::ScopedVirtualClock clock;
  auto pages = std::make_shared<UIScrollView>(CGRectMake(0, 0, 320, 480));
  // Three pages of 320 points side by side.
  pages->contentSize = {960, 480};
  pages->pagingEnabled = true;
  PullLog log;
  pages->setDelegate(&log);
  struct Case {
    CGFloat from, finger;
    TimeInterval seconds;
    CGFloat settled;
  };
  const Case cases[] = {
      {0, -100, 1.0, 0},       // slow and short: back to the page it left
      {0, -200, 1.0, 320},     // slow past the middle: the nearest page
      {0, -100, 0.1, 320},     // a flick to the left: the next page
      {320, 100, 0.1, 0},      // a flick to the right: the page before
      {640, -100, 0.1, 640},   // a flick past the last page stays on it
      {0, 100, 0.1, 0},        // and one before the first on the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " by " + std::to_string(c.finger));
    // Each case starts from its own offset, so the outcome does not depend on where the previous
    // case settled.
    pages->setContentOffset({c.from, 0});
    pages->drag({c.finger, 0}, c.seconds);
    EXPECT_EQ(pages->contentOffset().x, c.settled);
    // Letting each stopped callback arrive before the next case begins keeps the events of the
    // cases from mixing.
    clock.advance(UIScrollView::kSettleDuration);
    test::runPendingWork();
  }
  // Every release off a page boundary decelerates onto one and says when it stopped.
  EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "stopped@0"), 6);
}

// Logs the alert lifecycle and action-sheet clicks as strings. Sheet dismissals are not logged.
class AlertLog : public UIAlertViewDelegate, public UIActionSheetDelegate {
 public:
  void alertViewClickedButtonAtIndex(UIAlertView&, long i) override {
    events.push_back("clicked " + std::to_string(i));
  }
  void alertViewWillDismissWithButtonIndex(UIAlertView&, long i) override {
    events.push_back("willDismiss " + std::to_string(i));
  }
  void alertViewDidDismissWithButtonIndex(UIAlertView&, long i) override {
    events.push_back("didDismiss " + std::to_string(i));
  }
  void actionSheetClickedButtonAtIndex(UIActionSheet&, long i) override {
    events.push_back("sheet clicked " + std::to_string(i));
  }
  std::vector<std::string> events;
};

TEST_F(UIScrollViewTest, AlertButtonPressSendsTheButtonCallButDismissInCodeDoesNot) {
  test::ScopedVirtualClock clock;
  AlertLog log;
  auto alert = std::make_shared<UIAlertView>("", "密码不能少于4个字符", &log, "确定",
                                             std::vector<std::string>{"Settings"});
  // With a cancel title given, cancel takes index 0 and the other buttons follow from 1.
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
  // An alert that was never shown refuses a button press and sends no callbacks.
  EXPECT_FALSE(alert->pressButtonAtIndex(0));  // not shown yet
  alert->show();
  EXPECT_EQ(UIAlertView::visibleAlertViews().size(), 1u);
  // A press sends clicked and then will-dismiss synchronously and removes the alert from the
  // visible list at once.
  EXPECT_TRUE(alert->pressButtonAtIndex(1));
  EXPECT_TRUE(UIAlertView::visibleAlertViews().empty());
  EXPECT_EQ(log.events, (std::vector<std::string>{"clicked 1", "willDismiss 1"}));
  // Did-dismiss waits for the dismiss animation's time on the virtual clock and a run-loop turn.
  clock.advance(UIAlertView::kDismissDuration);
  ASSERT_TRUE(test::runUntil([&] { return log.events.size() == 3; }));
  EXPECT_EQ(log.events[2], "didDismiss 1");

  log.events.clear();
  // No cancel title, as for a progress alert that has only a message.
  auto progress = std::make_shared<UIAlertView>("", "正在登录", &log, std::nullopt);
  progress->show();
  // Dismissing in code sends no clicked callback, and without animation did-dismiss follows
  // will-dismiss at once.
  progress->dismissWithClickedButtonIndex(0, false);
  EXPECT_EQ(log.events, (std::vector<std::string>{"willDismiss 0", "didDismiss 0"}));
  EXPECT_FALSE(progress->isVisible());

  log.events.clear();
  auto sheet = std::make_shared<UIActionSheet>("File", &log, "Cancel", "Delete",
                                               std::vector<std::string>{"Share", "Rename"});
  // The sheet's indices run destructive first at 0, the other buttons at 1 and 2, and cancel last
  // at 3.
  EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
  EXPECT_EQ(sheet->firstOtherButtonIndex(), 1);
  EXPECT_EQ(sheet->cancelButtonIndex(), 3);
  sheet->showInView(nullptr);
  EXPECT_EQ(UIActionSheet::visibleActionSheets().size(), 1u);
  // Dismissing in code, even with the cancel index, sends no clicked callback.
  sheet->dismissWithClickedButtonIndex(3, false);
  EXPECT_TRUE(log.events.empty());
  sheet->showInView(nullptr);
  // Index 2 is the second of the other buttons, and only this press reaches the delegate.
  EXPECT_TRUE(sheet->pressButtonAtIndex(2));
  EXPECT_EQ(log.events, std::vector<std::string>{"sheet clicked 2"});
  // The log is a local that ends with the test, so the pending dismissal must not reach it.
  sheet->delegate = nullptr;  // its did-dismiss is still due on the clock
}

class WebLog : public UIWebViewDelegate {
 public:
  bool webViewShouldStartLoadWithRequestNavigationType(UIWebView&, const NSURL& url,
                                                       UIWebViewNavigationType) override {
    events.push_back("should " + url.absoluteString());
    // Returning false for the lumra scheme vetoes the navigation, so no start event follows it in
    // the log.
    return url.scheme() != "lumra";
  }
  void webViewDidStartLoad(UIWebView&) override { events.push_back("start"); }
  void webViewDidFinishLoad(UIWebView&) override { events.push_back("finish"); }
  void webViewDidFailLoadWithError(UIWebView&, const Error& e) override {
    events.push_back("fail " + std::to_string(e.code));
  }
  std::vector<std::string> events;
};

TEST_F(UIScrollViewTest, WebViewRecordsLoadsAndScriptsAndLetsTestsDriveNavigation) {
  UIWebView web(CGRectMake(0, 0, 320, 400));
  WebLog log;
  web.delegate = &log;
  // Loading a request first asks the delegate and then reports start.
  web.loadRequest(*NSURL::URLWithString("http://example.com/help"));
  web.simulateFinishLoad();
  // simulateNavigation returns the delegate's answer.
  EXPECT_FALSE(web.simulateNavigation(*NSURL::URLWithString("lumra://close"),
                                      UIWebViewNavigationTypeLinkClicked));
  EXPECT_TRUE(web.simulateNavigation(*NSURL::URLWithString("http://example.com/next"),
                                     UIWebViewNavigationTypeLinkClicked));
  Error error;
  error.code = -1009;
  // The failure is reported with the error code it was given.
  web.simulateFailLoad(error);
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"should http://example.com/help", "start", "finish",
                                      "should lumra://close", "should http://example.com/next",
                                      "start", "fail -1009"}));
  // Only loadRequest calls are recorded, so the allowed link navigation does not appear here.
  EXPECT_EQ(web.loadedRequests(), std::vector<std::string>{"http://example.com/help"});
  web.setJavaScriptAnswer("document.title", "Help");
  // A script with a canned answer returns it, an unknown script returns an empty string, and both
  // calls are recorded.
  EXPECT_EQ(web.stringByEvaluatingJavaScriptFromString("document.title"), "Help");
  EXPECT_EQ(web.stringByEvaluatingJavaScriptFromString("x()"), "");
  EXPECT_EQ(web.evaluatedScripts().size(), 2u);
}

TEST_F(UIScrollViewTest, WebViewDumpMasksSecretQueryValues) {
  UIWebView web(CGRectMake(0, 0, 320, 400));
  web.loadRequest(*NSURL::URLWithString(
      "https://lumra.example/task/page?uid=7&access_token=abc123&Password=pw&x=token"));
  std::vector<std::string> facts = web.dumpAttributes();
  ASSERT_FALSE(facts.empty());
  // The values of access_token and Password become ***, while x keeps the value token, so masking
  // goes by parameter name and not by value; uid is kept.
  EXPECT_EQ(facts.front(),
            "file=https://lumra.example/task/page?uid=7&access_token=***&Password=***&x=token");
}

TEST_F(UIScrollViewTest, TapRecognizerAndTouchesCarryIdentityPhaseAndTime) {
  test::ScopedVirtualClock clock;
  auto view = std::make_shared<UIView>(CGRectMake(10, 10, 100, 100));
  CGPoint seen;
  int taps = 0;
  auto tap = std::make_shared<UITapGestureRecognizer>([&](UIGestureRecognizer& r) {
    EXPECT_EQ(r.state(), UIGestureRecognizerStateRecognized);
    seen = r.locationInView(nullptr);  // in the recognizer's own view
    ++taps;
  });
  // A recognizer that is not attached to a view cannot recognize and does not call its handler.
  EXPECT_FALSE(tap->recognizeAt({1, 1}));  // not on a view
  view->addGestureRecognizer(tap);
  EXPECT_EQ(tap->view(), view);
  // The point is given in the view's own coordinates, so the handler sees the same 5,5 even though
  // the view sits at 10,10.
  EXPECT_TRUE(tap->recognizeAt({5, 5}));
  EXPECT_EQ(seen, CGPointMake(5, 5));
  tap->enabled = false;
  // A disabled recognizer refuses, so taps stays at 1.
  EXPECT_FALSE(tap->recognizeAt({5, 5}));
  EXPECT_EQ(taps, 1);
  // Removing the recognizer clears its view link.
  view->removeGestureRecognizer(tap.get());
  EXPECT_EQ(tap->view(), nullptr);

  // The third argument sets the tap count. The second touch keeps the default count.
  UITouch first(view, {1, 2}, 2);
  UITouch second(view, {1, 2});
  EXPECT_NE(first.identifier(), second.identifier());
  EXPECT_EQ(first.tapCount(), 2u);
  TimeInterval began = first.timestamp();
  clock.advance(0.25);
  // Moving sets the phase to Moved, stamps the time from the virtual clock and keeps the old point
  // as the previous location.
  first.moveTo({4, 6});
  EXPECT_EQ(first.phase(), UITouchPhaseMoved);
  EXPECT_DOUBLE_EQ(first.timestamp() - began, 0.25);
  EXPECT_EQ(first.previousLocationInView(nullptr), CGPointMake(1, 2));
  // The phase can be set directly, as the slider tests do for the end of a touch.
  first.setPhase(UITouchPhaseEnded);
  EXPECT_EQ(first.phase(), UITouchPhaseEnded);
}

}  // namespace
}  // namespace lumra
