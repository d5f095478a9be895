// A folder of 10,000 entries (1,000 folders, 9,000 files) listed from the devservice over HTTPS:
// our engine fetches it (a kept-alive POST), parses it, stores it in the reply cache and the
// adapter turns it into File objects handed to the main thread, where the screen keeps the list
// until the next one replaces it. The peer of record does the same work with libcurl and
// RapidJSON: it fetches and parses the same reply and turns it into the same File objects, kept
// the same way; only the reply cache is ours alone. A second peer, libcurl and RapidJSON
// parsing alone, is printed beside it. A third side of ours lists the folder from the reply
// cache.
//
// Every side runs in a process of its own, this program started again for one turn of one side:
// one listing outside the timing (the connection, the first use of the file-type table and of
// the cache are set-up costs), then the timed listings, whose median is the turn's time. The
// process's peak resident memory (VmHWM) over its whole life is the turn's memory: both sides run
// the same executable, so what it costs to start is alike, and what each side keeps, frees or
// hands back to the system is counted as it happens. The devservice stands in for a remote
// service: it runs on the first half of the CPUs the program may use and the sides on the
// second, so that the side measured never waits for a core the service holds (sharing them cost
// our side, which runs more threads than the peer, more than the peer). The sides take turns;
// printed at the end: ours over the peer's time and peak memory.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "bench/common/DiskBench.h"
#include "bench/common/NetworkBench.h"
#include "core/Adapter.h"
#include "core/CacheModel.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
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
// Timed listings in each side's process; the turn's time is their median.
constexpr int kTimedListings = 5;

// What a side's process is told: where the service is and what to list.
struct Target {
  std::string home;
  std::string apiBase;
  std::string caFile;
  std::string token;
  std::string folderId;
};


double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// ---- The sides, each in its own process.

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

// The entries of one listing and its time; `list` lists once.
template <class List>
std::optional<double> timeListings(List list) {
  if (list() != kEntries) return std::nullopt;
  std::vector<double> times;
  for (int i = 0; i < kTimedListings; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t entries = list();
    times.push_back(milliseconds(std::chrono::steady_clock::now() - start));
    if (entries != kEntries) return std::nullopt;
  }
  return bench::Median(times);
}

// Lists with our engine, from the service or from the reply cache.
std::optional<double> engineSide(const Target& target, bool fromCache) {
  PlatformInit();
  NSSetHomeDirectory(target.home);
  Settings::setOverride(kDiskApiBaseSetting.name, target.apiBase);
  Settings::setOverride(DevService::kCAFileSettingName, target.caFile);
  std::optional<double> time;
  {
    ListingScreen screen;
    LumraEngine engine;
    engine.delegate = &screen;
    time = timeListings([&] {
      screen.done = false;
      engine.loadRequestWithApiNameParamsUseCache(LumraApiDirGetList,
                                                  {{"dir_id", target.folderId}}, fromCache);
      runUntil(screen.done);
      return screen.files.size();
    });
    engine.delegate = nullptr;
  }
  // What this side stored and reported lands before the next side reads it.
  CacheModel::resetCacheModelForTesting();
  LumraReport::waitUntilAllWritten();
  return time;
}

// The adapter's reading of a value: text as it stands, a number as its decimal text.
std::optional<std::string> textOf(const rapidjson::Value* v) {
  if (!v) return std::nullopt;
  if (v->IsString()) return std::string(v->GetString(), v->GetStringLength());
  if (v->IsUint64()) return std::to_string(v->GetUint64());
  if (v->IsInt64()) return std::to_string(v->GetInt64());
  return std::nullopt;
}

// A number, or the leading digits of a text; 0 otherwise.
std::uint64_t unsignedOf(const rapidjson::Value* v) {
  if (!v) return 0;
  if (v->IsUint64()) return v->GetUint64();
  if (v->IsString()) return std::strtoull(v->GetString(), nullptr, 10);
  return 0;
}

double doubleOf(const rapidjson::Value* v) {
  if (!v) return 0;
  if (v->IsNumber()) return v->GetDouble();
  if (v->IsString()) return std::strtod(v->GetString(), nullptr);
  return 0;
}

