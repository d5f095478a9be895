/*
 * Builds key-value event records and flattens them into report attributes, bounding how many pairs
 * are kept and how long each text may be.
 */
#include "analytics/UMANEkv.h"

#include "analytics/UMANUtil.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

// The first kMaxValueLength characters (UTF-16 units, as the platform counts) of text.
std::string ekvCut(const std::string& text) {
  // Counted in UTF-16 units: a 300-unit text keeps its first 255.
  if (UTF16Length(text) <= UMANEkv::kMaxValueLength) return text;
  // The whole text is kept when the substring cannot be taken.
  return UTF16Substring(text, 0, UMANEkv::kMaxValueLength).value_or(text);
}

}  // namespace

UMANEkv::UMANEkv(std::string id, std::string key, Value::Dictionary values)
    : ts(Clock::shared().now()),
      id(std::move(id)),
      key(std::move(key)),
      values(std::move(values)) {}

void UMANEkv::updateDu() { du = UMANUtil::millisecondsSince(ts); }

Value::Dictionary UMANEkv::attributes() const {
  Value::Dictionary attributes{{"id", Value(id)}, {"ts", Value(ts)}};
  std::size_t taken = 0;
  for (const auto& [name, value] : values) {
    // Compares before incrementing, so pairs 0 to 9 are set and the eleventh breaks the loop; the
    // iteration order of values decides which ten survive.
    if (taken++ == kMaxValues) break;
    attributes.set(ekvCut(name), value.isString() ? Value(ekvCut(*value.string())) : value);
  }
  if (du > 0) attributes.set("du", Value(static_cast<std::int64_t>(du)));
  return attributes;
}

}  // namespace lumra
