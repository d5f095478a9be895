#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "share/BridgeViewController.h"

namespace lumra {

class ShareListViewController;

// The category page of the hot-share tab: the bundle page "html/cate.html", filled with the
// category list (API 14) through its scripts load_fail, load_success and resetAHover. The page
// asks for the list (loadCate) and opens a category's files (selected) or the recommendations
// (recommend); those lists are pushed on the tab's navigation stack. Main thread only.
class ShareCateViewController : public BridgeViewController, public LumraEngineDelegate {
 public:
  static constexpr TimeInterval kPageTimeout = 20;

  ShareCateViewController();
  ~ShareCateViewController() override;
  const char* className() const override { return "ShareCateViewController"; }

  std::unique_ptr<LumraEngine> cateEngine;
  // The hot-share tab screen; not owned.
  ShareListViewController* shareListViewController = nullptr;
  void setShareListViewController(ShareListViewController* screen) {
    shareListViewController = screen;
  }

  // The file URL of the bundle page.
  static std::optional<std::string> pageURL();
  // The script that hands `answer`'s category list to the page: load_success with the list as
  // JSON when "data" is an array (U+2028 and U+2029 escaped, so the text stays one script
  // literal), else the failure text.
  static std::string scriptForAnswer(const Value& answer);

  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;
  void loadCateUseCache(bool useCache);
  void refresh() override;
  // Clears the page's highlighted entry.
  void resetAHover();

  // What the page asks for.
  void loadCate(const std::map<std::string, std::string>& args);
  void recommend(const std::map<std::string, std::string>& args);
  void selected(const std::map<std::string, std::string>& args);

  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;

 protected:
  bool isOwnPage(const std::string& mainDocumentURL) const override;

 private:
  void pushList(const std::shared_ptr<UIViewController>& list);
};

}  // namespace lumra
