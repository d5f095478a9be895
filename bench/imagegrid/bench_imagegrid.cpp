// The thumbnail grid's pictures: a folder of 24 JPEGs of 12 megapixels, each shown by a
// TTThumbView (its "documents://" address through the shared TTURLCache, drawn at 75 x 75 by its
// image style) and written as PNG. The peer of record is libvips called in-process making the
// same 75 x 75 centre-cropped thumbnails of the same files, written as PNG; a second line
// compares with one `vipsthumbnail -s 75x75 -m centre` process over the folder, timed whole
// (spawn to exit). Each side is a run of its own, the sides take turns, and the median ratio of
// the rounds is printed at the end with its spread. Beside it, with its own figure: the same 24
// files fetched from the loopback devservice over TLS through the request queue (five loaders at
// once, bodies stored in the disk cache).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "bench/common/DiskBench.h"
#include "bench/common/NetworkBench.h"
#include "bench/common/VipsBench.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "photoviewer/TTThumbView.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLImageResponse.h"
#include "photoviewer/TTURLRequest.h"
#include "photoviewer/TTURLRequestDelegate.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/CoreGraphics/CGImageDestination.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"

namespace {

constexpr int kPhotos = 24;
constexpr lumra::CGFloat kSide = 75;

std::string gridFolder;  // Documents/grid
std::vector<std::string> photoNames;
std::vector<std::string> photoURLs;  // on the devservice

// A 12-megapixel photo-like picture: gradients, soft shapes and sensor-like noise (a cheap
// generator, different for each index), encoded at quality 0.9. Every other one stands upright.
lumra::Data makePhoto(int index) {
  const std::size_t width = index % 2 ? 3000 : 4000, height = index % 2 ? 4000 : 3000;
  std::vector<std::uint8_t> pixels(width * height * 4);
  std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(index + 1);
  const float phase = static_cast<float>(index) * 0.7f;
  for (std::size_t y = 0; y < height; ++y) {
    const float v = static_cast<float>(y) / static_cast<float>(height);
    for (std::size_t x = 0; x < width; ++x) {
      const float u = static_cast<float>(x) / static_cast<float>(width);
      const float du = u - 0.5f - 0.2f * std::sin(phase), dv = v - 0.5f;
      const float blob = 70.0f / (1.0f + 30.0f * (du * du + dv * dv)) +
                         25.0f * std::sin(u * 13.0f + v * 7.0f + phase);
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const float noise = static_cast<float>(state & 15) - 7.5f;
      const float rgb[3] = {60 + 140 * v + blob, 120 + 80 * u - 40 * v + blob / 3,
                            210 - 150 * v + blob / 2};
      std::uint8_t* p = pixels.data() + (y * width + x) * 4;
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<std::uint8_t>(std::clamp(rgb[c] + noise, 0.0f, 255.0f));
      }
      p[3] = 255;
    }
  }
  auto image = lumra::CGImage::create(width, height, std::move(pixels), true);
  return lumra::CGImageDestination::JPEGData(*image, 0.9).value();
}

std::string freshOutput() { return lumra::bench::Scratch().fresh("thumbs"); }

// Each picture through a thumb view as the grid shows it, then out as PNG.
bool thumbViewsOnce(const std::string& out) {
  for (const std::string& name : photoNames) {
    auto view = std::make_shared<lumra::TTThumbView>(lumra::CGRectMake(0, 0, kSide, kSide));
    view->setThumbURL("documents://grid/" + name);
    lumra::UIGraphicsBeginImageContextWithOptions(lumra::CGSize{kSide, kSide}, false, 1);
    view->drawRect(view->bounds());
    std::shared_ptr<const lumra::UIImageContents> drawn =
        lumra::UIGraphicsGetImageFromCurrentImageContext();
    lumra::UIGraphicsEndImageContext();
    std::optional<lumra::Data> png = drawn ? lumra::UIImagePNGRepresentation(*drawn) : std::nullopt;
    if (!png || !lumra::DataWriteToFile(*png, out + "/" + name + ".png", false)) return false;
  }
  return true;
}

