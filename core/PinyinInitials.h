#pragma once

#include <cstddef>

namespace lumra {

// The first and last code points of the table: the CJK unified ideographs of Unicode 1.1.
inline constexpr char32_t kPinyinFirst = 0x4E00;
inline constexpr char32_t kPinyinLast = 0x9FA5;
inline constexpr std::size_t kPinyinInitialCount = kPinyinLast - kPinyinFirst + 1;  // 20,902

// The initial letter (lower-case ASCII) of the Mandarin pinyin reading of each character from
// kPinyinFirst to kPinyinLast, in code point order.
extern const char kPinyinInitials[kPinyinInitialCount + 1];

}  // namespace lumra
