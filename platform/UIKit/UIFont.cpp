/*
 * Builds fonts from a name and a size, and measures characters with ICU's East Asian width
 * property.
 */
#include "platform/UIKit/UIFont.h"

#include <unicode/uchar.h>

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

CGFloat UIFont::widthOfCharacter(char32_t c) const {
  const int kind = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  // At 20 points a wide ideograph measures 20 and "A" measures 12. Ambiguous or neutral width
  // counts as narrow.
  return kind == U_EA_WIDE || kind == U_EA_FULLWIDTH ? pointSize : characterWidth();
}

}  // namespace lumra
