#pragma once

#include <string>

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

// A font: a name and a point size. Headless text has fixed metrics per point size so that
// layouts that depend on text are the same everywhere: every character is 0.6 x pointSize wide
// and a line is 1.2 x pointSize high, whatever the face.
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
  CGFloat characterWidth() const { return pointSize * 0.6; }

  bool operator==(const UIFont&) const = default;
};

}  // namespace lumra
