/*
 * Encodes a Value as JSON by recursive descent through EncodeState, which appends to one output
 * string and keeps the first error message. serializeObject checks the top-level encode options,
 * then writes a top-level string directly (optionally without quotes) and anything else through
 * appendValue. appendValue dispatches by type to the string, array, dictionary and
 * unsupported-value writers, passing a nesting depth that is used only for pretty-printed
 * indentation. On any failure the output is dropped and the recorded message becomes the error.
 */
#include "core/YaxoMurmo/JKSerializer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/YaxoMurmo/JKUTF8.h"
#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

constexpr const char* kErrorDomain = "JKErrorDomain";
// This only reserves the output's starting size; the string still grows past it.
constexpr std::size_t kOutputBufferBytes = 4096;

// The platform class a value stands for, as messages name it.
const char* className(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return "NSNull";
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Double:
      return "NSNumber";
    case Value::Type::String:
      return "NSString";
    case Value::Type::Data:
      return "NSData";
    case Value::Type::Date:
      return "NSDate";
    case Value::Type::Array:
      return "NSArray";
    case Value::Type::Dictionary:
      return "NSDictionary";
  }
  return "NSObject";
}

// Only data and dates lack a JSON form; a formatter's answer is checked against this before it is
// written.
bool hasJSONForm(const Value& value) { return !value.isData() && !value.isDate(); }

class EncodeState {
 public:
  EncodeState(JKSerializeOptionFlags options, const JKSerializer::UnsupportedClassFormatter& f)
      : options_(options), formatter_(f) {
    out_.reserve(kOutputBufferBytes);
  }

  std::string& output() { return out_; }
  const std::string& message() const { return message_; }

  // Records the first error; always answers false.
  bool fail(std::string message) {
    // As the recursion unwinds, later failures keep the first, innermost message.
    if (message_.empty()) message_ = std::move(message);
    return false;
  }

  bool appendValue(const Value& value, std::size_t depth);
  bool appendString(std::string_view text, bool quotes);

 private:
  bool appendArray(const Value::Array& array, std::size_t depth);
  bool appendDictionary(const Value::Dictionary& dictionary, std::size_t depth);
  bool appendUnsupported(const Value& value, std::size_t depth);
  void appendIndent(std::size_t depth) {
    out_ += '\n';
    // At depth 1 this writes a newline and then two spaces.
    out_.append(2 * depth, ' ');
  }
  // "\u" and four lower-case hex digits of a UTF-16 code unit.
  void appendEscape(char32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out_ += kHex[(unit >> shift) & 0xF];
  }
  template <typename T>
  void appendNumber(T number) {
    char buffer[32];
    // 32 bytes hold any 64-bit integer (at most 20 digits and a sign), so to_chars cannot run out
    // of room and ptr marks the end of the digits.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    out_.append(buffer, end);
  }

  const JKSerializeOptionFlags options_;
  const JKSerializer::UnsupportedClassFormatter& formatter_;
  std::string out_;
  std::string message_;
};

bool EncodeState::appendValue(const Value& value, std::size_t depth) {
  switch (value.type()) {
    case Value::Type::Null:
      out_ += "null";
      return true;
    case Value::Type::Bool:
      out_ += value.boolValue() ? "true" : "false";
      return true;
    case Value::Type::Integer:
      // Unsigned values go through uint64 so that those above INT64_MAX keep their digits instead
      // of turning negative.
      if (value.isUnsigned()) {
        appendNumber(value.uint64Value());
      } else {
        appendNumber(value.int64Value());
      }
      return true;
    case Value::Type::Double: {
      const double d = value.doubleValue();
      if (!std::isfinite(d)) {
        return fail(
            "Floating point values must be finite.  JSON does not support NaN or Infinity.");
      }
      char buffer[32];
      // General format with precision 17 matches "%.17g": 0.1 is written as 0.10000000000000001,
      // which is enough digits to read back the same double.
      const auto end =
          std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 17).ptr;
      out_.append(buffer, end);
      return true;
    }
    case Value::Type::String:
      return appendString(*value.string(), true);
    case Value::Type::Array:
      return appendArray(*value.array(), depth);
    case Value::Type::Dictionary:
      return appendDictionary(*value.dictionary(), depth);
    case Value::Type::Data:
    case Value::Type::Date:
      return appendUnsupported(value, depth);
  }
  return false;
}

bool EncodeState::appendUnsupported(const Value& value, std::size_t depth) {
  // Without a formatter, data or a date fails with its class, as in "Unable to serialize object
  // class NSDate."
  if (!formatter_)
    return fail(std::string("Unable to serialize object class ") + className(value) + ".");
  const Value replacement = formatter_(value);
  // The replacement is not passed back through the formatter, so a formatter that answers with
  // data or a date cannot recurse; it fails, naming both classes.
  if (!hasJSONForm(replacement)) {
    return fail(std::string("Unable to serialize object class ") + className(replacement) +
                " that was returned by the unsupported class formatter.  Original object class "
                "was " +
                className(value) + ".");
  }
  // The replacement is written at the depth of the value it stands for.
  return appendValue(replacement, depth);
}

