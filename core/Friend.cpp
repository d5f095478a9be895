/*
 * Applies the standard three-way comparison of std::optional<std::string>, with no locale and no
 * case folding.
 */
#include "core/Friend.h"

namespace lumra {

std::strong_ordering Friend::compare(const Friend& other) const {
  return screenName <=> other.screenName;
}

}  // namespace lumra
