#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Value.h"

namespace lumra {

// HTTP dates (RFC 9110 section 5.6.7), always in GMT and in English whatever the locale.

// Reads the three forms a recipient must accept, with spaces or tabs around the text allowed:
//   IMF-fixdate (RFC 1123)  "Sun, 06 Nov 1994 08:49:37 GMT"
//   RFC 850                 "Sunday, 06-Nov-94 08:49:37 GMT"
//   asctime                 "Sun Nov  6 08:49:37 1994"
// A two-digit RFC 850 year that would lie more than 50 years ahead of the shared clock's year
// is taken from the century before. The weekday name must be a real one but is not checked
// against the date. nullopt for anything else, including impossible dates such as 31 Apr.
std::optional<Date> parseHTTPDate(std::string_view text);

// The IMF-fixdate form of a date, its fraction of a second dropped. Dates outside the years
// 0001-9999, which the form cannot spell, are clamped to that range.
std::string formatHTTPDate(Date date);

}  // namespace lumra
