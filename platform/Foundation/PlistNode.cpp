#include "platform/Foundation/PlistNode.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/Foundation/CivilDate.h"
#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

constexpr char kUidKey[] = "CF$UID";

// ---- Dates: libplist keeps whole seconds since 2001 in 32 bits plus microseconds.

bool dateParts(const Date& date, std::int32_t* sec, std::int32_t* usec) {
  double t = date.timeIntervalSinceReferenceDate();
  if (!std::isfinite(t)) return false;
  double whole = std::floor(t);
  long long micro = std::llround((t - whole) * 1e6);
  if (micro >= 1'000'000) {
    whole += 1;
    micro -= 1'000'000;
  }
  if (whole < std::numeric_limits<std::int32_t>::min() ||
      whole > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  *sec = static_cast<std::int32_t>(whole);
  *usec = static_cast<std::int32_t>(micro);
  return true;
}

bool inDateRange(double sinceReference) {
  return std::isfinite(sinceReference) &&
         sinceReference >= std::numeric_limits<std::int32_t>::min() &&
         sinceReference < static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0;
}

// ---- Binary input: structure and bounds, checked before libplist parses it recursively.

std::uint64_t plistReadBigEndian(const std::uint8_t* p, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// Offsets and references take 1 to 8 bytes: the writer uses 3 once a list passes 64 KiB or
// 65,535 objects.
bool isWidth(unsigned w) { return w >= 1 && w <= 8; }

constexpr char kTooLargeExpanded[] = "too large when expanded";

class BinaryCheck {
 public:
  BinaryCheck(const Data& bytes, const NSPropertyListReadLimits& limits)
      : b_(bytes.data()), n_(bytes.size()), limits_(limits) {}

  // Walks the object tree depth-first in the order libplist builds it, recording the dates.
  bool run(std::vector<double>* dates, std::string* why) {
    if (limits_.maxObjects == 0) return fail(why, "too many objects");
    if (n_ < 8 + 32) return fail(why, "truncated");
    const std::uint8_t* trailer = b_ + n_ - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    numObjects_ = plistReadBigEndian(trailer + 8, 8);
    std::uint64_t top = plistReadBigEndian(trailer + 16, 8);
    tableOffset_ = plistReadBigEndian(trailer + 24, 8);
    if (!isWidth(offsetSize_) || !isWidth(refSize_)) return fail(why, "bad trailer");
    if (numObjects_ == 0 || top >= numObjects_) return fail(why, "bad top object");
    if (tableOffset_ < 9 || tableOffset_ > n_ - 32 ||
        numObjects_ > (n_ - 32 - tableOffset_) / offsetSize_) {
      return fail(why, "bad offset table");
    }
    struct Item {
      std::uint64_t ref;
      std::size_t depth;
      bool isKey;
    };
    std::vector<Item> stack{{top, 0, false}};
    std::size_t visited = 0;
    while (!stack.empty()) {
      Item item = stack.back();
      stack.pop_back();
      ++visited;
      std::uint64_t offset =
          plistReadBigEndian(b_ + tableOffset_ + item.ref * offsetSize_, offsetSize_);
      if (offset < 8 || offset >= tableOffset_) return fail(why, "bad object offset");
      std::uint8_t marker = b_[offset];
      unsigned kind = marker >> 4, low = marker & 0x0F;
      pos_ = offset + 1;
      if (item.isKey && kind != 0x5 && kind != 0x6) return fail(why, "dictionary key is no text");
      std::uint64_t length = 0;
      switch (kind) {
        case 0x0:
          if (marker != 0x08 && marker != 0x09) return fail(why, "unsupported object");
          break;
        case 0x1: {
          if (low > 4 || !fits(1u << low)) return fail(why, "bad integer");
          // 16-byte integers carry unsigned 64-bit values; wider magnitudes do not fit.
          if (low == 4 && plistReadBigEndian(b_ + pos_, 8) != 0)
            return fail(why, "integer too large");
          break;
        }
        case 0x2:
          if ((low != 2 && low != 3) || !fits(1u << low)) return fail(why, "bad real");
          break;
        case 0x3: {
          if (marker != 0x33 || !fits(8)) return fail(why, "bad date");
          std::uint64_t bits = plistReadBigEndian(b_ + pos_, 8);
          double t;
          std::memcpy(&t, &bits, sizeof t);
          if (!inDateRange(t)) return fail(why, "date out of range");
          dates->push_back(t);
          break;
        }
        case 0x4:
        case 0x5:
          if (!count(low, &length) || !fits(length)) return fail(why, "bad data or text");
          // libplist asserts that a key has no NUL.
          if (item.isKey && std::memchr(b_ + pos_, 0, length)) return fail(why, "NUL in key");
          if (!expand(length)) return fail(why, kTooLargeExpanded);
          break;
        case 0x6:
          if (!count(low, &length) || length > (tableOffset_ - pos_) / 2) {
            return fail(why, "bad text");
          }
          // A UTF-16 unit takes up to three bytes as UTF-8.
          if (!expand(3 * length)) return fail(why, kTooLargeExpanded);
          for (std::uint64_t k = 0; item.isKey && k < length; ++k) {
            if (b_[pos_ + 2 * k] == 0 && b_[pos_ + 2 * k + 1] == 0) return fail(why, "NUL in key");
          }
          break;
        case 0x8:
          if (low > 7 || !fits(low + 1)) return fail(why, "bad UID");
          break;
        case 0xA:
        case 0xD: {
          std::uint64_t per = kind == 0xD ? 2 : 1;
          if (!count(low, &length) || length > (tableOffset_ - pos_) / refSize_ / per) {
            return fail(why, "bad container");
          }
          if (item.depth + 1 > limits_.maxDepth) return fail(why, "nested too deeply");
          std::uint64_t refs = length * per;
          if (refs > limits_.maxObjects - visited - stack.size()) {
            return fail(why, "too many objects");
          }
          // Pushed in reverse so that children are visited in order; a dictionary's key comes
          // before its value.
          for (std::uint64_t j = refs; j-- > 0;) {
            std::uint64_t slot = kind == 0xD ? (j % 2) * length + j / 2 : j;
            std::uint64_t ref = plistReadBigEndian(b_ + pos_ + slot * refSize_, refSize_);
            if (ref >= numObjects_) return fail(why, "bad object reference");
            stack.push_back({ref, item.depth + 1, kind == 0xD && j % 2 == 0});
          }
          break;
        }
        default:
          return fail(why, "unsupported object");
      }
    }
    return true;
  }

 private:
  static bool fail(std::string* why, const char* text) {
    *why = text;
    return false;
  }
  bool fits(std::uint64_t bytes) const { return bytes <= tableOffset_ - pos_; }
  // Counts the bytes of a leaf each time it is referenced: sharing one large leaf is how a small
  // list expands to gigabytes.
  bool expand(std::uint64_t bytes) {
    if (bytes > limits_.maxExpandedBytes - expanded_) return false;
    expanded_ += bytes;
    return true;
  }
  // The element count of an object: in the marker, or in an integer object after it.
  bool count(unsigned low, std::uint64_t* length) {
    if (low != 0x0F) {
      *length = low;
      return true;
    }
    if (!fits(1)) return false;
    std::uint8_t m = b_[pos_];
    if ((m >> 4) != 0x1 || (m & 0x0F) > 3) return false;
    unsigned width = 1u << (m & 0x0F);
    ++pos_;
    if (!fits(width)) return false;
    *length = plistReadBigEndian(b_ + pos_, width);
    pos_ += width;
    return true;
  }

  const std::uint8_t* b_;
  std::size_t n_;
  const NSPropertyListReadLimits& limits_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  std::uint64_t numObjects_ = 0, tableOffset_ = 0, pos_ = 0;
  std::uint64_t expanded_ = 0;
};

// ---- XML input: nesting, object count and scalar texts, checked before libplist parses it
// (libplist reads an unreadable number as 0 and keeps dates in 32 bits).

std::string_view plistTrim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool isIntegerText(std::string_view s) {
  s = plistTrim(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return false;
  return !negative || magnitude <= std::uint64_t{1} << 63;
}

bool isRealText(std::string_view s) {
  s = plistTrim(s);
  for (std::string_view special :
       {"nan", "inf", "+inf", "-inf", "infinity", "+infinity", "-infinity"}) {
    if (s == special) return true;
  }
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double d;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

bool isDateText(std::string_view s) {
  s = plistTrim(s);
  // YYYY-MM-DDTHH:MM:SSZ
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z') {
    return false;
  }
  auto number = [&](std::size_t at, std::size_t len, unsigned* out) {
    auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + len, *out);
    return ec == std::errc() && end == s.data() + at + len;
  };
  unsigned year, month, day, hour, minute, second;
  if (!number(0, 4, &year) || !number(5, 2, &month) || !number(8, 2, &day) ||
      !number(11, 2, &hour) || !number(14, 2, &minute) || !number(17, 2, &second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  double since1970 = static_cast<double>(DaysFromCivil(year, month, day)) * 86400.0 +
                     hour * 3600.0 + minute * 60.0 + second;
  return inDateRange(since1970 - Date::kReferenceDateOffset);
}

bool isBase64Text(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!ok) return false;
  }
  return true;
}

bool checkXml(std::string_view s, const NSPropertyListReadLimits& limits, std::string* why) {
  std::size_t i = 0, depth = 0, objects = 0;
  auto fail = [&](const char* text) {
    *why = text;
    return false;
  };
  while ((i = s.find('<', i)) != std::string_view::npos) {
    std::string_view rest = s.substr(i);
    std::string_view skipTo;
    if (rest.starts_with("<!--")) {
      skipTo = "-->";
    } else if (rest.starts_with("<![CDATA[")) {
      skipTo = "]]>";
    } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
      skipTo = ">";
    }
    if (!skipTo.empty()) {
      std::size_t e = s.find(skipTo, i + 2);
      if (e == std::string_view::npos) return fail("unterminated markup");
      i = e + skipTo.size();
      continue;
    }
    std::size_t e = s.find('>', i);
    if (e == std::string_view::npos) return fail("unterminated tag");
    bool closing = rest.size() > 1 && rest[1] == '/';
    std::size_t nameStart = i + (closing ? 2 : 1), nameEnd = nameStart;
    while (nameEnd < e && std::isalpha(static_cast<unsigned char>(s[nameEnd]))) ++nameEnd;
    std::string_view name = s.substr(nameStart, nameEnd - nameStart);
    bool selfClosing = s[e - 1] == '/';
    bool container = name == "array" || name == "dict";
    if (closing) {
      if (container) {
        if (depth == 0) return fail("unbalanced tags");
        --depth;
      }
    } else {
      if (name != "plist" && name != "key" && ++objects > limits.maxObjects) {
        return fail("too many objects");
      }
      if (container && !selfClosing && ++depth > limits.maxDepth) {
        return fail("nested too deeply");
      }
      if (!selfClosing &&
          (name == "integer" || name == "real" || name == "date" || name == "data")) {
        std::size_t t = s.find('<', e + 1);
        if (t == std::string_view::npos) return fail("unterminated element");
        std::string_view text = s.substr(e + 1, t - e - 1);
        bool ok = name == "integer" ? isIntegerText(text)
                  : name == "real"  ? isRealText(text)
                  : name == "date"  ? isDateText(text)
                                    : isBase64Text(text);
        if (!ok) return fail("unreadable scalar");
      }
    }
    i = e + 1;
  }
  return true;
}

// ---- Conversion to Value

struct ToValue {
  const std::vector<double>* dates;  // null for trees not read from binary input
  std::size_t nextDate = 0;
  Error* error;

  std::optional<Value> operator()(plist_t node) {
    switch (plist_get_node_type(node)) {
      case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
      }
      case PLIST_UINT:
        return PlistNode::integerValue(node);
      case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
      }
      case PLIST_STRING: {
        std::optional<std::string> text = PlistNode::stringValue(node);
        if (!text) return failed("text is not UTF-8");
        return Value(std::move(*text));
      }
      case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
        return Value(p ? Data(bytes, bytes + length) : Data());
      }
      case PLIST_DATE: {
        if (dates) {
          if (nextDate >= dates->size()) return failed("unexpected date");
          return Value(Date::fromReferenceInterval((*dates)[nextDate++]));
        }
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return Value(Date::fromReferenceInterval(sec + usec / 1e6));
      }
      case PLIST_UID: {
        std::uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        Value::Dictionary reference;
        reference.set(kUidKey, static_cast<unsigned long long>(uid));
        return Value(std::move(reference));
      }
      case PLIST_ARRAY: {
        Value::Array items;
        items.reserve(plist_array_get_size(node));
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        bool ok = true;
        for (;;) {
          plist_t child = nullptr;
          plist_array_next_item(node, it, &child);
          if (!child) break;
          std::optional<Value> v = (*this)(child);
          if (!v) {
            ok = false;
            break;
          }
          items.push_back(std::move(*v));
        }
        std::free(it);
        if (!ok) return std::nullopt;
        return Value(std::move(items));
      }
      case PLIST_DICT: {
        Value::Dictionary entries;
        entries.reserve(plist_dict_get_size(node));
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
          char* key = nullptr;
          plist_t child = nullptr;
          plist_dict_next_item(node, it, &key, &child);
          if (!child) {
            std::free(key);
            break;
          }
          std::string name = key ? key : "";
          std::free(key);
          std::optional<Value> v;
          if (!IsValidUTF8(name)) {
            failed("key is not UTF-8");
          } else {
            v = (*this)(child);
          }
          if (!v) {
            ok = false;
            break;
          }
          entries.set(std::move(name), std::move(*v));
        }
        std::free(it);
        if (!ok) return std::nullopt;
        return Value(std::move(entries));
      }
      default:
        return failed("unsupported object");
    }
  }

  std::optional<Value> failed(const char* why) {
    SetError(error, PlistNode::corrupt(why));
    return std::nullopt;
  }
};

}  // namespace

