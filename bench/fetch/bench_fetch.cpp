// A reader's fetch of a 64 MiB file from the loopback devservice over TLS with DownloadModel (the
// storage-address call, then the body into the file cache with "Range" and "If-Range"), fresh
// and resumed from a partial file of half the size, against `curl --cacert <the service's CA>`
// fetching the same body into a file, fresh and with `-C -` from the same half, in the same run.
// The favourites' DownloadOperation fetches the same file on a serial queue's worker. curl's
// processes are timed whole (spawn to exit). The sides take turns (`--turns=N`); printed at the
// end: the median of the rounds' ratios, ours over curl's, with its spread; goal at most 1.25 for
// each.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "bench/common/DiskBench.h"
#include "bench/common/NetworkBench.h"
#include "browser/DownloadModel.h"
#include "browser/DownloadOperation.h"
#include "browser/FileCacheCopy.h"
#include "core/File.h"
#include "core/LumraReport.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "devservice/ScriptedEndpoints.h"
#include "foundation/Hash.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSRunLoop.h"

namespace {

using lumra::DevService;
using lumra::DownloadModel;

constexpr std::uint64_t kFileSize = std::uint64_t{64} * 1024 * 1024;
constexpr std::uint64_t kHalf = kFileSize / 2;

std::string caFile;
std::string bodyURL;
std::string sourceFile;
std::string curlOutput;
std::shared_ptr<lumra::File> benchFile;

// The first `count` bytes of the source as a file at path.
void writeHead(const std::string& path, std::uint64_t count) {
  std::ifstream in(sourceFile, std::ios::binary);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(1 << 20);
  for (std::uint64_t done = 0; done < count; done += chunk.size()) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

bool sameAsSource(const std::string& path) {
  std::ifstream a(sourceFile, std::ios::binary), b(path, std::ios::binary);
  std::vector<char> x(1 << 20), y(1 << 20);
  std::uint64_t total = 0;
  while (a.read(x.data(), static_cast<std::streamsize>(x.size())) &&
         b.read(y.data(), static_cast<std::streamsize>(y.size()))) {
    if (x != y) return false;
    total += x.size();
  }
  return total == kFileSize;
}

struct Outcome : lumra::DownloadModelDelegate {
  bool done = false;
  int code = 0;
  void success(DownloadModel&) override { done = true; }
  void errCodeMsgModel(int errorCode, const std::string&, DownloadModel&) override {
    done = true;
    code = errorCode;
  }
};

// One fetch as a reader starts it, until its outcome; true on success.
bool fetchOnce() {
  Outcome outcome;
  auto model = std::make_shared<DownloadModel>();
  model->file = benchFile;
  model->delegate = &outcome;
  auto loop = lumra::NSRunLoop::mainRunLoop();
  model->start();
  while (!outcome.done) loop->runModeWithRealTimeout(lumra::NSDefaultRunLoopMode, 1);
  model->delegate = nullptr;
  if (outcome.code != 0) std::fprintf(stderr, "fetch failed: %d\n", outcome.code);
  return outcome.code == 0;
}

struct OperationOutcome : lumra::DownloadOperationDelegate {
  bool done = false;
  bool ok = false;
  void downloadOperationSuccess(lumra::DownloadOperation&) override { done = ok = true; }
  void downloadOperationFail(lumra::DownloadOperation& operation) override {
    done = true;
    std::fprintf(stderr, "operation failed: %s\n", operation.errMsg().c_str());
  }
  void downloadOperationDidCancel(lumra::DownloadOperation&) override { done = true; }
};

// One favourite download on a serial queue, until its outcome reaches the main thread.
bool operationOnce(lumra::NSOperationQueue& queue) {
  auto outcome = std::make_shared<OperationOutcome>();
  auto operation = std::make_shared<lumra::DownloadOperation>(benchFile);
  operation->setDelegate(outcome);
  queue.addOperation(operation);
  auto loop = lumra::NSRunLoop::mainRunLoop();
  while (!outcome->done) loop->runModeWithRealTimeout(lumra::NSDefaultRunLoopMode, 1);
  operation->waitUntilFinished();
  return outcome->ok;
}

// Times `fetch` alone in each iteration, after `prepare` has laid out the fresh start or the
// half file to resume from (argument 1).
template <class Prepare, class Fetch>
void timeFetches(benchmark::State& state, const char* failure, Prepare prepare, Fetch fetch) {
  const bool resume = state.range(0) != 0;
  for (auto _ : state) {
    prepare(resume);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = fetch(resume);
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError(failure);
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * (resume ? kFileSize - kHalf : kFileSize)));
}

// Times `fetchOnce` into the file cache, from nothing or from the half partial.
template <class FetchOnce>
void timeCacheFetches(benchmark::State& state, const char* failure, FetchOnce fetchOnce) {
  const lumra::FileCacheCopy copy = *lumra::FileCacheCopy::of(*benchFile);
  timeFetches(
      state, failure,
      [&](bool resume) {
        copy.removeCopyAndPartial();
        if (resume) writeHead(copy.partialPath(), kHalf);
      },
      [&](bool) { return fetchOnce() && copy.isComplete(); });
}

void fetchDownloadModel(benchmark::State& state) {
  timeCacheFetches(state, "the fetch failed", fetchOnce);
}

void fetchDownloadOperation(benchmark::State& state) {
  lumra::NSOperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  timeCacheFetches(state, "the operation failed", [&] { return operationOnce(queue); });
}

void fetchCurl(benchmark::State& state) {
  timeFetches(
      state, "curl failed",
      [](bool resume) {
        std::error_code ec;
        std::filesystem::remove(curlOutput, ec);
        if (resume) writeHead(curlOutput, kHalf);
      },
      [](bool resume) {
        std::vector<std::string> command = {"curl", "-sS", "-f", "--cacert", caFile};
        if (resume) command.insert(command.end(), {"-C", "-"});
        command.insert(command.end(), {"-o", curlOutput, bodyURL});
        std::error_code ec;
        return lumra::bench::RunCommand(command) &&
               std::filesystem::file_size(curlOutput, ec) == kFileSize;
      });
}

BENCHMARK(fetchDownloadModel)
    ->Name("fetch64MiB/DownloadModel")
    ->ArgName("resume")
    ->Arg(0)
    ->Arg(1)
    ->Apply(lumra::bench::ManualTurn);
BENCHMARK(fetchDownloadOperation)
    ->Name("fetch64MiB/DownloadOperation")
    ->ArgName("resume")
    ->Arg(0)
    ->Arg(1)
    ->Apply(lumra::bench::ManualTurn);
BENCHMARK(fetchCurl)
    ->Name("fetch64MiB/curl")
    ->ArgName("resume")
    ->Arg(0)
    ->Arg(1)
    ->Apply(lumra::bench::ManualTurn);

}  // namespace

