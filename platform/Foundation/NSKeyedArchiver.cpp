#include "platform/Foundation/NSKeyedArchiver.h"

#include <cctype>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/PlistNode.h"

namespace lumra {

namespace {

constexpr std::size_t kMaxDepth = NSPropertyListReadLimits{}.maxDepth;

// A decimal number as the platform's decimal type keeps it: up to 38 digits of mantissa in eight
// 16-bit words and a power-of-ten exponent from -128 to 127.
struct DecimalParts {
  bool negative = false;
  unsigned __int128 mantissa = 0;
  int exponent = 0;
};

constexpr unsigned __int128 kMaxMantissa = [] {
  unsigned __int128 v = 1;
  for (int i = 0; i < 38; ++i) v *= 10;
  return v - 1;
}();

// Reads a number literal ("-12.50e3"); nothing when it is no plain literal or does not fit.
std::optional<DecimalParts> decimalParts(const std::string& literal) {
  DecimalParts parts;
  std::size_t i = 0;
  if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) {
    parts.negative = literal[i] == '-';
    ++i;
  }
  std::string digits;
  int fractionDigits = 0;
  bool seenPoint = false;
  for (; i < literal.size(); ++i) {
    char c = literal[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits += c;
      if (seenPoint) ++fractionDigits;
    } else if (c == '.' && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
  }
  if (digits.empty()) return std::nullopt;
  long long exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) {
      negativeExponent = literal[i] == '-';
      ++i;
    }
    if (i == literal.size()) return std::nullopt;
    for (; i < literal.size() && std::isdigit(static_cast<unsigned char>(literal[i])); ++i) {
      exponent = exponent * 10 + (literal[i] - '0');
      if (exponent > 100000) return std::nullopt;
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (i != literal.size()) return std::nullopt;
  exponent -= fractionDigits;
  std::size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? std::string() : digits.substr(first);
  // Trailing zeros beyond what the mantissa holds move into the exponent.
  while (digits.size() > 38 && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (digits.size() > 38) return std::nullopt;
  for (char c : digits) parts.mantissa = parts.mantissa * 10 + static_cast<unsigned>(c - '0');
  if (parts.mantissa == 0) exponent = 0;
  while (exponent > 127 && parts.mantissa <= kMaxMantissa / 10) {
    parts.mantissa *= 10;
    --exponent;
  }
  while (exponent < -128 && parts.mantissa % 10 == 0) {
    parts.mantissa /= 10;
    ++exponent;
  }
  if (exponent > 127 || exponent < -128) return std::nullopt;
  parts.exponent = static_cast<int>(exponent);
  return parts;
}

const std::vector<std::string>& classChain(const std::string& name) {
  static const std::unordered_map<std::string, std::vector<std::string>> kChains = {
      {"NSArray", {"NSArray", "NSObject"}},
      {"NSDictionary", {"NSDictionary", "NSObject"}},
      {"NSDate", {"NSDate", "NSObject"}},
      {"NSNull", {"NSNull", "NSObject"}},
      {"NSDecimalNumber", {"NSDecimalNumber", "NSNumber", "NSValue", "NSObject"}},
  };
  return kChains.at(name);
}

}  // namespace

struct NSKeyedArchiver::Impl {
  PlistNode objects{plist_new_array()};
  PlistNode top{plist_new_dict()};
  std::uint64_t count = 0;
  std::unordered_map<std::string, std::uint64_t> strings;
  std::unordered_map<std::string, std::uint64_t> classes;
  std::optional<std::uint64_t> nullObject;
  std::optional<Error> failure;
  bool finished = false;
  Data data;

  Impl() { append(PlistNode::string("$null")); }

  std::uint64_t append(PlistNode node) {
    plist_array_append_item(objects.get(), node.release());
    return count++;
  }

  std::uint64_t classReference(const std::string& name) {
    if (auto it = classes.find(name); it != classes.end()) return it->second;
    PlistNode description(plist_new_dict());
    PlistNode chain(plist_new_array());
    for (const std::string& c : classChain(name)) {
      plist_array_append_item(chain.get(), PlistNode::string(c).release());
    }
    plist_dict_set_item(description.get(), "$classes", chain.release());
    plist_dict_set_item(description.get(), "$classname", PlistNode::string(name).release());
    std::uint64_t index = append(std::move(description));
    classes.emplace(name, index);
    return index;
  }

  // A new object of the class; fields are added to the returned node, which $objects owns.
  plist_t newObject(const std::string& className, std::uint64_t* index) {
    std::uint64_t cls = classReference(className);
    PlistNode object(plist_new_dict());
    plist_t node = object.get();
    plist_dict_set_item(node, "$class", PlistNode::uid(cls).release());
    *index = append(std::move(object));
    return node;
  }

  std::optional<std::uint64_t> fail(const char* why) {
    if (!failure) failure = PlistNode::invalid(why);
    return std::nullopt;
  }

  std::optional<std::uint64_t> encodeString(const std::string& text) {
    if (auto it = strings.find(text); it != strings.end()) return it->second;
    if (!PlistNode::isPropertyListText(text)) return fail("text is not UTF-8 or has NUL");
    std::uint64_t index = append(PlistNode::string(text));
    strings.emplace(text, index);
    return index;
  }

