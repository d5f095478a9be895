// One million usage lines through DDLog into a DDFileLogger with the application's
// LumraLogFormatter, against spdlog's asynchronous file logger writing the same lines in the same
// run. Both format "[dd/MMM/yyyy:HH:mm:ss ZZZ]\t<text>"
// per message; the clock stops once every line is in the file (DDLog::flushLog; for spdlog, its
// thread pool drained and the file closed). Two set-ups: one growing file, and the application's
// rolling set-up (1 MiB files, at most 5 kept; ours also gzips the rolled files) against spdlog's
// rotating sink with the same limits. Prints the throughput ratios at the end.

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "logging/CompressingLogFileManager.h"
#include "logging/DDFileLogger.h"
#include "logging/DDLog.h"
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

void BM_DDFileLogger(benchmark::State& state) {
  const bool rolling = state.range(0) != 0;
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string folder = lumra::bench::Scratch().fresh("ddlog");
    std::shared_ptr<lumra::DDLogFileManagerDefault> manager;
    if (rolling) {
      manager = lumra::CompressingLogFileManager::create(folder);
    } else {
      manager = std::make_shared<lumra::DDLogFileManagerDefault>(folder);
    }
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
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  if (!rolling) state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_DDFileLogger)
    ->ArgName("rolling")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(BM_SpdlogAsyncFile)
    ->ArgName("rolling")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of the two sides take turns, so that a change in the machine's load between
  // them weighs on both alike (a flag on the command line still wins).
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lumra::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* args : {"rolling:0", "rolling:1"}) {
    auto ours = reporter.time(std::string("BM_DDFileLogger/") + args);
    auto peer = reporter.time(std::string("BM_SpdlogAsyncFile/") + args);
    if (!ours || !peer) continue;
    // Throughput ratio = peer time / our time: 1.0 means as fast as spdlog.
    std::printf("%s: DDLog throughput / spdlog throughput = %.2f\n", args, *peer / *ours);
  }
  return 0;
}
