/*
 * Drives a full-screen photo pager. It builds a root view holding a black paging scroll view and a
 * translucent bottom toolbar, acts as that scroll view's data source and delegate, and turns page
 * moves into updates of centerPhotoIndex, centerPhoto, the title and the toolbar buttons. Large
 * pictures load late: a page move or the end of a fling arms loadTimer_, and the centre page calls
 * loadImage only when that timer fires. A repeating slideshow timer advances the centre page, and
 * a tap or a drag shows or hides the bars, status bar and captions together. Timer and button
 * callbacks hold only a weak reference, so they do nothing once the controller is gone.
 */
#include "photoviewer/TTPhotoViewController.h"

#include <cstdio>

#include "photoviewer/TTCategory.h"
#include "photoviewer/TTGlobal.h"
#include "photoviewer/TTPhoto.h"
#include "photoviewer/TTPhotoView.h"
#include "photoviewer/TTURLCache.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIToolbar.h"

namespace lumra {

namespace {

// Height of the toolbar frame built in loadView; later reframes take their height from
// toolbarHeightForOrientation instead.
constexpr CGFloat kViewerToolbarHeight = 44;

// Bundled artwork is fetched through the shared URL cache by its bundle URL.
std::shared_ptr<UIImage> ViewerBundleImage(const char* url) {
  return TTURLCache::sharedCache()->imageForURL(url);
}

}  // namespace

// Sets the back item titled "Photo" and asks for the bottom bar to be hidden while this screen is
// pushed.
TTPhotoViewController::TTPhotoViewController() {
  navigationItem()->backBarButtonItem =
      UIBarButtonItem::itemWithTitle("Photo", UIBarButtonItemStylePlain);
  hidesBottomBarWhenPushed = true;
  // The pages span the whole screen beneath the translucent bars.
  wantsFullScreenLayout = true;
  // Each freshly created page is given this placeholder, and zooming stays off while the centre
  // page still shows it.
  defaultImage = ViewerBundleImage("bundle://photoDefault.png");
}

// Detaches the nearby pages and the scroll view from this controller so none of them calls back
// into it after destruction.
TTPhotoViewController::~TTPhotoViewController() {
  if (scrollView_) {
    // Only the pages that exist: none is made on the way out.
    const int centre = scrollView_->centerPageIndex();
    // The centre and its two neighbours are the pages the pager keeps around; an index with no
    // page yields null, which fails the cast and is skipped.
    for (int index : {centre - 1, centre, centre + 1}) {
      if (auto page = std::dynamic_pointer_cast<TTPhotoView>(scrollView_->pageAtIndex(index))) {
        page->delegate = nullptr;
        page->stopLoading();
      }
    }
    scrollView_->delegate = nullptr;
    scrollView_->setDataSource(nullptr);
  }
  // Invalidating keeps the run loop from firing them; their callbacks would find the weak
  // reference expired anyway.
  if (slideshowTimer_) slideshowTimer_->invalidate();
  if (loadTimer_) loadTimer_->invalidate();
}

// Returns only the visible pages that are TTPhotoViews; before loadView has run there is no scroll
// view and the list is empty.
std::vector<std::shared_ptr<TTPhotoView>> TTPhotoViewController::visiblePhotoViews() {
  std::vector<std::shared_ptr<TTPhotoView>> pages;
  if (!scrollView_) return pages;
  for (const auto& [index, page] : scrollView_->visiblePages()) {
    if (auto photoView = std::dynamic_pointer_cast<TTPhotoView>(page)) pages.push_back(photoView);
  }
  return pages;
}

// View

void TTPhotoViewController::loadView() {
  // Every frame is sized from the screen bounds for the current orientation.
  CGRect screen = screenBoundsForOrientation(currentInterfaceOrientation());
  auto root = std::make_shared<UIView>(screen);
  // innerView_ fills the root at the origin; the toolbar is added to it after the scroll view, so
  // it draws above the pages.
  innerView_ = std::make_shared<UIView>(CGRect{CGPointZero, screen.size});
  innerView_->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  root->addSubview(innerView_);

  scrollView_ = std::make_shared<TTScrollView>(screen);
  scrollView_->delegate = this;
  scrollView_->rotateEnabled = false;
  scrollView_->setBackgroundColor(UIColor::blackColor());
  scrollView_->autoresizingMask =
      UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  innerView_->addSubview(scrollView_);
  scrollView_->setDataSource(this);

  // call turns a member-function pointer into a button handler; for example,
  // call(&TTPhotoViewController::nextAction) yields a handler that runs nextAction only while the
  // controller is still alive.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto call = [weak](void (TTPhotoViewController::*action)()) {
    return [weak, action](UIBarButtonItem&) {
      if (auto self = weak.lock()) (static_cast<TTPhotoViewController&>(*self).*action)();
    };
  };
  nextButton_ = UIBarButtonItem::itemWithImage(ViewerBundleImage("bundle://nextIcon.png"),
                                               UIBarButtonItemStylePlain,
                                               call(&TTPhotoViewController::nextAction));
  previousButton_ = UIBarButtonItem::itemWithImage(ViewerBundleImage("bundle://previousIcon.png"),
                                                   UIBarButtonItemStylePlain,
                                                   call(&TTPhotoViewController::previousAction));
  auto play = UIBarButtonItem::itemWithBarButtonSystemItem(
      UIBarButtonSystemItemPlay, call(&TTPhotoViewController::playAction));
  play->tag = kPlayItemTag;
  auto space = [] {
    return UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemFlexibleSpace);
  };
  // Pins the toolbar to the bottom edge: on a 480-point-tall screen its top sits at 436. The
  // flexible top margin keeps it there when the view resizes.
  toolbar_ = std::make_shared<UIToolbar>(CGRectMake(0, screen.size.height - kViewerToolbarHeight,
                                                    screen.size.width, kViewerToolbarHeight));
  toolbar_->barStyle = UIBarStyleBlackTranslucent;
  toolbar_->autoresizingMask =
      UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin;
  // Flexible spaces share out the leftover width, so the previous and next buttons sit evenly
  // spaced.
  toolbar_->setItems({space(), previousButton_, space(), nextButton_, space()});
  innerView_->addSubview(toolbar_);
  // The navigation bar, when there is one, is given the same translucent black style as the
  // toolbar.
  if (UINavigationController* navigation = navigationController()) {
    navigation->navigationBar()->barStyle = UIBarStyleBlackTranslucent;
  }
  setView(root);
}

