/*
 * Turns a UTF-8 JSON document whose top level is an array or object into a Value tree, recording
 * the first error as an Error with a message, byte index and line number. Each JSONDecoder owns
 * one ParseState, which parse resets, fills and clears again, so a decoder runs one parse at a
 * time. nextToken skips whitespace and optional comments and reads one token; parseArray and
 * parseObject call it in a loop and recurse through valueForToken. Strings and numbers go through
 * a fixed-size cache, so equal tokens can share one Value, and this cache outlives parses until
 * clearCache. Open containers push their children onto shared stacks and take their own slice off
 * the top when they close.
 */
#include "core/YaxoMurmo/JSONDecoder.h"

#include <array>
#include <bit>
#include <charconv>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/YaxoMurmo/JKArray.h"
#include "core/YaxoMurmo/JKDictionary.h"
#include "core/YaxoMurmo/JKUTF8.h"

namespace lumra {

namespace {

// Domain of every Error that parse builds; the code is always -1.
constexpr const char* kDecoderErrorDomain = "JKErrorDomain";

constexpr const char* kUnexpectedToken =
    "Unexpected token, wanted '{', '}', '[', ']', ',', ':', 'true', 'false', 'null', "
    "'\"STRING\"', 'NUMBER'.";
constexpr const char* kInvalidString = "Invalid string.";
constexpr const char* kInvalidNumber = "Invalid number.";
constexpr const char* kIllegalEscape = "Illegal \\u Unicode escape sequence.";
// Inserted in place of ill-formed input, but only when ReplaceBadUnicode is set.
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

// Token kinds; a value token is a number, a string, "{", "[" or a literal.
enum class Token {
  Number = 1,
  String,
  ObjectBegin,
  ObjectEnd,
  ArrayBegin,
  ArrayEnd,
  Colon,
  Comma,
  True,
  False,
  Null
};

// parseObject checks this after the colon, because valueForToken would turn any other token, such
// as ':' or '}', into a null Value.
bool isValueToken(Token t) {
  return t == Token::Number || t == Token::String || t == Token::ObjectBegin ||
         t == Token::ArrayBegin || t == Token::True || t == Token::False || t == Token::Null;
}

// Kinds of cached values; they enter the cache hash and the probe step.
constexpr std::uint8_t kTypeString = 5;
// The kind codes are distinct and nonzero, since a CacheItem type of 0 marks an empty slot.
constexpr std::uint8_t kTypeSigned = 7;
constexpr std::uint8_t kTypeUnsigned = 11;
constexpr std::uint8_t kTypeDouble = 13;

// Hash seed for both strings and numbers. A string's hash is also handed to
// JKDictionary::fromPairs as that key's hash.
constexpr std::uint32_t kHashSeed = 1402737925u;
// Each byte multiplies by 33, adds the byte less 29 and folds in the high bits; the unsigned
// arithmetic wraps modulo 2^32.
inline std::uint32_t hashStep(std::uint32_t h, std::uint8_t c) {
  return (h * 33u + c - 29u) ^ (h >> 19);
}

// A lookup probes at most kCacheProbes of the kCacheSlots slots before it replaces one.
constexpr std::size_t kCacheSlots = 1024;
constexpr std::uint32_t kCacheProbes = 4;

// What a container expects next, and the words that name each in error messages.
constexpr unsigned kExpectValue = 1;  // a key, inside an object
// The flags are bit positions into a Labels array: value is bit 0, comma is bit 1 and close is bit
// 2. expectedMessage depends on that order.
constexpr unsigned kExpectComma = 2;
constexpr unsigned kExpectClose = 4;
using Labels = std::array<const char*, 3>;
// Used for stray '}' or ':' tokens inside an array.
constexpr Labels kArrayLabels = {"a value", "a comma", "a ']'"};
// Used when an object wanted a key and got something other than a string, comma or '}'.
constexpr Labels kObjectLabels = {"a \"STRING\"", "a comma", "a '}'"};
// Used when the token after a key's colon is not a value.
constexpr Labels kObjectValueLabels = {"a value", "a comma", "a '}'"};

// Scratch sizes a decoder keeps between parses; larger buffers are given back after a parse.
constexpr std::size_t kTokenBufferBytes = 2048;
// Capacity reserved for each of the values, keys and keyHashes stacks.
constexpr std::size_t kStackEntries = 1024;

// The format attribute lets the compiler check format arguments against the printf-style string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The first vsnprintf only measures the output. It uses a copy because it consumes the va_list
  // that the second call still needs.
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // A negative size, which means an encoding error, gives an empty string.
  std::string out(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  // Passes size + 1 so vsnprintf has room for its terminating NUL past the last character.
  if (size > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  va_end(args);
  return out;
}

// The number of bytes a UTF-8 lead byte announces (1 for bytes that lead nothing).
std::size_t announcedLength(std::uint8_t lead) {
  // For example, 0xE2 announces 3 bytes. Continuation bytes (0x80-0xBF) and 0xF8-0xFF announce 1,
  // so only that byte is replaced.
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 1;
}

// A byte as one character of a message; bytes above ASCII read as Latin-1 so that the message
// stays valid UTF-8.
std::string characterText(std::uint8_t c) {
  std::string text;
  // The byte is appended as the code point of the same number, so 0xE9 becomes a two-byte sequence
  // rather than a raw byte.
  AppendUTF8(text, c);
  return text;
}

// The C library's conversion in the "C" locale, used only to tell an overflow from an underflow.
double strtodInCLocale(const std::string& text) {
  // Created once on first use and shared by later calls. strtod_l then reads '.' as the decimal
  // point whatever locale the process has set.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(text.c_str(), nullptr, cLocale);
}

// One cache slot. A lookup compares hash, length and type first, then runs the kind-specific
// match.
struct CacheItem {
  Value object;
  std::uint32_t hash = 0;
  std::size_t length = 0;  // bytes of a string; 8 for a number
  std::uint8_t type = 0;   // 0 for an empty slot
  // Zero for strings, whose match compares the text instead.
  std::uint64_t bits = 0;  // a number's converted value
};

}  // namespace

// All state of one decoder. Between parses only options, the cache and the reserved buffer
// capacity carry over.
struct JSONDecoder::ParseState {
  // The cache starts as kCacheSlots empty slots.
  explicit ParseState(JKParseOptionFlags parseOptions)
      : options(parseOptions), cache(kCacheSlots) {}

