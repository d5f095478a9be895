#include "foundation/SBJsonParser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// What each escape of one character stands for; 0 for the rest.
constexpr std::array<char, 256> makeEscapedTable() {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}
constexpr std::array<char, 256> kEscaped = makeEscapedTable();

inline unsigned char byteAt(const char* p) { return static_cast<unsigned char>(*p); }
inline bool isDigit(char ch) { return static_cast<unsigned char>(ch - '0') < 10; }

#if defined(__SSE2__)
// The stop bytes among the sixteen at p, one bit each. As signed bytes, control bytes and bytes
// of 0x80 and above alike are below 0x20.
inline unsigned stopBytesInBlock(const char* p) {
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hits = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('"')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(w, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// Skips plain string bytes; answers the first stop byte. Blocks are read only while they lie
// wholly before end (the text's terminating NUL, itself a stop byte).
inline const char* skipPlainStringBytes(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    if (const unsigned stops = stopBytesInBlock(p)) return p + std::countr_zero(stops);
    p += 16;
  }
#endif
  while (!kStringStop[byteAt(p)]) ++p;
  return p;
}

// Makes a member's value in its place, with no temporary to move from and destroy. out holds
// null, which owns nothing, so its place is reused without destroying it first; should making
// the value fail, out holds null again.
template <typename T>
void placeMember(Value& out, T&& part) {
  try {
    std::construct_at(&out, std::forward<T>(part));
  } catch (...) {
    std::construct_at(&out);
    throw;
  }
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

// Writes the UTF-8 form of the code point at out; answers the end of what it wrote.
char* writeUtf8(char* out, std::uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The length and three of the bytes of a key: equal keys have equal prints.
inline std::uint64_t fingerprint(std::string_view key) {
  const std::size_t n = key.size();
  if (n == 0) return 0;
  const auto* d = reinterpret_cast<const unsigned char*>(key.data());
  return (std::uint64_t{n} << 32) | (std::uint64_t{d[0]} << 16) | (std::uint64_t{d[n / 2]} << 8) |
         d[n - 1];
}

// The bit that stands for a key print in the set of prints an object has seen.
inline std::uint64_t printBit(std::uint64_t print) {
  return std::uint64_t{1} << ((print * 0x9E3779B97F4A7C15ull) >> 58);
}

// While an object has up to this many pairs, each new key is compared with the ones before it;
// a larger object looks for repeats once, when it ends.
constexpr std::size_t kLinearKeyCheck = 32;

// The room the decoding of a string keeps ahead of what it has written: a block of sixteen
// bytes, or the at most four bytes that a sequence or an escape writes.
constexpr std::size_t kDecodeRoom = 32;

// The most members a container reserves room for before it knows its size.
constexpr std::size_t kMaxSizeHint = 64;

// Reserves room for a new container's first member: as many as its last sibling had.
template <typename T>
void reserveForSiblings(std::vector<T>& members, const std::vector<std::size_t>& hints,
                        std::size_t level) {
  if (members.capacity() == 0 && level < hints.size()) members.reserve(hints[level]);
}

// Notes a finished container's size for its next sibling and gives back the room that a wrong
// guess left unused.
template <typename T>
void settleSize(std::vector<T>& members, std::vector<std::size_t>& hints, std::size_t level) {
  if (hints.size() <= level) hints.resize(level + 1);
  hints[level] = std::min(members.size(), kMaxSizeHint);
  if (members.capacity() - members.size() > members.size() / 4) members.shrink_to_fit();
}

}  // namespace

// One run over one text. The read position c only moves forward; every byte it can reach lies
// at or before the text's terminating NUL, which stops every scan.
//
// Every value is read straight into the place where it stays: an element of the vector that
// becomes its array, or the pair of the vector that becomes its dictionary. Each open container
// has its vector on a stack of its own kind; a container moves its finished vector into its
// value without touching the members. A member's place stays put while the member is read,
// since only deeper containers grow meanwhile, and they have vectors of their own.
class SBJsonParser::Scanner {
 public:
  Scanner(SBJsonParser& parser, const char* text, std::size_t length)
      : c(text),
        parser_(parser),
        arrays_(parser.arrayStack_),
        objects_(parser.objectStack_),
        end_(text + length),
        limit_(parser.effectiveMaxDepth()) {}

  // Reads one value into out, which holds null.
  bool scanValue(Value& out);
  void skipWhitespace() {
    while (kWhitespace[byteAt(c)]) ++c;
  }

  const char* c;

 private:
  using Entry = Value::Dictionary::Entry;

  bool scanArray(Value& out);
  bool scanObject(Value& out);
  // Reads a string whose opening quote is behind c. Its characters are left in text: a view of
  // the JSON text itself when the string holds no escape, else of the scratch buffer, valid
  // until the next string is read. Callers build their string from it in one step.
  bool scanString(std::string_view& text) {
#if defined(__SSE2__)
    // Most keys and many values end within sixteen bytes with nothing to look at before their
    // quote: those are read here, without a call.
    if (end_ - c >= 16) {
      if (const unsigned stops = stopBytesInBlock(c)) {
        const char* p = c + std::countr_zero(stops);
        if (*p == '"') {
          text = std::string_view(c, static_cast<std::size_t>(p - c));
          c = p + 1;
          return true;
        }
      }
    }
#endif
    return scanAnyString(text);
  }
  [[gnu::noinline]] bool scanAnyString(std::string_view& text);
  // Decode the escape whose backslash is behind c into out and move out past what they wrote.
  bool scanEscape(char*& out);
  [[gnu::noinline]] bool scanUnicodeEscape(char*& out);
  bool scanHexQuad(std::uint32_t& unit);
  bool scanNumber(Value& out);

  // Out of line, so that the recursive scanners keep small stack frames.
  [[gnu::noinline]] bool scanStringValue(Value& out);
  [[gnu::noinline]] bool scanScalar(Value& out);
  // Each open container has the vector at its level (the index answered) of its kind's stack.
  [[gnu::noinline]] std::size_t openArray();
  [[gnu::noinline]] std::size_t openObject();
  [[gnu::noinline]] Value& newElement(std::size_t level);
  [[gnu::noinline]] void finishArray(std::size_t level, Value& out);
  [[gnu::noinline]] bool scanKey(std::size_t level);
  // The place of the value of the pair being read at the level.
  [[gnu::noinline]] Value& memberValue(std::size_t level);
  // For a pair whose key print the object has seen before: when an earlier pair has the same
  // key, it takes this pair's value and this pair goes.
  [[gnu::noinline]] void keepLastOfRepeatedKey(std::size_t level);
  [[gnu::noinline]] void finishObject(std::size_t level, Value& out);
  [[gnu::noinline]] static void keepLastOfRepeatedKeys(std::vector<Entry>& entries);
  [[gnu::noinline, gnu::cold]] bool fail(long code, const char* description) {
    parser_.addErrorWithCodeDescription(code, description);
    return false;
  }
  [[gnu::noinline, gnu::cold]] bool failWithByte(long code, const char* format, unsigned char byte);
  // Fails for the key of the pair being read at the level.
  [[gnu::noinline, gnu::cold]] bool failForKey(std::size_t level);

  SBJsonParser& parser_;
  std::vector<std::vector<Value>>& arrays_;
  std::vector<std::vector<Entry>>& objects_;
  // The size of the last array and object finished at each level of their nesting: siblings
  // in a listing look alike, so a new container reserves that much.
  std::vector<std::size_t> arraySizeHints_;
  std::vector<std::size_t> objectSizeHints_;
  // A cheap summary of the key of each pair in objects_, so that looking for a repeated key
  // rarely compares text.
  std::vector<std::uint64_t> keyPrints_;
  // Where strings with escapes are decoded.
  std::string scratch_;
  const char* const end_;
  const unsigned limit_;
};

bool SBJsonParser::Scanner::scanValue(Value& out) {
  skipWhitespace();
  switch (*c) {
    case '{':
      ++c;
      return scanObject(out);
    case '[':
      ++c;
      return scanArray(out);
    case '"':
      ++c;
      return scanStringValue(out);
    default:
      return scanScalar(out);
  }
}

bool SBJsonParser::Scanner::scanScalar(Value& out) {
  switch (*c) {
    case '\0':
      return fail(SBJsonErrorEndOfInput, "Unexpected end of string");
    case 't':
      if (c[1] != 'r' || c[2] != 'u' || c[3] != 'e') {
        return fail(SBJsonErrorParse, "Expected 'true'");
      }
      c += 4;
      placeMember(out, true);
      return true;
    case 'f':
      if (c[1] != 'a' || c[2] != 'l' || c[3] != 's' || c[4] != 'e') {
        return fail(SBJsonErrorParse, "Expected 'false'");
      }
      c += 5;
      placeMember(out, false);
      return true;
    case 'n':
      if (c[1] != 'u' || c[2] != 'l' || c[3] != 'l') {
        return fail(SBJsonErrorParse, "Expected 'null'");
      }
      c += 4;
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
      return scanNumber(out);
    default:
      return fail(SBJsonErrorParse, "Unrecognised leading character");
  }
}

bool SBJsonParser::Scanner::failWithByte(long code, const char* format, unsigned char byte) {
  char description[64];
  std::snprintf(description, sizeof description, format, static_cast<unsigned>(byte));
  return fail(code, description);
}

bool SBJsonParser::Scanner::failForKey(std::size_t level) {
  parser_.addErrorWithCodeDescription(
      SBJsonErrorParse, "Object value expected for key: " + objects_[level].back().key);
  return false;
}

bool SBJsonParser::Scanner::scanStringValue(Value& out) {
  std::string_view text;
  if (!scanString(text)) return false;
  placeMember(out, text);
  return true;
}

bool SBJsonParser::Scanner::scanArray(Value& out) {
  if (++parser_.depth > limit_) return fail(SBJsonErrorDepth, "Nested too deep");
  const std::size_t level = openArray();
  for (;;) {
    skipWhitespace();
    if (*c == '\0') return fail(SBJsonErrorEndOfInput, "End of input while parsing array");
    if (*c == ']') {
      ++c;
      break;
    }
    if (!scanValue(newElement(level))) {
      return fail(SBJsonErrorParse, "Expected value while parsing array");
    }
    skipWhitespace();
    if (*c == ',') {
      ++c;
      skipWhitespace();
      if (*c == ']') return fail(SBJsonErrorTrailingComma, "Trailing comma disallowed in array");
    }
  }
  --parser_.depth;
  finishArray(level, out);
  return true;
}

std::size_t SBJsonParser::Scanner::openArray() {
  arrays_.emplace_back();
  return arrays_.size() - 1;
}

Value& SBJsonParser::Scanner::newElement(std::size_t level) {
  std::vector<Value>& elements = arrays_[level];
  reserveForSiblings(elements, arraySizeHints_, level);
  return elements.emplace_back();
}

void SBJsonParser::Scanner::finishArray(std::size_t level, Value& out) {
  std::vector<Value> elements = std::move(arrays_.back());
  arrays_.pop_back();
  settleSize(elements, arraySizeHints_, level);
  placeMember(out, std::move(elements));
}

bool SBJsonParser::Scanner::scanObject(Value& out) {
  if (++parser_.depth > limit_) return fail(SBJsonErrorDepth, "Nested too deep");
  const std::size_t level = openObject();
  // One bit per key print seen in this object: a clear bit means the key is new.
  std::uint64_t seen = 0;
  for (;;) {
    skipWhitespace();
    if (*c == '\0') return fail(SBJsonErrorEndOfInput, "End of input while parsing object");
    if (*c == '}') {
      ++c;
      break;
    }
    if (!scanKey(level)) return fail(SBJsonErrorParse, "Object key string expected");
    skipWhitespace();
    if (*c != ':') return fail(SBJsonErrorParse, "Expected ':' separating key and value");
    ++c;
    if (!scanValue(memberValue(level))) return failForKey(level);
    const std::uint64_t bit = printBit(keyPrints_.back());
    if (seen & bit) {
      keepLastOfRepeatedKey(level);
    } else {
      seen |= bit;
    }
    skipWhitespace();
    if (*c == ',') {
      ++c;
      skipWhitespace();
      if (*c == '}') return fail(SBJsonErrorTrailingComma, "Trailing comma disallowed in object");
    }
  }
  --parser_.depth;
  finishObject(level, out);
  return true;
}

std::size_t SBJsonParser::Scanner::openObject() {
  objects_.emplace_back();
  return objects_.size() - 1;
}

bool SBJsonParser::Scanner::scanKey(std::size_t level) {
  if (*c != '"') return false;
  ++c;
  std::vector<Entry>& entries = objects_[level];
  reserveForSiblings(entries, objectSizeHints_, level);
  std::string_view text;
  if (!scanString(text)) return false;
  entries.emplace_back().key.append(text);
  keyPrints_.push_back(fingerprint(text));
  return true;
}

Value& SBJsonParser::Scanner::memberValue(std::size_t level) {
  return objects_[level].back().value;
}

void SBJsonParser::Scanner::keepLastOfRepeatedKey(std::size_t level) {
  std::vector<Entry>& entries = objects_[level];
  const std::uint64_t print = keyPrints_.back();
  const std::size_t last = entries.size() - 1;
  if (last >= kLinearKeyCheck) return;
  // This object's prints are the last entries.size() ones.
  const std::uint64_t* prints = keyPrints_.data() + (keyPrints_.size() - entries.size());
  for (std::size_t i = 0; i < last; ++i) {
    if (prints[i] == print && entries[i].key == entries[last].key) {
      entries[i].value = std::move(entries[last].value);
      entries.pop_back();
      keyPrints_.pop_back();
      return;
    }
  }
}

void SBJsonParser::Scanner::keepLastOfRepeatedKeys(std::vector<Entry>& entries) {
  const std::size_t n = entries.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return entries[a].key < entries[b].key; });
  std::vector<bool> dropped(n);
  bool anyDropped = false;
  for (std::size_t a = 0; a < n;) {
    std::size_t b = a + 1;
    while (b < n && entries[order[b]].key == entries[order[a]].key) ++b;
    if (b - a > 1) {
      // The first place, the last value.
      entries[order[a]].value = std::move(entries[order[b - 1]].value);
      for (std::size_t k = a + 1; k < b; ++k) dropped[order[k]] = true;
      anyDropped = true;
    }
    a = b;
  }
  if (!anyDropped) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!dropped[i]) {
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
}

