#pragma once

#include <cstring>
#include <optional>
#include <string>

#include "foundation/SBJsonParser.h"

namespace lumra {

// The analytics agent's JSON parser: the system parser, plus single values read on their own
// (fragmentWithString). objectWithString still answers only an array or a dictionary ("Valid
// fragment, but not JSON" otherwise).
class MobClickSBJsonParser : public SBJsonParser {
 public:
  std::optional<Value> fragmentWithString(const std::string& text, Error* error = nullptr) {
    return parseValue(text.c_str(), text.size(), true, error);
  }
  // A null pointer is missing input ("Input was 'nil'").
  std::optional<Value> fragmentWithString(const char* text, Error* error = nullptr) {
    return parseValue(text, text ? std::strlen(text) : 0, true, error);
  }
};

}  // namespace lumra