// ---- PlistNode

PlistNode::PlistNode(PlistNode&& other) noexcept
    : node_(other.node_),
      fromBinary_(other.fromBinary_),
      binaryDates_(std::move(other.binaryDates_)) {
  other.node_ = nullptr;
}

PlistNode& PlistNode::operator=(PlistNode&& other) noexcept {
  if (this != &other) {
    if (node_) plist_free(node_);
    node_ = other.node_;
    fromBinary_ = other.fromBinary_;
    binaryDates_ = std::move(other.binaryDates_);
    other.node_ = nullptr;
  }
  return *this;
}

PlistNode::~PlistNode() {
  if (node_) plist_free(node_);
}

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
  return PlistNode(plist_new_uint(static_cast<std::uint64_t>(value)));
}

PlistNode PlistNode::unsignedInteger(std::uint64_t value) {
  if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return PlistNode(plist_new_uint(value));
  }
  // libplist writes such a value as the format's unsigned (16-byte) integer only when the node
  // is marked as unsigned, and only its XML reader sets that mark.
  std::string xml = "<plist><integer>" + std::to_string(value) + "</integer></plist>";
  plist_t node = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
  return PlistNode(node);
}

PlistNode PlistNode::uid(std::uint64_t value) { return PlistNode(plist_new_uid(value)); }

