/*
 * Turns a Value tree into JSON text by recursive descent, all of it appended to one output string.
 * writeValue resets the error trace and depth, then appendValue sends dictionaries and arrays to
 * the container writers and everything else to appendScalar. The depth member counts open
 * containers: it rises on entry, is checked against effectiveMaxDepth, and falls when the closing
 * bracket is written, which also sets the indentation of humanReadable output. Each append step
 * returns false after recording an error, and its caller stops at once. Strings are copied in
 * unescaped runs, found sixteen bytes at a time where SSE2 is available.
 */
#include "foundation/SBJsonWriter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumra {

namespace {

// Answers the first byte at or after p that must be escaped (a control character, the quote or
// the backslash), or end.
inline const char* skipUnescapedBytes(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time; a byte is at most 0x1F when max(byte, 0x1F) is 0x1F.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  // Only whole sixteen-byte blocks are read here; the remaining tail is left to the byte loop
  // below.
  while (end - p >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(w, control), control));
    const int mask = _mm_movemask_epi8(hits);
    // Bit i of the mask is set for byte i, so the lowest set bit is the first byte to escape: a
    // mask of 0b1000 answers p + 3.
    if (mask) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  // Finishes the tail, or the whole text in builds without SSE2.
  for (; p < end; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x20 || b == '"' || b == '\\') break;
  }
  return p;
}

// Characters below '0' wrap to a large unsigned value, so one comparison checks both bounds.
bool writerIsDigit(char ch) { return static_cast<unsigned char>(ch - '0') < 10; }

// Whether a decimal's literal is a JSON number, so that it can be written as it is.
bool isJsonNumber(std::string_view s) {
  std::size_t i = 0, n = s.size();
  auto digitsFrom = [&](std::size_t& k) {
    std::size_t from = k;
    while (k < n && writerIsDigit(s[k])) ++k;
    return k > from;
  };
  // Accepts an optional minus, a lone 0 or a run of digits, an optional fraction and an optional
  // exponent. "1.5e+3" passes, while ".5", "1.", "01" and "+1" fail.
  if (i < n && s[i] == '-') ++i;
  if (i < n && s[i] == '0') {
    ++i;
  } else if (!digitsFrom(i)) {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digitsFrom(i)) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digitsFrom(i)) return false;
  }
  return i == n;
}

template <typename T>
void appendChars(T number, std::string& json) {
  // Any 64-bit integer takes at most 20 characters, and the shortest text of a double fits as
  // well.
  char buf[32];
  auto result = std::to_chars(buf, buf + sizeof buf, number);
  json.append(buf, result.ptr);
}

}  // namespace

SBJsonWriter::SBJsonWriter() = default;
SBJsonWriter::~SBJsonWriter() = default;

std::optional<std::string> SBJsonWriter::stringWithObject(const Value& value, Error* error) {
  return writeValue(value, false, error);
}

std::optional<std::string> SBJsonWriter::writeValue(const Value& value, bool allowFragment,
                                                    Error* error) {
  // Resetting depth here means a write that failed inside a container does not leave the next
  // write starting at a raised depth.
  clearErrorTrace();
  depth = 0;
  // Without allowFragment, a value that is neither an array nor a dictionary goes straight to the
  // fragment error below.
  if (allowFragment || value.isArray() || value.isDictionary()) {
    std::string json;
    json.reserve(128);
    if (appendValue(value, json)) return json;
    if (allowFragment) {
      reportLastError(error);
      return std::nullopt;
    }
  }
  addErrorWithCodeDescription(SBJsonErrorFragment, "Not valid type for JSON");
  reportLastError(error);
  return std::nullopt;
}

std::string SBJsonWriter::indent() const {
  std::string text;
  appendIndent(text);
  return text;
}

void SBJsonWriter::appendIndent(std::string& json) const {
  json.push_back('\n');
  // Two spaces per level: at depth 2 this appends a newline and four spaces.
  json.append(2 * static_cast<std::size_t>(depth), ' ');
}

bool SBJsonWriter::fail(long code, const char* description) {
  addErrorWithCodeDescription(code, description);
  return false;
}

bool SBJsonWriter::failForKey(const std::string& key) {
  addErrorWithCodeDescription(SBJsonErrorUnsupported,
                              "Unsupported value for key " + key + " in object");
  return false;
}

bool SBJsonWriter::appendValue(const Value& value, std::string& json) {
  if (const Value::Dictionary* dictionary = value.dictionary()) {
    return appendDictionary(*dictionary, json);
  }
  if (const Value::Array* array = value.array()) return appendArray(*array, json);
  return appendScalar(value, json);
}

bool SBJsonWriter::appendScalar(const Value& value, std::string& json) {
  switch (value.type()) {
    case Value::Type::String:
      appendString(*value.string(), json);
      return true;
    case Value::Type::Bool:
      json.append(value.boolValue() ? "true" : "false");
      return true;
    case Value::Type::Integer:
    case Value::Type::Double:
      return appendNumber(value, json);
    case Value::Type::Null:
      json.append("null");
      return true;
    case Value::Type::Data:
      return fail(SBJsonErrorUnsupported, "JSON serialisation not supported for NSData");
    // Arrays and dictionaries never reach this switch through appendValue. Dates and these types
    // end at the failure after the switch.
    case Value::Type::Date:
    case Value::Type::Array:
    case Value::Type::Dictionary:
      break;
  }
  return fail(SBJsonErrorUnsupported, "JSON serialisation not supported for NSDate");
}

