#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Parse options of the JSONKit decoder: a bit set, at most 15.
using JKParseOptionFlags = std::uint32_t;

// The JSONKit decoder: a strict, single-pass UTF-8 JSON parser.
//
// The document must be an array or an object. Numbers keep their kind: an integer without a
// sign, or with "-" and within the signed range, is a signed 64-bit Value; a larger unsigned one
// an unsigned 64-bit Value; anything with ".", "e" or "E", and "-0", a double. Strings must be
// RFC 3629 UTF-8 without noncharacters (U+FDD0-U+FDEF and code points ending in FFFE or FFFF),
// raw or escaped; "\u0000" is refused. Nesting deeper than 512 arrays and objects is a parse
// error. Objects are JKDictionary values: a repeated key keeps its last value.
//
// A failed parse answers nullopt and fills the error slot (when given) with the first error
// found: domain "JKErrorDomain", code -1, the message as localized description, "JKAtIndexKey"
// (unsigned) the byte offset and "JKLineNumberKey" the line (from 1; LF, CR and CR LF each end
// one line) where the parser stood:
//  - a token in the wrong place, or a first token that is no "[" or "{": just past that token;
//  - a number out of range: just past the number;
//  - an escape naming an illegal code point: just past the escape (both halves of a pair);
//  - any other fault inside a token: the first byte the decoder could not take (the lead byte
//    of an ill-formed or cut-off UTF-8 sequence, the byte after a backslash, the bad hex digit,
//    the byte that should have continued a number or a surrogate pair, the first byte of an
//    unknown or misspelt token); the end of the input when the document stops short;
//  - text after the document: its first byte.
// On success the error slot is left untouched.
//
// A decoder keeps a token cache of strings and numbers across parses; use one decoder from one
// thread at a time. Results are plain Values owned by the caller: a const Value is the
// immutable form, so the mutable twins give the same result for callers that go on to change it.
class JSONDecoder {
 public:
  static constexpr JKParseOptionFlags ParseStrict = 0;
  // "//" to the end of the line and "/*" to "*/" count as white space.
  static constexpr JKParseOptionFlags AllowComments = 1;
  // U+2028, U+2029 and U+0085 end lines, as white space and as the end of a "//" comment.
  static constexpr JKParseOptionFlags UnicodeLineBreaks = 2;
  // Ill-formed UTF-8 in strings, lone or mismatched surrogate escapes and escapes of illegal
  // code points become U+FFFD instead of an error.
  static constexpr JKParseOptionFlags ReplaceBadUnicode = 4;
  // Text after the document is ignored instead of an error.
  static constexpr JKParseOptionFlags AllowTrailingText = 8;

  // The deepest nesting of arrays and objects a document may have.
  static constexpr std::size_t kMaxDepth = 512;

  static JSONDecoder decoder() { return JSONDecoder(); }
  static JSONDecoder decoderWithParseOptions(JKParseOptionFlags options) {
    return JSONDecoder(options);
  }

  // Throws std::invalid_argument("Invalid parse options.") for options above 15.
  explicit JSONDecoder(JKParseOptionFlags options = ParseStrict);
  ~JSONDecoder();
  JSONDecoder(JSONDecoder&&) noexcept;
  JSONDecoder& operator=(JSONDecoder&&) noexcept;

  // Parses the UTF-8 bytes of one document.
  std::optional<Value> objectWithUTF8String(std::string_view bytes, Error* error = nullptr);
  std::optional<Value> objectWithData(const Data& data, Error* error = nullptr);
  std::optional<Value> mutableObjectWithUTF8String(std::string_view bytes, Error* error = nullptr);
  std::optional<Value> mutableObjectWithData(const Data& data, Error* error = nullptr);
  // Older names of objectWithUTF8String and objectWithData.
  std::optional<Value> parseUTF8String(std::string_view bytes, Error* error = nullptr);
  std::optional<Value> parseJSONData(const Data& data, Error* error = nullptr);

  // Forgets every cached string and number.
  void clearCache();

 private:
  struct ParseState;
  std::unique_ptr<ParseState> parseState_;
};

}  // namespace lumra
