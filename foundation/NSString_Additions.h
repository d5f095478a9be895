#pragma once

#include <optional>
#include <string>

// Additions to text (the NSString(NSString_Additions) category).
namespace lumra::NSString_Additions {

// Decodes form-encoded text: every "+" becomes a space, then each "%XX" escape becomes its byte.
// Nil when a "%" is not followed by two hex digits or the decoded bytes are not valid UTF-8.
std::optional<std::string> stringByDecodingURLFormat(const std::string& text);

}  // namespace lumra::NSString_Additions
