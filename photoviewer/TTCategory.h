#pragma once

#include <memory>

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

class UIBarButtonItem;
class UIImage;
class UIToolbar;
class UIView;

// Geometry and look-up helpers the viewer adds to views, images and toolbars.
namespace TTCategory {

// Frame edges, centre, size and origin of a view in its superview; each setter moves or resizes
// the frame keeping the rest.
CGFloat left(const UIView& view);
void setLeft(UIView& view, CGFloat x);
CGFloat top(const UIView& view);
void setTop(UIView& view, CGFloat y);
CGFloat right(const UIView& view);
void setRight(UIView& view, CGFloat right);
CGFloat bottom(const UIView& view);
void setBottom(UIView& view, CGFloat bottom);
CGFloat centerX(const UIView& view);
void setCenterX(UIView& view, CGFloat x);
CGFloat centerY(const UIView& view);
void setCenterY(UIView& view, CGFloat y);
CGFloat width(const UIView& view);
void setWidth(UIView& view, CGFloat width);
CGFloat height(const UIView& view);
void setHeight(UIView& view, CGFloat height);
CGPoint origin(const UIView& view);
void setOrigin(UIView& view, CGPoint origin);
CGSize size(const UIView& view);
void setSize(UIView& view, CGSize size);

// Sums of the frame origins of the view and its ancestors; the "screenView" forms also take off
// the content offset of every scroll view on the way.
CGFloat ttScreenX(const UIView& view);
CGFloat ttScreenY(const UIView& view);
CGFloat screenViewX(const UIView& view);
CGFloat screenViewY(const UIView& view);
CGRect screenFrame(const UIView& view);
// Width and height swapped while the interface is in landscape.
CGFloat orientationWidth(const UIView& view);
CGFloat orientationHeight(const UIView& view);
// The origins summed up to, not including, `ancestor` (to the root when it is no ancestor).
CGPoint offsetFromView(const UIView& view, const UIView* ancestor);
// Takes the last subview out until none is left.
void removeAllSubviews(UIView& view);

// The view itself when it is a T, else the first T of a depth-first walk of the subviews in order.
template <class T>
T* descendantOrSelfWithClass(UIView& view);
// The view itself when it is a T, else its nearest ancestor that is.
template <class T>
T* ancestorOrSelfWithClass(UIView& view);

// The first item with the tag, or nullptr.
std::shared_ptr<UIBarButtonItem> itemWithTag(const UIToolbar& toolbar, long tag);
// Puts item in the place of the first item with the tag; nothing without one.
void replaceItemWithTag(UIToolbar& toolbar, long tag, std::shared_ptr<UIBarButtonItem> item);

// Where an image of its own size lands in rect under a content mode (0 to 12). Aspect fit and
// fill pick the side by the image's own shape, not by comparing it with rect's.
CGRect convertRect(const UIImage& image, CGRect rect, int contentMode);
// Draws the image into the current image context at convertRect; every mode but aspect fit (1)
// and fill (2) clips to rect. An image of rect's size is drawn into rect as it is.
void drawInRect(const UIImage& image, CGRect rect, int contentMode);

}  // namespace TTCategory
}  // namespace lumra

#include "photoviewer/TTCategory-inl.h"
