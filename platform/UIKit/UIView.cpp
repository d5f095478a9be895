/*
 * Implements the view hierarchy. Geometry is stored as bounds, center and transform, and the frame
 * is derived from them. Subviews are owned through shared pointers, and each child holds a raw
 * pointer back to its superview. A change in bounds size autoresizes the children and queues a
 * layout pass on the main run loop when the root is a window or a presented controller's view. Hit
 * testing and point conversion go through offsets measured from the root. A process-wide log
 * records the animatable changes made inside animation blocks, and their completions are run from
 * the run loop.
 */
#include "platform/UIKit/UIView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/QuartzCore/CALayer.h"
#include "platform/UIKit/UIGestureRecognizer.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

namespace {

// Default length of a begin/commit block, as on the platform.
constexpr TimeInterval kDefaultBeginCommitDuration = 0.2;

// Global state of animation blocks: open, didStops and isBeginCommit are parallel stacks that
// OpenRecord pushes and CloseRecord pops together.
struct AnimationState {
  std::vector<UIViewAnimationRecord> log;
  // Indices into `log` of the blocks being run, innermost last.
  std::vector<std::size_t> open;
  // The did-stop callbacks of open begin/commit blocks, parallel to their entries in `open`.
  std::vector<std::function<void()>> didStops;
  // The setAnimation calls and commitAnimations act only when the innermost open block came from
  // beginAnimations.
  std::vector<bool> isBeginCommit;
  // When this is false, new blocks and setAnimationDuration record a duration of 0.
  bool enabled = true;
  // Bumped by a reset: completions scheduled before it never run after it.
  std::uint64_t generation = 0;
};

AnimationState& Animations() {
  // A function-local static, created on first use; there is one per process.
  static AnimationState state;
  return state;
}

// Ends of animations run on the main run loop itself (a timer, or the next pass for no
// duration), so that a driver stepping a virtual clock sees them in order with other timers.
void RunAfter(TimeInterval seconds, std::function<void()> block) {
  // The generation is captured when the block is scheduled; after a reset the block runs but does
  // nothing.
  auto run = [generation = Animations().generation, block = std::move(block)] {
    if (Animations().generation == generation) block();
  };
  std::shared_ptr<NSRunLoop> loop = NSRunLoop::mainRunLoop();
  // A length of zero or less runs on the loop's next pass instead of through a timer.
  if (seconds <= 0) {
    loop->performBlock(std::move(run));
    return;
  }
  // The timer is added in the common modes so that it fires in any of them.
  loop->addTimer(NSTimer::timerWithTimeInterval(seconds, false, [run](NSTimer&) { run(); }),
                 NSRunLoopCommonModes);
}

std::size_t OpenRecord(std::string animationID, TimeInterval duration, TimeInterval delay,
                       bool beginCommit) {
  AnimationState& state = Animations();
  UIViewAnimationRecord record;
  record.animationID = std::move(animationID);
  // A negative duration becomes 0, and so does any duration while animations are disabled; for
  // example, -1 gives 0.
  record.duration = state.enabled ? std::max(0.0, duration) : 0;
  record.delay = std::max(0.0, delay);
  state.log.push_back(std::move(record));
  state.open.push_back(state.log.size() - 1);
  // An empty did-stop placeholder keeps didStops parallel to open.
  state.didStops.emplace_back();
  state.isBeginCommit.push_back(beginCommit);
  return state.log.size() - 1;
}

// Closes the innermost block and returns its delay + duration and its did-stop callback.
std::pair<TimeInterval, std::function<void()>> CloseRecord() {
  AnimationState& state = Animations();
  // The caller must have an open block; both callers make sure of it, by opening one first or by
  // checking that open is not empty.
  const UIViewAnimationRecord& record = state.log[state.open.back()];
  // The did-stop callback is moved out before the pops. With delay 0.5 and duration 0.2, the
  // length is 0.7.
  std::pair<TimeInterval, std::function<void()>> result{record.delay + record.duration,
                                                        std::move(state.didStops.back())};
  state.open.pop_back();
  state.didStops.pop_back();
  state.isBeginCommit.pop_back();
  return result;
}

// Distributes `delta` over the flexible parts of one axis (leading margin, size, trailing
// margin) in proportion to their current lengths, or evenly when they are all zero.
void DistributeAxis(CGFloat& lead, CGFloat& size, CGFloat& trail, bool flexLead, bool flexSize,
                    bool flexTrail, CGFloat delta) {
  int count = int{flexLead} + int{flexSize} + int{flexTrail};
  // When no part is flexible or the size did not change, nothing moves.
  if (count == 0 || delta == 0) return;
  CGFloat total = (flexLead ? lead : 0) + (flexSize ? size : 0) + (flexTrail ? trail : 0);
  // With delta 30 and a flexible lead of 10 and size of 20, total is 30, so lead grows by 10 and
  // size by 20. When all flexible parts are 0, each gets delta/count.
  auto share = [&](CGFloat part) { return total > 0 ? delta * part / total : delta / count; };
  // All shares are computed before any length is changed, so each share uses the original lengths.
  CGFloat dLead = flexLead ? share(lead) : 0;
  CGFloat dSize = flexSize ? share(size) : 0;
  CGFloat dTrail = flexTrail ? share(trail) : 0;
  lead += dLead;
  size += dSize;
  trail += dTrail;
}

// Notifies the view before its children, recursing over a copy so that a callback changing
// subviews does not break the loop.
void NotifyMovedToWindow(UIView& view) {
  view.didMoveToWindow();
  std::vector<std::shared_ptr<UIView>> children = view.subviews();
  for (const auto& child : children) NotifyMovedToWindow(*child);
}

}  // namespace

