#pragma once

// Encodings of byte strings and text (the categories NSData(LumraEncode) and
// NSString(LumraEncode)). Text operations work on the text's UTF-8 bytes, all of them.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSStringEncoding.h"

namespace lumra::LumraEncode {

// MD5 as 32 upper-case hex digits.
std::string MD5EncodedString(const Data& data);
std::string MD5EncodedString(std::string_view string);

// HMAC-SHA1 under the key's bytes (not cut at a NUL), as the 20 raw digest bytes.
Data HMACSHA1EncodedDataWithKey(const Data& data, std::string_view key);
Data HMACSHA1EncodedDataWithKey(std::string_view string, std::string_view key);

// Standard Base64 with "=" padding on one line (the same text as Base64::base64EncodedString).
std::string base64EncodedString(const Data& data);
std::string base64EncodedString(std::string_view string);

// Percent-encoding for URL components: only ASCII letters, digits, "-", "_", "." and "~" pass;
// every other character is converted with the encoding and each of its bytes written as "%XX"
// with upper-case hex digits. nullopt when a character has no form in the encoding or, for
// encodings other than UTF-8, the text is not valid UTF-8. With UTF-8 the bytes are escaped as
// they are, so any text encodes.
std::optional<std::string> URLEncodedStringWithCFStringEncoding(std::string_view string,
                                                                CFStringEncoding encoding);
// The same with UTF-8. Keeps "~" (the form-body encoder of the HTTP client escapes it).
std::string URLEncodedString(std::string_view string);

}  // namespace lumra::LumraEncode
