#include "foundation/JSON/SBJsonParser.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace lumra {

namespace {

constexpr std::array<bool, 256> makeWhitespaceTable() {
  std::array<bool, 256> t{};
  for (unsigned char ch : {' ', '\t', '\n', '\v', '\f', '\r'}) t[ch] = true;
  return t;
}
constexpr std::array<bool, 256> kWhitespace = makeWhitespaceTable();

// Bytes that end a run of plain string bytes: the quote, the backslash, control bytes (the
// terminating NUL among them) and the bytes of multi-byte UTF-8 sequences, which are validated.
constexpr std::array<bool, 256> makeStringStopTable() {
  std::array<bool, 256> t{};
  for (int i = 0; i < 0x20; ++i) t[i] = true;
  for (int i = 0x80; i < 0x100; ++i) t[i] = true;
  t['"'] = t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> kStringStop = makeStringStopTable();

inline unsigned char byteAt(const char* p) { return static_cast<unsigned char>(*p); }
inline bool isDigit(char ch) { return static_cast<unsigned char>(ch - '0') < 10; }

// Skips plain string bytes; answers the first stop byte. Eight bytes at a time while they lie
// before end (the text's terminating NUL), which is itself a stop byte.
inline const char* skipPlainStringBytes(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      std::uint64_t quote = w ^ (kOnes * '"');
      std::uint64_t backslash = w ^ (kOnes * '\\');
      // A byte's high bit ends up set for a zero byte of quote or backslash and for a byte below
      // 0x20; false hits only occur above a true hit, so the lowest one is exact.
      std::uint64_t hits =
          ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (w - kOnes * 0x20) | w;
      hits &= kHigh;
      if (hits) return p + (std::countr_zero(hits) >> 3);
      p += 8;
    }
  }
  while (!kStringStop[byteAt(p)]) ++p;
  return p;
}

inline bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at p, whose first byte is 0x80 or above; 0 when
// it is ill-formed (overlong forms, surrogates and values above U+10FFFF included). Never reads
// past a NUL byte.
inline std::size_t utf8SequenceLength(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  unsigned char b0 = p[0];
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) return isContinuation(p[1]) ? 2 : 0;
  if (b0 < 0xF0) {
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && isContinuation(p[2]) ? 3 : 0;
  }
  if (b0 < 0xF5) {
    unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && isContinuation(p[2]) && isContinuation(p[3]) ? 4 : 0;
  }
  return 0;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

// Objects up to this many pairs look for a repeated key by comparing with the keys before it;
// pairs beyond it go through the dictionary's own hashed look-up.
constexpr std::size_t kLinearKeyCheck = 32;

}  // namespace

// One run over one text. The read position c only moves forward; every byte it can reach lies
// at or before the text's terminating NUL, which stops every scan. Every value read is pushed on
// the parser's value stack; the recursive scanners keep no values in their own frames.
class SBJsonParser::Scanner {
 public:
  Scanner(SBJsonParser& parser, const char* text, std::size_t length)
      : c(text),
        parser_(parser),
        values_(parser.valueStack_),
        keys_(parser.keyStack_),
        end_(text + length),
        limit_(parser.effectiveMaxDepth()) {}

  // Reads one value and pushes it on the value stack.
  bool scanValue();
  void skipWhitespace() {
    while (kWhitespace[byteAt(c)]) ++c;
  }

  const char* c;

 private:
  bool scanArray();
  bool scanObject();
  bool scanString(std::string& out);
  bool scanEscape(std::string& out);
  bool scanUnicodeEscape(std::string& out);
  bool scanHexQuad(std::uint32_t& unit);
  bool scanNumber();

  // Out of line, so that the recursive scanners keep small stack frames.
  [[gnu::noinline]] bool scanStringValue();
  [[gnu::noinline]] bool scanScalar();
  [[gnu::noinline]] bool scanKey();
  [[gnu::noinline]] void finishArray(std::size_t base);
  [[gnu::noinline]] void keepLastOfRepeatedKey(std::size_t base, std::size_t keyBase);
  [[gnu::noinline]] void finishObject(std::size_t base, std::size_t keyBase);
  [[gnu::noinline, gnu::cold]] bool fail(long code, const char* description) {
    parser_.addErrorWithCodeDescription(code, description);
    return false;
  }
  [[gnu::noinline, gnu::cold]] bool failWithByte(long code, const char* format, unsigned char byte);
  [[gnu::noinline, gnu::cold]] bool failForKey(const std::string& key);

