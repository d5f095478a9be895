// Uploads a 256 MiB file to the in-process devservice over TLS with ComplexUpload (lookup,
// session, part digests, part list, 64 PUTs of 4 MiB one after another on one kept-alive
// connection, merge). The peer is one curl process sending the same 64 parts of 4 MiB the same
// way: one after another, on one kept-alive connection, to the same storage host, which stores
// each body as it arrives and digests it (MD5 and SHA-1), ours and curl's alike. The two sides
// take turns. Printed at the end, as the median ratio of the rounds with its spread: our PUT
// phase (the part list's answer to the last part stored, timed by the storage host) over curl's
// 64 transfers (the sum of curl's own transfer times, less its TLS handshake), and the whole
// upload over the same. The connections each side opened are shown beside its times, and the
// program's peak resident memory over the rounds (the devservice's included) after them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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
#include "upload/UploadPartsManager.h"
#include "upload/UploadTask.h"

namespace {

using lumra::ComplexUpload;
using lumra::DevService;

constexpr std::uint64_t kFileSize = std::uint64_t{256} * 1024 * 1024;
constexpr std::uint64_t kPartSize = lumra::UploadPartsManager::kPartSize;
constexpr std::uint64_t kParts = kFileSize / kPartSize;

DevService* service = nullptr;
std::shared_ptr<lumra::DiskService> disk;
std::shared_ptr<lumra::UploadEndpoints> uploads;
std::string token;
std::string sourceFile;
std::vector<std::string> partFiles;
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

// The source cut into the parts ComplexUpload sends, for curl to send the same bytes.
bool writeParts(const std::string& folder) {
  std::ifstream in(sourceFile, std::ios::binary);
  std::vector<char> part(kPartSize);
  for (std::uint64_t n = 0; n < kParts; ++n) {
    if (!in.read(part.data(), static_cast<std::streamsize>(part.size()))) return false;
    partFiles.push_back(folder + "/part" + std::to_string(n));
    std::ofstream out(partFiles.back(), std::ios::binary | std::ios::trunc);
    out.write(part.data(), static_cast<std::streamsize>(part.size()));
    if (!out) return false;
  }
  return true;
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
  const std::uint64_t connectionsBefore = service->connectionsAccepted();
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
  state.counters["connections"] =
      static_cast<double>(service->connectionsAccepted() - connectionsBefore);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// The 64 parts from one curl process, one after another on one kept-alive connection; the
// seconds of its transfers as curl timed them (without its process start and TLS handshake),
// nothing when a part was not stored.
std::optional<double> curlPartsOnce() {
  std::vector<std::string> command = {
      "curl",     "-sS",
      "-H",       "Expect:",
      "--cacert", service->caFile(),
      "-w",       "%{http_code} %{time_total} %{time_appconnect}\n"};
  for (std::uint64_t n = 0; n < kParts; ++n) {
    command.insert(command.end(),
                   {"-T", partFiles[n], "-o", "/dev/null",
                    service->httpsUrl("/storage/raw/curl-part" + std::to_string(n))});
  }
  std::string output;
  if (!lumra::bench::RunCommand(command, &output)) return std::nullopt;
  std::istringstream lines(output);
  int status = 0, stored = 0;
  double total = 0, handshake = 0, seconds = 0;
  while (lines >> status >> total >> handshake) {
    if (status != 200) return std::nullopt;
    seconds += total - handshake;
    ++stored;
  }
  if (stored != static_cast<int>(kParts)) return std::nullopt;
  return seconds;
}

void putPartsCurl(benchmark::State& state) {
  const std::uint64_t connectionsBefore = service->connectionsAccepted();
  for (auto _ : state) {
    std::optional<double> seconds = curlPartsOnce();
    if (!seconds) {
      state.SkipWithError("curl did not store every part");
      break;
    }
    state.SetIterationTime(*seconds);
  }
  state.counters["connections"] =
      static_cast<double>(service->connectionsAccepted() - connectionsBefore);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(putPhaseComplexUpload)
    ->Name("upload256MiB/putPhase/ComplexUpload")
    ->Apply(lumra::bench::ManualTurn);
BENCHMARK(putPartsCurl)->Name("upload256MiB/parts/curl")->Apply(lumra::bench::ManualTurn);

}  // namespace

int main(int argc, char** argv) {
  const int turns = lumra::bench::StartTurns(&argc, argv, 5);
  if (turns == 0) return 1;
  std::string work = lumra::bench::StartNetworkBench();
  sourceFile = work + "/source.bin";
  writeSource();
  const std::string partFolder = work + "/parts";
  std::filesystem::create_directories(partFolder);
  if (!writeParts(partFolder)) {
    std::fprintf(stderr, "cannot write the parts\n");
    return 1;
  }

  DevService devService;
  disk = std::make_shared<lumra::DiskService>();
  uploads = std::make_shared<lumra::UploadEndpoints>(disk);
  devService.addModule(disk);
  devService.addModule(uploads);
  if (!lumra::bench::StartDevService(devService)) return 1;
  service = &devService;
  lumra::Settings::setOverride(lumra::kUploadLookupHostSetting.name,
                               "127.0.0.1:" + std::to_string(devService.tlsPort()));
  token = lumra::bench::SignInDemoUser(*disk);

  const std::string phaseLabel = "PUT phase, ComplexUpload / curl (64 parts)";
  const std::vector<lumra::bench::Pair> pairs = {
      {phaseLabel, "upload256MiB/putPhase/ComplexUpload", "upload256MiB/parts/curl"}};
  lumra::bench::MedianReporter reporter;
  // The peak from here on is that of the rounds (curl's are other processes), not of the set-up.
  std::ofstream("/proc/self/clear_refs") << "5";
  lumra::bench::Rounds rounds = lumra::bench::TakeTurns(reporter, pairs, turns);
  std::printf("peak resident memory over the rounds: %.1f MB\n",
              static_cast<double>(lumra::bench::SelfKilobytes("VmHWM")) / 1024);
  // The whole upload of each round over the same round's curl transfers (ms, as the reporter's).
  const std::string wholeLabel = "whole upload, ComplexUpload / curl (64 parts)";
  const auto& phaseRounds = rounds[phaseLabel];
  if (phaseRounds.size() == wholeTimes.size()) {
    for (std::size_t i = 0; i < wholeTimes.size(); ++i) {
      rounds[wholeLabel].emplace_back(wholeTimes[i] * 1000, phaseRounds[i].second);
    }
  }
  const bool complete = lumra::bench::PrintRatios(rounds, {pairs[0], {wholeLabel, "", ""}}, turns);
  const int status = complete ? 0 : 1;
  benchmark::Shutdown();
  devService.stop();
  return status;
}
