// Downloads a 256 MiB body from the loopback devservice with ASIHTTPRequest (into memory and into
// a file) and with libcurl, and sends 2,000 small GETs over one kept-alive connection with each,
// all in the same run against the same server. Both clients read in 256 KiB blocks, and both
// write a download to its file in 256 KiB blocks (libcurl's file gets a stdio buffer of that
// size, the blocks ours writes). The two sides take turns; the median ratio of the rounds (ours
// over libcurl's time) is printed at the end with its spread.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "bench/common/NetworkBench.h"
#include "devservice/DevService.h"
#include "devservice/ScriptedEndpoints.h"
#include "foundation/ASIHTTPRequest.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/PlatformInit.h"

namespace {

using lumra::ASIHTTPRequest;
using lumra::Data;
using lumra::DevService;
using lumra::NSURL;

constexpr std::uint64_t kLargeBody = std::uint64_t{256} * 1024 * 1024;
constexpr std::size_t kFileBlock = 262144;
constexpr int kSmallRequests = 2000;
constexpr const char* kSmallPath = "/bytes/512";
constexpr std::size_t kSmallBody = 512;

DevService* service = nullptr;
std::string workFolder;

std::string largeURL() { return service->url("/bytes/" + std::to_string(kLargeBody)); }
std::string downloadPath() { return workFolder + "/download.bin"; }

// Runs the reports that requests posted to the main loop, as an app's main loop would; without
// it they pile up and keep every finished request (and its body) alive.
void runMainLoopWork() {
  auto loop = lumra::NSRunLoop::mainRunLoop();
  while (loop->runModeWithRealTimeout(lumra::NSDefaultRunLoopMode, 0) ==
         lumra::NSRunLoop::RunResult::kHandledSource) {
  }
}

std::shared_ptr<ASIHTTPRequest> fetch(const std::string& url,
                                      std::optional<std::string> destination = std::nullopt) {
  auto request = ASIHTTPRequest::requestWithURL(NSURL::URLWithString(url));
  request->downloadDestinationPath = std::move(destination);
  request->startSynchronous();
  return request;
}

// ---- libcurl ----

struct CurlSink {
  std::string memory;
  std::FILE* file = nullptr;
  CURL* curl = nullptr;
};

std::size_t curlWrite(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<CurlSink*>(context);
  const std::size_t length = size * count;
  if (sink->file) return std::fwrite(data, 1, length, sink->file);
  // Size the buffer once from Content-Length, as a careful caller does.
  if (sink->memory.empty()) {
    curl_off_t expected = -1;
    curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    if (expected > 0) sink->memory.reserve(static_cast<std::size_t>(expected));
  }
  sink->memory.append(data, length);
  return length;
}

CURL* newCurl(CurlSink& sink, const std::string& url) {
  CURL* curl = curl_easy_init();
  sink.curl = curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &curlWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // The same 256 KiB reads as ours, rather than libcurl's default of 16 KiB.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 262144L);
  return curl;
}

long curlStatus(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// ---- Benchmarks ----

void downloadToMemoryASIHTTPRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto request = fetch(largeURL());
    if (request->error() || request->totalBytesRead() != kLargeBody) {
      state.SkipWithError("download failed");
      break;
    }
    state.PauseTiming();
    request.reset();
    runMainLoopWork();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBody));
}

void downloadToMemoryCurl(benchmark::State& state) {
  for (auto _ : state) {
    CurlSink sink;
    CURL* curl = newCurl(sink, largeURL());
    const CURLcode result = curl_easy_perform(curl);
    const bool ok =
        result == CURLE_OK && curlStatus(curl) == 200 && sink.memory.size() == kLargeBody;
    curl_easy_cleanup(curl);
    if (!ok) {
      state.SkipWithError("download failed");
      break;
    }
    state.PauseTiming();
    sink.memory = std::string();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBody));
}

void downloadToFileASIHTTPRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto request = fetch(largeURL(), downloadPath());
    std::error_code error;
    if (request->error() || std::filesystem::file_size(downloadPath(), error) != kLargeBody) {
      state.SkipWithError("download failed");
      break;
    }
    state.PauseTiming();
    request.reset();
    runMainLoopWork();
    std::filesystem::remove(downloadPath(), error);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBody));
}

void downloadToFileCurl(benchmark::State& state) {
  for (auto _ : state) {
    CurlSink sink;
    sink.file = std::fopen(downloadPath().c_str(), "wb");
    // The blocks ours writes its download in, rather than stdio's default of 4 KiB.
    if (sink.file) std::setvbuf(sink.file, nullptr, _IOFBF, kFileBlock);
    if (!sink.file) {
      state.SkipWithError("cannot open the download file");
      break;
    }
    CURL* curl = newCurl(sink, largeURL());
    const CURLcode result = curl_easy_perform(curl);
    const bool closed = std::fclose(sink.file) == 0;
    std::error_code error;
    const bool ok = result == CURLE_OK && closed && curlStatus(curl) == 200 &&
                    std::filesystem::file_size(downloadPath(), error) == kLargeBody;
    curl_easy_cleanup(curl);
    if (!ok) {
      state.SkipWithError("download failed");
      break;
    }
    state.PauseTiming();
    std::filesystem::remove(downloadPath(), error);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBody));
}