// Pages and title are brought up to date before the superclass call, then the toolbar is fitted to
// the orientation and the status bar is turned translucent.
void TTPhotoViewController::viewWillAppear(bool animated) {
  updatePhotoView();
  UIViewController::viewWillAppear(animated);
  updateToolbarWithOrientation(currentInterfaceOrientation());
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleBlackTranslucent, animated);
}

// Cancels touches, stops any slideshow and brings the bars back without animation, so the next
// screen gets its status and navigation bars.
void TTPhotoViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  if (scrollView_) scrollView_->cancelTouches();
  pauseAction();
  showBars(true, false);
}

bool TTPhotoViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
  return isSupportedOrientation(o);
}

// Reframes the toolbar inside the rotation animation so its height follows the new orientation.
void TTPhotoViewController::willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation o,
                                                                      TimeInterval) {
  updateToolbarWithOrientation(o);
}

// Pages

void TTPhotoViewController::refresh() {
  updatePhotoView();
  updateChrome();
}

void TTPhotoViewController::updatePhotoView() {
  // Calling view() triggers loadView if it has not run yet, so scrollView_ exists before it is
  // dereferenced.
  view();
  scrollView_->setCenterPageIndex(centerPhotoIndex);
  loadImages();
  updateChrome();
}

void TTPhotoViewController::loadImages() {
  // Does nothing while the centre index lies outside the list, for example when photos is empty.
  if (!validIndex(centerPhotoIndex)) return;
  auto centre = centerPhotoView();
  // Only the centre page gets this controller as its delegate, so a large picture arriving there
  // can set showOpenIcon.
  if (centre) centre->delegate = this;
  // Every visible page loads a larger preview; the argument is true for all pages except the
  // centre one.
  for (const auto& page : visiblePhotoViews()) page->loadLargerPreview(page != centre);
  // delayLoad_ is a one-shot flag set by a delayed move: it is cleared here and the centre's full
  // load waits kPageMoveLoadDelay; otherwise the centre page loads at once.
  if (delayLoad_) {
    delayLoad_ = false;
    startImageLoadTimer(kPageMoveLoadDelay);
  } else if (centre) {
    centre->loadImage();
  }
}

