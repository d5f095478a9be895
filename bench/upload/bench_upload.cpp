// Uploads a 256 MiB file to the in-process devservice over TLS with ComplexUpload (lookup,
// session, part digests, part list, 64 PUTs of 4 MiB, merge) and sends the same file with
// `curl -T` as one PUT to the same storage host, which digests every body it takes (MD5 and
// SHA-1), ours and curl's alike, in the same run. Printed at the end: the PUT phase (part list
// to the last stored part) over curl's whole PUT, goal at most 1.3, and the whole upload over
// curl's PUT, goal at most 3.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "bench/common/DiskBench.h"
#include "bench/common/NetworkBench.h"
#include "core/AppDelegate.h"
#include "core/LumraUtil.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "devservice/ScriptedEndpoints.h"
#include "devservice/UploadEndpoints.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/PlatformInit.h"
#include "platform/Foundation/Settings.h"
#include "upload/ComplexUpload.h"
#include "upload/UploadTask.h"

namespace {

using lumra::ComplexUpload;
using lumra::DevService;

constexpr std::uint64_t kFileSize = std::uint64_t{256} * 1024 * 1024;

DevService* service = nullptr;
std::shared_ptr<lumra::DiskService> disk;
std::shared_ptr<lumra::UploadEndpoints> uploads;
std::string token;
std::string sourceFile;
std::uint64_t nextTask = 1;
std::vector<double> wholeTimes;

void runMainLoopWork() {
  auto loop = lumra::NSRunLoop::mainRunLoop();
  while (loop->runModeWithRealTimeout(lumra::NSDefaultRunLoopMode, 0) ==
         lumra::NSRunLoop::RunResult::kHandledSource) {
  }
}

void writeSource() {
  std::ofstream out(sourceFile, std::ios::binary | std::ios::trunc);
  std::vector<std::uint8_t> chunk(1 << 20);
  for (std::uint64_t offset = 0; offset < kFileSize; offset += chunk.size()) {
    lumra::ScriptedEndpoints::fillPattern(offset, std::span(chunk));
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(chunk.size()));
  }
}

// One whole upload of a file the service has not seen (its first byte differs from the last
// run's, so it is no instant upload); the PUT phase as the storage host timed it.
std::optional<double> uploadOnce(double* whole) {
  auto task = std::make_shared<lumra::UploadTask>();
  task->uploadId = nextTask;
  task->fileName = "bench" + std::to_string(nextTask) + ".bin";
  std::string path = *task->filePath();
  std::filesystem::copy_file(sourceFile, path, std::filesystem::copy_options::overwrite_existing);
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    char mark = static_cast<char>(nextTask);
    file.write(&mark, 1);
  }
  ++nextTask;
  auto upload = std::make_shared<ComplexUpload>();
  upload->token = token;
  upload->uploadID = task->uploadId;
  upload->uploadTask = task;
  std::vector<std::string> before = uploads->sessionKeys();
  auto start = std::chrono::steady_clock::now();
  upload->start();
  *whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  runMainLoopWork();
  std::filesystem::remove(path);
  if (upload->error().code != 0) {
    std::fprintf(stderr, "upload failed: %s\n", upload->error().localizedDescription().c_str());
    return std::nullopt;
  }
  for (const std::string& key : uploads->sessionKeys()) {
    if (std::find(before.begin(), before.end(), key) == before.end()) return uploads->putPhase(key);
  }
  return std::nullopt;
}

void putPhaseComplexUpload(benchmark::State& state) {
  for (auto _ : state) {
    double whole = 0;
    std::optional<double> phase = uploadOnce(&whole);
    if (!phase) {
      state.SkipWithError("the upload failed");
      break;
    }
    wholeTimes.push_back(whole);
    state.SetIterationTime(*phase);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void putCurl(benchmark::State& state) {
  std::string url = service->httpsUrl("/storage/raw/bench.bin");
  lumra::bench::TimeEachIteration(state, "curl failed", [&] {
    return lumra::bench::RunCommand({"curl", "-sS", "-f", "-H", "Expect:", "--cacert",
                                     service->caFile(), "-T", sourceFile, url, "-o", "/dev/null"});
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(putPhaseComplexUpload)
    ->Name("upload256MiB/putPhase/ComplexUpload")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(putCurl)
    ->Name("upload256MiB/put/curl")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string work = lumra::bench::StartNetworkBench();
  sourceFile = work + "/source.bin";
  writeSource();

  DevService::Options options;
  options.maxRequestBody = kFileSize + (1 << 20);
  DevService devService(options);
  disk = std::make_shared<lumra::DiskService>();
  uploads = std::make_shared<lumra::UploadEndpoints>(disk);
  devService.addModule(disk);
  devService.addModule(uploads);
  if (!lumra::bench::StartDevService(devService)) return 1;
  service = &devService;
  lumra::Settings::setOverride(lumra::kUploadLookupHostSetting.name,
                               "127.0.0.1:" + std::to_string(devService.tlsPort()));
  token = lumra::bench::SignInDemoUser(*disk);

  lumra::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  int status = 0;
  std::optional<double> curl = reporter.time("upload256MiB/put/curl");
  std::optional<double> phase = reporter.time("upload256MiB/putPhase/ComplexUpload");
  if (curl && phase && !wholeTimes.empty()) {
    std::sort(wholeTimes.begin(), wholeTimes.end());
    double whole = wholeTimes[wholeTimes.size() / 2] * 1000;  // ms, as the reporter's
    std::printf("%-46s %.2f (goal <= 1.3)\n", "PUT phase, ComplexUpload / curl -T", *phase / *curl);
    std::printf("%-46s %.2f (goal <= 3.0)\n", "whole upload, ComplexUpload / curl -T",
                whole / *curl);
    std::printf("%-46s %.0f ms\n", "whole upload, ComplexUpload (median)", whole);
  } else {
    status = 1;
  }
  benchmark::Shutdown();
  devService.stop();
  return status;
}
