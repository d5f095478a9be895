#pragma once

#include <string>

#include "platform/Foundation/Data.h"

namespace lumra::DDData {

Data md5Digest(const Data& data);
Data sha1Digest(const Data& data);
// Lower-case "%02x" per byte.
std::string hexStringValue(const Data& data);
// Standard alphabet, "=" padding, no line breaks.
std::string base64Encoded(const Data& data);
// Skips characters outside the alphabet and stops at the first "=".
Data base64Decoded(const std::string& text);

}  // namespace lumra::DDData
