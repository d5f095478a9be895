#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/MobClickSBJsonParser.h"
#include "analytics/MobClickSBJsonWriter.h"

namespace lumra {

// One writer and one parser of the agent's codec behind one object, for callers that want both.
// The "allowScalar" forms take or give any single value, the others only an array or a
// dictionary. After each call, errorTrace holds a copy of the trace of the part that ran (empty
// when it succeeded).
class MobClickSBJSON {
 public:
  MobClickSBJSON();

  std::optional<std::string> stringWithObject(const Value& value);
  std::optional<std::string> stringWithObjectError(const Value& value, Error* error);
  std::optional<std::string> stringWithFragment(const Value& value, Error* error = nullptr);
  std::optional<std::string> stringWithObjectAllowScalarError(const Value& value, bool allowScalar,
                                                              Error* error);

  std::optional<Value> objectWithString(const std::string& text);
  std::optional<Value> objectWithStringError(const std::string& text, Error* error);
  std::optional<Value> fragmentWithString(const std::string& text, Error* error = nullptr);
  std::optional<Value> objectWithStringAllowScalarError(const std::string& text, bool allowScalar,
                                                        Error* error);

  // Both parts' nesting limit (512 at first) and the writer's layout.
  unsigned maxDepth() const { return parser_.maxDepth; }
  void setMaxDepth(unsigned depth);
  bool humanReadable() const { return writer_.humanReadable; }
  void setHumanReadable(bool readable) { writer_.humanReadable = readable; }
  bool sortKeys() const { return writer_.sortKeys; }
  void setSortKeys(bool sort) { writer_.sortKeys = sort; }

  const std::vector<std::shared_ptr<const Error>>& errorTrace() const { return errorTrace_; }

 private:
  MobClickSBJsonWriter writer_;
  MobClickSBJsonParser parser_;
  std::vector<std::shared_ptr<const Error>> errorTrace_;
};

}  // namespace lumra
