#include "platform/UIKit/UIStringDrawing.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/Foundation/NSString.h"

namespace lumra::UIStringDrawing {

namespace {

// Widths are sums of tenths of a point size: a little slack keeps a text that fits exactly from
// breaking on rounding.
constexpr CGFloat kSlack = 1e-9;

// The widths of the characters of each "\n"-separated piece of `text`; a byte that is no UTF-8
// counts as one narrow character.
std::vector<std::vector<CGFloat>> PieceWidths(std::string_view text, const UIFont& font) {
  std::vector<std::vector<CGFloat>> pieces(1);
  for (std::size_t index = 0; index < text.size();) {
    if (text[index] == '\n') {
      pieces.emplace_back();
      ++index;
      continue;
    }
    const std::size_t start = index;
    const std::optional<char32_t> c = DecodeUTF8(text, index);
    if (!c) index = start + 1;
    pieces.back().push_back(c ? font.widthOfCharacter(*c) : font.characterWidth());
  }
  return pieces;
}

}  // namespace

CGSize sizeWithFont(std::string_view text, const UIFont& font) {
  if (text.empty()) return CGSizeZero;
  const std::vector<std::vector<CGFloat>> pieces = PieceWidths(text, font);
  CGFloat widest = 0;
  for (const std::vector<CGFloat>& widths : pieces) {
    CGFloat width = 0;
    for (CGFloat w : widths) width += w;
    widest = std::max(widest, width);
  }
  return {widest, static_cast<CGFloat>(pieces.size()) * font.lineHeight()};
}

CGSize sizeWithFontConstrainedToSizeLineBreakMode(std::string_view text, const UIFont& font,
                                                  CGSize constraint, UILineBreakMode) {
  if (text.empty()) return CGSizeZero;
  // Every mode wraps: the truncating and clipping ones differ only in how the last line that
  // fits ends, which takes no more room.
  std::size_t lines = 0;
  CGFloat widest = 0;
  for (const std::vector<CGFloat>& widths : PieceWidths(text, font)) {
    CGFloat line = 0;
    lines += 1;
    for (CGFloat w : widths) {
      if (line > 0 && line + w > constraint.width + kSlack) {
        widest = std::max(widest, line);
        lines += 1;
        line = 0;
      }
      line += w;
    }
    widest = std::max(widest, line);
  }
  const std::size_t fitting = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::floor(constraint.height / font.lineHeight() + kSlack)));
  lines = std::min(lines, fitting);
  return {widest, static_cast<CGFloat>(lines) * font.lineHeight()};
}

}  // namespace lumra::UIStringDrawing
