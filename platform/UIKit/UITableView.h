#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UIKit/NSIndexPath.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIScrollView.h"
#include "platform/UIKit/UITableViewCell.h"

namespace lumra {

class UITableView;

enum UITableViewStyle {
  UITableViewStylePlain = 0,
  UITableViewStyleGrouped = 1,
};

enum UITableViewCellEditingStyle {
  UITableViewCellEditingStyleNone = 0,
  UITableViewCellEditingStyleDelete = 1,
  UITableViewCellEditingStyleInsert = 2,
};

// Insert and Delete together: the row shows a check mark while editing and is chosen among
// others by taps.
inline constexpr UITableViewCellEditingStyle UITableViewCellEditingStyleCheckMark =
    static_cast<UITableViewCellEditingStyle>(UITableViewCellEditingStyleInsert |
                                             UITableViewCellEditingStyleDelete);

enum UITableViewRowAnimation {
  UITableViewRowAnimationFade = 0,
  UITableViewRowAnimationRight = 1,
  UITableViewRowAnimationLeft = 2,
  UITableViewRowAnimationTop = 3,
  UITableViewRowAnimationBottom = 4,
  UITableViewRowAnimationNone = 5,
  UITableViewRowAnimationMiddle = 6,
};

enum UITableViewScrollPosition {
  UITableViewScrollPositionNone = 0,
  UITableViewScrollPositionTop = 1,
  UITableViewScrollPositionMiddle = 2,
  UITableViewScrollPositionBottom = 3,
};

// Where the rows come from. The two row methods are required; the others are optional and say
// "not answered" by default where the table behaves differently without them.
class UITableViewDataSource {
 public:
  virtual ~UITableViewDataSource() = default;
  virtual long tableViewNumberOfRowsInSection(UITableView&, long section) = 0;
  virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&,
                                                                          NSIndexPath) = 0;
  virtual long numberOfSectionsInTableView(UITableView&) { return 1; }
  virtual std::optional<std::string> tableViewTitleForHeaderInSection(UITableView&, long) {
    return std::nullopt;
  }
  virtual std::optional<std::string> tableViewTitleForFooterInSection(UITableView&, long) {
    return std::nullopt;
  }
  virtual bool tableViewCanEditRowAtIndexPath(UITableView&, NSIndexPath) { return true; }
  // Applies a user's delete or insert; false means not answered (rows cannot be edited).
  virtual bool tableViewCommitEditingStyleForRowAtIndexPath(UITableView&,
                                                            UITableViewCellEditingStyle,
                                                            NSIndexPath) {
    return false;
  }
  // Whether the row shows a reorder control while editing; unanswered: no row moves.
  virtual bool tableViewCanMoveRowAtIndexPath(UITableView&, NSIndexPath) { return false; }
  // The user moved a row: the data source reorders its rows to match.
  virtual void tableViewMoveRowAtIndexPathToIndexPath(UITableView&, NSIndexPath from,
                                                      NSIndexPath to) {}
};

class UITableViewDelegate : public UIScrollViewDelegate {
 public:
  virtual std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) {
    return std::nullopt;
  }
  virtual std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView&, long) {
    return std::nullopt;
  }
  virtual std::optional<CGFloat> tableViewHeightForFooterInSection(UITableView&, long) {
    return std::nullopt;
  }
  // A view shown as the section's header, over its header height; none by default.
  virtual std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView&, long) {
    return nullptr;
  }
  virtual void tableViewWillDisplayCellForRowAtIndexPath(UITableView&, UITableViewCell&,
                                                         NSIndexPath) {}
  virtual void tableViewDidSelectRowAtIndexPath(UITableView&, NSIndexPath) {}
  virtual void tableViewDidDeselectRowAtIndexPath(UITableView&, NSIndexPath) {}
  // Unanswered: Delete.
  virtual std::optional<UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(
      UITableView&, NSIndexPath) {
    return std::nullopt;
  }
  virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(UITableView&, NSIndexPath) {}
};

// A scrolling list of sections of rows. The table asks its data source for counts and cells and
// its delegate for heights; it keeps cells only for the rows inside its bounds (the visible
// rows) and puts the others in a reuse pool per identifier. Data is loaded on reloadData, or on
// first use.
class UITableView : public UIScrollView {
 public:
  explicit UITableView(CGRect frame = CGRectZero, UITableViewStyle style = UITableViewStylePlain);
  const char* className() const override { return "UITableView"; }

  // Not owned.
  UITableViewDataSource* dataSource = nullptr;
  CGFloat rowHeight = 44;
  // Used for sections with a title when the delegate gives no height.
  CGFloat sectionHeaderHeight = 22;
  CGFloat sectionFooterHeight = 22;
  bool allowsSelection = true;
  bool allowsSelectionDuringEditing = false;
  int separatorStyle = 1;
  std::optional<UIColor> separatorColor;

  UITableViewStyle style() const { return style_; }
  UITableViewDelegate* delegate() const { return tableDelegate_; }
  void setDelegate(UITableViewDelegate* delegate);
  std::shared_ptr<UIView> tableHeaderView() const { return tableHeaderView_; }
  void setTableHeaderView(std::shared_ptr<UIView> view);
  std::shared_ptr<UIView> tableFooterView() const { return tableFooterView_; }
  void setTableFooterView(std::shared_ptr<UIView> view);

