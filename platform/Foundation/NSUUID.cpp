/*
 * Wraps libuuid: random bytes at construction, upper-case text on request.
 */
#include "platform/Foundation/NSUUID.h"

#include <uuid/uuid.h>

namespace lumra {

NSUUID::NSUUID() { uuid_generate_random(bytes_.data()); }

std::string NSUUID::UUIDString() const {
  // 36 characters plus the terminating NUL.
  char text[37];
  uuid_unparse_upper(bytes_.data(), text);
  return text;
}

}  // namespace lumra