  const JKParseOptionFlags options;

  // The input of the parse in progress.
  std::string_view text;
  // The same bytes as text, unsigned so that comparisons against values of 0x80 and above work.
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  // Where the parser stands.
  std::size_t index = 0;
  // Starts at 1 and counts only the line breaks skipped as whitespace or inside comments.
  std::size_t line = 1;
  // Number of containers now open, limited to kMaxDepth.
  std::size_t depth = 0;

  // The last token read: its kind, first byte and, for strings and numbers, its value (and a
  // string's token hash, which places it as a key).
  Token token = Token::Null;
  // expectedMessage quotes the input from here to index, and scanNumber takes the number's text
  // from here.
  std::size_t tokenStart = 0;
  Value tokenValue;
  std::uint32_t tokenHash = 0;
  // Unescaped string bytes.
  std::string tokenBuffer;

  // Values, keys and key hashes of the open containers; each container takes its own from the
  // top when it closes.
  std::vector<Value> values;
  // keys and keyHashes run in step. In each open object, keys[keyBase + k] pairs with values[base
  // + k].
  std::vector<std::string> keys;
  std::vector<std::uint32_t> keyHashes;

  // Kept across parses; only clearCache empties it.
  std::vector<CacheItem> cache;

  // Once set, later calls to fail change nothing, so an inner error is not replaced by the outer
  // "Unable to parse JSON."
  bool failed = false;
  std::string errorMessage;
  std::size_t errorIndex = 0;
  std::size_t errorLine = 0;

  std::optional<Value> parse(std::string_view input, Error* error);

  // Records the first error of the parse; always answers false.
  bool fail(std::size_t at, std::string message) {
    if (!failed) {
      failed = true;
      errorMessage = std::move(message);
      errorIndex = at;
      errorLine = line;
    }
    return false;
  }

  std::size_t lineBreakAt(std::size_t i) const;
  void skipWhitespace();
  bool nextToken();
  bool literal(std::string_view word, Token kind);
  bool scanNumber();
  bool convertNumber(std::string_view number, bool isDouble);
  bool scanString();
  bool appendCharacter(std::size_t& i);
  bool unescape(std::size_t& i);
  bool unescapeUnicode(std::size_t& i);
  bool readHex(std::size_t escape, std::uint32_t& unit);
  bool replaceOrFail(std::size_t at, const char* message);

  std::optional<Value> valueForToken();
  // One level deeper, or false with the error once the nesting is too deep.
  bool enterContainer();
  std::optional<Value> parseArray();
  std::optional<Value> parseObject();
  std::string expectedMessage(unsigned expected, const Labels& labels) const;

