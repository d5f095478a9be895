// Round trips through Python's json module, an independent reader and writer of the format.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "foundation/SBJsonParser.h"
#include "foundation/SBJsonWriter.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Loads doc.json and ours.json (our writing of what we read from doc.json) and fails unless they
// hold the same; loads random.json and writes it back as python_random.json; writes doc.json
// back as python_ascii.json (\u escapes, surrogate pairs for characters beyond the BMP) and
// python_utf8.json (raw UTF-8, indented).
constexpr const char* kScript = R"(import json, sys
d = sys.argv[1]
def load(name):
    with open(d + '/' + name, encoding='utf-8') as f:
        return json.load(f)
def dump(value, name, **options):
    with open(d + '/' + name, 'w', encoding='utf-8') as f:
        json.dump(value, f, **options)
doc = load('doc.json')
if load('ours.json') != doc:
    sys.exit('ours.json differs from doc.json')
dump(load('random.json'), 'python_random.json')
dump(doc, 'python_ascii.json')
dump(doc, 'python_utf8.json', ensure_ascii=False, indent=1)
)";

constexpr const char* kDocument = R"({
  "err_code": 0, "err_msg": "", "quota": {"total": 2199023255552, "used": 1.5e9, "ratio": 0.0625},
  "list": [
    {"fs_id": 9223372036854775807, "big": 18446744073709551616, "neg": -42, "tiny": 5e-324,
     "name": "\u6587\u4ef6 \u00e9 \ud834\udd1e \ud83d\ude00", "raw": "文件夹 é 😀",
     "path": "\/apps\/photos\/2014", "escapes": "\"\\\b\f\n\r\t\u0001\u001f\u0000",
     "isdir": false, "thumbs": null, "ok": true, "empty": [], "none": {}}
  ]
})";

// std::system answers 0 only when the shell ran python3 and the import succeeded; all output is
// discarded.
bool pythonAvailable() { return std::system("python3 -c 'import json' >/dev/null 2>&1") == 0; }

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the command and answers its exit status; its output goes into output.
int run(const std::string& command, std::string& output) {
  // stderr joins the pipe, so a Python traceback or exit message lands in output for the failure
  // report.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  // pclose answers the child's wait status, which is 0 only for a normal exit with status 0.
  return pclose(pipe);
}

// Picks 1 to 4 bytes by the code point's range. For example, 0xE9 becomes 0xC3 (0xC0 | 3) and then
// 0xA9 (0x80 | 0x29). Callers only pass ranges that stay clear of the surrogates.
void appendUtf8(std::string& s, std::uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class RandomTrees {
 public:
  // Above depth 0, a node is an array, a dictionary or a scalar, a third of the time each;
  // containers get 0 to 4 children. At depth 0 a node is always a scalar.
  Value tree(int depth) {
    if (depth > 0 && pick(3) == 0) {
      Value::Array array;
      for (int i = pick(5); i > 0; --i) array.push_back(tree(depth - 1));
      return array;
    }
    if (depth > 0 && pick(2) == 0) {
      Value::Dictionary dictionary;
      for (int i = pick(5); i > 0; --i) dictionary.set(text(), tree(depth - 1));
      return dictionary;
    }
    switch (pick(7)) {
      case 0:
        return text();
      case 1:
        return Value(pick(2) == 0);
      case 2:
        return Value();
      case 3:
        // A full 64-bit draw cast to int64 covers both signs.
        return Value(static_cast<std::int64_t>(engine_()));
      case 4:
        // Values above the int64 maximum, within 1000 of the uint64 maximum.
        return Value(std::numeric_limits<std::uint64_t>::max() - pick(1000));
      case 5:
        return Value(std::uniform_real_distribution<double>(-1e6, 1e6)(engine_));
      default:
        // ldexp scales a mantissa below 1000000 by 2 to a power from -300 to 299, reaching very
        // small and very large doubles.
        return Value(std::ldexp(static_cast<double>(engine_() % 1000000), pick(600) - 300));
    }
  }

 private:
  int pick(int n) { return static_cast<int>(engine_() % static_cast<std::uint64_t>(n)); }

  // 0 to 11 pieces: control characters, a quote, backslash or slash, characters of two, three or
  // four UTF-8 bytes, and printable ASCII.
  std::string text() {
    std::string s;
    for (int i = pick(12); i > 0; --i) {
      switch (pick(6)) {
        case 0:
          appendUtf8(s, static_cast<std::uint32_t>(pick(0x20)));
          break;
        case 1:
          s += "\"\\/"[pick(3)];
          break;
        case 2:
          appendUtf8(s, 0x4E00 + static_cast<std::uint32_t>(pick(0x5000)));
          break;
        case 3:
          appendUtf8(s, 0x1F600 + static_cast<std::uint32_t>(pick(0x50)));
          break;
        case 4:
          appendUtf8(s, 0xA0 + static_cast<std::uint32_t>(pick(0x700)));
          break;
        default:
          s += static_cast<char>(0x20 + pick(0x5F));
      }
    }
    return s;
  }

  // The fixed seed makes the same trees on every run, so a failure repeats.
  std::mt19937_64 engine_{20140101};
};

TEST(SBJsonPythonPeerTest, PythonReadsWhatWeWriteAndWeReadWhatPythonWrites) {
  if (!pythonAvailable()) GTEST_SKIP() << "python3 with its json module is not installed";
  test::TempDir dir;

  SBJsonParser parser;
  SBJsonWriter writer;
  auto doc = parser.objectWithString(kDocument);
  ASSERT_TRUE(doc);
  auto ours = writer.stringWithObject(*doc);
  ASSERT_TRUE(ours);

  Value::Array trees;
  RandomTrees random;
  for (int i = 0; i < 300; ++i) trees.push_back(random.tree(4));
  // The trees are wrapped in one array, because the writer takes only an array or object at top
  // level.
  const Value randomTrees(trees);
  auto randomText = writer.stringWithObject(randomTrees);
  ASSERT_TRUE(randomText);

  writeFile(dir.file("doc.json"), kDocument);
  writeFile(dir.file("ours.json"), *ours);
  writeFile(dir.file("random.json"), *randomText);
  writeFile(dir.file("check.py"), kScript);
  std::string output;
  // Python exits nonzero if ours.json reads differently from doc.json or if any file fails to
  // load; its output is shown on failure.
  ASSERT_EQ(run("python3 '" + dir.file("check.py") + "' '" + dir.path() + "'", output), 0)
      << output;

  // Both of Python's writings of doc.json, escaped and raw indented, must read back equal to the
  // tree read from it.
  for (const char* name : {"python_ascii.json", "python_utf8.json"}) {
    auto back = parser.objectWithString(readFile(dir.file(name)));
    ASSERT_TRUE(back) << name << ": " << parser.errorTrace().back()->localizedDescription();
    EXPECT_EQ(*back, *doc) << name;
  }
  auto randomBack = parser.objectWithString(readFile(dir.file("python_random.json")));
  ASSERT_TRUE(randomBack) << parser.errorTrace().back()->localizedDescription();
  // Every random value must come through our writer, Python's reader and writer, and our reader
  // unchanged.
  EXPECT_EQ(*randomBack, randomTrees);
}

}  // namespace
}  // namespace lumra
