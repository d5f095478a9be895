// The JSONKit decoder against Python's json module on the same valid documents, value for value.

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/YaxoMurmo/JSONDecoder.h"
#include "platform/Foundation/NSString.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Reads hex-encoded documents, one a line, and prints for each one line of tokens walking the
// value: A<n> / O<n> for containers, K<hex> for keys, S<hex> for strings (UTF-8 bytes),
// I<n> / U<n> for integers (U past the signed 64-bit range), D<hex> for doubles (IEEE bits),
// B1 / B0 and N.
constexpr const char* kWalker = R"(import json, struct, sys
def walk(v, out):
    if isinstance(v, bool): out.append('B1' if v else 'B0')
    elif v is None: out.append('N')
    elif isinstance(v, int): out.append(('U' if v > 2**63 - 1 else 'I') + str(v))
    elif isinstance(v, float): out.append('D' + struct.pack('>d', v).hex())
    elif isinstance(v, str): out.append('S' + v.encode('utf-8').hex())
    elif isinstance(v, list):
        out.append('A%d' % len(v))
        for e in v: walk(e, out)
    else:
        out.append('O%d' % len(v))
        for k, e in v.items():
            out.append('K' + k.encode('utf-8').hex())
            walk(e, out)
for line in open(sys.argv[1]):
    out = []
    walk(json.loads(bytes.fromhex(line.strip()).decode('utf-8')), out)
    print(' '.join(out))
)";

// Lowercase, two digits per byte, high nibble first, as Python's bytes.hex() writes them, so the
// two walks compare as text: é (C3 A9) becomes "c3a9".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // The cast to uint8 keeps a negative char from indexing outside kDigits.
    out += kDigits[static_cast<std::uint8_t>(c) >> 4];
    out += kDigits[static_cast<std::uint8_t>(c) & 0xF];
  }
  return out;
}

// Emits the same token grammar as kWalker. Dictionary entries follow the decoder's iteration
// order, which must match Python's dict order for the lines to agree.
void Walk(const Value& v, std::vector<std::string>& out) {
  switch (v.type()) {
    case Value::Type::Null:
      out.push_back("N");
      break;
    case Value::Type::Bool:
      out.push_back(v.boolValue() ? "B1" : "B0");
      break;
    case Value::Type::Integer:
      // The decoder gives unsigned only past the signed 64-bit range, which lines up with Python's
      // U for values above 2^63-1.
      out.push_back(v.isUnsigned() ? "U" + std::to_string(v.uint64Value())
                                   : "I" + std::to_string(v.int64Value()));
      break;
    case Value::Type::Double: {
      // 16 hex digits plus the terminator, most significant first like struct.pack('>d'): 1.0
      // becomes 3ff0000000000000.
      char bits[17];
      std::snprintf(bits, sizeof bits, "%016llx",
                    static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v.doubleValue())));
      out.push_back(std::string("D") + bits);
      break;
    }
    case Value::Type::String:
      out.push_back("S" + Hex(*v.string()));
      break;
    case Value::Type::Array:
      out.push_back("A" + std::to_string(v.array()->size()));
      for (const Value& e : *v.array()) Walk(e, out);
      break;
    case Value::Type::Dictionary:
      out.push_back("O" + std::to_string(v.dictionary()->size()));
      for (const auto& e : *v.dictionary()) {
        out.push_back("K" + Hex(e.key));
        Walk(e.value, out);
      }
      break;
    // "?" never appears in Python's output, so any other kind fails the comparison.
    default:
      out.push_back("?");
  }
}

// Random valid documents that both parsers must read alike: no "\u0000", lone surrogates or
// noncharacters (this decoder refuses them), no bare "-0" (an integer to Python, -0.0 here) and
// no number beyond 64 bits or a double's range.
class DocumentGenerator {
 public:
  // A fixed seed makes the same documents every run.
  explicit DocumentGenerator(unsigned seed) : gen_(seed) {}

  // The top level is always a container, since the decoder refuses anything else.
  std::string document() {
    std::string out;
    space(out);
    pick(2) ? array(out, 0) : object(out, 0);
    space(out);
    return out;
  }

