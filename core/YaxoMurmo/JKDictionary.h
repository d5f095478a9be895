#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/Value.h"

namespace lumra {

// The JSONKit decoder's dictionary, stored as a Value dictionary so that it leaves the decoder as
// an ordinary Value. A repeated key keeps its first place and its last value, so count() counts
// distinct keys; enumeration follows the order in which keys first appeared. capacity() is the
// size of the open-addressing table that places the keys (see capacityForCount).
// A const JKDictionary is the immutable form: the mutating members exist only on a non-const
// one. Copies are independent.
class JKDictionary {
 public:
  // The table size for count pairs: the smallest prime of the codec's capacity table not below
  // floor(count x 1.33), so 0 pairs take 0 slots, 1 to 3 pairs 3 slots and 4 pairs 7. Past the
  // table's last entry (about 355 million pairs) the scaled count itself.
  static std::size_t capacityForCount(std::size_t count);

  JKDictionary() = default;
  // The decoder's route: the pairs keys[i] -> values[i] in document order, each key with its
  // token hash, moved out of the spans. Repeated keys are found through an open-addressing table
  // of capacityForCount(pairs) slots.
  static JKDictionary fromPairs(std::span<std::string> keys,
                                std::span<const std::uint32_t> keyHashes, std::span<Value> values);

  std::size_t count() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }
  // The value for key, nullptr when there is none.
  const Value* objectForKey(std::string_view key) const { return entries_.find(key); }
  std::vector<std::string> allKeys() const { return entries_.keys(); }
  Value::Array allValues() const;
  Value::Dictionary::const_iterator begin() const { return entries_.begin(); }
  Value::Dictionary::const_iterator end() const { return entries_.end(); }

  // Sets key to object. The table first grows to capacityForCount(count() + 1) when it is
  // smaller.
  void setObject(Value object, std::string key);
  // Removes key and its value, if present; the capacity stays.
  void removeObjectForKey(std::string_view key);

  const Value::Dictionary& dictionary() const { return entries_; }
  // The dictionary as a Value; this JKDictionary is left empty with capacity 0.
  Value takeValue();

 private:
  Value::Dictionary entries_;
  std::size_t capacity_ = 0;
};

}  // namespace lumra
