/*
 * Joins the NSData Base64 helpers to Base64Codec: lenient decoding, and padded standard-alphabet
 * encoding into a string sized exactly by EncodedLength.
 */
#include "foundation/Base64.h"

#include "foundation/Base64Codec.h"

namespace lumra::Base64 {

Data dataFromBase64String(std::string_view string) { return Base64Codec::DecodeLenient(string); }

std::string base64EncodedString(const Data& data) {
  std::string out(Base64Codec::EncodedLength(data.size(), true), '\0');
  Base64Codec::Encode(data.data(), data.size(), out.data(), out.size(),
                      Base64Codec::kStandardAlphabet, true);
  return out;
}

}  // namespace lumra::Base64
