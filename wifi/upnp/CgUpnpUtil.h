#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Small helpers of the UPnP stack: texts, time, random numbers and identifiers.
namespace lumra::upnp {

// Case-insensitive ASCII comparison.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool containsIgnoreCase(std::string_view text, std::string_view part);
std::string toLowerAscii(std::string_view text);

// Replaces every occurrence of each pair's first text by its second, in one left-to-right pass:
// at each position the pairs are tried in order and a match is replaced and skipped.
std::string replaceAll(std::string_view text,
                       const std::vector<std::pair<std::string, std::string>>& pairs);

// The text with every byte that does not begin a character XML allows (invalid UTF-8, an
// overlong form, a surrogate, a control character other than tab, line feed and carriage return,
// U+FFFE or U+FFFF) replaced by '?'. A peer's parser fails on such bytes, or recovers by losing
// text elsewhere in the document.
std::string xmlCharacters(std::string_view text);

// XML text escaping of & > < " ' and carriage return, after xmlCharacters: the result is always
// well-formed.
std::string escapeXml(std::string_view text);

// Removes the characters of `set` from the end / the start.
std::string trimRight(std::string_view text, std::string_view set = " \t\r\n");
std::string trimLeft(std::string_view text, std::string_view set = " \t\r\n");

// The non-empty tokens of `text` between characters of `delimiters`.
std::vector<std::string> tokenize(std::string_view text, std::string_view delimiters);

// Whole seconds since the epoch.
std::int64_t nowSeconds();
// Milliseconds of a steady clock (for intervals).
std::int64_t steadyMilliseconds();
// Milliseconds of the platform Clock's uptime: timers that follow it move with a virtual clock.
std::int64_t clockMilliseconds();
// A uniform random number in [0, 1).
double randomUnit();
// A random whole number of milliseconds in [0, maxMs].
int randomMilliseconds(int maxMs);

// "uuid body" in lower-case 8-4-4-4-12 form.
std::string newLowerCaseUuid();

// "<system> <release> <product>/2.4 UPnP/1.0 DLNADOC/1.50"
std::string serverString();
// The stack's User-Agent.
std::string userAgentString();

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string httpDate(std::int64_t secondsSinceEpoch);

// Decimal parse of the leading digits (with an optional sign); 0 when there are none.
long long parseDecimal(std::string_view text);

}  // namespace lumra::upnp