PlistNode PlistNode::string(const std::string& text) {
  return PlistNode(plist_new_string(text.c_str()));
}

Value PlistNode::integerValue(plist_t node) {
  std::uint64_t v = 0;
  plist_get_uint_val(node, &v);
  if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Value(static_cast<long long>(v));
  }
  // Above INT64_MAX: either a negative number or an unsigned one; only the node's mark tells,
  // and comparing with a marked node reads it.
  PlistNode probe = unsignedInteger(v);
  if (plist_compare_node_value(node, probe.get())) return Value(static_cast<unsigned long long>(v));
  return Value(static_cast<long long>(static_cast<std::int64_t>(v)));
}

std::optional<std::string> PlistNode::stringValue(plist_t node) {
  if (plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* p = plist_get_string_ptr(node, &length);
  std::string text = p ? std::string(p, length) : std::string();
  if (!IsValidUTF8(text)) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> PlistNode::uidValue(plist_t node) {
  if (!node) return std::nullopt;
  plist_type type = plist_get_node_type(node);
  if (type == PLIST_UID) {
    std::uint64_t v = 0;
    plist_get_uid_val(node, &v);
    return v;
  }
  if (type == PLIST_DICT && plist_dict_get_size(node) == 1) {
    plist_t n = plist_dict_get_item(node, kUidKey);
    if (n && plist_get_node_type(n) == PLIST_UINT) {
      Value v = integerValue(n);
      if (v.int64Value() >= 0 || v.isUnsigned()) return v.uint64Value();
    }
  }
  return std::nullopt;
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
      const char* p = d.empty() ? &kEmpty : reinterpret_cast<const char*>(d.data());
      return PlistNode(plist_new_data(p, d.size()));
    }
    case Value::Type::Date: {
      std::int32_t sec = 0, usec = 0;
      if (!dateParts(*value.date(), &sec, &usec)) return invalidValue("date out of range");
      return PlistNode(plist_new_date(sec, usec));
    }
    case Value::Type::Array: {
      if (maxDepth == 0) return invalidValue("nested too deeply");
      PlistNode array(plist_new_array());
      for (const Value& item : *value.array()) {
        PlistNode child = fromValue(item, maxDepth - 1, error);
        if (!child) return PlistNode();
        plist_array_append_item(array.get(), child.release());
      }
      return array;
    }
    case Value::Type::Dictionary: {
      if (maxDepth == 0) return invalidValue("nested too deeply");
      PlistNode dict(plist_new_dict());
      for (const auto& entry : *value.dictionary()) {
        if (!isPropertyListText(entry.key)) return invalidValue("key is not UTF-8 or has NUL");
        PlistNode child = fromValue(entry.value, maxDepth - 1, error);
        if (!child) return PlistNode();
        plist_dict_set_item(dict.get(), entry.key.c_str(), child.release());
      }
      return dict;
    }
  }
  return invalidValue("unknown kind");
}

