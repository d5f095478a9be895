#pragma once

#include <plist/plist.h>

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

// An owned libplist node tree: the bridge between Value and libplist that the property-list
// serialiser and the keyed archiver share.
//
// libplist keeps integers as unsigned 64-bit values with a hidden width, binary dates as
// truncated seconds and microseconds, and parses binary input recursively. So this class marks
// unsigned values above INT64_MAX explicitly, checks the structure and bounds of outside input
// before libplist sees it, and reads the dates of binary input from the bytes themselves.
class PlistNode {
 public:
  PlistNode() = default;
  explicit PlistNode(plist_t node) noexcept : node_(node) {}  // takes ownership
  PlistNode(PlistNode&& other) noexcept;
  PlistNode& operator=(PlistNode&& other) noexcept;
  PlistNode(const PlistNode&) = delete;
  PlistNode& operator=(const PlistNode&) = delete;
  ~PlistNode();

  plist_t get() const { return node_; }
  // Gives up ownership, for handing the node to a container.
  plist_t release();
  explicit operator bool() const { return node_ != nullptr; }

  static PlistNode integer(std::int64_t value);
  static PlistNode unsignedInteger(std::uint64_t value);
  static PlistNode uid(std::uint64_t value);
  // Text the format can carry: valid UTF-8 without NUL (see isPropertyListText).
  static PlistNode string(const std::string& text);

  // The tree of a property-list value; fails with NSPropertyListWriteInvalidError for null, text
  // that is not UTF-8 or holds NUL, dates out of range, and nesting deeper than maxDepth.
  static PlistNode fromValue(const Value& value, std::size_t maxDepth, Error* error);
  // The Value of this tree. UIDs become {"CF$UID": n}, as in the XML format.
  std::optional<Value> toValue(Error* error) const;

  // Bounded parse of either format; nothing (with NSPropertyListReadCorruptError) when the input
  // is malformed or beyond the limits.
  static PlistNode parse(const Data& bytes, const NSPropertyListReadLimits& limits,
                         NSPropertyListFormat* format, Error* error);
  // XML or binary bytes of the tree.
  Data serialize(NSPropertyListFormat format) const;

  // Scalar readers for nodes inside a tree.
  static Value integerValue(plist_t node);                      // with its sign
  static std::optional<std::string> stringValue(plist_t node);  // nothing unless valid UTF-8
  static std::optional<std::uint64_t> uidValue(plist_t node);   // a UID or {"CF$UID": n}

  static bool isPropertyListText(std::string_view text);

  static Error corrupt(std::string why);
  static Error invalid(std::string why);

 private:
  plist_t node_ = nullptr;
  // For trees parsed from binary input: the dates (seconds since 2001), exact, in depth-first
  // order, since libplist reads them only to the microsecond and with the wrong sign before 2001.
  bool fromBinary_ = false;
  std::vector<double> binaryDates_;
};

}  // namespace lumra
