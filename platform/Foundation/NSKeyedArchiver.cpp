#include "platform/Foundation/NSKeyedArchiver.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/Foundation/BinaryPlistWriter.h"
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

// The classes the archiver writes, each with its chain of superclasses.
enum ClassID : std::uint8_t {
  kNSArray,
  kNSDictionary,
  kNSDate,
  kNSNull,
  kNSDecimalNumber,
  kClassCount
};

// Constant data only: archiving threads may still run while the process exits.
std::span<const std::string_view> classChain(ClassID id) {
  static constexpr std::string_view kArray[] = {"NSArray", "NSObject"};
  static constexpr std::string_view kDictionary[] = {"NSDictionary", "NSObject"};
  static constexpr std::string_view kDate[] = {"NSDate", "NSObject"};
  static constexpr std::string_view kNull[] = {"NSNull", "NSObject"};
  static constexpr std::string_view kDecimal[] = {"NSDecimalNumber", "NSNumber", "NSValue",
                                                  "NSObject"};
  static constexpr std::span<const std::string_view> kChains[kClassCount] = {
      kArray, kDictionary, kDate, kNull, kDecimal};
  return kChains[id];
}

// Copies of the archived texts and bytes, at addresses that stay put while more are added.
class Arena {
 public:
  std::string_view keep(const char* p, std::size_t size) {
    if (size > free_) {
      std::size_t chunk = std::max<std::size_t>(size, kChunk);
      chunks_.push_back(std::make_unique<char[]>(chunk));
      next_ = chunks_.back().get();
      free_ = chunk;
    }
    if (size > 0) std::memcpy(next_, p, size);
    std::string_view kept(next_, size);
    next_ += size;
    free_ -= size;
    return kept;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  std::size_t free_ = 0;
};

// The "$objects" entry of each archived text, so that equal texts are stored once: open
// addressing over the texts kept in the arena. A slot holds a slice of the hash beside the
// text's number, so that a large archive's table stays compact and a text is compared only when
// its slice matches.
class ArchivedStrings {
 public:
  static constexpr std::uint64_t kAbsent = ~std::uint64_t{0};

  // The entry of text, or kAbsent; *hash is set for a following add.
  std::uint64_t find(std::string_view text, std::uint64_t* hash) const {
    *hash = std::hash<std::string_view>()(text);
    if (slots_.empty()) return kAbsent;
    const auto tag = static_cast<std::uint32_t>(*hash >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = *hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.known == kEmpty) return kAbsent;
      if (slot.tag == tag && known_[slot.known].text == text) return known_[slot.known].entry;
    }
  }
  // Records text (not yet present, kept alive by the caller) as entry.
  void add(std::string_view text, std::uint64_t hash, std::uint64_t entry) {
    // Texts are numbered in 32 bits; no archive that fits in memory comes near.
    if (known_.size() >= kEmpty) throw std::length_error("NSKeyedArchiver: too many texts");
    if (2 * (known_.size() + 1) > slots_.size()) grow();
    known_.push_back({text, entry, hash});
    place(static_cast<std::uint32_t>(known_.size() - 1));
  }

 private:
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  struct Known {
    std::string_view text;
    std::uint64_t entry;
    std::uint64_t hash;
  };
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t known = kEmpty;
  };
  void place(std::uint32_t known) {
    const std::uint64_t hash = known_[known].hash;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].known != kEmpty) i = (i + 1) & mask;
    slots_[i] = {static_cast<std::uint32_t>(hash >> 32), known};
  }
  void grow() {
    slots_.assign(std::max<std::size_t>(1024, 2 * slots_.size()), Slot{});
    for (std::size_t k = 0; k < known_.size(); ++k) place(static_cast<std::uint32_t>(k));
  }

  std::vector<Slot> slots_;
  std::vector<Known> known_;
};

// True for a text the writer stores as a string of its own ("$null", the archiver's and the
// classes' names): an archived text equal to one of them shares its object.
bool isArchiverOwnText(std::string_view text) {
  if (text.empty() || (text[0] != 'N' && text[0] != '$')) return false;
  if (text == "$null" || text == "NSKeyedArchiver") return true;
  for (int id = 0; id < kClassCount; ++id) {
    for (std::string_view name : classChain(static_cast<ClassID>(id))) {
      if (text == name) return true;
    }
  }
  return false;
}

}  // namespace