void TTPhotoViewController::moveToPhotoAtIndex(int index, bool withDelay) {
  // An unset index means the first photo; any other index outside the list returns and leaves the
  // centre and delayLoad_ unchanged.
  if (index == kTTPhotoIndexNotSet) index = 0;
  if (!validIndex(index)) return;
  centerPhotoIndex = index;
  // The index is stored before the move, so a didMoveToPhoto override already sees the new
  // centerPhotoIndex.
  moveToPhoto(photos[static_cast<std::size_t>(index)]);
  delayLoad_ = withDelay;
}

void TTPhotoViewController::moveToPhoto(const std::shared_ptr<TTPhoto>& photo) {
  // The old centre is moved out first so that the hook receives both the new photo and the one it
  // came from.
  std::shared_ptr<TTPhoto> from = std::move(centerPhoto);
  centerPhoto = photo;
  didMoveToPhoto(centerPhoto, from);
}

std::shared_ptr<TTPhotoView> TTPhotoViewController::centerPhotoView() {
  return scrollView_ ? std::dynamic_pointer_cast<TTPhotoView>(scrollView_->centerPage()) : nullptr;
}

void TTPhotoViewController::showPhoto(const std::shared_ptr<TTPhoto>& photo, TTPhotoView& view) {
  view.setPhoto(photo);
}

std::shared_ptr<TTPhotoView> TTPhotoViewController::createPhotoView() {
  return std::make_shared<TTPhotoView>();
}

int TTPhotoViewController::numberOfPagesInScrollView(TTScrollView&) {
  // A centre outside the list shows no page at all.
  return validIndex(centerPhotoIndex) ? static_cast<int>(photos.size()) : 0;
}

std::shared_ptr<UIView> TTPhotoViewController::scrollViewPageAtIndex(TTScrollView& scrollView,
                                                                     int index) {
  // A reused page already carries its placeholder, so only a freshly created page is given
  // defaultImage.
  auto page = std::dynamic_pointer_cast<TTPhotoView>(scrollView.dequeueReusablePage());
  if (!page) {
    page = createPhotoView();
    page->setDefaultImage(defaultImage);
  }
  // A page's caption follows the toolbar: it is hidden whenever the toolbar has faded to alpha 0.
  page->setHidesCaption(toolbar_ && toolbar_->alpha() == 0);
  // An index outside the list yields a page showing a null photo.
  showPhoto(validIndex(index) ? photos[static_cast<std::size_t>(index)] : nullptr, *page);
  return page;
}

// Page size comes from the photo itself; an index outside the list gets a zero size.
CGSize TTPhotoViewController::scrollViewSizeOfPageAtIndex(TTScrollView&, int index) {
  return validIndex(index) ? photos[static_cast<std::size_t>(index)]->size() : CGSizeZero;
}

// Scroll view delegate

void TTPhotoViewController::scrollViewDidMoveToPageAtIndex(TTScrollView&, int pageIndex) {
  // A report for the page already at the centre is ignored; any other move is made with a delay
  // and followed by a refresh, so the large load waits kPageMoveLoadDelay.
  if (pageIndex == centerPhotoIndex) return;
  moveToPhotoAtIndex(pageIndex, true);
  refresh();
}

// Starting a drag drops any pending large-picture load and fades out the captions and bars.
void TTPhotoViewController::scrollViewWillBeginDragging(TTScrollView&) {
  cancelImageLoadTimer();
  showCaptions(false);
  showBars(false, true);
}

void TTPhotoViewController::scrollViewDidEndDecelerating(TTScrollView&) {
  // Once scrolling settles, the centre page loads after the shorter delay unless a new drag
  // cancels it first.
  startImageLoadTimer(kDeceleratedLoadDelay);
}

// The centre page's extras stay hidden for the length of a rotation and come back in
// scrollViewDidRotate.
void TTPhotoViewController::scrollViewWillRotate(TTScrollView&, int) {
  if (auto centre = centerPhotoView()) centre->setHidesExtras(true);
}

void TTPhotoViewController::scrollViewDidRotate(TTScrollView&) {
  if (auto centre = centerPhotoView()) centre->setHidesExtras(false);
}