// The frame is standardized first, so negative sizes are flipped. For {10,20,100,50}, the bounds
// become {0,0,100,50} and the center becomes (60,45).
UIView::UIView(CGRect frame) : layer_(std::make_unique<CALayer>()) {
  frame = CGRectStandardize(frame);
  bounds_ = {CGPointZero, frame.size};
  center_ = {CGRectGetMidX(frame), CGRectGetMidY(frame)};
  layer_->position = center_;
}

UIView::~UIView() {
  // Children may outlive this view through other shared owners, so their back-pointers are
  // cleared.
  for (const auto& child : subviews_) child->superview_ = nullptr;
}

CGRect UIView::frame() const {
  // The bounds size is centred on the origin, transformed (including tx and ty), then moved to the
  // center. With a 100x50 size, center (60,45) and the identity transform, the origin is (10,20).
  CGRect local = {{-bounds_.size.width / 2, -bounds_.size.height / 2}, bounds_.size};
  CGRect box = CGAffineTransformIsIdentity(transform_)
                   ? local
                   : CGRectApplyAffineTransform(local, transform_);
  box.origin.x += center_.x;
  box.origin.y += center_.y;
  return box;
}

void UIView::setFrame(CGRect frame) {
  frame = CGRectStandardize(frame);
  // The change is logged before the geometry changes, so it lands in any open animation block.
  noteAnimatableChange("frame");
  CGSize oldSize = bounds_.size;
  // The frame is the box on screen: the bounds are what the transform turns into that box, and
  // the transform's own translation is not applied twice.
  center_ = {CGRectGetMidX(frame) - transform_.tx, CGRectGetMidY(frame) - transform_.ty};
  layer_->position = center_;
  if (CGAffineTransformIsIdentity(transform_)) {
    bounds_.size = frame.size;
  } else {
    // The transformed box measures |a|w+|c|h by |b|w+|d|h, and the lines below solve that for w
    // and h. With a scale of 2 (a=d=2, det 4), the width is frame width / 2.
    const CGFloat a = std::fabs(transform_.a), b = std::fabs(transform_.b);
    const CGFloat c = std::fabs(transform_.c), d = std::fabs(transform_.d);
    const CGFloat det = a * d - b * c;
    // A skewed box (a turn that is no multiple of 90 degrees) has no single answer: keep the
    // bounds then.
    if (std::fabs(det) > 1e-9) {
      bounds_.size = {(d * frame.size.width - c * frame.size.height) / det,
                      (a * frame.size.height - b * frame.size.width) / det};
    }
  }
  // Only a real size change autoresizes the children and marks the view for layout.
  if (!(oldSize == bounds_.size)) boundsSizeChanged(oldSize);
}

