#include <gtest/gtest.h>

#include "platform/Foundation/NSURL.h"
#include "platform/UIKit/Driver.h"
#include "share/RecommendFileViewController.h"
#include "share/ShareCateViewController.h"
#include "tests/share/HotShareTestSupport.h"

namespace lumra::test {
namespace {

// Each request for the list runs this script first, so every case expects it ahead of its result
// script.
constexpr const char* kLoading = "load_fail('正在加载分类列表...');";
constexpr const char* kFailed = "load_fail('获取分类列表列表失败: 网络连接不可用');";
// The fixture's service gives this answer by default: the first case expects it without scripting
// any reply.
constexpr const char* kBooksListed =
    R"(load_success([{"id":"1","pid":"0","name":"Movies"},{"id":"2","pid":"0","name":"Music"},)"
    R"({"id":"3","pid":"0","name":"Books"},{"id":"4","pid":"0","name":"Life"},)"
    R"({"id":"5","pid":"0","name":"Software"}]))";

// The category page on screen in the hot-share tab, its own page loaded.
class ShareCateTest : public HotShareTest {
 protected:
  void showCategories() {
    showHotTab();
    ASSERT_TRUE(Driver::tapText("分类"));
    cate = shareList->shareCateViewController();
    ASSERT_TRUE(runUntil([&] { return !cate->webView().isLoading(); }));
  }
  // The page follows a link; whether the web view went on to load it.
  bool follow(const std::string& link) {
    std::optional<NSURL> url = NSURL::URLWithString(link);
    EXPECT_TRUE(url) << link;
    // False means the controller took the link itself and the web view loaded nothing; true means
    // the web view went on to load it. A link that does not parse also gives false, after the
    // EXPECT has reported it.
    return url && cate->webView().simulateNavigation(*url, UIWebViewNavigationTypeLinkClicked);
  }
  // The scripts run in the page from `from` on.
  std::vector<std::string> scriptsSince(std::size_t from) {
    const std::vector<std::string>& all = cate->webView().evaluatedScripts();
    // Clamping keeps a start past the end from going out of range: from 5 with 3 scripts gives an
    // empty list.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  std::shared_ptr<ShareCateViewController> cate;
};

TEST_F(ShareCateTest, ThePageIsTheBundlesOwnAndGetsTheListOrTheFailureText) {
  showCategories();
  ASSERT_TRUE(cate->webView().lastURLRequest());
  EXPECT_EQ(cate->webView().lastURLRequest()->URL.absoluteString(),
            ShareCateViewController::pageURL());
  // The page is requested with a 20-second timeout.
  EXPECT_EQ(cate->webView().lastURLRequest()->timeoutInterval, 20);

  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> scripts;
  };
  // Replaces the cate/getList action with one whose reply data is `data`.
  auto categoriesAnswer = [this](Value data) {
    recordAction("cate", "getList", [data](DiskService::Call&) {
      DiskService::Reply reply;
      reply.data = data;
      return reply;
    });
  };
  // The cases share one page and run in order; each compares only the scripts that came after its
  // own start.
  const Case cases[] = {
      {"the page asks",
       [&] { EXPECT_FALSE(follow("native://cate/loadCate")); },
       {kLoading, kBooksListed}},
      {"no list in the answer",
       [&] {
         // The data is an object holding only "items", with no list the script can use, so the
         // failure text follows the loading text.
         categoriesAnswer(Value{{"items", Value(Value::Array{})}});
         cate->refresh();
       },
       {kLoading, kFailed}},
      {"the network fails",
       [&] {
         // A reset connection on the next list request reports the network failure instead of a
         // list.
         service.scriptNextReply("/?m=cate&a=getList", DevFault::reset());
         cate->refresh();
       },
       {kLoading, kFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = cate->webView().evaluatedScripts().size();
    c.act();
    // Waits until enough scripts have run, then flushes pending work so any late extra script
    // would show up in the equality check.
    ASSERT_TRUE(runUntil([&] { return scriptsSince(before).size() >= c.scripts.size(); }));
    runPendingWork();
    EXPECT_EQ(scriptsSince(before), c.scripts);
    EXPECT_FALSE(cate->isLoading);
  }
  const auto asked = calls();
  ASSERT_FALSE(asked.empty());
  // The last list request asked for top-level categories, with pid "0" and type "ios".
  EXPECT_EQ(param(asked.back(), "pid"), "0");
  EXPECT_EQ(param(asked.back(), "type"), "ios");
}

TEST_F(ShareCateTest, ListJSONKeepsLineAndParagraphSeparatorsOutOfTheScriptText) {
  const Value answer{{"data", Value(Value::Array{Value{{"name", Value("a\u2028b\u2029c")}}})}};
  EXPECT_EQ(ShareCateViewController::scriptForAnswer(answer),
            R"(load_success([{"name":"a\u2028b\u2029c"}]))");
  // An answer that is not an object, or whose data is a string instead of an array, gives the
  // failure script.
  EXPECT_EQ(ShareCateViewController::scriptForAnswer(Value("data")), kFailed);
  EXPECT_EQ(ShareCateViewController::scriptForAnswer(Value{{"data", Value("[]")}}), kFailed);
}

TEST_F(ShareCateTest, ACategoryAndTheRecommendationsOpenAsListsOnTheTabsStack) {
  showCategories();
  // Both '+' and %20 decode to spaces, so "Good+Books%20x" becomes the title "Good Books x".
  EXPECT_FALSE(follow("native://cate/selected?cate_id=3&name=Good+Books%20x"));
  auto books = std::dynamic_pointer_cast<HotFileListViewController>(stack()->topViewController());
  ASSERT_TRUE(books);
  EXPECT_EQ(books->cateID, "3");
  EXPECT_EQ(books->title(), "Good Books x");
  EXPECT_EQ(books->cateViewController, cate.get());
  EXPECT_FALSE(stack()->navigationBarHidden());
  ASSERT_TRUE(runUntil([&] { return books->listData.size() == 2; }));
  EXPECT_EQ(rowNames(books->listData),
            (std::vector<std::string>{"Travel guide.pdf", "Lumra handbook.txt"}));

  // Pops back to the tab's root so the recommendation list is pushed onto it.
  stack()->popToRootViewControllerAnimated(false);
  // The page encodes the name as a link must.
  EXPECT_FALSE(follow("native://cate/recommend?name=%E4%B8%BA%E4%BD%A0%E6%8E%A8%E8%8D%90"));
  auto recommend =
      std::dynamic_pointer_cast<RecommendFileViewController>(stack()->topViewController());
  ASSERT_TRUE(recommend);
  EXPECT_EQ(recommend->title(), "为你推荐");
  EXPECT_EQ(recommend->cateViewController, cate.get());
}

TEST_F(ShareCateTest, NativeLinksOfAnotherPageCallNothing) {
  showCategories();
  recordAction("cate", "getList", [](DiskService::Call&) { return DiskService::Reply{}; });
  // The page went elsewhere: its links reach no handler.
  EXPECT_TRUE(follow("https://elsewhere.example/page.html"));
  // Now on the other page, the native link is still refused by the web view but pushes nothing and
  // asks the service for nothing.
  EXPECT_FALSE(follow("native://cate/selected?cate_id=3&name=Books"));
  EXPECT_EQ(stack()->topViewController(), shareList);
  EXPECT_FALSE(follow("native://cate/loadCate"));
  // Gives any late request 0.2 s to arrive before checking that none came.
  runUntil([] { return false; }, 0.2);
  EXPECT_TRUE(calls().empty());
  // A name without a handler on the own page is left to the web view.
  cate->webView().loadRequest(*NSURL::URLWithString(*ShareCateViewController::pageURL()));
  ASSERT_TRUE(runUntil([&] { return !cate->webView().isLoading(); }));
  // An unknown native name on the own page has no handler, so the web view is left to load it.
  EXPECT_TRUE(follow("native://cate/unknown?x=1"));
}

}  // namespace
}  // namespace lumra::test
