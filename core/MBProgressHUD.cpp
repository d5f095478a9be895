/*
 * Shows a rounded dark panel, over a view or window, holding a spinner, a progress ring or a
 * custom view above a title and a details label. The factories build the view in a shared_ptr and
 * call setUp, which adds the labels and the indicator and observes orientation changes. show and
 * hide pass through the grace and minimum-show timers to showUsingAnimation and
 * hideUsingAnimation. The hiding path ends in done, which tells the delegate and may remove the
 * view. Setters store values under mutex_ from any thread and apply the view changes on the main
 * thread; layoutSubviews computes size_, which drawRect fills.
 */
#include "core/MBProgressHUD.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "core/MBRoundProgressView.h"
#include "platform/CoreGraphics/CGContext.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIStringDrawing.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

namespace {

constexpr CGFloat kCornerRadius = 10;

// Font size adjustment is off, so layoutSubviews clips a long text to the panel's width rather
// than shrinking it.
std::shared_ptr<UILabel> makeLabel(CGRect bounds, const UIFont& font) {
  auto label = std::make_shared<UILabel>(bounds);
  label->font = font;
  label->adjustsFontSizeToFitWidth = false;
  label->textAlignment = UITextAlignmentCenter;
  label->opaque = false;
  label->setBackgroundColor(UIColor::clearColor());
  label->textColor = UIColor::whiteColor();
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Making

MBProgressHUD::MBProgressHUD(Token, CGRect frame) : UIView(frame) {
  opaque = false;
  setBackgroundColor(UIColor::clearColor());
  // The view starts invisible; showUsingAnimation brings alpha up to 1.
  setAlpha(0);
  // Flexible margins on all four sides keep the view centred when its parent resizes.
  autoresizingMask = UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin |
                     UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin;
}

MBProgressHUD::~MBProgressHUD() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
  if (graceTimer_) graceTimer_->invalidate();
  if (minShowTimer_) minShowTimer_->invalidate();
}

std::shared_ptr<MBProgressHUD> MBProgressHUD::initWithFrame(CGRect frame) {
  auto hud = std::make_shared<MBProgressHUD>(Token{}, frame);
  // setUp needs selfPtr, which works only once a shared_ptr owns the object, so it cannot run from
  // the constructor.
  hud->setUp();
  return hud;
}

std::shared_ptr<MBProgressHUD> MBProgressHUD::initWithView(UIView& view) {
  auto hud = initWithFrame(view.bounds());
  // Only a window parent gets a rotation transform; for any other parent,
  // deviceOrientationDidChange resizes the view to the parent's bounds instead.
  if (dynamic_cast<UIWindow*>(&view)) hud->setTransformForCurrentOrientation(false);
  return hud;
}

std::shared_ptr<MBProgressHUD> MBProgressHUD::initWithWindow(UIWindow& window) {
  return initWithView(window);
}

void MBProgressHUD::setUp() {
  label_ = makeLabel(bounds(), labelFont_);
  detailsLabel_ = makeLabel(bounds(), detailsLabelFont_);
  detailsLabel_->numberOfLines = 0;
  addSubview(label_);
  addSubview(detailsLabel_);
  updateIndicators();
  setNeedsLayout();

  std::weak_ptr<MBProgressHUD> weak = selfPtr();
  NSNotificationCenter::defaultCenter().addObserver(
      this,
      [weak](const NSNotification&) {
        // The weak lock makes a notification that arrives after the HUD is gone do nothing.
        auto handle = [weak] {
          if (auto hud = weak.lock()) hud->deviceOrientationDidChange();
        };
        if (NSThread::isMainThread()) {
          handle();
        } else {
          // A notification posted on another thread is moved to the main thread without waiting.
          performOnMainThread(handle, false);
        }
      },
      UIDeviceOrientationDidChangeNotification, nullptr);
}

std::shared_ptr<MBProgressHUD> MBProgressHUD::selfPtr() {
  // shared_from_this yields the base type; every HUD is made by make_shared<MBProgressHUD>, so the
  // cast reaches the full object.
  return std::static_pointer_cast<MBProgressHUD>(shared_from_this());
}

// ---------------------------------------------------------------------------------------------
// Class operations

std::shared_ptr<MBProgressHUD> MBProgressHUD::showHUDAddedTo(UIView& view, bool animated) {
  auto hud = initWithView(view);
  view.addSubview(hud);
  hud->show(animated);
  return hud;
}

std::shared_ptr<MBProgressHUD> MBProgressHUD::HUDForView(const UIView& view) {
  const auto& subviews = view.subviews();
  // The search starts at the last subview, so when several HUDs are present the topmost one is
  // found.
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    if (auto hud = std::dynamic_pointer_cast<MBProgressHUD>(*it)) return hud;
  }
  return nullptr;
}

