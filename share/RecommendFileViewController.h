#pragma once

#include <memory>

#include "platform/Foundation/NSTimer.h"
#include "share/HotFileListViewController.h"

namespace lumra {

// The shared files recommended for the user (API 33): the first page only, without search,
// more button or pinned badges. With no list in the answer it says so, counts down two seconds
// and goes back. Main thread only.
class RecommendFileViewController : public HotFileListViewController {
 public:
  // The seconds the "no recommendations" panel counts down before the screen goes back.
  static constexpr int kCountdownSeconds = 2;

  RecommendFileViewController();
  ~RecommendFileViewController() override;
  const char* className() const override { return "RecommendFileViewController"; }

  void viewDidLoad() override;
  void getHotFileList() override;
  long tableViewNumberOfRowsInSection(UITableView& table, long section) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;

 protected:
  bool badgesPinnedFiles() const override { return false; }

 private:
  void showNoRecommendation();

  std::shared_ptr<NSTimer> countdown_;
};

}  // namespace lumra
