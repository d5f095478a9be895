#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Value.h"

namespace lumra {

// One report being built: the records it carries, list by list, and the header it is sent
// with. The agent fills it from the pending lists when it decides to send (MobClickInternal)
// and empties it once the upload is over, acknowledged or not.
class UMANJob {
 public:
  // Nothing reads it.
  std::string status;
  Value::Array launches;
  Value::Array terminates;
  Value::Array events;
  Value::Array ekv;
  Value::Array errors;
  Value::Array feedbacks;
  Value::Dictionary header;

  // The list the report body names `name` ("launch", "terminate", "event", "ekv", "error",
  // "feedback"); nullptr for any other name.
  Value::Array* list(std::string_view name);
  const Value::Array* list(std::string_view name) const;
  // Whether any list holds a record.
  bool hasTask() const;
  // {"header": {...}, "body": {...}}: each non-empty list under its body name, the header only
  // when asked for.
  Value::Dictionary toDictionary(bool withHeader) const;
  // Keeps `header` and writes toDictionary(true) as compact JSON; nullopt when the agent's codec
  // refuses it.
  std::optional<std::string> toJsonWithHeader(Value::Dictionary header);
  // Empties the six lists.
  void clear();
};

}  // namespace lumra
