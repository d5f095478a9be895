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

// An owned libplist node tree, through which the XML form is written.
//
// libplist keeps integers as unsigned 64-bit values with a hidden width, so this class marks
// unsigned values above INT64_MAX explicitly.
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
  // XML or binary bytes of the tree.
  Data serialize(NSPropertyListFormat format) const;

  static bool isPropertyListText(std::string_view text);

  static Error corrupt(std::string why);
  static Error invalid(std::string why);

 private:
  plist_t node_ = nullptr;
};

}  // namespace lumra
