/*
 * Runs the thumbnail grid. viewDidLoad takes the subclass's photos through fakeLoadReady, which
 * makes this controller each photo's source and sets its index to its position in photos_. The
 * table's row r starts at photo columns * r, and each cell reports touches back through
 * thumbsTableViewCell, which opens the viewer. Scroll callbacks suspend and resume the shared
 * request queue, and appearing or disappearing resumes or suspends the visible cells' loads.
 */
#include "photoviewer/TTThumbsViewController.h"

#include <algorithm>
#include <cmath>

#include "photoviewer/TTGlobal.h"
#include "photoviewer/TTPhoto.h"
#include "photoviewer/TTPhotoViewController.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "platform/UIKit/UINavigationController.h"

namespace lumra {

namespace {

constexpr const char* kThumbsCellIdentifier = "TTThumbsTableViewCell";
constexpr CGFloat kThumbsTableTopInset = 4;

}  // namespace

TTThumbsViewController::TTThumbsViewController()
    : lastInterfaceOrientation_(currentInterfaceOrientation()) {
  hidesBottomBarWhenPushed = true;
  wantsFullScreenLayout = true;
}

// The table may outlive this controller, so its delegate and data source are cleared. Photos that
// still point here lose their source.
TTThumbsViewController::~TTThumbsViewController() {
  if (tableView_) {
    tableView_->setDelegate(nullptr);
    tableView_->dataSource = nullptr;
  }
  for (const auto& photo : photos_) {
    if (photo && photo->photoSource() == this) photo->setPhotoSource(nullptr);
  }
}

int TTThumbsViewController::columnCountForWidth(CGFloat width) {
  // Under 71 points no thumbnail fits; one column still keeps the grid usable.
  return std::max(1, static_cast<int>(std::floor((width - 8) / kRowHeight + 0.1)));
}

std::shared_ptr<UITableView> TTThumbsViewController::tableView() {
  // The table is created lazily the first time it is asked for, sized to the view and resizing
  // with it.
  if (!tableView_) {
    tableView_ = std::make_shared<UITableView>(view()->bounds(),
                                               static_cast<UITableViewStyle>(tableViewStyle));
    tableView_->autoresizingMask =
        UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
    view()->addSubview(tableView_);
  }
  return tableView_;
}

void TTThumbsViewController::loadView() {
  UIViewController::loadView();
  auto table = tableView();
  table->rowHeight = kRowHeight;
  table->setBackgroundColor(UIColor::whiteColor());
  // Separators are off, because rows are set apart only by thumbnail spacing.
  table->separatorStyle = 0;
  updateTableLayout();
}

void TTThumbsViewController::viewDidLoad() {
  createPhotos();
  type = 0;
  setTitle("Hawaii");
  // photos_ is emptied so that fakeLoadReady ends with exactly the photos from images, in their
  // order.
  photos_.clear();
  tempPhotos_ = images;
  fakeLoadReady();
}

void TTThumbsViewController::fakeLoadReady() {
  std::vector<std::shared_ptr<TTPhoto>> merged;
  // Existing non-null photos come first and pending ones follow. A null pending entry keeps its
  // slot, so every index still equals a position in photos_.
  for (const auto& photo : photos_) {
    if (photo) merged.push_back(photo);
  }
  for (const auto& photo : tempPhotos_) merged.push_back(photo);
  tempPhotos_.clear();
  photos_ = std::move(merged);
  for (std::size_t i = 0; i < photos_.size(); ++i) {
    if (!photos_[i]) continue;
    photos_[i]->setPhotoSource(this);
    photos_[i]->setIndex(static_cast<std::int32_t>(i));
  }
}

void TTThumbsViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  auto table = tableView();
  // Delegate and data source are set on each appearance before the reload. The second reload runs
  // only after an orientation change.
  table->setDelegate(this);
  table->dataSource = this;
  table->reloadData();
  if (currentInterfaceOrientation() != lastInterfaceOrientation_) {
    lastInterfaceOrientation_ = currentInterfaceOrientation();
    table->reloadData();
  }
  if (clearsSelectionOnViewWillAppear) {
    if (auto selected = table->indexPathForSelectedRow()) {
      table->deselectRowAtIndexPath(*selected, animated);
    }
  }
}

void TTThumbsViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  suspendLoadingThumbnails(false);
}

void TTThumbsViewController::viewWillDisappear(bool animated) {
  // Setting the current offset stops any fling in progress.
  if (tableView_) tableView_->setContentOffset(tableView_->contentOffset());
  // Stopping a fling sends no end of deceleration: resume the picture queue here, or it would
  // stay suspended for the whole process.
  TTURLRequestQueue::mainQueue().setSuspended(false);
  UIViewController::viewWillDisappear(animated);
}

void TTThumbsViewController::viewDidDisappear(bool animated) {
  suspendLoadingThumbnails(true);
  UIViewController::viewDidDisappear(animated);
}

bool TTThumbsViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
  return isSupportedOrientation(o);
}

void TTThumbsViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation) {
  updateTableLayout();
  tableView()->reloadData();
}

void TTThumbsViewController::updateTableLayout() {
  auto table = tableView();
  table->contentInset = UIEdgeInsetsMake(kThumbsTableTopInset, 0, 0, 0);
  table->scrollIndicatorInsets = UIEdgeInsetsMake(topBarsHeight(), 0, 0, 0);
}

void TTThumbsViewController::suspendLoadingThumbnails(bool suspended) {
  // Only visible cells are told. There is nothing to do before the table exists or while it has no
  // photos.
  if (photos_.empty() || !tableView_) return;
  for (const auto& cell : tableView_->visibleCells()) {
    if (auto* thumbs = dynamic_cast<TTThumbsTableViewCell*>(cell.get())) {
      thumbs->suspendLoading(suspended);
    }
  }
}

// Photo source

std::shared_ptr<TTPhoto> TTThumbsViewController::photoAtIndex(int index) {
  // Out-of-range indices give null, which is how cells past the last photo learn to hide.
  if (index < 0 || index >= static_cast<int>(photos_.size())) return nullptr;
  return photos_[static_cast<std::size_t>(index)];
}

int TTThumbsViewController::numberOfPhotos() {
  // Pending photos count here but not in maxPhotoIndex, so hasMoreToLoad is true while any are
  // pending.
  return static_cast<int>(photos_.size() + tempPhotos_.size());
}

// This is -1 when there are no photos.
int TTThumbsViewController::maxPhotoIndex() { return static_cast<int>(photos_.size()) - 1; }

// Table

long TTThumbsViewController::tableViewNumberOfRowsInSection(UITableView& table, long) {
  if (photos_.empty()) return 0;
  const int columns = columnCountForWidth(table.bounds().size.width);
  const int count = maxPhotoIndex() + 1;
  // For example, 10 photos in 4 columns give (10 + 3) / 4 = 3 rows, plus one more while photos are
  // pending.
  return (count + columns - 1) / columns + (hasMoreToLoad() ? 1 : 0);
}

std::shared_ptr<UITableViewCell> TTThumbsViewController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath indexPath) {
  auto cell = std::dynamic_pointer_cast<TTThumbsTableViewCell>(
      table.dequeueReusableCellWithIdentifier(kThumbsCellIdentifier));
  if (!cell) cell = std::make_shared<TTThumbsTableViewCell>(kThumbsCellIdentifier);
  const int columns = columnCountForWidth(table.bounds().size.width);
  // For example, row 2 with 4 columns starts at photo 8.
  cell->setPhoto(photoAtIndex(columns * static_cast<int>(indexPath.row)));
  cell->delegate = this;
  // The photo is set before the column count, so a newly built cell has a photo to assign to its
  // views.
  cell->setColumnCount(columns);
  return cell;
}

void TTThumbsViewController::scrollViewWillBeginDragging(UIScrollView&) {
  TTURLRequestQueue::mainQueue().setSuspended(true);
}

void TTThumbsViewController::scrollViewDidEndDragging(UIScrollView&, bool willDecelerate) {
  // When the drag ends in a fling, resuming waits for scrollViewDidEndDecelerating.
  if (!willDecelerate) TTURLRequestQueue::mainQueue().setSuspended(false);
}

void TTThumbsViewController::scrollViewDidEndDecelerating(UIScrollView&) {
  TTURLRequestQueue::mainQueue().setSuspended(false);
}

std::optional<bool> TTThumbsViewController::scrollViewShouldScrollToTop(UIScrollView&) {
  // The queue is suspended for the jump to the top and resumed in scrollViewDidScrollToTop.
  TTURLRequestQueue::mainQueue().setSuspended(true);
  return true;
}

void TTThumbsViewController::scrollViewDidScrollToTop(UIScrollView&) {
  TTURLRequestQueue::mainQueue().setSuspended(false);
}

// Opening the viewer

std::shared_ptr<TTPhotoViewController> TTThumbsViewController::createPhotoViewController() {
  return std::make_shared<TTPhotoViewController>();
}

void TTThumbsViewController::thumbsTableViewCell(TTThumbsTableViewCell&,
                                                 const std::shared_ptr<TTPhoto>& photo) {
  // The photo is found by pointer, so a photo that is not in photos_ opens nothing.
  auto it = std::find(photos_.begin(), photos_.end(), photo);
  if (it == photos_.end()) return;
  auto viewer = createPhotoViewController();
  viewer->photos = photos_;
  // The viewer gets a copy of the list, centred on the touched photo's position.
  viewer->centerPhotoIndex = static_cast<int>(it - photos_.begin());
  showPhotoViewController(viewer);
}

void TTThumbsViewController::showPhotoViewController(
    const std::shared_ptr<TTPhotoViewController>& viewer) {
  // Without a navigation controller nothing is shown.
  if (UINavigationController* navigation = navigationController()) {
    navigation->pushViewController(viewer, true);
  }
}

}  // namespace lumra
