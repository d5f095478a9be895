#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Data.h"

namespace lumra {

// Reads the objects of a binary property list ("bplist00") in place, one at a time, without
// building a tree: callers walk from the top object by reference. Every offset, width, length
// and reference is checked against the bytes before it is used, so any input is safe to read;
// what a reader does not visit is not checked.
//
// The bytes are not copied: they must outlive the reader and stay unchanged.
class BinaryPlistReader {
 public:
  enum class Type : std::uint8_t {
    Bool,
    Integer,  // 1 to 8 bytes, or 16 with the high half zero (unsigned)
    Real,
    Date,
    Data,
    String,  // ASCII (bytes) or UTF-16 (big-endian units)
    UID,
    Array,
    Dictionary,
  };

  // One object. For containers count is the number of elements (of pairs in a dictionary) and
  // payload points at the references; for text and data at the bytes (count units of 2 bytes for
  // UTF-16 text).
  struct Object {
    Type type;
    bool utf16 = false;
    bool boolValue = false;
    bool isUnsigned = false;  // a 16-byte integer
    std::uint64_t integer = 0;
    double real = 0;
    const std::uint8_t* payload = nullptr;
    std::uint64_t count = 0;
  };

  // Nothing, with the reason, when the header, trailer or offset table is malformed.
  static std::optional<BinaryPlistReader> open(const std::uint8_t* bytes, std::size_t size,
                                               std::string* why);
  static bool hasBinaryHeader(const Data& bytes);

  std::uint64_t topObject() const { return top_; }

  // The object numbered ref; nothing when it is malformed or of an unsupported kind.
  std::optional<Object> object(std::uint64_t ref) const;
  // Element i of an array, key i or value i of a dictionary (i < count, checked by the caller).
  std::uint64_t element(const Object& container, std::uint64_t i) const;
  std::uint64_t key(const Object& dictionary, std::uint64_t i) const {
    return element(dictionary, i);
  }
  std::uint64_t value(const Object& dictionary, std::uint64_t i) const {
    return element(dictionary, dictionary.count + i);
  }

  // The UTF-8 form of a text object; nothing when it is not valid Unicode or holds NUL, which
  // the writers cannot carry either (a list read must be one that can be written back).
  static std::optional<std::string> text(const Object& string);
  // Whether a text object equals a text (UTF-8), without building the object's text: at most
  // the shorter of the two is read.
  static bool textEquals(const Object& string, std::string_view utf8);

 private:
  BinaryPlistReader() = default;
  std::uint64_t readRef(const std::uint8_t* p) const;

  const std::uint8_t* bytes_ = nullptr;
  std::uint64_t tableOffset_ = 0;
  unsigned offsetSize_ = 0, refSize_ = 0;
  std::uint64_t count_ = 0, top_ = 0;
};

}  // namespace lumra
