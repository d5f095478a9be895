#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Serialize options of the JSONKit serializer: a bit set.
using JKSerializeOptionFlags = std::uint32_t;
// What the serializer produces and accepts at the top: a bit set.
using JKEncodeOptionType = std::uint32_t;

// The JSONKit serializer: writes a Value as compact (or pretty-printed) JSON in UTF-8.
//
// Strings escape '"', '\' and the control characters (BS, FF, LF, CR and TAB by letter, the
// rest as "\u00xx"); they must be well-formed UTF-8 without noncharacters, as the decoder
// demands. Signed and unsigned integers are written in decimal, doubles (and decimal numbers) as
// "%.17g" and must be finite; booleans and null as literals. Dictionaries keep their own order
// unless pretty-printed, which sorts the keys by UTF-16 code units. Data and dates have no JSON
// form: a formatter may turn them into something that has.
//
// Errors are in domain "JKErrorDomain", code -1, with the message as localized description;
// the first one counts.
class JKSerializer {
 public:
  static constexpr JKSerializeOptionFlags SerializeOptionNone = 0;
  // A line break and two spaces per level before each element and closing bracket, ": " after
  // keys, keys sorted.
  static constexpr JKSerializeOptionFlags PrettyPrint = 1;
  // Every character above ASCII as "\uxxxx" (a surrogate pair above U+FFFF).
  static constexpr JKSerializeOptionFlags EscapeUnicode = 2;
  // "/" as "\/".
  static constexpr JKSerializeOptionFlags EscapeForwardSlashes = 16;

  // The result is a Data Value.
  static constexpr JKEncodeOptionType EncodeAsData = 1;
  // The result is a string Value.
  static constexpr JKEncodeOptionType EncodeAsString = 2;
  // The value must be an array or a dictionary.
  static constexpr JKEncodeOptionType EncodeCollectionOnly = 8;
  // The value must be a string.
  static constexpr JKEncodeOptionType EncodeStringOnly = 16;
  // A string value is written without its quotes.
  static constexpr JKEncodeOptionType EncodeWithoutQuotes = 32;

  // Called with each value that has no JSON form; what it answers is written in its place.
  using UnsupportedClassFormatter = std::function<Value(const Value&)>;

  // Writes object; nullopt and the error (when a slot is given) on failure.
  static std::optional<Value> serializeObject(const Value& object, JKSerializeOptionFlags options,
                                              JKEncodeOptionType encodeOption,
                                              const UnsupportedClassFormatter& formatter = {},
                                              Error* error = nullptr);
};

}  // namespace lumra
