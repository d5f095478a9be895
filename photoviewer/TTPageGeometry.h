#pragma once

#include <optional>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Data.h"
#include "platform/UIKit/UIGeometry.h"

namespace lumra {

// Offsets of the centre page's four edges from its fitted frame, in page coordinates (left and
// right lie on the paging axis whatever the orientation).
using TTPageEdges = UIEdgeInsets;

// The arithmetic of the paging scroll view, kept free of views and timers so that each rule can
// be checked on its own. Orientations are the interface's integers: 1 portrait, 2 upside down,
// 3 landscape left, 4 landscape right.
namespace TTPageGeometry {

inline constexpr CGFloat kPageChangeDistance = 60;
inline constexpr CGFloat kEdgeResistance = 0.15;
inline constexpr CGFloat kInertiaBoost = 1.5;
inline constexpr TimeInterval kAnimationStep = 0.025;
inline constexpr TimeInterval kTapDelay = 0.2;
inline constexpr TimeInterval kSettleDuration = 0.3;
inline constexpr TimeInterval kFlickDuration = 0.4;
inline constexpr TimeInterval kZoomDuration = 0.3;
inline constexpr CGFloat kDoubleTapZoomDivisor = 1.3;

bool isLandscape(int orientation);
// Pages advance in the opposite screen direction upside down and in landscape right.
bool isFlipped(int orientation);

// The page model the scroll view derives everything from: the edges and the page's size on the
// paging axis and across it.
struct Model {
  TTPageEdges edges;
  CGFloat pageWidth = 0;
  CGFloat pageHeight = 0;
  bool flipped = false;

  CGFloat stretchedWidth() const { return pageWidth + edges.right - edges.left; }
  CGFloat stretchedHeight() const { return pageHeight + edges.bottom - edges.top; }
  // 1 for a fitted page; 0 for a zero-wide view rather than a division by zero.
  CGFloat zoomFactor() const;
  bool zoomed() const { return edgesAreZoomed(edges); }
  bool pinched() const { return edges.right - edges.left < 0; }
  bool pulled() const;
  static bool edgesAreZoomed(const TTPageEdges& e) {
    return e.left != e.right || e.top != e.bottom;
  }
};

// The page's fitted frame in a view of size `view`: aspect fit, the landscape variant for
// orientations 3 and 4, a square page filling the height on a tablet and the whole view on a
// phone, centred. A zero page size takes the view's; a zero view gives a zero frame.
CGRect fittedFrame(CGSize page, CGSize view, int orientation, bool pad);
// How far a frame reaches past the view's leading side on the paging axis (0 when it does not).
CGFloat overflowForFrame(CGRect frame, int orientation);
// (x, y) as given in portrait orientations, swapped in landscape.
CGPoint offsetForOrientation(CGFloat x, CGFloat y, int orientation);

// Moves from `a` toward `x` by a share that starts at 15 % and falls to 0 as |x| reaches `m`.
// A limit of 0 (a zero-sized view) moves nothing.
CGFloat resist(CGFloat a, CGFloat x, CGFloat m);

// What the resistance of a proposed step needs to know of the gesture.
struct ResistContext {
  bool twoFingers = false;
  bool firstPage = false;
  bool lastPage = false;
};
// Damps a proposed step past the page row's ends or past the zoom limits, keeping the aspect.
TTPageEdges resistPageEdges(const TTPageEdges& proposed, const Model& model,
                            const ResistContext& context);

// The pinch scale from the finger distance now (`distance`) and at the previous step
// (`previous`, 0 for none yet), capped at `maximum`; nothing when either distance is 0.
std::optional<CGFloat> zoomScaleForFingerDistances(CGFloat distance, CGFloat previous,
                                                   CGFloat zoomFactor, CGFloat maximum);
// The edges of the page scaled to `scale` with `anchor` (page coordinates) kept in its relative
// place; the current edges when the page has no size.
TTPageEdges squareEdgesUsingZoomScale(CGFloat scale, CGPoint anchor, const Model& model);

// Whether a release turns the page, and to which index it settles.
bool flicked(const TTPageEdges& edges, bool firstPage, bool lastPage, bool flipped);
int realPageIndex(const Model& model, int centerPageIndex, bool firstPage, bool lastPage);
// The neighbour a flick travels to.
int flickTargetIndex(const TTPageEdges& edges, int centerPageIndex, bool flipped);
// The change to add to the edges for the page to come to rest: back to fit when pinched, one
// page over when flicked, else back inside the view. `centerOverflow` is the centre frame's
// overflow times the zoom factor, `neighbourOverflow` the flick target's.
TTPageEdges pageEdgesForAnimation(const Model& model, const TTPageEdges& startEdges, bool isFlicked,
                                  CGFloat centerOverflow, CGFloat neighbourOverflow,
                                  CGFloat pageSpacing);

// Cubic ease-out progress after `elapsed` of `duration` seconds: 0 at the start, capped at 1.
CGFloat easeOutProgress(TimeInterval elapsed, TimeInterval duration);

// One inertia step: the speed decays by `rate` (halved while pulled) and moves the edges.
// Whether the movement has died out (both components below one point).
bool inertiaStep(CGPoint& speed, Model& model, CGFloat rate);
// Whether a release speed carries on as inertia: at least one point on both axes.
bool hasInertia(CGPoint speed);

// The edges after the centre moves to `newIndex`, keeping the new centre page where it stands:
// `distance` is the page width plus spacing plus both pages' overflows.
TTPageEdges adjustedEdgesForPageChange(const TTPageEdges& edges, int newIndex, int centerIndex,
                                       CGFloat distance, bool flipped);

// The ring slot of page `index` seen from page `reference`: -1 with no pages, outside the range
// or more than one page away; otherwise the centre slot moved by the difference, wrapped once.
int arrayIndexForPageIndex(int index, int reference, int pageCount, int pageArrayIndex,
                           int maxPages);

// The box of the touching fingers, a zero side counting as unset.
TTPageEdges stretchTouchEdges(TTPageEdges edges, CGPoint point);

}  // namespace TTPageGeometry
}  // namespace lumra