std::vector<std::shared_ptr<MBProgressHUD>> MBProgressHUD::allHUDsForView(const UIView& view) {
  std::vector<std::shared_ptr<MBProgressHUD>> huds;
  for (const auto& subview : view.subviews()) {
    if (auto hud = std::dynamic_pointer_cast<MBProgressHUD>(subview)) huds.push_back(hud);
  }
  return huds;
}

bool MBProgressHUD::hideHUDForView(const UIView& view, bool animated) {
  auto hud = HUDForView(view);
  if (!hud) return false;
  // Set before hide, so that done removes the HUD from the view.
  hud->removeFromSuperViewOnHide = true;
  hud->hide(animated);
  return true;
}

std::size_t MBProgressHUD::hideAllHUDsForView(const UIView& view, bool animated) {
  auto huds = allHUDsForView(view);
  for (const auto& hud : huds) {
    hud->removeFromSuperViewOnHide = true;
    hud->hide(animated);
  }
  return huds.size();
}

// ---------------------------------------------------------------------------------------------
// Showing and hiding

void MBProgressHUD::show(bool animated) {
  useAnimation_ = animated;
  // With a grace time the panel appears only when the timer fires while taskInProgress is still
  // true. A plain show therefore appears only if the caller set taskInProgress.
  if (graceTime > 0) {
    std::weak_ptr<MBProgressHUD> weak = selfPtr();
    graceTimer_ = NSTimer::scheduledTimerWithTimeInterval(graceTime, false, [weak](NSTimer&) {
      auto hud = weak.lock();
      // A task that ended within the grace time never shows the panel.
      if (!hud || !hud->taskInProgress) return;
      hud->setNeedsDisplay();
      hud->showUsingAnimation(hud->useAnimation_);
    });
    return;
  }
  setNeedsDisplay();
  showUsingAnimation(useAnimation_);
}

void MBProgressHUD::hide(bool animated) {
  useAnimation_ = animated;
  // Example: minShowTime 1 s and 0.3 s shown gives a timer of 0.7 s before the hide. Without
  // showStarted_ the panel never appeared, so it is hidden at once.
  if (minShowTime > 0 && showStarted_) {
    const TimeInterval shown = Clock::shared().now() - *showStarted_;
    if (shown < minShowTime) {
      std::weak_ptr<MBProgressHUD> weak = selfPtr();
      minShowTimer_ =
          NSTimer::scheduledTimerWithTimeInterval(minShowTime - shown, false, [weak](NSTimer&) {
            if (auto hud = weak.lock()) hud->hideUsingAnimation(hud->useAnimation_);
          });
      return;
    }
  }
  hideUsingAnimation(useAnimation_);
}

void MBProgressHUD::hideAfterDelay(bool animated, TimeInterval delay) {
  // The main loop always runs, while a worker thread's loop may not: a hide asked from there
  // would never happen.
  std::weak_ptr<MBProgressHUD> weak = selfPtr();
  auto timer = NSTimer::timerWithTimeInterval(delay, false, [weak, animated](NSTimer&) {
    if (auto hud = weak.lock()) hud->hide(animated);
  });
  NSRunLoop::mainRunLoop()->addTimer(timer, NSDefaultRunLoopMode);
}

void MBProgressHUD::showWhileExecuting(std::function<void()> task, bool animated) {
  taskInProgress = true;
  // The worker holds a strong pointer, so the HUD lives until cleanUp. Clearing task releases what
  // it captured on the worker thread.
  NSThread::detachNewThread([hud = selfPtr(), task = std::move(task)]() mutable {
    task();
    task = nullptr;
    performOnMainThread([hud = std::move(hud)] { hud->cleanUp(); }, false);
  });
  // taskInProgress is set before show, so the grace timer sees the running task.
  show(animated);
}

