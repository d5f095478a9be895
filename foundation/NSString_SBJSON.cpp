/*
 * Parses JSON text with a new SBJsonParser on each call, so calls share no parser state.
 */
#include "foundation/NSString_SBJSON.h"

#include "foundation/SBJsonParser.h"

namespace lumra::NSString_SBJSON {

std::optional<Value> JSONValue(const std::string& text) {
  SBJsonParser parser;
  return parser.objectWithString(text);
}

}  // namespace lumra::NSString_SBJSON
