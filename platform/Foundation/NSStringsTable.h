#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// A localized-strings table (".strings"): lines of "key" = "value"; with /* */ and // comments,
// the escapes \" \\ \n \t \r and \Uxxxx, and unquoted keys or values of letters, digits and
// "_.-". UTF-8 text, a byte-order mark skipped. nullopt when the text does not parse.
std::optional<std::map<std::string, std::string>> NSStringsTableParse(std::string_view text);

}  // namespace lumra