// The peer's adapter: the listing's entries as the same File objects ours makes, by the same
// rules (a file has "length", "sha1" and "md5"; folders first, then files).
Adapter::FileList filesOf(const rapidjson::Value& entries) {
  const std::shared_ptr<const Value> fileExt = File::loadFileExt();
  Adapter::FileList folders, files;
  folders.reserve(entries.Size());
  files.reserve(entries.Size());
  for (const rapidjson::Value& entry : entries.GetArray()) {
    if (!entry.IsObject()) continue;
    auto member = [&entry](const char* key) -> const rapidjson::Value* {
      auto it = entry.FindMember(key);
      return it == entry.MemberEnd() ? nullptr : &it->value;
    };
    auto file = std::make_shared<File>();
    file->fileExt = fileExt;
    const rapidjson::Value* length = member("length");
    const rapidjson::Value* sha1 = member("sha1");
    const rapidjson::Value* md5 = member("md5");
    if (length && sha1 && md5) {
      file->fileId = unsignedOf(member("id"));
      file->fileDirId = unsignedOf(member("dir_id"));
      file->fileLength = unsignedOf(length);
      file->fileMD5 = textOf(md5);
      file->fileSHA1 = textOf(sha1);
      file->fileType = textOf(member("type"));
      file->fileSize = textOf(member("size_format"));
      if (!file->fileSize) file->fileSize = textOf(member("size"));
      file->fileName = textOf(member("name"));
      file->thumbnailURLString = textOf(member("thumbnail"));
    } else {
      file->dirId = unsignedOf(member("id"));
      file->dirName = textOf(member("name"));
      file->dirFileNum = static_cast<std::uint32_t>(unsignedOf(member("file_num")));
      file->dirChildNum = static_cast<std::uint32_t>(unsignedOf(member("dir_num")));
      file->dirParentId = unsignedOf(member("pid"));
    }
    file->ctime = Date{doubleOf(member("ctime"))};
    file->ltime = Date{doubleOf(member("ltime"))};
    (file->isDir() ? folders : files).push_back(std::move(file));
  }
  folders.insert(folders.end(), std::make_move_iterator(files.begin()),
                 std::make_move_iterator(files.end()));
  return folders;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Lists with libcurl and RapidJSON; withFiles, the entries become File objects, kept until the
// next listing's replace them, as ours are.
std::optional<double> curlSide(const Target& target, bool withFiles) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  const std::string url = target.apiBase + "?m=dir&a=getlist";
  const std::string form = "dir_id=" + target.folderId + "&token=" + target.token;
  std::string body;
  Adapter::FileList shown;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, target.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  std::optional<double> time = timeListings([&]() -> std::size_t {
    body.clear();
    if (curl_easy_perform(curl) != CURLE_OK) return 0;
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    if (!document.IsObject() || !document.HasMember("data")) return 0;
    const rapidjson::Value& entries = document["data"]["items"];
    if (!withFiles) return entries.Size();
    // The new list is whole before the old one goes, as on our screen.
    shown = filesOf(entries);
    return shown.size();
  });
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  return time;
}

// Runs the side named by the arguments ("--side=engine|engineFromCache|curlRapidJSONFiles|
// curlRapidJSON --home=... --api=... --ca=... --token=... --folder=...") and prints its figures
// on one line; the process's status.
int runSide(int argc, char** argv) {
  const long startKilobytes = lumra::bench::SelfKilobytes("VmRSS");
  std::map<std::string, std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::size_t eq = argument.find('=');
    if (argument.rfind("--", 0) != 0 || eq == std::string::npos) return 2;
    arguments[argument.substr(2, eq - 2)] = argument.substr(eq + 1);
  }
  const Target target{arguments["home"], arguments["api"], arguments["ca"], arguments["token"],
                      arguments["folder"]};
  const std::string& side = arguments["side"];
  std::optional<double> time;
  if (side == "engine" || side == "engineFromCache") {
    time = engineSide(target, side == "engineFromCache");
  } else if (side == "curlRapidJSONFiles" || side == "curlRapidJSON") {
    time = curlSide(target, side == "curlRapidJSONFiles");
  } else {
    return 2;
  }
  if (!time) {
    std::fprintf(stderr, "%s: short listing\n", side.c_str());
    return 1;
  }
  std::printf("%.6f %ld %ld\n", *time, lumra::bench::SelfKilobytes("VmHWM"), startKilobytes);
  std::fflush(stdout);
  return 0;
}

// ---- The turns, run from the program's first process.

// One turn of a side: the median listing time and the process's memory.
struct Turn {
  double milliseconds = 0;
  long peakKilobytes = 0;
  long startKilobytes = 0;
};

std::string executable;
Target target;
// Every turn of each side, by the side's name (its benchmark's, less "listing10000/").
std::map<std::string, std::vector<Turn>> turnsOf;

std::optional<Turn> runTurn(const std::string& side) {
  std::string output;
  if (!bench::RunCommand({executable, "--side=" + side, "--home=" + target.home,
                          "--api=" + target.apiBase, "--ca=" + target.caFile,
                          "--token=" + target.token, "--folder=" + target.folderId},
                         &output)) {
    return std::nullopt;
  }
  Turn turn;
  if (std::sscanf(output.c_str(), "%lf %ld %ld", &turn.milliseconds, &turn.peakKilobytes,
                  &turn.startKilobytes) != 3) {
    return std::nullopt;
  }
  return turn;
}

void listingTurn(benchmark::State& state, const std::string& side) {
  for (auto _ : state) {
    std::optional<Turn> turn = runTurn(side);
    if (!turn) {
      state.SkipWithError("the side failed");
      break;
    }
    state.SetIterationTime(turn->milliseconds / 1000);
    turnsOf[side].push_back(*turn);
  }
}

BENCHMARK_CAPTURE(listingTurn, engine, std::string("engine"))
    ->Name("listing10000/engine")
    ->Apply(bench::ManualTurn);
BENCHMARK_CAPTURE(listingTurn, engineFromCache, std::string("engineFromCache"))
    ->Name("listing10000/engineFromCache")
    ->Apply(bench::ManualTurn);