void gridTTThumbView(benchmark::State& state) {
  lumra::bench::TimeEachIteration(state, "a thumbnail failed", [] {
    // Nothing of an earlier pass may answer from memory.
    lumra::TTURLCache::sharedCache()->removeAll(false);
    return thumbViewsOnce(freshOutput());
  });
  state.SetItemsProcessed(state.iterations() * kPhotos);
}

// The same thumbnails through libvips in-process.
bool libvipsOnce(const std::string& out) {
  for (const std::string& name : photoNames) {
    lumra::bench::VipsRef thumb;
    const std::string in = gridFolder + "/" + name;
    if (vips_thumbnail(in.c_str(), thumb.out(), static_cast<int>(kSide), "height",
                       static_cast<int>(kSide), "crop", VIPS_INTERESTING_CENTRE, nullptr) != 0) {
      return lumra::bench::VipsFailed("thumbnail");
    }
    const std::string path = out + "/" + name + ".png";
    if (vips_pngsave(thumb.get(), path.c_str(), nullptr) != 0) {
      return lumra::bench::VipsFailed("pngsave");
    }
  }
  return true;
}

void gridLibvips(benchmark::State& state) {
  lumra::bench::TimeEachIteration(state, "a thumbnail failed",
                                  [] { return libvipsOnce(freshOutput()); });
  state.SetItemsProcessed(state.iterations() * kPhotos);
}

void gridVipsthumbnail(benchmark::State& state) {
  lumra::bench::TimeEachIteration(state, "vipsthumbnail failed", [] {
    std::vector<std::string> command = {
        "vipsthumbnail", "-s", "75x75", "-m", "centre", "-o", freshOutput() + "/%s.png"};
    for (const std::string& name : photoNames) command.push_back(gridFolder + "/" + name);
    return lumra::bench::RunCommand(command);
  });
  state.SetItemsProcessed(state.iterations() * kPhotos);
}

struct FetchCounter : lumra::TTURLRequestDelegate {
  int finished = 0;
  int failed = 0;
  void requestDidFinishLoad(lumra::TTURLRequest&) override { ++finished; }
  void requestDidFailLoadWithError(lumra::TTURLRequest&, const lumra::Error& error) override {
    std::fprintf(stderr, "fetch failed: %s %ld\n", error.domain.c_str(), error.code);
    ++failed;
  }
};

// Every photo through the request queue into the disk cache; true when all arrived.
bool queueFetchOnce() {
  FetchCounter counter;
  std::vector<std::shared_ptr<lumra::TTURLRequest>> requests;
  for (const std::string& url : photoURLs) {
    auto request = lumra::TTURLRequest::requestWithURL(url, &counter);
    request->response = std::make_shared<lumra::TTURLImageResponse>();
    request->send();
    requests.push_back(request);
  }
  auto loop = lumra::NSRunLoop::mainRunLoop();
  while (counter.finished + counter.failed < kPhotos) {
    loop->runModeWithRealTimeout(lumra::NSDefaultRunLoopMode, 1);
  }
  return counter.failed == 0;
}