  // Asks the data source again, drops the selection and shows the rows in the bounds.
  void reloadData();
  long numberOfSections();
  long numberOfRowsInSection(long section);
  CGRect rectForRowAtIndexPath(NSIndexPath indexPath);
  std::vector<NSIndexPath> indexPathsForVisibleRows();
  std::vector<std::shared_ptr<UITableViewCell>> visibleCells();
  // The cell of a visible row, else nullptr.
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(NSIndexPath indexPath);
  std::optional<NSIndexPath> indexPathForCell(const UITableViewCell* cell);
  // A cell put aside under `identifier`, prepared for reuse, or nullptr.
  std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& id);

  // Selection in code tells the delegate nothing. While editing, rows whose editing style is
  // Insert|Delete (check marks) are chosen together: selecting one adds it to the others.
  // Otherwise selecting a row replaces the selection.
  std::optional<NSIndexPath> indexPathForSelectedRow() const;
  // Every selected row, in the order chosen.
  std::vector<NSIndexPath> indexPathsForSelectedRows() const { return selected_; }
  void selectRowAtIndexPath(std::optional<NSIndexPath> indexPath, bool animated,
                            UITableViewScrollPosition position);
  void deselectRowAtIndexPath(NSIndexPath indexPath, bool animated);
  // A tap on a row: selects it and tells the delegate. A check-mark row tapped while editing
  // toggles: a chosen one is deselected and the delegate hears didDeselectRow. False when
  // selection is not allowed or the row does not exist.
  bool selectRowAsUser(NSIndexPath indexPath);
  // The row under `point` (in the table's content coordinates), or nothing.
  std::optional<NSIndexPath> indexPathForRowAtPoint(CGPoint point);

  bool isEditing() const { return editing_; }
  // Leaving editing drops the selection of check-mark rows. Entering it asks the data source
  // whether each row can be edited, as every reload while editing does.
  void setEditing(bool editing, bool animated);
  // The editing style the row offers (None when the data source cannot edit it).
  UITableViewCellEditingStyle editingStyleForRowAtIndexPath(NSIndexPath indexPath);
  // A user's delete (or insert) of a row: asks whether the row can be edited, then hands the
  // change to the data source. Returns whether the data source took it.
  bool commitEditingStyleAsUser(NSIndexPath indexPath);
  // A user's drag of row `from` to `to` while editing (both in one section, both existing):
  // asks whether `from` can move, hands the move to the data source and lays the rows out
  // again. Returns whether the row moved.
  bool moveRowAsUser(NSIndexPath from, NSIndexPath to);

  // Row changes: the data source must already answer the new counts; otherwise std::logic_error
  // (as the platform's inconsistency exception). Between beginUpdates and endUpdates the check
  // waits for the end.
  void beginUpdates();
  void endUpdates();
  void insertRowsAtIndexPaths(const std::vector<NSIndexPath>& paths,
                              UITableViewRowAnimation animation);
  void deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& paths,
                              UITableViewRowAnimation animation);
  void reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& paths,
                              UITableViewRowAnimation animation);
  void scrollToRowAtIndexPath(NSIndexPath indexPath, UITableViewScrollPosition position,
                              bool animated);

  void layoutSubviews() override;
  void didMoveToWindow() override;
  std::vector<std::string> visibleTexts() const override;

 private:
  struct Section {
    CGFloat headerTop = 0;
    CGFloat headerHeight = 0;
    std::optional<std::string> headerTitle;
    std::shared_ptr<UIView> headerView;
    std::optional<std::string> footerTitle;
    CGFloat footerHeight = 0;
    std::vector<CGFloat> rowTops;
    std::vector<CGFloat> rowHeights;
  };

  void ensureLoaded();
  // Asks for the counts and heights and lays the rows out.
  void computeGeometry();
  // Puts cells on the rows in the bounds and the others in the reuse pool.
  void tileCells();
  void applyRowChanges(const std::vector<NSIndexPath>& inserted,
                       const std::vector<NSIndexPath>& deleted);
  bool validRow(NSIndexPath indexPath) const;
  // Asks the data source about every row, as the table does to lay out its edit controls (on
  // entering editing and on each reload while editing).
  void askRowsEditable();
  bool isSelected(NSIndexPath indexPath) const;
  // A row chosen with check marks while editing.
  bool choosesWithCheckMarks(NSIndexPath indexPath);
  void setCellSelected(NSIndexPath indexPath, bool selected, bool animated);

  UITableViewStyle style_;
  UITableViewDelegate* tableDelegate_ = nullptr;
  std::shared_ptr<UIView> tableHeaderView_;
  std::shared_ptr<UIView> tableFooterView_;
  bool loaded_ = false;
  std::vector<Section> sections_;
  std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> visible_;
  std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> reusePool_;
  std::vector<NSIndexPath> selected_;
  bool editing_ = false;
  int updateDepth_ = 0;
  std::map<long, long> pendingDelta_;
  std::map<long, long> countsBeforeUpdate_;
};

}  // namespace lumra
