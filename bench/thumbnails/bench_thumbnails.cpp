// The three side files of a 12-megapixel JPEG (".small.jpg" at most 1024 pixels on its longer
// side at quality 0.8, ".thumb.png" 100 points on its longer side at scale 2, ".icon.png" 32 by
// 32 centre-cropped with a soft-light frame), made by the app's own helpers (Static): each from
// the one before. The peer of record is libvips called in-process doing the same chain: the
// small copy from the original (JPEG, quality 80), the thumbnail (200 pixels, PNG) from the
// small copy, a 32 by 32 centre-cropped icon (PNG) from the thumbnail. A second line compares
// with two `vipsthumbnail` processes making the small copy and the thumbnail from the original,
// timed whole (spawn to exit), so that one reads process start-up with the work. Each side is a
// run of its own, the sides take turns, and the median ratio of the rounds is printed at the end
// with its spread.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "bench/common/VipsBench.h"
#include "core/CachedFile.h"
#include "core/Static.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/CoreGraphics/CGImageDestination.h"
#include "platform/UIKit/UIImageContents.h"

namespace {

using lumra::UIImageContents;

constexpr std::size_t kWidth = 4000;
constexpr std::size_t kHeight = 3000;

std::filesystem::path gFolder;
std::string gOriginal;

// Sky-to-ground gradients, a few soft blobs and sensor-like noise: content that compresses like
// a photograph, not like a flat test card.
lumra::Data MakePhotoJPEG() {
  std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
  std::mt19937 random(12);
  std::normal_distribution<float> noise(0, 4);
  for (std::size_t y = 0; y < kHeight; ++y) {
    const float v = static_cast<float>(y) / kHeight;
    for (std::size_t x = 0; x < kWidth; ++x) {
      const float u = static_cast<float>(x) / kWidth;
      const float blob = 60 * std::exp(-((u - 0.3f) * (u - 0.3f) + (v - 0.6f) * (v - 0.6f)) * 20) +
                         40 * std::sin(u * 17 + v * 9);
      const float rgb[3] = {90 + 120 * v + blob, 140 + 60 * u - 50 * v, 230 - 150 * v + blob / 2};
      std::uint8_t* p = pixels.data() + (y * kWidth + x) * 4;
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<std::uint8_t>(std::clamp(rgb[c] + noise(random), 0.0f, 255.0f));
      }
      p[3] = 255;
    }
  }
  auto image = lumra::CGImage::create(kWidth, kHeight, std::move(pixels), true);
  return lumra::CGImageDestination::JPEGData(*image, 0.9).value();
}

bool WriteAtomically(const std::string& path, const lumra::Data& data) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

// The side files as the app makes them, through its helpers; false when any step fails.
bool MakeSideFiles() {
  lumra::CachedFile file;
  file.fileCachePath = (gFolder / "ours").string();
  // The helpers return a side file that exists without drawing it: each run starts without them.
  for (const char* suffix :
       {lumra::Static::kSmallPicSuffix, lumra::Static::kThumbSuffix, lumra::Static::kIconSuffix}) {
    std::error_code ec;
    std::filesystem::remove(*file.fileCachePath + suffix, ec);
  }
  auto picture = UIImageContents::imageWithContentsOfFile(gOriginal);
  auto small = picture ? lumra::Static::createSmallPic(picture, file, 1024) : nullptr;
  auto thumb = small ? lumra::Static::createThumb(small, file, 100) : nullptr;
  return thumb && lumra::Static::createIconWithThumb(thumb, file);
}

// The same chain as ours through libvips in-process: each picture from the one before, rendered
// to memory once so that the next step and the save do not decode it again.
bool LibvipsSideFiles() {
  using lumra::bench::VipsFailed;
  lumra::bench::VipsRef loaded, small, thumbLazy, thumb, icon;
  if (vips_thumbnail(gOriginal.c_str(), loaded.out(), 1024, nullptr) != 0) {
    return VipsFailed("thumbnail");
  }
  if (!(*small.out() = vips_image_copy_memory(loaded.get()))) return VipsFailed("render");
  const std::string smallPath = (gFolder / "libvips-small.jpg").string();
  if (vips_jpegsave(small.get(), smallPath.c_str(), "Q", 80, nullptr) != 0) {
    return VipsFailed("jpegsave");
  }
  if (vips_thumbnail_image(small.get(), thumbLazy.out(), 200, nullptr) != 0) {
    return VipsFailed("thumbnail_image");
  }
  if (!(*thumb.out() = vips_image_copy_memory(thumbLazy.get()))) return VipsFailed("render");
  const std::string thumbPath = (gFolder / "libvips-thumb.png").string();
  if (vips_pngsave(thumb.get(), thumbPath.c_str(), nullptr) != 0) return VipsFailed("pngsave");
  if (vips_thumbnail_image(thumb.get(), icon.out(), 32, "height", 32, "crop",
                           VIPS_INTERESTING_CENTRE, nullptr) != 0) {
    return VipsFailed("thumbnail_image");
  }
  const std::string iconPath = (gFolder / "libvips-icon.png").string();
  if (vips_pngsave(icon.get(), iconPath.c_str(), nullptr) != 0) return VipsFailed("pngsave");
  return true;
}

