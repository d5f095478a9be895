#pragma once

#include <memory>

#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

// A controller whose view is a table view, with itself as the table's data source and delegate
// (an empty table until a subclass answers).
class UITableViewController : public UIViewController,
                              public UITableViewDataSource,
                              public UITableViewDelegate {
 public:
  explicit UITableViewController(UITableViewStyle style = UITableViewStylePlain) : style_(style) {}
  const char* className() const override { return "UITableViewController"; }

  bool clearsSelectionOnViewWillAppear = true;

  // The view, as a table view.
  std::shared_ptr<UITableView> tableView();
  void loadView() override;
  void setEditing(bool editing, bool animated) override;

  long tableViewNumberOfRowsInSection(UITableView&, long) override { return 0; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&,
                                                                  NSIndexPath) override {
    return nullptr;
  }

 private:
  UITableViewStyle style_;
};

}  // namespace lumra
