#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "foundation/SBJsonBase.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Reads JSON text into a tree of Values: objects become dictionaries (a repeated key keeps the
// last value), arrays arrays, strings strings, true and false booleans, null the null value,
// integers that fit in 64 bits signed integers and every other number a decimal that keeps its
// literal. The grammar is strict except that commas between array elements and between object
// pairs may be left out.
class SBJsonParser : public SBJsonBase {
 public:
  SBJsonParser();
  ~SBJsonParser();

  // Parses the UTF-8 text up to its end or its first NUL byte and answers the dictionary or
  // array it holds. Answers nullopt when the text is not JSON, holds invalid UTF-8 in a string,
  // nests deeper than maxDepth or holds a value other than an object or array at its top; the
  // error trace then holds the reasons and error receives the last one.
  std::optional<Value> objectWithString(const std::string& text, Error* error = nullptr);
  // The same for a NUL-terminated text; a null pointer is missing input.
  std::optional<Value> objectWithString(const char* text, Error* error = nullptr);
  // The same for the length bytes at text, which the caller has followed by a NUL byte: parsed
  // in place, without a copy.
  std::optional<Value> objectWithTerminatedText(const char* text, std::size_t length,
                                                Error* error = nullptr);

 protected:
  // For codecs built on this parser: as objectWithString, but any single value is answered
  // when allowFragment.
  std::optional<Value> parseValue(const char* text, std::size_t length, bool allowFragment,
                                  Error* error);

 private:
  class Scanner;

  std::optional<Value> parse(const char* text, std::size_t length, Error* error) {
    return parseValue(text, length, false, error);
  }

  // The members of the arrays and objects being read, one vector per open container; each
  // becomes its container's storage when the container ends. The stacks keep their own
  // capacity from one run to the next.
  std::vector<std::vector<Value>> arrayStack_;
  std::vector<std::vector<Value::Dictionary::Entry>> objectStack_;
};

}  // namespace lumra
