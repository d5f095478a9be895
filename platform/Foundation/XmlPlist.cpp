// The XML form of property lists, read in one pass into Value and written from it in the layout
// the property-list library writes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/Foundation/CivilDate.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/PlistValue.h"

namespace lumra {

namespace {

// Only these four characters count as white space in this reader; any other control character is
// treated as content.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Drops white space from both ends only, so " 12 " reads as 12, while "1 2" keeps its inner blank
// and then fails the scalar readers.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Reads an optional sign and then decimal digits that must fill the whole trimmed text, so "12abc"
// and "+-5" both give nothing.
std::optional<Value> integerOf(std::string_view s) {
  s = trimmed(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  // from_chars on an unsigned type takes no sign of its own and reports out of range above
  // 18446744073709551615, which ends up here as nothing.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    // A negative number may reach 2^63, the magnitude of the lowest int64; 0 - magnitude wraps in
    // unsigned arithmetic, and the cast turns 2^63 into -9223372036854775808.
    if (magnitude > std::uint64_t{1} << 63) return std::nullopt;
    return Value(static_cast<long long>(0 - magnitude));
  }
  // Values between int64 max and uint64 max are kept unsigned, so the writer prints them back with
  // uint64Value.
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Value(static_cast<unsigned long long>(magnitude));
  }
  return Value(static_cast<long long>(magnitude));
}

std::optional<Value> realOf(std::string_view s) {
  s = trimmed(s);
  // The exact spellings are matched before from_chars, because from_chars takes no leading '+' and
  // the writer spells infinity "+infinity".
  if (s == "nan") return Value(std::numeric_limits<double>::quiet_NaN());
  for (std::string_view infinity : {"inf", "+inf", "infinity", "+infinity"}) {
    if (s == infinity) return Value(std::numeric_limits<double>::infinity());
  }
  if (s == "-inf" || s == "-infinity") return Value(-std::numeric_limits<double>::infinity());
  // One '+' is dropped for from_chars; "+-1" still fails, and a number too large for a double,
  // such as "1e400", is reported out of range and refused.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return Value(d);
}

// YYYY-MM-DDTHH:MM:SSZ, in whole seconds.
std::optional<Value> dateOf(std::string_view s) {
  // The text must be exactly 20 characters, so fractional seconds and offsets other than Z are
  // refused.
  s = trimmed(s);
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z') {
    return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t len, unsigned* out) {
    // Each field must be all digits; from_chars into unsigned refuses a sign, so "-1" in any field
    // fails.
    auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + len, *out);
    return ec == std::errc() && end == s.data() + at + len;
  };
  unsigned year, month, day, hour, minute, second;
  if (!number(0, 4, &year) || !number(5, 2, &month) || !number(8, 2, &day) ||
      !number(11, 2, &hour) || !number(14, 2, &minute) || !number(17, 2, &second)) {
    return std::nullopt;
  }
  // A second of 60 passes this check and, through the sum below, lands on second 0 of the next
  // minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  // Whole days since 1970 times 86400 plus the time of day; the range check takes seconds since
  // 2001, hence the subtraction of the offset.
  double since1970 = static_cast<double>(DaysFromCivil(year, month, day)) * 86400.0 +
                     hour * 3600.0 + minute * 60.0 + second;
  if (!IsPlistDateInRange(since1970 - Date::kReferenceDateOffset)) return std::nullopt;
  // Built from seconds since 1970, so sinceReferenceRemainder stays zero.
  return Value(Date{since1970});
}

// Standard Base64 with line breaks and blanks anywhere; nothing for any other character.
std::optional<Data> base64Of(std::string_view s) {
  Data out;
  out.reserve(s.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  // Once a '=' has been seen, any later alphabet character fails, while further '=' and white
  // space still pass.
  bool padded = false;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '=') {
      padded = true;
      continue;
    } else if (isSpace(c)) {
      continue;
    } else {
      return std::nullopt;
    }
    if (padded) return std::nullopt;
    // Six bits enter per character; whenever 8 or more are held, the top 8 of them become a byte.
    // For "TWE=": after T and W, 1238 >> 4 gives 77; after E, 79236 >> 2 keeps 97 in its low byte,
    // giving the two bytes 77 and 97.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      // The cast keeps only the low 8 bits, so the older bits left in bits never reach a byte;
      // fewer than 8 bits left at the end are dropped.
      out.push_back(static_cast<std::uint8_t>(bits >> held));
    }
  }
  return out;
}

