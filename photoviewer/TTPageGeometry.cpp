/*
 * Holds the paging scroll view's arithmetic as free functions over a Model of page edges and page
 * size. Touch handling proposes new edges and passes them through resistPageEdges. On release,
 * flicked and realPageIndex pick the resting page, pageEdgesForAnimation gives the change to
 * animate with easeOutProgress, and inertiaStep carries a moving release on.
 * arrayIndexForPageIndex maps nearby pages into the ring of page views.
 */
#include "photoviewer/TTPageGeometry.h"

#include <algorithm>
#include <cmath>

namespace lumra::TTPageGeometry {

bool isLandscape(int orientation) { return orientation == 3 || orientation == 4; }

bool isFlipped(int orientation) { return orientation == 2 || orientation == 4; }

CGFloat Model::zoomFactor() const { return pageWidth == 0 ? 0 : stretchedWidth() / pageWidth; }

bool Model::pulled() const {
  return edges.left > 0 || edges.top > 0 || edges.right < 0 || edges.bottom < 0;
}

CGRect fittedFrame(CGSize page, CGSize view, int orientation, bool pad) {
  const CGFloat W = view.width;
  const CGFloat H = view.height;
  if (W <= 0 || H <= 0) return CGRectZero;
  CGFloat w = page.width;
  CGFloat h = page.height;
  if (w <= 0 || h <= 0) {
    w = isLandscape(orientation) ? H : W;
    h = isLandscape(orientation) ? W : H;
  }
  const CGFloat a = w / h;
  CGSize size;
  if (w == h) {
    size = pad ? CGSize{H, H} : CGSize{W, H};
  } else if (!isLandscape(orientation)) {
    size = a > W / H ? CGSize{W, W * h / w} : CGSize{a * H, H};
  } else {
    size = a > W / H ? CGSize{H * h / w, H} : CGSize{W, a * W};
  }
  // The frame is centred on both axes, so an origin goes negative when the size exceeds the view,
  // as a square page on a tall tablet view does.
  return {{(W - size.width) / 2, (H - size.height) / 2}, size};
}

CGFloat overflowForFrame(CGRect frame, int orientation) {
  CGFloat origin = isLandscape(orientation) ? frame.origin.y : frame.origin.x;
  return origin < 0 ? -origin : 0;
}

CGPoint offsetForOrientation(CGFloat x, CGFloat y, int orientation) {
  return isLandscape(orientation) ? CGPoint{y, x} : CGPoint{x, y};
}

CGFloat resist(CGFloat a, CGFloat x, CGFloat m) {
  if (m == 0) return a;
  // The share falls linearly with |x| and is clamped, so at or past m nothing moves. Example: a 0,
  // x 30 and m 300 give k 0.135 and a result of 4.05.
  CGFloat k = std::clamp((1 - std::fabs(x) / m) * kEdgeResistance, 0.0, 1.0);
  return a + (x - a) * k;
}

TTPageEdges resistPageEdges(const TTPageEdges& proposed, const Model& model,
                            const ResistContext& context) {
  const TTPageEdges& old = model.edges;
  const CGFloat W = model.pageWidth;
  const CGFloat H = model.pageHeight;
  CGFloat T = proposed.top, L = proposed.left, B = proposed.bottom, R = proposed.right;

  // This is a pinch below fit on either axis: each edge is damped against the zoomed size, so
  // shrinking slows as it goes.
  if (R - L < 0 || B - T < 0) {
    const CGFloat z = model.zoomFactor();
    return {resist(old.top, T, H * z), resist(old.left, L, W * z), resist(old.bottom, B, H * z),
            resist(old.right, R, W * z)};
  }
  const bool zoomed = model.zoomed();
  if ((context.twoFingers || zoomed) && H != 0) {
    bool moved = false;
    if (T > 0) {
      CGFloat top = resist(old.top, T, H);
      // With one finger, the bottom follows the damped top by the same change from its old place,
      // so the page slides. With two fingers, it keeps its proposed move plus that change.
      B = context.twoFingers ? B + (top - old.top) : top - old.top + old.bottom;
      T = top;
      moved = true;
    } else if (B < 0) {
      CGFloat bottom = resist(old.bottom, B, H);
      T = context.twoFingers ? T + (bottom - old.bottom) : bottom - old.bottom + old.top;
      B = bottom;
      moved = true;
    }
    if (moved) {
      // Moves both horizontal edges equally so the stretched width is W/H of the stretched height,
      // keeping the page's aspect after the vertical damping.
      CGFloat c = (W / H * (B + H - T) - (R + W - L)) / 2;
      R += c;
      L -= c;
    }
  }
  if (!zoomed && W != 0) {
    bool moved = false;
    // Only an unzoomed page at an end of the row resists being pulled past that end; which side
    // counts as pulled depends on flipping.
    if (context.firstPage && (model.flipped ? L < 0 : L > 0)) {
      CGFloat left = resist(old.left, L, W);
      R = context.twoFingers ? R + (left - old.left) : left - old.left + old.right;
      L = left;
      moved = true;
    } else if (context.lastPage && (model.flipped ? R > 0 : R < 0)) {
      CGFloat right = resist(old.right, R, W);
      L = context.twoFingers ? L + (right - old.right) : right - old.right + old.left;
      R = right;
      moved = true;
    }
    if (moved) {
      CGFloat c = (H / W * (R + W - L) - (B + H - T)) / 2;
      B += c;
      T -= c;
    }
  }
  return {T, L, B, R};
}

std::optional<CGFloat> zoomScaleForFingerDistances(CGFloat distance, CGFloat previous,
                                                   CGFloat zoomFactor, CGFloat maximum) {
  CGFloat p = previous == 0 ? distance : previous;
  if (distance == 0 || p == 0) return std::nullopt;
  // A previous distance of 0 makes the ratio 1. Example: 120 now and 100 before with factor 1.5
  // give 1.8, before the cap.
  return std::min(distance / p * zoomFactor, maximum);
}

TTPageEdges squareEdgesUsingZoomScale(CGFloat scale, CGPoint anchor, const Model& model) {
  const CGFloat W = model.pageWidth;
  const CGFloat H = model.pageHeight;
  const CGFloat sw = model.stretchedWidth();
  const CGFloat sh = model.stretchedHeight();
  if (sw == 0 || sh == 0) return model.edges;
  const CGFloat w = std::floor(scale * W);
  const CGFloat h = std::floor(scale * H);
  TTPageEdges e;
  // Keeps the anchor at the same fraction of the stretched page. Example: W 300, all edges 0,
  // scale 2 and anchor x 150 give left -150 and right 150.
  e.top = anchor.y - h * (anchor.y - model.edges.top) / sh;
  e.left = anchor.x - w * (anchor.x - model.edges.left) / sw;
  e.bottom = e.top + h - H;
  e.right = e.left + w - W;
  return e;
}

bool flicked(const TTPageEdges& edges, bool firstPage, bool lastPage, bool flipped) {
  if (!flipped) {
    // A page turns only when dragged more than 60 points toward a neighbour that exists.
    return (edges.left > kPageChangeDistance && !firstPage) ||
           (edges.right < -kPageChangeDistance && !lastPage);
  }
  return (edges.left > kPageChangeDistance && !lastPage) ||
         (edges.right < -kPageChangeDistance && !firstPage);
}

int realPageIndex(const Model& model, int centerPageIndex, bool firstPage, bool lastPage) {
  if (model.pinched()) return centerPageIndex;
  const TTPageEdges& e = model.edges;
  if (!model.flipped) {
    if (e.left > kPageChangeDistance && !firstPage) return centerPageIndex - 1;
    if (e.right < -kPageChangeDistance && !lastPage) return centerPageIndex + 1;
  } else {
    if (e.left > kPageChangeDistance && !lastPage) return centerPageIndex + 1;
    if (e.right < -kPageChangeDistance && !firstPage) return centerPageIndex - 1;
  }
  return centerPageIndex;
}

int flickTargetIndex(const TTPageEdges& edges, int centerPageIndex, bool flipped) {
  if (edges.left < 0) return flipped ? centerPageIndex - 1 : centerPageIndex + 1;
  return flipped ? centerPageIndex + 1 : centerPageIndex - 1;
}

TTPageEdges pageEdgesForAnimation(const Model& model, const TTPageEdges& startEdges, bool isFlicked,
                                  CGFloat centerOverflow, CGFloat neighbourOverflow,
                                  CGFloat pageSpacing) {
  const TTPageEdges& e = model.edges;
  // Negated edges bring every edge back to 0, which is the fitted frame.
  if (model.pinched()) return {-e.top, -e.left, -e.bottom, -e.right};
  if (isFlicked) {
    // One full page step is the page width plus the spacing plus both frames' overflows.
    const CGFloat span = centerOverflow + neighbourOverflow + model.pageWidth + pageSpacing;
    CGFloat d;
    if (e.left < 0) {
      CGFloat x = std::fabs(startEdges.left) >= std::fabs(e.right) ? e.right : e.left;
      d = -(span + x);
    } else {
      CGFloat x = std::fabs(e.left) >= std::fabs(e.right) ? e.right : e.left;
      d = span - x;
    }
    return {0, d, 0, d};
  }
  // Otherwise only a side pulled inside the view is undone. Left 20 gives -20, so left returns to
  // 0 and right moves by the same amount.
  CGFloat h = e.left > 0 ? -e.left : (e.right < 0 ? -e.right : 0);
  CGFloat v = e.top > 0 ? -e.top : (e.bottom < 0 ? -e.bottom : 0);
  return {v, h, v, h};
}

CGFloat easeOutProgress(TimeInterval elapsed, TimeInterval duration) {
  if (elapsed <= 0) return 0;
  if (duration <= 0) return 1;
  // t runs from -1 to 0 and progress is 1 + t³, so half the duration gives 0.875.
  CGFloat t = elapsed / duration - 1;
  return std::min(1.0, 1 + t * t * t);
}

bool inertiaStep(CGPoint& speed, Model& model, CGFloat rate) {
  CGFloat f = model.pulled() ? rate / 2 : rate;
  speed.x *= f;
  speed.y *= f;
  model.edges.top += speed.y;
  model.edges.bottom += speed.y;
  model.edges.left += speed.x;
  model.edges.right += speed.x;
  // The speed decays before it moves the edges; the motion ends once both components are under one
  // point.
  return std::trunc(speed.x) == 0 && std::trunc(speed.y) == 0;
}

bool hasInertia(CGPoint speed) {
  return std::fabs(std::trunc(speed.x)) >= 1 && std::fabs(std::trunc(speed.y)) >= 1;
}

TTPageEdges adjustedEdgesForPageChange(const TTPageEdges& edges, int newIndex, int centerIndex,
                                       CGFloat distance, bool flipped) {
  // The edges shift by distance: negatively toward a lower index when unflipped, positively the
  // other way, with flipping swapping both.
  CGFloat s = newIndex < centerIndex ? 1 : -1;
  if (flipped) s = -s;
  const CGFloat f = distance * s;
  CGFloat left, right;
  if (!flipped) {
    // A side past its fitted place keeps its own value before the shift; otherwise it takes the
    // other side's value.
    left = (edges.left > 0 ? edges.left : edges.right) - f;
    right = (edges.right < 0 ? edges.right : edges.left) - f;
  } else {
    left = (edges.right > 0 ? edges.right : edges.left) - f;
    right = (edges.left < 0 ? edges.left : edges.right) - f;
  }
  return {0, left, 0, right};
}

int arrayIndexForPageIndex(int index, int reference, int pageCount, int pageArrayIndex,
                           int maxPages) {
  if (pageCount == 0 || index < 0 || index >= pageCount || std::abs(index - reference) > 1) {
    return -1;
  }
  int slot = pageArrayIndex + (index - reference);
  // Wraps once. Example: centre slot 0 in a ring of 3, one page back, gives -1 and then 2.
  if (slot < 0) slot += maxPages;
  if (slot >= maxPages) slot -= maxPages;
  return slot;
}

TTPageEdges stretchTouchEdges(TTPageEdges edges, CGPoint point) {
  // Each side widens to take in the point; a side still at 0 counts as unset and takes the point's
  // coordinate.
  if (edges.top == 0 || point.y < edges.top) edges.top = point.y;
  if (edges.left == 0 || point.x < edges.left) edges.left = point.x;
  if (edges.bottom == 0 || point.y > edges.bottom) edges.bottom = point.y;
  if (edges.right == 0 || point.x > edges.right) edges.right = point.x;
  return edges;
}

}  // namespace lumra::TTPageGeometry
