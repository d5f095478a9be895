#include "platform/UIKit/UIStringDrawing.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/Foundation/NSString.h"

namespace lumra::UIStringDrawing {

namespace {

std::vector<std::size_t> PieceLengths(std::string_view text) {
  std::vector<std::size_t> lengths;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    lengths.push_back(UTF16Length(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lengths;
}

}  // namespace

CGSize sizeWithFont(std::string_view text, const UIFont& font) {
  if (text.empty()) return CGSizeZero;
  std::vector<std::size_t> pieces = PieceLengths(text);
  std::size_t widest = *std::max_element(pieces.begin(), pieces.end());
  return {static_cast<CGFloat>(widest) * font.characterWidth(),
          static_cast<CGFloat>(pieces.size()) * font.lineHeight()};
}

CGSize sizeWithFontConstrainedToSizeLineBreakMode(std::string_view text, const UIFont& font,
                                                  CGSize constraint, UILineBreakMode mode) {
  if (text.empty()) return CGSizeZero;
  bool wraps = mode == UILineBreakModeWordWrap || mode == UILineBreakModeCharacterWrap;
  std::size_t perLine = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::floor(constraint.width / font.characterWidth() + 1e-9)));
  std::size_t lines = 0, widest = 0;
  for (std::size_t length : PieceLengths(text)) {
    if (!wraps || length <= perLine) {
      lines += 1;
      widest = std::max(widest, std::min(length, perLine));
    } else {
      lines += (length + perLine - 1) / perLine;
      widest = perLine;
    }
  }
  std::size_t fitting = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::floor(constraint.height / font.lineHeight() + 1e-9)));
  lines = std::min(lines, fitting);
  return {static_cast<CGFloat>(widest) * font.characterWidth(),
          static_cast<CGFloat>(lines) * font.lineHeight()};
}

}  // namespace lumra::UIStringDrawing