void MBProgressHUD::cleanUp() {
  taskInProgress = false;
  indicator_.reset();
  hide(useAnimation_);
}

void MBProgressHUD::showUsingAnimation(bool animated) {
  const bool zoom = animationType == MBProgressHUDAnimationZoom;
  // A zoomed show starts at 1.5 times the rotated size and shrinks to the rotation alone while it
  // fades in.
  setAlpha(0);
  if (animated && zoom) {
    setTransform(CGAffineTransformConcat(rotationTransform_, CGAffineTransformMakeScale(1.5, 1.5)));
  }
  // showStarted_ feeds the minimum-show check and tells hideUsingAnimation that the panel was
  // shown.
  showStarted_ = Clock::shared().now();
  if (animated) {
    UIView::animateWithDuration(kAnimationDuration, [this, zoom] {
      setAlpha(1);
      if (zoom) setTransform(rotationTransform_);
    });
  } else {
    setAlpha(1);
  }
}

void MBProgressHUD::hideUsingAnimation(bool animated) {
  // Only a panel that was shown is faded out; otherwise it is hidden at once and done runs
  // straight away.
  if (animated && showStarted_) {
    const bool zoom = animationType == MBProgressHUDAnimationZoom;
    std::weak_ptr<MBProgressHUD> weak = selfPtr();
    UIView::animateWithDuration(
        kAnimationDuration,
        [this, zoom] {
          // Not quite 0, so that the view still takes part in the animation.
          setAlpha(0.02);
          if (zoom) {
            setTransform(
                CGAffineTransformConcat(rotationTransform_, CGAffineTransformMakeScale(0.5, 0.5)));
          }
        },
        [weak](bool) {
          if (auto hud = weak.lock()) hud->done();
        });
  } else {
    setAlpha(0);
    done();
  }
  // It is cleared as soon as the hide begins, so a second hide does not wait out the minimum time
  // again.
  showStarted_.reset();
}

void MBProgressHUD::setScreen(const std::shared_ptr<UIViewController>& screen) {
  NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
  // Any earlier observation is removed first, so at most one is registered at a time.
  center.removeObserverNameObject(this, UIViewControllerWillLeaveNotification, nullptr);
  screen_ = screen;
  if (!screen) return;
  std::weak_ptr<MBProgressHUD> weak = selfPtr();
  center.addObserver(
      this,
      [weak](const NSNotification& notification) {
        std::shared_ptr<MBProgressHUD> hud = weak.lock();
        std::shared_ptr<UIViewController> shown = hud ? hud->screen_.lock() : nullptr;
        const auto* leaving = static_cast<const UIViewController*>(notification.object);
        // The HUD ends when the leaving controller is one that its screen isWithin.
        if (shown && leaving && shown->isWithin(*leaving)) hud->endWithScreen();
      },
      UIViewControllerWillLeaveNotification, nullptr);
}

void MBProgressHUD::endWithScreen() {
  // removeFromSuperview may drop the last owning pointer while this method still runs; keepAlive
  // holds it.
  auto keepAlive = selfPtr();
  setScreen(nullptr);
  // The timers are stopped, so a pending show or hide cannot fire after the screen is gone.
  if (graceTimer_) graceTimer_->invalidate();
  if (minShowTimer_) minShowTimer_->invalidate();
  // isFinished_ keeps the delegate from being told a second time.
  if (!isFinished_) hideUsingAnimation(false);
  removeFromSuperview();
}

void MBProgressHUD::done() {
  auto keepAlive = selfPtr();
  isFinished_ = true;
  setAlpha(0);
  // delegate is read once into a local for the null check and the call.
  if (MBProgressHUDDelegate* listener = delegate) listener->hudWasHidden(*this);
  if (removeFromSuperViewOnHide) removeFromSuperview();
}

// ---------------------------------------------------------------------------------------------
// Properties

CGSize MBProgressHUD::minSize() const {
  // Every stored property is read and written under mutex_, because the setters may run on any
  // thread.
  std::lock_guard lock(mutex_);
  return minSize_;
}

