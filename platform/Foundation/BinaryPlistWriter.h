#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/Data.h"

namespace lumra {

// Writes a binary property list ("bplist00") object by object, in the layout the property-list
// library writes, byte for byte: objects are numbered in the order they are added (a container
// before its children, a dictionary's key before its value), equal scalars other than data are
// stored once, and integers, reals, UIDs, offsets and references take the narrowest width the
// library uses for them.
//
// A container is added in two steps: reserve() numbers it, its children are added, then
// setArray() or setDictionary() gives it their numbers. Object 0 is the top object.
class BinaryPlistWriter {
 public:
  // expectedObjects sizes the buffers up front; it is a hint, not a bound.
  explicit BinaryPlistWriter(std::size_t expectedObjects = 0);

  // Scalars; each answers the object's number.
  std::uint64_t addInteger(std::int64_t value);
  std::uint64_t addUnsigned(std::uint64_t value);
  std::uint64_t addReal(double value);
  std::uint64_t addBool(bool value);
  std::uint64_t addUID(std::uint64_t value);
  // Text must be valid UTF-8 (the caller checks); a dictionary key is never shared with a string
  // value of the same text.
  std::uint64_t addString(std::string_view text);
  std::uint64_t addKey(std::string_view text);
  // addString for a text that the caller knows equals no other string of the list, added before
  // or after: stored without looking for an equal one.
  std::uint64_t addDistinctString(std::string_view text);
  std::uint64_t addData(const std::uint8_t* bytes, std::size_t size);

  // Numbers a container whose children follow.
  std::uint64_t reserve();
  void setArray(std::uint64_t object, const std::uint64_t* refs, std::size_t count);
  // keys[i] goes with values[i].
  void setDictionary(std::uint64_t object, const std::uint64_t* keys, const std::uint64_t* values,
                     std::size_t count);

  // The bytes of the list whose top object is object 0. Every reserved container must be set.
  Data finish() const;

 private:
  static void encodeInteger(std::int64_t value, std::string& out);
  static void encodeUnsigned(std::uint64_t value, std::string& out);
  static void encodeReal(double value, std::string& out);
  static void encodeBool(bool value, std::string& out);
  static void encodeString(std::string_view text, std::string& out);

  enum class Kind : std::uint8_t { Scalar, Key, Data, Array, Dictionary, Reserved };
  struct Object {
    Kind kind;
    std::uint64_t offset;  // scalar bytes in scalars_, or the first reference in refs_
    std::uint64_t size;    // scalar byte count, or the number of references
  };
  // One slot of the table of shared scalars: a slice of the hash beside the object's number, so a
  // probe mostly settles without looking at the object.
  struct Slot {
    std::uint32_t tag;
    std::uint32_t object;
  };
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  // UIDs below this are shared through uidObjects_, the rest through the table.
  static constexpr std::uint64_t kDenseUIDs = std::uint64_t{1} << 22;

  // The number of the scalar whose encoding was just appended to scalars_ at start; an equal
  // scalar of the same kind added before keeps its number and the new bytes are dropped.
  std::uint64_t intern(std::size_t start, Kind kind);
  std::uint64_t appendObject(Kind kind, std::uint64_t offset, std::uint64_t size);
  void grow();

  std::string scalars_;
  std::vector<std::uint64_t> refs_;
  std::vector<Object> objects_;
  std::vector<Slot> table_;  // open addressing over the shared scalars
  std::size_t used_ = 0;
  // The object of each small UID, by value: the keyed archiver refers to every object of its
  // list this way, and a direct look-up spares the hashing. (A UID's bytes never equal another
  // kind's, so sharing them apart from the table numbers the objects alike.)
  std::vector<std::uint32_t> uidObjects_;
};

}  // namespace lumra
