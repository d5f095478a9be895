#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// Text is UTF-8 everywhere in the system, but the platform measured strings in UTF-16 code
// units: lengths, indexes and ranges that callers compute or send must count those units.
// The helpers below do that arithmetic on UTF-8 text.
//
// Text that is not well-formed UTF-8 is read with each offending byte standing for one U+FFFD,
// so the counting helpers never fail; the conversions answer nullopt instead.

// Decodes the code point that starts at text[index] and moves index past it. Answers nullopt
// and leaves index unchanged when the bytes there are not well-formed UTF-8 (overlong forms,
// surrogates, values above U+10FFFF and truncated sequences all count as malformed).
std::optional<char32_t> DecodeUTF8(std::string_view text, std::size_t& index);
// Appends the UTF-8 form of a Unicode scalar value.
void AppendUTF8(std::string& out, char32_t codePoint);

// True when text is well-formed UTF-8.
bool IsValidUTF8(std::string_view text);

// The number of UTF-16 code units of text (NSString length): 1 for each code point of the Basic
// Multilingual Plane, 2 for each one above it.
std::size_t UTF16Length(std::string_view text);

// The UTF-16 code unit at index (characterAtIndex:); nullopt when index is out of range.
std::optional<char16_t> UTF16CharacterAtIndex(std::string_view text, std::size_t index);

// The text of the UTF-16 range [location, location + length) (substringWithRange:); nullopt
// when the range reaches past the end. A range edge that falls between the two halves of a
// surrogate pair gives U+FFFD for the half inside the range, since a lone half has no UTF-8
// form.
std::optional<std::string> UTF16Substring(std::string_view text, std::size_t location,
                                          std::size_t length);

// Conversions between UTF-8 and UTF-16; nullopt for malformed input (a lone surrogate in UTF-16,
// a malformed sequence in UTF-8).
std::optional<std::u16string> UTF16FromUTF8(std::string_view text);
std::optional<std::string> UTF8FromUTF16(std::u16string_view text);

// The text with A-Z turned into a-z and every other byte left as it is, UTF-8 sequences
// included: the form in which schemes, header names, tokens and file extensions compare. The
// same whatever the locale.
std::string ASCIILowercase(std::string_view text);
// One byte of ASCIILowercase.
constexpr char ASCIILowercaseChar(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
// Whether the two texts are equal once both are ASCIILowercase'd.
bool ASCIIEqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace lumra
