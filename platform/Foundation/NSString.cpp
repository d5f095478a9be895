/*
 * Implements the UTF-8 and UTF-16 helpers declared in the header. DecodeUTF8 is the one strict
 * decoder: IsValidUTF8 and UTF16FromUTF8 stop at its nullopt. The counting functions go through
 * nextCodePoint instead, which turns each bad byte into U+FFFD and moves on by one byte. UTF-16
 * positions are never stored: each call walks the text from its first byte, adding 1 or 2 units
 * per code point, so lengths and indexes cost time in proportion to the text.
 */
#include "platform/Foundation/NSString.h"

#include <algorithm>
#include <cstdint>

namespace lumra {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// The next code point, or U+FFFD for one malformed byte.
char32_t nextCodePoint(std::string_view text, std::size_t& index) {
  if (auto cp = DecodeUTF8(text, index)) return *cp;
  // DecodeUTF8 leaves index unchanged on failure, so stepping exactly one byte here is what makes
  // one malformed byte count as one U+FFFD.
  ++index;
  return kReplacementCharacter;
}

// Code points above the Basic Multilingual Plane take a surrogate pair.
std::size_t unitsOf(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

char16_t highSurrogate(char32_t cp) {
  // Example: U+1F600 less 0x10000 is 0xF600; its top ten bits, 0x3D, give 0xD83D, and its low ten
  // bits, 0x200, give 0xDE00.
  return static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
}
char16_t lowSurrogate(char32_t cp) {
  return static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
}

}  // namespace

std::optional<char32_t> DecodeUTF8(std::string_view text, std::size_t& index) {
  if (index >= text.size()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(index);
  if (lead < 0x80) {
    ++index;
    return lead;
  }
  std::size_t count;
  char32_t cp;
  // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
  std::uint8_t low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms. Leads above
  // 0xF4, and continuation bytes in lead position, fall to the final else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2;
    cp = lead & 0x0F;
    // 0xE0 needs a second byte from 0xA0, which rejects overlong forms. 0xED stops at 0x9F, which
    // rejects surrogates. 0xF0 and 0xF4 do the same for overlong four-byte forms and for values
    // past U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  // count + 1 bytes are needed from index. Example: lead 0xE2 with only itself and one more byte
  // left gives 2 <= 2, and the sequence fails as truncated.
  if (text.size() - index <= count) return std::nullopt;
  for (std::size_t i = 1; i <= count; ++i) {
    const std::uint8_t b = byte(index + i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // index moves only after every byte has passed, which is how a failure leaves it unchanged.
  index += count + 1;
  return cp;
}

void AppendUTF8(std::string& out, char32_t cp) {
  // The branch is chosen by magnitude. Example: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
  // 0xA9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain ASCII runs are the common case and need no decoding.
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!DecodeUTF8(text, i)) return false;
  }
  return true;
}

std::size_t UTF16Length(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) units += unitsOf(nextCodePoint(text, i));
  return units;
}

std::optional<char16_t> UTF16CharacterAtIndex(std::string_view text, std::size_t index) {
  std::size_t unit = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = nextCodePoint(text, i);
    const std::size_t n = unitsOf(cp);
    if (index < unit + n) {
      if (n == 1) return static_cast<char16_t>(cp);
      // Inside a pair, the first unit is the high half and the second the low half.
      return index == unit ? highSurrogate(cp) : lowSurrogate(cp);
    }
    unit += n;
  }
  return std::nullopt;
}

std::optional<std::string> UTF16Substring(std::string_view text, std::size_t location,
                                          std::size_t length) {
  const std::size_t total = UTF16Length(text);
  // Written as length > total - location so that location + length cannot overflow.
  if (location > total || length > total - location) return std::nullopt;
  const std::size_t end = location + length;
  std::string out;
  std::size_t unit = 0;
  std::size_t i = 0;
  // Example: for "a", U+1F600, "b" (4 units), location 2 and length 2: "a" lies before the range
  // and is skipped, the pair straddles unit 2 and gives U+FFFD, and "b" fits, so the result is
  // U+FFFD followed by "b".
  while (i < text.size() && unit < end) {
    const std::size_t start = i;
    const char32_t cp = nextCodePoint(text, i);
    const std::size_t n = unitsOf(cp);
    const bool fromStart = unit >= location;
    const bool toEnd = unit + n <= end;
    if (fromStart && toEnd) {
      // A U+FFFD that took one byte came from a malformed byte and is written as a real U+FFFD
      // instead of copying the bad byte. A genuine U+FFFD in the text is three bytes long and is
      // copied.
      if (cp == kReplacementCharacter && i - start == 1) {
        AppendUTF8(out, cp);
      } else {
        out.append(text.substr(start, i - start));
      }
    } else if (unit + n > location) {
      // Only one half of a surrogate pair lies inside the range.
      AppendUTF8(out, kReplacementCharacter);
    }
    unit += n;
  }
  return out;
}

std::optional<std::u16string> UTF16FromUTF8(std::string_view text) {
  std::u16string out;
  // The byte count is an upper bound, since no code point has more UTF-16 units than UTF-8 bytes.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto cp = DecodeUTF8(text, i);
    if (!cp) return std::nullopt;
    if (*cp >= 0x10000) {
      out += highSurrogate(*cp);
      out += lowSurrogate(*cp);
    } else {
      out += static_cast<char16_t>(*cp);
    }
  }
  return out;
}

std::optional<std::string> UTF8FromUTF16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A low half with no high half before it.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= text.size()) return std::nullopt;
      const char32_t low = text[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Example: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    AppendUTF8(out, cp);
  }
  return out;
}

std::string ASCIILowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ASCIILowercaseChar(c);
  return out;
}

bool ASCIIEqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Sizes are compared first: lowering maps each byte to one byte, so texts of different sizes
  // cannot match.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ASCIILowercaseChar(x) == ASCIILowercaseChar(y);
         });
}

}  // namespace lumra
