#include "photoviewer/NSStringAdditions.h"

#include "foundation/Hash.h"

namespace lumra::Additions {

std::string md5Hash(std::string_view text) {
  // All the bytes: a URL with a NUL in it must not share a key with its prefix.
  return Hash::md5WithData(DataFromString(text));
}

}  // namespace lumra::Additions
