/*
 * Decodes keyed archives in two passes over a binary property-list reader. forReadingWithData
 * bounds the input size and turns any non-binary form into binary through a parse and rewrite.
 * readFrame then checks the frame and keeps the "$top" dictionary and the "$objects" array.
 * decodeObjectForKey finds the key's UID with topReference and hands it to a fresh Decoder. The
 * Decoder first measures the whole tree under that UID (values, text and data bytes, height,
 * cycles) against the limits, and only then decodes it recursively into Values. Class names and
 * measured extents are cached inside that Decoder, so they last for one call.
 */
#include "platform/Foundation/NSKeyedUnarchiver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/Foundation/PlistValue.h"

namespace lumra {

namespace {

// Every decoding failure becomes NSCoderReadCorruptError, with the specific reason appended in
// parentheses, so callers see one code while the text tells the cause.
Error corrupt(const std::string& why) {
  return Error::withDescription(
      NSCocoaErrorDomain, NSCoderReadCorruptError,
      "The data couldn\u2019t be read because it isn\u2019t in the correct format. (" + why + ")");
}

using Object = BinaryPlistReader::Object;
using Type = BinaryPlistReader::Type;

// Objects of the known classes have a handful of fields; a larger dictionary is no such object
// (and would make every field look-up long).
constexpr std::uint64_t kMaxFields = 32;

// Unsigned values above INT64_MAX stay unsigned. Everything else is reinterpreted as signed, so
// the stored bit pattern of a negative integer reads back negative.
Value integerValue(const Object& object) {
  if (object.isUnsigned && object.integer > static_cast<std::uint64_t>(INT64_MAX)) {
    return Value(static_cast<unsigned long long>(object.integer));
  }
  return Value(static_cast<long long>(static_cast<std::int64_t>(object.integer)));
}

// The literal of a decimal number from its mantissa words and exponent.
std::string decimalLiteral(bool negative, unsigned __int128 mantissa, int exponent) {
  // Digits come out least significant first and are reversed after. The do-while makes a zero
  // mantissa give "0", which is returned unscaled whatever the exponent.
  std::string digits;
  do {
    digits += static_cast<char>('0' + static_cast<int>(mantissa % 10));
    mantissa /= 10;
  } while (mantissa != 0);
  std::reverse(digits.begin(), digits.end());
  if (digits == "0") return digits;
  // A positive exponent appends zeros: mantissa 12 with exponent 3 gives "12000".
  if (exponent > 0) {
    digits.append(static_cast<std::size_t>(exponent), '0');
  } else if (exponent < 0) {
    auto fraction = static_cast<std::size_t>(-exponent);
    // Too few digits for the fraction are padded so that one digit stays before the point.
    // Mantissa 5 with exponent -3 gives "5", padded to "0005", point after index 1, so "0.005".
    // Mantissa 12345 with exponent -2 gives "123.45".
    if (digits.size() <= fraction) digits = std::string(fraction - digits.size() + 1, '0') + digits;
    std::size_t point = digits.size() - fraction;
    digits = digits.substr(0, point) + "." + digits.substr(point);
  }
  return negative ? "-" + digits : digits;
}

}  // namespace

// Holds the state of one decodeObjectForKey call: the first failure reason, the shared field
// buffer, and the caches of class names and measured extents.
struct NSKeyedUnarchiver::Decoder {
  Decoder(const NSKeyedUnarchiver& archive, const BinaryPlistReader& reader)
      : archive(archive), reader(reader) {}

  const NSKeyedUnarchiver& archive;
  const BinaryPlistReader& reader;
  std::string why;

  // Only the first reason is kept, so the innermost failure is reported rather than the messages
  // of the callers that unwind after it.
  std::optional<Value> fail(std::string text) {
    if (why.empty()) why = std::move(text);
    return std::nullopt;
  }
  bool refuse(std::string text) {
    fail(std::move(text));
    return false;
  }

  // The fields of a dictionary object, read once: each key object and its value's reference.
  struct Fields {
    std::vector<std::pair<Object, std::uint64_t>> entries;

