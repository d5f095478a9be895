// A folder of 10,000 entries (1,000 folders, 9,000 files) listed from the devservice over HTTPS:
// our engine fetches it (a kept-alive POST), parses it and the adapter turns it into File objects
// handed to the main thread; the peer, libcurl plus RapidJSON, fetches and parses the same reply
// in the same run. The third case serves the listing from the reply cache. The ratios are
// printed at the end.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <rapidjson/document.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "bench/common/BenchSupport.h"
#include "bench/common/DiskBench.h"
#include "core/Adapter.h"
#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/LumraEngine.h"
#include "core/LumraUtil.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/PlatformInit.h"
#include "platform/Foundation/Settings.h"

namespace {

using namespace lumra;

constexpr int kEntries = 10000;
constexpr const char* kUid = "10001";

struct World {
  std::string home;
  std::shared_ptr<DiskService> disk = std::make_shared<DiskService>();
  DevService service;
  std::string token;
  std::string folderId;
};

World* world = nullptr;

// Pumps the main loop until done is set.
void runUntil(const bool& done) {
  std::shared_ptr<NSRunLoop> loop = NSRunLoop::mainRunLoop();
  while (!done) loop->runModeWithRealTimeout(NSDefaultRunLoopMode, 0.05);
}

class ListingScreen : public LumraEngineDelegate {
 public:
  // As the browser's folder screen does: the adapter reads the engine's shared answer.
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value&) override {
    // It keeps the list until the next one replaces it, and lets the old one go off the main
    // thread.
    Adapter::adapterForFileListOnlyDirTargetSelector(
        engine.sharedResult(), false, [this](Adapter::FileList list) {
          Adapter::releaseInBackground(std::exchange(files, std::move(list)));
          done = true;
        });
  }
  void engineRequestDidFailWithError(LumraEngine&, const Error& error) override {
    std::fprintf(stderr, "listing failed: %s %ld\n", error.domain.c_str(), error.code);
    std::abort();
  }
  void engineNotAuthorized(LumraEngine&) override {
    std::fprintf(stderr, "not signed in\n");
    std::abort();
  }
  bool done = false;
  Adapter::FileList files;
};

std::size_t listWithEngine(LumraEngine& engine, ListingScreen& screen, bool useCache) {
  screen.done = false;
  engine.loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", world->folderId}},
                                              useCache);
  runUntil(screen.done);
  return screen.files.size();
}

void BM_Engine_Network(benchmark::State& state) {
  ListingScreen screen;
  LumraEngine engine;
  engine.delegate = &screen;
  // One listing outside the timing, as for the peer: the connection and the first use of the
  // file-type table and of the cache are set-up costs, not the listing's.
  listWithEngine(engine, screen, false);
  for (auto _ : state) {
    if (listWithEngine(engine, screen, false) != kEntries) state.SkipWithError("short listing");
  }
  engine.delegate = nullptr;
}

void BM_Engine_Cache(benchmark::State& state) {
  ListingScreen screen;
  LumraEngine engine;
  engine.delegate = &screen;
  // Stored once; every iteration then reads it back.
  static bool stored = false;
  if (!stored) {
    listWithEngine(engine, screen, false);
    CacheModel::cacheModel().flush();
    stored = true;
  }
  for (auto _ : state) {
    if (listWithEngine(engine, screen, true) != kEntries) state.SkipWithError("short listing");
  }
  engine.delegate = nullptr;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_Curl_RapidJSON(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  std::string url = world->service.httpsUrl("/?m=dir&a=getlist");
  std::string form = "dir_id=" + world->folderId + "&token=" + world->token;
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, world->service.caFile().c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    if (!document.IsObject() || document["data"]["items"].Size() != kEntries) {
      state.SkipWithError("short listing");
    }
    benchmark::DoNotOptimize(document);
  }
  curl_easy_cleanup(curl);
}

BENCHMARK(BM_Engine_Network)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Engine_Cache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Curl_RapidJSON)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  PlatformInit();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  char home[] = "/tmp/bench_listing.XXXXXX";
  if (!mkdtemp(home)) return 1;
  NSSetHomeDirectory(home);

  World w;
  w.home = home;
  world = &w;
  w.service.addModule(w.disk);
  Error error;
  if (!w.service.start(&error)) {
    std::fprintf(stderr, "devservice: %s\n", error.localizedDescription().c_str());
    return 1;
  }
  w.service.setTrustedCAOverride();
  Settings::setOverride(kDiskApiBaseSetting.name, w.service.httpsUrl("/"));
  std::uint64_t folder = w.disk->addFolder(kUid, 0, "Big");
  w.folderId = std::to_string(folder);
  for (int i = 0; i < kEntries; ++i) {
    if (i % 10 == 0) {
      w.disk->addFolder(kUid, folder, "folder " + std::to_string(i));
    } else {
      w.disk->addFile(kUid, folder, "photo_" + std::to_string(i) + ".jpg",
                      DataFromString("content of file " + std::to_string(i)));
    }
  }
  w.token = lumra::bench::SignInDemoUser(*w.disk);

  if (!lumra::bench::InitializeInterleaved(argc, argv)) return 1;
  // The median of each case when the run has repetitions, never one of their other aggregates.
  lumra::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nratio to libcurl + RapidJSON (lower is better):\n");
  for (const char* ours : {"BM_Engine_Network", "BM_Engine_Cache"}) {
    if (auto ratio = reporter.ratio(ours, "BM_Curl_RapidJSON")) {
      std::printf("  %-18s %.2fx\n", ours, *ratio);
    }
  }

  CacheModel::resetCacheModelForTesting();
  w.service.stop();
  world = nullptr;
  curl_global_cleanup();
  std::filesystem::remove_all(home);
  return 0;
}
