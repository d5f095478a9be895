#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGAffineTransform.h"
#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Data.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIResponder.h"

namespace lumra {

class CALayer;
class UIGestureRecognizer;
class UIView;
class UIViewController;
class UIWindow;

enum UIViewAutoresizing : unsigned {
  UIViewAutoresizingNone = 0,
  UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
  UIViewAutoresizingFlexibleWidth = 1 << 1,
  UIViewAutoresizingFlexibleRightMargin = 1 << 2,
  UIViewAutoresizingFlexibleTopMargin = 1 << 3,
  UIViewAutoresizingFlexibleHeight = 1 << 4,
  UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

// The look of a navigation bar or a toolbar (their barStyle).
enum UIBarStyle : int {
  UIBarStyleDefault = 0,
  UIBarStyleBlack = 1,
  UIBarStyleBlackTranslucent = 2,
};

// One animation block as it was run: its timing and the view properties it changed.
struct UIViewAnimationRecord {
  struct Change {
    std::weak_ptr<UIView> view;
    std::string property;  // "frame", "bounds", "center", "transform", "alpha", ...
  };
  std::string animationID;
  TimeInterval duration = 0;
  TimeInterval delay = 0;
  std::vector<Change> changes;
};

// A rectangle in a view hierarchy. Headless: nothing is drawn; the object model (geometry,
// hierarchy, flags, layout passes) is what screens and tests read. Views live in shared_ptrs: a
// superview owns its subviews and a subview knows its superview weakly. Main thread only.
//
// Geometry follows the platform: `center` is in the superview's coordinates, `bounds` in the
// view's own, and `frame` is derived from both and `transform` (the bounding box of the
// transformed bounds). Coordinate conversions ignore transforms.
class UIView : public UIResponder, public std::enable_shared_from_this<UIView> {
 public:
  explicit UIView(CGRect frame = CGRectZero);
  ~UIView() override;

  // The class name shown in dumps and matched by the driver.
  virtual const char* className() const { return "UIView"; }

  // Stored flags.
  bool hidden = false;
  long tag = 0;
  unsigned autoresizingMask = UIViewAutoresizingNone;
  bool autoresizesSubviews = true;
  bool userInteractionEnabled = true;
  bool opaque = true;
  bool clipsToBounds = false;
  bool multipleTouchEnabled = false;
  bool exclusiveTouch = false;
  int contentMode = 0;

  CGRect frame() const;
  void setFrame(CGRect frame);
  CGRect bounds() const { return bounds_; }
  void setBounds(CGRect bounds);
  CGPoint center() const { return center_; }
  void setCenter(CGPoint center);
  CGAffineTransform transform() const { return transform_; }
  void setTransform(CGAffineTransform transform);
  CGFloat alpha() const { return alpha_; }
  void setAlpha(CGFloat alpha);
  const std::optional<UIColor>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<UIColor> color);
  CALayer& layer() const { return *layer_; }

  // Hierarchy.
  UIView* superview() const { return superview_; }
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  // The window at the root of this view's hierarchy, or nullptr.
  UIWindow* window() const;
  // Adds `view` on top of the subviews, taking it from its old superview first.
  void addSubview(const std::shared_ptr<UIView>& view);
  void insertSubviewAtIndex(const std::shared_ptr<UIView>& view, std::size_t index);
  void insertSubviewBelowSubview(const std::shared_ptr<UIView>& view, const UIView* sibling);
  void insertSubviewAboveSubview(const std::shared_ptr<UIView>& view, const UIView* sibling);
  void removeFromSuperview();
  void bringSubviewToFront(const UIView* view);
  void sendSubviewToBack(const UIView* view);
  // Swaps the subviews at two indices; out-of-range indices change nothing.
  void exchangeSubviewAtIndex(std::size_t index1, std::size_t index2);
  bool isDescendantOfView(const UIView* view) const;
  // This view or the first descendant (depth first, in subview order) with `tag`.
  std::shared_ptr<UIView> viewWithTag(long tag);
  // Hidden itself or inside a hidden ancestor, or at alpha (almost) 0.
  bool isEffectivelyHidden() const;

  // Overridable notifications of hierarchy changes.
  virtual void didAddSubview(UIView&) {}
  virtual void willRemoveSubview(UIView&) {}
  virtual void didMoveToSuperview() {}
  virtual void didMoveToWindow() {}

  // Layout: setNeedsLayout marks the view and queues a layout pass of the screen it is on (its
  // window, or the root view of a presented controller, which stands outside any window) on the
  // main run loop; layoutIfNeeded runs pending layoutSubviews calls of this subtree now.
  void setNeedsLayout();
  // Queues one layoutIfNeeded of this view on the main run loop.
  void scheduleLayoutPass();
  bool needsLayout() const { return needsLayout_; }
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  virtual CGSize sizeThatFits(CGSize size) const;
  void sizeToFit();

