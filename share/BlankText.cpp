/*
 * Decodes the UTF-8 one code point at a time and stops at the first malformed sequence or
 * non-blank character; empty text counts as blank.
 */
#include "share/BlankText.h"

#include <optional>

#include "platform/Foundation/NSString.h"

namespace lumra {

bool IsBlankText(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size()) {
    std::optional<char32_t> c = DecodeUTF8(text, index);
    if (!c) return false;
    const bool blank = *c == U' ' || (*c >= U'\t' && *c <= U'\r') || *c == U'\u00a0' ||
                       (*c >= U'\u2000' && *c <= U'\u200a') || *c == U'\u3000';
    if (!blank) return false;
  }
  return true;
}

}  // namespace lumra