BENCHMARK_CAPTURE(listingTurn, curlRapidJSONFiles, std::string("curlRapidJSONFiles"))
    ->Name("listing10000/curlRapidJSONFiles")
    ->Apply(bench::ManualTurn);
BENCHMARK_CAPTURE(listingTurn, curlRapidJSON, std::string("curlRapidJSON"))
    ->Name("listing10000/curlRapidJSON")
    ->Apply(bench::ManualTurn);

double mebibytes(long kilobytes) { return kilobytes / 1024.0; }

// Each pair's median peak memory per side, its growth over the process's start, and ours over
// the peer's.
void printMemory(const std::vector<bench::Pair>& pairs) {
  auto median = [](const std::vector<Turn>& turns, long Turn::*field) {
    std::vector<double> values;
    for (const Turn& turn : turns) values.push_back(static_cast<double>(turn.*field));
    return values.empty() ? 0.0 : bench::Median(values);
  };
  std::printf("\npeak memory of each side's process, median of its turns (MiB; growth over its "
              "start in brackets)\n");
  for (const bench::Pair& pair : pairs) {
    auto side = [](const std::string& name) { return name.substr(name.find('/') + 1); };
    const std::vector<Turn>& ours = turnsOf[side(pair.ours)];
    const std::vector<Turn>& peer = turnsOf[side(pair.peer)];
    if (ours.empty() || peer.empty()) continue;
    const double oursPeak = median(ours, &Turn::peakKilobytes);
    const double peerPeak = median(peer, &Turn::peakKilobytes);
    std::printf("%-46s ours %.1f (%.1f), peer %.1f (%.1f): %.2f\n", pair.label.c_str(),
                mebibytes(static_cast<long>(oursPeak)),
                mebibytes(static_cast<long>(oursPeak - median(ours, &Turn::startKilobytes))),
                mebibytes(static_cast<long>(peerPeak)),
                mebibytes(static_cast<long>(peerPeak - median(peer, &Turn::startKilobytes))),
                oursPeak / peerPeak);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]).rfind("--side=", 0) == 0) return runSide(argc, argv);

  const int turns = bench::StartTurns(&argc, argv, 7);
  if (turns == 0) return 1;
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return 1;
  executable.assign(path, static_cast<std::size_t>(length));

  // The devservice's threads keep the CPUs of the thread that starts them, and the sides' processes
  // those of the thread that spawns them: this one, on the first half while the service starts and
  // on the second from then on.
  const std::vector<int> cpus = bench::AllowedCpus();
  const auto half = cpus.begin() + static_cast<std::ptrdiff_t>(cpus.size() / 2);
  const bool split = cpus.size() >= 2;
  if (split && !bench::PinToCpus({cpus.begin(), half})) return 1;
  target.home = bench::StartNetworkBench();
  DevService service;
  auto disk = std::make_shared<DiskService>();
  service.addModule(disk);
  if (!bench::StartDevService(service)) return 1;
  if (split) {
    if (!bench::PinToCpus({half, cpus.end()})) return 1;
    std::printf("the devservice runs on %zu of the program's CPUs, the sides on the other %zu\n",
                cpus.size() / 2, cpus.size() - cpus.size() / 2);
  }
  target.apiBase = service.httpsUrl("/");
  target.caFile = service.caFile();
  std::uint64_t folder = disk->addFolder(kUid, 0, "Big");
  target.folderId = std::to_string(folder);
  for (int i = 0; i < kEntries; ++i) {
    if (i % 10 == 0) {
      disk->addFolder(kUid, folder, "folder " + std::to_string(i));
    } else {
      disk->addFile(kUid, folder, "photo_" + std::to_string(i) + ".jpg",
                    DataFromString("content of file " + std::to_string(i)));
    }
  }
  target.token = bench::SignInDemoUser(*disk);

  // Every side must bring the whole folder before its figures mean anything; the engine's first
  // listing also fills the reply cache that the cache side reads.
  for (const char* side : {"engine", "engineFromCache", "curlRapidJSONFiles", "curlRapidJSON"}) {
    if (!runTurn(side)) {
      std::fprintf(stderr, "the %s side did not list the folder\n", side);
      return 1;
    }
  }

  const std::vector<bench::Pair> pairs = {
      {"10,000 entries, engine / curl+RapidJSON+Files", "listing10000/engine",
       "listing10000/curlRapidJSONFiles"},
      {"from the reply cache / curl+RapidJSON+Files", "listing10000/engineFromCache",
       "listing10000/curlRapidJSONFiles"},
      {"engine / curl+RapidJSON parsing alone", "listing10000/engine",
       "listing10000/curlRapidJSON"},
  };
  bench::MedianReporter reporter;
  const bench::Rounds rounds = bench::TakeTurns(reporter, pairs, turns);
  benchmark::Shutdown();
  const bool complete = bench::PrintRatios(rounds, pairs, turns);
  printMemory(pairs);
  std::printf("goals for the listing from the service, against the peer doing the same work (the "
              "first line): time at most 1.1, peak memory at most 1.5\n");
  service.stop();
  return complete ? 0 : 1;
}
