#include "platform/Foundation/NSKeyedUnarchiver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lumra {

namespace {

Error corrupt(const std::string& why) {
  return Error::withDescription(
      NSCocoaErrorDomain, NSCoderReadCorruptError,
      "The data couldn\u2019t be read because it isn\u2019t in the correct format. (" + why + ")");
}

plist_t field(plist_t dict, const char* key) {
  return plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
}

bool isType(plist_t node, plist_type type) { return node && plist_get_node_type(node) == type; }

// The literal of a decimal number from its mantissa words and exponent.
std::string decimalLiteral(bool negative, unsigned __int128 mantissa, int exponent) {
  std::string digits;
  do {
    digits += static_cast<char>('0' + static_cast<int>(mantissa % 10));
    mantissa /= 10;
  } while (mantissa != 0);
  std::reverse(digits.begin(), digits.end());
  if (digits == "0") return digits;
  if (exponent > 0) {
    digits.append(static_cast<std::size_t>(exponent), '0');
  } else if (exponent < 0) {
    auto fraction = static_cast<std::size_t>(-exponent);
    if (digits.size() <= fraction) digits = std::string(fraction - digits.size() + 1, '0') + digits;
    std::size_t point = digits.size() - fraction;
    digits = digits.substr(0, point) + "." + digits.substr(point);
  }
  return negative ? "-" + digits : digits;
}

}  // namespace

struct NSKeyedUnarchiver::Decoder {
  const NSKeyedUnarchiver& archive;
  std::size_t produced = 0;
  std::string why;

  std::optional<Value> fail(std::string text) {
    if (why.empty()) why = std::move(text);
    return std::nullopt;
  }

  std::optional<Value> decodeReference(plist_t node, std::size_t depth) {
    std::optional<std::uint64_t> uid = PlistNode::uidValue(node);
    if (!uid) return fail("reference expected");
    if (*uid == 0) return fail("nil inside a collection");
    return decode(*uid, depth);
  }

  std::optional<std::vector<plist_t>> references(plist_t object, const char* key) {
    plist_t list = field(object, key);
    if (!isType(list, PLIST_ARRAY)) {
      fail(std::string("missing ") + key);
      return std::nullopt;
    }
    std::vector<plist_t> items;
    items.reserve(plist_array_get_size(list));
    plist_array_iter it = nullptr;
    plist_array_new_iter(list, &it);
    for (;;) {
      plist_t item = nullptr;
      plist_array_next_item(list, it, &item);
      if (!item) break;
      items.push_back(item);
    }
    std::free(it);
    return items;
  }