void UIView::setBounds(CGRect bounds) {
  bounds = CGRectStandardize(bounds);
  noteAnimatableChange("bounds");
  CGSize oldSize = bounds_.size;
  // The bounds origin is replaced too, which shifts where the children appear through
  // originInRoot.
  bounds_ = bounds;
  if (!(oldSize == bounds_.size)) boundsSizeChanged(oldSize);
}

void UIView::setCenter(CGPoint center) {
  noteAnimatableChange("center");
  center_ = center;
  // Moving the center does not mark the view for layout.
  layer_->position = center;
}

void UIView::setTransform(CGAffineTransform transform) {
  noteAnimatableChange("transform");
  transform_ = transform;
}

void UIView::setAlpha(CGFloat alpha) {
  noteAnimatableChange("alpha");
  // For example, 1.5 becomes 1 and -0.2 becomes 0.
  alpha_ = std::clamp(alpha, 0.0, 1.0);
}

void UIView::setBackgroundColor(std::optional<UIColor> color) {
  noteAnimatableChange("backgroundColor");
  backgroundColor_ = std::move(color);
}

void UIView::boundsSizeChanged(CGSize oldSize) {
  // Children are resized before the view is marked for layout.
  if (autoresizesSubviews) resizeSubviewsWithOldSize(oldSize);
  setNeedsLayout();
}

void UIView::resizeSubviewsWithOldSize(CGSize oldSize) {
  // Iterates over a copy, so changes to subviews during a child's resize do not disturb the loop.
  std::vector<std::shared_ptr<UIView>> children = subviews_;
  for (const auto& child : children) child->applyAutoresizing(oldSize, bounds_.size);
}

void UIView::applyAutoresizing(CGSize oldSuperSize, CGSize newSuperSize) {
  // With no mask, the frame stays as it is even though the superview changed size.
  if (autoresizingMask == UIViewAutoresizingNone) return;
  CGRect f = frame();
  // The margins are measured against the old size. With old width 320, x 20 and width 100, right
  // is 200; with flexible width and right margin and delta +100, the width grows by 33.3 and right
  // by 66.7.
  CGFloat right = oldSuperSize.width - f.origin.x - f.size.width;
  CGFloat bottom = oldSuperSize.height - f.origin.y - f.size.height;
  DistributeAxis(f.origin.x, f.size.width, right,
                 autoresizingMask & UIViewAutoresizingFlexibleLeftMargin,
                 autoresizingMask & UIViewAutoresizingFlexibleWidth,
                 autoresizingMask & UIViewAutoresizingFlexibleRightMargin,
                 newSuperSize.width - oldSuperSize.width);
  DistributeAxis(f.origin.y, f.size.height, bottom,
                 autoresizingMask & UIViewAutoresizingFlexibleTopMargin,
                 autoresizingMask & UIViewAutoresizingFlexibleHeight,
                 autoresizingMask & UIViewAutoresizingFlexibleBottomMargin,
                 newSuperSize.height - oldSuperSize.height);
  // setFrame can cascade further down through boundsSizeChanged.
  setFrame(f);
}

UIWindow* UIView::window() const {
  const UIView* view = this;
  while (view->superview_) view = view->superview_;
  // Returns null unless the top of the chain of superviews is a UIWindow.
  return dynamic_cast<UIWindow*>(const_cast<UIView*>(view));
}

void UIView::detachFromSuperview(bool notify) {
  UIView* parent = superview_;
  if (!parent) return;
  // Holds a reference, because the parent's list may have held the last one.
  std::shared_ptr<UIView> self = shared_from_this();
  if (notify) parent->willRemoveSubview(*this);
  std::erase(parent->subviews_, self);
  superview_ = nullptr;
  // Resigns the first responder after detaching when it is this view or inside it.
  if (auto* responder = dynamic_cast<UIView*>(UIResponder::currentFirstResponder());
      responder && (responder == this || responder->isDescendantOfView(this))) {
    responder->resignFirstResponder();
  }
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
  insertSubviewAtIndex(view, subviews_.size());
}

