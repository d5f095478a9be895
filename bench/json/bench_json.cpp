// Parses and writes a realistic 1 MiB folder listing with SBJsonParser / SBJsonWriter and, in the
// same run, with RapidJSON's DOM and nlohmann::json; the listing is also parsed with the JSONKit
// decoder. Every parse builds the whole tree and frees it again, as a caller does with each
// reply. RapidJSON parses twice: with its default flags, and validating UTF-8 as our parsers
// and nlohmann do. The sides of each comparison run in turns and the median ratio of the rounds
// is printed at the end.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "core/YaxoMurmo/JSONDecoder.h"
#include "foundation/NSString_SBJSON.h"
#include "foundation/SBJsonParser.h"
#include "foundation/SBJsonWriter.h"

namespace {

using lumra::Value;

// A listing as the disk service sends it: ids as text, names in Chinese and ASCII (some with
// \u escapes, as servers that escape non-ASCII send them), paths and URLs with escaped slashes,
// sizes, digests, times, flags and nulls.
class ListingGenerator {
 public:
  std::string listing(std::size_t minimumBytes) {
    std::string dirs, files;
    int count = 0;
    while (dirs.size() + files.size() < minimumBytes) {
      if (count % 10 == 0) {
        if (!dirs.empty()) dirs += ',';
        dirs += dir();
      } else {
        if (!files.empty()) files += ',';
        files += file();
      }
      ++count;
    }
    return "{\"err_code\":0,\"err_msg\":\"\",\"data\":{\"dirs\":[" + dirs + "],\"files\":[" +
           files + "]}}";
  }

 private:
  std::string dir() {
    const std::string name = chineseName(2 + pick(5));
    return "{\"id\":\"" + std::to_string(100000000 + pick(900000000)) + "\",\"name\":\"" + name +
           "\",\"path\":\"\\/" + name + "\",\"parent_id\":\"" + std::to_string(pick(1000)) +
           "\",\"ctime\":" + time() + ",\"mtime\":" + time() + ",\"has_sub\":" + flag() +
           ",\"is_shared\":" + flag() + ",\"file_count\":" + std::to_string(pick(500)) +
           ",\"thumb\":null}";
  }

  std::string file() {
    static const char* kExtensions[] = {"jpg", "JPG", "png", "mp4", "docx", "pdf", "txt", "zip"};
    std::string name = pick(2) ? chineseName(3 + pick(8)) : asciiName();
    name += ".";
    name += kExtensions[pick(8)];
    const std::string sha1 = hex(40);
    std::string thumbnail = "null";
    if (pick(2)) {
      thumbnail =
          "\"http:\\/\\/thumb.lumra.example\\/t\\/" + hex(16) + "?size=c100_u100&quality=80\"";
    }
    return "{\"id\":\"" + std::to_string(1000000000000ll + pick(1000000000)) + "\",\"name\":\"" +
           name + "\",\"path\":\"\\/" + chineseName(2) + "\\/" + name +
           "\",\"size\":" + std::to_string(pick(2000000000)) + ",\"md5\":\"" + hex(32) +
           "\",\"sha1\":\"" + sha1 + "\",\"ctime\":" + time() + ",\"mtime\":" + time() +
           ",\"category\":" + std::to_string(1 + pick(7)) + ",\"is_shared\":" + flag() +
           ",\"thumbnail\":" + thumbnail +
           ",\"download_url\":\"https:\\/\\/d.lumra.example\\/file\\/" + sha1 +
           "?fid=" + std::to_string(pick(1000000000)) + "&ts=" + time() +
           "\",\"favorite\":" + flag() + ",\"tags\":null,\"size_format\":\"" +
           std::to_string(1 + pick(999)) + "." + std::to_string(pick(10)) + " MB\"}";
  }