  std::optional<Value> decode(std::uint64_t uid, std::size_t depth) {
    const NSPropertyListReadLimits& limits = archive.limits_;
    if (uid >= archive.objects_.size()) return fail("reference out of range");
    if (depth > limits.maxDepth) return fail("nested too deeply");
    if (++produced > limits.maxObjects) return fail("too many objects");
    plist_t node = archive.objects_[uid];
    switch (plist_get_node_type(node)) {
      case PLIST_STRING: {
        std::optional<std::string> text = PlistNode::stringValue(node);
        if (!text) return fail("text is not UTF-8");
        return Value(std::move(*text));
      }
      case PLIST_UINT:
        return PlistNode::integerValue(node);
      case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
      }
      case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
      }
      case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
        return Value(p ? Data(bytes, bytes + length) : Data());
      }
      case PLIST_DICT:
        return decodeObject(node, depth);
      default:
        return fail("unexpected object kind");
    }
  }

  std::optional<Value> decodeObject(plist_t object, std::size_t depth) {
    std::optional<std::uint64_t> classUid = PlistNode::uidValue(field(object, "$class"));
    if (!classUid || *classUid >= archive.objects_.size()) return fail("bad class reference");
    plist_t description = archive.objects_[*classUid];
    plist_t nameNode = isType(description, PLIST_DICT) ? field(description, "$classname") : nullptr;
    std::optional<std::string> name = nameNode ? PlistNode::stringValue(nameNode) : std::nullopt;
    if (!name) return fail("bad class description");

    if (*name == "NSArray" || *name == "NSMutableArray") {
      std::optional<std::vector<plist_t>> refs = references(object, "NS.objects");
      if (!refs) return std::nullopt;
      Value::Array items;
      items.reserve(refs->size());
      for (plist_t ref : *refs) {
        std::optional<Value> item = decodeReference(ref, depth + 1);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return Value(std::move(items));
    }
    if (*name == "NSDictionary" || *name == "NSMutableDictionary") {
      std::optional<std::vector<plist_t>> keys = references(object, "NS.keys");
      std::optional<std::vector<plist_t>> values = references(object, "NS.objects");
      if (!keys || !values) return std::nullopt;
      if (keys->size() != values->size()) return fail("keys and objects differ in number");
      Value::Dictionary entries;
      entries.reserve(keys->size());
      for (std::size_t i = 0; i < keys->size(); ++i) {
        std::optional<Value> key = decodeReference((*keys)[i], depth + 1);
        if (!key) return std::nullopt;
        if (!key->isString()) return fail("dictionary key is no text");
        std::optional<Value> value = decodeReference((*values)[i], depth + 1);
        if (!value) return std::nullopt;
        entries.set(std::move(*key->string()), std::move(*value));
      }
      return Value(std::move(entries));
    }
    if (*name == "NSDate") {
      plist_t time = field(object, "NS.time");
      if (isType(time, PLIST_REAL)) {
        double t = 0;
        plist_get_real_val(time, &t);
        if (std::isfinite(t)) return Value(Date::fromReferenceInterval(t));
      } else if (isType(time, PLIST_UINT)) {
        return Value(Date::fromReferenceInterval(PlistNode::integerValue(time).doubleValue()));
      }
      return fail("bad NS.time");
    }
    if (*name == "NSData" || *name == "NSMutableData") {
      plist_t bytes = field(object, "NS.data");
      if (!isType(bytes, PLIST_DATA)) return fail("bad NS.data");
      std::uint64_t length = 0;
      const char* p = plist_get_data_ptr(bytes, &length);
      auto* b = reinterpret_cast<const std::uint8_t*>(p);
      return Value(p ? Data(b, b + length) : Data());
    }
    if (*name == "NSString" || *name == "NSMutableString") {
      plist_t text = field(object, "NS.string");
      std::optional<std::string> s = text ? PlistNode::stringValue(text) : std::nullopt;
      if (!s) return fail("bad NS.string");
      return Value(std::move(*s));
    }
    if (*name == "NSNull") return Value();
    if (*name == "NSDecimalNumber") return decodeDecimal(object);
    return fail("unsupported class " + *name);
  }

  std::optional<Value> decodeDecimal(plist_t object) {
    plist_t exponentNode = field(object, "NS.exponent");
    plist_t lengthNode = field(object, "NS.length");
    plist_t negativeNode = field(object, "NS.isNegative");
    plist_t mantissaNode = field(object, "NS.mantissa");
    plist_t orderNode = field(object, "NS.mantissa.bo");
    if (!isType(exponentNode, PLIST_UINT) || !isType(lengthNode, PLIST_UINT) ||
        !isType(negativeNode, PLIST_BOOLEAN) || !isType(mantissaNode, PLIST_DATA)) {
      return fail("bad decimal number");
    }
    std::int64_t exponent = PlistNode::integerValue(exponentNode).int64Value();
    std::int64_t length = PlistNode::integerValue(lengthNode).int64Value();
    std::uint8_t negative = 0;
    plist_get_bool_val(negativeNode, &negative);
    std::uint64_t size = 0;
    auto* bytes = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(mantissaNode, &size));
    bool littleEndian = !orderNode || PlistNode::integerValue(orderNode).int64Value() == 1;
    if (exponent < -128 || exponent > 127 || length < 0 || length > 8 ||
        size < static_cast<std::uint64_t>(2 * length)) {
      return fail("bad decimal number");
    }
    // Length 0 is zero, or NaN when negative.
    if (length == 0) return negative ? Value::decimal("NaN") : Value::decimal("0");
    unsigned __int128 mantissa = 0;
    for (std::int64_t word = length; word-- > 0;) {
      std::uint8_t a = bytes[2 * word], b = bytes[2 * word + 1];
      std::uint16_t w = littleEndian ? static_cast<std::uint16_t>(a | (b << 8))
                                     : static_cast<std::uint16_t>((a << 8) | b);
      mantissa = (mantissa << 16) | w;
    }
    return Value::decimal(decimalLiteral(negative != 0, mantissa, static_cast<int>(exponent)));
  }
};

