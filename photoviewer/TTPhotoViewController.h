#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "photoviewer/TTImageViewDelegate.h"
#include "photoviewer/TTScrollView.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

class NSTimer;
class TTPhoto;
class TTPhotoView;
class UIBarButtonItem;
class UIToolbar;

// The full-screen paging viewer: a paging, zooming scroll view of photo pages, a translucent
// bottom toolbar, the "n of m" title, bars that hide on a tap or a drag, a delayed load of the
// centre page's large picture, and a slideshow. It owns its photo list. Main thread.
class TTPhotoViewController : public UIViewController,
                              public TTScrollViewDelegate,
                              public TTScrollViewDataSource,
                              public TTImageViewDelegate {
 public:
  // Tag of the Play (and Pause) toolbar item.
  static constexpr long kPlayItemTag = 1;
  // Seconds before the centre page loads its large picture after a page move, and after the
  // row came to rest.
  static constexpr TimeInterval kPageMoveLoadDelay = 0.5;
  static constexpr TimeInterval kDeceleratedLoadDelay = 0.25;
  static constexpr TimeInterval kSlideshowInterval = 2.0;
  static constexpr TimeInterval kBarsAnimationDuration = 0.3;

  TTPhotoViewController();
  ~TTPhotoViewController() override;
  const char* className() const override { return "TTPhotoViewController"; }

  std::vector<std::shared_ptr<TTPhoto>> photos;
  int centerPhotoIndex = 0;
  std::shared_ptr<TTPhoto> centerPhoto;
  std::shared_ptr<UIImage> defaultImage;
  // The centre page's large picture arrived and the screen has not acted on it yet.
  bool showOpenIcon = false;

  void refresh();
  void updatePhotoView();
  // Moves to a photo of the list (an unset index means the first); others are ignored.
  virtual void moveToPhotoAtIndex(int index, bool withDelay);
  void moveToPhoto(const std::shared_ptr<TTPhoto>& photo);
  virtual void didMoveToPhoto(const std::shared_ptr<TTPhoto>& /*photo*/,
                              const std::shared_ptr<TTPhoto>& /*fromPhoto*/) {}
  std::shared_ptr<TTPhotoView> centerPhotoView();
  void showPhoto(const std::shared_ptr<TTPhoto>& photo, TTPhotoView& view);
  virtual std::shared_ptr<TTPhotoView> createPhotoView();

  void startImageLoadTimer(TimeInterval seconds);
  void cancelImageLoadTimer();
  void loadImageDelayed();
  // The delay of the pending large-picture load, if one is pending.
  std::optional<TimeInterval> imageLoadTimerInterval() const;
  void playAction();
  void pauseAction();
  void slideshowTimer();
  void nextAction();
  void previousAction();

  void showBars(bool show, bool animated);
  void showBarsAnimationDidStop();
  void hideBarsAnimationDidStop();
  bool isShowingChrome() const;
  void showCaptions(bool show);
  virtual void updateChrome();
  void updateToolbarWithOrientation(int orientation);

  const std::shared_ptr<TTScrollView>& scrollView() const { return scrollView_; }
  const std::shared_ptr<UIToolbar>& toolbar() const { return toolbar_; }
  const std::shared_ptr<UIBarButtonItem>& nextButton() const { return nextButton_; }
  const std::shared_ptr<UIBarButtonItem>& previousButton() const { return previousButton_; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;
  void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation orientation,
                                                 TimeInterval duration) override;

  int numberOfPagesInScrollView(TTScrollView& scrollView) override;
  std::shared_ptr<UIView> scrollViewPageAtIndex(TTScrollView& scrollView, int index) override;
  CGSize scrollViewSizeOfPageAtIndex(TTScrollView& scrollView, int index) override;

  void scrollViewDidMoveToPageAtIndex(TTScrollView& scrollView, int pageIndex) override;
  void scrollViewWillBeginDragging(TTScrollView& scrollView) override;
  void scrollViewDidEndDecelerating(TTScrollView& scrollView) override;
  void scrollViewWillRotate(TTScrollView& scrollView, int orientation) override;
  void scrollViewDidRotate(TTScrollView& scrollView) override;
  std::optional<bool> scrollViewShouldZoom(TTScrollView& scrollView) override;
  void scrollViewDidBeginZooming(TTScrollView& scrollView) override;
  void scrollViewDidEndZooming(TTScrollView& scrollView) override;
  void scrollViewTapped(TTScrollView& scrollView, UITouch& touch) override;

  void imageViewDidLoadImage(TTPhotoView& view, UIImage& image) override;

 protected:
  bool validIndex(int index) const { return index >= 0 && index < static_cast<int>(photos.size()); }
  std::vector<std::shared_ptr<TTPhotoView>> visiblePhotoViews();

 private:
  void loadImages();

  std::shared_ptr<UIView> innerView_;
  std::shared_ptr<TTScrollView> scrollView_;
  std::shared_ptr<UIToolbar> toolbar_;
  std::shared_ptr<UIBarButtonItem> nextButton_;
  std::shared_ptr<UIBarButtonItem> previousButton_;
  std::shared_ptr<NSTimer> slideshowTimer_;
  std::shared_ptr<NSTimer> loadTimer_;
  bool delayLoad_ = false;
};

}  // namespace lumra
