/*
 * Turns a Value into JSON text, using a new SBJsonWriter for each call.
 */
#include "foundation/JSON/NSObject_SBJSON.h"

#include "foundation/JSON/SBJsonWriter.h"

namespace lumra::NSObject_SBJSON {

std::optional<std::string> JSONRepresentation(const Value& value) {
  SBJsonWriter writer;
  return writer.stringWithObject(value);
}

}  // namespace lumra::NSObject_SBJSON
