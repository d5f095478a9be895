/*
 * Parses the text of a localized-strings table into a key-to-value map in one forward pass.
 * NSStringsTableParse builds a StringsTableReader over the text, and its read() walks entries of a
 * token, an optional "=" and a second token, then ";", skipping space and comments between each
 * piece. The reader holds only a view of the text and a position. Any malformed entry makes the
 * whole parse give nullopt rather than a partial table.
 */
#include "platform/Foundation/NSStringsTable.h"

#include <cctype>
#include <cstdint>

namespace lumra {

namespace {

class StringsTableReader {
 public:
  explicit StringsTableReader(std::string_view text) : text_(text) {
    // Starting at 3 skips the UTF-8 byte-order mark, so it is not read as part of the first key.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  std::optional<std::map<std::string, std::string>> read() {
    std::map<std::string, std::string> table;
    // The comma expression skips space and comments before each entry, so a table that ends in a
    // comment or whitespace ends cleanly; an empty text gives an empty map.
    while (skipSpaceAndComments(), pos_ < text_.size()) {
      auto key = token();
      if (!key) return std::nullopt;
      skipSpaceAndComments();
      std::string value = *key;  // "key"; alone maps the key to itself
      if (peek() == '=') {
        ++pos_;
        skipSpaceAndComments();
        auto read = token();
        if (!read) return std::nullopt;
        value = std::move(*read);
        skipSpaceAndComments();
      }
      if (peek() != ';') return std::nullopt;
      ++pos_;
      // A key seen again replaces its earlier value, so the last entry wins.
      table[std::move(*key)] = std::move(value);
    }
    return table;
  }

 private:
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  void skipSpaceAndComments() {
    while (pos_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "/*") {
        std::size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else if (text_.substr(pos_, 2) == "//") {
        std::size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else {
        return;
      }
    }
  }

  std::optional<std::string> token() {
    if (peek() == '"') return quoted();
    std::string out;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_' ||
            text_[pos_] == '.' || text_[pos_] == '-')) {
      out += text_[pos_++];
    }
    // An empty token means the next character can start no key or value, such as a stray "=" or
    // ";", and that fails the parse.
    if (out.empty()) return std::nullopt;
    return out;
  }

  std::optional<std::string> quoted() {
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      char e = text_[pos_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'U':
        case 'u': {
          if (pos_ + 4 > text_.size()) return std::nullopt;
          std::uint32_t code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return std::nullopt;
            code = code * 16 + static_cast<std::uint32_t>(
                                   std::isdigit(static_cast<unsigned char>(h))
                                       ? h - '0'
                                       : std::tolower(static_cast<unsigned char>(h)) - 'a' + 10);
          }
          appendUTF8(out, code);
          break;
        }
        default:
          out += e;
          break;
      }
    }
    // Reached only when the text ends before the closing quote.
    return std::nullopt;
  }

  // Four hex digits give at most 0xFFFF, so one to three UTF-8 bytes are enough for any value
  // passed here.
  static void appendUTF8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::map<std::string, std::string>> NSStringsTableParse(std::string_view text) {
  return StringsTableReader(text).read();
}

}  // namespace lumra