  std::string chineseName(int characters) {
    const bool escaped = pick(4) == 0;
    std::string s;
    for (int i = 0; i < characters; ++i) {
      const unsigned cp = 0x4E00 + static_cast<unsigned>(pick(0x51A5));
      char buf[8];
      if (escaped) {
        std::snprintf(buf, sizeof buf, "\\u%04x", cp);
        s += buf;
      } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    return s;
  }

  std::string asciiName() {
    static const char* kWords[] = {"IMG", "report", "2014", "final", "backup", "photo", "draft"};
    std::string s = kWords[pick(7)];
    for (int i = pick(3); i > 0; --i) s += std::string("_") + kWords[pick(7)];
    return s + "_" + std::to_string(pick(10000));
  }

  std::string hex(int digits) {
    std::string s;
    for (int i = 0; i < digits; ++i) s += "0123456789abcdef"[pick(16)];
    return s;
  }

  std::string time() { return std::to_string(1300000000 + pick(100000000)); }
  std::string flag() { return pick(2) ? "true" : "false"; }
  int pick(int n) { return static_cast<int>(engine_() % static_cast<unsigned>(n)); }

  std::mt19937 engine_{42};
};

const std::string& listing() {
  static const std::string text = ListingGenerator().listing(1 << 20);
  return text;
}

void parseSBJson(benchmark::State& state) {
  const std::string& text = listing();
  for (auto _ : state) {
    auto tree = lumra::NSString_SBJSON::JSONValue(text);
    if (!tree) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A fresh decoder per reply, as the microblog client's one-call parse makes.
void parseJSONKit(benchmark::State& state) {
  const std::string& text = listing();
  for (auto _ : state) {
    auto tree = lumra::JSONDecoder().objectWithUTF8String(text);
    if (!tree) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <unsigned Flags>
void parseRapidJSON(benchmark::State& state) {
  const std::string& text = listing();
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse<Flags>(text.c_str(), text.size());
    if (document.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parseNlohmann(benchmark::State& state) {
  const std::string& text = listing();
  for (auto _ : state) {
    nlohmann::json json = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void writeSBJson(benchmark::State& state) {
  const Value tree = *lumra::NSString_SBJSON::JSONValue(listing());
  std::size_t bytes = 0;
  for (auto _ : state) {
    lumra::SBJsonWriter writer;
    auto text = writer.stringWithObject(tree);
    if (!text) state.SkipWithError("write failed");
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void writeRapidJSON(benchmark::State& state) {
  rapidjson::Document document;
  document.Parse(listing().c_str(), listing().size());
  std::size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    bytes += buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void writeNlohmann(benchmark::State& state) {
  const nlohmann::json json = nlohmann::json::parse(listing());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json.dump();
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(parseSBJson)->Name("parse/SBJson")->Unit(benchmark::kMicrosecond);
BENCHMARK(parseJSONKit)->Name("parse/JSONKit")->Unit(benchmark::kMicrosecond);
BENCHMARK(parseRapidJSON<rapidjson::kParseDefaultFlags>)
    ->Name("parse/RapidJSON")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(parseRapidJSON<rapidjson::kParseValidateEncodingFlag>)
    ->Name("parse/RapidJSON-validating")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(parseNlohmann)->Name("parse/nlohmann")->Unit(benchmark::kMicrosecond);
BENCHMARK(writeSBJson)->Name("write/SBJson")->Unit(benchmark::kMicrosecond);
BENCHMARK(writeRapidJSON)->Name("write/RapidJSON")->Unit(benchmark::kMicrosecond);
BENCHMARK(writeNlohmann)->Name("write/nlohmann")->Unit(benchmark::kMicrosecond);

// Our writer and RapidJSON's both keep the key order and write "/" and non-ASCII text as they
// are, so for this listing their output must match byte for byte.
bool outputsAgree() {
  const Value tree = *lumra::NSString_SBJSON::JSONValue(listing());
  lumra::SBJsonWriter writer;
  auto ours = writer.stringWithObject(tree);
  rapidjson::Document document;
  document.Parse(listing().c_str(), listing().size());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> peer(buffer);
  document.Accept(peer);
  return ours && *ours == std::string(buffer.GetString(), buffer.GetSize());
}

// The JSONKit decoder must read the listing to the same tree as SBJsonParser.
bool parsersAgree() {
  const auto ours = lumra::NSString_SBJSON::JSONValue(listing());
  const auto jsonKit = lumra::JSONDecoder().objectWithUTF8String(listing());
  return ours && jsonKit && *ours == *jsonKit;
}

}  // namespace

int main(int argc, char** argv) {
  const int turns = lumra::bench::StartTurns(&argc, argv, 7);
  if (turns == 0) return 1;
  std::printf("folder listing: %zu bytes\n", listing().size());
  if (!outputsAgree()) {
    std::fprintf(stderr, "SBJsonWriter and RapidJSON disagree on the listing\n");
    return 1;
  }
  if (!parsersAgree()) {
    std::fprintf(stderr, "SBJsonParser and JSONDecoder disagree on the listing\n");
    return 1;
  }
  const std::vector<lumra::bench::Pair> pairs = {
      {"parse, SBJson / RapidJSON DOM", "parse/SBJson", "parse/RapidJSON"},
      {"parse, SBJson / RapidJSON DOM validating UTF-8", "parse/SBJson",
       "parse/RapidJSON-validating"},
      {"parse, SBJson / nlohmann", "parse/SBJson", "parse/nlohmann"},
      {"parse, JSONKit / RapidJSON DOM", "parse/JSONKit", "parse/RapidJSON"},
      {"parse, JSONKit / nlohmann", "parse/JSONKit", "parse/nlohmann"},
      {"write, SBJson / RapidJSON", "write/SBJson", "write/RapidJSON"},
      {"write, SBJson / nlohmann", "write/SBJson", "write/nlohmann"},
  };
  // CPU time: each side is single-threaded work, which other load on the machine would blur.
  lumra::bench::MedianReporter reporter(lumra::bench::MedianReporter::Time::Cpu);
  return lumra::bench::FinishTurns(reporter, pairs, turns);
}
