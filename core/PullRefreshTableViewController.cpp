#include "core/PullRefreshTableViewController.h"

#include <numbers>

#include "platform/QuartzCore/CALayer.h"
#include "platform/QuartzCore/CATransform3D.h"
#include "platform/UIKit/UIImage.h"

namespace lumra {

namespace {

void rotateArrow(UIView& arrow, CGFloat angle) {
  arrow.layer().transform = CATransform3DMakeRotation(angle, 0, 0, 1);
}

}  // namespace

PullRefreshTableViewController::PullRefreshTableViewController(UITableViewStyle style)
    : UITableViewController(style),
      textPull("下拉可以刷新..."),
      textRelease("释放即可刷新..."),
      textLoading("加载中...") {}

void PullRefreshTableViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  addPullToRefreshHeader();
}

void PullRefreshTableViewController::addPullToRefreshHeader() {
  const CGFloat h = kRefreshHeaderHeight;
  refreshHeaderView = std::make_shared<UIView>(CGRectMake(0, -h, 320, h));
  refreshHeaderView->setBackgroundColor(UIColor::clearColor());

  auto background = std::make_shared<UIImageView>(CGRectMake(11, 11, 30, 30));
  background->image = UIImage::imageNamed("bg_loading.png");

  refreshLabel = std::make_shared<UILabel>(CGRectMake(0, 0, 320, h));
  refreshLabel->setBackgroundColor(UIColor::clearColor());
  refreshLabel->font = UIFont::boldSystemFontOfSize(14);
  refreshLabel->textAlignment = UITextAlignmentCenter;
  refreshLabel->textColor = UIColor::darkGrayColor();

  refreshArrow = std::make_shared<UIImageView>(CGRectMake(15, 15, 22, 22));
  refreshArrow->image = UIImage::imageNamed("arrow.png");

  refreshSpinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleGray);
  refreshSpinner->setFrame(CGRectMake(16, 16, 20, 20));
  refreshSpinner->hidesWhenStopped = true;

  refreshHeaderView->addSubview(background);
  refreshHeaderView->addSubview(refreshLabel);
  refreshHeaderView->addSubview(refreshArrow);
  refreshHeaderView->addSubview(refreshSpinner);
  tableView()->addSubview(refreshHeaderView);
}

void PullRefreshTableViewController::scrollViewWillBeginDragging(UIScrollView&) {
  if (isLoading) return;
  isDragging = true;
}

void PullRefreshTableViewController::scrollViewDidScroll(UIScrollView& scrollView) {
  const CGFloat y = scrollView.contentOffset().y;
  if (isLoading) {
    // Keep the header in view only as far as the list is pulled down.
    if (y > 0) {
      scrollView.contentInset = UIEdgeInsetsZero;
    } else if (y >= -kRefreshHeaderHeight) {
      scrollView.contentInset = UIEdgeInsetsMake(-y, 0, 0, 0);
    }
    return;
  }
  if (!isDragging || y >= 0) return;
  UIView::beginAnimations("");
  if (y < -kRefreshHeaderHeight) {
    refreshLabel->text = textRelease;
    rotateArrow(*refreshArrow, std::numbers::pi);
  } else {
    refreshLabel->text = textPull;
    rotateArrow(*refreshArrow, 2 * std::numbers::pi);
  }
  UIView::commitAnimations();
}

void PullRefreshTableViewController::scrollViewDidEndDragging(UIScrollView& scrollView, bool) {
  if (isLoading) return;
  isDragging = false;
  if (scrollView.contentOffset().y <= -kRefreshHeaderHeight) startLoadingWithRefresh();
}

void PullRefreshTableViewController::startLoading() {
  isLoading = true;
  auto table = tableView();
  UIView::animateWithDuration(kAnimationDuration, [&] {
    table->contentInset = UIEdgeInsetsMake(kRefreshHeaderHeight, 0, 0, 0);
    table->setContentOffset(CGPointMake(0, -kRefreshHeaderHeight));
    refreshLabel->text = textLoading;
    refreshArrow->hidden = true;
    refreshSpinner->startAnimating();
  });
}

void PullRefreshTableViewController::stopLoading() {
  isLoading = false;
  auto table = tableView();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  UIView::animateWithDuration(
      kAnimationDuration,
      [&] {
        table->contentInset = UIEdgeInsetsZero;
        rotateArrow(*refreshArrow, 2 * std::numbers::pi);
      },
      [weak](bool) {
        if (auto self = std::static_pointer_cast<PullRefreshTableViewController>(weak.lock())) {
          self->stopLoadingComplete();
        }
      });
}

void PullRefreshTableViewController::stopLoadingComplete() {
  refreshLabel->text = textPull;
  refreshArrow->hidden = false;
  refreshSpinner->stopAnimating();
}

void PullRefreshTableViewController::startLoadingWithRefresh() {
  startLoading();
  refresh();
}

}  // namespace lumra
