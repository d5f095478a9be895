/*
 * Reads the binary property-list form into Value, and checks Value and writes it back to that
 * form, under the size and depth limits of NSPropertyListReadLimits. Reading runs in two stages.
 * BinaryToValue first measures the whole object graph, refusing cycles, deep nesting and graphs
 * that are too big once shared references are expanded, and only then builds values. Writing first
 * runs WritableCheck against the default limits, so that whatever is written reads back under
 * them, and then drives BinaryPlistWriter through writeValue. PlistBudget and PlistTextCost count
 * each value or key as kValueCost plus its bytes, which is the same sum that measure checks.
 */
#include "platform/Foundation/PlistValue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/Foundation/BinaryPlistReader.h"
#include "platform/Foundation/BinaryPlistWriter.h"
#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

// ---- Reading the binary form, object by object, into Value.

class BinaryToValue : public PlistFailure {
 public:
  BinaryToValue(const BinaryPlistReader& reader, const NSPropertyListReadLimits& limits)
      : reader_(reader), limits_(limits) {}

  // The value of the top object, once what it expands to is known to fit the limits.
  std::optional<Value> run() {
    Extent extent;
    // The extent itself is not used afterwards. Measuring first means a graph past the limits is
    // refused before any Value is allocated.
    if (!measure(reader_.topObject(), 0, &extent)) return std::nullopt;
    // read has no depth or cycle guard of its own and does not recheck key types. It relies on
    // measure having walked the same graph without finding a problem.
    return read(reader_.topObject());
  }

 private:
  using Object = BinaryPlistReader::Object;
  using Type = BinaryPlistReader::Type;

  // What an object expands to: its values (keys included) and their bytes of text and data,
  // every reference counted, and the containers nested in it, itself included.
  struct Extent {
    // Every reference counts here, so a container referenced twice adds its objects twice, even
    // though it is walked only once.
    std::uint64_t objects = 0;
    std::uint64_t bytes = 0;
    // The number of containers on the deepest path, counting this one; 0 for a leaf.
    std::size_t height = 0;
  };

  // Measures the object under ref, each container once however often it is referenced, so that
  // a few hundred bytes of shared containers are refused before anything is built.
  bool measure(std::uint64_t ref, std::size_t depth, Extent* out) {
    if (auto it = extents_.find(ref); it != extents_.end()) {
      // A cached container may be reached again at a greater depth than when it was first
      // measured. Its height is therefore added to the current depth: a container of height 2
      // reached at depth maxDepth - 1 is refused.
      if (depth + it->second.height > limits_.maxDepth) return refuse("nested too deeply");
      *out = it->second;
      return true;
    }
    std::optional<Object> object = reader_.object(ref);
    if (!object) return refuse("malformed object");
    *out = {1, object->type == Type::Data ? object->count : leafCost(*object), 0};
    // A UID reads as {"CF$UID": n}: a dictionary, its key and the number.
    if (object->type == Type::UID) out->objects = 3;
    // Leaves are not cached; they are re-read on each reference, and their cost is constant.
    if (object->type != Type::Array && object->type != Type::Dictionary) return fits(*out);
    if (depth + 1 > limits_.maxDepth) return refuse("nested too deeply");
    // onPath_ holds the containers on the current descent, so meeting one of them again means the
    // graph loops back on itself.
    if (!onPath_.insert(ref).second) return refuse("reference cycle");
    out->height = 1;
    const bool pairs = object->type == Type::Dictionary;
    // A dictionary holds count key references followed by count value references, the same layout
    // writeValue fills.
    for (std::uint64_t i = 0; i < (pairs ? 2 : 1) * object->count; ++i) {
      Extent below;
      const std::uint64_t child = reader_.element(*object, i);
      // Keys are not recursed into. Each must be a string and costs one object plus its text.
      if (pairs && i < object->count) {
        std::optional<Object> key = reader_.object(child);
        if (!key || key->type != Type::String) return refuse("dictionary key is no text");
        below = {1, leafCost(*key), 0};
      } else if (!measure(child, depth + 1, &below)) {
        return false;
      }
      // Shared containers multiply. Take array C of 100 strings, B holding 100 references to C,
      // and A holding 100 references to B. Then C = 101 objects, B = 1 + 100 × 101 = 10101, and A
      // = 1 + 100 × 10101 = 1010101, all from three containers.
      out->objects += below.objects;
      out->bytes += below.bytes;
      out->height = std::max(out->height, below.height + 1);
      // Checking after every child stops the walk as soon as the running total crosses a limit. It
      // also keeps the sums bounded by the limits, so they cannot overflow.
      if (!fits(*out)) return false;
    }
    // A container leaves the path and enters the cache only on success. A failure abandons the
    // whole run.
    onPath_.erase(ref);
    extents_.emplace(ref, *out);
    return true;
  }

