#pragma once

#include <charconv>
#include <string>

#include "platform/Foundation/Value.h"

namespace lumra::test {

// A compact picture of a parsed value that shows every number's kind: i (signed), u
// (unsigned) or d (double, shortest form), s'text', t, f, n, [..] and {key:..}.
inline std::string Kinds(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return "n";
    case Value::Type::Bool:
      return v.boolValue() ? "t" : "f";
    case Value::Type::Integer:
      return v.isUnsigned() ? "u" + std::to_string(v.uint64Value())
                            : "i" + std::to_string(v.int64Value());
    case Value::Type::Double: {
      char buffer[32];
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, v.doubleValue()).ptr;
      return "d" + std::string(buffer, end);
    }
    case Value::Type::String:
      return "s'" + *v.string() + "'";
    case Value::Type::Array: {
      std::string out = "[";
      for (const Value& e : *v.array()) out += (out.size() > 1 ? "," : "") + Kinds(e);
      return out + "]";
    }
    case Value::Type::Dictionary: {
      std::string out = "{";
      for (const auto& e : *v.dictionary()) {
        out += (out.size() > 1 ? "," : "") + e.key + ":" + Kinds(e.value);
      }
      return out + "}";
    }
    default:
      return "?";
  }
}

}  // namespace lumra::test
