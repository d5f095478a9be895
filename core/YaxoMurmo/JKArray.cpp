/*
 * Bounds-checked reading and editing of the decoder's array. Each indexed member passes its index
 * through checkIndex before it touches the vector, so a bad index throws std::out_of_range naming
 * the operation, the index and the bound, rather than reaching undefined behaviour.
 */
#include "core/YaxoMurmo/JKArray.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace lumra {

namespace {

void checkIndex(std::size_t index, std::size_t bound, const char* operation) {
  if (index >= bound) {
    throw std::out_of_range(std::string("JKArray ") + operation + ": index " +
                            std::to_string(index) + " beyond bounds " + std::to_string(bound));
  }
}

}  // namespace

JKArray::JKArray(Value::Array objects) : objects_(std::move(objects)) {}

const Value& JKArray::objectAtIndex(std::size_t index) const {
  checkIndex(index, objects_.size(), "objectAtIndex");
  return objects_[index];
}

Value::Array JKArray::getObjects(std::size_t location, std::size_t length) const {
  // Tested as length > size - location rather than location + length > size, so a huge length
  // cannot wrap around. With size 5, {3, 3} throws because 3 > 2, while {5, 0} is an empty range
  // and passes.
  if (location > objects_.size() || length > objects_.size() - location) {
    throw std::out_of_range("JKArray getObjects: range {" + std::to_string(location) + ", " +
                            std::to_string(length) + "} beyond bounds " +
                            std::to_string(objects_.size()));
  }
  const auto first = objects_.begin() + static_cast<std::ptrdiff_t>(location);
  return Value::Array(first, first + static_cast<std::ptrdiff_t>(length));
}

void JKArray::insertObject(Value object, std::size_t index) {
  // The bound is one past the count so that index == count() appends: with 3 elements, index 3
  // passes and 4 throws.
  checkIndex(index, objects_.size() + 1, "insertObject");
  objects_.insert(objects_.begin() + static_cast<std::ptrdiff_t>(index), std::move(object));
}

void JKArray::removeObjectAtIndex(std::size_t index) {
  checkIndex(index, objects_.size(), "removeObjectAtIndex");
  objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(index));
}

void JKArray::replaceObjectAtIndex(std::size_t index, Value object) {
  checkIndex(index, objects_.size(), "replaceObjectAtIndex");
  objects_[index] = std::move(object);
}

// std::exchange moves the vector into the Value and leaves objects_ as an empty array.
Value JKArray::takeValue() { return Value(std::exchange(objects_, {})); }

}  // namespace lumra