std::optional<Value> PlistNode::toValue(Error* error) const {
  if (!node_) {
    SetError(error, corrupt("empty property list"));
    return std::nullopt;
  }
  ToValue convert{fromBinary_ ? &binaryDates_ : nullptr, 0, error};
  std::optional<Value> v = convert(node_);
  if (v && fromBinary_ && convert.nextDate != binaryDates_.size()) {
    SetError(error, corrupt("unexpected date"));
    return std::nullopt;
  }
  return v;
}

PlistNode PlistNode::parse(const Data& bytes, const NSPropertyListReadLimits& limits,
                           NSPropertyListFormat* format, Error* error) {
  auto failed = [&](const std::string& why) {
    SetError(error, corrupt(why));
    return PlistNode();
  };
  if (bytes.size() > limits.maxBytes || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return failed("too large");
  }
  auto size = static_cast<std::uint32_t>(bytes.size());
  const char* p = reinterpret_cast<const char*>(bytes.data());
  PlistNode result;
  std::string why;
  if (bytes.size() >= 8 && std::memcmp(p, "bplist00", 8) == 0) {
    if (!BinaryCheck(bytes, limits).run(&result.binaryDates_, &why)) return failed(why);
    plist_from_bin(p, size, &result.node_);
    result.fromBinary_ = true;
    if (format) *format = NSPropertyListBinaryFormat_v1_0;
  } else {
    std::string_view text(p, size);
    std::string_view start = plistTrim(text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text);
    if (!start.starts_with("<")) return failed("not a property list");
    if (!checkXml(text, limits, &why)) return failed(why);
    plist_from_xml(p, size, &result.node_);
    if (format) *format = NSPropertyListXMLFormat_v1_0;
  }
  if (!result.node_) return failed("unreadable property list");
  return result;
}

Data PlistNode::serialize(NSPropertyListFormat format) const {
  char* out = nullptr;
  std::uint32_t length = 0;
  Data data;
  if (format == NSPropertyListBinaryFormat_v1_0) {
    plist_to_bin(node_, &out, &length);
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
