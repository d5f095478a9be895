#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/Value.h"

namespace lumra::NSString_SBJSON {

// The dictionary or array that the JSON text holds, read with a fresh SBJsonParser; nullopt on
// any error, which is not reported anywhere.
std::optional<Value> JSONValue(const std::string& text);

}  // namespace lumra::NSString_SBJSON