  // Redisplay: setNeedsDisplay marks the view; displayIfNeeded calls drawRect once.
  void setNeedsDisplay();
  bool needsDisplay() const { return needsDisplay_; }
  void displayIfNeeded();
  virtual void drawRect(CGRect) {}

  // Whether `point` (in this view's coordinates) lies inside its bounds.
  virtual bool pointInside(CGPoint point) const;
  // The deepest view at `point` (in this view's coordinates) that takes touches, later subviews
  // lying on top of earlier ones; nullptr when this view is hidden, at alpha (almost) 0, not
  // interactive or not under the point. Subviews outside the bounds are never hit.
  virtual std::shared_ptr<UIView> hitTest(CGPoint point);

  CGPoint convertPointToView(CGPoint point, const UIView* view) const;
  CGPoint convertPointFromView(CGPoint point, const UIView* view) const;
  CGRect convertRectToView(CGRect rect, const UIView* view) const;
  CGRect convertRectFromView(CGRect rect, const UIView* view) const;

  // Gesture recognizers attached to this view, in the order added.
  void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
  void removeGestureRecognizer(const UIGestureRecognizer* recognizer);
  const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const {
    return gestureRecognizers_;
  }

  // The controller whose view this is, or nullptr.
  UIViewController* viewController() const { return viewController_; }
  UIResponder* nextResponder() const override;

  // The texts this view shows itself (a label's text, a button's title, ...): the driver finds
  // the view by each.
  virtual std::vector<std::string> visibleTexts() const { return {}; }
  // The texts the dump quotes: the visible ones, unless the view reads differently to a person
  // (a tab's badge beside its title).
  virtual std::vector<std::string> dumpTexts() const { return visibleTexts(); }
  // Extra "key=value" facts for dumps (state of controls, texts); empty by default.
  virtual std::vector<std::string> dumpAttributes() const { return {}; }

  // Animations. The changes are applied at once; the block is logged with the properties it
  // changed; the completion runs on the main run loop after `delay + duration` seconds of the
  // shared clock (on a later loop pass even for 0), with `finished` true.
  static void animateWithDuration(TimeInterval duration, const std::function<void()>& animations,
                                  std::function<void(bool finished)> completion = {});
  static void animateWithDurationDelayOptionsAnimationsCompletion(
      TimeInterval duration, TimeInterval delay, unsigned options,
      const std::function<void()>& animations, std::function<void(bool finished)> completion);
  // The older begin/commit form: changes between the two calls form one block.
  static void beginAnimations(std::string animationID);
  static void setAnimationDuration(TimeInterval duration);
  static void setAnimationDelay(TimeInterval delay);
  // Runs when the committed block ends (the animation-did-stop callback).
  static void setAnimationDidStop(std::function<void()> didStop);
  static void commitAnimations();
  // With animations disabled a block still runs, but with duration 0.
  static void setAnimationsEnabled(bool enabled);
  static bool areAnimationsEnabled();
  static const std::vector<UIViewAnimationRecord>& animationLog();
  // Test hook: forgets logged animations and any open begin/commit block; completions still
  // pending never run.
  static void resetAnimationsForTesting();

  // Takes the controller link; used by UIViewController.
  void setViewController(UIViewController* controller) { viewController_ = controller; }

 protected:
  // Lets a subclass back itself with its own kind of layer, made in its constructor.
  void setLayer(std::unique_ptr<CALayer> layer);
  // Records `property` as changed in the innermost open animation block.
  void noteAnimatableChange(const char* property);

 private:
  void detachFromSuperview(bool notify);
  void resizeSubviewsWithOldSize(CGSize oldSize);
  void applyAutoresizing(CGSize oldSuperSize, CGSize newSuperSize);
  void boundsSizeChanged(CGSize oldSize);
  // Origin of this view's bounds in the window's (root's) coordinates.
  CGPoint originInRoot() const;

  CGRect bounds_;
  CGPoint center_;
  CGAffineTransform transform_ = CGAffineTransformIdentity;
  CGFloat alpha_ = 1;
  std::optional<UIColor> backgroundColor_;
  std::unique_ptr<CALayer> layer_;
  UIView* superview_ = nullptr;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::vector<std::shared_ptr<UIGestureRecognizer>> gestureRecognizers_;
  UIViewController* viewController_ = nullptr;
  bool needsLayout_ = false;
  bool layoutPassQueued_ = false;
  bool needsDisplay_ = false;
};

// `text` as the dump quotes it: in double quotes, with '"' and '\\' escaped and a line break
// written as \n.
std::string DumpQuoted(const std::string& text);

}  // namespace lumra