// The archive is built in two steps: encodeObject lays the values out as "$objects" entries (an
// object before its children, its class description before it on first use), and
// finishEncoding writes the property list of those entries.
struct NSKeyedArchiver::Impl {
  enum class Kind : std::uint8_t {
    String,
    Integer,
    Unsigned,
    Real,
    Bool,
    Data,
    ClassDescription,
    Array,
    Dictionary,
    Date,
    Decimal,
    Null
  };
  // One "$objects" entry; cls is the class description of an object. By kind: String and Data
  // keep bytes; Integer, Unsigned and Bool keep number; Real and Date keep real;
  // ClassDescription keeps its ClassID in number; Array keeps count references at
  // refs[start]; Dictionary count key references at refs[start] followed by count value
  // references; Decimal the index of its parts in number. A distinct String equals no other
  // string of the archive, so the list writer need not look for an equal one.
  struct Entry {
    explicit Entry(Kind kind) : kind(kind) {}
    Kind kind;
    bool distinct = false;
    std::uint64_t cls = 0;
    std::string_view bytes;
    std::uint64_t number = 0;
    double real = 0;
    std::uint64_t start = 0;
    std::uint64_t count = 0;
  };

  std::vector<Entry> entries;
  std::vector<std::uint64_t> refs;
  std::vector<DecimalParts> decimals;
  Arena arena;
  ArchivedStrings strings;
  std::optional<std::uint64_t> classes[kClassCount];
  std::optional<std::uint64_t> nullObject;
  std::vector<std::pair<std::string, std::uint64_t>> top;
  // The references of the containers being laid out, one list per nesting level.
  std::vector<std::vector<std::uint64_t>> pending;
  std::optional<Error> failure;
  bool finished = false;
  Data data;

  // "$null" stands first; it is not shared with a "$null" text that is archived.
  Impl() {
    Entry null(Kind::String);
    null.bytes = "$null";
    append(null);
  }

  std::uint64_t append(const Entry& entry) {
    entries.push_back(entry);
    return entries.size() - 1;
  }

  std::uint64_t classReference(ClassID id) {
    if (!classes[id]) {
      Entry description(Kind::ClassDescription);
      description.number = id;
      classes[id] = append(description);
    }
    return *classes[id];
  }

  // A new object of the class; its fields are filled in through entries[index].
  std::uint64_t newObject(Kind kind, ClassID id) {
    Entry object{kind};
    object.cls = classReference(id);
    return append(object);
  }

  std::optional<std::uint64_t> fail(const char* why) {
    if (!failure) failure = PlistNode::invalid(why);
    return std::nullopt;
  }

  std::optional<std::uint64_t> encodeString(std::string_view text) {
    std::uint64_t hash;
    if (std::uint64_t known = strings.find(text, &hash); known != ArchivedStrings::kAbsent) {
      return known;
    }
    if (!PlistNode::isPropertyListText(text)) return fail("text is not UTF-8 or has NUL");
    Entry entry(Kind::String);
    entry.bytes = arena.keep(text.data(), text.size());
    entry.distinct = !isArchiverOwnText(text);
    std::uint64_t index = append(entry);
    strings.add(entry.bytes, hash, index);
    return index;
  }

  std::uint64_t encodeReal(double value) {
    Entry entry(Kind::Real);
    entry.real = value;
    return append(entry);
  }

  std::uint64_t encodeDecimal(const Value& value) {
    std::optional<DecimalParts> parts = decimalParts(*value.decimalLiteral());
    if (!parts) return encodeReal(value.doubleValue());
    std::uint64_t index = newObject(Kind::Decimal, kNSDecimalNumber);
    entries[index].number = decimals.size();
    decimals.push_back(*parts);
    return index;
  }

  // Moves the references gathered at depth into refs, as the fields of entries[index].
  void takeReferences(std::uint64_t index, std::size_t depth, bool pairs) {
    std::vector<std::uint64_t>& list = pending[depth];
    Entry& entry = entries[index];
    entry.start = refs.size();
    if (!pairs) {
      entry.count = list.size();
      refs.insert(refs.end(), list.begin(), list.end());
      return;
    }
    entry.count = list.size() / 2;
    for (std::size_t i = 0; i < list.size(); i += 2) refs.push_back(list[i]);
    for (std::size_t i = 1; i < list.size(); i += 2) refs.push_back(list[i]);
  }