// Recursive descent over one view of the whole text with a single cursor, pos_; each failure
// returns through fail or refuse, and ReadXmlPlist reads the reason back with why().
class XmlReader : public PlistFailure {
 public:
  XmlReader(std::string_view text, const NSPropertyListReadLimits& limits)
      : s_(text), limits_(limits), budget_(limits) {}

  std::optional<Value> run() {
    // A three-byte mark at the very start is passed over; anywhere else it would be content.
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    if (!skipMisc()) return std::nullopt;
    Tag tag;
    if (!readTag(&tag) || tag.closing) return fail("not a property list");
    std::optional<Value> value;
    // The plist wrapper is optional: a bare value at the top is read as well. Inside the wrapper
    // exactly one value is read, and "<plist/>" or "<plist></plist>" fails as empty.
    if (tag.name == "plist") {
      if (tag.selfClosing || !skipMisc() || !readTag(&tag)) return fail("empty property list");
      if (tag.closing) return fail("empty property list");
      value = readValue(tag, 0);
      if (!value || !skipMisc()) return std::nullopt;
      if (!readTag(&tag) || !tag.closing || tag.name != "plist") return fail("unbalanced tags");
    } else {
      value = readValue(tag, 0);
      if (!value) return std::nullopt;
    }
    if (!skipMisc()) return std::nullopt;
    // Anything left after the value other than the markup skipMisc passes over, such as a second
    // value, fails.
    if (pos_ != s_.size()) return fail("content after the property list");
    return value;
  }

 private:
  struct Tag {
    std::string_view name;
    bool closing = false;
    bool selfClosing = false;
  };

  // Called once for each value read, with the bytes it carries: the text size for strings and
  // keys, the decoded size for data, 0 for the rest.
  bool spend(std::uint64_t bytes) { return budget_.spend(bytes) || refuse(budget_.why()); }

  // Skips blanks, comments, processing instructions and a document type, which may hold
  // declarations in brackets (read as markup to skip: entities are never expanded).
  bool skipMisc() {
    for (;;) {
      while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
      std::string_view rest = s_.substr(pos_);
      std::string_view end;
      if (rest.starts_with("<!--")) {
        end = "-->";
      } else if (rest.starts_with("<?")) {
        end = "?>";
      } else if (rest.starts_with("<!")) {
        // If a '[' comes before the first '>', the declaration ends at "]>" instead, so a '>'
        // inside the bracketed declarations does not end it.
        std::size_t close = rest.find_first_of("[>");
        if (close != std::string_view::npos && rest[close] == '[') {
          end = "]>";
          pos_ += close;
        } else {
          end = ">";
        }
      } else {
        // At an element's '<' or at plain text nothing is skipped; the caller decides what comes
        // next.
        return true;
      }
      std::size_t at = s_.find(end, pos_ + 2);
      if (at == std::string_view::npos) return refuse("unterminated markup");
      pos_ = at + end.size();
    }
  }