void MBProgressHUD::setMinSize(CGSize size) {
  std::lock_guard lock(mutex_);
  minSize_ = size;
}

int MBProgressHUD::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

void MBProgressHUD::setMode(int mode) {
  {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }
  applyOnMain([](MBProgressHUD& hud) {
    hud.updateIndicators();
    hud.setNeedsLayout();
    hud.setNeedsDisplay();
  });
}

std::shared_ptr<UIView> MBProgressHUD::customView() const {
  std::lock_guard lock(mutex_);
  return customView_;
}

void MBProgressHUD::setCustomView(std::shared_ptr<UIView> view) {
  {
    std::lock_guard lock(mutex_);
    customView_ = std::move(view);
  }
  applyOnMain([](MBProgressHUD& hud) {
    hud.updateIndicators();
    hud.setNeedsLayout();
    hud.setNeedsDisplay();
  });
}

std::string MBProgressHUD::labelText() const {
  std::lock_guard lock(mutex_);
  return labelText_;
}

void MBProgressHUD::setLabelText(std::string text) {
  {
    std::lock_guard lock(mutex_);
    labelText_ = std::move(text);
  }
  applyOnMain([](MBProgressHUD& hud) {
    // The text is read again under the lock, so when several setters are queued the latest value
    // wins.
    hud.label_->text = hud.labelText();
    hud.setNeedsLayout();
    hud.setNeedsDisplay();
  });
}

std::string MBProgressHUD::detailsLabelText() const {
  std::lock_guard lock(mutex_);
  return detailsLabelText_;
}

void MBProgressHUD::setDetailsLabelText(std::string text) {
  {
    std::lock_guard lock(mutex_);
    detailsLabelText_ = std::move(text);
  }
  applyOnMain([](MBProgressHUD& hud) {
    hud.detailsLabel_->text = hud.detailsLabelText();
    hud.setNeedsLayout();
    hud.setNeedsDisplay();
  });
}

UIFont MBProgressHUD::labelFont() const {
  std::lock_guard lock(mutex_);
  return labelFont_;
}

void MBProgressHUD::setLabelFont(UIFont font) {
  {
    std::lock_guard lock(mutex_);
    labelFont_ = std::move(font);
  }
  applyOnMain([](MBProgressHUD& hud) {
    hud.label_->font = hud.labelFont();
    hud.setNeedsLayout();
    hud.setNeedsDisplay();
  });
}

UIFont MBProgressHUD::detailsLabelFont() const {
  std::lock_guard lock(mutex_);
  return detailsLabelFont_;
}

void MBProgressHUD::setDetailsLabelFont(UIFont font) {
  {
    std::lock_guard lock(mutex_);
    detailsLabelFont_ = std::move(font);
  }
  applyOnMain([](MBProgressHUD& hud) {
    hud.detailsLabel_->font = hud.detailsLabelFont();
    hud.setNeedsLayout();
    hud.setNeedsDisplay();
  });
}

float MBProgressHUD::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

void MBProgressHUD::setProgress(float progress) {
  {
    std::lock_guard lock(mutex_);
    progress_ = progress;
  }
  applyOnMain([](MBProgressHUD& hud) {
    // Only a round progress view shows a progress value; in other modes the value is only stored.
    if (auto round = std::dynamic_pointer_cast<MBRoundProgressView>(hud.indicator_)) {
      round->setProgress(hud.progress());
    }
  });
}

// On the main thread the change runs at once. Otherwise it is queued without waiting, and it is
// dropped if the HUD is gone by then.
void MBProgressHUD::applyOnMain(std::function<void(MBProgressHUD&)> change) {
  if (NSThread::isMainThread()) {
    change(*this);
    return;
  }
  std::weak_ptr<MBProgressHUD> weak = selfPtr();
  performOnMainThread(
      [weak, change = std::move(change)] {
        if (auto hud = weak.lock()) change(*hud);
      },
      false);
}