void UIView::insertSubviewAtIndex(const std::shared_ptr<UIView>& view, std::size_t index) {
  // A null view, or this view itself, is ignored.
  if (!view || view.get() == this) return;
  std::shared_ptr<UIView> keep = view;
  // Under the same parent, the view is only reordered and no callbacks are sent.
  bool sameParent = view->superview_ == this;
  if (sameParent) {
    std::erase(subviews_, view);
  } else {
    view->detachFromSuperview(true);
  }
  // The index is clamped, so any value past the end appends; for the same parent, it counts
  // positions after the view was removed.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  if (sameParent) return;
  view->superview_ = this;
  // Order of callbacks: didAddSubview on the parent, then didMoveToSuperview, then didMoveToWindow
  // down the subtree.
  didAddSubview(*view);
  view->didMoveToSuperview();
  NotifyMovedToWindow(*view);
}

void UIView::insertSubviewBelowSubview(const std::shared_ptr<UIView>& view, const UIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const auto& child) { return child.get() == sibling; });
  // An unknown sibling places the view at the end, which is the front.
  std::size_t index = it == subviews_.end() ? subviews_.size() : it - subviews_.begin();
  if (view && view->superview_ == this) {
    auto own = std::find(subviews_.begin(), subviews_.end(), view);
    // In [A,V,B], moving V below B starts with index 2; V sits at 1, so index becomes 1 and the
    // list stays [A,V,B].
    if (own - subviews_.begin() < static_cast<std::ptrdiff_t>(index)) --index;
  }
  insertSubviewAtIndex(view, index);
}

void UIView::insertSubviewAboveSubview(const std::shared_ptr<UIView>& view, const UIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const auto& child) { return child.get() == sibling; });
  // Places the view right after the sibling; an unknown sibling puts it at the end.
  std::size_t index = it == subviews_.end() ? subviews_.size() : it - subviews_.begin() + 1;
  if (view && view->superview_ == this) {
    auto own = std::find(subviews_.begin(), subviews_.end(), view);
    if (own - subviews_.begin() < static_cast<std::ptrdiff_t>(index)) --index;
  }
  insertSubviewAtIndex(view, index);
}

void UIView::removeFromSuperview() {
  if (!superview_) return;
  std::shared_ptr<UIView> self = shared_from_this();
  detachFromSuperview(true);
  // The removed view gets didMoveToSuperview and then didMoveToWindow down its subtree, while self
  // keeps it alive.
  didMoveToSuperview();
  NotifyMovedToWindow(*this);
}

void UIView::bringSubviewToFront(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const auto& child) { return child.get() == view; });
  // Moves the view to the end, so it is hit-tested first; the others keep their order.
  if (it != subviews_.end()) std::rotate(it, it + 1, subviews_.end());
}

void UIView::sendSubviewToBack(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const auto& child) { return child.get() == view; });
  // Moves the view to index 0; the others keep their order.
  if (it != subviews_.end()) std::rotate(subviews_.begin(), it, it + 1);
}

void UIView::exchangeSubviewAtIndex(std::size_t index1, std::size_t index2) {
  // Any index out of range leaves the list as it is.
  if (index1 >= subviews_.size() || index2 >= subviews_.size()) return;
  std::swap(subviews_[index1], subviews_[index2]);
}

bool UIView::isDescendantOfView(const UIView* view) const {
  // The walk starts at this view, so a view counts as a descendant of itself.
  for (const UIView* v = this; v; v = v->superview_) {
    if (v == view) return true;
  }
  return false;
}

std::shared_ptr<UIView> UIView::viewWithTag(long wanted) {
  // Searches depth-first with self first and returns the first match in subview order.
  if (tag == wanted) return shared_from_this();
  for (const auto& child : subviews_) {
    if (auto found = child->viewWithTag(wanted)) return found;
  }
  return nullptr;
}

bool UIView::isEffectivelyHidden() const {
  for (const UIView* v = this; v; v = v->superview_) {
    // Uses the same 0.01 alpha threshold as hitTest; a hidden or nearly transparent ancestor
    // counts.
    if (v->hidden || v->alpha_ < 0.01) return true;
  }
  return false;
}

void UIView::setNeedsLayout() {
  needsLayout_ = true;
  UIView* root = this;
  while (root->superview_) root = root->superview_;
  // For any other root, only the flag is set until layoutIfNeeded is called.
  const bool presented =
      root->viewController_ && root->viewController_->presentingViewController() != nullptr;
  if (presented || dynamic_cast<UIWindow*>(root)) root->scheduleLayoutPass();
}

