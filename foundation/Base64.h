#pragma once

// Base64 of byte strings (the category NSData(Base64)): a lenient decoder and the single-line
// encoder, both from Base64Codec.

#include <string>
#include <string_view>

#include "platform/Foundation/Data.h"

namespace lumra::Base64 {

// The bytes of the Base64 text, skipping every byte outside the standard alphabet; never fails
// (see Base64Codec::DecodeLenient). Empty when nothing decodes.
Data dataFromBase64String(std::string_view string);

// Standard alphabet with "=" padding, on one line; empty input gives the empty text.
std::string base64EncodedString(const Data& data);

}  // namespace lumra::Base64