void SBJsonParser::Scanner::finishObject(std::size_t level, Value& out) {
  std::vector<Entry> entries = std::move(objects_.back());
  objects_.pop_back();
  keyPrints_.resize(keyPrints_.size() - entries.size());
  // Past kLinearKeyCheck pairs, repeats were not looked for while reading.
  if (entries.size() > kLinearKeyCheck) keepLastOfRepeatedKeys(entries);
  settleSize(entries, objectSizeHints_, level);
  placeMember(out, Value::Dictionary::fromDistinctEntries(std::move(entries)));
}

bool SBJsonParser::Scanner::scanAnyString(std::string_view& out) {
  // Most strings hold no escape: they are read in place.
  const char* p = c;
  for (;;) {
    p = skipPlainStringBytes(p, end_);
    const unsigned char b = byteAt(p);
    if (b == '"') {
      out = std::string_view(c, static_cast<std::size_t>(p - c));
      c = p + 1;
      return true;
    }
    if (b < 0x80) break;
    // Text in a script other than Latin is mostly one sequence after another.
    do {
      const std::size_t n = utf8SequenceLength(p);
      if (n == 0) {
        c = p;
        return fail(SBJsonErrorParse, "Invalid UTF-8 sequence in string");
      }
      p += n;
    } while (byteAt(p) >= 0x80);
  }
  // Otherwise they are decoded into the scratch buffer in one pass, a block at a time.
  // Decoding never writes more bytes than it reads, so the buffer is grown only while it lacks
  // room for one more block.
  const auto plain = static_cast<std::size_t>(p - c);
  if (scratch_.size() < plain + kDecodeRoom) scratch_.resize(plain + kDecodeRoom);
  char* text = scratch_.data();
  char* to = std::copy(c, p, text);
  for (;;) {
    if (static_cast<std::size_t>(scratch_.data() + scratch_.size() - to) < kDecodeRoom) {
      const auto written = static_cast<std::size_t>(to - text);
      scratch_.resize(2 * scratch_.size());
      text = scratch_.data();
      to = text + written;
    }
    // Copies a block of plain bytes, and whatever follows them in the block, then moves to the
    // first byte that needs a look.
#if defined(__SSE2__)
    if (end_ - p >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
      const unsigned stops = stopBytesInBlock(p);
      if (stops == 0) {
        p += 16;
        to += 16;
        continue;
      }
      const int plainBytes = std::countr_zero(stops);
      p += plainBytes;
      to += plainBytes;
    } else
#endif
    {
      const char* const blockEnd = p + 16;
      while (p < blockEnd && !kStringStop[byteAt(p)]) *to++ = *p++;
      if (!kStringStop[byteAt(p)]) continue;
    }
    const unsigned char b = byteAt(p);
    if (b == '"') {
      out = std::string_view(text, static_cast<std::size_t>(to - text));
      c = p + 1;
      return true;
    }
    if (b >= 0x80) {
      const std::size_t n = utf8SequenceLength(p);
      if (n == 0) {
        c = p;
        return fail(SBJsonErrorParse, "Invalid UTF-8 sequence in string");
      }
      to = std::copy(p, p + n, to);
      p += n;
      continue;
    }
    if (b != '\\') {
      c = p;
      return failWithByte(SBJsonErrorControlCharacter, "Unescaped control character '0x%x'", b);
    }
    c = p + 1;
    if (!scanEscape(to)) return false;
    if (*c == '\0') return fail(SBJsonErrorEndOfInput, "Unexpected EOF while parsing string");
    p = c;
  }
}