  bool fits(const Extent& extent) {
    if (extent.objects > limits_.maxObjects) return refuse("too many objects");
    const std::uint64_t budget = limits_.maxExpandedBytes;
    // The test is bytes + objects × kValueCost > budget, rearranged so that neither the product
    // nor the sum can overflow.
    if (extent.bytes > budget ||
        extent.objects > (budget - extent.bytes) / NSPropertyListReadLimits::kValueCost) {
      return refuse(kPlistTooLargeExpanded);
    }
    return true;
  }

  // The value of a measured object.
  std::optional<Value> read(std::uint64_t ref) {
    std::optional<Object> object = reader_.object(ref);
    if (!object) return fail("malformed object");
    switch (object->type) {
      case Type::Bool:
        return Value(object->boolValue);
      case Type::Integer:
        // Only integers flagged unsigned and above INT64_MAX stay unsigned. Everything else is
        // read as signed, so a stored 0xFFFFFFFFFFFFFFFF without the flag becomes -1.
        if (object->isUnsigned && object->integer > static_cast<std::uint64_t>(INT64_MAX)) {
          return Value(static_cast<unsigned long long>(object->integer));
        }
        return Value(static_cast<long long>(static_cast<std::int64_t>(object->integer)));
      case Type::Real:
        return Value(object->real);
      case Type::Date:
        // Date range and text encoding are checked only here, not in measure.
        if (!IsPlistDateInRange(object->real)) return fail("date out of range");
        return Value(Date::fromReferenceInterval(object->real));
      case Type::Data:
        return Value(Data(object->payload, object->payload + object->count));
      case Type::String: {
        std::optional<std::string> text = BinaryPlistReader::text(*object);
        if (!text) return fail("text is not UTF-8 or has NUL");
        return Value(std::move(*text));
      }
      case Type::UID: {
        Value::Dictionary reference;
        // The number is kept unsigned as stored, inside the one-entry dictionary that measure
        // counted as three objects.
        reference.set("CF$UID", static_cast<unsigned long long>(object->integer));
        return Value(std::move(reference));
      }
      case Type::Array: {
        Value::Array items;
        items.reserve(object->count);
        for (std::uint64_t i = 0; i < object->count; ++i) {
          std::optional<Value> item = read(reader_.element(*object, i));
          if (!item) return std::nullopt;
          items.push_back(std::move(*item));
        }
        return Value(std::move(items));
      }
      case Type::Dictionary: {
        std::vector<Value::Dictionary::Entry> entries;
        entries.reserve(object->count);
        for (std::uint64_t i = 0; i < object->count; ++i) {
          std::optional<Object> key = reader_.object(reader_.key(*object, i));
          std::optional<std::string> text = key ? BinaryPlistReader::text(*key) : std::nullopt;
          if (!text) return fail("key is not UTF-8 or has NUL");
          std::optional<Value> value = read(reader_.value(*object, i));
          if (!value) return std::nullopt;
          entries.push_back({std::move(*text), std::move(*value)});
        }
        // DictionaryOfEntries resolves repeated keys, which the binary form does not forbid.
        return Value(DictionaryOfEntries(std::move(entries)));
      }
    }
    return fail("unsupported object");
  }

  static std::uint64_t leafCost(const Object& object) {
    if (object.type != Type::String) return 0;
    // The cost is three per UTF-16 unit, or one per byte of single-byte text, which matches
    // PlistTextCost. Reading and writing therefore charge a text alike: a UTF-16 string of 4 units
    // costs 12.
    return object.utf16 ? 3 * object.count : object.count;
  }

  const BinaryPlistReader& reader_;
  const NSPropertyListReadLimits& limits_;
  std::unordered_map<std::uint64_t, Extent> extents_;  // of the containers measured
  std::unordered_set<std::uint64_t> onPath_;           // containers being measured
};

// ---- Checking and writing a value.

class WritableCheck {
 public:
  // limits_ and budget_ both refer to kDefaultPlistLimits, whatever limits a later reader will
  // use.
  WritableCheck() : budget_(kDefaultPlistLimits) {}

