#pragma once

#include <cstddef>

#include "platform/Foundation/Value.h"

namespace lumra {

// The JSONKit decoder's array: the elements of one JSON array in document order, stored as a
// Value array so that it leaves the decoder as an ordinary Value. A const JKArray is the
// immutable form; the mutating members exist only on a non-const one, so changing an
// immutable array is a compile error rather than a run-time exception. Copies are
// independent.
class JKArray {
 public:
  JKArray() = default;
  // Takes the elements as they are; storage is exactly their count.
  explicit JKArray(Value::Array objects);

  std::size_t count() const { return objects_.size(); }
  // The element at index; throws std::out_of_range at or past count().
  const Value& objectAtIndex(std::size_t index) const;
  // Copies of the elements [location, location + length); throws std::out_of_range when the
  // range reaches past count().
  Value::Array getObjects(std::size_t location, std::size_t length) const;
  Value::Array::const_iterator begin() const { return objects_.begin(); }
  Value::Array::const_iterator end() const { return objects_.end(); }

  // Inserts object before index, which may be count() to append; throws std::out_of_range
  // past that.
  void insertObject(Value object, std::size_t index);
  // Removes the element at index; throws std::out_of_range at or past count().
  void removeObjectAtIndex(std::size_t index);
  // Replaces the element at index; throws std::out_of_range at or past count().
  void replaceObjectAtIndex(std::size_t index, Value object);

  const Value::Array& objects() const { return objects_; }
  // The array as a Value; this JKArray is left empty.
  Value takeValue();

 private:
  Value::Array objects_;
};

}  // namespace lumra