    // A dictionary above kMaxFields is refused. A key that cannot be read is dropped rather than
    // failing, so a field that is then missing is reported by whoever needs it.
    bool read(const BinaryPlistReader& reader, const Object& dictionary) {
      entries.clear();
      if (dictionary.type != Type::Dictionary || dictionary.count > kMaxFields) return false;
      for (std::uint64_t i = 0; i < dictionary.count; ++i) {
        std::optional<Object> key = reader.object(reader.key(dictionary, i));
        if (key) entries.emplace_back(*key, reader.value(dictionary, i));
      }
      return true;
    }
    std::optional<Object> get(const BinaryPlistReader& reader, std::string_view name) const {
      for (const auto& [key, ref] : entries) {
        // Linear scan; with duplicate keys the first entry wins.
        if (BinaryPlistReader::textEquals(key, name)) return reader.object(ref);
      }
      return std::nullopt;
    }
  };
  // The fields of the object decodeObject is reading; each call reads them anew and takes what
  // it needs before it decodes the object's children.
  Fields fields;
  // Class names by the reference of their description; an archive describes each class once.
  std::unordered_map<std::uint64_t, std::string> classNames;

  std::optional<Object> field(std::string_view name) const { return fields.get(reader, name); }

  // Reads a description's "$classname" once per class reference and caches it. A description that
  // is no dictionary, or has no readable text name, gives null, which callers report as a bad
  // class description.
  const std::string* className(std::uint64_t classUid) {
    if (auto it = classNames.find(classUid); it != classNames.end()) return &it->second;
    std::optional<Object> description = reader.object(reader.element(archive.objects_, classUid));
    Fields descriptionFields;
    if (!description || !descriptionFields.read(reader, *description)) return nullptr;
    std::optional<Object> nameField = descriptionFields.get(reader, "$classname");
    std::optional<std::string> name =
        nameField ? BinaryPlistReader::text(*nameField) : std::nullopt;
    if (!name) return nullptr;
    return &classNames.emplace(classUid, std::move(*name)).first->second;
  }

  // The size of the tree an object expands to: the values decode would build for it and the
  // bytes of their text and data (every reference counts, however often its object is shared),
  // and its nesting below the object.
  struct Extent {
    std::uint64_t objects;
    std::uint64_t bytes;
    std::size_t height;
  };
  std::unordered_map<std::uint64_t, Extent> extents;
  std::unordered_set<std::uint64_t> measuring;  // on the current path: meeting one is a cycle

  // Measures the tree under uid before anything of it is built, each shared object once: a few
  // kilobytes of shared references may expand past every limit. What is malformed is left for
  // decode to report.
  bool measure(std::uint64_t uid, std::size_t depth, Extent* out) {
    const NSPropertyListReadLimits& limits = archive.limits_;
    // A shared object measured before is reused. Its height is checked again against this path's
    // depth, since it may now sit deeper than where it was first met.
    if (auto it = extents.find(uid); it != extents.end()) {
      if (depth + it->second.height > limits.maxDepth) return refuse("nested too deeply");
      *out = it->second;
      return true;
    }
    if (depth > limits.maxDepth) return refuse("nested too deeply");
    *out = {1, 0, 0};
    if (uid >= archive.objects_.count) return true;
    // The uid stays in measuring until its children are done, so meeting it again below itself is
    // a cycle.
    if (!measuring.insert(uid).second) return refuse("reference cycle");
    std::optional<Object> lists[2];
    std::optional<Object> object = reader.object(reader.element(archive.objects_, uid));
    Fields own;
    // Only a dictionary object carries a class. A string, data or other plain object is a leaf
    // whose bytes are counted directly. An unknown class counts as one value with no bytes.
    if (object && own.read(reader, *object)) {
      std::optional<Object> classField = own.get(reader, "$class");
      std::optional<std::uint64_t> classUid =
          classField ? uidValue(reader, *classField) : std::nullopt;
      const std::string* name =
          classUid && *classUid < archive.objects_.count ? className(*classUid) : nullptr;
      if (name && (*name == "NSArray" || *name == "NSMutableArray")) {
        lists[0] = own.get(reader, "NS.objects");
      } else if (name && (*name == "NSDictionary" || *name == "NSMutableDictionary")) {
        lists[0] = own.get(reader, "NS.keys");
        lists[1] = own.get(reader, "NS.objects");
      } else if (name && (*name == "NSString" || *name == "NSMutableString")) {
        out->bytes = leafBytes(own.get(reader, "NS.string"));
      } else if (name && (*name == "NSData" || *name == "NSMutableData")) {
        out->bytes = leafBytes(own.get(reader, "NS.data"));
      } else if (name && *name == "NSDecimalNumber") {
        out->bytes = kPlistDecimalBytes;
      }
    } else {
      out->bytes = leafBytes(object);
    }
    // The object's own bytes are checked before any child is measured, so one oversized leaf fails
    // without further work.
    if (!fits(*out)) return refuse(kPlistTooLargeExpanded);
    for (const std::optional<Object>& list : lists) {
      if (!list || list->type != Type::Array) continue;
      for (std::uint64_t i = 0; i < list->count; ++i) {
        std::optional<Object> ref = reader.object(reader.element(*list, i));
        std::optional<std::uint64_t> child = ref ? uidValue(reader, *ref) : std::nullopt;
        // Nil (uid 0) and unreadable references are skipped here; decode refuses them with a
        // precise reason.
        if (!child || *child == 0) continue;
        Extent below;
        if (!measure(*child, depth + 1, &below)) return false;
        out->objects += below.objects;
        out->bytes += below.bytes;
        // Height is one more than the tallest child: an array holding one empty array has height
        // 1.
        out->height = std::max(out->height, below.height + 1);
        if (out->objects > limits.maxObjects) return refuse("too many objects");
        if (!fits(*out)) return refuse(kPlistTooLargeExpanded);
      }
    }
    measuring.erase(uid);
    // Caching makes each shared object's subtree walked once. Its counts are still added to every
    // parent that references it, matching what decode would build.
    extents.emplace(uid, *out);
    return true;
  }

