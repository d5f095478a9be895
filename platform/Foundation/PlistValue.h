#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Property lists read into Value and written from it by our own parsers and binary writer, in
// time linear in the input plus what is built: the property-list library's tree costs a node
// and a copy for every reference of a binary list, and its XML reader and binary writer slow
// down with the square of a large dictionary.

// The errors of the readers (NSPropertyListReadCorruptError) and writers
// (NSPropertyListWriteInvalidError).
Error PlistCorruptError(std::string why);
Error PlistInvalidError(std::string why);

// Text the formats carry: valid UTF-8 without NUL.
bool IsPropertyListText(std::string_view text);

// The first reason a reader gave up, kept while its parse unwinds through the callers.
class PlistFailure {
 public:
  const std::string& why() const { return why_; }

 protected:
  std::optional<Value> fail(const char* why) {
    if (why_.empty()) why_ = why;
    return std::nullopt;
  }
  bool refuse(const char* why) {
    fail(why);
    return false;
  }

 private:
  std::string why_;
};

// What the values built from outside input have cost so far, against the limits.
class PlistBudget {
 public:
  // The limits must outlive the budget.
  explicit PlistBudget(const NSPropertyListReadLimits& limits) : limits_(&limits) {}
  // Counts one more value or dictionary key holding `bytes` bytes of text or data; false once
  // past the limits, which why() then names.
  bool spend(std::uint64_t bytes);
  const char* why() const { return why_; }

 private:
  const NSPropertyListReadLimits* limits_;
  std::uint64_t objects_ = 0;
  std::uint64_t cost_ = 0;
  const char* why_ = "";
};

// What a decimal number read from a keyed archive costs beside its value: its literal, up to 38
// digits and 128 more for the exponent, a sign and a point, and the block that holds it.
constexpr std::uint64_t kPlistDecimalBytes = 38 + 128 + 2 + 48;

// Why a list or archive is refused when its values would pass the limits once expanded.
inline constexpr char kPlistTooLargeExpanded[] = "too large when expanded";

// The default limits, which everything written must read back under.
extern const NSPropertyListReadLimits kDefaultPlistLimits;

// The bytes a text counts once stored in the binary form: as UTF-8 when it is ASCII, else three
// for each UTF-16 unit (what a reader counts before it decodes the text).
std::uint64_t PlistTextCost(std::string_view utf8);

// The seconds since 2001 that the formats carry (32 bits of whole seconds in the XML form).
bool IsPlistDateInRange(double sinceReference);

// Readers; nothing, with NSPropertyListReadCorruptError, when the input is malformed or past the
// limits.
std::optional<Value> ReadBinaryPlist(const Data& bytes, const NSPropertyListReadLimits& limits,
                                     Error* error);
std::optional<Value> ReadXmlPlist(std::string_view text, const NSPropertyListReadLimits& limits,
                                  Error* error);

// Whether plist is a property list that reads back under the default limits, placed under depth
// containers: no null, text in UTF-8 without NUL, dates in range, nesting and size within the
// limits. Fails with NSPropertyListWriteInvalidError.
bool CheckWritable(const Value& plist, Error* error, std::size_t depth = 0);
// The binary form of plist (decimal numbers as reals); fails as CheckWritable does.
std::optional<Data> WriteBinaryPlist(const Value& plist, Error* error);
// The XML form of plist, in the layout the property-list library writes (dates in whole
// seconds); fails as CheckWritable does.
std::optional<Data> WriteXmlPlist(const Value& plist, Error* error);
// The binary form of a value one of the readers above has just built, which is a property list.
Data WriteReadBinaryPlist(const Value& plist);

// A dictionary of the entries in their order; a repeated key keeps its first place and its last
// value.
Value::Dictionary DictionaryOfEntries(std::vector<Value::Dictionary::Entry>&& entries);

}  // namespace lumra