void MBProgressHUD::updateIndicators() {
  const int currentMode = mode();
  auto dropIndicator = [this] {
    if (indicator_) indicator_->removeFromSuperview();
    indicator_.reset();
  };
  switch (currentMode) {
    case MBProgressHUDModeIndeterminate:
      // An indicator of the right kind is kept, so switching from determinate to annular reuses
      // the same ring view.
      if (!std::dynamic_pointer_cast<UIActivityIndicatorView>(indicator_)) {
        dropIndicator();
        auto spinner =
            std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleWhiteLarge);
        spinner->startAnimating();
        indicator_ = spinner;
        addSubview(indicator_);
      }
      break;
    case MBProgressHUDModeDeterminate:
    case MBProgressHUDModeAnnularDeterminate: {
      if (!std::dynamic_pointer_cast<MBRoundProgressView>(indicator_)) {
        dropIndicator();
        indicator_ = std::make_shared<MBRoundProgressView>();
        addSubview(indicator_);
      }
      if (currentMode == MBProgressHUDModeAnnularDeterminate) {
        std::static_pointer_cast<MBRoundProgressView>(indicator_)->setAnnular(true);
      }
      break;
    }
    case MBProgressHUDModeCustomView: {
      auto custom = customView();
      // Setting the same custom view twice changes nothing; a null custom view leaves no indicator
      // at all.
      if (indicator_ != custom) {
        dropIndicator();
        indicator_ = custom;
        if (indicator_) addSubview(indicator_);
      }
      break;
    }
    // Any other mode shows only the labels.
    default:
      dropIndicator();
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Layout and drawing

void MBProgressHUD::layoutSubviews() {
  const CGRect frame = bounds();
  const CGFloat W = frame.size.width, H = frame.size.height;
  const CGFloat m = margin, dx = xOffset, dy = yOffset;
  // Example: W 320 and margin 20 give a maxWidth of 240, leaving two margins on each side.
  const CGFloat maxWidth = W - 4 * m;

  CGRect indicatorF = indicator_ ? indicator_->bounds() : CGRectZero;
  indicatorF.size.width = std::min(indicatorF.size.width, maxWidth);
  CGSize total = indicatorF.size;

  const CGSize labelSize = UIStringDrawing::sizeWithFont(label_->text, label_->font);
  const CGSize labelS = {std::min(labelSize.width, maxWidth), labelSize.height};
  total.width = std::max(total.width, labelS.width);
  total.height += labelS.height;
  // Padding goes only between two items that are both present.
  if (labelS.height > 0 && indicatorF.size.height > 0) total.height += kPadding;

  // The details label gets the height left after the items above it, one padding and four margins.
  const CGFloat remainingHeight = H - total.height - kPadding - 4 * m;
  const CGSize detailsS = UIStringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(
      detailsLabel_->text, detailsLabel_->font, CGSizeMake(maxWidth, remainingHeight),
      detailsLabel_->lineBreakMode);
  const bool detailsSpaced =
      detailsS.height > 0 && (indicatorF.size.height > 0 || labelS.height > 0);
  total.width = std::max(total.width, detailsS.width);
  total.height += detailsS.height;
  if (detailsSpaced) total.height += kPadding;

  total.width += 2 * m;
  total.height += 2 * m;

  // The stack is centred vertically, and its first item starts one margin inside the panel.
  // Example: H 480, total height 140, margin 20 and yOffset 0 give y = 170 + 20 = 190.
  CGFloat y = std::round((H - total.height) / 2) + m + dy;
  if (indicator_) {
    indicatorF.origin = CGPointMake(std::round((W - indicatorF.size.width) / 2) + dx, y);
    indicator_->setFrame(indicatorF);
  }
  y += indicatorF.size.height;
  if (labelS.height > 0 && indicatorF.size.height > 0) y += kPadding;
  label_->setFrame(
      CGRectMake(std::round((W - labelS.width) / 2) + dx, y, labelS.width, labelS.height));
  y += labelS.height;
  if (detailsSpaced) y += kPadding;
  detailsLabel_->setFrame(
      CGRectMake(std::round((W - detailsS.width) / 2) + dx, y, detailsS.width, detailsS.height));

  if (square) {
    const CGFloat side = std::max(total.width, total.height);
    // Each side grows to the square's side only where the square still fits inside the view less
    // two margins.
    if (side <= W - 2 * m) total.width = side;
    if (side <= H - 2 * m) total.height = side;
  }
  const CGSize least = minSize();
  // drawRect fills size_, so it draws the panel as this last layout computed it.
  size_ = CGSizeMake(std::max(total.width, least.width), std::max(total.height, least.height));
}

void MBProgressHUD::didMoveToSuperview() {
  if (superview()) setNeedsLayout();
}

void MBProgressHUD::drawRect(CGRect) {
  CGContext* context = UIGraphicsGetCurrentContext();
  if (!context) return;
  const CGRect b = bounds();
  if (dimBackground) {
    const CGFloat locations[2] = {0, 1};
    // Clear black at the centre fades to 75% black at the radius, and stays that way beyond it.
    const CGFloat colours[8] = {0, 0, 0, 0, 0, 0, 0, 0.75};
    const CGPoint centre = CGPointMake(b.size.width / 2, b.size.height / 2);
    const CGFloat radius = std::min(b.size.width, b.size.height);
    context->drawRadialGradient(colours, locations, 2, centre, 0, radius,
                                kCGGradientDrawsAfterEndLocation);
  }
  const CGRect panel = CGRectMake(std::round((b.size.width - size_.width) / 2) + xOffset,
                                  std::round((b.size.height - size_.height) / 2) + yOffset,
                                  size_.width, size_.height);
  context->setRGBFillColor(0, 0, 0, opacity);
  const CGFloat r = kCornerRadius;
  const CGFloat minX = CGRectGetMinX(panel), maxX = CGRectGetMaxX(panel);
  const CGFloat minY = CGRectGetMinY(panel), maxY = CGRectGetMaxY(panel);
  const CGFloat pi = std::numbers::pi;
  context->beginPath();
  context->moveToPoint(minX + r, minY);
  // addArc first draws a line from the current point to the arc's start, so the four quarter
  // circles and their connecting edges trace the rounded rectangle.
  context->addArc(maxX - r, minY + r, r, 3 * pi / 2, 0, false);
  context->addArc(maxX - r, maxY - r, r, 0, pi / 2, false);
  context->addArc(minX + r, maxY - r, r, pi / 2, pi, false);
  context->addArc(minX + r, minY + r, r, pi, 3 * pi / 2, false);
  context->closePath();
  context->fillPath();
}

std::vector<std::string> MBProgressHUD::dumpAttributes() const {
  return {"mode=" + std::to_string(mode())};
}

// ---------------------------------------------------------------------------------------------
// Orientation

void MBProgressHUD::deviceOrientationDidChange() {
  UIView* parent = superview();
  if (!parent) return;
  // A window parent is rotated; any other parent only resizes the HUD to its bounds.
  if (dynamic_cast<UIWindow*>(parent)) {
    setTransformForCurrentOrientation(true);
  } else {
    setFrame(parent->bounds());
    setNeedsDisplay();
  }
}

void MBProgressHUD::setTransformForCurrentOrientation(bool animated) {
  if (UIView* parent = superview()) {
    setBounds(parent->bounds());
    setNeedsDisplay();
  }
  const UIInterfaceOrientation orientation =
      UIApplication::sharedApplication().statusBarOrientation();
  CGFloat radians = 0;
  // Landscape swaps the bounds' width and height, so the rotated view still covers its parent:
  // landscape left turns it -90°, and any other landscape orientation +90°.
  if (UIInterfaceOrientationIsLandscape(orientation)) {
    radians = orientation == UIInterfaceOrientationLandscapeLeft ? -std::numbers::pi / 2
                                                                 : std::numbers::pi / 2;
    const CGRect b = bounds();
    setBounds(CGRectMake(b.origin.x, b.origin.y, b.size.height, b.size.width));
  } else if (orientation == UIInterfaceOrientationPortraitUpsideDown) {
    radians = std::numbers::pi;
  }
  // The rotation is stored so that the zoom animations combine their scaling with it.
  rotationTransform_ = CGAffineTransformMakeRotation(radians);
  if (animated) {
    UIView::animateWithDuration(kAnimationDuration, [this] { setTransform(rotationTransform_); });
  } else {
    setTransform(rotationTransform_);
  }
}

}  // namespace lumra