  // Whether what an extent builds fits the budget: each value costs its share beside its bytes.
  bool fits(const Extent& extent) const {
    // Tests objects × kValueCost + bytes ≤ budget. The division form keeps the product from
    // overflowing, and the subtraction is only reached once bytes ≤ budget.
    const std::uint64_t budget = archive.limits_.maxExpandedBytes;
    return extent.bytes <= budget &&
           extent.objects <= (budget - extent.bytes) / NSPropertyListReadLimits::kValueCost;
  }

  // The bytes decode makes of a text or data object (text as UTF-8, at most).
  static std::uint64_t leafBytes(const std::optional<Object>& leaf) {
    if (!leaf || (leaf->type != Type::String && leaf->type != Type::Data)) return 0;
    // UTF-16 text counts code units. Each unit becomes at most three UTF-8 bytes, so 3 × count
    // bounds the decoded size.
    return leaf->utf16 ? 3 * leaf->count : leaf->count;
  }

  // Decodes the object under uid once its whole tree is known to fit the limits.
  std::optional<Value> decodeMeasured(std::uint64_t uid) {
    Extent extent;
    // measure compares the object count only after adding a child, so a lone root would pass a
    // limit of zero without this test.
    if (archive.limits_.maxObjects == 0) return fail("too many objects");
    if (!measure(uid, 0, &extent)) return std::nullopt;
    return decode(uid, 0);
  }

  std::optional<Value> decodeReference(std::uint64_t ref, std::size_t depth) {
    std::optional<Object> object = reader.object(ref);
    std::optional<std::uint64_t> uid = object ? uidValue(reader, *object) : std::nullopt;
    // Collection elements must be UIDs (or their XML form) and may not be nil, unlike a top-level
    // entry.
    if (!uid) return fail("reference expected");
    if (*uid == 0) return fail("nil inside a collection");
    return decode(*uid, depth);
  }

  std::optional<Value> decode(std::uint64_t uid, std::size_t depth) {
    const NSPropertyListReadLimits& limits = archive.limits_;
    // measure lets an out-of-range uid through as a leaf; here it fails.
    if (uid >= archive.objects_.count) return fail("reference out of range");
    if (depth > limits.maxDepth) return fail("nested too deeply");
    std::optional<Object> object = reader.object(reader.element(archive.objects_, uid));
    if (!object) return fail("malformed object");
    // Plain property-list objects stand for themselves. Only a dictionary is a class instance
    // described by "$class".
    switch (object->type) {
      case Type::String: {
        std::optional<std::string> text = BinaryPlistReader::text(*object);
        if (!text) return fail("text is not UTF-8 or has NUL");
        return Value(std::move(*text));
      }
      case Type::Integer:
        return integerValue(*object);
      case Type::Real:
        return Value(object->real);
      case Type::Bool:
        return Value(object->boolValue);
      case Type::Data:
        return Value(Data(object->payload, object->payload + object->count));
      case Type::Dictionary:
        return decodeObject(*object, depth);
      default:
        return fail("unexpected object kind");
    }
  }

