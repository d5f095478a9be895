#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/SBJsonBase.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Writes a tree of Values as JSON text. Booleans become true and false, integers plain digits,
// decimals their literal, doubles their shortest exact text, null null. Strings escape only
// control characters, the quote and the backslash; "/" and non-ASCII text pass unchanged. Data
// and dates cannot be written.
class SBJsonWriter : public SBJsonBase {
 public:
  // Writes the keys of each object in ascending order instead of the dictionary's own order.
  bool sortKeys = false;
  // Puts every element and pair on a line of its own, indented by two spaces per level, with
  // " : " between key and value.
  bool humanReadable = false;

  SBJsonWriter();
  ~SBJsonWriter();

  // The JSON text of a dictionary or array. Answers nullopt for any other value, for NaN and
  // infinities, for data and dates and for trees nested deeper than maxDepth; the error trace
  // then holds the reasons and error receives the last one.
  std::optional<std::string> stringWithObject(const Value& value, Error* error = nullptr);

  // The line break and indentation for the current depth.
  std::string indent() const;

 protected:
  // For codecs built on this writer: the text of any single value when allowFragment (a bare
  // string, number, boolean or null too), else as stringWithObject.
  std::optional<std::string> writeValue(const Value& value, bool allowFragment, Error* error);
  // Writes NaN and infinities as null instead of failing.
  bool nonFiniteAsNull = false;

 private:
  // The containers recurse; everything else is kept out of their stack frames.
  bool appendValue(const Value& value, std::string& json);
  bool appendArray(const Value::Array& array, std::string& json);
  bool appendDictionary(const Value::Dictionary& dictionary, std::string& json);
  [[gnu::noinline]] bool appendPairs(const Value::Dictionary& dictionary, std::string& json);
  [[gnu::noinline]] bool appendSortedPairs(const Value::Dictionary& dictionary, std::string& json);
  [[gnu::noinline]] static std::vector<const Value::Dictionary::Entry*> sortedPairs(
      const Value::Dictionary& dictionary);
  bool appendPair(const Value::Dictionary::Entry& pair, bool first, std::string& json);
  [[gnu::noinline]] bool appendScalar(const Value& value, std::string& json);
  bool appendNumber(const Value& value, std::string& json);
  [[gnu::noinline]] void appendOpening(char bracket, std::string& json);
  [[gnu::noinline]] void appendClosing(char bracket, bool empty, std::string& json);
  [[gnu::noinline]] void appendSeparator(bool first, std::string& json);
  [[gnu::noinline]] void appendIndent(std::string& json) const;
  static void appendString(std::string_view text, std::string& json);
  [[gnu::noinline]] bool fail(long code, const char* description);
  [[gnu::noinline]] bool failForKey(const std::string& key);
};

}  // namespace lumra
