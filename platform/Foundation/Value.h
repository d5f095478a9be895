#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Foundation/Data.h"

namespace lumra {

// A point in time (NSDate), kept as seconds since 1970-01-01 UTC.
struct Date {
  // 2001-01-01 UTC, the platform's reference date, in seconds since 1970.
  static constexpr TimeInterval kReferenceDateOffset = 978307200.0;

  TimeInterval secondsSince1970 = 0;
  // What secondsSince1970 cannot hold of a date given in seconds since 2001, as the property
  // lists carry it: near 2001 the sum with the offset rounds away everything finer than about
  // 1e-7 s. Zero for a date given in seconds since 1970, so that it reads back the same.
  TimeInterval sinceReferenceRemainder = 0;

  static Date now();  // from the shared Clock
  static Date fromReferenceInterval(TimeInterval t) {
    Date d;
    d.secondsSince1970 = t + kReferenceDateOffset;
    d.sinceReferenceRemainder = roundingError(t, kReferenceDateOffset, d.secondsSince1970);
    return d;
  }
  TimeInterval timeIntervalSinceReferenceDate() const {
    const TimeInterval since = secondsSince1970 - kReferenceDateOffset;
    return since + (roundingError(secondsSince1970, -kReferenceDateOffset, since) +
                    sinceReferenceRemainder);
  }
  TimeInterval timeIntervalSinceNow() const;
  Date addingTimeInterval(TimeInterval t) const { return {secondsSince1970 + t}; }
  auto operator<=>(const Date&) const = default;