void gridQueueFetch(benchmark::State& state) {
  for (auto _ : state) {
    // Each pass loads from the network: nothing is on disk when it starts.
    lumra::TTURLCache::sharedCache()->removeAll(true);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = queueFetchOnce();
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("a fetch failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kPhotos);
}

BENCHMARK(gridTTThumbView)->Name("grid24x12MP/TTThumbView")->Apply(lumra::bench::ManualTurn);
BENCHMARK(gridLibvips)->Name("grid24x12MP/libvips")->Apply(lumra::bench::ManualTurn);
BENCHMARK(gridVipsthumbnail)->Name("grid24x12MP/vipsthumbnail")->Apply(lumra::bench::ManualTurn);
BENCHMARK(gridQueueFetch)->Name("grid24x12MP/queueFetch")->Apply(lumra::bench::ManualTurn);

}  // namespace

int main(int argc, char** argv) {
  const int turns = lumra::bench::StartTurns(&argc, argv, 7);
  if (turns == 0) return 1;
  if (!lumra::bench::StartVips(argv[0])) return 1;
  lumra::bench::StartNetworkBench();
  gridFolder = lumra::NSSearchPathForDirectoriesInDomains(lumra::NSDocumentDirectory,
                                                          lumra::NSUserDomainMask, true)[0] +
               "/grid";
  std::filesystem::create_directories(gridFolder);

  lumra::DevService devService;
  auto disk = std::make_shared<lumra::DiskService>();
  devService.addModule(disk);
  if (!lumra::bench::StartDevService(devService)) return 1;

  std::uint64_t bytes = 0;
  for (int i = 0; i < kPhotos; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo%02d.jpg", i + 1);
    lumra::Data photo = makePhoto(i);
    bytes += photo.size();
    if (!lumra::DataWriteToFile(photo, gridFolder + "/" + name, false)) return 1;
    disk->addFile("10001", 0, name, photo);
    photoNames.push_back(name);
    photoURLs.push_back(devService.httpsUrl("/s3/" + lumra::bench::SHA1Hex(photo)));
  }
  std::printf("%d photos of 12 megapixels, %.1f MB in all\n", kPhotos, bytes / 1e6);

  // Both must make every thumbnail before their times mean anything.
  const std::string check = lumra::bench::Scratch().fresh("check");
  if (!thumbViewsOnce(check)) {
    std::fprintf(stderr, "TTThumbView did not make the thumbnails\n");
    return 1;
  }
  auto first = lumra::UIImageContents::imageWithContentsOfFile(check + "/photo01.jpg.png");
  if (!first || first->pixelWidth() != kSide || first->pixelHeight() != kSide) {
    std::fprintf(stderr, "the thumbnail is not 75 x 75\n");
    return 1;
  }

  const std::string checkPeer = lumra::bench::Scratch().fresh("check");
  if (!libvipsOnce(checkPeer)) {
    std::fprintf(stderr, "libvips did not make the thumbnails\n");
    return 1;
  }

  lumra::TTURLCache::sharedCache()->removeAll(true);
  if (!queueFetchOnce()) {
    std::fprintf(stderr, "the request queue did not bring the photos\n");
    return 1;
  }
  for (const std::string& url : photoURLs) {
    if (!lumra::TTURLCache::sharedCache()->hasDataForURL(url)) {
      std::fprintf(stderr, "the request queue did not store %s\n", url.c_str());
      return 1;
    }
  }

  const std::vector<lumra::bench::Pair> pairs = {
      {"24 thumbnails, TTThumbView / libvips", "grid24x12MP/TTThumbView", "grid24x12MP/libvips"},
      {"24 thumbnails, TTThumbView / vipsthumbnail", "grid24x12MP/TTThumbView",
       "grid24x12MP/vipsthumbnail"},
  };
  lumra::bench::MedianReporter reporter;
  const lumra::bench::Rounds rounds = lumra::bench::TakeTurns(reporter, pairs, turns);
  for (int round = 0; round < turns; ++round) {
    benchmark::RunSpecifiedBenchmarks(&reporter,
                                      lumra::bench::ExactFilter("grid24x12MP/queueFetch"));
  }
  int status = lumra::bench::PrintRatios(rounds, pairs, turns) ? 0 : 1;
  const std::vector<double>& fetches = reporter.turns("grid24x12MP/queueFetch");
  if (!fetches.empty()) {
    const double fetch = lumra::bench::Median(fetches);
    std::printf("%-46s median %.0f ms (%.0f MB/s)\n", "24 photos through the request queue", fetch,
                bytes / 1e6 / (fetch / 1000));
  } else {
    status = 1;
  }
  lumra::TTURLRequestQueue::mainQueue().cancelAllRequests();
  benchmark::Shutdown();
  devService.stop();
  return status;
}
