#include "platform/Foundation/Value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "platform/Foundation/Clock.h"

namespace lumra {

Date Date::now() { return {Clock::shared().now()}; }

TimeInterval Date::timeIntervalSinceNow() const { return secondsSince1970 - Clock::shared().now(); }

void Value::releaseNested() noexcept {
  // The few levels of an ordinary reply are freed by plain recursion, which touches each member
  // once; only what lies deeper is freed one level at a time.
  constexpr unsigned kRecursiveLevels = 32;
  thread_local unsigned recursing = 0;
  if (recursing < kRecursiveLevels) {
    ++recursing;
    v_.emplace<std::monostate>();
    --recursing;
    return;
  }
  std::vector<Value> pending;
  auto detachNestedChildren = [&pending](Value& parent) {
    auto detach = [&pending](Value& child) {
      if (child.holdsContainer()) {
        pending.push_back(std::exchange(child, Value()));
      }
    };
    if (Array* array = parent.array()) {
      for (Value& child : *array) detach(child);
    } else if (Dictionary* dictionary = parent.dictionary()) {
      for (Dictionary::Entry& entry : *dictionary) detach(entry.value);
    }
  };
  detachNestedChildren(*this);
  while (!pending.empty()) {
    Value next = std::move(pending.back());
    pending.pop_back();
    detachNestedChildren(next);
    // Its children hold no containers now: freed here, without a second pass in its destructor.
    next.v_.emplace<std::monostate>();
  }
}
Value::Value(std::initializer_list<std::pair<const char*, Value>> pairs)
    : v_(std::in_place_type<Dictionary>, pairs) {}

Value Value::decimal(std::string literal) {
  Value v;
  double d = std::strtod(literal.c_str(), nullptr);
  v.v_ = Box<DecimalNumber>(DecimalNumber{d, std::move(literal)});
  return v;
}

bool Value::isNumber() const {
  Type t = type();
  return t == Type::Bool || t == Type::Integer || t == Type::Double;
}

const std::string* Value::decimalLiteral() const {
  auto* b = std::get_if<Box<DecimalNumber>>(&v_);
  return b ? &(*b)->literal : nullptr;
}

namespace {

// The value of text that is nothing but 1 to maxDigits decimal digits, the common case of ids,
// sizes and times sent as text; that many digits cannot overflow, so the full readers below
// give the same value for it.
std::optional<std::uint64_t> plainDigits(const std::string& s, std::size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// The platform's longLongValue on text: optional white space and sign, then decimal digits;
// saturates on overflow.
std::int64_t leadingInteger(const std::string& s) {
  if (std::optional<std::uint64_t> v = plainDigits(s, 18)) return static_cast<std::int64_t>(*v);
  return std::strtoll(s.c_str(), nullptr, 10);
}

std::uint64_t leadingUnsigned(const std::string& s) {
  if (std::optional<std::uint64_t> v = plainDigits(s, 19)) return *v;
  return static_cast<std::uint64_t>(std::strtoull(s.c_str(), nullptr, 10));
}

// Up to 15 digits are exact in a double, so the conversion below rounds exactly as strtod does.
double leadingDouble(const std::string& s) {
  if (std::optional<std::uint64_t> v = plainDigits(s, 15)) return static_cast<double>(*v);
  return std::strtod(s.c_str(), nullptr);
}

// boolValue on text: white space, an optional sign and zeros may lead; then "Y", "y", "T", "t"
// or a digit 1-9 means true.
bool leadingBool(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Formats a double the way the platform's number description does: the shortest text that
// reads back as the same value, integral values without a fraction.
std::string formatDouble(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[32];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

}  // namespace

bool Value::boolValue() const {
  switch (v_.index()) {
    case 1:
      return std::get<bool>(v_);
    case 2:
      return std::get<std::int64_t>(v_) != 0;
    case 3:
      return std::get<std::uint64_t>(v_) != 0;
    case 4:
      return std::get<double>(v_) != 0;
    case 5:
      return std::get<Box<DecimalNumber>>(v_)->value != 0;
    case 6:
      return leadingBool(std::get<std::string>(v_));
    default:
      return false;
  }
}

std::int64_t Value::int64Value() const {
  switch (v_.index()) {
    case 1:
      return std::get<bool>(v_) ? 1 : 0;
    case 2:
      return std::get<std::int64_t>(v_);
    case 3:
      return static_cast<std::int64_t>(std::get<std::uint64_t>(v_));
    case 4:
    case 5: {
      double d = doubleValue();
      if (std::isnan(d)) return 0;
      if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
      if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(d);
    }
    case 6:
      return leadingInteger(std::get<std::string>(v_));
    default:
      return 0;
  }
}

std::uint64_t Value::uint64Value() const {
  switch (v_.index()) {
    case 3:
      return std::get<std::uint64_t>(v_);
    case 4:
    case 5: {
      double d = doubleValue();
      if (!(d > 0)) return static_cast<std::uint64_t>(int64Value());
      if (d >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
      return static_cast<std::uint64_t>(d);
    }
    case 6:
      return leadingUnsigned(std::get<std::string>(v_));
    default:
      return static_cast<std::uint64_t>(int64Value());
  }
}

double Value::doubleValue() const {
  switch (v_.index()) {
    case 1:
      return std::get<bool>(v_) ? 1.0 : 0.0;
    case 2:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case 3:
      return static_cast<double>(std::get<std::uint64_t>(v_));
    case 4:
      return std::get<double>(v_);
    case 5:
      return std::get<Box<DecimalNumber>>(v_)->value;
    case 6:
      return leadingDouble(std::get<std::string>(v_));
    default:
      return 0;
  }
}

std::string Value::stringValue() const {
  switch (v_.index()) {
    case 1:
      return std::get<bool>(v_) ? "1" : "0";
    case 2:
      return std::to_string(std::get<std::int64_t>(v_));
    case 3:
      return std::to_string(std::get<std::uint64_t>(v_));
    case 4:
      return formatDouble(std::get<double>(v_));
    case 5:
      return std::get<Box<DecimalNumber>>(v_)->literal;
    case 6:
      return std::get<std::string>(v_);
    default:
      return {};
  }
}

const Value& Value::null() {
  static const Value kNull;
  return kNull;
}

const Value& Value::operator[](std::string_view key) const {
  const Dictionary* d = dictionary();
  return d ? (*d)[key] : null();
}

const Value& Value::operator[](std::size_t index) const {
  const Array* a = array();
  return a && index < a->size() ? (*a)[index] : null();
}

namespace {

bool numbersEqual(const Value& a, const Value& b) {
  bool aFloat = a.isDouble(), bFloat = b.isDouble();
  if (aFloat || bFloat) return a.doubleValue() == b.doubleValue();
  // Both integral (booleans count as 0 and 1): compare without losing 64-bit precision.
  bool aNeg = !a.isUnsigned() && a.int64Value() < 0;
  bool bNeg = !b.isUnsigned() && b.int64Value() < 0;
  if (aNeg != bNeg) return false;
  return aNeg ? a.int64Value() == b.int64Value() : a.uint64Value() == b.uint64Value();
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber()) return numbersEqual(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::Null:
      return true;
    case Value::Type::String:
      return *a.string() == *b.string();
    case Value::Type::Data:
      return *a.data() == *b.data();
    case Value::Type::Date:
      return *a.date() == *b.date();
    case Value::Type::Array:
      return *a.array() == *b.array();
    case Value::Type::Dictionary:
      return *a.dictionary() == *b.dictionary();
    default:
      return false;
  }
}

// ---- Dictionary

namespace {
constexpr std::size_t kIndexThreshold = 12;
}

Value::Dictionary::Dictionary(std::initializer_list<std::pair<const char*, Value>> pairs) {
  entries_.reserve(pairs.size());
  for (const auto& [k, v] : pairs) set(k, v);
}

Value::Dictionary Value::Dictionary::fromDistinctEntries(std::vector<Entry>&& entries) {
  Dictionary d;
  d.entries_ = std::move(entries);
  return d;
}

Value::Dictionary& Value::Dictionary::operator=(const Dictionary& other) {
  if (this != &other) {
    // other may be held by one of the entries this drops: it is copied first.
    std::vector<Entry> entries = other.entries_;
    dropIndex();
    entries_ = std::move(entries);
  }
  return *this;
}

Value::Dictionary& Value::Dictionary::operator=(Dictionary&& other) noexcept {
  if (this != &other) {
    // other may be held by one of the entries this drops: everything is taken from it first.
    Index* const index = other.index_.exchange(nullptr, std::memory_order_acq_rel);
    std::vector<Entry> entries = std::move(other.entries_);
    dropIndex();
    entries_ = std::move(entries);
    index_.store(index, std::memory_order_release);
  }
  return *this;
}

void Value::Dictionary::dropIndex() noexcept {
  // A change has the dictionary to itself, so no reader can publish an index meanwhile: most
  // dictionaries never built one and skip the atomic exchange.
  if (index_.load(std::memory_order_acquire)) {
    delete index_.exchange(nullptr, std::memory_order_acq_rel);
  }
}

const Value::Dictionary::Index& Value::Dictionary::index() const {
  if (Index* built = index_.load(std::memory_order_acquire)) return *built;
  auto fresh = std::make_unique<Index>();
  fresh->reserve(entries_.size() * 2);
  for (std::size_t i = 0; i < entries_.size(); ++i) fresh->emplace(entries_[i].key, i);
  Index* expected = nullptr;
  if (index_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
    return *fresh.release();
  }
  return *expected;  // another reader published first
}

std::ptrdiff_t Value::Dictionary::indexOf(std::string_view key) const {
  if (entries_.size() < kIndexThreshold) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].key == key) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  const Index& index = this->index();
  auto it = index.find(key);
  return it == index.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

const Value* Value::Dictionary::find(std::string_view key) const {
  std::ptrdiff_t i = indexOf(key);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].value;
}

Value* Value::Dictionary::find(std::string_view key) {
  std::ptrdiff_t i = indexOf(key);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].value;
}

const Value& Value::Dictionary::operator[](std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : Value::null();
}

Value& Value::Dictionary::emplace(std::string_view key) {
  if (Value* v = find(key)) return *v;
  set(std::string(key), Value());
  return entries_.back().value;
}

void Value::Dictionary::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  if (Index* index = index_.load(std::memory_order_relaxed)) index->emplace(key, entries_.size());
  entries_.push_back(Entry{std::move(key), std::move(value)});
}

bool Value::Dictionary::erase(std::string_view key) {
  std::ptrdiff_t i = indexOf(key);
  if (i < 0) return false;
  entries_.erase(entries_.begin() + i);
  dropIndex();
  return true;
}

void Value::Dictionary::clear() {
  entries_.clear();
  dropIndex();
}

std::vector<std::string> Value::Dictionary::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.key);
  return out;
}

bool operator==(const Value::Dictionary& a, const Value::Dictionary& b) {
  if (a.size() != b.size()) return false;
  for (const auto& e : a) {
    const Value* other = b.find(e.key);
    if (!other || !(*other == e.value)) return false;
  }
  return true;
}

}  // namespace lumra