 private:
  // Uniform over 0 to n-1 inclusive; n must be at least 1.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen_);
  }

  // Zero to two of JSON's four whitespace characters.
  void space(std::string& out) {
    static constexpr char kSpaces[] = " \t\n\r";
    for (std::size_t n = pick(3); n > 0; --n) out += kSpaces[pick(4)];
  }

  void value(std::string& out, int depth) {
    // From depth 6 the range drops to 7 choices, so cases 7 and 8 (containers) can no longer come
    // up. That caps nesting at 7 levels, far below the decoder's 512.
    switch (pick(depth < 6 ? 9 : 7)) {
      case 0:
        out += "true";
        break;
      case 1:
        out += pick(2) ? "false" : "null";
        break;
      case 2:
      case 3:
        integer(out);
        break;
      case 4:
        number(out);
        break;
      case 5:
      case 6:
        string(out);
        break;
      case 7:
        array(out, depth + 1);
        break;
      default:
        object(out, depth + 1);
        break;
    }
  }

  void array(std::string& out, int depth) {
    out += '[';
    // Up to five elements, comma-separated, with whitespace around each.
    for (std::size_t i = 0, n = pick(6); i < n; ++i) {
      if (i) out += ',';
      space(out);
      value(out, depth);
      space(out);
    }
    out += ']';
  }

  void object(std::string& out, int depth) {
    out += '{';
    std::vector<std::string> keys;
    for (std::size_t i = 0, n = pick(6); i < n; ++i) {
      if (i) out += ',';
      space(out);
      // Now and then a key again: the last value wins, in the first key's place.
      if (!keys.empty() && pick(5) == 0) {
        // Copies the key's encoded text, escapes included, so both parsers see the very same key
        // again.
        out += keys[pick(keys.size())];
      } else {
        std::string key;
        string(key);
        keys.push_back(key);
        out += key;
      }
      space(out);
      out += ':';
      space(out);
      value(out, depth);
      space(out);
    }
    out += '}';
  }

  void integer(std::string& out) {
    // Drawn on every call, even for cases that do not use it.
    std::uint64_t u = gen_();
    switch (pick(6)) {
      case 0:
        out += std::to_string(pick(10));
        return;
      case 1:
        // Near the signed limits, and near the unsigned maximum to produce U tokens.
        out += std::to_string(std::numeric_limits<std::int64_t>::max() - pick(3));
        return;
      case 2:
        out += std::to_string(std::numeric_limits<std::int64_t>::min() + pick(3));
        return;
      case 3:
        out += std::to_string(std::numeric_limits<std::uint64_t>::max() - pick(3));
        return;
      case 4:
        // Negative from -1 down to -1000000, never "-0".
        out += "-" + std::to_string(u % 1000000 + 1);
        return;
      default:
        // A random shift spreads magnitudes over all 64 bits; a shift of 0 can pass the signed
        // range.
        out += std::to_string(u >> pick(64));
        return;
    }
  }

  void number(std::string& out) {
    // Adjacent literals join, so the last entry is a single number with a 30-digit integer part
    // and ".5". The others sit at zero's signs and the subnormal, normal and largest double
    // limits.
    static const char* kEdges[] = {"-0.0",
                                   "0e0",
                                   "-0E-5",
                                   "4.9e-324",
                                   "2.2250738585072014e-308",
                                   "1.7976931348623157e308",
                                   "1e-320",
                                   "0.1",
                                   "123456789012345678901234567890"
                                   ".5"};
    if (pick(4) == 0) {
      out += kEdges[pick(std::size(kEdges))];
      return;
    }
    out += pick(2) ? "-" : "";
    out += std::to_string(pick(1000));
    // The integer part is at most 999 and the exponent at most 299, so values stay below about
    // 1e302. The least nonzero value is 0.1e-299, so none overflow or underflow.
    const bool fraction = pick(2);
    if (fraction) out += "." + std::to_string(gen_() % 100000000);
    // Without a fraction the exponent makes it a double.
    if (!fraction || pick(2)) {
      out += pick(2) ? "e" : "E";
      out += pick(3) == 0 ? "-" : (pick(2) ? "+" : "");
      out += std::to_string(pick(300));
    }
  }

  char32_t codePoint() {
    for (;;) {
      // Three times in four a code point from U+0020 to U+07FE, else from U+0800 to U+10FFFE.
      const char32_t cp = static_cast<char32_t>(pick(4) ? 0x20 + pick(0x7FF - 0x20)
                                                        : 0x800 + pick(0x10FFFF - 0x800));
      // Surrogates cannot stand alone as code points.
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      // Skips U+FDD0 to U+FDEF and every code point ending in FFFE or FFFF; 0x1FFFF & 0xFFFE gives
      // 0xFFFE.
      if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) continue;
      return cp;
    }
  }

  void escape(std::string& out, unsigned unit) {
    char buffer[8];
    // Random hex case; six characters plus the terminator fit in 8.
    std::snprintf(buffer, sizeof buffer, pick(2) ? "\\u%04x" : "\\u%04X", unit & 0xFFFF);
    out += buffer;
  }

  void string(std::string& out) {
    static const char* kEscapes[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t"};
    out += '"';
    for (std::size_t i = 0, n = pick(12); i < n; ++i) {
      switch (pick(6)) {
        case 0:
          out += kEscapes[pick(std::size(kEscapes))];
          break;
        case 1: {
          const char32_t cp = codePoint();
          if (cp < 0x10000) {
            escape(out, cp);
          } else {
            // Surrogate pair: U+1F600 less 0x10000 is 0xF600, giving D800+0x3D = D83D and
            // DC00+0x200 = DE00.
            escape(out, 0xD800 + ((cp - 0x10000) >> 10));
            escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
          }
          break;
        }
        case 2:
          // The same kind of code point, written as raw UTF-8 instead of an escape.
          AppendUTF8(out, codePoint());
          break;
        default: {
          // Printable ASCII 0x20 to 0x7E, with the quote and backslash escaped to keep the string
          // closed.
          const char c = static_cast<char>(0x20 + pick(0x5F));
          if (c == '"' || c == '\\') {
            out += '\\';
          }
          out += c;
        }
      }
    }
    out += '"';
  }

  std::mt19937_64 gen_;
};

