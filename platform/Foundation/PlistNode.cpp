/*
 * Converts Value trees into libplist nodes and serializes them, with PlistNode owning one plist_t.
 * fromValue recurses over arrays and dictionaries with a depth budget. Each child is built as its
 * own owning PlistNode and released into its parent only once complete, so a failure anywhere
 * frees the partial tree through destructors and returns an empty node with error set. The static
 * helpers build leaf nodes and the Cocoa-domain corrupt and invalid errors.
 */
#include "platform/Foundation/PlistNode.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

// ---- Dates: libplist keeps whole seconds since 2001 in 32 bits plus microseconds.

bool dateParts(const Date& date, std::int32_t* sec, std::int32_t* usec) {
  // NaN and infinities cannot be split into parts, so they fail.
  double t = date.timeIntervalSinceReferenceDate();
  if (!std::isfinite(t)) return false;
  double whole = std::floor(t);
  long long micro = std::llround((t - whole) * 1e6);
  // Rounding can reach a full second. For example, t = 1.9999996 gives whole 1 and micro 1000000,
  // which becomes whole 2 and micro 0. A negative t = -0.25 gives whole -1 and micro 750000.
  if (micro >= 1'000'000) {
    whole += 1;
    micro -= 1'000'000;
  }
  // Seconds must fit in 32 bits, roughly 68 years either side of 2001.
  if (whole < std::numeric_limits<std::int32_t>::min() ||
      whole > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  *sec = static_cast<std::int32_t>(whole);
  *usec = static_cast<std::int32_t>(micro);
  return true;
}

}  // namespace

// ---- PlistNode

PlistNode::PlistNode(PlistNode&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }

PlistNode& PlistNode::operator=(PlistNode&& other) noexcept {
  if (this != &other) {
    // The node already held is freed before the other's is taken; self-assignment is skipped so
    // nothing frees its own node.
    if (node_) plist_free(node_);
    node_ = other.node_;
    other.node_ = nullptr;
  }
  return *this;
}

PlistNode::~PlistNode() {
  if (node_) plist_free(node_);
}

// The caller takes ownership of the returned node; this object becomes empty.
plist_t PlistNode::release() {
  plist_t n = node_;
  node_ = nullptr;
  return n;
}

Error PlistNode::corrupt(std::string why) {
  return Error::withDescription(
      NSCocoaErrorDomain, NSPropertyListReadCorruptError,
      "The data couldn\u2019t be read because it isn\u2019t in the correct format. (" + why + ")");
}

Error PlistNode::invalid(std::string why) {
  return Error::withDescription(NSCocoaErrorDomain, NSPropertyListWriteInvalidError,
                                "Property list invalid for format: " + why);
}

bool PlistNode::isPropertyListText(std::string_view text) {
  return text.find('\0') == std::string_view::npos && IsValidUTF8(text);
}

PlistNode PlistNode::integer(std::int64_t value) {
  // The signed value is passed as its bit pattern, so -1 becomes 0xFFFFFFFFFFFFFFFF in the node.
  return PlistNode(plist_new_uint(static_cast<std::uint64_t>(value)));
}

PlistNode PlistNode::unsignedInteger(std::uint64_t value) {
  // Values up to INT64_MAX take the plain path.
  if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return PlistNode(plist_new_uint(value));
  }
  // libplist writes such a value as the format's unsigned (16-byte) integer only when the node
  // is marked as unsigned, and only its XML reader sets that mark.
  std::string xml = "<plist><integer>" + std::to_string(value) + "</integer></plist>";
  // node starts null, so the result is empty if the parse sets nothing.
  plist_t node = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
  return PlistNode(node);
}

PlistNode PlistNode::uid(std::uint64_t value) { return PlistNode(plist_new_uid(value)); }

PlistNode PlistNode::string(const std::string& text) {
  return PlistNode(plist_new_string(text.c_str()));
}

PlistNode PlistNode::fromValue(const Value& value, std::size_t maxDepth, Error* error) {
  auto invalidValue = [&](const char* why) {
    SetError(error, invalid(why));
    return PlistNode();
  };
  switch (value.type()) {
    case Value::Type::Null:
      return invalidValue("null is no property-list value");
    case Value::Type::Bool:
      return PlistNode(plist_new_bool(value.boolValue() ? 1 : 0));
    case Value::Type::Integer:
      // The unsigned flag decides whether values above INT64_MAX go through the unsigned path.
      return value.isUnsigned() ? unsignedInteger(value.uint64Value())
                                : integer(value.int64Value());
    case Value::Type::Double:
      return PlistNode(plist_new_real(value.doubleValue()));
    case Value::Type::String:
      if (!isPropertyListText(*value.string())) return invalidValue("text is not UTF-8 or has NUL");
      return string(*value.string());
    case Value::Type::Data: {
      const Data& d = *value.data();
      static const char kEmpty = 0;
      // An empty Data still passes a non-null pointer, with size 0.
      const char* p = d.empty() ? &kEmpty : reinterpret_cast<const char*>(d.data());
      return PlistNode(plist_new_data(p, d.size()));
    }
    case Value::Type::Date: {
      std::int32_t sec = 0, usec = 0;
      if (!dateParts(*value.date(), &sec, &usec)) return invalidValue("date out of range");
      return PlistNode(plist_new_date(sec, usec));
    }
    case Value::Type::Array: {
      // maxDepth counts the container levels left: each array or dictionary spends one, and leaves
      // cost nothing. For example, maxDepth 1 allows a dictionary of scalars but not a dictionary
      // that holds an array.
      if (maxDepth == 0) return invalidValue("nested too deeply");
      PlistNode array(plist_new_array());
      for (const Value& item : *value.array()) {
        PlistNode child = fromValue(item, maxDepth - 1, error);
        // The child has already set error; the partial array is freed when it goes out of scope.
        if (!child) return PlistNode();
        plist_array_append_item(array.get(), child.release());
      }
      return array;
    }
    case Value::Type::Dictionary: {
      if (maxDepth == 0) return invalidValue("nested too deeply");
      PlistNode dict(plist_new_dict());
      for (const auto& entry : *value.dictionary()) {
        // Keys face the same text rule as string values.
        if (!isPropertyListText(entry.key)) return invalidValue("key is not UTF-8 or has NUL");
        PlistNode child = fromValue(entry.value, maxDepth - 1, error);
        if (!child) return PlistNode();
        plist_dict_set_item(dict.get(), entry.key.c_str(), child.release());
      }
      return dict;
    }
  }
  // Reached only for a type value outside the listed cases.
  return invalidValue("unknown kind");
}

Data PlistNode::serialize(NSPropertyListFormat format) const {
  char* out = nullptr;
  std::uint32_t length = 0;
  Data data;
  if (format == NSPropertyListBinaryFormat_v1_0) {
    plist_to_bin(node_, &out, &length);
    // The libplist buffer is copied into Data and freed with its matching free function. When no
    // buffer comes back, the result is empty Data.
    if (out) data.assign(out, out + length);
    plist_to_bin_free(out);
  } else {
    plist_to_xml(node_, &out, &length);
    if (out) data.assign(out, out + length);
    plist_to_xml_free(out);
  }
  return data;
}

}  // namespace lumra
