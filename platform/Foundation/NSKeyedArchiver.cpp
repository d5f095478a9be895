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
#include "platform/Foundation/PlistValue.h"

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

// The kinds of "$objects" entries.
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

// One "$objects" entry, in 16 bytes: a large listing lays out hundreds of thousands. By kind:
// String and Data keep their bytes (kept in the arena) and size; Integer, Unsigned and Bool keep
// number; Real and Date keep real; ClassDescription keeps its ClassID in number; Array keeps size
// references at refs[number]; Dictionary size key references at refs[number] followed by size
// value references; Decimal the index of its parts in number. An object's class description is
// the entry of its kind's class. A distinct String equals no other string of the archive, so the
// list writer need not look for an equal one.
struct Entry {
  explicit Entry(Kind kind) : kind(kind) {}
  union {
    const char* bytes;
    std::uint64_t number = 0;
    double real;
  };
  std::uint32_t size = 0;
  Kind kind;
  bool distinct = false;
};

std::string_view textOf(const Entry& entry) { return {entry.bytes, entry.size}; }

// The "$objects" entry of each archived text, so that equal texts are stored once: open
// addressing over the String entries. A slot holds a slice of the hash beside the entry's
// number, so that a large archive's table stays compact and a text is compared only when its
// slice matches.
class ArchivedStrings {
 public:
  static constexpr std::uint32_t kAbsent = ~std::uint32_t{0};