// Zoom is allowed only when the centre page holds a real image, meaning a non-null image that is
// not the placeholder; the optional is always engaged.
std::optional<bool> TTPhotoViewController::scrollViewShouldZoom(TTScrollView&) {
  auto centre = centerPhotoView();
  return centre && centre->image() && centre->image() != centre->defaultImage();
}

void TTPhotoViewController::scrollViewDidBeginZooming(TTScrollView&) {
  if (auto centre = centerPhotoView()) centre->setHidesExtras(true);
}

void TTPhotoViewController::scrollViewDidEndZooming(TTScrollView&) {
  if (auto centre = centerPhotoView()) centre->setHidesExtras(false);
}

// A tap toggles the chrome: hiding is animated, while showing is immediate.
void TTPhotoViewController::scrollViewTapped(TTScrollView&, UITouch&) {
  if (isShowingChrome()) {
    showBars(false, true);
  } else {
    showBars(true, false);
  }
}

void TTPhotoViewController::imageViewDidLoadImage(TTPhotoView& view, UIImage&) {
  // Only a large version's arrival sets the flag; nothing in this controller clears it.
  if (view.photoVersion == TTPhotoVersionLarge) showOpenIcon = true;
}

// Timers

void TTPhotoViewController::startImageLoadTimer(TimeInterval seconds) {
  // Any earlier timer is cancelled, so at most one large-picture load is pending; the new timer is
  // one-shot.
  cancelImageLoadTimer();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  loadTimer_ = NSTimer::timerWithTimeInterval(seconds, false, [weak](NSTimer&) {
    if (auto self = weak.lock()) static_cast<TTPhotoViewController&>(*self).loadImageDelayed();
  });
  NSRunLoop::mainRunLoop()->addTimer(loadTimer_, NSDefaultRunLoopMode);
}

void TTPhotoViewController::cancelImageLoadTimer() {
  if (loadTimer_) loadTimer_->invalidate();
  loadTimer_ = nullptr;
}

// Empty when nothing is pending or when the timer has already fired or been invalidated.
std::optional<TimeInterval> TTPhotoViewController::imageLoadTimerInterval() const {
  if (!loadTimer_ || !loadTimer_->isValid()) return std::nullopt;
  return loadTimer_->timeInterval();
}

void TTPhotoViewController::loadImageDelayed() {
  // Cleared first because the timer has fired, so imageLoadTimerInterval stops reporting a pending
  // load.
  loadTimer_ = nullptr;
  if (auto centre = centerPhotoView()) centre->loadImage();
}

void TTPhotoViewController::playAction() {
  // Does nothing while a slideshow already runs or before the view exists.
  if (slideshowTimer_ || !toolbar_) return;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto pause = UIBarButtonItem::itemWithBarButtonSystemItem(
      UIBarButtonSystemItemPause, [weak](UIBarButtonItem&) {
        if (auto self = weak.lock()) static_cast<TTPhotoViewController&>(*self).pauseAction();
      });
  pause->tag = kPlayItemTag;
  // The Pause item takes the same tag, so pauseAction can find it and swap Play back in.
  TTCategory::replaceItemWithTag(*toolbar_, kPlayItemTag, pause);
  // Repeats every kSlideshowInterval seconds until pauseAction invalidates it.
  slideshowTimer_ = NSTimer::timerWithTimeInterval(kSlideshowInterval, true, [weak](NSTimer&) {
    if (auto self = weak.lock()) static_cast<TTPhotoViewController&>(*self).slideshowTimer();
  });
  NSRunLoop::mainRunLoop()->addTimer(slideshowTimer_, NSDefaultRunLoopMode);
}

// Is a no-op when no slideshow runs, so manual navigation and viewWillDisappear can call it
// freely.
void TTPhotoViewController::pauseAction() {
  if (!slideshowTimer_) return;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto play = UIBarButtonItem::itemWithBarButtonSystemItem(
      UIBarButtonSystemItemPlay, [weak](UIBarButtonItem&) {
        if (auto self = weak.lock()) static_cast<TTPhotoViewController&>(*self).playAction();
      });
  play->tag = kPlayItemTag;
  if (toolbar_) TTCategory::replaceItemWithTag(*toolbar_, kPlayItemTag, play);
  slideshowTimer_->invalidate();
  slideshowTimer_ = nullptr;
}

