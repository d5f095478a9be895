#pragma once

#include <string>

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

// A font: a name and a point size. Headless text has fixed metrics per point size so that
// layouts that depend on text are the same everywhere, whatever the face: a wide character
// (Chinese, Japanese, Korean, full-width forms) is as wide as the point size, any other
// 0.6 x pointSize, and a line is 1.2 x pointSize high.
class UIFont {
 public:
  std::string fontName = "Helvetica";
  CGFloat pointSize = 12;

  static UIFont systemFontOfSize(CGFloat size);
  static UIFont boldSystemFontOfSize(CGFloat size);
  static UIFont fontWithNameSize(std::string name, CGFloat size);
  // The size of the system's small texts.
  static constexpr CGFloat smallSystemFontSize() { return 12; }

  CGFloat lineHeight() const { return pointSize * 1.2; }
  // The width of a narrow character (a Latin letter, a digit, a space).
  CGFloat characterWidth() const { return pointSize * 0.6; }
  // The width `c` takes on its line: the point size for an East Asian wide or full-width
  // character, characterWidth() for any other.
  CGFloat widthOfCharacter(char32_t c) const;

  bool operator==(const UIFont&) const = default;
};

}  // namespace lumra
