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

JKDictionary JKDictionary::fromPairs(std::span<std::string> keys,
                                     std::span<const std::uint32_t> keyHashes,
                                     std::span<Value> values) {
  JKDictionary dictionary;
  dictionary.capacity_ = capacityForCount(keys.size());
  std::vector<Value::Dictionary::Entry> entries;
  entries.reserve(keys.size());
  std::vector<std::uint32_t> entryHashes;
  entryHashes.reserve(keys.size());
  // Entry index + 1 per slot, 0 for an empty one; the table is at least a third larger than the
  // pairs, so a probe always ends.
  std::vector<std::size_t> slots(dictionary.capacity_, 0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint32_t hash = keyHashes[i];
    std::size_t slot = hash % dictionary.capacity_;
    for (;;) {
      if (slots[slot] == 0) {
        slots[slot] = entries.size() + 1;
        entryHashes.push_back(hash);
        entries.push_back({std::move(keys[i]), std::move(values[i])});
        break;
      }
      const std::size_t e = slots[slot] - 1;
      if (entryHashes[e] == hash && entries[e].key == keys[i]) {
        entries[e].value = std::move(values[i]);
        break;
      }
      if (++slot == dictionary.capacity_) slot = 0;
    }
  }
  dictionary.entries_ = Value::Dictionary::fromDistinctEntries(std::move(entries));
  return dictionary;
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