bool EncodeState::appendArray(const Value::Array& array, std::size_t depth) {
  const bool pretty = options_ & JKSerializer::PrettyPrint;
  out_ += '[';
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i > 0) out_ += ',';
    // Pretty output puts each element on its own line one level deeper and brings the closing
    // bracket back to the current level: [1,2] at depth 0 becomes "[\n  1,\n  2\n]", and an empty
    // array stays "[]".
    if (pretty) appendIndent(depth + 1);
    // A failing element stops the array at once; serializeObject discards the partial output.
    if (!appendValue(array[i], depth + 1)) return false;
  }
  if (pretty && !array.empty()) appendIndent(depth);
  out_ += ']';
  return true;
}

bool EncodeState::appendDictionary(const Value::Dictionary& dictionary, std::size_t depth) {
  const bool pretty = options_ & JKSerializer::PrettyPrint;
  // The pointers keep the dictionary's own order for compact output and are reordered only when
  // pretty-printing.
  std::vector<const Value::Dictionary::Entry*> entries;
  entries.reserve(dictionary.size());
  for (const auto& entry : dictionary) entries.push_back(&entry);
  if (pretty) {
    // The platform compares strings by UTF-16 code units; a key that is not UTF-8 fails below.
    std::vector<std::pair<std::u16string, const Value::Dictionary::Entry*>> sorted;
    sorted.reserve(entries.size());
    for (const auto* entry : entries) {
      sorted.emplace_back(UTF16FromUTF8(entry->key).value_or(std::u16string()), entry);
    }
    // stable_sort keeps keys that compare equal, such as two that both became empty, in their
    // original order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The sorted order is written back into entries so that one loop serves both modes.
    for (std::size_t i = 0; i < sorted.size(); ++i) entries[i] = sorted[i].second;
  }
  out_ += '{';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out_ += ',';
    if (pretty) appendIndent(depth + 1);
    if (!appendString(entries[i]->key, true)) return false;
    out_ += pretty ? ": " : ":";
    if (!appendValue(entries[i]->value, depth + 1)) return false;
  }
  if (pretty && !entries.empty()) appendIndent(depth);
  out_ += '}';
  return true;
}

bool EncodeState::appendString(std::string_view text, bool quotes) {
  if (quotes) out_ += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    // Bytes from 0x80 up begin a multi-byte sequence. DecodeCharacter advances i past the
    // sequence, so the continue skips the ++i at the bottom of the loop.
    if (c >= 0x80) {
      const std::size_t start = i;
      const std::optional<char32_t> cp = JKUTF8::DecodeCharacter(text, i);
      if (!cp) return fail("Error converting UTF8.");
      if (!(options_ & JKSerializer::EscapeUnicode)) {
        // Without EscapeUnicode the original bytes are copied as they were, not re-encoded.
        out_.append(text.substr(start, i - start));
      } else if (*cp < 0x10000) {
        appendEscape(*cp);
      } else {
        appendEscape(0xD800 + ((*cp - 0x10000) >> 10));
        appendEscape(0xDC00 + ((*cp - 0x10000) & 0x3FF));
      }
      continue;
    }
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '/':
        out_ += (options_ & JKSerializer::EscapeForwardSlashes) ? "\\/" : "/";
        break;
      default:
        if (c < 0x20) {
          appendEscape(c);
        } else {
          out_ += static_cast<char>(c);
        }
    }
    ++i;
  }
  if (quotes) out_ += '"';
  return true;
}

}  // namespace

std::optional<Value> JKSerializer::serializeObject(const Value& object,
                                                   JKSerializeOptionFlags options,
                                                   JKEncodeOptionType encodeOption,
                                                   const UnsupportedClassFormatter& formatter,
                                                   Error* error) {
  EncodeState state(options, formatter);
  bool written;
  // The collection-only check runs before the string-only one, so with both flags set a string
  // fails as not being a collection.
  if ((encodeOption & EncodeCollectionOnly) && !object.isArray() && !object.isDictionary()) {
    written = state.fail(std::string("Unable to serialize object class ") + className(object) +
                         ", expected a NSArray or NSDictionary.");
  } else if ((encodeOption & EncodeStringOnly) && !object.isString()) {
    written = state.fail(std::string("Unable to serialize object class ") + className(object) +
                         ", expected a NSString.");
  } else if (object.isString()) {
    // A top-level string goes straight to appendString so that EncodeWithoutQuotes can drop its
    // quotes; nested strings always keep theirs.
    written = state.appendString(*object.string(), !(encodeOption & EncodeWithoutQuotes));
  } else {
    written = state.appendValue(object, 0);
  }
  if (written) {
    // EncodeAsData wins when both output flags are set. With neither flag, a successful write
    // still fails with "Unknown encode as type."
    if (encodeOption & EncodeAsData) return Value(DataFromString(state.output()));
    if (encodeOption & EncodeAsString) return Value(std::move(state.output()));
    state.fail("Unknown encode as type.");
  }
  SetError(error, Error::withDescription(kErrorDomain, -1, state.message()));
  return std::nullopt;
}

}  // namespace lumra