int main(int argc, char** argv) {
  const int turns = lumra::bench::StartTurns(&argc, argv, 9);
  if (turns == 0) return 1;
  std::string work = lumra::bench::StartNetworkBench();
  sourceFile = work + "/source.bin";
  curlOutput = work + "/curl.bin";

  lumra::Data content(kFileSize);
  lumra::ScriptedEndpoints::fillPattern(0, std::span(content));
  {
    std::ofstream out(sourceFile, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
  }

  DevService devService;
  auto disk = std::make_shared<lumra::DiskService>();
  devService.addModule(disk);
  if (!lumra::bench::StartDevService(devService)) return 1;
  caFile = devService.caFile();
  lumra::bench::SignInDemoUser(*disk);

  benchFile = std::make_shared<lumra::File>();
  benchFile->fileId = disk->addFile("10001", 0, "bench.bin", content);
  benchFile->fileName = "bench.bin";
  benchFile->fileLength = kFileSize;
  benchFile->fileSHA1 = lumra::bench::SHA1Hex(content);
  benchFile->fileMD5 = lumra::Hash::md5WithData(content);
  bodyURL = devService.httpsUrl("/s3/" + *benchFile->fileSHA1);
  content = lumra::Data();

  // Both must bring the very file before their times mean anything.
  lumra::FileCacheCopy copy = *lumra::FileCacheCopy::of(*benchFile);
  writeHead(copy.partialPath(), kHalf);
  if (!fetchOnce() || !sameAsSource(copy.path())) {
    std::fprintf(stderr, "DownloadModel did not bring the file\n");
    return 1;
  }
  if (!lumra::bench::RunCommand(
          {"curl", "-sS", "-f", "--cacert", caFile, "-o", curlOutput, bodyURL}) ||
      !sameAsSource(curlOutput)) {
    std::fprintf(stderr, "curl did not bring the file\n");
    return 1;
  }

  std::vector<lumra::bench::Pair> pairs;
  for (const char* ours : {"DownloadModel", "DownloadOperation"}) {
    for (const char* arg : {"resume:0", "resume:1"}) {
      const std::string suffix = std::string("/") + arg;
      pairs.push_back({std::string("fetch 64 MiB ") +
                           (arg[7] == '1' ? "resumed" : "fresh") + ", " + ours +
                           " / curl",
                       std::string("fetch64MiB/") + ours + suffix, "fetch64MiB/curl" + suffix});
    }
  }
  lumra::bench::MedianReporter reporter;
  const lumra::bench::Rounds rounds = lumra::bench::TakeTurns(reporter, pairs, turns);
  const int status = lumra::bench::PrintRatios(rounds, pairs, turns) ? 0 : 1;
  std::printf("goal: at most 1.25 for each\n");
  lumra::LumraReport::waitUntilAllWritten();
  benchmark::Shutdown();
  devService.stop();
  return status;
}
