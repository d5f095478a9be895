#pragma once

// The one notion of a well-formed character that the JSONKit decoder and serializer share.

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/Foundation/NSString.h"

namespace lumra::JKUTF8 {

// Code points that Unicode reserves for internal use (U+FDD0-U+FDEF and every code point ending
// in FFFE or FFFF). The codec treats them as ill-formed, raw or escaped, so that what it writes
// it can also read.
inline bool IsNoncharacter(char32_t cp) {
  return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

// Decodes the character at text[index] and moves index past it: RFC 3629 UTF-8 that is not a
// noncharacter. Answers nullopt and leaves index unchanged otherwise (truncated sequences too).
inline std::optional<char32_t> DecodeCharacter(std::string_view text, std::size_t& index) {
  std::size_t next = index;
  const std::optional<char32_t> cp = DecodeUTF8(text, next);
  if (!cp || IsNoncharacter(*cp)) return std::nullopt;
  index = next;
  return cp;
}

}  // namespace lumra::JKUTF8