  Value cachedString(std::string_view string, std::uint32_t hash);
  Value cachedNumber(std::uint8_t type, std::uint64_t bits, const Value& number);
  template <typename Matches, typename Make>
  Value cached(std::uint32_t hash, std::size_t length, std::uint8_t type, std::uint64_t bits,
               const Matches& matches, const Make& make);
};

// Resets the cursor and the error flag, parses one top-level container, checks for trailing text,
// reports any error, then drops the input and trims the scratch buffers.
std::optional<Value> JSONDecoder::ParseState::parse(std::string_view input, Error* error) {
  text = input;
  bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  length = input.size();
  index = 0;
  line = 1;
  depth = 0;
  failed = false;
  // Reserving keeps the capacity from earlier parses, so a decoder that is used again usually
  // avoids reallocating.
  tokenBuffer.reserve(kTokenBufferBytes);
  values.reserve(kStackEntries);
  keys.reserve(kStackEntries);
  keyHashes.reserve(kStackEntries);

  std::optional<Value> result;
  if (length == 0) {
    fail(0, "Reached the end of the buffer.");
  } else if (nextToken()) {
    // The top level must be a container; an input such as "1" or "\"a\"" fails here.
    if (token == Token::ArrayBegin) {
      result = parseArray();
    } else if (token == Token::ObjectBegin) {
      result = parseObject();
    } else {
      fail(index, "Expected either '[' or '{'.");
    }
  }
  if (!result) {
    // fail keeps whichever error was recorded first, so this message only shows when none was.
    fail(index, "Unable to parse JSON.");
  } else {
    // Whitespace, and comments when allowed, may follow the document. Any other byte, as in "[1]
    // x", fails unless AllowTrailingText is set.
    skipWhitespace();
    if (index < length && !(options & AllowTrailingText)) {
      fail(index,
           "A valid JSON object was parsed but there were additional non-white-space characters "
           "remaining.");
      // The parsed value is discarded so that the call returns nullopt together with the error.
      result.reset();
    }
  }
  if (!result && error) {
    Error e(kDecoderErrorDomain, -1);
    e.userInfo.set(NSLocalizedDescriptionKey, errorMessage);
    // The index is stored as an unsigned 64-bit number and the line as a signed one.
    e.userInfo.set("JKAtIndexKey", Value(static_cast<std::uint64_t>(errorIndex)));
    e.userInfo.set("JKLineNumberKey", Value(static_cast<std::int64_t>(errorLine)));
    *error = std::move(e);
  }

  // Forgets the caller's buffer so that no view into it outlives the call.
  text = {};
  bytes = nullptr;
  length = 0;
  tokenValue = Value();
  values.clear();
  keys.clear();
  keyHashes.clear();
  tokenBuffer.clear();
  // Reassigning frees buffers that grew past their reserved size, so one large document does not
  // keep that memory in a decoder that is used again.
  if (tokenBuffer.capacity() > kTokenBufferBytes) tokenBuffer = std::string();
  if (values.capacity() > kStackEntries) values = std::vector<Value>();
  if (keys.capacity() > kStackEntries) keys = std::vector<std::string>();
  if (keyHashes.capacity() > kStackEntries) keyHashes = std::vector<std::uint32_t>();
  return result;
}

// ---- Tokenizer

std::size_t JSONDecoder::ParseState::lineBreakAt(std::size_t i) const {
  // Returns the byte length of a line break at i, or 0. A CRLF pair counts as one break of 2
  // bytes.
  const std::uint8_t c = bytes[i];
  if (c == '\n') return 1;
  if (c == '\r') return i + 1 < length && bytes[i + 1] == '\n' ? 2 : 1;
  if (options & UnicodeLineBreaks) {
    // With UnicodeLineBreaks set, the UTF-8 forms of U+0085 (2 bytes) and of U+2028 and U+2029 (3
    // bytes each) also end a line.
    if (c == 0xC2 && i + 1 < length && bytes[i + 1] == 0x85) return 2;
    if (c == 0xE2 && i + 2 < length && bytes[i + 1] == 0x80 &&
        (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
      return 3;
    }
  }
  return 0;
}

void JSONDecoder::ParseState::skipWhitespace() {
  while (index < length) {
    const std::uint8_t c = bytes[index];
    // Most calls stop at once, on an ASCII token byte.
    if (c > ' ' && c < 0x80 && c != '/') return;
    if (c == ' ' || c == '\t') {
      ++index;
    } else if (const std::size_t n = lineBreakAt(index)) {
      index += n;
      ++line;
    } else if (c == '/' && (options & AllowComments) && index + 1 < length &&
               bytes[index + 1] == '/') {
      // A line comment ends after its line break, which also counts a line. At the end of the
      // input the loop just stops.
      index += 2;
      while (index < length) {
        if (const std::size_t n = lineBreakAt(index)) {
          index += n;
          ++line;
          break;
        }
        ++index;
      }
    } else if (c == '/' && (options & AllowComments) && index + 1 < length &&
               bytes[index + 1] == '*') {
      // An unterminated block comment runs to the end of the input without an error; nextToken
      // then fails because no token is left.
      index += 2;
      while (index < length) {
        if (bytes[index] == '*' && index + 1 < length && bytes[index + 1] == '/') {
          index += 2;
          break;
        }
        if (const std::size_t n = lineBreakAt(index)) {
          index += n;
          ++line;
        } else {
          ++index;
        }
      }
    } else {
      // Any other byte stops the skipping: control bytes, non-break bytes of 0x80 and above, a
      // lone '/', or '/' without AllowComments. nextToken then rejects it.
      return;
    }
  }
}

// Reads the token at the cursor and sets token, tokenStart and index; strings and numbers also set
// tokenValue.
bool JSONDecoder::ParseState::nextToken() {
  skipWhitespace();
  // End of input where the grammar still needs a token.
  if (index >= length) return fail(index, kUnexpectedToken);
  tokenStart = index;
  const auto single = [this](Token kind) {
    token = kind;
    ++index;
    return true;
  };
  switch (bytes[index]) {
    case '{':
      return single(Token::ObjectBegin);
    case '}':
      return single(Token::ObjectEnd);
    case '[':
      return single(Token::ArrayBegin);
    case ']':
      return single(Token::ArrayEnd);
    case ':':
      return single(Token::Colon);
    case ',':
      return single(Token::Comma);
    case '"':
      token = Token::String;
      return scanString();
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
      token = Token::Number;
      return scanNumber();
    case 't':
      return literal("true", Token::True);
    case 'f':
      return literal("false", Token::False);
    case 'n':
      return literal("null", Token::Null);
    default:
      return fail(index, kUnexpectedToken);
  }
}

// A literal needs one more byte after it: inside a container the closing bracket follows.
bool JSONDecoder::ParseState::literal(std::string_view word, Token kind) {
  // The "<=" demands a byte after the word. The byte after it is not checked, so "trueX" matches
  // here and then fails as the next token.
  if (length - index <= word.size() || text.compare(index, word.size(), word) != 0) {
    return fail(index, kUnexpectedToken);
  }
  index += word.size();
  token = kind;
  return true;
}

// Follows the JSON number grammar. A leading 0 stands alone, so "[012]" reads 0, and then 12 fails
// as "Unexpected value."
bool JSONDecoder::ParseState::scanNumber() {
  const auto digitAt = [this](std::size_t p) {
    return p < length && bytes[p] >= '0' && bytes[p] <= '9';
  };
  std::size_t i = index;
  bool isDouble = false;
  if (bytes[i] == '-') ++i;
  if (!digitAt(i)) return fail(i, kInvalidNumber);
  if (bytes[i] == '0') {
    ++i;
  } else {
    while (digitAt(i)) ++i;
  }
  if (i < length && bytes[i] == '.') {
    isDouble = true;
    if (!digitAt(++i)) return fail(i, kInvalidNumber);
    while (digitAt(i)) ++i;
  }
  if (i < length && (bytes[i] == 'e' || bytes[i] == 'E')) {
    isDouble = true;
    ++i;
    if (i < length && (bytes[i] == '+' || bytes[i] == '-')) ++i;
    if (!digitAt(i)) return fail(i, kInvalidNumber);
    while (digitAt(i)) ++i;
  }
  // Only the byte after a number shows where it ends.
  if (i >= length) return fail(i, kInvalidNumber);
  index = i;
  const std::string_view number = text.substr(tokenStart, i - tokenStart);
  // "-0" goes the double route so that the sign survives as -0.0; as an integer it would read as
  // 0.
  return convertNumber(number, isDouble || number == "-0");
}

// Doubles are converted with from_chars; integers with a leading '-' convert to int64 and all
// others to uint64. Each successful result goes through the number cache.
bool JSONDecoder::ParseState::convertNumber(std::string_view number, bool isDouble) {
  const char* first = number.data();
  const char* last = first + number.size();
  std::from_chars_result converted;
  if (isDouble) {
    double d = 0;
    converted = std::from_chars(first, last, d);
    if (converted.ec == std::errc::result_out_of_range) {
      // A zero from strtod is reported as underflow, any other result as overflow.
      const bool underflow = strtodInCLocale(std::string(number)) == 0.0;
      return fail(index, format("The value '%s' could not be represented as a 'double' due to %s.",
                                std::string(number).c_str(), underflow ? "underflow" : "overflow"));
    }
    if (converted.ec == std::errc() && converted.ptr == last) {
      // The raw bits are the cache key, so 0.0 and -0.0 get separate entries.
      tokenValue = cachedNumber(kTypeDouble, std::bit_cast<std::uint64_t>(d), Value(d));
      return true;
    }
  } else if (number[0] == '-') {
    std::int64_t n = 0;
    converted = std::from_chars(first, last, n);
    // For example, -9223372036854775809 is below the int64 minimum.
    if (converted.ec == std::errc::result_out_of_range) {
      return fail(index,
                  format("The value '%s' exceeded the minimum value that could be represented: "
                         "%lld.",
                         std::string(number).c_str(), std::numeric_limits<long long>::min()));
    }
    if (converted.ec == std::errc() && converted.ptr == last) {
      // The cast keeps the two's-complement bit pattern, so each negative value has its own key.
      tokenValue = cachedNumber(kTypeSigned, static_cast<std::uint64_t>(n), Value(n));
      return true;
    }
  } else {
    std::uint64_t n = 0;
    converted = std::from_chars(first, last, n);
    if (converted.ec == std::errc::result_out_of_range) {
      return fail(
          index,
          format("The value '%s' exceeded the maximum value that could be represented: "
                 "%llu.",
                 std::string(number).c_str(), std::numeric_limits<unsigned long long>::max()));
    }
    if (converted.ec == std::errc() && converted.ptr == last) {
      // Only values past the signed range are unsigned numbers.
      const Value value = n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                              ? Value(static_cast<std::int64_t>(n))
                              : Value(n);
      tokenValue = cachedNumber(kTypeUnsigned, n, value);
      return true;
    }
  }
  // The text converted, but from_chars stopped before its end.
  if (converted.ec == std::errc() && converted.ptr != last) {
    return fail(index,
                "The conversion function did not consume all of the number tokens characters.");
  }
  return fail(index, kInvalidNumber);
}

// Strings without escapes or bad UTF-8 are read straight from the input, hashed as they are
// scanned; the first backslash or ill-formed sequence moves the rest to the token buffer, where
// it is decoded byte by byte and hashed once complete.
bool JSONDecoder::ParseState::scanString() {
  const std::size_t start = index + 1;
  std::size_t i = start;
  std::uint32_t hash = kHashSeed;
  for (;;) {
    // The closing quote never came.
    if (i >= length) return fail(i, kInvalidString);
    const std::uint8_t c = bytes[i];
    if (c == '"') {
      index = i + 1;
      tokenValue = cachedString(text.substr(start, i - start), hash);
      return true;
    }
    if (c == '\\') break;
    // Raw control bytes such as a tab are rejected in both paths, even though the message is built
    // for them.
    if (c < 0x20) {
      return fail(i, format("Invalid character < 0x20 found in string: 0x%2.2x.", c));
    }
    if (c < 0x80) {
      hash = hashStep(hash, c);
      ++i;
      continue;
    }
    const std::size_t first = i;
    // On failure DecodeCharacter leaves i on the bad byte, so the slow path starts exactly there.
    // On success the whole sequence is hashed.
    if (!JKUTF8::DecodeCharacter(text, i)) break;
    for (std::size_t k = first; k < i; ++k) hash = hashStep(hash, bytes[k]);
  }
  // Copies the prefix that is already checked; the loop below decodes the rest.
  tokenBuffer.assign(text.substr(start, i - start));
  for (;;) {
    if (i >= length) return fail(i, kInvalidString);
    const std::uint8_t c = bytes[i];
    if (c == '"') {
      index = i + 1;
      // The hash is recomputed over the decoded buffer, because escapes change the bytes.
      hash = kHashSeed;
      for (const char b : tokenBuffer) hash = hashStep(hash, static_cast<std::uint8_t>(b));
      tokenValue = cachedString(tokenBuffer, hash);
      return true;
    }
    if (c < 0x20) {
      return fail(i, format("Invalid character < 0x20 found in string: 0x%2.2x.", c));
    }
    if (c == '\\') {
      if (!unescape(i)) return false;
    } else if (c < 0x80) {
      tokenBuffer += static_cast<char>(c);
      ++i;
    } else if (!appendCharacter(i)) {
      return false;
    }
  }
}

// Appends the UTF-8 character at i, or U+FFFD for an ill-formed one (its lead byte and the
// continuation bytes after it, no more than the lead byte announces).
bool JSONDecoder::ParseState::appendCharacter(std::size_t& i) {
  // A bad sequence is skipped as its lead byte plus the continuation bytes that follow, capped at
  // the announced length. For example, E2 82 followed by '"' becomes one U+FFFD and i moves 2
  // bytes.
  const std::size_t start = i;
  if (JKUTF8::DecodeCharacter(text, i)) {
    tokenBuffer.append(text.substr(start, i - start));
    return true;
  }
  const std::size_t announced = announcedLength(bytes[i]);
  std::size_t n = 1;
  while (n < announced && i + n < length && (bytes[i + n] & 0xC0) == 0x80) ++n;
  // A sequence cut short by the end of the input fails even when ReplaceBadUnicode is set.
  if (n < announced && i + n == length) {
    return fail(i, "End of buffer reached while parsing UTF8 in \"\" string.");
  }
  if (!(options & ReplaceBadUnicode)) return fail(i, "Illegal UTF8 sequence found in \"\" string.");
  tokenBuffer += kReplacementCharacter;
  i += n;
  return true;
}

bool JSONDecoder::ParseState::unescape(std::size_t& i) {
  // A backslash that is the last byte of the input.
  if (i + 1 >= length) return fail(i + 1, kInvalidString);
  char plain;
  switch (bytes[i + 1]) {
    case '"':
      plain = '"';
      break;
    case '/':
      plain = '/';
      break;
    case '\\':
      plain = '\\';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      // i still points at the backslash; unescapeUnicode moves it.
      return unescapeUnicode(i);
    default:
      return fail(i + 1, "Invalid escape sequence found in \"\" string.");
  }
  tokenBuffer += plain;
  // Skips the backslash and the escape letter.
  i += 2;
  return true;
}

// The four hex digits of the "\u" escape that starts at escape.
bool JSONDecoder::ParseState::readHex(std::size_t escape, std::uint32_t& unit) {
  unit = 0;
  for (std::size_t k = escape + 2; k < escape + 6; ++k) {
    if (k >= length) return fail(k, kInvalidString);
    const std::uint8_t c = bytes[k];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return fail(k, "Unexpected character found in \\u Unicode escape sequence.  Found '" +
                         characterText(c) + "', expected [0-9a-fA-F].");
    }
    unit = unit * 16 + digit;
  }
  return true;
}

bool JSONDecoder::ParseState::replaceOrFail(std::size_t at, const char* message) {
  // Does not move i; each caller sets i itself.
  if (!(options & ReplaceBadUnicode)) return fail(at, message);
  tokenBuffer += kReplacementCharacter;
  return true;
}

// A "\u" escape at i: one code point, or a surrogate pair joined into one. Where a pair breaks
// off, U+FFFD stands for the lone half and whatever broke the pair is read again on its own, so
// a following escape keeps its meaning.
bool JSONDecoder::ParseState::unescapeUnicode(std::size_t& i) {
  std::uint32_t unit;
  if (!readHex(i, unit)) return false;
  std::size_t next = i + 6;
  char32_t cp = unit;
  // A low surrogate without a high one in front is never legal; it is replaced or rejected below.
  bool legal = !(unit >= 0xDC00 && unit <= 0xDFFF);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A high surrogate followed by the end of input, or by a backslash that is the last byte,
    // fails at length.
    if (next >= length || (bytes[next] == '\\' && next + 1 >= length)) {
      return fail(length, kInvalidString);
    }
    if (bytes[next] != '\\' || bytes[next + 1] != 'u') {
      // The error points past the backslash of a different escape, or at the plain byte that broke
      // the pair.
      const std::size_t breaker = bytes[next] == '\\' ? next + 1 : next;
      if (!replaceOrFail(breaker,
                         "Required a second \\u Unicode escape sequence following a surrogate "
                         "\\u Unicode escape sequence.")) {
        return false;
      }
      // Only the first escape is consumed, so what follows, such as "\n", is read again on its
      // own.
      i = next;
      return true;
    }
    std::uint32_t low;
    if (!readHex(next, low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) {
      if (!replaceOrFail(next + 6, kIllegalEscape)) return false;
      i = next;
      return true;
    }
    // For example, D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x10000 + 0xF400 + 0x200 =
    // 0x1F600.
    cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    next += 6;
  }
  i = next;
  if (!legal || cp == 0 || JKUTF8::IsNoncharacter(cp)) return replaceOrFail(next, kIllegalEscape);
  AppendUTF8(tokenBuffer, cp);
  return true;
}

// ---- Token cache

// Probes up to four slots; a miss takes the first empty one, else the first that did not match.
template <typename Matches, typename Make>
Value JSONDecoder::ParseState::cached(std::uint32_t hash, std::size_t length, std::uint8_t type,
                                      std::uint64_t bits, const Matches& matches,
                                      const Make& make) {
  CacheItem* place = nullptr;
  // The probe step depends on length and type. For example, a 5-byte string gives a step of 5 + 5
  // + 3 = 13, so slots hash, hash+13, hash+26 and hash+39, modulo 1024, are tried.
  const std::uint32_t step = static_cast<std::uint32_t>(length) + type + 3;
  for (std::uint32_t i = 0; i < kCacheProbes; ++i) {
    CacheItem& item = cache[(hash + i * step) % kCacheSlots];
    if (item.type == 0) {
      place = &item;
      break;
    }
    // A hit must match hash, length and kind before the kind-specific compare runs.
    if (item.hash == hash && item.length == length && item.type == type && matches(item)) {
      return item.object;
    }
    // When all four slots are taken and none match, the first slot probed is overwritten. place is
    // therefore always set below.
    if (!place) place = &item;
  }
  Value object = make();
  place->object = object;
  place->hash = hash;
  place->length = length;
  place->type = type;
  place->bits = bits;
  return object;
}

// Strings come with the token hash of their bytes.
Value JSONDecoder::ParseState::cachedString(std::string_view string, std::uint32_t hash) {
  // tokenHash is set even for the empty string, which keeps the bare seed.
  tokenHash = hash;
  // Empty strings bypass the cache, and each one gets a new Value.
  if (string.empty()) return Value(std::string());
  return cached(
      hash, string.size(), kTypeString, 0,
      [string](const CacheItem& item) { return *item.object.string() == string; },
      [string] { return Value(string); });
}

// Numbers hash the 8 bytes of their converted value, from a seed that also carries the kind
// and, for integers, the value's low 32 bits.
Value JSONDecoder::ParseState::cachedNumber(std::uint8_t type, std::uint64_t bits,
                                            const Value& number) {
  // For example, an unsigned 1 starts from seed + 11 + 1 and then hashes the 8 bytes of bits in
  // host memory order.
  std::uint32_t hash = kHashSeed + type;
  if (type != kTypeDouble) hash += static_cast<std::uint32_t>(bits);
  std::array<std::uint8_t, 8> raw;
  std::memcpy(raw.data(), &bits, raw.size());
  for (const std::uint8_t b : raw) hash = hashStep(hash, b);
  return cached(
      hash, raw.size(), type, bits, [bits](const CacheItem& item) { return item.bits == bits; },
      [&number] { return number; });
}

// ---- Containers

std::optional<Value> JSONDecoder::ParseState::valueForToken() {
  // Callers only pass value tokens, so the default case only handles Null.
  switch (token) {
    case Token::Number:
    case Token::String:
      // Moves the value out; the cache keeps its own entry.
      return std::move(tokenValue);
    case Token::ArrayBegin:
      return parseArray();
    case Token::ObjectBegin:
      return parseObject();
    case Token::True:
      return Value(true);
    case Token::False:
      return Value(false);
    default:
      return Value();
  }
}

// "Expected a value or a ']', not '}'": what the container expected, in the order value, comma,
// close, and the token it got instead.
std::string JSONDecoder::ParseState::expectedMessage(unsigned expected,
                                                     const Labels& labels) const {
  // Only these three combinations reach this function: value|close, value alone, and comma|close.
  // So names always holds one or two labels.
  std::vector<const char*> names;
  for (unsigned bit = 0; bit < labels.size(); ++bit) {
    if (expected & (1u << bit)) names.push_back(labels[bit]);
  }
  std::string message = "Expected ";
  message += names[0];
  if (names.size() > 1) {
    message += " or ";
    message += names[1];
  }
  message += ", not '";
  // Quotes the raw token. For example, in an array that expects a value or close and meets ':',
  // the message reads "Expected a value or a ']', not ':'".
  message.append(text.substr(tokenStart, index - tokenStart));
  message += "'";
  return message;
}

bool JSONDecoder::ParseState::enterContainer() {
  // Checked before the increment, so at most kMaxDepth containers are open at once.
  if (depth == kMaxDepth) {
    fail(index, format("Exceeded the maximum nesting depth of %zu.", kMaxDepth));
    return false;
  }
  ++depth;
  return true;
}

// Elements from base upward on the shared values stack belong to this array. Nested containers
// push above it and pop back before it closes.
std::optional<Value> JSONDecoder::ParseState::parseArray() {
  if (!enterContainer()) return std::nullopt;
  const std::size_t base = values.size();
  // At the start an empty array may close. After a comma only a value is allowed, so "[1,]" fails
  // with "Unexpected ']'".
  unsigned expected = kExpectValue | kExpectClose;
  for (;;) {
    if (!nextToken()) return std::nullopt;
    switch (token) {
      case Token::ArrayEnd: {
        if (!(expected & kExpectClose)) {
          fail(index, "Unexpected ']'.");
          return std::nullopt;
        }
        --depth;
        // Moves this array's elements into a Value::Array and removes them from the stack.
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(base);
        JKArray array(
            Value::Array(std::make_move_iterator(first), std::make_move_iterator(values.end())));
        values.erase(first, values.end());
        return array.takeValue();
      }
      case Token::Comma:
        // Covers a leading comma, as in "[,1]", and a doubled one, as in "[1,,2]".
        if (!(expected & kExpectComma)) {
          fail(index, "Unexpected ','.");
          return std::nullopt;
        }
        expected = kExpectValue;
        break;
      case Token::ObjectEnd:
      case Token::Colon:
        fail(index, expectedMessage(expected, kArrayLabels));
        return std::nullopt;
      // Only value tokens reach this case. A value directly after another, as in "[1 2]", fails as
      // "Unexpected value."
      default: {
        if (!(expected & kExpectValue)) {
          fail(index, "Unexpected value.");
          return std::nullopt;
        }
        std::optional<Value> value = valueForToken();
        if (!value) return std::nullopt;
        values.push_back(std::move(*value));
        expected = kExpectComma | kExpectClose;
      }
    }
  }
}

// Reads key, colon, value triples. Each pair is pushed only once its value has parsed, so
// keys.size() - keyBase equals values.size() - base when the object closes.
std::optional<Value> JSONDecoder::ParseState::parseObject() {
  if (!enterContainer()) return std::nullopt;
  const std::size_t base = values.size();
  const std::size_t keyBase = keys.size();
  unsigned expected = kExpectValue | kExpectClose;
  for (;;) {
    if (!nextToken()) return std::nullopt;
    switch (token) {
      case Token::String: {
        if (!(expected & kExpectValue)) {
          fail(index, "Unexpected string.");
          return std::nullopt;
        }
        std::string key = std::move(*tokenValue.string());
        // Saved now, because a string value read next would overwrite tokenHash.
        const std::uint32_t hash = tokenHash;
        if (!nextToken()) return std::nullopt;
        // For example, {"a" 1} fails here.
        if (token != Token::Colon) {
          fail(index, "Expected ':'.");
          return std::nullopt;
        }
        if (!nextToken()) return std::nullopt;
        if (!isValueToken(token)) {
          // The message uses the key-state flags, so {"a":} reads "Expected a value or a '}', not
          // '}'".
          fail(index, expectedMessage(expected, kObjectValueLabels));
          return std::nullopt;
        }
        std::optional<Value> value = valueForToken();
        if (!value) return std::nullopt;
        keys.push_back(std::move(key));
        keyHashes.push_back(hash);
        values.push_back(std::move(*value));
        expected = kExpectComma | kExpectClose;
        break;
      }
      case Token::ObjectEnd: {
        if (!(expected & kExpectClose)) {
          fail(index, "Unexpected '}'.");
          return std::nullopt;
        }
        --depth;
        // Builds the dictionary from this object's slices of the three stacks, then trims them
        // back to where they started.
        const std::size_t pairs = keys.size() - keyBase;
        JKDictionary dictionary = JKDictionary::fromPairs(
            std::span(keys).subspan(keyBase, pairs), std::span(keyHashes).subspan(keyBase, pairs),
            std::span(values).subspan(base, pairs));
        values.resize(base);
        keys.resize(keyBase);
        keyHashes.resize(keyBase);
        return dictionary.takeValue();
      }
      case Token::Comma:
        if (!(expected & kExpectComma)) {
          fail(index, "Unexpected ','.");
          return std::nullopt;
        }
        // After a comma only a key is allowed, so {"a":1,} fails with "Unexpected '}'".
        expected = kExpectValue;
        break;
      default:
        // For example, {1:2} reads "Expected a \"STRING\" or a '}', not '1'".
        fail(index, expectedMessage(expected, kObjectLabels));
        return std::nullopt;
    }
  }
}

// ---- JSONDecoder

JSONDecoder::JSONDecoder(JKParseOptionFlags options) {
  // Rejects any value greater than the four known flags combined.
  if (options > (AllowComments | UnicodeLineBreaks | ReplaceBadUnicode | AllowTrailingText)) {
    throw std::invalid_argument("Invalid parse options.");
  }
  // Every parse through this decoder shares this state, including its cache.
  parseState_ = std::make_unique<ParseState>(options);
}

JSONDecoder::~JSONDecoder() = default;
JSONDecoder::JSONDecoder(JSONDecoder&&) noexcept = default;
JSONDecoder& JSONDecoder::operator=(JSONDecoder&&) noexcept = default;

// Parses a view over the caller's bytes; parse drops that view before it returns.
std::optional<Value> JSONDecoder::objectWithUTF8String(std::string_view bytes, Error* error) {
  return parseState_->parse(bytes, error);
}

std::optional<Value> JSONDecoder::objectWithData(const Data& data, Error* error) {
  return objectWithUTF8String(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error);
}

// Forwards the call, so it returns the same result as objectWithUTF8String.
std::optional<Value> JSONDecoder::mutableObjectWithUTF8String(std::string_view bytes,
                                                              Error* error) {
  return objectWithUTF8String(bytes, error);
}

std::optional<Value> JSONDecoder::mutableObjectWithData(const Data& data, Error* error) {
  return objectWithData(data, error);
}

std::optional<Value> JSONDecoder::parseUTF8String(std::string_view bytes, Error* error) {
  return objectWithUTF8String(bytes, error);
}

std::optional<Value> JSONDecoder::parseJSONData(const Data& data, Error* error) {
  return objectWithData(data, error);
}

void JSONDecoder::clearCache() {
  // Marks every slot empty, so later lookups miss and build new Values.
  for (CacheItem& item : parseState_->cache) item = CacheItem();
}

}  // namespace lumra