  SBJsonParser& parser_;
  std::vector<Value>& values_;
  std::vector<std::string>& keys_;
  const char* const end_;
  const unsigned limit_;
};

bool SBJsonParser::Scanner::scanValue() {
  skipWhitespace();
  switch (*c) {
    case '{':
      ++c;
      return scanObject();
    case '[':
      ++c;
      return scanArray();
    case '"':
      ++c;
      return scanStringValue();
    default:
      return scanScalar();
  }
}

bool SBJsonParser::Scanner::scanScalar() {
  switch (*c) {
    case '\0':
      return fail(SBJsonErrorEndOfInput, "Unexpected end of string");
    case 't':
      if (c[1] != 'r' || c[2] != 'u' || c[3] != 'e')
        return fail(SBJsonErrorParse, "Expected 'true'");
      c += 4;
      values_.emplace_back(true);
      return true;
    case 'f':
      if (c[1] != 'a' || c[2] != 'l' || c[3] != 's' || c[4] != 'e') {
        return fail(SBJsonErrorParse, "Expected 'false'");
      }
      c += 5;
      values_.emplace_back(false);
      return true;
    case 'n':
      if (c[1] != 'u' || c[2] != 'l' || c[3] != 'l')
        return fail(SBJsonErrorParse, "Expected 'null'");
      c += 4;
      values_.emplace_back();
      return true;
    case '+':
      return fail(SBJsonErrorBadNumber, "Leading + disallowed in number");
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return scanNumber();
    default:
      return fail(SBJsonErrorParse, "Unrecognised leading character");
  }
}

bool SBJsonParser::Scanner::failWithByte(long code, const char* format, unsigned char byte) {
  char description[64];
  std::snprintf(description, sizeof description, format, static_cast<unsigned>(byte));
  return fail(code, description);
}

bool SBJsonParser::Scanner::failForKey(const std::string& key) {
  parser_.addErrorWithCodeDescription(SBJsonErrorParse, "Object value expected for key: " + key);
  return false;
}

bool SBJsonParser::Scanner::scanStringValue() {
  // scanString reads no nested value, so the new string stays in place while it is filled.
  return scanString(*values_.emplace_back(std::string()).string());
}

bool SBJsonParser::Scanner::scanArray() {
  if (++parser_.depth > limit_) return fail(SBJsonErrorDepth, "Nested too deep");
  const std::size_t base = values_.size();
  for (;;) {
    skipWhitespace();
    if (*c == '\0') return fail(SBJsonErrorEndOfInput, "End of input while parsing array");
    if (*c == ']') {
      ++c;
      break;
    }
    if (!scanValue()) return fail(SBJsonErrorParse, "Expected value while parsing array");
    skipWhitespace();
    if (*c == ',') {
      ++c;
      skipWhitespace();
      if (*c == ']') return fail(SBJsonErrorTrailingComma, "Trailing comma disallowed in array");
    }
  }
  --parser_.depth;
  finishArray(base);
  return true;
}