void UIView::scheduleLayoutPass() {
  // At most one pass is queued per root; the flag clears when the pass runs.
  if (layoutPassQueued_) return;
  layoutPassQueued_ = true;
  // The block holds only a weak reference, so a view destroyed in the meantime skips the pass.
  std::weak_ptr<UIView> weak = weak_from_this();
  NSRunLoop::mainRunLoop()->performBlock([weak] {
    auto view = weak.lock();
    if (!view) return;
    view->layoutPassQueued_ = false;
    view->layoutIfNeeded();
  });
}

void UIView::layoutIfNeeded() {
  if (needsLayout_) {
    // The flag is cleared before layoutSubviews, so a setNeedsLayout made during it marks the view
    // again rather than being lost.
    needsLayout_ = false;
    layoutSubviews();
  }
  // Children are laid out after their parent, over a copy of the list.
  std::vector<std::shared_ptr<UIView>> children = subviews_;
  for (const auto& child : children) child->layoutIfNeeded();
}

CGSize UIView::sizeThatFits(CGSize) const { return bounds_.size; }

void UIView::sizeToFit() {
  CGRect f = frame();
  // The frame keeps its origin, and only its size is replaced.
  f.size = sizeThatFits(bounds_.size);
  setFrame(f);
}

void UIView::setLayer(std::unique_ptr<CALayer> layer) {
  // A null layer is ignored, so layer_ is never null.
  if (!layer) return;
  layer->position = center_;
  layer_ = std::move(layer);
}

void UIView::setNeedsDisplay() { needsDisplay_ = true; }

void UIView::displayIfNeeded() {
  if (!needsDisplay_) return;
  needsDisplay_ = false;
  // Draws the whole bounds once for each setNeedsDisplay.
  drawRect(bounds_);
}

// Where this view's point (0,0) lies in root coordinates. A parent with frame origin (10,20) and
// bounds origin (0,5), holding a child with frame origin (3,4), gives (13,19).
CGPoint UIView::originInRoot() const {
  CGPoint offset;
  for (const UIView* v = this;;) {
    UIView* parent = v->superview_;
    if (!parent) {
      offset.x -= v->bounds_.origin.x;
      offset.y -= v->bounds_.origin.y;
      break;
    }
    CGRect f = v->frame();
    offset.x += f.origin.x - v->bounds_.origin.x;
    offset.y += f.origin.y - v->bounds_.origin.y;
    v = parent;
  }
  return offset;
}

bool UIView::pointInside(CGPoint point) const {
  // The right and bottom edges are excluded: with width 100, x=100 is outside.
  return point.x >= bounds_.origin.x && point.y >= bounds_.origin.y &&
         point.x < bounds_.origin.x + bounds_.size.width &&
         point.y < bounds_.origin.y + bounds_.size.height;
}

std::shared_ptr<UIView> UIView::hitTest(CGPoint point) {
  // When this view fails any of these tests, nothing in its subtree is hit, even a child that
  // extends beyond its bounds.
  if (hidden || alpha_ < 0.01 || !userInteractionEnabled || !pointInside(point)) return nullptr;
  std::vector<std::shared_ptr<UIView>> children = subviews_;
  // The front-most child is tried first, with the point converted into that child's coordinates.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (auto hit = (*it)->hitTest((*it)->convertPointFromView(point, this))) return hit;
  }
  // When no child takes the point, this view is the hit.
  return shared_from_this();
}

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const {
  // Both offsets are measured from the root; a null view stands for root coordinates.
  CGPoint mine = originInRoot();
  CGPoint theirs = view ? view->originInRoot() : CGPointZero;
  return {point.x + mine.x - theirs.x, point.y + mine.y - theirs.y};
}

CGPoint UIView::convertPointFromView(CGPoint point, const UIView* view) const {
  CGPoint mine = originInRoot();
  CGPoint theirs = view ? view->originInRoot() : CGPointZero;
  return {point.x + theirs.x - mine.x, point.y + theirs.y - mine.y};
}

CGRect UIView::convertRectToView(CGRect rect, const UIView* view) const {
  // Only the origin is converted; the size is kept.
  return {convertPointToView(rect.origin, view), rect.size};
}

