#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Data.h"

namespace lumra {

// The platform's text encoding numbers. Two numbering schemes exist side by side: the
// NSStringEncoding numbers (what requests and form bodies store) and the CFStringEncoding
// numbers (what the charset-name table speaks). An encoding without a number of its own in the
// first scheme is named there by 0x80000000 | its CFStringEncoding number.
using NSStringEncoding = std::uint32_t;
using CFStringEncoding = std::uint32_t;

inline constexpr NSStringEncoding NSASCIIStringEncoding = 1;
inline constexpr NSStringEncoding NSUTF8StringEncoding = 4;
inline constexpr NSStringEncoding NSISOLatin1StringEncoding = 5;
// UTF-16 with a byte-order mark: read in the order the mark gives (big-endian without one),
// written behind a mark in the machine's order (little-endian, as on the phone).
inline constexpr NSStringEncoding NSUnicodeStringEncoding = 10;
inline constexpr NSStringEncoding NSUTF16StringEncoding = NSUnicodeStringEncoding;
inline constexpr NSStringEncoding NSWindowsCP1252StringEncoding = 12;
inline constexpr NSStringEncoding NSUTF16BigEndianStringEncoding = 0x90000100;
inline constexpr NSStringEncoding NSUTF16LittleEndianStringEncoding = 0x94000100;

inline constexpr CFStringEncoding kCFStringEncodingInvalidId = 0xFFFFFFFFu;
inline constexpr CFStringEncoding kCFStringEncodingUnicode = 0x0100;
inline constexpr CFStringEncoding kCFStringEncodingUTF16 = kCFStringEncodingUnicode;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin1 = 0x0201;
inline constexpr CFStringEncoding kCFStringEncodingWindowsLatin1 = 0x0500;
inline constexpr CFStringEncoding kCFStringEncodingASCII = 0x0600;
inline constexpr CFStringEncoding kCFStringEncodingGBK_95 = 0x0631;
inline constexpr CFStringEncoding kCFStringEncodingGB_18030_2000 = 0x0632;
inline constexpr CFStringEncoding kCFStringEncodingEUC_CN = 0x0930;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
inline constexpr CFStringEncoding kCFStringEncodingUTF16BE = 0x10000100;
inline constexpr CFStringEncoding kCFStringEncodingUTF16LE = 0x14000100;

// Number conversions between the two schemes. Both map kCFStringEncodingInvalidId to itself;
// a number that names no encoding this system can convert gives kCFStringEncodingInvalidId.
NSStringEncoding CFStringConvertEncodingToNSStringEncoding(CFStringEncoding encoding);
CFStringEncoding CFStringConvertNSStringEncodingToEncoding(NSStringEncoding encoding);

// The encoding named by an IANA charset name (HTTP Content-Type "charset="), compared without
// regard to ASCII case; kCFStringEncodingInvalidId for a name this system does not know.
CFStringEncoding CFStringConvertIANACharSetNameToEncoding(std::string_view name);
// The preferred IANA name of an encoding, in lower case ("utf-8"); nullopt for an unknown one.
std::optional<std::string> CFStringConvertEncodingToIANACharSetName(CFStringEncoding encoding);

// Bytes in an encoding to UTF-8 text (initWithBytes:length:encoding:, initWithData:encoding:).
// nullopt when the bytes are not valid in the encoding (truncated or unmapped sequences) or the
// encoding is unknown: never a guess and never replacement characters.
std::optional<std::string> StringWithBytes(const void* bytes, std::size_t length,
                                           NSStringEncoding encoding);
std::optional<std::string> StringWithData(const Data& data, NSStringEncoding encoding);
// The same for an encoding named by an IANA charset name or alias: those of this system, else
// any character set ICU knows by that name (Shift_JIS, Big5, EUC-KR, KOI8-R, ...).
std::optional<std::string> StringWithBytesInCharset(const void* bytes, std::size_t length,
                                                    std::string_view charset);

// UTF-8 text to bytes in an encoding (dataUsingEncoding:). nullopt when the text is not valid
// UTF-8, holds a character the encoding cannot represent, or the encoding is unknown.
std::optional<Data> DataUsingEncoding(std::string_view text, NSStringEncoding encoding);

}  // namespace lumra
