/*
 * Tests the bridge screen in four ways. It checks how a native-scheme URL becomes a handler name
 * and decoded arguments. It checks that such links reach a handler only while the main document is
 * the screen's own page. It checks that pulling the scroll view past the header starts one refresh
 * followed by a timed reset. It checks that destroying the screen clears the scroll view's and web
 * view's delegates. RecordingBridge registers a single handler and counts refreshes, and the
 * fixture drives a fresh one through simulated link clicks and drags.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UIKit/UIScreen.h"
#include "share/BridgeViewController.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra::test {
namespace {

using Arguments = std::map<std::string, std::string>;

// Each case feeds a URL string to the static parser; an empty expected name means the URL must not
// count as a native call, as with another scheme or a differently cased one. The name joins the
// path segments, so a/b gives ab; a repeated key keeps its last value, and a key with no "=" is
// skipped.
TEST(BridgeNativeCallTest, URLGivesHandlerNameAndArguments) {
  struct Case {
    const char* url;
    std::optional<std::string> name;
    Arguments arguments;
  };
  const Case cases[] = {
      {"native://cate/loadCate", "loadCate", {}},
      // The host names nothing.
      {"native://anything.example/loadCate", "loadCate", {}},
      {"native://x/a/b?x=1", "ab", {{"x", "1"}}},
      // A plus and an escaped space each become a space.
      {"native://x/recommend?name=a+%20b", "recommend", {{"name", "a  b"}}},
      {"native://x/selected?cate_id=3&name=%E4%B9%A6%E7%B1%8D",
       "selected",
       {{"cate_id", "3"}, {"name", "书籍"}}},
      // A value keeps every "=" after the first.
      {"native://x/f?q=a=b=c", "f", {{"q", "a=b=c"}}},
      {"native://x/f?flag&x=1&", "f", {{"x", "1"}}},
      {"native://x/f?x=1&x=2", "f", {{"x", "2"}}},
      {"native://x/f?x=", "f", {{"x", ""}}},
      // Keys stay as written.
      {"native://x/f?a%20b=1", "f", {{"a%20b", "1"}}},
      // A value that does not decode is dropped.
      {"native://x/f?bad=%E4%B9&ok=1", "f", {{"ok", "1"}}},
      {"native://x/f", "f", {}},
      {"http://x/loadCate?x=1", std::nullopt, {}},
      {"Native://x/loadCate", std::nullopt, {}},
      {"file:///bundle/html/cate.html", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Every case string must parse, or the table itself is wrong; the assertion stops the case
    // before the dereference below.
    std::optional<NSURL> url = NSURL::URLWithString(c.url);
    ASSERT_TRUE(url);
    std::optional<NativeCall> call = BridgeViewController::nativeCallForURL(*url);
    // Presence is compared first, so name and arguments are checked only when both sides have a
    // call.
    ASSERT_EQ(call.has_value(), c.name.has_value());
    if (!call) continue;
    EXPECT_EQ(call->name, *c.name);
    EXPECT_EQ(call->arguments, c.arguments);
  }
}

// Compared as an exact string by isOwnPage, so any other main document, remote or not, makes
// native links inert.
constexpr const char* kOwnPage = "file:///bundle/html/cate.html";

// A bridge screen whose own page is kOwnPage, with one handler, counting its refreshes.
class RecordingBridge : public BridgeViewController {
 public:
  // Only loadCate is registered, so any other native name in the navigation cases is unknown and
  // never recorded in calls.
  RecordingBridge() {
    addBridgeHandler("loadCate",
                     [this](const Arguments& arguments) { calls.push_back(arguments); });
  }
  // Counts before delegating, so the base screen's header handling still runs on each trigger.
  void refresh() override {
    ++refreshes;
    BridgeViewController::refresh();
  }
  std::vector<Arguments> calls;
  int refreshes = 0;

 protected:
  bool isOwnPage(const std::string& mainDocumentURL) const override {
    return mainDocumentURL == kOwnPage;
  }
};

class BridgeViewControllerTest : public UIKitTest {
 protected:
  void SetUp() override {
    UIKitTest::SetUp();
    screen = std::make_shared<RecordingBridge>();
    // Gives the view the screen's size so the scroll view and header have real geometry before any
    // drag.
    screen->view()->setFrame(UIScreen::mainScreen()->bounds());
  }
  // Returns the web view's navigation decision: true when the link may load, false when the screen
  // stops it.
  bool follow(const std::string& link) {
    return screen->webView().simulateNavigation(*NSURL::URLWithString(link),
                                                UIWebViewNavigationTypeLinkClicked);
  }
  // Pulls the page down by `points` and lets go.
  void pull(CGFloat points) {
    UIScrollView& scroll = *screen->scrollView();
    // One continuous drag and release, so the release sees the whole pull distance.
    scroll.beginDragging();
    scroll.dragBy(CGPointMake(0, points));
    scroll.endDragging();
  }
  std::shared_ptr<RecordingBridge> screen;
};

TEST_F(BridgeViewControllerTest, NativeLinksCallOnlyFromTheOwnPage) {
  struct Case {
    const char* name;
    std::vector<const char*> pages;  // loaded in turn before the link
    const char* link;
    bool loads;
    bool calls;
  };
  const Case cases[] = {
      {"own page, known name", {kOwnPage}, "native://cate/loadCate?x=1", false, true},
      {"own page, unknown name", {kOwnPage}, "native://cate/setTitle?x=1", true, false},
      // Nothing loads from a native link: the own page still speaks afterwards.
      {"after an unknown name",
       {kOwnPage, "native://cate/setTitle"},
       "native://c/loadCate?x=1",
       false,
       true},
      {"own page, plain link", {kOwnPage}, "https://lumra.example/", true, false},
      {"remote page", {"https://evil.example/"}, "native://cate/loadCate", false, false},
      {"remote page, unknown name", {"https://evil.example/"}, "native://x/setTitle", false, false},
      {"navigated away",
       {kOwnPage, "https://evil.example/"},
       "native://cate/loadCate",
       false,
       false},
      {"no page yet", {}, "native://cate/loadCate", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh screen per case, so no loaded page or recorded call carries over from the previous
    // case.
    screen = std::make_shared<RecordingBridge>();
    bool first = true;
    for (const char* page : c.pages) {
      // The first page is loaded directly as the main document; later ones are followed as clicked
      // links, which must be allowed to load for the case to hold.
      if (first) {
        screen->webView().loadRequest(*NSURL::URLWithString(page));
      } else {
        ASSERT_TRUE(follow(page));
      }
      first = false;
    }
    // Loading and calling are checked apart: a known name on the own page calls but does not load,
    // while a native link from any other page does neither.
    EXPECT_EQ(follow(c.link), c.loads);
    EXPECT_EQ(screen->calls.size(), c.calls ? 1u : 0u);
    if (c.calls) {
      EXPECT_EQ(screen->calls[0], (Arguments{{"x", "1"}}));
    }
  }
}

TEST_F(BridgeViewControllerTest, PullPastTheHeaderRefreshes) {
  ScopedVirtualClock clock;
  UIScrollView& scroll = *screen->scrollView();
  ASSERT_EQ(scroll.delegate(), screen.get());

  // A 51-point pull is not enough, so letting go neither refreshes nor starts loading.
  pull(51);
  EXPECT_EQ(screen->refreshes, 0);
  EXPECT_FALSE(screen->isLoading);
  EXPECT_EQ(screen->refreshLabel->text, screen->textPull);
  runPendingWork();

  // Dragging to 53 switches the label to the release text; stepping back to 52 before letting go
  // still refreshes once, and the header is held open with a 52-point top inset.
  scroll.beginDragging();
  scroll.dragBy(CGPointMake(0, 53));
  EXPECT_EQ(screen->refreshLabel->text, screen->textRelease);
  scroll.dragBy(CGPointMake(0, -1));
  scroll.endDragging();
  EXPECT_EQ(screen->refreshes, 1);
  EXPECT_TRUE(screen->isLoading);
  EXPECT_EQ(screen->refreshLabel->text, screen->textLoading);
  EXPECT_EQ(scroll.contentInset.top, 52);

  // The base screen only puts the header back, two seconds later.
  clock.advance(1.9);
  runPendingWork();
  EXPECT_TRUE(screen->isLoading);
  clock.advance(0.2);
  ASSERT_TRUE(runUntil([&] { return !screen->isLoading; }));
  EXPECT_EQ(scroll.contentInset.top, 0);
  clock.advance(0.5);
  ASSERT_TRUE(runUntil([&] { return screen->refreshLabel->text == screen->textPull; }));
}

TEST_F(BridgeViewControllerTest, GoingAwayGivesTheScrollViewAndWebViewBack) {
  // Own references keep the scroll view and web view alive past the screen, so their delegate
  // pointers can be read after it is destroyed.
  std::shared_ptr<UIScrollView> scroll = screen->webView().scrollView();
  std::shared_ptr<UIView> web = screen->webView().shared_from_this();
  auto* page = static_cast<UIWebView*>(web.get());
  screen.reset();
  EXPECT_EQ(scroll->delegate(), nullptr);
  EXPECT_EQ(page->delegate, nullptr);
  // A scroll after the screen went calls nothing.
  scroll->setContentOffset(CGPointMake(0, -60));
}

}  // namespace
}  // namespace lumra::test