void SBJsonParser::Scanner::finishArray(std::size_t base) {
  auto first = values_.begin() + static_cast<std::ptrdiff_t>(base);
  Value::Array array(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
  values_.erase(first, values_.end());
  values_.emplace_back(std::move(array));
}

bool SBJsonParser::Scanner::scanObject() {
  if (++parser_.depth > limit_) return fail(SBJsonErrorDepth, "Nested too deep");
  const std::size_t base = values_.size();
  const std::size_t keyBase = keys_.size();
  for (;;) {
    skipWhitespace();
    if (*c == '\0') return fail(SBJsonErrorEndOfInput, "End of input while parsing object");
    if (*c == '}') {
      ++c;
      break;
    }
    if (!scanKey()) return fail(SBJsonErrorParse, "Object key string expected");
    skipWhitespace();
    if (*c != ':') return fail(SBJsonErrorParse, "Expected ':' separating key and value");
    ++c;
    // Nested objects push their keys above this one, so remember where it is.
    const std::size_t key = keys_.size() - 1;
    if (!scanValue()) return failForKey(keys_[key]);
    if (keys_.size() - keyBase <= kLinearKeyCheck) keepLastOfRepeatedKey(base, keyBase);
    skipWhitespace();
    if (*c == ',') {
      ++c;
      skipWhitespace();
      if (*c == '}') return fail(SBJsonErrorTrailingComma, "Trailing comma disallowed in object");
    }
  }
  --parser_.depth;
  finishObject(base, keyBase);
  return true;
}

bool SBJsonParser::Scanner::scanKey() {
  if (*c != '"') return false;
  ++c;
  return scanString(keys_.emplace_back());
}

void SBJsonParser::Scanner::keepLastOfRepeatedKey(std::size_t base, std::size_t keyBase) {
  const std::size_t last = keys_.size() - 1;
  const std::string& key = keys_[last];
  for (std::size_t i = keyBase; i < last; ++i) {
    if (keys_[i] == key) {
      values_[base + (i - keyBase)] = std::move(values_.back());
      values_.pop_back();
      keys_.pop_back();
      return;
    }
  }
}

void SBJsonParser::Scanner::finishObject(std::size_t base, std::size_t keyBase) {
  const std::size_t count = keys_.size() - keyBase;
  Value::Dictionary dictionary;
  dictionary.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string& key = keys_[keyBase + i];
    Value& value = values_[base + i];
    // The first kLinearKeyCheck keys are known to be distinct; later ones may repeat any key.
    if (i < kLinearKeyCheck) {
      dictionary.appendNew(std::move(key), std::move(value));
    } else {
      dictionary.set(std::move(key), std::move(value));
    }
  }
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(keyBase), keys_.end());
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(base), values_.end());
  values_.emplace_back(std::move(dictionary));
}

bool SBJsonParser::Scanner::scanString(std::string& out) {
  const char* p = c;
  const char* run = p;
  for (;;) {
    p = skipPlainStringBytes(p, end_);
    const unsigned char b = byteAt(p);
    if (b == '"') {
      out.append(run, p);
      c = p + 1;
      return true;
    }
    if (b >= 0x80) {
      std::size_t n = utf8SequenceLength(p);
      if (n == 0) {
        c = p;
        return fail(SBJsonErrorParse, "Invalid UTF-8 sequence in string");
      }
      p += n;
      continue;
    }
    if (b == '\\') {
      out.append(run, p);
      c = p + 1;
      if (!scanEscape(out)) return false;
      if (*c == '\0') return fail(SBJsonErrorEndOfInput, "Unexpected EOF while parsing string");
      p = run = c;
      continue;
    }
    c = p;
    return failWithByte(SBJsonErrorControlCharacter, "Unescaped control character '0x%x'", b);
  }
}

bool SBJsonParser::Scanner::scanEscape(std::string& out) {
  const unsigned char e = byteAt(c++);
  switch (e) {
    case '"':
    case '\\':
    case '/':
      out.push_back(static_cast<char>(e));
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      return scanUnicodeEscape(out) || fail(SBJsonErrorUnicode, "Broken unicode character");
    default:
      return failWithByte(SBJsonErrorEscape, "Illegal escape sequence '0x%x'", e);
  }
}

bool SBJsonParser::Scanner::scanUnicodeEscape(std::string& out) {
  std::uint32_t unit;
  if (!scanHexQuad(unit)) return fail(SBJsonErrorUnicode, "Missing hex quad");
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    return fail(SBJsonErrorUnicode, "Invalid high character in surrogate pair");
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    std::uint32_t low;
    if (c[0] != '\\' || c[1] != 'u') {
      return fail(SBJsonErrorUnicode, "Missing low character in surrogate pair");
    }
    c += 2;
    if (!scanHexQuad(low)) {
      return fail(SBJsonErrorUnicode, "Missing low character in surrogate pair");
    }
    if (low < 0xDC00 || low > 0xDFFF) return fail(SBJsonErrorUnicode, "Invalid low surrogate char");
    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  appendUtf8(out, unit);
  return true;
}