 private:
  // The exact a + b - sum, where sum is a + b rounded.
  static TimeInterval roundingError(TimeInterval a, TimeInterval b, TimeInterval sum) {
    const TimeInterval bPart = sum - a;
    return (a - (sum - bPart)) + (b - bPart);
  }
};

// A copyable owning pointer: keeps a rare, large value out of line so that Value stays small.
template <typename T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : p_(std::make_unique<T>(*other.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = std::make_unique<T>(*other.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  // Null only once moved from.
  T* get() { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

// The dynamic value of the platform's property-list kinds (NSNull, NSNumber, NSString, NSData,
// NSDate, NSArray, NSDictionary). JSON, property lists, user defaults, archived cache values and
// error user info all produce and consume it. Containers have value semantics.
class Value {
 public:
  enum class Type { Null, Bool, Integer, Double, String, Data, Date, Array, Dictionary };
  using Array = std::vector<Value>;

  // A dictionary with string keys that keeps insertion order. Setting an existing key replaces
  // its value in place. Like the standard containers, any number of threads may read one
  // dictionary at once (look-ups included); a change needs the dictionary to itself.
  //
  // Defined here so that a value holds its dictionary in place, without a heap block of its
  // own; the members that need the complete Entry are defined after Value.
  class Dictionary {
   public:
    struct Entry;  // a key and its value
    using const_iterator = std::vector<Entry>::const_iterator;
    using iterator = std::vector<Entry>::iterator;

    Dictionary() noexcept;
    ~Dictionary();
    Dictionary(std::initializer_list<std::pair<const char*, Value>> pairs);
    // Takes over entries whose keys are all distinct, for builders such as parsers that have
    // checked them: nothing is copied or looked up. (A repeated key would be shadowed.)
    static Dictionary fromDistinctEntries(std::vector<Entry>&& entries);
    Dictionary(const Dictionary& other);
    Dictionary(Dictionary&& other) noexcept;
    Dictionary& operator=(const Dictionary& other);
    Dictionary& operator=(Dictionary&& other) noexcept;

    std::size_t size() const;
    bool empty() const;
    void reserve(std::size_t n);

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The value for key, or the shared null value.
    const Value& operator[](std::string_view key) const;
    // The value for key, inserted as null at the end when absent (look-ups never insert).
    Value& emplace(std::string_view key);

    void set(std::string key, Value value);
    bool erase(std::string_view key);
    void clear();

    std::vector<std::string> keys() const;
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();

    friend bool operator==(const Dictionary& a, const Dictionary& b);

   private:
    struct KeyHash {
      using is_transparent = void;
      std::size_t operator()(std::string_view key) const noexcept {
        return std::hash<std::string_view>{}(key);
      }
    };
    using Index = std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>;

    std::ptrdiff_t indexOf(std::string_view key) const;
    // The index, built by the first look-up that needs it. Readers that race to build it each
    // build one and the first to publish wins, so const look-ups stay safe across threads.
    const Index& index() const;
    void dropIndex() noexcept;

    std::vector<Entry> entries_;
    // Built once a dictionary grows past a few entries; linear search is faster below that.
    mutable std::atomic<Index*> index_{nullptr};
  };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<std::uint64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<std::uint64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::in_place_type<std::string>, s) {}
  Value(lumra::Data d) : v_(std::move(d)) {}
  Value(lumra::Date d) : v_(d) {}
  Value(Array a) noexcept : v_(std::in_place_type<Array>, std::move(a)) {}
  Value(Dictionary d) noexcept : v_(std::in_place_type<Dictionary>, std::move(d)) {}
  Value(std::initializer_list<std::pair<const char*, Value>> pairs);  // a dictionary
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  // The value assigned may be a member of a container this holds (v = v["data"]): it is then
  // copied or taken out before what this held goes.
  Value& operator=(const Value& other) {
    if (holdsContainer()) return *this = Value(other);
    v_ = other.v_;
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    if (holdsContainer()) {
      Value taken(std::move(other));
      v_ = std::move(taken.v_);
    } else {
      v_ = std::move(other.v_);
    }
    return *this;
  }
  ~Value() {
    if (holdsContainer()) releaseNested();
  }

  // A decimal number (NSDecimalNumber) read from text: keeps the literal next to its double.
  static Value decimal(std::string literal);

  // Inline: parsers, archivers and every typed accessor ask it for each value they touch.
  Type type() const {
    static constexpr Type kTypeOfAlternative[] = {
        Type::Null,   Type::Bool, Type::Integer, Type::Integer, Type::Double,     Type::Double,
        Type::String, Type::Data, Type::Date,    Type::Array,   Type::Dictionary,
    };
    static_assert(std::size(kTypeOfAlternative) == std::variant_size_v<decltype(v_)>);
    // A variant left without a value by a failed assignment reads as null.
    const std::size_t index = v_.index();
    return index < std::size(kTypeOfAlternative) ? kTypeOfAlternative[index] : Type::Null;
  }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isUnsigned() const { return std::holds_alternative<std::uint64_t>(v_); }
  bool isDouble() const { return type() == Type::Double; }
  bool isDecimal() const { return std::holds_alternative<Box<DecimalNumber>>(v_); }
  // Booleans, integers, doubles and decimals are all numbers, as on the platform.
  bool isNumber() const;
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }

  // Typed access: nullptr when the value is of another type.
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  std::string* string() { return std::get_if<std::string>(&v_); }
  const lumra::Data* data() const { return std::get_if<lumra::Data>(&v_); }
  const lumra::Date* date() const { return std::get_if<lumra::Date>(&v_); }
  const Array* array() const { return std::get_if<Array>(&v_); }
  Array* array() { return std::get_if<Array>(&v_); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
  Dictionary* dictionary() { return std::get_if<Dictionary>(&v_); }
  // The literal of a decimal number, nullptr otherwise.
  const std::string* decimalLiteral() const;

  // Lenient conversions in the manner of the platform's boolValue, longLongValue,
  // unsignedLongLongValue and doubleValue: numbers convert, strings are read from their leading
  // characters, anything else gives false or 0.
  bool boolValue() const;
  std::int64_t int64Value() const;
  std::uint64_t uint64Value() const;
  double doubleValue() const;
  // The text of a string, the decimal text of a number, "" otherwise.
  std::string stringValue() const;

  // Dictionary look-up; a shared null value when this is no dictionary or has no such key.
  const Value& operator[](std::string_view key) const;
  // Array element; a shared null value when out of range or not an array.
  const Value& operator[](std::size_t index) const;
  const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }

  // Deep equality; numbers compare by value across their kinds (1 == 1.0 == true), as isEqual:.
  friend bool operator==(const Value& a, const Value& b);

  static const Value& null();

 private:
  bool holdsContainer() const {
    return std::holds_alternative<Array>(v_) || std::holds_alternative<Dictionary>(v_);
  }
  // Frees nested containers, the deep ones one level at a time: a value as deep as the parsers
  // accept must not take a stack frame per level, on any thread's stack.
  void releaseNested() noexcept;

  struct DecimalNumber {
    double value;
    std::string literal;
  };
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, Box<DecimalNumber>,
               std::string, lumra::Data, lumra::Date, Array, Dictionary>
      v_;
};

struct Value::Dictionary::Entry {
  std::string key;
  Value value;
};

inline Value::Dictionary::Dictionary() noexcept = default;
inline Value::Dictionary::~Dictionary() { dropIndex(); }
inline Value::Dictionary::Dictionary(const Dictionary& other) : entries_(other.entries_) {}
inline Value::Dictionary::Dictionary(Dictionary&& other) noexcept
    : entries_(std::move(other.entries_)), index_(other.index_.exchange(nullptr)) {}
inline std::size_t Value::Dictionary::size() const { return entries_.size(); }
inline bool Value::Dictionary::empty() const { return entries_.empty(); }
inline void Value::Dictionary::reserve(std::size_t n) { entries_.reserve(n); }
inline Value::Dictionary::const_iterator Value::Dictionary::begin() const {
  return entries_.begin();
}
inline Value::Dictionary::const_iterator Value::Dictionary::end() const { return entries_.end(); }
inline Value::Dictionary::iterator Value::Dictionary::begin() { return entries_.begin(); }
inline Value::Dictionary::iterator Value::Dictionary::end() { return entries_.end(); }

}  // namespace lumra