NSKeyedUnarchiver::NSKeyedUnarchiver(PlistNode root, std::vector<plist_t> objects, plist_t top,
                                     const NSPropertyListReadLimits& limits)
    : root_(std::move(root)), objects_(std::move(objects)), top_(top), limits_(limits) {}

std::unique_ptr<NSKeyedUnarchiver> NSKeyedUnarchiver::forReadingWithData(
    const Data& data, Error* error, const NSPropertyListReadLimits& limits) {
  Error plistError;
  PlistNode root = PlistNode::parse(data, limits, nullptr, &plistError);
  auto failed = [&](const std::string& why) {
    Error e = corrupt(why);
    if (!root) e.underlying = std::make_shared<Error>(plistError);
    SetError(error, std::move(e));
    return nullptr;
  };
  if (!root) return failed("not a property list");
  plist_t archiver = field(root.get(), "$archiver");
  plist_t version = field(root.get(), "$version");
  plist_t top = field(root.get(), "$top");
  plist_t objects = field(root.get(), "$objects");
  std::optional<std::string> archiverName =
      archiver ? PlistNode::stringValue(archiver) : std::nullopt;
  if (archiverName != "NSKeyedArchiver") return failed("not a keyed archive");
  if (!isType(version, PLIST_UINT) || PlistNode::integerValue(version).int64Value() != 100000) {
    return failed("unknown archive version");
  }
  if (!isType(top, PLIST_DICT) || !isType(objects, PLIST_ARRAY)) return failed("no objects");
  std::vector<plist_t> entries;
  entries.reserve(plist_array_get_size(objects));
  plist_array_iter it = nullptr;
  plist_array_new_iter(objects, &it);
  for (;;) {
    plist_t item = nullptr;
    plist_array_next_item(objects, it, &item);
    if (!item) break;
    entries.push_back(item);
  }
  std::free(it);
  if (entries.empty() || PlistNode::stringValue(entries[0]) != "$null") {
    return failed("\"$null\" must come first");
  }
  return std::unique_ptr<NSKeyedUnarchiver>(
      new NSKeyedUnarchiver(std::move(root), std::move(entries), top, limits));
}

bool NSKeyedUnarchiver::containsValueForKey(const std::string& key) const {
  return plist_dict_get_item(top_, key.c_str()) != nullptr;
}

std::optional<Value> NSKeyedUnarchiver::decodeObjectForKey(const std::string& key,
                                                           Error* error) const {
  plist_t entry = plist_dict_get_item(top_, key.c_str());
  if (!entry) {
    SetError(error, Error::withDescription(NSCocoaErrorDomain, NSCoderValueNotFoundError,
                                           "No value for key \u201c" + key + "\u201d."));
    return std::nullopt;
  }
  std::optional<std::uint64_t> uid = PlistNode::uidValue(entry);
  if (!uid) {
    SetError(error, corrupt("reference expected"));
    return std::nullopt;
  }
  if (*uid == 0) return Value();
  Decoder decoder{*this, 0, {}};
  std::optional<Value> value = decoder.decode(*uid, 0);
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
