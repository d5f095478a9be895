#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UITableViewController.h"

namespace lumra {

class WIFIFile;

// The files received over Wi-Fi, newest first. As a list (pushed by the transfer screen) a row
// opens the file in the viewer of its kind, and manage mode chooses rows to delete. As the
// picker of files to send (forSending, shown inside its own navigation stack) the rows are
// chosen from the start and "发送(n)" hands them over in the order chosen (list order after
// "全选"). Main thread only.
class WIFIHistoryViewController : public UITableViewController, public UIActionSheetDelegate {
 public:
  // Reads the list from the signed-in user's table.
  WIFIHistoryViewController();
  ~WIFIHistoryViewController() override;
  const char* className() const override { return "WIFIHistoryViewController"; }

  std::vector<std::shared_ptr<WIFIFile>> listData;
  // Chosen rows, in the order chosen.
  std::vector<long> selectData;
  std::shared_ptr<UIBarButtonItem> sendBtn;
  std::shared_ptr<UIBarButtonItem> delBtn;
  std::shared_ptr<UIBarButtonItem> selectAllBtn;
  // Picker mode; set before the view loads.
  bool forSending = false;

  // What the transfer screen does for its list. sendFiles gets the chosen files in picker mode
  // (on the main thread: building the offer belongs on another thread, which the transfer screen
  // picks). clearBusy ends the list's claim on the transfer: the picker was cancelled, or the
  // plain list went away.
  std::function<void(const std::vector<std::shared_ptr<WIFIFile>>&)> sendFiles;
  std::function<void()> clearBusy;

  bool isManaging() const { return isManaging_; }
  bool isSelectedAll() const { return isSelectedAll_; }

  void manage();
  void resetManage();
  void selectAll();
  void send();
  void cancel();
  void deleteActionSheet();
  // Deletes the chosen rows with their files.
  void deleteFiles();
  const std::shared_ptr<UIActionSheet>& deleteSheet() const { return deleteSheet_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  long tableViewNumberOfRowsInSection(UITableView& table, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView& table,
                                                          NSIndexPath indexPath) override;
  std::optional<UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(
      UITableView& table, NSIndexPath indexPath) override;
  void tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override;
  void tableViewDidDeselectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override;
  void actionSheetClickedButtonAtIndex(UIActionSheet& sheet, long index) override;

 private:
  // The count on the send button and the enabled state of the send or delete button.
  void updateActionButton();
  // Reloads the rows and shows the chosen ones as chosen again.
  void reloadTable();
  // Opens the file of a row in the viewer of its kind, as a local file.
  void openRow(long row);
  // Closes the picker: the phone's modal stack, or the tablet popover's earlier content back
  // (taken off its stack when `takeBack`).
  void closePicker(bool takeBack);

  bool isManaging_ = false;
  bool isSelectedAll_ = false;
  std::shared_ptr<UIActionSheet> deleteSheet_;
};

}  // namespace lumra
