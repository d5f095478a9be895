/*
 * Holds one report's six record lists and its header, maps body names onto them, and turns them
 * into the dictionary and JSON the worker sends.
 */
#include "analytics/UMANJob.h"

#include <utility>

#include "analytics/MobClickInternal.h"
#include "analytics/UMANUtil.h"

namespace lumra {

Value::Array* UMANJob::list(std::string_view name) {
  // Reuses the const lookup and drops the const, since the pointers it returns name this object's
  // own members.
  return const_cast<Value::Array*>(std::as_const(*this).list(name));
}

const Value::Array* UMANJob::list(std::string_view name) const {
  if (name == "launch") return &launches;
  if (name == "terminate") return &terminates;
  if (name == "event") return &events;
  if (name == "ekv") return &ekv;
  if (name == "error") return &errors;
  if (name == "feedback") return &feedbacks;
  return nullptr;
}

bool UMANJob::hasTask() const {
  for (const char* name : MobClickInternal::kListNames) {
    // Relies on every name in kListNames being one that list maps, since the pointer is not
    // checked.
    if (!list(name)->empty()) return true;
  }
  return false;
}

Value::Dictionary UMANJob::toDictionary(bool withHeader) const {
  MobClickInternal::Lists lists;
  for (const char* name : MobClickInternal::kListNames) lists[name] = *list(name);
  return MobClickInternal::toDictionary(lists, withHeader ? std::optional(header) : std::nullopt);
}

std::optional<std::string> UMANJob::toJsonWithHeader(Value::Dictionary newHeader) {
  // The header stays on the job, so a later toDictionary(true) repeats it.
  header = std::move(newHeader);
  return UMANUtil::JSONRepresentation(Value(toDictionary(true)));
}

void UMANJob::clear() {
  for (const char* name : MobClickInternal::kListNames) list(name)->clear();
}

}  // namespace lumra
