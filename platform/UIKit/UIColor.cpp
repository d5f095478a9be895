/*
 * Colours are plain values holding RGBA components or a pattern image name. The named constructors
 * all go through colorWithWhite or colorWithRedGreenBlueAlpha, and description prints either the
 * pattern name or the components scaled to 0 to 255 with the alpha.
 */
#include "platform/UIKit/UIColor.h"

#include <cmath>
#include <cstdio>

#include "platform/UIKit/UIImage.h"

namespace lumra {

UIColor UIColor::colorWithRedGreenBlueAlpha(CGFloat red, CGFloat green, CGFloat blue,
                                            CGFloat alpha) {
  UIColor color;
  color.red = red;
  color.green = green;
  color.blue = blue;
  color.alpha = alpha;
  return color;
}

UIColor UIColor::colorWithWhite(CGFloat white, CGFloat alpha) {
  return colorWithRedGreenBlueAlpha(white, white, white, alpha);
}

UIColor UIColor::colorWithPatternImage(const UIImage& image) {
  UIColor color;
  // Only the name is taken from the image; the components keep their defaults. description prints
  // the pattern form whenever a name is set.
  color.patternImageName = image.name;
  return color;
}

UIColor UIColor::blackColor() { return colorWithWhite(0, 1); }
UIColor UIColor::whiteColor() { return colorWithWhite(1, 1); }
UIColor UIColor::clearColor() { return colorWithWhite(0, 0); }
UIColor UIColor::grayColor() { return colorWithWhite(0.5, 1); }
// Example: 1/3 prints as 85 in description.
UIColor UIColor::darkGrayColor() { return colorWithWhite(1.0 / 3, 1); }
UIColor UIColor::lightGrayColor() { return colorWithWhite(2.0 / 3, 1); }
UIColor UIColor::redColor() { return colorWithRedGreenBlueAlpha(1, 0, 0, 1); }
UIColor UIColor::blueColor() { return colorWithRedGreenBlueAlpha(0, 0, 1, 1); }

UIColor UIColor::colorWithAlphaComponent(CGFloat newAlpha) const {
  // The copy keeps any pattern name along with the components.
  UIColor color = *this;
  color.alpha = newAlpha;
  return color;
}

std::string UIColor::description() const {
  if (!patternImageName.empty()) return "pattern(" + patternImageName + ")";
  char text[64];
  // Example: grayColor gives lround(127.5) = 128, printed as "rgba(128,128,128,1)". Components are
  // not clamped, so 1.2 prints as 306.
  std::snprintf(text, sizeof text, "rgba(%ld,%ld,%ld,%g)", std::lround(red * 255),
                std::lround(green * 255), std::lround(blue * 255), alpha);
  return text;
}

}  // namespace lumra
