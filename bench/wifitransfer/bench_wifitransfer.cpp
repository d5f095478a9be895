// The Wi-Fi transfer's pull on one machine: a 200 MB received file and 20 photo-library assets
// of 3 MB, served by WifiHTTPConnection from the offered-file table and fetched one by one by
// WIFIReceive, against curl fetching the same files from nginx (one process for the 20 assets,
// so it keeps its connection) in the same run; the two sides take turns. curl is timed whole
// (spawn to exit). Printed at the end: the median ratio of the rounds (ours over curl's time)
// with its spread. The scratch folder, and nginx with it, go however the program ends.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "HttpServer/WifiHTTPConnection.h"
#include "bench/common/BenchSupport.h"
#include "bench/common/NetworkBench.h"
#include "core/Static.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/Foundation/NSRunLoop.h"
#include "tests/support/FreeLoopbackPort.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFIReceive.h"

namespace {

// Decimal megabytes, not MiB: 200,000,000 bytes, the size pullAll checks each received copy
// against and the bytes counted per iteration.
constexpr std::uint64_t kBigSize = std::uint64_t{200} * 1000 * 1000;
constexpr std::uint64_t kAssetSize = std::uint64_t{3} * 1000 * 1000;
// main writes exactly this many pictures into the album and refuses to run unless the library
// lists back the same count.
constexpr int kAssets = 20;
// Both the offer and the request carry this one value, so WIFIReceive's requests match what the
// table offered.
constexpr const char* kBenchToken = "0123456789abcdef0123456789abcdef";

// nginx's prefix and document root; it also holds nginx's pid file, config and logs, and the big
// file.
std::string webDir;
std::string bigFile;
// Filled in main from the photo library, so these are served through their asset URLs rather than
// a path.
std::vector<lumra::ShareFileInfo> assetFiles;
// Read back from the running server, not chosen here.
std::uint16_t ourPort = 0;
int nginxPort = 0;

// Fills one 1 MiB chunk with (i * 131 + seed) % 251, so bytes stay in 0..250, and writes it over
// and over, cutting the last write short. Example: 3,000,000 bytes is two whole chunks (2,097,152)
// plus 902,848; 200,000,000 is 190 whole chunks plus 770,560. The seed makes each file's bytes
// differ from the others'.
void writePattern(const std::string& path, std::uint64_t size, int seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  for (std::size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = static_cast<char>((i * 131 + seed) % 251);
  for (std::uint64_t done = 0; done < size; done += chunk.size())
    out.write(chunk.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), size - done)));
}

// Records how one fetch ended; done is set on success and on error alike, so pullAll's wait always
// ends, and code stays 0 on success.
struct Outcome : lumra::WIFIReceiveDelegate {
  bool done = false;
  int code = 0;
  void WIFIReceiveSuccess(lumra::WIFIReceive&) override { done = true; }
  void WIFIReceiveErrCode(int c, const std::string&, lumra::WIFIReceive&) override {
    done = true;
    code = c;
  }
};

// Offers and accepts files for this very device, then fetches them one by one as the screen
// does; true when every file arrived whole.
bool pullAll(const std::vector<lumra::ShareFileInfo>& files) {
  auto table = lumra::WIFIOfferTable::sharedTable();
  // A newly generated id per call, so each pull offers and accepts the files afresh.
  std::string self = "uuid:" + lumra::Static::generateUuid();
  table->offer(files, kBenchToken, self, "127.0.0.1");
  // The files must be accepted for this device before any request; a refused subset ends the pull
  // at once.
  if (!table->acceptSubset(files, self)) return false;
  lumra::FileReqInfo info;
  info.host = "127.0.0.1";
  info.port = std::to_string(ourPort);
  info.token = kBenchToken;
  auto loop = lumra::NSRunLoop::mainRunLoop();
  // A fresh folder per pull, removed at the end once every file has arrived.
  std::string folder = lumra::bench::Scratch().fresh("received");
  for (const auto& file : files) {
    auto outcome = std::make_shared<Outcome>();
    auto receive = std::make_shared<lumra::WIFIReceive>();
    receive->delegate = outcome;
    receive->wifiFile = file;
    // The file's wifiFileUUID is a folder of its own, so two files with one name would not meet.
    receive->wifiTmpPath = folder + "/" + file.wifiFileUUID + "/" + file.fileName;
    receive->startReceiveWithReqInfo(info);
    while (!outcome->done) loop->runModeWithRealTimeout(lumra::NSDefaultRunLoopMode, 1);
    std::error_code ec;
    // A file counts only with no error code and exactly fileLength bytes on disk; a failed
    // file_size gives the largest uintmax_t, which never matches.
    if (outcome->code != 0 ||
        std::filesystem::file_size(receive->wifiTmpPath, ec) != file.fileLength) {
      std::fprintf(stderr, "fetch of %s failed: %d\n", file.fileName.c_str(), outcome->code);
      return false;
    }
    // Each received file goes at once, so only one copy sits on disk at a time.
    std::filesystem::remove(receive->wifiTmpPath, ec);
  }
  std::filesystem::remove_all(folder);
  return true;
}