  // depth is the number of containers already above value. CheckWritable passes it in for values
  // placed inside other containers.
  bool check(const Value& value, std::size_t depth) {
    switch (value.type()) {
      case Value::Type::Null:
        return fail("null is no property-list value");
      case Value::Type::String:
        if (!IsPropertyListText(*value.string())) {
          return fail("text is not UTF-8 or has NUL");
        }
        return spend(PlistTextCost(*value.string()));
      case Value::Type::Data:
        return spend(value.data()->size());
      case Value::Type::Date:
        if (!IsPlistDateInRange(value.date()->timeIntervalSinceReferenceDate())) {
          return fail("date out of range");
        }
        return spend(0);
      case Value::Type::Array:
        if (depth + 1 > limits_.maxDepth) return fail("nested too deeply");
        // The container itself costs one object with no bytes, as measure counts it.
        if (!spend(0)) return false;
        for (const Value& item : *value.array()) {
          if (!check(item, depth + 1)) return false;
        }
        return true;
      case Value::Type::Dictionary:
        if (depth + 1 > limits_.maxDepth) return fail("nested too deeply");
        if (!spend(0)) return false;
        for (const auto& entry : *value.dictionary()) {
          if (!IsPropertyListText(entry.key)) return fail("key is not UTF-8 or has NUL");
          // Each key costs one object plus its text, as a key does when read.
          if (!spend(PlistTextCost(entry.key)) || !check(entry.value, depth + 1)) return false;
        }
        return true;
      default:
        // Booleans, integers and reals cost one object with no bytes.
        return spend(0);
    }
  }

  const char* why() const { return why_; }

 private:
  // The reason reported is always "too large", whichever of the budget's limits was passed.
  bool spend(std::uint64_t bytes) { return budget_.spend(bytes) || fail("too large"); }
  bool fail(const char* why) {
    why_ = why;
    return false;
  }

  const NSPropertyListReadLimits& limits_ = kDefaultPlistLimits;
  PlistBudget budget_;
  const char* why_ = "";
};

// One run of the binary writer over a checked value.
std::uint64_t writeValue(BinaryPlistWriter& w, const Value& value) {
  switch (value.type()) {
    case Value::Type::Bool:
      return w.addBool(value.boolValue());
    case Value::Type::Integer:
      return value.isUnsigned() ? w.addUnsigned(value.uint64Value())
                                : w.addInteger(value.int64Value());
    case Value::Type::Double:
      return w.addReal(value.doubleValue());
    case Value::Type::String:
      return w.addString(*value.string());
    case Value::Type::Data: {
      const Data& bytes = *value.data();
      return w.addData(bytes.data(), bytes.size());
    }
    case Value::Type::Date:
      return w.addDate(value.date()->timeIntervalSinceReferenceDate());
    case Value::Type::Array: {
      const Value::Array& items = *value.array();
      // The container is created with its slot count before its children are written, and each
      // slot is filled with the child's reference once that child exists.
      const BinaryPlistWriter::Container array = w.array(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        w.setReference(array, i, writeValue(w, items[i]));
      }
      return array.object;
    }
    case Value::Type::Dictionary: {
      const Value::Dictionary& entries = *value.dictionary();
      const BinaryPlistWriter::Container dictionary = w.dictionary(entries.size());
      std::size_t i = 0;
      for (const auto& entry : entries) {
        // Keys go in slots 0 to n-1 and values in slots n to 2n-1, the order the reader expects.
        w.setReference(dictionary, i, w.addKey(entry.key));
        w.setReference(dictionary, entries.size() + i, writeValue(w, entry.value));
        ++i;
      }
      return dictionary.object;
    }
    case Value::Type::Null:
      break;
  }
  // Reached only for null, which CheckWritable refuses and the readers never build.
  throw std::logic_error("writeValue: unchecked value");
}

}  // namespace

// Default-constructed limits, shared by WritableCheck and by anything checking that written lists
// read back.
const NSPropertyListReadLimits kDefaultPlistLimits{};

Error PlistCorruptError(std::string why) {
  return Error::withDescription(
      NSCocoaErrorDomain, NSPropertyListReadCorruptError,
      "The data couldn\u2019t be read because it isn\u2019t in the correct format. (" + why + ")");
}

Error PlistInvalidError(std::string why) {
  return Error::withDescription(NSCocoaErrorDomain, NSPropertyListWriteInvalidError,
                                "Property list invalid for format: " + why);
}

