#pragma once

// Percent-escaping of text for the microblog client's URLs and bodies (the category
// NSString(YaxoMurmoEncode)).

#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/NSStringEncoding.h"

namespace lumra::YaxoMurmoEncode {

// Escapes the characters never legal in a URL and also U+FFFC, =, comma, !, $, &, ', (, ), *, +,
// ;, @, ?, line feed, ", <, >, #, tab, space, : and /, each escaped character written as its
// bytes in the encoding. nullopt when the text is not valid UTF-8 or a character has no form in
// the encoding.
std::optional<std::string> URLEncodedStringWithCFStringEncoding(std::string_view string,
                                                                CFStringEncoding encoding);
// The same with UTF-8; text that is not valid UTF-8 gives "".
std::string URLEncodedString(std::string_view string);

}  // namespace lumra::YaxoMurmoEncode
