/*
 * Makes a table view the controller's view, with the base view's frame and the controller as data
 * source and delegate, and passes the controller's editing state on to the table.
 */
#include "platform/UIKit/UITableViewController.h"

namespace lumra {

std::shared_ptr<UITableView> UITableViewController::tableView() {
  return std::static_pointer_cast<UITableView>(view());
}

void UITableViewController::loadView() {
  UIViewController::loadView();
  auto table = std::make_shared<UITableView>(UIViewController::view()->frame(), style_);
  table->dataSource = this;
  table->setDelegate(this);
  setView(table);
}

void UITableViewController::setEditing(bool editing, bool animated) {
  UIViewController::setEditing(editing, animated);
  tableView()->setEditing(editing, animated);
}

}  // namespace lumra