// One iteration is one GET; every GET after the first must ride the same connection.
void smallGetsASIHTTPRequest(benchmark::State& state) {
  const std::string url = service->url(kSmallPath);
  const std::uint64_t connectionsBefore = service->connectionsAccepted();
  int sinceLastPump = 0;
  for (auto _ : state) {
    auto request = fetch(url);
    if (request->error() || request->totalBytesRead() != kSmallBody) {
      state.SkipWithError("request failed");
      break;
    }
    // The reports go to the main loop: run them now and then, as an app's loop would.
    if (++sinceLastPump == 64) {
      runMainLoopWork();
      sinceLastPump = 0;
    }
  }
  runMainLoopWork();
  state.counters["connections"] =
      static_cast<double>(service->connectionsAccepted() - connectionsBefore);
  state.SetItemsProcessed(state.iterations());
}

void smallGetsCurl(benchmark::State& state) {
  const std::uint64_t connectionsBefore = service->connectionsAccepted();
  CurlSink sink;
  CURL* curl = newCurl(sink, service->url(kSmallPath));
  for (auto _ : state) {
    sink.memory.clear();
    if (curl_easy_perform(curl) != CURLE_OK || sink.memory.size() != kSmallBody) {
      state.SkipWithError("request failed");
      break;
    }
  }
  curl_easy_cleanup(curl);
  state.counters["connections"] =
      static_cast<double>(service->connectionsAccepted() - connectionsBefore);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(downloadToMemoryASIHTTPRequest)
    ->Name("download256MiB/memory/ASIHTTPRequest")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(downloadToMemoryCurl)
    ->Name("download256MiB/memory/libcurl")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(downloadToFileASIHTTPRequest)
    ->Name("download256MiB/file/ASIHTTPRequest")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(downloadToFileCurl)
    ->Name("download256MiB/file/libcurl")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(smallGetsASIHTTPRequest)
    ->Name("smallGET/keepAlive/ASIHTTPRequest")
    ->Iterations(kSmallRequests)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(smallGetsCurl)
    ->Name("smallGET/keepAlive/libcurl")
    ->Iterations(kSmallRequests)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Both clients must bring the whole body back intact before their speed means anything.
bool bodiesAgree() {
  const Data expected = lumra::ScriptedEndpoints::pattern(0, kLargeBody);
  auto ours = fetch(largeURL());
  const bool oursOk = !ours->error() && ours->rawResponseData() == expected;
  ours.reset();
  runMainLoopWork();
  CurlSink sink;
  CURL* curl = newCurl(sink, largeURL());
  const bool curlOk = curl_easy_perform(curl) == CURLE_OK && sink.memory.size() == kLargeBody &&
                      std::memcmp(sink.memory.data(), expected.data(), kLargeBody) == 0;
  curl_easy_cleanup(curl);
  if (!oursOk) std::fprintf(stderr, "ASIHTTPRequest brought back a different body\n");
  if (!curlOk) std::fprintf(stderr, "libcurl brought back a different body\n");
  return oursOk && curlOk;
}

}  // namespace

int main(int argc, char** argv) {
  const int turns = lumra::bench::StartTurns(&argc, argv, 7);
  if (turns == 0) return 1;
  // The benchmark thread is the main thread; requests report to its loop.
  workFolder = lumra::bench::StartNetworkBench();
  curl_global_init(CURL_GLOBAL_DEFAULT);

  DevService devService;
  lumra::Error error;
  if (!devService.start(&error)) {
    std::fprintf(stderr, "devservice: %s\n", error.localizedDescription().c_str());
    return 1;
  }
  service = &devService;

  int status = 0;
  if (!bodiesAgree()) {
    status = 1;
  } else {
    const std::vector<lumra::bench::Pair> pairs = {
        {"download to memory, ASIHTTPRequest / libcurl", "download256MiB/memory/ASIHTTPRequest",
         "download256MiB/memory/libcurl"},
        {"download to a file, ASIHTTPRequest / libcurl", "download256MiB/file/ASIHTTPRequest",
         "download256MiB/file/libcurl"},
        {"kept-alive GET, ASIHTTPRequest / libcurl", "smallGET/keepAlive/ASIHTTPRequest",
         "smallGET/keepAlive/libcurl"},
    };
    lumra::bench::MedianReporter reporter;
    const lumra::bench::Rounds rounds = lumra::bench::TakeTurns(reporter, pairs, turns);
    if (!lumra::bench::PrintRatios(rounds, pairs, turns)) status = 1;
  }
  benchmark::Shutdown();
  devService.stop();
  curl_global_cleanup();
  return status;
}
