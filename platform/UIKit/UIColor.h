#pragma once

#include <memory>
#include <string>

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

class UIImage;

// A colour as red, green, blue and alpha in 0...1, or a pattern of a named image.
class UIColor {
 public:
  CGFloat red = 0;
  CGFloat green = 0;
  CGFloat blue = 0;
  CGFloat alpha = 1;
  // The image name of a pattern colour; empty for a plain colour.
  std::string patternImageName;

  static UIColor colorWithRedGreenBlueAlpha(CGFloat red, CGFloat green, CGFloat blue,
                                            CGFloat alpha);
  static UIColor colorWithWhite(CGFloat white, CGFloat alpha);
  static UIColor colorWithPatternImage(const UIImage& image);
  static UIColor blackColor();
  static UIColor whiteColor();
  static UIColor clearColor();
  static UIColor grayColor();
  static UIColor darkGrayColor();
  static UIColor lightGrayColor();
  static UIColor redColor();
  static UIColor blueColor();

  UIColor colorWithAlphaComponent(CGFloat alpha) const;
  // "rgba(r,g,b,a)" with components in 0...255 (alpha 0...1), or "pattern(name)": for dumps.
  std::string description() const;

  bool operator==(const UIColor&) const = default;
};

}  // namespace lumra