  // The reference list of a container opened at depth, emptied.
  void openLevel(std::size_t depth) {
    if (pending.size() <= depth) pending.resize(depth + 1);
    pending[depth].clear();
  }

  std::optional<std::uint64_t> encode(const Value& value, std::size_t depth) {
    switch (value.type()) {
      case Value::Type::Null:
        if (!nullObject) nullObject = newObject(Kind::Null, kNSNull);
        return *nullObject;
      case Value::Type::Bool: {
        Entry entry(Kind::Bool);
        entry.number = value.boolValue() ? 1 : 0;
        return append(entry);
      }
      case Value::Type::Integer: {
        Entry entry(value.isUnsigned() ? Kind::Unsigned : Kind::Integer);
        entry.number = value.isUnsigned() ? value.uint64Value()
                                          : static_cast<std::uint64_t>(value.int64Value());
        return append(entry);
      }
      case Value::Type::Double:
        if (value.isDecimal()) return encodeDecimal(value);
        return encodeReal(value.doubleValue());
      case Value::Type::String:
        return encodeString(*value.string());
      case Value::Type::Data: {
        const Data& bytes = *value.data();
        Entry entry(Kind::Data);
        entry.bytes = arena.keep(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return append(entry);
      }
      case Value::Type::Date: {
        std::uint64_t index = newObject(Kind::Date, kNSDate);
        entries[index].real = value.date()->timeIntervalSinceReferenceDate();
        return index;
      }
      case Value::Type::Array: {
        if (depth >= kMaxDepth) return fail("nested too deeply");
        std::uint64_t index = newObject(Kind::Array, kNSArray);
        openLevel(depth);
        for (const Value& item : *value.array()) {
          std::optional<std::uint64_t> ref = encode(item, depth + 1);
          if (!ref) return std::nullopt;
          pending[depth].push_back(*ref);
        }
        takeReferences(index, depth, false);
        return index;
      }
      case Value::Type::Dictionary: {
        if (depth >= kMaxDepth) return fail("nested too deeply");
        std::uint64_t index = newObject(Kind::Dictionary, kNSDictionary);
        openLevel(depth);
        for (const auto& entry : *value.dictionary()) {
          std::optional<std::uint64_t> key = encodeString(entry.key);
          if (!key) return std::nullopt;
          std::optional<std::uint64_t> ref = encode(entry.value, depth + 1);
          if (!ref) return std::nullopt;
          pending[depth].push_back(*key);
          pending[depth].push_back(*ref);
        }
        takeReferences(index, depth, true);
        return index;
      }
    }
    return fail("unknown kind");
  }

  // ---- Writing the property list: the platform's layout, object by object.

  std::uint64_t writeUIDArray(BinaryPlistWriter& w, std::uint64_t start, std::uint64_t count,
                              std::vector<std::uint64_t>& numbers) {
    std::uint64_t array = w.reserve();
    numbers.clear();
    for (std::uint64_t i = 0; i < count; ++i) numbers.push_back(w.addUID(refs[start + i]));
    w.setArray(array, numbers.data(), numbers.size());
    return array;
  }

  std::uint64_t writeEntry(BinaryPlistWriter& w, const Entry& entry,
                           std::vector<std::uint64_t>& numbers) {
    switch (entry.kind) {
      case Kind::String:
        return entry.distinct ? w.addDistinctString(entry.bytes) : w.addString(entry.bytes);
      case Kind::Integer:
        return w.addInteger(static_cast<std::int64_t>(entry.number));
      case Kind::Unsigned:
        return w.addUnsigned(entry.number);
      case Kind::Real:
        return w.addReal(entry.real);
      case Kind::Bool:
        return w.addBool(entry.number != 0);
      case Kind::Data:
        return w.addData(reinterpret_cast<const std::uint8_t*>(entry.bytes.data()),
                         entry.bytes.size());
      default:
        break;
    }
    // An object: a dictionary of at most seven fields. Each field's key is added before its
    // value, so the two are separate statements.
    std::uint64_t object = w.reserve();
    std::uint64_t keys[7], values[7];
    std::size_t n = 0;
    auto key = [&](std::string_view name) {
      keys[n] = w.addKey(name);
      return n++;
    };
    std::size_t i;
    if (entry.kind == Kind::ClassDescription) {
      std::span<const std::string_view> chain = classChain(static_cast<ClassID>(entry.number));
      i = key("$classes");
      values[i] = w.reserve();
      std::uint64_t names[4];
      for (std::size_t c = 0; c < chain.size(); ++c) names[c] = w.addString(chain[c]);
      w.setArray(values[i], names, chain.size());
      i = key("$classname");
      values[i] = w.addString(chain.front());
      w.setDictionary(object, keys, values, n);
      return object;
    }
    i = key("$class");
    values[i] = w.addUID(entry.cls);
    switch (entry.kind) {
      case Kind::Array:
        i = key("NS.objects");
        values[i] = writeUIDArray(w, entry.start, entry.count, numbers);
        break;
      case Kind::Dictionary:
        i = key("NS.keys");
        values[i] = writeUIDArray(w, entry.start, entry.count, numbers);
        i = key("NS.objects");
        values[i] = writeUIDArray(w, entry.start + entry.count, entry.count, numbers);
        break;
      case Kind::Date:
        i = key("NS.time");
        values[i] = w.addReal(entry.real);
        break;
      case Kind::Decimal: {
        const DecimalParts& parts = decimals[entry.number];
        std::uint8_t mantissa[16] = {};
        unsigned __int128 m = parts.mantissa;
        int length = 0;
        for (int word = 0; word < 8; ++word) {
          auto v = static_cast<std::uint16_t>(m & 0xFFFF);
          mantissa[2 * word] = static_cast<std::uint8_t>(v & 0xFF);
          mantissa[2 * word + 1] = static_cast<std::uint8_t>(v >> 8);
          if (v != 0) length = word + 1;
          m >>= 16;
        }
        i = key("NS.exponent");
        values[i] = w.addInteger(parts.exponent);
        i = key("NS.length");
        values[i] = w.addInteger(length);
        i = key("NS.isNegative");
        values[i] = w.addBool(parts.negative && parts.mantissa != 0);
        i = key("NS.isCompact");
        values[i] = w.addBool(parts.mantissa == 0 || parts.mantissa % 10 != 0);
        i = key("NS.mantissa");
        values[i] = w.addData(mantissa, sizeof mantissa);
        i = key("NS.mantissa.bo");
        values[i] = w.addInteger(1);
        break;
      }
      default:
        break;
    }
    w.setDictionary(object, keys, values, n);
    return object;
  }

  Data write() {
    // Each entry becomes about two objects of the list: itself and the UID that refers to it.
    BinaryPlistWriter w(2 * entries.size() + refs.size() / 4);
    std::uint64_t root = w.reserve();
    std::uint64_t keys[4], values[4];
    keys[0] = w.addKey("$archiver");
    values[0] = w.addString("NSKeyedArchiver");
    keys[1] = w.addKey("$objects");
    values[1] = w.reserve();
    std::vector<std::uint64_t> objectNumbers;
    objectNumbers.reserve(entries.size());
    std::vector<std::uint64_t> numbers;
    for (const Entry& entry : entries) objectNumbers.push_back(writeEntry(w, entry, numbers));
    w.setArray(values[1], objectNumbers.data(), objectNumbers.size());
    keys[2] = w.addKey("$top");
    values[2] = w.reserve();
    std::vector<std::uint64_t> topKeys, topValues;
    for (const auto& [key, ref] : top) {
      topKeys.push_back(w.addKey(key));
      topValues.push_back(w.addUID(ref));
    }
    w.setDictionary(values[2], topKeys.data(), topValues.data(), top.size());
    keys[3] = w.addKey("$version");
    values[3] = w.addInteger(100000);
    w.setDictionary(root, keys, values, 4);
    return w.finish();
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
  if (!ref) return;
  // A later value for the same key takes the earlier one's place.
  for (auto& entry : impl_->top) {
    if (entry.first == key) {
      entry.second = *ref;
      return;
    }
  }
  impl_->top.emplace_back(key, *ref);
}

bool NSKeyedArchiver::finishEncoding(Error* error) {
  if (impl_->failure) {
    SetError(error, *impl_->failure);
    return false;
  }
  if (impl_->finished) return true;
  impl_->data = impl_->write();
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
