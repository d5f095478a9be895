/*
 * Turns a value into compact JSON text with a new SBJsonWriter on each call.
 */
#include "foundation/NSObject_SBJSON.h"

#include "foundation/SBJsonWriter.h"

namespace lumra::NSObject_SBJSON {

std::optional<std::string> JSONRepresentation(const Value& value) {
  SBJsonWriter writer;
  return writer.stringWithObject(value);
}

}  // namespace lumra::NSObject_SBJSON