// The big file is offered by its path on disk (wifiTransPath), already accepted, with its length
// for the size check.
lumra::ShareFileInfo bigOffer() {
  lumra::ShareFileInfo file;
  file.fileName = "big.bin";
  file.wifiFileUUID = "BIG";
  file.wifiTransPath = bigFile;
  file.fileLength = kBigSize;
  file.accept = 1;
  return file;
}

// One curl process for every path, so it can keep its connection; -f makes an HTTP error fail the
// exit status. Outputs are numbered 0, 1, 2 … in a fresh folder removed afterwards, whatever the
// result.
bool curlAll(const std::vector<std::string>& paths) {
  std::vector<std::string> command = {"curl", "-sS", "-f"};
  std::string out = lumra::bench::Scratch().fresh("curl");
  int n = 0;
  for (const auto& path : paths) {
    command.insert(command.end(), {"-o", out + "/" + std::to_string(n++),
                                   "http://127.0.0.1:" + std::to_string(nginxPort) + path});
  }
  bool ok = lumra::bench::RunCommand(command);
  std::filesystem::remove_all(out);
  return ok;
}

void wifiReceiveBig(benchmark::State& state) {
  lumra::bench::TimeEachIteration(state, "the fetch failed", [] { return pullAll({bigOffer()}); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}

void curlBig(benchmark::State& state) {
  // nginx rewrites /getFile/ to /big.bin, so curl asks for the transfer's path and gets the same
  // bytes.
  lumra::bench::TimeEachIteration(state, "curl failed", [] { return curlAll({"/getFile/"}); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}

void wifiReceiveAssets(benchmark::State& state) {
  lumra::bench::TimeEachIteration(state, "the fetch failed", [] { return pullAll(assetFiles); });
  // 20 × 3,000,000 = 60,000,000 bytes per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAssets * kAssetSize));
}

void curlAssets(benchmark::State& state) {
  std::vector<std::string> paths;
  // Built once, outside the timed lambda; p0.jpg to p19.jpg match the copies main puts in
  // webDir/assets.
  for (int i = 0; i < kAssets; ++i) paths.push_back("/assets/p" + std::to_string(i) + ".jpg");
  lumra::bench::TimeEachIteration(state, "curl failed", [&] { return curlAll(paths); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAssets * kAssetSize));
}

// These names are the ones main pairs up; ManualTurn is applied to each.
BENCHMARK(wifiReceiveBig)->Name("big200MB/WIFIReceive")->Apply(lumra::bench::ManualTurn);
BENCHMARK(curlBig)->Name("big200MB/curl")->Apply(lumra::bench::ManualTurn);
BENCHMARK(wifiReceiveAssets)->Name("assets20x3MB/WIFIReceive")->Apply(lumra::bench::ManualTurn);
BENCHMARK(curlAssets)->Name("assets20x3MB/curl")->Apply(lumra::bench::ManualTurn);

}  // namespace

int main(int argc, char** argv) {
  const int turns = lumra::bench::StartTurns(&argc, argv, 5);
  if (turns == 0) return 1;
  webDir = lumra::bench::Scratch().fresh("web");
  // nginx runs as a daemon from the scratch folder: it stops before the folder goes.
  const bool guarded = lumra::bench::CleanUpAfterAnyExit([] {
    if (std::filesystem::exists(webDir + "/nginx.pid")) {
      lumra::bench::RunCommand({"nginx", "-p", webDir, "-c", webDir + "/nginx.conf", "-s", "stop"});
    }
  });
  if (!guarded) {
    std::fprintf(stderr, "cannot start the cleaning helper\n");
    return 1;
  }
  std::string home = lumra::bench::StartNetworkBench();
  ::chmod(home.c_str(), 0755);
  ::chmod(webDir.c_str(), 0755);
  bigFile = webDir + "/big.bin";
  writePattern(bigFile, kBigSize, 1);
  std::filesystem::create_directories(webDir + "/assets");
  // The pictures go into the saved-photos album for WIFIReceive's side, and byte-identical copies
  // go under webDir/assets for nginx; seeds from 2 up keep them apart from the big file's 1.
  std::string album =
      lumra::ALAssetsLibrary::libraryRoot() + "/" + lumra::ALAssetsGroupSavedPhotosName;
  std::filesystem::create_directories(album);
  for (int i = 0; i < kAssets; ++i) {
    std::string name = "p" + std::to_string(i) + ".jpg";
    writePattern(album + "/" + name, kAssetSize, i + 2);
    std::filesystem::copy_file(album + "/" + name, webDir + "/assets/" + name);
  }
  // Reads the album back through the library, so the offers carry the asset URL and size as the
  // library reports them; any extra file there makes the count check below fail.
  for (const auto& asset :
       lumra::ALAssetsLibrary::assetsInAlbum(lumra::ALAssetsGroupSavedPhotosName)) {
    lumra::ShareFileInfo file;
    file.fileName = asset->defaultRepresentation()->filename();
    file.wifiFileUUID = "A-" + file.fileName;
    file.assetsURL = asset->url().absoluteString();
    file.fileLength = asset->defaultRepresentation()->size();
    file.accept = 1;
    assetFiles.push_back(file);
  }

  auto server = lumra::WifiHTTPConnection::startServerOnAddress(
      "127.0.0.1", *lumra::WIFIOfferTable::sharedTable(), 0);
  if (!server || assetFiles.size() != kAssets) {
    std::fprintf(stderr, "no server or no assets\n");
    return 1;
  }
  ourPort = server->listeningPort();

  // nginx serves the same bytes: the big file under the transfer's path, the assets by name.
  nginxPort = lumra::test::FreeLoopbackPort();
  {
    std::ofstream conf(webDir + "/nginx.conf");
    conf << "worker_processes 1; pid " << webDir << "/nginx.pid; error_log " << webDir
         << "/error.log; daemon on;\nevents {}\nhttp { access_log off; sendfile on; "
         << "client_body_temp_path " << webDir << "; server { listen 127.0.0.1:" << nginxPort
         << "; root " << webDir << "; location = /getFile/ { rewrite ^ /big.bin break; } } }\n";
  }
  if (!lumra::bench::RunCommand({"nginx", "-p", webDir, "-c", webDir + "/nginx.conf"})) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  int status = 0;
  // A first fetch on both sides checks they work before timing; the || stops at the first failure,
  // and the curl asset fetch is not checked here.
  if (!pullAll({bigOffer()}) || !pullAll(assetFiles) || !curlAll({"/getFile/"})) {
    std::fprintf(stderr, "a first fetch failed\n");
    status = 1;
  } else {
    const std::vector<lumra::bench::Pair> pairs = {
        {"200 MB, WIFIReceive / curl from nginx", "big200MB/WIFIReceive", "big200MB/curl"},
        {"20 x 3 MB, WIFIReceive / curl from nginx", "assets20x3MB/WIFIReceive",
         "assets20x3MB/curl"},
    };
    lumra::bench::MedianReporter reporter;
    const lumra::bench::Rounds rounds = lumra::bench::TakeTurns(reporter, pairs, turns);
    // An incomplete set of ratios still prints but makes the exit status 1.
    if (!lumra::bench::PrintRatios(rounds, pairs, turns)) status = 1;
  }
  // Stopped here on a normal end; the cleaning helper stops it on any other exit.
  lumra::bench::RunCommand({"nginx", "-p", webDir, "-c", webDir + "/nginx.conf", "-s", "stop"});
  server->stop();
  benchmark::Shutdown();
  return status;
}
