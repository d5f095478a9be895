#pragma once

#include <memory>
#include <vector>

#include "photoviewer/TTPhotoSource.h"
#include "photoviewer/TTThumbsTableViewCell.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

class TTPhotoViewController;

// A grid of square thumbnails: a table whose rows each hold as many 75-point thumbnails as fit
// the width. Touching one opens the paging viewer there. While the grid is dragged or flung the
// shared picture queue is suspended, so scrolling stays smooth; it resumes when the grid rests
// and when the grid leaves the screen. Main thread.
class TTThumbsViewController : public UIViewController,
                               public TTThumbsTableViewCellDelegate,
                               public UITableViewDataSource,
                               public UITableViewDelegate,
                               public TTPhotoSource {
 public:
  static constexpr CGFloat kRowHeight = 79;

  TTThumbsViewController();
  ~TTThumbsViewController() override;
  const char* className() const override { return "TTThumbsViewController"; }

  // The thumbnails across a grid of `width` points (at least one).
  static int columnCountForWidth(CGFloat width);

  int tableViewStyle = 0;
  bool clearsSelectionOnViewWillAppear = true;
  // The photos the subclass hands in before the view loads.
  std::vector<std::shared_ptr<TTPhoto>> images;
  int type = 0;

  std::shared_ptr<UITableView> tableView();
  const std::vector<std::shared_ptr<TTPhoto>>& photos() const { return photos_; }

  // Fills `images`; nothing here.
  virtual void createPhotos() {}
  // The viewer a touched thumbnail opens.
  virtual std::shared_ptr<TTPhotoViewController> createPhotoViewController();
  void fakeLoadReady();
  void suspendLoadingThumbnails(bool suspended);
  void updateTableLayout();
  bool hasMoreToLoad() { return maxPhotoIndex() + 1 < numberOfPhotos(); }

  std::shared_ptr<TTPhoto> photoAtIndex(int index) override;
  int numberOfPhotos() override;
  int maxPhotoIndex() override;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;
  void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;

  long tableViewNumberOfRowsInSection(UITableView& tableView, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override {
    return kRowHeight;
  }
  void scrollViewWillBeginDragging(UIScrollView& scrollView) override;
  void scrollViewDidEndDragging(UIScrollView& scrollView, bool willDecelerate) override;
  void scrollViewDidEndDecelerating(UIScrollView& scrollView) override;
  std::optional<bool> scrollViewShouldScrollToTop(UIScrollView& scrollView) override;
  void scrollViewDidScrollToTop(UIScrollView& scrollView) override;

  void thumbsTableViewCell(TTThumbsTableViewCell& cell,
                           const std::shared_ptr<TTPhoto>& photo) override;

 protected:
  // The viewer is shown: pushed here, as the subclass decides there.
  virtual void showPhotoViewController(const std::shared_ptr<TTPhotoViewController>& viewer);

 private:
  std::shared_ptr<UITableView> tableView_;
  int lastInterfaceOrientation_ = 1;
  std::vector<std::shared_ptr<TTPhoto>> photos_;
  std::vector<std::shared_ptr<TTPhoto>> tempPhotos_;
};

}  // namespace lumra
