#pragma once

#include <cstdint>
#include <string>

namespace lumra::DDNumber {

// Decimal numbers from the wire (lengths, positions): digits only, no sign, no white space, and
// a value past the type's range is refused. A null or refused string stores 0 and answers false.
// The signed forms accept a leading "-".
bool parseStringIntoSInt64(const std::string* str, std::int64_t* value);
bool parseStringIntoUInt64(const std::string* str, std::uint64_t* value);
bool parseStringIntoNSInteger(const std::string* str, long* value);
bool parseStringIntoNSUInteger(const std::string* str, unsigned long* value);

// A chunk-size line: hexadecimal digits, optionally followed by ";" and an extension, which is
// ignored. False for anything else or an overflow.
bool parseChunkSizeLine(const std::string& line, std::uint64_t* value);

}  // namespace lumra::DDNumber