// vipsthumbnail's -s is a bounding box; 200 pixels is the thumbnail's 100 points at scale 2.
bool VipsSideFiles() {
  return lumra::bench::RunCommand({"vipsthumbnail", gOriginal, "-s", "1024", "-o",
                                   (gFolder / "vips-small.jpg").string() + "[Q=80]"}) &&
         lumra::bench::RunCommand({"vipsthumbnail", gOriginal, "-s", "200", "-o",
                                   (gFolder / "vips-thumb.png").string()});
}

void BM_SideFiles(benchmark::State& state) {
  for (auto _ : state) {
    if (!MakeSideFiles()) state.SkipWithError("the side files could not be made");
  }
}

void BM_Libvips(benchmark::State& state) {
  for (auto _ : state) {
    if (!LibvipsSideFiles()) state.SkipWithError("libvips could not make the side files");
  }
}

void BM_Vipsthumbnail(benchmark::State& state) {
  lumra::bench::TimeEachIteration(state, "vipsthumbnail did not run", VipsSideFiles);
}

// What two vipsthumbnail processes cost before any picture work, to read the ratio with.
void BM_VipsthumbnailStartOnly(benchmark::State& state) {
  lumra::bench::TimeEachIteration(state, "vipsthumbnail did not run", [] {
    return lumra::bench::RunCommand({"vipsthumbnail", "--vips-version"}) &&
           lumra::bench::RunCommand({"vipsthumbnail", "--vips-version"});
  });
}

// One chain per run on every side, so that a round compares one chain with one.
BENCHMARK(BM_SideFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Libvips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_VipsthumbnailStartOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  const int turns = lumra::bench::StartTurns(&argc, argv, 7);
  if (turns == 0) return 1;
  if (!lumra::bench::StartVips(argv[0])) return 1;

  gFolder = lumra::bench::Scratch().path();
  gOriginal = (gFolder / "photo.jpg").string();
  if (!WriteAtomically(gOriginal, MakePhotoJPEG())) {
    std::fprintf(stderr, "cannot write %s\n", gOriginal.c_str());
    return 1;
  }
  // Both sides must work before their speed means anything; this also warms the page cache.
  if (!MakeSideFiles()) {
    std::fprintf(stderr, "the side files could not be made\n");
    return 1;
  }
  if (!LibvipsSideFiles()) {
    std::fprintf(stderr, "libvips could not make the side files\n");
    return 1;
  }
  if (!VipsSideFiles()) {
    std::fprintf(stderr, "vipsthumbnail is not available (Debian package libvips-tools)\n");
    return 1;
  }

  const std::vector<lumra::bench::Pair> pairs = {
      {"side files, ours / libvips in-process", "BM_SideFiles", "BM_Libvips"},
      {"side files, ours / vipsthumbnail processes", "BM_SideFiles", "BM_Vipsthumbnail"},
  };
  lumra::bench::MedianReporter reporter;
  const lumra::bench::Rounds rounds = lumra::bench::TakeTurns(reporter, pairs, turns);
  // What two vipsthumbnail processes cost before any picture work, to read the second line with.
  for (int round = 0; round < turns; ++round) {
    benchmark::RunSpecifiedBenchmarks(&reporter,
                                      lumra::bench::ExactFilter("BM_VipsthumbnailStartOnly"));
  }
  benchmark::Shutdown();
  const bool complete = lumra::bench::PrintRatios(rounds, pairs, turns);
  const std::vector<double>& start = reporter.turns("BM_VipsthumbnailStartOnly");
  if (!start.empty()) {
    std::printf("two vipsthumbnail processes doing nothing: median %.1f ms\n",
                lumra::bench::Median(start));
  }
  return complete ? 0 : 1;
}