  std::uint64_t encodeDecimal(const Value& value) {
    std::optional<DecimalParts> parts = decimalParts(*value.decimalLiteral());
    if (!parts) return append(PlistNode(plist_new_real(value.doubleValue())));
    std::uint64_t index;
    plist_t node = newObject("NSDecimalNumber", &index);
    Data mantissa(16, 0);
    unsigned __int128 m = parts->mantissa;
    int length = 0;
    for (int word = 0; word < 8; ++word) {
      auto w = static_cast<std::uint16_t>(m & 0xFFFF);
      mantissa[2 * word] = static_cast<std::uint8_t>(w & 0xFF);
      mantissa[2 * word + 1] = static_cast<std::uint8_t>(w >> 8);
      if (w != 0) length = word + 1;
      m >>= 16;
    }
    plist_dict_set_item(node, "NS.exponent", PlistNode::integer(parts->exponent).release());
    plist_dict_set_item(node, "NS.length", PlistNode::integer(length).release());
    plist_dict_set_item(node, "NS.isNegative",
                        plist_new_bool(parts->negative && parts->mantissa != 0));
    plist_dict_set_item(node, "NS.isCompact",
                        plist_new_bool(parts->mantissa == 0 || parts->mantissa % 10 != 0));
    plist_dict_set_item(node, "NS.mantissa",
                        plist_new_data(reinterpret_cast<const char*>(mantissa.data()), 16));
    plist_dict_set_item(node, "NS.mantissa.bo", PlistNode::integer(1).release());
    return index;
  }

  std::optional<std::uint64_t> encode(const Value& value, std::size_t depth) {
    switch (value.type()) {
      case Value::Type::Null: {
        if (!nullObject) newObject("NSNull", &nullObject.emplace());
        return *nullObject;
      }
      case Value::Type::Bool:
        return append(PlistNode(plist_new_bool(value.boolValue() ? 1 : 0)));
      case Value::Type::Integer:
        return append(value.isUnsigned() ? PlistNode::unsignedInteger(value.uint64Value())
                                         : PlistNode::integer(value.int64Value()));
      case Value::Type::Double:
        if (value.isDecimal()) return encodeDecimal(value);
        return append(PlistNode(plist_new_real(value.doubleValue())));
      case Value::Type::String:
        return encodeString(*value.string());
      case Value::Type::Data:
        return append(PlistNode::fromValue(value, 1, nullptr));
      case Value::Type::Date: {
        std::uint64_t index;
        plist_t node = newObject("NSDate", &index);
        plist_dict_set_item(node, "NS.time",
                            plist_new_real(value.date()->timeIntervalSinceReferenceDate()));
        return index;
      }
      case Value::Type::Array: {
        if (depth >= kMaxDepth) return fail("nested too deeply");
        std::uint64_t index;
        plist_t node = newObject("NSArray", &index);
        PlistNode items(plist_new_array());
        for (const Value& item : *value.array()) {
          std::optional<std::uint64_t> ref = encode(item, depth + 1);
          if (!ref) return std::nullopt;
          plist_array_append_item(items.get(), PlistNode::uid(*ref).release());
        }
        plist_dict_set_item(node, "NS.objects", items.release());
        return index;
      }
      case Value::Type::Dictionary: {
        if (depth >= kMaxDepth) return fail("nested too deeply");
        std::uint64_t index;
        plist_t node = newObject("NSDictionary", &index);
        PlistNode keys(plist_new_array());
        PlistNode values(plist_new_array());
        for (const auto& entry : *value.dictionary()) {
          std::optional<std::uint64_t> key = encodeString(entry.key);
          if (!key) return std::nullopt;
          std::optional<std::uint64_t> ref = encode(entry.value, depth + 1);
          if (!ref) return std::nullopt;
          plist_array_append_item(keys.get(), PlistNode::uid(*key).release());
          plist_array_append_item(values.get(), PlistNode::uid(*ref).release());
        }
        plist_dict_set_item(node, "NS.keys", keys.release());
        plist_dict_set_item(node, "NS.objects", values.release());
        return index;
      }
    }
    return fail("unknown kind");
  }
};

NSKeyedArchiver::NSKeyedArchiver() : impl_(std::make_unique<Impl>()) {}

NSKeyedArchiver::~NSKeyedArchiver() = default;

void NSKeyedArchiver::encodeObject(const Value& value, const std::string& key) {
  if (impl_->finished || impl_->failure) return;
  if (!PlistNode::isPropertyListText(key)) {
    impl_->fail("key is not UTF-8 or has NUL");
    return;
  }
  std::optional<std::uint64_t> ref = impl_->encode(value, 0);
  if (ref) plist_dict_set_item(impl_->top.get(), key.c_str(), PlistNode::uid(*ref).release());
}

bool NSKeyedArchiver::finishEncoding(Error* error) {
  if (impl_->failure) {
    SetError(error, *impl_->failure);
    return false;
  }
  if (impl_->finished) return true;
  PlistNode root(plist_new_dict());
  plist_dict_set_item(root.get(), "$archiver", PlistNode::string("NSKeyedArchiver").release());
  plist_dict_set_item(root.get(), "$objects", impl_->objects.release());
  plist_dict_set_item(root.get(), "$top", impl_->top.release());
  plist_dict_set_item(root.get(), "$version", PlistNode::integer(100000).release());
  impl_->data = root.serialize(NSPropertyListBinaryFormat_v1_0);
  impl_->finished = true;
  return true;
}

const Data& NSKeyedArchiver::encodedData() const { return impl_->data; }

std::optional<Data> NSKeyedArchiver::archivedDataWithRootObject(const Value& root, Error* error) {
  NSKeyedArchiver archiver;
  archiver.encodeObject(root, "root");
  if (!archiver.finishEncoding(error)) return std::nullopt;
  return archiver.encodedData();
}

}  // namespace lumra
