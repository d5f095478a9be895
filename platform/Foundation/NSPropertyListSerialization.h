#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

enum NSPropertyListFormat {
  NSPropertyListOpenStepFormat = 1,  // neither read nor written here
  NSPropertyListXMLFormat_v1_0 = 100,
  NSPropertyListBinaryFormat_v1_0 = 200,
};

// Error codes in NSCocoaErrorDomain.
enum : long {
  NSPropertyListReadCorruptError = 3840,
  NSPropertyListWriteInvalidError = 3852,
};

// Bounds on property lists read from outside; input beyond them is refused as corrupt. Writers
// refuse, as invalid, what would not read back under the default bounds.
struct NSPropertyListReadLimits {
  // What each value read costs beside the bytes of its text or data: about the memory a value,
  // a member of its container and a dictionary's index entry take.
  static constexpr std::size_t kValueCost = 64;

  std::size_t maxBytes = std::size_t{64} << 20;
  // Nesting of arrays and dictionaries; the top-level container is depth 1.
  std::size_t maxDepth = 512;
  // Values of the expanded tree, dictionary keys included (a binary list may reference one
  // object many times).
  std::size_t maxObjects = std::size_t{1} << 21;
  // What the expanded tree takes: kValueCost for every value and key, plus the bytes of text (as
  // UTF-8, at most) and data, every reference counted. A few hundred bytes whose containers share
  // one another, or a few megabytes sharing one large leaf, would otherwise expand to gigabytes.
  std::size_t maxExpandedBytes = std::size_t{64} << 20;
};

// Property lists in the XML and binary formats, read into and written from Value.
//
// The kinds are booleans, integers (signed, and unsigned up to 2^64-1), reals, strings (UTF-8
// without NUL), data, dates and containers. A decimal number is written as a real. Null is no
// property-list kind and cannot be written. Dates are limited to December 1932 to January 2069
// (32-bit seconds from 2001, as the property-list library keeps them); the XML format stores
// whole seconds.
class NSPropertyListSerialization {
 public:
  static std::optional<Data> dataWithPropertyList(const Value& plist, NSPropertyListFormat format,
                                                  Error* error = nullptr);
  // Reads either format; tells which through format.
  static std::optional<Value> propertyListWithData(const Data& data,
                                                   NSPropertyListFormat* format = nullptr,
                                                   Error* error = nullptr,
                                                   const NSPropertyListReadLimits& limits = {});

  // File forms of the two above. A file larger than limits.maxBytes is not read at all.
  static std::optional<Value> propertyListWithContentsOfFile(
      const std::string& path, NSPropertyListFormat* format = nullptr, Error* error = nullptr,
      const NSPropertyListReadLimits& limits = {});
  static bool writePropertyList(const Value& plist, const std::string& path,
                                NSPropertyListFormat format, bool atomically,
                                Error* error = nullptr);
};

}  // namespace lumra
