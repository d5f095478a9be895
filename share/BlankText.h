#pragma once

#include <string_view>

namespace lumra {

// True when text holds only blanks: spaces, tabs and line ends, with the no-break and
// ideographic spaces (what a user can type without writing anything). Malformed UTF-8 is not
// blank.
bool IsBlankText(std::string_view text);

}  // namespace lumra