bool SBJsonParser::Scanner::scanEscape(char*& out) {
  const unsigned char e = byteAt(c++);
  if (const char decoded = kEscaped[e]) {
    *out++ = decoded;
    return true;
  }
  if (e == 'u') {
    return scanUnicodeEscape(out) || fail(SBJsonErrorUnicode, "Broken unicode character");
  }
  return failWithByte(SBJsonErrorEscape, "Illegal escape sequence '0x%x'", e);
}

bool SBJsonParser::Scanner::scanUnicodeEscape(char*& out) {
  std::uint32_t unit = 0;
  if (!scanHexQuad(unit)) return fail(SBJsonErrorUnicode, "Missing hex quad");
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    return fail(SBJsonErrorUnicode, "Invalid high character in surrogate pair");
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    std::uint32_t low = 0;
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
  out = writeUtf8(out, unit);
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

bool SBJsonParser::Scanner::scanNumber(Value& out) {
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
    placeMember(out, negative ? -v : v);
  } else {
    out = Value::decimal(std::string(start, p));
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

std::optional<Value> SBJsonParser::objectWithTerminatedText(const char* text, std::size_t length,
                                                            Error* error) {
  return parse(text, length, error);
}

std::optional<Value> SBJsonParser::parseValue(const char* text, std::size_t length,
                                              bool allowFragment, Error* error) {
  clearErrorTrace();
  depth = 0;
  if (!text) {
    addErrorWithCodeDescription(SBJsonErrorInputMissing, "Input was 'nil'");
    reportLastError(error);
    return std::nullopt;
  }
  Scanner scanner(*this, text, length);
  std::optional<Value> result(std::in_place);
  if (!scanner.scanValue(*result)) {
    result.reset();
  } else {
    scanner.skipWhitespace();
    if (*scanner.c != '\0') {
      addErrorWithCodeDescription(SBJsonErrorTrailingGarbage, "Garbage after JSON");
      result.reset();
    } else if (!allowFragment && !result->isArray() && !result->isDictionary()) {
      addErrorWithCodeDescription(SBJsonErrorFragment, "Valid fragment, but not JSON");
      result.reset();
    }
  }
  // What a failed run left open is dropped now rather than held until the next run.
  arrayStack_.clear();
  objectStack_.clear();
  if (!result) reportLastError(error);
  return result;
}

}  // namespace lumra