TEST(JSONKitDifferentialTest, AgreesWithPythonOnValidDocuments) {
  // Skips when python3 or its json module cannot run.
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is not installed";
  }
  test::TempDir dir;
  DocumentGenerator generator(20240611);
  std::vector<std::string> documents;
  for (int i = 0; i < 400; ++i) documents.push_back(generator.document());
  {
    // The inner scope closes and flushes both files before Python reads them.
    std::ofstream(dir.file("walker.py")) << kWalker;
    std::ofstream list(dir.file("documents.hex"));
    for (const std::string& d : documents) list << Hex(d) << '\n';
  }
  // Paths are single-quoted for the shell.
  const std::string command = "python3 '" + dir.file("walker.py") + "' '" +
                              dir.file("documents.hex") + "' > '" + dir.file("walks.txt") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream walks(dir.file("walks.txt"));
  JSONDecoder decoder;
  // Line i of walks.txt belongs to document i; a missing line means Python printed fewer walks.
  for (const std::string& document : documents) {
    std::string expected;
    ASSERT_TRUE(std::getline(walks, expected));
    Error error;
    // One decoder reads all documents, so its cache is exercised across them.
    const std::optional<Value> value = decoder.objectWithUTF8String(document, &error);
    ASSERT_TRUE(value.has_value()) << document << "\n" << error.localizedDescription();
    std::vector<std::string> tokens;
    Walk(*value, tokens);
    std::string ours;
    // Joins with single spaces, as Python's ' '.join does.
    for (const std::string& t : tokens) ours += (ours.empty() ? "" : " ") + t;
    EXPECT_EQ(ours, expected) << document;
  }
}

}  // namespace
}  // namespace lumra