  // The entry of text, or kAbsent; *hash is set for a following add.
  std::uint32_t find(std::string_view text, const std::vector<Entry>& entries,
                     std::uint64_t* hash) const {
    *hash = std::hash<std::string_view>()(text);
    if (slots_.empty()) return kAbsent;
    const auto tag = static_cast<std::uint32_t>(*hash >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = *hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.entry == kAbsent) return kAbsent;
      if (slot.tag == tag && textOf(entries[slot.entry]) == text) return slot.entry;
    }
  }
  // Records the String entry (its text not yet present) whose text has hash.
  void add(std::uint32_t entry, std::uint64_t hash, const std::vector<Entry>& entries) {
    if (2 * (count_ + 1) > slots_.size()) grow(entries);
    place(entry, hash);
    ++count_;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = kAbsent;
  };
  void place(std::uint32_t entry, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].entry != kAbsent) i = (i + 1) & mask;
    slots_[i] = {static_cast<std::uint32_t>(hash >> 32), entry};
  }
  void grow(const std::vector<Entry>& entries) {
    std::vector<Slot> old(std::max<std::size_t>(1024, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.entry == kAbsent) continue;
      place(slot.entry, std::hash<std::string_view>()(textOf(entries[slot.entry])));
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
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
// finishEncoding writes the property list of those entries, measuring it first so that it is
// written once, in place.
struct NSKeyedArchiver::Impl {
  std::vector<Entry> entries;
  std::vector<std::uint32_t> refs;
  std::vector<DecimalParts> decimals;
  Arena arena;
  ArchivedStrings strings;
  std::optional<std::uint32_t> classes[kClassCount];
  std::optional<std::uint32_t> nullObject;
  std::vector<std::pair<std::string, std::uint32_t>> top;
  std::optional<Error> failure;
  bool finished = false;
  Data data;
  // What reading the archive back will build, counted as the reader counts it: an archive that
  // would not read back is not written.
  PlistBudget budget{kDefaultPlistLimits};

  // "$null" stands first; it is not shared with a "$null" text that is archived.
  Impl() {
    Entry null(Kind::String);
    null.bytes = "$null";
    null.size = 5;
    append(null);
  }

  std::uint32_t append(const Entry& entry) {
    // Entries are numbered in 32 bits; no archive that fits in memory comes near.
    if (entries.size() >= ArchivedStrings::kAbsent) {
      throw std::length_error("NSKeyedArchiver: too many objects");
    }
    entries.push_back(entry);
    return static_cast<std::uint32_t>(entries.size() - 1);
  }

  static ClassID classOf(Kind kind) {
    switch (kind) {
      case Kind::Array:
        return kNSArray;
      case Kind::Dictionary:
        return kNSDictionary;
      case Kind::Date:
        return kNSDate;
      case Kind::Decimal:
        return kNSDecimalNumber;
      default:
        return kNSNull;
    }
  }

  // A new object of the kind, after its class description on first use; its fields are filled
  // in through entries[index].
  std::uint32_t newObject(Kind kind) {
    const ClassID id = classOf(kind);
    if (!classes[id]) {
      Entry description(Kind::ClassDescription);
      description.number = id;
      classes[id] = append(description);
    }
    return append(Entry(kind));
  }

  std::optional<std::uint32_t> fail(const char* why) {
    if (!failure) failure = PlistInvalidError(why);
    return std::nullopt;
  }

  // An entry of bytes kept in the arena.
  std::optional<std::uint32_t> appendBytes(Kind kind, const char* bytes, std::size_t size,
                                           bool distinct) {
    if (size >= ArchivedStrings::kAbsent) return fail("text or data too long");
    Entry entry(kind);
    entry.bytes = arena.keep(bytes, size).data();
    entry.size = static_cast<std::uint32_t>(size);
    entry.distinct = distinct;
    return append(entry);
  }

  std::optional<std::uint32_t> encodeString(std::string_view text) {
    std::uint64_t hash;
    if (std::uint32_t known = strings.find(text, entries, &hash);
        known != ArchivedStrings::kAbsent) {
      return known;
    }
    if (!IsPropertyListText(text)) return fail("text is not UTF-8 or has NUL");
    std::optional<std::uint32_t> index =
        appendBytes(Kind::String, text.data(), text.size(), !isArchiverOwnText(text));
    if (index) strings.add(*index, hash, entries);
    return index;
  }

  std::uint32_t encodeReal(double value) {
    Entry entry(Kind::Real);
    entry.real = value;
    return append(entry);
  }

  std::uint32_t encodeDecimal(const Value& value) {
    std::optional<DecimalParts> parts = decimalParts(*value.decimalLiteral());
    if (!parts) return encodeReal(value.doubleValue());
    std::uint32_t index = newObject(Kind::Decimal);
    entries[index].number = decimals.size();
    decimals.push_back(*parts);
    return index;
  }

  // The references of a container of count members (pairs when a dictionary) at entries[index]:
  // their place in refs, filled in as the members are laid out.
  std::optional<std::size_t> openContainer(std::uint32_t index, std::size_t count, bool pairs) {
    if (count >= ArchivedStrings::kAbsent) return std::nullopt;
    const std::size_t start = refs.size();
    refs.resize(start + (pairs ? 2 * count : count));
    entries[index].number = start;
    entries[index].size = static_cast<std::uint32_t>(count);
    return start;
  }

  // Counts a value (or key) that reads back holding `bytes` bytes.
  bool spend(std::uint64_t bytes) {
    if (budget.spend(bytes)) return true;
    fail("too large");
    return false;
  }

  // The bytes a value read back holds of its own.
  static std::uint64_t ownBytes(const Value& value) {
    if (const std::string* text = value.string()) return PlistTextCost(*text);
    if (const Data* bytes = value.data()) return bytes->size();
    if (const std::string* literal = value.decimalLiteral()) {
      return decimalParts(*literal) ? kPlistDecimalBytes : 0;
    }
    return 0;
  }

  std::optional<std::uint32_t> encode(const Value& value, std::size_t depth) {
    if (!spend(ownBytes(value))) return std::nullopt;
    switch (value.type()) {
      case Value::Type::Null:
        if (!nullObject) nullObject = newObject(Kind::Null);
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
        return appendBytes(Kind::Data, reinterpret_cast<const char*>(bytes.data()), bytes.size(),
                           false);
      }
      case Value::Type::Date: {
        std::uint32_t index = newObject(Kind::Date);
        entries[index].real = value.date()->timeIntervalSinceReferenceDate();
        return index;
      }
      case Value::Type::Array: {
        if (depth >= kMaxDepth) return fail("nested too deeply");
        const Value::Array& items = *value.array();
        std::uint32_t index = newObject(Kind::Array);
        std::optional<std::size_t> start = openContainer(index, items.size(), false);
        if (!start) return fail("too many members");
        for (std::size_t i = 0; i < items.size(); ++i) {
          std::optional<std::uint32_t> ref = encode(items[i], depth + 1);
          if (!ref) return std::nullopt;
          refs[*start + i] = *ref;
        }
        return index;
      }
      case Value::Type::Dictionary: {
        if (depth >= kMaxDepth) return fail("nested too deeply");
        const Value::Dictionary& pairs = *value.dictionary();
        std::uint32_t index = newObject(Kind::Dictionary);
        std::optional<std::size_t> start = openContainer(index, pairs.size(), true);
        if (!start) return fail("too many members");
        std::size_t i = *start;
        for (const auto& entry : pairs) {
          if (!spend(PlistTextCost(entry.key))) return std::nullopt;
          std::optional<std::uint32_t> key = encodeString(entry.key);
          if (!key) return std::nullopt;
          std::optional<std::uint32_t> ref = encode(entry.value, depth + 1);
          if (!ref) return std::nullopt;
          refs[i] = *key;
          refs[i + pairs.size()] = *ref;
          ++i;
        }
        return index;
      }
    }
    return fail("unknown kind");
  }

  // ---- Writing the property list: the platform's layout, object by object.

  std::uint64_t writeUIDArray(BinaryPlistWriter& w, std::uint64_t start, std::size_t count) {
    BinaryPlistWriter::Container array = w.array(count);
    for (std::size_t i = 0; i < count; ++i) w.setReference(array, i, w.addUID(refs[start + i]));
    return array.object;
  }

  std::uint64_t writeEntry(BinaryPlistWriter& w, const Entry& entry) {
    switch (entry.kind) {
      case Kind::String:
        return entry.distinct ? w.addDistinctString(textOf(entry)) : w.addString(textOf(entry));
      case Kind::Integer:
        return w.addInteger(static_cast<std::int64_t>(entry.number));
      case Kind::Unsigned:
        return w.addUnsigned(entry.number);
      case Kind::Real:
        return w.addReal(entry.real);
      case Kind::Bool:
        return w.addBool(entry.number != 0);
      case Kind::Data:
        return w.addData(reinterpret_cast<const std::uint8_t*>(entry.bytes), entry.size);
      default:
        break;
    }
    // An object: a dictionary of a few fields. Each field's key is added before its value.
    std::size_t fields = 0;
    switch (entry.kind) {
      case Kind::ClassDescription:
      case Kind::Array:
      case Kind::Date:
        fields = 2;
        break;
      case Kind::Dictionary:
        fields = 3;
        break;
      case Kind::Decimal:
        fields = 7;
        break;
      default:
        fields = 1;
        break;
    }
    const BinaryPlistWriter::Container object = w.dictionary(fields);
    std::size_t next = 0;
    auto field = [&](std::string_view name, auto value) {
      const std::size_t i = next++;
      w.setReference(object, i, w.addKey(name));
      w.setReference(object, fields + i, value());
    };
    if (entry.kind == Kind::ClassDescription) {
      std::span<const std::string_view> chain = classChain(static_cast<ClassID>(entry.number));
      field("$classes", [&] {
        BinaryPlistWriter::Container names = w.array(chain.size());
        for (std::size_t c = 0; c < chain.size(); ++c) {
          w.setReference(names, c, w.addString(chain[c]));
        }
        return names.object;
      });
      field("$classname", [&] { return w.addString(chain.front()); });
      return object.object;
    }
    field("$class", [&] { return w.addUID(*classes[classOf(entry.kind)]); });
    switch (entry.kind) {
      case Kind::Array:
        field("NS.objects", [&] { return writeUIDArray(w, entry.number, entry.size); });
        break;
      case Kind::Dictionary:
        field("NS.keys", [&] { return writeUIDArray(w, entry.number, entry.size); });
        field("NS.objects",
              [&] { return writeUIDArray(w, entry.number + entry.size, entry.size); });
        break;
      case Kind::Date:
        field("NS.time", [&] { return w.addReal(entry.real); });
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
        field("NS.exponent", [&] { return w.addInteger(parts.exponent); });
        field("NS.length", [&] { return w.addInteger(length); });
        field("NS.isNegative", [&] { return w.addBool(parts.negative && parts.mantissa != 0); });
        field("NS.isCompact",
              [&] { return w.addBool(parts.mantissa == 0 || parts.mantissa % 10 != 0); });
        field("NS.mantissa", [&] { return w.addData(mantissa, sizeof mantissa); });
        field("NS.mantissa.bo", [&] { return w.addInteger(1); });
        break;
      }
      default:
        break;
    }
    return object.object;
  }

  // One run of the writer over the whole list.
  void write(BinaryPlistWriter& w) {
    const BinaryPlistWriter::Container root = w.dictionary(4);
    w.setReference(root, 0, w.addKey("$archiver"));
    w.setReference(root, 4, w.addString("NSKeyedArchiver"));
    w.setReference(root, 1, w.addKey("$objects"));
    const BinaryPlistWriter::Container objects = w.array(entries.size());
    w.setReference(root, 5, objects.object);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      w.setReference(objects, i, writeEntry(w, entries[i]));
    }
    w.setReference(root, 2, w.addKey("$top"));
    const BinaryPlistWriter::Container topObject = w.dictionary(top.size());
    w.setReference(root, 6, topObject.object);
    for (std::size_t i = 0; i < top.size(); ++i) {
      w.setReference(topObject, i, w.addKey(top[i].first));
      w.setReference(topObject, top.size() + i, w.addUID(top[i].second));
    }
    w.setReference(root, 3, w.addKey("$version"));
    w.setReference(root, 7, w.addInteger(100000));
  }
};

