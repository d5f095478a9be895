// MD5 and SHA-1 of a 256 MiB file through Hash, against `openssl dgst` on the same file in the
// same run, both reading the file in 8 KiB blocks (the size openssl dgst reads with). The openssl
// process is timed whole (spawn to exit) with manual timing; the two sides take turns and the
// median ratio of the rounds is printed at the end with its spread.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "foundation/Hash.h"

namespace {

constexpr std::size_t kFileSize = std::size_t{256} << 20;
// openssl dgst reads through an 8 KiB buffer and has no option to change it, so ours reads the
// same blocks.
constexpr std::size_t kChunkSize = 8192;

std::string gPath;

// Fills the file with pseudo-random bytes (xorshift), so that nothing about the content favours
// either side.
bool CreateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<std::uint64_t> block((std::size_t{1} << 20) / sizeof(std::uint64_t));
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  bool ok = true;
  for (std::size_t written = 0; ok && written < kFileSize;) {
    for (auto& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    const char* p = reinterpret_cast<const char*>(block.data());
    std::size_t left = block.size() * sizeof(std::uint64_t);
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n <= 0) {
        ok = false;
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
      written += static_cast<std::size_t>(n);
    }
  }
  return ::close(fd) == 0 && ok;
}

// The hex digest printed by `openssl dgst -<algorithm> -r <path>`; nil when it cannot run.
std::optional<std::string> OpensslDigest(const std::string& algorithm) {
  std::string text;
  if (!lumra::bench::RunCommand({"openssl", "dgst", "-" + algorithm, "-r", gPath}, &text)) {
    return std::nullopt;
  }
  return text.substr(0, text.find(' '));
}

std::optional<std::string> HashDigest(const std::string& algorithm) {
  return algorithm == "md5" ? lumra::Hash::fileMD5HashCreateWithPath(gPath, kChunkSize)
                            : lumra::Hash::fileSHA1HashCreateWithPath(gPath, kChunkSize);
}

void BM_Hash(benchmark::State& state, std::string algorithm) {
  for (auto _ : state) {
    std::optional<std::string> digest = HashDigest(algorithm);
    if (!digest) state.SkipWithError("Hash could not read the file");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_OpensslDgst(benchmark::State& state, std::string algorithm) {
  lumra::bench::TimeEachIteration(state, "openssl dgst did not run",
                                  [&] { return OpensslDigest(algorithm).has_value(); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// One digest per run on both sides, so that a round compares one file read with one.
BENCHMARK_CAPTURE(BM_Hash, md5, std::string("md5"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_OpensslDgst, md5, std::string("md5"))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Hash, sha1, std::string("sha1"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_OpensslDgst, sha1, std::string("sha1"))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  const int turns = lumra::bench::StartTurns(&argc, argv, 7);
  if (turns == 0) return 1;

  gPath = lumra::bench::Scratch().file("256MiB.bin");
  if (!CreateFile(gPath)) {
    std::fprintf(stderr, "cannot write %s\n", gPath.c_str());
    return 1;
  }

  // Both sides must agree before their speed means anything; this also warms the page cache.
  for (const char* algorithm : {"md5", "sha1"}) {
    std::optional<std::string> ours = HashDigest(algorithm);
    std::optional<std::string> peer = OpensslDigest(algorithm);
    if (!peer) {
      std::fprintf(stderr, "openssl dgst is not available\n");
      return 1;
    }
    if (ours != peer) {
      std::fprintf(stderr, "%s differs: Hash %s, openssl %s\n", algorithm,
                   ours ? ours->c_str() : "nil", peer->c_str());
      return 1;
    }
  }

  const std::vector<lumra::bench::Pair> pairs = {
      {"md5, Hash / openssl dgst (8 KiB reads)", "BM_Hash/md5", "BM_OpensslDgst/md5"},
      {"sha1, Hash / openssl dgst (8 KiB reads)", "BM_Hash/sha1", "BM_OpensslDgst/sha1"},
  };
  lumra::bench::MedianReporter reporter;
  return lumra::bench::FinishTurns(reporter, pairs, turns);
}