bool IsPropertyListText(std::string_view text) {
  // The NUL search comes first, so text with NUL is refused without scanning the rest of it for
  // UTF-8.
  return text.find('\0') == std::string_view::npos && IsValidUTF8(text);
}

bool PlistBudget::spend(std::uint64_t bytes) {
  // The object count rises even when spend fails, but a failed budget is not used again.
  if (++objects_ > limits_->maxObjects) {
    why_ = "too many objects";
    return false;
  }
  const std::uint64_t cost = NSPropertyListReadLimits::kValueCost + bytes;
  // cost_ never exceeds maxExpandedBytes, so the subtraction cannot wrap. Testing bytes first
  // keeps an oversized bytes from slipping past through an overflowing cost.
  if (bytes > limits_->maxExpandedBytes || cost > limits_->maxExpandedBytes - cost_) {
    why_ = kPlistTooLargeExpanded;
    return false;
  }
  cost_ += cost;
  return true;
}

std::uint64_t PlistTextCost(std::string_view utf8) {
  std::uint64_t units = 0;
  bool ascii = true;
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) ascii = false;
    // Continuation bytes (10xxxxxx) are skipped, so each character is counted once at its first
    // byte. A four-byte sequence (first byte 0xF0 or higher) adds one more unit for its second
    // surrogate. "héllo" is 6 bytes and 5 units, so it costs 15; an emoji alone costs 6; "abc"
    // costs 3.
    if ((b & 0xC0) != 0x80) ++units;  // each character's first byte
    if (b >= 0xF0) ++units;           // beyond the first plane: a surrogate pair
  }
  return ascii ? utf8.size() : 3 * units;
}

bool IsPlistDateInRange(double sinceReference) {
  // The range is [INT32_MIN, INT32_MAX + 1). 2147483647.5 passes, while 2147483648, NaN and
  // infinities fail.
  return std::isfinite(sinceReference) &&
         sinceReference >= std::numeric_limits<std::int32_t>::min() &&
         sinceReference < static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0;
}

std::optional<Value> ReadBinaryPlist(const Data& bytes, const NSPropertyListReadLimits& limits,
                                     Error* error) {
  // open fills why when the header or tables cannot be parsed.
  std::string why;
  std::optional<BinaryPlistReader> reader =
      BinaryPlistReader::open(bytes.data(), bytes.size(), &why);
  if (!reader) {
    SetError(error, PlistCorruptError(why));
    return std::nullopt;
  }
  BinaryToValue convert(*reader, limits);
  std::optional<Value> value = convert.run();
  // Only the first reason recorded during the run is reported.
  if (!value) SetError(error, PlistCorruptError(convert.why()));
  return value;
}

bool CheckWritable(const Value& plist, Error* error, std::size_t depth) {
  WritableCheck check;
  if (check.check(plist, depth)) return true;
  SetError(error, PlistInvalidError(check.why()));
  return false;
}

std::optional<Data> WriteBinaryPlist(const Value& plist, Error* error) {
  if (!CheckWritable(plist, error)) return std::nullopt;
  return WriteReadBinaryPlist(plist);
}

Data WriteReadBinaryPlist(const Value& plist) {
  // writeValue walks plist twice with startWriting between the walks. Both walks depend only on
  // plist, so they issue the same calls in the same order.
  BinaryPlistWriter writer;
  writeValue(writer, plist);
  writer.startWriting();
  writeValue(writer, plist);
  return writer.finish();
}

Value::Dictionary DictionaryOfEntries(std::vector<Value::Dictionary::Entry>&& entries) {
  bool distinct = true;
  // Up to 16 entries take at most 120 pairwise comparisons, which is cheaper than building a hash
  // set.
  if (entries.size() <= 16) {
    for (std::size_t i = 0; i < entries.size() && distinct; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (entries[i].key == entries[j].key) {
          distinct = false;
          break;
        }
      }
    }
  } else {
    // The views point into the entries' keys, which stay in place until the set is gone.
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries.size());
    for (const auto& entry : entries) {
      if (!seen.insert(entry.key).second) {
        distinct = false;
        break;
      }
    }
  }
  // With no repeated key, the entries become the dictionary as they stand, without a per-entry
  // insert.
  if (distinct) return Value::Dictionary::fromDistinctEntries(std::move(entries));
  Value::Dictionary dictionary;
  for (auto& entry : entries) dictionary.set(std::move(entry.key), std::move(entry.value));
  return dictionary;
}

}  // namespace lumra