  // A start, end or empty-element tag at pos_; attributes are skipped.
  bool readTag(Tag* tag) {
    if (pos_ >= s_.size() || s_[pos_] != '<') return refuse("element expected");
    ++pos_;
    tag->closing = pos_ < s_.size() && s_[pos_] == '/';
    if (tag->closing) ++pos_;
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !isSpace(s_[pos_]) && s_[pos_] != '>' && s_[pos_] != '/') ++pos_;
    tag->name = s_.substr(start, pos_ - start);
    // A '>' or '/' inside a quoted attribute value neither ends the tag nor marks it empty.
    char quote = 0;
    for (; pos_ < s_.size(); ++pos_) {
      const char c = s_[pos_];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        // Only a start tag can be empty: "<true/>" and "<true />" both set it, since the name
        // stops at '/' or at the blank.
        tag->selfClosing = !tag->closing && s_[pos_ - 1] == '/';
        ++pos_;
        // "<>" and "</>" give an empty name and are refused.
        return !tag->name.empty() || refuse("element expected");
      }
    }
    return refuse("unterminated tag");
  }

  // The text of an element up to its end tag, entities and character sections resolved.
  std::optional<std::string> readText(const Tag& open) {
    std::string text;
    // An empty element such as "<string/>" gives "".
    if (open.selfClosing) return text;
    for (;;) {
      // Raw text up to the next '<' or '&' is copied unchanged, line breaks and '>' included.
      const std::size_t next = s_.find_first_of("<&", pos_);
      if (next == std::string_view::npos) {
        fail("unterminated element");
        return std::nullopt;
      }
      text.append(s_.substr(pos_, next - pos_));
      pos_ = next;
      std::string_view rest = s_.substr(pos_);
      if (rest[0] == '&') {
        if (!readEntity(&text)) return std::nullopt;
      } else if (rest.starts_with("<![CDATA[")) {
        std::size_t end = s_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) {
          fail("unterminated markup");
          return std::nullopt;
        }
        // A character section is copied verbatim, with no entity resolution inside it.
        text.append(s_.substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 3;
      } else if (rest.starts_with("<!--")) {
        std::size_t end = s_.find("-->", pos_ + 4);
        if (end == std::string_view::npos) {
          fail("unterminated markup");
          return std::nullopt;
        }
        pos_ = end + 3;
      } else {
        // Any other '<' must be this element's own end tag; a nested element inside a string fails
        // as unbalanced.
        Tag close;
        if (!readTag(&close)) return std::nullopt;
        if (!close.closing || close.name != open.name) {
          fail("unbalanced tags");
          return std::nullopt;
        }
        // NUL (raw or in a character section) is refused as the writers refuse it.
        if (!IsPropertyListText(text)) {
          fail("text is not UTF-8 or has NUL");
          return std::nullopt;
        }
        return text;
      }
    }
  }

  bool readEntity(std::string* text) {
    const std::size_t end = s_.find(';', pos_);
    // A name longer than 11 characters between '&' and ';' is refused.
    if (end == std::string_view::npos || end - pos_ > 12) return refuse("bad entity");
    std::string_view name = s_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, c] : kNamed) {
      if (name == entity) {
        text->push_back(c);
        return true;
      }
    }
    if (name.size() < 2 || name[0] != '#') return refuse("unknown entity");
    const bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t codePoint = 0;
    auto [at, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), codePoint, hex ? 16 : 10);
    // Empty digits as in "&#;", trailing characters, overflow, zero, values past 0x10FFFF and
    // surrogate halves are all refused, so AppendUTF8 receives only Unicode scalar values.
    if (digits.empty() || ec != std::errc() || at != digits.data() + digits.size() ||
        codePoint == 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return refuse("bad character reference");
    }
    AppendUTF8(*text, codePoint);
    return true;
  }

  // An empty element (<true/>, or <true></true>).
  bool readEmpty(const Tag& open) {
    if (open.selfClosing) return true;
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
    Tag close;
    return readTag(&close) &&
           ((close.closing && close.name == open.name) || refuse("unbalanced tags"));
  }

  std::optional<Value> readValue(const Tag& open, std::size_t depth) {
    const std::string_view name = open.name;
    if (open.closing) return fail("unbalanced tags");
    if (name == "array" || name == "dict") return readContainer(open, depth);
    if (name == "true" || name == "false") {
      // Booleans charge the budget nothing in bytes, but spend is still called once per value.
      if (!spend(0) || !readEmpty(open)) return std::nullopt;
      return Value(name == "true");
    }
    const bool isString = name == "string", isData = name == "data";
    if (!isString && !isData && name != "integer" && name != "real" && name != "date") {
      return fail("unknown element");
    }
    // The five scalar kinds all read their text first; the kind-specific reader then has to take
    // the whole trimmed text.
    std::optional<std::string> text = readText(open);
    if (!text) return std::nullopt;
    if (isString) {
      if (!spend(text->size())) return std::nullopt;
      return Value(std::move(*text));
    }
    if (isData) {
      std::optional<Data> bytes = base64Of(*text);
      if (!bytes) return fail("unreadable scalar");
      if (!spend(bytes->size())) return std::nullopt;
      return Value(std::move(*bytes));
    }
    if (!spend(0)) return std::nullopt;
    std::optional<Value> scalar = name == "integer" ? integerOf(*text)
                                  : name == "real"  ? realOf(*text)
                                                    : dateOf(*text);
    if (!scalar) return fail("unreadable scalar");
    return scalar;
  }

  std::optional<Value> readContainer(const Tag& open, std::size_t depth) {
    // depth counts the container levels above this one: a top container checks 1 against maxDepth
    // and an array inside it checks 2, so a maxDepth of 1 allows one container holding only
    // scalars.
    if (depth + 1 > limits_.maxDepth) return fail("nested too deeply");
    if (!spend(0)) return std::nullopt;
    const bool isArray = open.name == "array";
    Value::Array items;
    std::vector<Value::Dictionary::Entry> entries;
    if (!open.selfClosing) {
      for (;;) {
        Tag tag;
        if (!skipMisc() || !readTag(&tag)) return std::nullopt;
        if (tag.closing) {
          // The closing tag must name this container; "</dict>" closing an array fails.
          if (tag.name != open.name) return fail("unbalanced tags");
          break;
        }
        if (isArray) {
          std::optional<Value> item = readValue(tag, depth + 1);
          if (!item) return std::nullopt;
          items.push_back(std::move(*item));
          continue;
        }
        // Each dictionary entry is a key followed by exactly one value; a key followed by
        // "</dict>" fails, since readValue refuses a closing tag.
        if (tag.name != "key") return fail("dictionary key expected");
        std::optional<std::string> key = readText(tag);
        if (!key || !spend(key->size())) return std::nullopt;
        if (!skipMisc() || !readTag(&tag)) return std::nullopt;
        std::optional<Value> value = readValue(tag, depth + 1);
        if (!value) return std::nullopt;
        // Keys are collected in document order, repeats included, and DictionaryOfEntries receives
        // all of them.
        entries.push_back({std::move(*key), std::move(*value)});
      }
    }
    if (isArray) return Value(std::move(items));
    return Value(DictionaryOfEntries(std::move(entries)));
  }

  // A view of the caller's text, and limits_ a reference to the caller's limits: the reader must
  // not outlive either.
  std::string_view s_;
  std::size_t pos_ = 0;
  const NSPropertyListReadLimits& limits_;
  PlistBudget budget_;
};

