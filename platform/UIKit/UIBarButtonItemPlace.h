#pragma once

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

class UIBarButtonItem;
class UIView;

// Where `item` shows in the tree of `view`: at a navigation bar's left or right end, or as its
// share of a toolbar, in the coordinates of the tree's root; the zero rectangle when no shown bar
// there holds it. Popovers anchor to it and a finger lands on it.
CGRect UIBarButtonItemPlace(const UIView& view, const UIBarButtonItem& item);

}  // namespace lumra
