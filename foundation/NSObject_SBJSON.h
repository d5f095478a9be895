#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/Value.h"

namespace lumra::NSObject_SBJSON {

// The compact JSON text of a dictionary or array, written with a fresh SBJsonWriter (keys in
// the dictionaries' own order); nullopt on any error, which is not reported anywhere.
std::optional<std::string> JSONRepresentation(const Value& value);

}  // namespace lumra::NSObject_SBJSON