bool SBJsonParser::Scanner::scanHexQuad(std::uint32_t& unit) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned char h = byteAt(c);
    std::uint32_t digit;
    if (h >= '0' && h <= '9') {
      digit = h - '0';
    } else if (h >= 'a' && h <= 'f') {
      digit = h - 'a' + 10;
    } else if (h >= 'A' && h <= 'F') {
      digit = h - 'A' + 10;
    } else {
      return fail(SBJsonErrorUnicode, "Missing hex digit in quad");
    }
    value = value * 16 + digit;
    ++c;
  }
  unit = value;
  return true;
}

bool SBJsonParser::Scanner::scanNumber() {
  const char* const start = c;
  const char* p = c;
  const bool negative = *p == '-';
  if (negative) ++p;
  // Up to 19 digits fit an unsigned 64-bit accumulator; longer runs wrap (harmlessly, they
  // are overflow anyway).
  std::uint64_t magnitude = 0;
  std::size_t digits = 0;
  if (*p == '0') {
    ++p;
    digits = 1;
    if (isDigit(*p)) {
      c = p;
      return fail(SBJsonErrorBadNumber, "Leading 0 disallowed in number");
    }
  } else if (isDigit(*p)) {
    const char* first = p;
    do {
      magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    } while (isDigit(*p));
    digits = static_cast<std::size_t>(p - first);
  } else {
    c = p;
    return fail(SBJsonErrorBadNumber, "No digits after initial minus");
  }
  bool integral = true;
  if (*p == '.') {
    ++p;
    integral = false;
    if (!isDigit(*p)) {
      c = p;
      return fail(SBJsonErrorBadNumber, "No digits after decimal point");
    }
    while (isDigit(*p)) ++p;
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    integral = false;
    if (*p == '+' || *p == '-') ++p;
    if (!isDigit(*p)) {
      c = p;
      return fail(SBJsonErrorBadNumber, "No digits after exponent");
    }
    while (isDigit(*p)) ++p;
  }
  c = p;
  constexpr std::uint64_t kInt64Max = 0x7FFFFFFFFFFFFFFFull;
  if (integral && digits <= 19 && magnitude <= kInt64Max) {
    const auto v = static_cast<std::int64_t>(magnitude);
    values_.emplace_back(negative ? -v : v);
  } else {
    values_.emplace_back(Value::decimal(std::string(start, p)));
  }
  return true;
}

SBJsonParser::SBJsonParser() = default;
SBJsonParser::~SBJsonParser() = default;

std::optional<Value> SBJsonParser::objectWithString(const std::string& text, Error* error) {
  return parse(text.c_str(), text.size(), error);
}

std::optional<Value> SBJsonParser::objectWithString(const char* text, Error* error) {
  return parse(text, text ? std::strlen(text) : 0, error);
}

std::optional<Value> SBJsonParser::parse(const char* text, std::size_t length, Error* error) {
  clearErrorTrace();
  depth = 0;
  valueStack_.clear();
  keyStack_.clear();
  if (!text) {
    addErrorWithCodeDescription(SBJsonErrorInputMissing, "Input was 'nil'");
    reportLastError(error);
    return std::nullopt;
  }
  Scanner scanner(*this, text, length);
  std::optional<Value> result;
  if (scanner.scanValue()) {
    result = std::move(valueStack_.back());
    scanner.skipWhitespace();
    if (*scanner.c != '\0') {
      addErrorWithCodeDescription(SBJsonErrorTrailingGarbage, "Garbage after JSON");
      result.reset();
    } else if (!result->isArray() && !result->isDictionary()) {
      addErrorWithCodeDescription(SBJsonErrorFragment, "Valid fragment, but not JSON");
      result.reset();
    }
  }
  // What a failed run left on the stacks is dropped now rather than held until the next run.
  valueStack_.clear();
  keyStack_.clear();
  if (!result) reportLastError(error);
  return result;
}

}  // namespace lumra
