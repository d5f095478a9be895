#pragma once

#include <optional>
#include <string>

#include "foundation/SBJsonWriter.h"

namespace lumra {

// The analytics agent's JSON writer: the system writer, plus single values written on their own
// (stringWithFragment). NaN and infinities are written as null, so that a report holding one
// stays valid JSON the service can take.
class MobClickSBJsonWriter : public SBJsonWriter {
 public:
  MobClickSBJsonWriter() { nonFiniteAsNull = true; }
  // Any single value: a bare string, number, boolean or null too.
  std::optional<std::string> stringWithFragment(const Value& value, Error* error = nullptr) {
    return writeValue(value, true, error);
  }
};

}  // namespace lumra
