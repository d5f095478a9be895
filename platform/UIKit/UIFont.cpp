#include "platform/UIKit/UIFont.h"

#include <utility>

namespace lumra {

UIFont UIFont::systemFontOfSize(CGFloat size) { return fontWithNameSize("Helvetica", size); }

UIFont UIFont::boldSystemFontOfSize(CGFloat size) {
  return fontWithNameSize("Helvetica-Bold", size);
}

UIFont UIFont::fontWithNameSize(std::string name, CGFloat size) {
  UIFont font;
  font.fontName = std::move(name);
  font.pointSize = size;
  return font;
}

}  // namespace lumra
