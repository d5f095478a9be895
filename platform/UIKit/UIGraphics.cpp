/*
 * Keeps a per-thread stack of bitmap contexts: Begin pushes a context sized in whole pixels and
 * End pops it. The fill helpers draw into the top context with a temporary blend mode, saving and
 * restoring the graphics state around the drawing. The image snapshot wraps the top context's
 * image at that context's scale.
 */
#include "platform/UIKit/UIGraphics.h"

#include <cmath>
#include <vector>

#include "platform/UIKit/UIScreen.h"

namespace lumra {
namespace {

std::vector<std::unique_ptr<CGContext>>& contextStack() {
  // thread_local, so each thread's Begin and End calls pair only with each other.
  thread_local std::vector<std::unique_ptr<CGContext>> stack;
  return stack;
}

// Points times scale as whole pixels, rounded up, ignoring the last bits of rounding error so
// that 66.66... points at scale 3 give 200 pixels, not 201.
std::size_t pixelLength(CGFloat points, CGFloat scale) {
  const double pixels = points * scale;
  const double nearest = std::round(pixels);
  // 10.2 points at scale 2 is 20.4, rounded up to 21. 200/3 points at scale 3 lands within 1e-6 of
  // 200 and stays 200.
  const double whole = std::fabs(pixels - nearest) < 1e-6 ? nearest : std::ceil(pixels);
  // A negative or NaN length (NaN fails >= 0) and a length beyond kCGImageMaxSide both become 0
  // pixels.
  if (!(whole >= 0) || whole > static_cast<double>(kCGImageMaxSide)) return 0;
  return static_cast<std::size_t>(whole);
}

}  // namespace

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale) {
  // A scale of 0 picks the main screen's scale, or 1 when there is no screen.
  if (scale == 0) {
    const UIScreen* screen = UIScreen::mainScreen();
    scale = screen ? screen->scale() : 1;
  }
  contextStack().push_back(CGContext::createBitmap(pixelLength(size.width, scale),
                                                   pixelLength(size.height, scale), scale, opaque));
}

void UIGraphicsBeginImageContext(CGSize size) {
  UIGraphicsBeginImageContextWithOptions(size, false, 1);
}

CGContext* UIGraphicsGetCurrentContext() {
  auto& stack = contextStack();
  return stack.empty() ? nullptr : stack.back().get();
}

std::shared_ptr<const UIImageContents> UIGraphicsGetImageFromCurrentImageContext() {
  CGContext* context = UIGraphicsGetCurrentContext();
  if (!context) return nullptr;
  return UIImageContents::imageWithCGImage(context->createImage(), context->scale());
}

void UIGraphicsEndImageContext() {
  auto& stack = contextStack();
  if (!stack.empty()) stack.pop_back();
}

void UIRectFillUsingBlendMode(CGRect rect, CGBlendMode blendMode) {
  CGContext* context = UIGraphicsGetCurrentContext();
  if (!context) return;
  // Saving and restoring the state keeps the blend mode from leaking into later drawing.
  context->saveGState();
  context->setBlendMode(blendMode);
  context->fillRect(rect);
  context->restoreGState();
}

void UIRectFrameUsingBlendMode(CGRect rect, CGBlendMode blendMode) {
  CGContext* context = UIGraphicsGetCurrentContext();
  if (!context) return;
  // Standardizing first makes a rectangle with negative width or height frame the same area.
  rect = CGRectStandardize(rect);
  const CGFloat x = rect.origin.x, y = rect.origin.y;
  const CGFloat w = rect.size.width, h = rect.size.height;
  context->saveGState();
  context->setBlendMode(blendMode);
  // Four bands that do not overlap, so no corner pixel is blended twice.
  context->fillRect(CGRectMake(x, y, w, std::min<CGFloat>(1, h)));
  if (h > 1) context->fillRect(CGRectMake(x, y + h - 1, w, std::min<CGFloat>(1, h - 1)));
  if (h > 2) {
    context->fillRect(CGRectMake(x, y + 1, std::min<CGFloat>(1, w), h - 2));
    if (w > 1) context->fillRect(CGRectMake(x + w - 1, y + 1, std::min<CGFloat>(1, w - 1), h - 2));
  }
  context->restoreGState();
}

}  // namespace lumra