NSKeyedArchiver::NSKeyedArchiver() : impl_(std::make_unique<Impl>()) {}

NSKeyedArchiver::~NSKeyedArchiver() = default;

void NSKeyedArchiver::encodeObject(const Value& value, const std::string& key) {
  if (impl_->finished || impl_->failure) return;
  if (!IsPropertyListText(key)) {
    impl_->fail("key is not UTF-8 or has NUL");
    return;
  }
  std::optional<std::uint32_t> ref = impl_->encode(value, 0);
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
  // Nothing more can be encoded: the table of texts goes before the list is made.
  impl_->strings = ArchivedStrings();
  BinaryPlistWriter writer;
  impl_->write(writer);
  writer.startWriting();
  impl_->write(writer);
  Data data = writer.finish();
  // Only the archive is kept.
  *impl_ = Impl();
  impl_->data = std::move(data);
  impl_->finished = true;
  return true;
}

const Data& NSKeyedArchiver::encodedData() const { return impl_->data; }

std::optional<Data> NSKeyedArchiver::archivedDataWithRootObject(const Value& root, Error* error) {
  NSKeyedArchiver archiver;
  archiver.encodeObject(root, "root");
  if (!archiver.finishEncoding(error)) return std::nullopt;
  return std::move(archiver.impl_->data);
}

}  // namespace lumra
