/*
 * Implements a table that works out every row's position up front from its data source and
 * delegate, then places cells only for rows inside the bounds, recycling the rest by reuse
 * identifier. computeGeometry rebuilds the per-section row tops and heights and the content size.
 * tileCells compares the wanted rows with the visible map and asks the data source only for rows
 * that are new. reloadData, endUpdates and moveRowAsUser run these two in that order, and most
 * queries load lazily through ensureLoaded. Selection is a list of index paths kept apart from the
 * cells and pushed to whichever cell shows a row.
 */
#include "platform/UIKit/UITableView.h"

#include <algorithm>
#include <stdexcept>

namespace lumra {

UITableView::UITableView(CGRect frame, UITableViewStyle style)
    : UIScrollView(frame), style_(style) {
  // The table bounces vertically even when its content is shorter than the bounds.
  alwaysBounceVertical = true;
}

void UITableView::setDelegate(UITableViewDelegate* delegate) {
  // The delegate is kept twice: a typed copy for the table calls and the base copy for scrolling.
  tableDelegate_ = delegate;
  UIScrollView::setDelegate(delegate);
}

void UITableView::setTableHeaderView(std::shared_ptr<UIView> view) {
  if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
  tableHeaderView_ = std::move(view);
  if (tableHeaderView_) addSubview(tableHeaderView_);
  // Before the first load, the first reloadData places the header.
  if (loaded_) computeGeometry();
}

void UITableView::setTableFooterView(std::shared_ptr<UIView> view) {
  if (tableFooterView_) tableFooterView_->removeFromSuperview();
  tableFooterView_ = std::move(view);
  if (tableFooterView_) addSubview(tableFooterView_);
  if (loaded_) computeGeometry();
}

void UITableView::ensureLoaded() {
  if (!loaded_) reloadData();
}

// Layout keeps one running y: the table header, then each section's header, rows and footer, then
// the table footer. For example, a 44-point table header and one untitled section of two 44-point
// rows, with no delegate, put the rows at 44 and 88 and give a content height of 132.
void UITableView::computeGeometry() {
  CGFloat width = bounds().size.width;
  CGFloat y = 0;
  if (tableHeaderView_) {
    CGRect f = tableHeaderView_->frame();
    // The header keeps its own height but is stretched to the table's width.
    tableHeaderView_->setFrame({{0, 0}, {width, f.size.height}});
    y += f.size.height;
  }
  for (const Section& section : sections_) {
    // Old section header views are taken out before the sections are cleared, because the delegate
    // may hand back new views.
    if (section.headerView) section.headerView->removeFromSuperview();
  }
  sections_.clear();
  // With no data source there are no sections, only the table header and footer.
  long count = dataSource ? dataSource->numberOfSectionsInTableView(*this) : 0;
  for (long s = 0; s < count; ++s) {
    Section section;
    section.headerTitle = dataSource->tableViewTitleForHeaderInSection(*this, s);
    section.footerTitle = dataSource->tableViewTitleForFooterInSection(*this, s);
    std::optional<CGFloat> header =
        tableDelegate_ ? tableDelegate_->tableViewHeightForHeaderInSection(*this, s) : std::nullopt;
    // A delegate height wins; otherwise the default height applies only when there is a title, so
    // an untitled section takes no space.
    section.headerHeight = header.value_or(section.headerTitle ? sectionHeaderHeight : 0);
    section.headerTop = y;
    y += section.headerHeight;
    // A negative row count becomes zero.
    long rows = std::max(0L, dataSource->tableViewNumberOfRowsInSection(*this, s));
    for (long r = 0; r < rows; ++r) {
      std::optional<CGFloat> height =
          tableDelegate_ ? tableDelegate_->tableViewHeightForRowAtIndexPath(*this, {s, r})
                         : std::nullopt;
      section.rowTops.push_back(y);
      section.rowHeights.push_back(height.value_or(rowHeight));
      y += section.rowHeights.back();
    }
    std::optional<CGFloat> footer =
        tableDelegate_ ? tableDelegate_->tableViewHeightForFooterInSection(*this, s) : std::nullopt;
    section.footerHeight = footer.value_or(section.footerTitle ? sectionFooterHeight : 0);
    // Asked once the rows are known, as the platform does.
    section.headerView =
        tableDelegate_ ? tableDelegate_->tableViewViewForHeaderInSection(*this, s) : nullptr;
    if (section.headerView) {
      section.headerView->setFrame({{0, section.headerTop}, {width, section.headerHeight}});
      addSubview(section.headerView);
    }
    // Footers get height only, never a view.
    y += section.footerHeight;
    sections_.push_back(std::move(section));
  }
  if (tableFooterView_) {
    CGRect f = tableFooterView_->frame();
    tableFooterView_->setFrame({{0, y}, {width, f.size.height}});
    y += f.size.height;
  }
  contentSize = {width, y};
}

// Checks both indexes against the computed geometry, not against the data source.
bool UITableView::validRow(NSIndexPath indexPath) const {
  return indexPath.section >= 0 && indexPath.section < static_cast<long>(sections_.size()) &&
         indexPath.row >= 0 &&
         indexPath.row < static_cast<long>(sections_[indexPath.section].rowTops.size());
}

void UITableView::tileCells() {
  CGRect b = bounds();
  CGFloat top = b.origin.y, bottom = b.origin.y + b.size.height;
  std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> next;
  std::vector<NSIndexPath> wanted;
  for (long s = 0; s < static_cast<long>(sections_.size()); ++s) {
    const Section& section = sections_[s];
    for (long r = 0; r < static_cast<long>(section.rowTops.size()); ++r) {
      CGFloat rowTop = section.rowTops[r], height = section.rowHeights[r];
      // Zero-height rows never get a cell, and a row that only touches an edge is not wanted: with
      // bounds from y 0 to 100, a row starting at 100 is left out.
      if (height > 0 && rowTop < bottom && rowTop + height > top) wanted.push_back({s, r});
    }
  }
  // Cells leaving the band go to the pool under their identifier; cells without one are dropped.
  for (auto& [path, cell] : visible_) {
    if (std::find(wanted.begin(), wanted.end(), path) != wanted.end()) {
      next[path] = cell;
      continue;
    }
    cell->removeFromSuperview();
    if (!cell->reuseIdentifier().empty()) reusePool_[cell->reuseIdentifier()].push_back(cell);
  }
  visible_.swap(next);
  // The cells stay beneath the table's other subviews and among themselves in row order, so
  // that a walk of the subviews meets the rows top to bottom.
  const UITableViewCell* previous = nullptr;
  for (const NSIndexPath& path : wanted) {
    // operator[] creates a null entry for a new row, which marks it fresh and is the empty cell
    // that setCellSelected skips.
    std::shared_ptr<UITableViewCell>& cell = visible_[path];
    bool fresh = !cell;
    if (fresh) {
      cell = dataSource->tableViewCellForRowAtIndexPath(*this, path);
      // A data source that returns no cell is treated as an error.
      if (!cell) throw std::logic_error("the data source gave no cell for a row");
    }
    if (previous) {
      // Each later cell is placed right above the previous one; the first kept cell stays where it
      // is.
      insertSubviewAboveSubview(cell, previous);
    } else if (fresh) {
      insertSubviewAtIndex(cell, 0);
    }
    previous = cell.get();
    cell->setFrame({{0, sections_[path.section].rowTops[path.row]},
                    {b.size.width, sections_[path.section].rowHeights[path.row]}});
    if (fresh) {
      // Only fresh cells get the selection, editing state, a layout pass and willDisplay; kept
      // cells keep theirs.
      cell->setSelected(isSelected(path), false);
      cell->setEditing(editing_, false);
      cell->setNeedsLayout();
      cell->layoutIfNeeded();
      if (tableDelegate_)
        tableDelegate_->tableViewWillDisplayCellForRowAtIndexPath(*this, *cell, path);
    }
  }
}

void UITableView::reloadData() {
  // Set first, so data source calls made during the reload see the table as loaded and do not
  // start another reload.
  loaded_ = true;
  for (auto& [path, cell] : visible_) {
    cell->removeFromSuperview();
    if (!cell->reuseIdentifier().empty()) reusePool_[cell->reuseIdentifier()].push_back(cell);
  }
  visible_.clear();
  // A reload drops every selection.
  selected_.clear();
  computeGeometry();
  tileCells();
  if (editing_) askRowsEditable();
}

void UITableView::askRowsEditable() {
  if (!dataSource) return;
  for (long s = 0; s < static_cast<long>(sections_.size()); ++s) {
    for (long r = 0; r < static_cast<long>(sections_[s].rowTops.size()); ++r) {
      // The answers are not kept; each row's data source is only asked.
      dataSource->tableViewCanEditRowAtIndexPath(*this, NSIndexPath{s, r});
    }
  }
}

long UITableView::numberOfSections() {
  ensureLoaded();
  return static_cast<long>(sections_.size());
}

long UITableView::numberOfRowsInSection(long section) {
  ensureLoaded();
  if (section < 0 || section >= static_cast<long>(sections_.size())) return 0;
  return static_cast<long>(sections_[section].rowTops.size());
}

CGRect UITableView::rectForRowAtIndexPath(NSIndexPath indexPath) {
  ensureLoaded();
  if (!validRow(indexPath)) return CGRectZero;
  return {{0, sections_[indexPath.section].rowTops[indexPath.row]},
          {bounds().size.width, sections_[indexPath.section].rowHeights[indexPath.row]}};
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() {
  ensureLoaded();
  tileCells();
  std::vector<NSIndexPath> paths;
  for (const auto& entry : visible_) paths.push_back(entry.first);
  return paths;
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() {
  ensureLoaded();
  tileCells();
  std::vector<std::shared_ptr<UITableViewCell>> cells;
  for (const auto& entry : visible_) cells.push_back(entry.second);
  return cells;
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(NSIndexPath indexPath) {
  ensureLoaded();
  tileCells();
  auto it = visible_.find(indexPath);
  return it == visible_.end() ? nullptr : it->second;
}

// No loading or tiling happens here: only the cells now visible are searched.
std::optional<NSIndexPath> UITableView::indexPathForCell(const UITableViewCell* cell) {
  for (const auto& [path, visible] : visible_) {
    if (visible.get() == cell) return path;
  }
  return std::nullopt;
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(
    const std::string& id) {
  auto it = reusePool_.find(id);
  // An empty pool gives null, and the caller must make a new cell.
  if (it == reusePool_.end() || it->second.empty()) return nullptr;
  // The most recently pooled cell comes out first and is prepared for reuse before it is returned.
  std::shared_ptr<UITableViewCell> cell = it->second.back();
  it->second.pop_back();
  cell->prepareForReuse();
  return cell;
}

bool UITableView::isSelected(NSIndexPath indexPath) const {
  return std::find(selected_.begin(), selected_.end(), indexPath) != selected_.end();
}

bool UITableView::choosesWithCheckMarks(NSIndexPath indexPath) {
  // Rows are chosen with checkmarks only while editing, and asking for the style may call the data
  // source and delegate.
  return editing_ &&
         editingStyleForRowAtIndexPath(indexPath) == UITableViewCellEditingStyleCheckMark;
}

void UITableView::setCellSelected(NSIndexPath indexPath, bool selected, bool animated) {
  // A row whose cell the data source is still making has none yet.
  if (auto it = visible_.find(indexPath); it != visible_.end() && it->second) {
    it->second->setSelected(selected, animated);
  }
}

std::optional<NSIndexPath> UITableView::indexPathForSelectedRow() const {
  if (selected_.empty()) return std::nullopt;
  // The first entry is the earliest selection still held.
  return selected_.front();
}

void UITableView::selectRowAtIndexPath(std::optional<NSIndexPath> indexPath, bool animated,
                                       UITableViewScrollPosition position) {
  ensureLoaded();
  // Only a valid checkmark row adds to the selection; any other call, including nullopt, clears it
  // first, so selectRowAtIndexPath(nullopt) deselects everything.
  const bool adds = indexPath && validRow(*indexPath) && choosesWithCheckMarks(*indexPath);
  if (!adds) {
    for (const NSIndexPath& path : selected_) setCellSelected(path, false, animated);
    selected_.clear();
  }
  if (!indexPath || !validRow(*indexPath)) return;
  // A row already selected is not added twice.
  if (!isSelected(*indexPath)) selected_.push_back(*indexPath);
  if (position != UITableViewScrollPositionNone) {
    scrollToRowAtIndexPath(*indexPath, position, animated);
  }
  setCellSelected(*indexPath, true, animated);
}

void UITableView::deselectRowAtIndexPath(NSIndexPath indexPath, bool animated) {
  // An unselected row is ignored, so its cell is left alone.
  if (!isSelected(indexPath)) return;
  setCellSelected(indexPath, false, animated);
  std::erase(selected_, indexPath);
}

bool UITableView::selectRowAsUser(NSIndexPath indexPath) {
  ensureLoaded();
  if (!allowsSelection || !validRow(indexPath)) return false;
  // In checkmark mode a tap toggles only that row, and the delegate hears whether it was selected
  // or deselected.
  if (choosesWithCheckMarks(indexPath)) {
    if (isSelected(indexPath)) {
      deselectRowAtIndexPath(indexPath, false);
      if (tableDelegate_) tableDelegate_->tableViewDidDeselectRowAtIndexPath(*this, indexPath);
    } else {
      selectRowAtIndexPath(indexPath, false, UITableViewScrollPositionNone);
      if (tableDelegate_) tableDelegate_->tableViewDidSelectRowAtIndexPath(*this, indexPath);
    }
    return true;
  }
  // Checked after the checkmark branch, so checkmark rows stay choosable even when selection
  // during editing is off.
  if (editing_ && !allowsSelectionDuringEditing) return false;
  // Copied because deselectRowAtIndexPath erases from selected_ inside the loop.
  std::vector<NSIndexPath> previous = selected_;
  for (const NSIndexPath& path : previous) {
    // A tapped row that is already selected stays selected and still gets didSelect.
    if (path == indexPath) continue;
    deselectRowAtIndexPath(path, false);
    if (tableDelegate_) tableDelegate_->tableViewDidDeselectRowAtIndexPath(*this, path);
  }
  selectRowAtIndexPath(indexPath, false, UITableViewScrollPositionNone);
  if (tableDelegate_) tableDelegate_->tableViewDidSelectRowAtIndexPath(*this, indexPath);
  return true;
}

std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint point) {
  ensureLoaded();
  for (long s = 0; s < static_cast<long>(sections_.size()); ++s) {
    const Section& section = sections_[s];
    for (long r = 0; r < static_cast<long>(section.rowTops.size()); ++r) {
      // Rows cover half-open ranges and x is ignored; a point below all rows gives nullopt.
      if (point.y >= section.rowTops[r] && point.y < section.rowTops[r] + section.rowHeights[r]) {
        return NSIndexPath{s, r};
      }
    }
  }
  return std::nullopt;
}

void UITableView::setEditing(bool editing, bool animated) {
  // Leaving editing clears the checkmark choices, while ordinary selections stay.
  if (editing_ && !editing) {
    std::vector<NSIndexPath> chosen = selected_;
    for (const NSIndexPath& path : chosen) {
      if (choosesWithCheckMarks(path)) deselectRowAtIndexPath(path, animated);
    }
  }
  const bool entering = editing && !editing_;
  editing_ = editing;
  for (auto& [path, cell] : visible_) cell->setEditing(editing, animated);
  // canEdit is asked only when editing starts, and only once loaded.
  if (entering && loaded_) askRowsEditable();
}

UITableViewCellEditingStyle UITableView::editingStyleForRowAtIndexPath(NSIndexPath indexPath) {
  ensureLoaded();
  // No data source, or a refusal, means no style; the delegate may choose one, and Delete is the
  // default.
  if (!validRow(indexPath) || !dataSource ||
      !dataSource->tableViewCanEditRowAtIndexPath(*this, indexPath)) {
    return UITableViewCellEditingStyleNone;
  }
  std::optional<UITableViewCellEditingStyle> style =
      tableDelegate_ ? tableDelegate_->tableViewEditingStyleForRowAtIndexPath(*this, indexPath)
                     : std::nullopt;
  return style.value_or(UITableViewCellEditingStyleDelete);
}

bool UITableView::commitEditingStyleAsUser(NSIndexPath indexPath) {
  UITableViewCellEditingStyle style = editingStyleForRowAtIndexPath(indexPath);
  if (style == UITableViewCellEditingStyleNone) return false;
  // The data source is present here, because a style other than None needs one.
  return dataSource->tableViewCommitEditingStyleForRowAtIndexPath(*this, style, indexPath);
}

bool UITableView::moveRowAsUser(NSIndexPath from, NSIndexPath to) {
  ensureLoaded();
  // Rows move only while editing and only within one section.
  if (!editing_ || !dataSource || from.section != to.section || !validRow(from) || !validRow(to)) {
    return false;
  }
  if (!dataSource->tableViewCanMoveRowAtIndexPath(*this, from)) return false;
  // The user's drag carried the cell to its new row; the data source then follows (and may
  // reload, which replaces the cells anyway).
  const long rows = static_cast<long>(sections_[from.section].rowTops.size());
  // One slot per row, null where no cell is visible; for example, moving row 0 to row 2 in three
  // rows shifts rows 1 and 2 up and puts row 0's cell last.
  std::vector<std::shared_ptr<UITableViewCell>> cells(rows);
  for (long row = 0; row < rows; ++row) {
    auto it = visible_.find(NSIndexPath{from.section, row});
    if (it == visible_.end()) continue;
    cells[row] = it->second;
    visible_.erase(it);
  }
  std::shared_ptr<UITableViewCell> moved = cells[from.row];
  cells.erase(cells.begin() + from.row);
  cells.insert(cells.begin() + to.row, moved);
  for (long row = 0; row < rows; ++row) {
    if (cells[row]) visible_[NSIndexPath{from.section, row}] = cells[row];
  }
  // The data source is told after the cells are rearranged; geometry and tiling then use its new
  // data.
  dataSource->tableViewMoveRowAtIndexPathToIndexPath(*this, from, to);
  computeGeometry();
  tileCells();
  return true;
}

void UITableView::beginUpdates() {
  ensureLoaded();
  // Only the outermost beginUpdates takes the row counts, so nested pairs share them.
  if (updateDepth_++ == 0) {
    pendingDelta_.clear();
    countsBeforeUpdate_.clear();
    for (long s = 0; s < static_cast<long>(sections_.size()); ++s) {
      countsBeforeUpdate_[s] = static_cast<long>(sections_[s].rowTops.size());
    }
  }
}

void UITableView::endUpdates() {
  // An unmatched end is ignored, and only the outermost end checks the counts and rebuilds.
  if (updateDepth_ == 0 || --updateDepth_ > 0) return;
  long sectionCount = dataSource ? dataSource->numberOfSectionsInTableView(*this) : 0;
  for (const auto& [section, before] : countsBeforeUpdate_) {
    // Sections the data source no longer has are skipped, and new sections are not checked.
    if (section >= sectionCount) continue;
    // For example, 5 rows before, with two inserts and one delete, means the data source must now
    // report 6.
    long expected = before + pendingDelta_[section];
    if (dataSource->tableViewNumberOfRowsInSection(*this, section) != expected) {
      throw std::logic_error("the data source's row count does not match the row changes");
    }
  }
  // Every visible cell is recycled, so each row gets a fresh cell from the data source.
  for (auto& [path, cell] : visible_) {
    cell->removeFromSuperview();
    if (!cell->reuseIdentifier().empty()) reusePool_[cell->reuseIdentifier()].push_back(cell);
  }
  visible_.clear();
  computeGeometry();
  // Selections past the new geometry are dropped; the others keep their index paths without
  // shifting.
  std::erase_if(selected_, [this](NSIndexPath path) { return !validRow(path); });
  tileCells();
}

void UITableView::applyRowChanges(const std::vector<NSIndexPath>& inserted,
                                  const std::vector<NSIndexPath>& deleted) {
  beginUpdates();
  for (const NSIndexPath& path : inserted) ++pendingDelta_[path.section];
  for (const NSIndexPath& path : deleted) {
    --pendingDelta_[path.section];
    // A deleted row leaves the selection only when its path matches exactly.
    std::erase(selected_, path);
  }
  endUpdates();
}

void UITableView::insertRowsAtIndexPaths(const std::vector<NSIndexPath>& paths,
                                         UITableViewRowAnimation) {
  applyRowChanges(paths, {});
}

void UITableView::deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& paths,
                                         UITableViewRowAnimation) {
  applyRowChanges({}, paths);
}

void UITableView::reloadRowsAtIndexPaths(const std::vector<NSIndexPath>&, UITableViewRowAnimation) {
  // With no row changes, this only checks that the counts are unchanged and rebuilds the cells.
  applyRowChanges({}, {});
}

void UITableView::scrollToRowAtIndexPath(NSIndexPath indexPath, UITableViewScrollPosition position,
                                         bool animated) {
  CGRect row = rectForRowAtIndexPath(indexPath);
  CGFloat height = bounds().size.height;
  CGPoint offset = contentOffset();
  switch (position) {
    case UITableViewScrollPositionNone:
      scrollRectToVisible(row, animated);
      return;
    case UITableViewScrollPositionTop:
      offset.y = row.origin.y;
      break;
    case UITableViewScrollPositionMiddle:
      // For example, a 44-point row at 400 in a 300-point-high table gives an offset of 272.
      offset.y = row.origin.y + row.size.height / 2 - height / 2;
      break;
    case UITableViewScrollPositionBottom:
      offset.y = row.origin.y + row.size.height - height;
      break;
  }
  // The offset is clamped to the scroll range, so rows near either end cannot be scrolled past it.
  offset.y = std::clamp(offset.y, minimumContentOffset().y, maximumContentOffset().y);
  setContentOffsetAnimated(offset, animated);
  // The cells are tiled right after the new offset is requested.
  tileCells();
}

void UITableView::layoutSubviews() {
  // The first layout pass does the full load.
  if (!loaded_) {
    reloadData();
  } else {
    tileCells();
  }
}

void UITableView::didMoveToWindow() {
  // Reaching a window marks the table for layout, so its first layout pass loads the data.
  if (window() && !loaded_) setNeedsLayout();
}

std::vector<std::string> UITableView::visibleTexts() const {
  std::vector<std::string> texts;
  // Only section header and footer titles are listed, not cell texts.
  for (const Section& section : sections_) {
    if (section.headerTitle) texts.push_back(*section.headerTitle);
    if (section.footerTitle) texts.push_back(*section.footerTitle);
  }
  return texts;
}

}  // namespace lumra
