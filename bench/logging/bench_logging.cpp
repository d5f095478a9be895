// One million usage lines through DDLog into a DDFileLogger with the application's
// LumraLogFormatter, against spdlog's asynchronous file logger writing the same lines in the same
// run. Both format "[dd/MMM/yyyy:HH:mm:ss ZZZ]\t<text>"
// per message; the clock stops once every line is in the file (DDLog::flushLog; for spdlog, its
// thread pool drained and the file closed). Two set-ups: one growing file, and the application's
// rolling set-up (1 MiB files, at most 5 kept) against spdlog's rotating sink with the same
// limits. The application also gzips each rolled file on a thread of its own; spdlog has no such
// step, so that work is timed apart: one rolled file gzipped by the application's log-file
// manager against zlib's own gzip file writer. The two sides of each pair take turns (--turns=N
// rounds); prints the median ratio of each pair with its spread at the end.

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "logging/CompressingLogFileManager.h"
#include "logging/DDFileLogger.h"
#include "logging/DDLog.h"
#include "logging/DDLogFileInfo.h"
#include "logging/DDLogFileManagerDefault.h"
#include "logging/LumraLogFormatter.h"

namespace {

constexpr int kMessages = 1'000'000;
constexpr std::size_t kMaxFileSize = 1024 * 1024;
constexpr unsigned kMaxFiles = 5;

// The text of a usage event, as the application writes one (21 tab-separated fields and an
// action); the message number is appended.
constexpr const char* kUsageLine =
    "1\t482057\t\"3.2.0\"\t320\t\"iPhone OS 6.1\"\t\"iPhone5,2\"\t\"5E1F4C2A-0B7D-4E11-9C3A-"
    "2D9F5B6A7C81\"\twifi\t\"10.2.3.4\"\t1234567\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\tuser_event\t"
    "global_tab_lumra\t-";

std::uintmax_t FolderBytes(const std::string& path) {
  std::uintmax_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// Between iterations, untimed: what one side left for the kernel to write back (spdlog never
// flushes to disk; DDFileLogger flushes rolled files on a queue of its own) must not weigh on the
// next iteration of the other side.
void WriteBackToDisk() { ::sync(); }

void BM_DDFileLogger(benchmark::State& state) {
  const bool rolling = state.range(0) != 0;
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string folder = lumra::bench::Scratch().fresh("ddlog");
    // Rolled files are gzipped apart (BM_GzipRolledFile), like spdlog's, which it never does.
    auto manager = std::make_shared<lumra::DDLogFileManagerDefault>(folder);
    manager->setMaximumNumberOfLogFiles(kMaxFiles);
    auto logger = std::make_shared<lumra::DDFileLogger>(manager);
    logger->setLogFormatter(std::make_shared<lumra::LumraLogFormatter>());
    logger->setMaximumFileSize(rolling ? kMaxFileSize : 0);
    logger->setRollingFrequency(rolling ? 14400 : 0);
    lumra::DDLog::addLogger(logger);
    lumra::DDLog::flushLog();
    state.ResumeTiming();

    for (int i = 0; i < kMessages; ++i) DDLogInfo("%s\t%d", kUsageLine, i);
    lumra::DDLog::flushLog();

    state.PauseTiming();
    lumra::DDLog::removeLogger(logger);
    lumra::DDLog::flushLog();
    if (!rolling) bytes = FolderBytes(folder);
    WriteBackToDisk();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  if (!rolling) state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_SpdlogAsyncFile(benchmark::State& state) {
  const bool rolling = state.range(0) != 0;
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string folder = lumra::bench::Scratch().fresh("spdlog");
    std::string path = folder + "/spdlog.txt";
    // The default queue (8,192 slots) with one worker, blocking when full.
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    std::shared_ptr<spdlog::sinks::sink> sink;
    if (rolling) {
      sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileSize, kMaxFiles);
    } else {
      sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
    }
    auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool,
                                                         spdlog::async_overflow_policy::block);
    logger->set_pattern("[%d/%b/%Y:%H:%M:%S %z]\t%v");
    state.ResumeTiming();

    for (int i = 0; i < kMessages; ++i) logger->info("{}\t{}", kUsageLine, i);
    // Draining: the pool's workers finish the queue before they stop; the sink closes its file.
    logger.reset();
    pool.reset();
    sink.reset();

    state.PauseTiming();
    if (!rolling) bytes = FolderBytes(folder);
    WriteBackToDisk();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  if (!rolling) state.counters["bytes"] = static_cast<double>(bytes);
}

// One rolled log file of the rolling set-up: about 1 MiB of usage lines.
const std::string& RolledFileBytes() {
  static const std::string bytes = [] {
    std::string text;
    for (int i = 0; text.size() < kMaxFileSize; ++i) {
      text += "[13/Dec/2026:05:00:00 +0000]\t";
      text += kUsageLine;
      text += '\t';
      text += std::to_string(i);
      text += '\n';
    }
    return text;
  }();
  return bytes;
}

std::string FreshRolledFile(const std::string& name) {
  std::string folder = lumra::bench::Scratch().fresh(name);
  std::string path = folder + "/lumra 2026-12-13 05-00.log";
  std::ofstream(path, std::ios::binary) << RolledFileBytes();
  return path;
}

void BM_GzipRolledFile(benchmark::State& state) {
  auto manager = lumra::CompressingLogFileManager::create(lumra::bench::Scratch().fresh("gz"));
  for (auto _ : state) {
    state.PauseTiming();
    auto info = lumra::DDLogFileInfo::logFileWithPath(FreshRolledFile("gz-ours"));
    info->setIsArchived(true);
    state.ResumeTiming();
    if (!manager->backgroundThread_CompressLogFile(*info)) state.SkipWithError("gzip failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(RolledFileBytes().size()));
}

// zlib's gzip writer at its default level: reads the file, writes "<name>.gz", deletes the file.
void BM_ZlibGzipFile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = FreshRolledFile("gz-zlib");
    state.ResumeTiming();
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gzFile out = gzopen((path + ".gz").c_str(), "wb");
    if (!out || gzwrite(out, text.data(), static_cast<unsigned>(text.size())) <= 0 ||
        gzclose(out) != Z_OK) {
      state.SkipWithError("gzip failed");
    }
    std::filesystem::remove(path);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(RolledFileBytes().size()));
}

// One run per side and round (TakeTurns).
BENCHMARK(BM_DDFileLogger)
    ->ArgName("rolling")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_SpdlogAsyncFile)
    ->ArgName("rolling")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_GzipRolledFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibGzipFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int turns = lumra::bench::StartTurns(&argc, argv, 7);
  if (turns == 0) return 1;
  const std::vector<lumra::bench::Pair> pairs = {
      {"one file, DDLog / spdlog", "BM_DDFileLogger/rolling:0", "BM_SpdlogAsyncFile/rolling:0"},
      {"rolling, DDLog / spdlog", "BM_DDFileLogger/rolling:1", "BM_SpdlogAsyncFile/rolling:1"},
      {"gzip of a rolled file, ours / zlib", "BM_GzipRolledFile", "BM_ZlibGzipFile"},
  };
  lumra::bench::MedianReporter reporter;
  const lumra::bench::Rounds rounds = lumra::bench::TakeTurns(reporter, pairs, turns);
  benchmark::Shutdown();
  const bool complete = lumra::bench::PrintRatios(rounds, pairs, turns);
  // The loggers' goal is put as throughput: the peer's time over ours, 1.0 as fast as spdlog.
  for (std::size_t i = 0; i < 2; ++i) {
    if (auto ratio = lumra::bench::RatioOfTurns(rounds, pairs[i].label)) {
      std::printf("%-46s throughput / spdlog's = %.2f (spread %.2f .. %.2f)\n",
                  pairs[i].label.c_str(), 1 / ratio->median, 1 / ratio->high, 1 / ratio->low);
    }
  }
  return complete ? 0 : 1;
}