void TTPhotoViewController::slideshowTimer() {
  if (photos.empty()) return;
  // Wraps at the end: with 3 photos, index 2 moves to 0.
  int next = centerPhotoIndex + 1 < static_cast<int>(photos.size()) ? centerPhotoIndex + 1 : 0;
  scrollView_->setCenterPageIndex(next);
}

// A manual step stops the slideshow first and is ignored at the end of the list.
void TTPhotoViewController::nextAction() {
  pauseAction();
  if (validIndex(centerPhotoIndex + 1)) scrollView_->setCenterPageIndex(centerPhotoIndex + 1);
}

void TTPhotoViewController::previousAction() {
  pauseAction();
  if (validIndex(centerPhotoIndex - 1)) scrollView_->setCenterPageIndex(centerPhotoIndex - 1);
}

// Chrome

bool TTPhotoViewController::isShowingChrome() const { return toolbar_ && toolbar_->alpha() != 0; }

void TTPhotoViewController::showBars(bool show, bool animated) {
  // Does nothing without a toolbar or when it is already at the target alpha, for example
  // showBars(true, …) while alpha is 1.
  if (!toolbar_ || toolbar_->alpha() == (show ? 1 : 0)) return;
  // When animated, the status and navigation bars change in the did-stop callback after the
  // toolbar fade; if the controller is gone by then, the weak reference skips it.
  if (animated) {
    UIView::beginAnimations("");
    UIView::setAnimationDuration(kBarsAnimationDuration);
    std::weak_ptr<UIViewController> weak = weak_from_this();
    UIView::setAnimationDidStop([weak, show] {
      auto self = weak.lock();
      if (!self) return;
      auto& viewer = static_cast<TTPhotoViewController&>(*self);
      show ? viewer.showBarsAnimationDidStop() : viewer.hideBarsAnimationDidStop();
    });
  } else {
    // Without animation, the status bar and the navigation bar change at once.
    UIApplication::sharedApplication().setStatusBarHidden(!show, false);
    show ? showBarsAnimationDidStop() : hideBarsAnimationDidStop();
  }
  showCaptions(show);
  // When animated, this alpha change lands inside the animation block, which is committed just
  // after.
  toolbar_->setAlpha(show ? 1 : 0);
  if (animated) UIView::commitAnimations();
}

void TTPhotoViewController::showBarsAnimationDidStop() {
  UIApplication::sharedApplication().setStatusBarHidden(false, false);
  if (UINavigationController* navigation = navigationController()) {
    navigation->setNavigationBarHidden(false, false);
  }
}

void TTPhotoViewController::hideBarsAnimationDidStop() {
  UIApplication::sharedApplication().setStatusBarHidden(true, false);
  if (UINavigationController* navigation = navigationController()) {
    navigation->setNavigationBarHidden(true, false);
  }
}

void TTPhotoViewController::showCaptions(bool show) {
  for (const auto& page : visiblePhotoViews()) page->setHidesCaption(!show);
}

// The title is "n of m" with a 1-based n: index 2 of 5 photos gives "3 of 5". An index outside the
// list clears it, and a single photo reads "1 of 1".
void TTPhotoViewController::updateChrome() {
  const int count = static_cast<int>(photos.size());
  const bool valid = validIndex(centerPhotoIndex);
  if (!valid) {
    setTitle("");
  } else if (count > 1) {
    char title[32];
    std::snprintf(title, sizeof title, "%d of %d", centerPhotoIndex + 1, count);
    setTitle(title);
  } else {
    setTitle("1 of 1");
  }
  if (!toolbar_) return;
  // Play is enabled only when there is more than one photo to cycle.
  if (auto play = TTCategory::itemWithTag(*toolbar_, kPlayItemTag)) play->enabled = count > 1;
  // Previous is off at the first photo and next is off at the last; with 5 photos, index 4
  // disables next.
  previousButton_->enabled = valid && centerPhotoIndex > 0;
  nextButton_->enabled = valid && centerPhotoIndex < count - 1;
}

// Re-anchors the toolbar to the bottom of the current bounds, using the height for that
// orientation.
void TTPhotoViewController::updateToolbarWithOrientation(int orientation) {
  if (!toolbar_) return;
  const CGFloat height = toolbarHeightForOrientation(orientation);
  CGRect bounds = view()->bounds();
  toolbar_->setFrame(CGRectMake(0, bounds.size.height - height, bounds.size.width, height));
}

}  // namespace lumra