CGRect UIView::convertRectFromView(CGRect rect, const UIView* view) const {
  return {convertPointFromView(rect.origin, view), rect.size};
}

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
  if (!recognizer) return;
  // The recognizer is first detached from its previous view, so it belongs to one view at a time.
  if (auto old = recognizer->view()) old->removeGestureRecognizer(recognizer.get());
  gestureRecognizers_.push_back(recognizer);
  recognizer->attachToView(weak_from_this());
}

void UIView::removeGestureRecognizer(const UIGestureRecognizer* recognizer) {
  auto it = std::find_if(gestureRecognizers_.begin(), gestureRecognizers_.end(),
                         [&](const auto& r) { return r.get() == recognizer; });
  if (it == gestureRecognizers_.end()) return;
  (*it)->attachToView({});
  gestureRecognizers_.erase(it);
}

UIResponder* UIView::nextResponder() const {
  // The view controller comes before the superview in the responder chain.
  if (viewController_) return viewController_;
  return superview_;
}

void UIView::noteAnimatableChange(const char* property) {
  AnimationState& state = Animations();
  // Outside any block nothing is recorded; inside, the change goes to the innermost block only.
  if (state.open.empty()) return;
  // A weak reference, so the log does not keep views alive.
  state.log[state.open.back()].changes.push_back({weak_from_this(), property});
}

void UIView::animateWithDuration(TimeInterval duration, const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  animateWithDurationDelayOptionsAnimationsCompletion(duration, 0, 0, animations,
                                                      std::move(completion));
}

void UIView::animateWithDurationDelayOptionsAnimationsCompletion(
    TimeInterval duration, TimeInterval delay, unsigned, const std::function<void()>& animations,
    std::function<void(bool)> completion) {
  // Changes made during animations() are recorded on this block; the completion always receives
  // true, after delay plus duration.
  OpenRecord("", duration, delay, false);
  if (animations) animations();
  TimeInterval length = CloseRecord().first;
  if (completion) RunAfter(length, [completion = std::move(completion)] { completion(true); });
}

void UIView::beginAnimations(std::string animationID) {
  // Starts with the default length of 0.2, which the setAnimation calls can adjust until commit.
  OpenRecord(std::move(animationID), kDefaultBeginCommitDuration, 0, true);
}

void UIView::setAnimationDuration(TimeInterval duration) {
  AnimationState& state = Animations();
  // Inside a block opened by animateWithDuration, this call is ignored.
  if (state.open.empty() || !state.isBeginCommit.back()) return;
  state.log[state.open.back()].duration = state.enabled ? std::max(0.0, duration) : 0;
}

void UIView::setAnimationDelay(TimeInterval delay) {
  AnimationState& state = Animations();
  if (state.open.empty() || !state.isBeginCommit.back()) return;
  state.log[state.open.back()].delay = std::max(0.0, delay);
}

void UIView::setAnimationDidStop(std::function<void()> didStop) {
  AnimationState& state = Animations();
  if (state.open.empty() || !state.isBeginCommit.back()) return;
  state.didStops.back() = std::move(didStop);
}

void UIView::commitAnimations() {
  AnimationState& state = Animations();
  if (state.open.empty() || !state.isBeginCommit.back()) return;
  auto [length, didStop] = CloseRecord();
  // A commit with no matching begin is ignored; without a did-stop callback, nothing is scheduled.
  if (didStop) RunAfter(length, std::move(didStop));
}

void UIView::setAnimationsEnabled(bool enabled) { Animations().enabled = enabled; }

bool UIView::areAnimationsEnabled() { return Animations().enabled; }

const std::vector<UIViewAnimationRecord>& UIView::animationLog() { return Animations().log; }

void UIView::resetAnimationsForTesting() {
  // The next generation is taken before the state is replaced, because the replacement resets it
  // to 0; the higher generation turns pending completions into no-ops.
  std::uint64_t generation = Animations().generation + 1;
  Animations() = AnimationState{};
  Animations().generation = generation;
}

// Backslash-escapes quotes and backslashes and writes a newline as \n: a"b becomes "a\"b".
std::string DumpQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\n') {
      quoted += "\\n";
    } else {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace lumra
