/*
 * Drives the bundled category web page. The page's bridge calls land in loadCate, recommend and
 * selected. loadCate asks cateEngine for the category list, and the engine callbacks answer by
 * running page scripts: a loading text when the request starts, then load_success with the list as
 * JSON or a failure text when it ends. Picking a category or the recommendations builds a list
 * screen that shares the same hot-share tab screen, and pushes it on that screen's navigation
 * stack. The engine delegate is set in the constructor and cleared in the destructor, before the
 * engine this controller owns is destroyed.
 */
#include "share/ShareCateViewController.h"

#include "foundation/SBJsonWriter.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NSURLRequest.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "share/HotFileListViewController.h"
#include "share/HotShareLayout.h"
#include "share/RecommendFileViewController.h"
#include "share/ShareListViewController.h"

namespace lumra {
namespace {

constexpr const char* kCateLoading = "load_fail('正在加载分类列表...');";
constexpr const char* kCateFailed = "load_fail('获取分类列表列表失败: 网络连接不可用');";

// JSON allows U+2028 and U+2029 raw inside strings, a script literal does not.
std::string cateScriptSafe(std::string json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (i + 2 < json.size() && static_cast<unsigned char>(json[i]) == 0xE2 &&
        static_cast<unsigned char>(json[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(json[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += json[i];
  }
  return out;
}

// A missing key gives an empty string, so a page call without "name" pushes a list with an empty
// title.
std::string cateArg(const std::map<std::string, std::string>& args, const std::string& key) {
  auto it = args.find(key);
  return it == args.end() ? std::string() : it->second;
}

}  // namespace

ShareCateViewController::ShareCateViewController() : cateEngine(std::make_unique<LumraEngine>()) {
  cateEngine->delegate = this;
  // The three handlers capture this as a raw pointer, and each page call runs straight on this
  // controller.
  addBridgeHandler("loadCate", [this](const auto& args) { loadCate(args); });
  addBridgeHandler("recommend", [this](const auto& args) { recommend(args); });
  addBridgeHandler("selected", [this](const auto& args) { selected(args); });
}

ShareCateViewController::~ShareCateViewController() { cateEngine->delegate = nullptr; }

// Returns empty when the page is not in the bundle or no file URL can be built from its path;
// viewDidLoad and isOwnPage both treat that as having no page.
std::optional<std::string> ShareCateViewController::pageURL() {
  std::optional<std::string> path = NSBundle::mainBundle()->pathForResource("html/cate", "html");
  if (!path) return std::nullopt;
  std::optional<NSURL> url = NSURL::fileURLWithPath(*path);
  if (!url) return std::nullopt;
  return url->absoluteString();
}

// Compares the whole URL string with the bundle page's, so the same page reached with a query or
// fragment does not count as own.
bool ShareCateViewController::isOwnPage(const std::string& mainDocumentURL) const {
  std::optional<std::string> own = pageURL();
  return own && *own == mainDocumentURL;
}

bool ShareCateViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return HotShareLayout::shouldAutorotate(orientation);
}

void ShareCateViewController::viewDidLoad() {
  BridgeViewController::viewDidLoad();
  navigationItem()->backBarButtonItem =
      UIBarButtonItem::itemWithTitle("返回", UIBarButtonItemStylePlain);
  std::optional<std::string> page = pageURL();
  if (!page) return;
  // The page string is parsed back into a URL here. If parsing fails, the web view stays empty and
  // no error is shown.
  if (std::optional<NSURL> url = NSURL::URLWithString(*page)) {
    webView().loadRequest(NSURLRequest(*url, NSURLRequestUseProtocolCachePolicy, kPageTimeout));
  }
}

// Always asks for the top-level list (pid 0) of type ios. refresh bypasses the cache, while page
// requests and re-login use it.
void ShareCateViewController::loadCateUseCache(bool useCache) {
  cateEngine->loadRequestWithApiNameParamsUseCache(LumraApiCateGetList,
                                                   {{"pid", "0"}, {"type", "ios"}}, useCache);
}

void ShareCateViewController::refresh() { loadCateUseCache(false); }

void ShareCateViewController::resetAHover() {
  if (isViewLoaded()) webView().stringByEvaluatingJavaScriptFromString("resetAHover();");
}

void ShareCateViewController::loadCate(const std::map<std::string, std::string>&) {
  loadCateUseCache(true);
}

void ShareCateViewController::recommend(const std::map<std::string, std::string>& args) {
  // Both list kinds get the tab screen and this page as cateViewController before they are pushed.
  // Only selected sets a cateID.
  auto list = std::make_shared<RecommendFileViewController>();
  list->setShareListViewController(shareListViewController);
  list->setTitle(cateArg(args, "name"));
  list->cateViewController = this;
  pushList(list);
}

void ShareCateViewController::selected(const std::map<std::string, std::string>& args) {
  auto list = std::make_shared<HotFileListViewController>();
  list->setShareListViewController(shareListViewController);
  list->cateID = cateArg(args, "cate_id");
  list->setTitle(cateArg(args, "name"));
  list->cateViewController = this;
  pushList(list);
}

// Does nothing without the tab screen or its navigation controller, so a page call made before
// setShareListViewController drops the list. The bar is shown again because the tab screen hides
// it in viewWillAppear.
void ShareCateViewController::pushList(const std::shared_ptr<UIViewController>& list) {
  UINavigationController* stack =
      shareListViewController ? shareListViewController->navigationController() : nullptr;
  if (!stack) return;
  stack->pushViewController(list, true);
  stack->setNavigationBarHidden(false, true);
}

// For example, {"data":[…]} gives load_success([…]). A non-dictionary answer, a "data" that is not
// an array, or a failed serialisation each give the failure script.
std::string ShareCateViewController::scriptForAnswer(const Value& answer) {
  const Value& data = answer["data"];
  if (!answer.isDictionary() || !data.isArray()) return kCateFailed;
  std::optional<std::string> json = SBJsonWriter().stringWithObject(data);
  if (!json) return kCateFailed;
  return "load_success(" + cateScriptSafe(std::move(*json)) + ")";
}

// Only the category-list request writes to the page. The success and failure callbacks below still
// call stopLoading for any request on this engine.
void ShareCateViewController::engineDidStartRequest(LumraEngine& engine) {
  if (engine.apiName == LumraApiCateGetList) {
    webView().stringByEvaluatingJavaScriptFromString(kCateLoading);
  }
}

void ShareCateViewController::engineRequestDidSucceedWithResult(LumraEngine& engine,
                                                                const Value& result) {
  if (engine.apiName == LumraApiCateGetList) {
    webView().stringByEvaluatingJavaScriptFromString(scriptForAnswer(result));
  }
  stopLoading();
}

void ShareCateViewController::engineRequestDidFailWithError(LumraEngine& engine, const Error&) {
  if (engine.apiName == LumraApiCateGetList) {
    webView().stringByEvaluatingJavaScriptFromString(kCateFailed);
  }
  stopLoading();
}

// Answers every expired authorization with a fresh login and returns true. engineDidLogIn then
// reloads the list from cache, but only when the expired request was the category list.
bool ShareCateViewController::engineAuthorizeExpired(LumraEngine& engine) {
  engine.logIn();
  return true;
}

void ShareCateViewController::engineDidLogIn(LumraEngine& engine) {
  if (engine.apiName == LumraApiCateGetList) loadCateUseCache(true);
}

}  // namespace lumra
