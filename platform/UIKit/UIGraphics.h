#pragma once

#include <memory>

#include "platform/CoreGraphics/CGContext.h"
#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra {

// Image contexts, as a stack per thread: drawing functions draw into the top one. Each Begin must
// be paired with an End on the same thread.

// A context of size points at the given scale (0 means the main screen's, or 1 without a
// screen); its pixel size is the point size times the scale, rounded up. A transparent context
// unless opaque. When the size is empty or beyond the image limits, a placeholder is pushed so
// that Begin and End stay paired, and the current context is nullptr until it is ended.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale);
// The same, transparent, at scale 1.
void UIGraphicsBeginImageContext(CGSize size);
// The top context of this thread, or nullptr.
CGContext* UIGraphicsGetCurrentContext();
// A snapshot of the top image context at its scale, or nullptr without one.
std::shared_ptr<const UIImageContents> UIGraphicsGetImageFromCurrentImageContext();
// Removes the top image context; does nothing when there is none.
void UIGraphicsEndImageContext();

// Fills rect (points) in the current context with its fill colour and the given blend mode.
void UIRectFillUsingBlendMode(CGRect rect, CGBlendMode blendMode);
// Paints a frame one point wide just inside rect with the fill colour and the blend mode.
void UIRectFrameUsingBlendMode(CGRect rect, CGBlendMode blendMode);

}  // namespace lumra