// ---- Writing

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class XmlWriter {
 public:
  explicit XmlWriter(std::string* out) : out_(*out) {}

  // Writes one value per line, indented by depth tabs; the caller indents nothing itself.
  void write(const Value& value, std::size_t depth) {
    indent(depth);
    switch (value.type()) {
      case Value::Type::Bool:
        out_ += value.boolValue() ? "<true/>\n" : "<false/>\n";
        return;
      case Value::Type::Integer:
        out_ += "<integer>";
        // An unsigned value above int64 max is printed through uint64Value, so integerOf reads it
        // back as unsigned.
        out_ += value.isUnsigned() ? std::to_string(value.uint64Value())
                                   : std::to_string(value.int64Value());
        out_ += "</integer>\n";
        return;
      case Value::Type::Double:
        out_ += "<real>";
        // Decimal numbers also have type Double and are written through their double; their
        // literal is not written.
        real(value.doubleValue());
        out_ += "</real>\n";
        return;
      case Value::Type::String:
        element("string", *value.string());
        return;
      case Value::Type::Data:
        data(*value.data(), depth);
        return;
      case Value::Type::Date:
        // Whole seconds toward 2001, as the property-list library keeps them.
        date(std::trunc(value.date()->timeIntervalSinceReferenceDate()));
        return;
      case Value::Type::Array:
        if (value.array()->empty()) {
          out_ += "<array/>\n";
          return;
        }
        out_ += "<array>\n";
        for (const Value& item : *value.array()) write(item, depth + 1);
        indent(depth);
        out_ += "</array>\n";
        return;
      case Value::Type::Dictionary:
        if (value.dictionary()->empty()) {
          out_ += "<dict/>\n";
          return;
        }
        out_ += "<dict>\n";
        // Entries are written in insertion order, each key line one level deeper than the dict
        // tag.
        for (const auto& entry : *value.dictionary()) {
          indent(depth + 1);
          element("key", entry.key);
          write(entry.value, depth + 1);
        }
        indent(depth);
        out_ += "</dict>\n";
        return;
      case Value::Type::Null:
        return;
    }
  }

 private:
  void indent(std::size_t depth) { out_.append(depth, '\t'); }

  void element(std::string_view name, std::string_view text) {
    out_ += '<';
    out_ += name;
    out_ += '>';
    // Only '&', '<' and '>' are escaped; quotes need no escaping in element text.
    for (char c : text) {
      switch (c) {
        case '&':
          out_ += "&amp;";
          break;
        case '<':
          out_ += "&lt;";
          break;
        case '>':
          out_ += "&gt;";
          break;
        default:
          out_ += c;
      }
    }
    out_ += "</";
    out_ += name;
    out_ += ">\n";
  }

  void real(double d) {
    if (std::isnan(d)) {
      out_ += "nan";
    } else if (std::isinf(d)) {
      out_ += d > 0 ? "+infinity" : "-infinity";
    } else if (d == 0) {
      out_ += "0.0";
    } else {
      char text[32];
      // Seventeen significant digits read back as the same double, for example 0.1 is written
      // 0.10000000000000001.
      std::snprintf(text, sizeof text, "%.17g", d);
      out_ += text;
    }
  }

  // Base64 in lines indented as the element, by at most 8 tabs, that fill 76 columns counting a
  // tab as 8: 76 characters at the top, 68 one level down, 12 from 8 levels down.
  void data(const Data& bytes, std::size_t depth) {
    out_ += "<data>\n";
    const std::size_t tabs = std::min<std::size_t>(depth, 8);
    // A multiple of 3 bytes per line, so only the last line can end in a short group: 57 bytes at
    // depth 0, 51 at depth 1, 9 from depth 8.
    const std::size_t lineBytes = (76 - 8 * tabs) / 4 * 3;
    // Empty data writes no content line, only the opening and closing tags.
    for (std::size_t line = 0; line < bytes.size(); line += lineBytes) {
      indent(tabs);
      const std::size_t end = std::min(bytes.size(), line + lineBytes);
      for (std::size_t i = line; i < end; i += 3) {
        // The last group of 1 or 2 bytes is filled with zeros, and its missing characters are
        // written as '='.
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) |
                                (i + 1 < end ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (i + 2 < end ? std::uint32_t{bytes[i + 2]} : 0);
        out_ += kBase64[(n >> 18) & 63];
        out_ += kBase64[(n >> 12) & 63];
        out_ += i + 1 < end ? kBase64[(n >> 6) & 63] : '=';
        out_ += i + 2 < end ? kBase64[n & 63] : '=';
      }
      out_ += '\n';
    }
    indent(depth);
    out_ += "</data>\n";
  }

  // Whole seconds since 2001, as YYYY-MM-DDTHH:MM:SSZ.
  void date(double sinceReference) {
    const auto seconds = static_cast<std::int64_t>(sinceReference) +
                         static_cast<std::int64_t>(Date::kReferenceDateOffset);
    // Integer division truncates toward zero, so a time before 1970 borrows a day: seconds -1
    // gives days -1 and rest 86399, written 1969-12-31T23:59:59Z.
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
      rest += 86400;
      --days;
    }
    const CivilDate day = CivilFromDays(days);
    char text[64];
    std::snprintf(text, sizeof text, "<date>%04d-%02u-%02uT%02d:%02d:%02dZ</date>\n",
                  static_cast<int>(day.year), day.month, day.day, static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    out_ += text;
  }

  std::string& out_;
};

}  // namespace

std::optional<Value> ReadXmlPlist(std::string_view text, const NSPropertyListReadLimits& limits,
                                  Error* error) {
  XmlReader reader(text, limits);
  std::optional<Value> value = reader.run();
  // On failure the error is built from the reader's own reason, and the empty result is returned
  // as it is.
  if (!value) SetError(error, PlistCorruptError(reader.why()));
  return value;
}

}  // namespace lumra

namespace lumra {

std::optional<Data> WriteXmlPlist(const Value& plist, Error* error) {
  // Nothing is written unless CheckWritable accepts the whole value.
  if (!CheckWritable(plist, error)) return std::nullopt;
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
      "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
  // The value is written at depth 0, so the top element sits unindented between the fixed header
  // and the closing plist tag.
  XmlWriter(&text).write(plist, 0);
  text += "</plist>\n";
  return Data(text.begin(), text.end());
}

}  // namespace lumra
