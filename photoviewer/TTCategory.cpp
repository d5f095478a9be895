/*
 * Frame helpers for views. Each getter reads frame or center, and each setter rebuilds the frame
 * keeping the other coordinate or the size, so setRight and setBottom move a view without resizing
 * it. Screen positions add the origins of every view up the superview chain, and the screenView
 * variants also take off scroll offsets. Toolbar helpers find or swap items by tag. convertRect
 * places an image in a rectangle by content mode, and drawInRect draws it there, clipping to the
 * rectangle where the placement can spill over.
 */
#include "photoviewer/TTCategory.h"

#include <cmath>

#include "photoviewer/TTGlobal.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIScrollView.h"
#include "platform/UIKit/UIToolbar.h"

namespace lumra::TTCategory {

namespace {

// Keeps the size and replaces only the origin; ttResized below does the reverse.
CGRect ttMoved(const UIView& view, CGFloat x, CGFloat y) {
  CGRect frame = view.frame();
  frame.origin = {x, y};
  return frame;
}

CGRect ttResized(const UIView& view, CGFloat width, CGFloat height) {
  CGRect frame = view.frame();
  frame.size = {width, height};
  return frame;
}

// Only orientation values 3 and 4 count as landscape; any other value reads as portrait.
bool ttIsLandscape() {
  const int orientation = interfaceOrientation();
  return orientation == 3 || orientation == 4;
}

}  // namespace

CGFloat left(const UIView& view) { return view.frame().origin.x; }
void setLeft(UIView& view, CGFloat x) { view.setFrame(ttMoved(view, x, top(view))); }
CGFloat top(const UIView& view) { return view.frame().origin.y; }
void setTop(UIView& view, CGFloat y) { view.setFrame(ttMoved(view, left(view), y)); }
CGFloat right(const UIView& view) { return left(view) + width(view); }
// Moves the view and keeps its width: with width 40, setRight(view, 100) puts left at 60.
void setRight(UIView& view, CGFloat r) { setLeft(view, r - width(view)); }
CGFloat bottom(const UIView& view) { return top(view) + height(view); }
void setBottom(UIView& view, CGFloat b) { setTop(view, b - height(view)); }
CGFloat centerX(const UIView& view) { return view.center().x; }
void setCenterX(UIView& view, CGFloat x) { view.setCenter({x, view.center().y}); }
CGFloat centerY(const UIView& view) { return view.center().y; }
void setCenterY(UIView& view, CGFloat y) { view.setCenter({view.center().x, y}); }
CGFloat width(const UIView& view) { return view.frame().size.width; }
void setWidth(UIView& view, CGFloat w) { view.setFrame(ttResized(view, w, height(view))); }
CGFloat height(const UIView& view) { return view.frame().size.height; }
void setHeight(UIView& view, CGFloat h) { view.setFrame(ttResized(view, width(view), h)); }
CGPoint origin(const UIView& view) { return view.frame().origin; }
void setOrigin(UIView& view, CGPoint o) { view.setFrame(ttMoved(view, o.x, o.y)); }
CGSize size(const UIView& view) { return view.frame().size; }
void setSize(UIView& view, CGSize s) { view.setFrame(ttResized(view, s.width, s.height)); }

CGFloat ttScreenX(const UIView& view) {
  CGFloat x = 0;
  for (const UIView* at = &view; at; at = at->superview()) x += left(*at);
  return x;
}

CGFloat ttScreenY(const UIView& view) {
  CGFloat y = 0;
  for (const UIView* at = &view; at; at = at->superview()) y += top(*at);
  return y;
}

// A scroll view's contentOffset shifts what it shows, so the offset of each scroll view on the way
// up is subtracted. For example, a subview at left 10 inside a scroll view at 0 scrolled by 50
// gives -40.
CGFloat screenViewX(const UIView& view) {
  CGFloat x = 0;
  for (const UIView* at = &view; at; at = at->superview()) {
    x += left(*at);
    if (auto* scroll = dynamic_cast<const UIScrollView*>(at)) x -= scroll->contentOffset().x;
  }
  return x;
}

CGFloat screenViewY(const UIView& view) {
  CGFloat y = 0;
  for (const UIView* at = &view; at; at = at->superview()) {
    y += top(*at);
    if (auto* scroll = dynamic_cast<const UIScrollView*>(at)) y -= scroll->contentOffset().y;
  }
  return y;
}

CGRect screenFrame(const UIView& view) {
  return CGRectMake(screenViewX(view), screenViewY(view), width(view), height(view));
}

CGFloat orientationWidth(const UIView& view) {
  return ttIsLandscape() ? height(view) : width(view);
}

CGFloat orientationHeight(const UIView& view) {
  return ttIsLandscape() ? width(view) : height(view);
}

// Sums origins up to, but not including, `ancestor`. A nullptr or a view not in the chain sums the
// whole chain, like ttScreenX and ttScreenY.
CGPoint offsetFromView(const UIView& view, const UIView* ancestor) {
  CGPoint offset{0, 0};
  for (const UIView* at = &view; at && at != ancestor; at = at->superview()) {
    offset.x += left(*at);
    offset.y += top(*at);
  }
  return offset;
}

void removeAllSubviews(UIView& view) {
  // Removes from the back until the list is empty rather than iterating, since each removal
  // changes subviews().
  while (!view.subviews().empty()) {
    // Held here: the superview's reference goes during the call.
    std::shared_ptr<UIView> last = view.subviews().back();
    last->removeFromSuperview();
  }
}

// Returns the first item with the tag; null slots are skipped.
std::shared_ptr<UIBarButtonItem> itemWithTag(const UIToolbar& toolbar, long tag) {
  for (const auto& item : toolbar.items()) {
    if (item && item->tag == tag) return item;
  }
  return nullptr;
}

// Only the first matching item is replaced, and the bar is set again without animation. With no
// match the toolbar is left untouched.
void replaceItemWithTag(UIToolbar& toolbar, long tag, std::shared_ptr<UIBarButtonItem> item) {
  auto items = toolbar.items();
  for (auto& at : items) {
    if (at && at->tag == tag) {
      at = std::move(item);
      toolbar.setItems(std::move(items), false);
      return;
    }
  }
}

CGRect convertRect(const UIImage& image, CGRect rect, int contentMode) {
  const CGFloat w = image.size.width, h = image.size.height;
  const CGFloat x = rect.origin.x, y = rect.origin.y;
  const CGFloat W = rect.size.width, H = rect.size.height;
  // Equal sizes return the rectangle itself for every mode.
  if (W == w && H == h) return rect;
  auto centred = [&](CGFloat newW, CGFloat newH) {
    return CGRectMake(x + std::floor(W / 2 - newW / 2), y + std::floor(H / 2 - newH / 2), newW,
                      newH);
  };
  switch (contentMode) {
    // Aspect fit picks the side to fill by the image's own shape. A 200x100 image in a 100x100
    // rect gets width 100 and height floor(100*100/200)=50, centred to (x, y+25, 100, 50).
    case 1:  // aspect fit
      if (w > h) return centred(W, std::floor(W * h / w));
      return centred(std::floor(H * w / h), H);
    // For the same 200x100 image and 100x100 rect: height 100, width floor(100*200/100)=200,
    // centred to (x-50, y, 200, 100), reaching past both sides.
    case 2:  // aspect fill
      if (w > h) return centred(std::floor(H * w / h), H);
      return centred(W, std::floor(W * h / w));
    // The remaining listed cases keep the image's own size and only place it: centred, along an
    // edge or in a corner, with floor on each halved offset.
    case 4:
      return CGRectMake(x + std::floor(W / 2 - w / 2), y + std::floor(H / 2 - h / 2), w, h);
    case 5:
      return CGRectMake(x + std::floor(W / 2 - w / 2), y, w, h);
    case 6:
      return CGRectMake(x + std::floor(W / 2 - w / 2), y + std::floor(H - h), w, h);
    case 7:
      return CGRectMake(x, y + std::floor(H / 2 - h / 2), w, h);
    case 8:
      return CGRectMake(x + (W - w), y + std::floor(H / 2 - h / 2), w, h);
    case 9:
      return CGRectMake(x, y, w, h);
    case 10:
      return CGRectMake(x + (W - w), y, w, h);
    case 11:
      return CGRectMake(x, y + std::floor(H - h), w, h);
    case 12:
      return CGRectMake(x + (W - w), y + (H - h), w, h);
    // Any mode not listed returns the rectangle unchanged, so the image is drawn filling it.
    default:
      return rect;
  }
}

void drawInRect(const UIImage& image, CGRect rect, int contentMode) {
  if (!image.contents) return;
  // A same-sized image is drawn as is, skipping placement and clipping.
  if (rect.size.width == image.size.width && rect.size.height == image.size.height) {
    image.contents->drawInRect(rect);
    return;
  }
  const CGRect placed = convertRect(image, rect, contentMode);
  CGContext* context = UIGraphicsGetCurrentContext();
  // The two aspect modes and a missing context draw without clipping.
  if (contentMode == 1 || contentMode == 2 || !context) {
    image.contents->drawInRect(placed);
    return;
  }
  // Other modes can place a larger image past the rectangle. The state is saved so the clip ends
  // at restoreGState.
  context->saveGState();
  context->clipToRect(rect);
  image.contents->drawInRect(placed);
  context->restoreGState();
}

}  // namespace lumra::TTCategory