bool SBJsonWriter::appendNumber(const Value& value, std::string& json) {
  if (value.isInteger()) {
    // The unsigned branch keeps values above the int64 range exact.
    if (value.isUnsigned()) {
      appendChars(value.uint64Value(), json);
    } else {
      appendChars(value.int64Value(), json);
    }
    return true;
  }
  // A literal that is already a JSON number is written unchanged, so "1.10" stays "1.10". Other
  // literals fall back to the double value.
  if (const std::string* literal = value.decimalLiteral(); literal && isJsonNumber(*literal)) {
    json.append(*literal);
    return true;
  }
  const double d = value.doubleValue();
  // Checked before the NaN and infinity failures, so this setting takes precedence over them.
  if (nonFiniteAsNull && !std::isfinite(d)) {
    json.append("null");
    return true;
  }
  if (std::isnan(d)) return fail(SBJsonErrorUnsupported, "NaN is not a valid number in JSON");
  if (std::isinf(d)) {
    return fail(SBJsonErrorUnsupported, "Infinity is not a valid number in JSON");
  }
  appendChars(d, json);
  return true;
}

void SBJsonWriter::appendOpening(char bracket, std::string& json) { json.push_back(bracket); }

void SBJsonWriter::appendClosing(char bracket, bool empty, std::string& json) {
  // Lowered before indenting, so the closing bracket lines up with its container's own level.
  --depth;
  // Empty containers are written as [] or {} with no line break inside.
  if (humanReadable && !empty) appendIndent(json);
  json.push_back(bracket);
}

void SBJsonWriter::appendSeparator(bool first, std::string& json) {
  // In readable mode, [1,2] becomes "[", then "\n  1,", then "\n  2", then "\n]".
  if (!first) json.push_back(',');
  if (humanReadable) appendIndent(json);
}

bool SBJsonWriter::appendArray(const Value::Array& array, std::string& json) {
  // The depth is raised before the check: with a maxDepth of 2, a third nested array fails.
  if (++depth > effectiveMaxDepth()) return fail(SBJsonErrorDepth, "Nested too deep");
  appendOpening('[', json);
  // Plain pointers: iterator objects would each take a guarded stack slot in sanitizer builds.
  const Value* const elements = array.data();
  const std::size_t count = array.size();
  for (std::size_t i = 0; i < count; ++i) {
    appendSeparator(i == 0, json);
    if (!appendValue(elements[i], json)) return false;
  }
  appendClosing(']', count == 0, json);
  return true;
}

bool SBJsonWriter::appendDictionary(const Value::Dictionary& dictionary, std::string& json) {
  if (++depth > effectiveMaxDepth()) return fail(SBJsonErrorDepth, "Nested too deep");
  appendOpening('{', json);
  if (!(sortKeys ? appendSortedPairs(dictionary, json) : appendPairs(dictionary, json))) {
    return false;
  }
  appendClosing('}', dictionary.empty(), json);
  return true;
}

bool SBJsonWriter::appendPairs(const Value::Dictionary& dictionary, std::string& json) {
  const std::size_t count = dictionary.size();
  // The count check keeps begin() of an empty dictionary from being dereferenced. The pairs are
  // then read by index from the first entry.
  const Value::Dictionary::Entry* const pairs = count ? &*dictionary.begin() : nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    if (!appendPair(pairs[i], i == 0, json)) return false;
  }
  return true;
}

std::vector<const Value::Dictionary::Entry*> SBJsonWriter::sortedPairs(
    const Value::Dictionary& dictionary) {
  std::vector<const Value::Dictionary::Entry*> pairs;
  pairs.reserve(dictionary.size());
  // Sorts pointers to the entries rather than copies of them; the dictionary outlives the vector
  // within appendSortedPairs.
  for (const auto& pair : dictionary) pairs.push_back(&pair);
  std::sort(pairs.begin(), pairs.end(),
            [](const auto* a, const auto* b) { return a->key < b->key; });
  return pairs;
}

bool SBJsonWriter::appendSortedPairs(const Value::Dictionary& dictionary, std::string& json) {
  const std::vector<const Value::Dictionary::Entry*> pairs = sortedPairs(dictionary);
  const Value::Dictionary::Entry* const* const sorted = pairs.data();
  const std::size_t count = pairs.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (!appendPair(*sorted[i], i == 0, json)) return false;
  }
  return true;
}

bool SBJsonWriter::appendPair(const Value::Dictionary::Entry& pair, bool first, std::string& json) {
  appendSeparator(first, json);
  appendString(pair.key, json);
  json.append(humanReadable ? " : " : ":");
  // Each enclosing pair adds its own error. For {"a":{"b":NaN}} the trace holds the NaN error,
  // then key b, then key a, so the last error names the outermost key.
  if (!appendValue(pair.value, json)) return failForKey(pair.key);
  return true;
}

void SBJsonWriter::appendString(std::string_view text, std::string& json) {
  json.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  // run marks the start of the bytes already scanned but not yet copied.
  const char* run = p;
  for (;;) {
    p = skipUnescapedBytes(p, end);
    json.append(run, p);
    if (p == end) break;
    // p steps past the byte being escaped, before the switch writes its escape.
    const auto b = static_cast<unsigned char>(*p++);
    switch (b) {
      case '\b':
        json.append("\\b");
        break;
      case '\t':
        json.append("\\t");
        break;
      case '\n':
        json.append("\\n");
        break;
      case '\f':
        json.append("\\f");
        break;
      case '\r':
        json.append("\\r");
        break;
      case '"':
        json.append("\\\"");
        break;
      case '\\':
        json.append("\\\\");
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escape[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        json.append(escape, 6);
      }
    }
    // The next unescaped run starts right after the escaped byte.
    run = p;
  }
  json.push_back('"');
}

}  // namespace lumra
