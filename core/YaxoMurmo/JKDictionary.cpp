#include "core/YaxoMurmo/JKDictionary.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lumra {

namespace {

// Primes spaced about 1.6 apart, so that a table sized at 1.33 times its pairs stays at most
// about three quarters full.
constexpr std::array<std::size_t, 40> kCapacities = {
    0,        3,        7,        13,       23,        41,        71,        127,
    191,      251,      383,      631,      1087,      1723,      2803,      4523,
    7351,     11959,    19447,    31231,    50683,     81919,     132607,    214519,
    346607,   561109,   907759,   1468927,  2376191,   3845119,   6221311,   10066421,
    16287743, 26354171, 42641881, 68996069, 111638519, 180634607, 292272623, 472907251};

}  // namespace

std::size_t JKDictionary::capacityForCount(std::size_t count) {
  const std::size_t scaled = count * 133 / 100;
  const auto it = std::lower_bound(kCapacities.begin(), kCapacities.end(), scaled);
  return it == kCapacities.end() ? scaled : *it;
}

JKDictionary::JKDictionary(std::size_t expectedCount) : capacity_(capacityForCount(expectedCount)) {
  entries_.reserve(expectedCount);
}

Value::Array JKDictionary::allValues() const {
  Value::Array values;
  values.reserve(entries_.size());
  for (const auto& entry : entries_) values.push_back(entry.value);
  return values;
}

void JKDictionary::setObject(Value object, std::string key) {
  // The capacity is a table entry (or past the table), so it suffices while it covers the
  // scaled count.
  const std::size_t next = entries_.size() + 1;
  if (capacity_ < next * 133 / 100) capacity_ = capacityForCount(next);
  entries_.set(std::move(key), std::move(object));
}

void JKDictionary::removeObjectForKey(std::string_view key) { entries_.erase(key); }

Value JKDictionary::takeValue() {
  capacity_ = 0;
  return Value(std::exchange(entries_, {}));
}

}  // namespace lumra
