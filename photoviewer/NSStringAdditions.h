#pragma once

#include <string>
#include <string_view>

namespace lumra::Additions {

// MD5 of the text's UTF-8 bytes as 32 lower-case hex digits: the names of the picture cache's
// files and the keys of picture requests.
std::string md5Hash(std::string_view text);

}  // namespace lumra::Additions