  std::optional<Value> decodeObject(const Object& object, std::size_t depth) {
    // fields is shared across the recursion. Each branch below therefore takes every field it
    // needs before decoding children, since a child's decodeObject refills the buffer.
    if (!fields.read(reader, object)) return fail("too many fields");
    std::optional<Object> classField = field("$class");
    std::optional<std::uint64_t> classUid =
        classField ? uidValue(reader, *classField) : std::nullopt;
    if (!classUid || *classUid >= archive.objects_.count) return fail("bad class reference");
    const std::string* name = className(*classUid);
    if (!name) return fail("bad class description");

    if (*name == "NSArray" || *name == "NSMutableArray") {
      std::optional<Object> refs = field("NS.objects");
      if (!refs || refs->type != Type::Array) return fail("missing NS.objects");
      Value::Array items;
      items.reserve(refs->count);
      for (std::uint64_t i = 0; i < refs->count; ++i) {
        std::optional<Value> item = decodeReference(reader.element(*refs, i), depth + 1);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return Value(std::move(items));
    }
    if (*name == "NSDictionary" || *name == "NSMutableDictionary") {
      std::optional<Object> keys = field("NS.keys");
      std::optional<Object> values = field("NS.objects");
      if (!keys || keys->type != Type::Array) return fail("missing NS.keys");
      if (!values || values->type != Type::Array) return fail("missing NS.objects");
      // Keys and values pair by index, so both arrays must have the same length.
      if (keys->count != values->count) return fail("keys and objects differ in number");
      std::vector<Value::Dictionary::Entry> entries;
      entries.reserve(keys->count);
      for (std::uint64_t i = 0; i < keys->count; ++i) {
        std::optional<Value> key = decodeReference(reader.element(*keys, i), depth + 1);
        if (!key) return std::nullopt;
        // The decoded key must be text; any other value fails the whole dictionary.
        if (!key->isString()) return fail("dictionary key is no text");
        std::optional<Value> value = decodeReference(reader.element(*values, i), depth + 1);
        if (!value) return std::nullopt;
        entries.push_back({std::move(*key->string()), std::move(*value)});
      }
      return Value(DictionaryOfEntries(std::move(entries)));
    }
    if (*name == "NSDate") {
      std::optional<Object> time = field("NS.time");
      // A real time must be finite, and an integer time is widened to double. Anything else,
      // including NaN or infinity, falls through to the failure.
      if (time && time->type == Type::Real) {
        if (std::isfinite(time->real)) return Value(Date::fromReferenceInterval(time->real));
      } else if (time && time->type == Type::Integer) {
        return Value(Date::fromReferenceInterval(integerValue(*time).doubleValue()));
      }
      return fail("bad NS.time");
    }
    if (*name == "NSData" || *name == "NSMutableData") {
      std::optional<Object> bytes = field("NS.data");
      if (!bytes || bytes->type != Type::Data) return fail("bad NS.data");
      return Value(Data(bytes->payload, bytes->payload + bytes->count));
    }
    if (*name == "NSString" || *name == "NSMutableString") {
      std::optional<Object> text = field("NS.string");
      std::optional<std::string> s = text ? BinaryPlistReader::text(*text) : std::nullopt;
      if (!s) return fail("bad NS.string");
      return Value(std::move(*s));
    }
    // NSNull and an archived nil both become the null Value.
    if (*name == "NSNull") return Value();
    if (*name == "NSDecimalNumber") return decodeDecimal();
    return fail("unsupported class " + *name);
  }

  std::optional<Value> decodeDecimal() {
    std::optional<Object> exponentNode = field("NS.exponent");
    std::optional<Object> lengthNode = field("NS.length");
    std::optional<Object> negativeNode = field("NS.isNegative");
    std::optional<Object> mantissaNode = field("NS.mantissa");
    std::optional<Object> orderNode = field("NS.mantissa.bo");
    // Exponent, length, sign and mantissa are required with exact types; the byte-order field is
    // optional.
    if (!exponentNode || exponentNode->type != Type::Integer || !lengthNode ||
        lengthNode->type != Type::Integer || !negativeNode || negativeNode->type != Type::Bool ||
        !mantissaNode || mantissaNode->type != Type::Data) {
      return fail("bad decimal number");
    }
    std::int64_t exponent = integerValue(*exponentNode).int64Value();
    std::int64_t length = integerValue(*lengthNode).int64Value();
    bool negative = negativeNode->boolValue;
    std::uint64_t size = mantissaNode->count;
    const std::uint8_t* bytes = mantissaNode->payload;
    // Without a usable NS.mantissa.bo the mantissa is read little-endian; only an integer other
    // than 1 selects big-endian.
    bool littleEndian = !orderNode || orderNode->type != Type::Integer ||
                        integerValue(*orderNode).int64Value() == 1;
    // Length counts 16-bit words, at most 8 (128 bits, the width of the accumulator). The data
    // must hold 2 × length bytes so the reads below stay inside it.
    if (exponent < -128 || exponent > 127 || length < 0 || length > 8 ||
        size < static_cast<std::uint64_t>(2 * length)) {
      return fail("bad decimal number");
    }
    // Length 0 is zero, or NaN when negative.
    if (length == 0) return negative ? Value::decimal("NaN") : Value::decimal("0");
    unsigned __int128 mantissa = 0;
    // Words are taken from the last down to the first, so word 0 ends up least significant. Length
    // 1 with bytes 0x39 0x30, little-endian, gives 0x3039 = 12345; exponent -2 then makes
    // "123.45".
    for (std::int64_t word = length; word-- > 0;) {
      std::uint8_t a = bytes[2 * word], b = bytes[2 * word + 1];
      std::uint16_t w = littleEndian ? static_cast<std::uint16_t>(a | (b << 8))
                                     : static_cast<std::uint16_t>((a << 8) | b);
      mantissa = (mantissa << 16) | w;
    }
    return Value::decimal(decimalLiteral(negative, mantissa, static_cast<int>(exponent)));
  }

  // A UID, or its XML form {"CF$UID": n}.
  static std::optional<std::uint64_t> uidValue(const BinaryPlistReader& reader,
                                               const Object& object) {
    // An XML archive reaches the reader with each UID as a one-key dictionary {"CF$UID": n}.
    // Negative n is refused.
    if (object.type == Type::UID) return object.integer;
    if (object.type != Type::Dictionary || object.count != 1) return std::nullopt;
    std::optional<Object> key = reader.object(reader.key(object, 0));
    if (!key || !BinaryPlistReader::textEquals(*key, "CF$UID")) return std::nullopt;
    std::optional<Object> value = reader.object(reader.value(object, 0));
    if (!value || value->type != Type::Integer) return std::nullopt;
    std::int64_t n = integerValue(*value).int64Value();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
};

NSKeyedUnarchiver::NSKeyedUnarchiver(Data bytes, const NSPropertyListReadLimits& limits)
    : bytes_(std::move(bytes)), limits_(limits) {}

bool NSKeyedUnarchiver::readFrame(std::string* why) {
  // reader_ points into bytes_, so bytes_ must stay unchanged while the unarchiver lives.
  reader_ = BinaryPlistReader::open(bytes_.data(), bytes_.size(), why);
  if (!reader_) return false;
  const BinaryPlistReader& reader = *reader_;
  std::optional<Object> root = reader.object(reader.topObject());
  if (!root || root->type != Type::Dictionary) {
    *why = "not a keyed archive";
    return false;
  }
  std::optional<Object> archiver, version, top, objects;
  // Unknown root keys are ignored; a repeated key keeps its last value.
  for (std::uint64_t i = 0; i < root->count; ++i) {
    std::optional<Object> key = reader.object(reader.key(*root, i));
    if (!key) continue;
    std::optional<Object>* slot = BinaryPlistReader::textEquals(*key, "$archiver")  ? &archiver
                                  : BinaryPlistReader::textEquals(*key, "$version") ? &version
                                  : BinaryPlistReader::textEquals(*key, "$top")     ? &top
                                  : BinaryPlistReader::textEquals(*key, "$objects") ? &objects
                                                                                    : nullptr;
    if (slot) *slot = reader.object(reader.value(*root, i));
  }
  if (!archiver || !BinaryPlistReader::textEquals(*archiver, "NSKeyedArchiver")) {
    *why = "not a keyed archive";
    return false;
  }
  if (!version || version->type != Type::Integer || integerValue(*version).int64Value() != 100000) {
    *why = "unknown archive version";
    return false;
  }
  if (!top || top->type != Type::Dictionary || !objects || objects->type != Type::Array) {
    *why = "no objects";
    return false;
  }
  std::optional<Object> first =
      objects->count > 0 ? reader.object(reader.element(*objects, 0)) : std::nullopt;
  // Index 0 of "$objects" must be the "$null" marker, because UID 0 stands for nil everywhere
  // else.
  if (!first || !BinaryPlistReader::textEquals(*first, "$null")) {
    *why = "\"$null\" must come first";
    return false;
  }
  top_ = *top;
  objects_ = *objects;
  return true;
}

std::unique_ptr<NSKeyedUnarchiver> NSKeyedUnarchiver::forReadingWithData(
    const Data& data, Error* error, const NSPropertyListReadLimits& limits) {
  return forReadingWithData(Data(data), error, limits);
}

std::unique_ptr<NSKeyedUnarchiver> NSKeyedUnarchiver::forReadingWithData(
    Data&& data, Error* error, const NSPropertyListReadLimits& limits) {
  Error plistError;
  bool parsed = true;
  // Size is checked before any parsing. Non-binary input is parsed under the same limits and
  // rewritten as binary, so one reader serves both forms.
  if (data.size() > limits.maxBytes) {
    parsed = false;
    plistError = PlistCorruptError("too large");
  } else if (!BinaryPlistReader::hasBinaryHeader(data)) {
    // The XML form is read as the binary form of its value.
    std::optional<Value> root =
        NSPropertyListSerialization::propertyListWithData(data, nullptr, &plistError, limits);
    parsed = root.has_value();
    data = parsed ? WriteReadBinaryPlist(*root) : Data();
  }
  std::string why;
  if (parsed) {
    std::unique_ptr<NSKeyedUnarchiver> unarchiver(new NSKeyedUnarchiver(std::move(data), limits));
    if (unarchiver->readFrame(&why)) return unarchiver;
    // A failed frame counts as a property-list error only when the binary reader could not open.
    // Otherwise the data is a property list but no keyed archive, and the reason goes straight
    // into the description.
    if (!unarchiver->reader_) {
      parsed = false;
      plistError = PlistCorruptError(why);
    }
  }
  // Parse failures carry the property-list error as the underlying error.
  Error e = corrupt(parsed ? why : "not a property list");
  if (!parsed) e.underlying = std::make_shared<Error>(plistError);
  SetError(error, std::move(e));
  return nullptr;
}

std::optional<std::uint64_t> NSKeyedUnarchiver::topReference(const std::string& key) const {
  const BinaryPlistReader& reader = *reader_;
  // Each comparison reads at most the length of the key looked up, however long the entry's key
  // object is, so the scan costs no memory and time linear in the entries alone. A run of
  // entries sharing one key object is compared once.
  std::optional<std::uint64_t> differs;
  for (std::uint64_t i = 0; i < top_.count; ++i) {
    const std::uint64_t ref = reader.key(top_, i);
    // Skips an entry whose key reference equals the one that just failed to match.
    if (ref == differs) continue;
    std::optional<Object> name = reader.object(ref);
    if (name && BinaryPlistReader::textEquals(*name, key)) return reader.value(top_, i);
    differs = ref;
  }
  return std::nullopt;
}

bool NSKeyedUnarchiver::containsValueForKey(const std::string& key) const {
  return topReference(key).has_value();
}

std::optional<Value> NSKeyedUnarchiver::decodeObjectForKey(const std::string& key,
                                                           Error* error) const {
  std::optional<std::uint64_t> entry = topReference(key);
  if (!entry) {
    SetError(error, Error::withDescription(NSCocoaErrorDomain, NSCoderValueNotFoundError,
                                           "No value for key \u201c" + key + "\u201d."));
    return std::nullopt;
  }
  std::optional<Object> object = reader_->object(*entry);
  std::optional<std::uint64_t> uid = object ? Decoder::uidValue(*reader_, *object) : std::nullopt;
  if (!uid) {
    SetError(error, corrupt("reference expected"));
    return std::nullopt;
  }
  // UID 0 is an archived nil, returned as null without decoding.
  if (*uid == 0) return Value();
  // A fresh Decoder per call, so its caches and failure reason never carry over between keys.
  Decoder decoder(*this, *reader_);
  std::optional<Value> value = decoder.decodeMeasured(*uid);
  if (!value) SetError(error, corrupt(decoder.why));
  return value;
}

std::optional<Value> NSKeyedUnarchiver::unarchiveObjectWithData(
    const Data& data, Error* error, const NSPropertyListReadLimits& limits) {
  std::unique_ptr<NSKeyedUnarchiver> unarchiver = forReadingWithData(data, error, limits);
  if (!unarchiver) return std::nullopt;
  return unarchiver->decodeObjectForKey("root", error);
}

}  // namespace lumra
