/*
 * Parsers for numbers taken from HTTP text: decimal strings into signed or unsigned integers of
 * several widths, and chunk-size lines in hexadecimal. The signed and unsigned templates share one
 * digit loop that checks each step against the type's upper bound, so a value one past the range
 * is refused instead of wrapping.
 */
#include "HttpServer/HTTP/DDNumber.h"

#include <limits>

namespace lumra::DDNumber {

namespace {

bool DDNumberParseDigits(const std::string& text, std::size_t start, std::uint64_t limit,
                         std::uint64_t* value) {
  *value = 0;
  if (start >= text.size()) return false;
  std::uint64_t result = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Refuses before multiplying whenever result*10+digit would pass limit. For example, with
    // limit 2^64-1 and result 1844674407370955161, digit 5 passes (reaching the maximum) but digit
    // 6 does not.
    if (result > (limit - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

template <typename T>
bool DDNumberParseSigned(const std::string* str, T* value) {
  *value = 0;
  if (!str) return false;
  bool negative = !str->empty() && (*str)[0] == '-';
  // A negative number may reach one more than max, for example 9223372036854775808 for int64.
  std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  if (!DDNumberParseDigits(*str, negative ? 1 : 0, limit, &magnitude)) return false;
  // Negation goes through magnitude-1, so 2^63 becomes -(2^63-1)-1, the minimum, without
  // overflowing T.
  if (negative) {
    *value = magnitude == 0 ? 0 : static_cast<T>(-static_cast<T>(magnitude - 1) - 1);
  } else {
    *value = static_cast<T>(magnitude);
  }
  return true;
}

template <typename T>
bool DDNumberParseUnsigned(const std::string* str, T* value) {
  *value = 0;
  if (!str) return false;
  std::uint64_t result = 0;
  if (!DDNumberParseDigits(*str, 0, std::numeric_limits<T>::max(), &result)) return false;
  *value = static_cast<T>(result);
  return true;
}

}  // namespace

bool parseStringIntoSInt64(const std::string* str, std::int64_t* value) {
  return DDNumberParseSigned(str, value);
}

bool parseStringIntoUInt64(const std::string* str, std::uint64_t* value) {
  return DDNumberParseUnsigned(str, value);
}

bool parseStringIntoNSInteger(const std::string* str, long* value) {
  return DDNumberParseSigned(str, value);
}

bool parseStringIntoNSUInteger(const std::string* str, unsigned long* value) {
  return DDNumberParseUnsigned(str, value);
}

bool parseChunkSizeLine(const std::string& line, std::uint64_t* value) {
  *value = 0;
  std::size_t end = line.find(';');
  if (end == std::string::npos) end = line.size();
  // Optional white space before an extension is tolerated, nothing else.
  std::size_t digitsEnd = end;
  // Trailing spaces or tabs are stripped only when a ";" follows. So "1a ;x" gives 26, while "1a "
  // fails on the space.
  while (digitsEnd > 0 && (line[digitsEnd - 1] == ' ' || line[digitsEnd - 1] == '\t') &&
         end != line.size()) {
    --digitsEnd;
  }
  if (digitsEnd == 0) return false;
  std::uint64_t result = 0;
  for (std::size_t i = 0; i < digitsEnd; ++i) {
    char c = line[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // Once result passes max>>4, another shift would lose top bits, so more than sixteen
    // significant hex digits are refused.
    if (result > (std::numeric_limits<std::uint64_t>::max() >> 4)) return false;
    result = (result << 4) | static_cast<std::uint64_t>(digit);
  }
  *value = result;
  return true;
}

}  // namespace lumra::DDNumber
