/*
 * Seeds a photo library that has no album with demo files. Each album's folder is created under
 * the library root. Each name then gets a generated JPEG, or a small movie for a .MOV name. One
 * hour counter runs across both albums: it seeds each picture's colours and offsets each file's
 * timestamps.
 */
#include "app/DemoPhotoLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/CoreGraphics/CGContext.h"
#include "platform/CoreGraphics/CGImageDestination.h"
#include "platform/MediaPlayer/ISOMediaMovie.h"

namespace lumra {

namespace {

// A 160 x 120 picture: a sky of the given hue over a darker ground, so thumbnails differ.
std::optional<Data> DemoPicture(int seed) {
  auto context = CGContext::createBitmap(160, 120, 1, true);
  if (!context) return std::nullopt;
  // Seed 3 gives hue 3/7, about 0.43, so the sky is about (0.56, 0.73, 0.9), and the sun square's
  // x is 20 + 15 * (3 % 6) = 65.
  const double hue = (seed % 7) / 7.0;
  context->setRGBFillColor(0.3 + 0.6 * hue, 0.5 + 0.4 * (1 - hue), 0.9, 1);
  context->fillRect(CGRectMake(0, 0, 160, 80));
  context->setRGBFillColor(0.2 + 0.1 * (seed % 3), 0.4, 0.2, 1);
  context->fillRect(CGRectMake(0, 80, 160, 40));
  context->setRGBFillColor(1, 0.9, 0.3, 1);
  context->fillRect(CGRectMake(20 + 15 * (seed % 6), 20, 20, 20));
  CGImageRef image = context->createImage();
  return image ? CGImageDestination::JPEGData(*image, 0.8) : std::nullopt;
}

bool DemoWrite(const std::string& path, const Data& bytes, long hour, std::string* error) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffer, so the stream state checked next also covers the last write.
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  // 1 May 2012, 08:00 UTC, and an hour on for each later file.
  const time_t when = 1335859200 + hour * 3600;
  // The access and modification times get the same instant; IMG_0003, the third file written, gets
  // hour 2.
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  return true;
}

}  // namespace

bool MakeDemoPhotoLibrary(std::string* error) {
  // Any existing album, even one not listed below, leaves the library untouched and counts as
  // success.
  if (!ALAssetsLibrary::albumNames().empty()) return true;
  struct Album {
    const char* name;
    std::vector<const char*> files;
  };
  const std::vector<Album> albums = {
      {ALAssetsGroupSavedPhotosName,
       {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "MOV_0004.MOV", "IMG_0005.JPG"}},
      {"Trips", {"IMG_0101.JPG", "IMG_0102.JPG", "IMG_0103.JPG"}},
  };
  long hour = 0;
  for (const Album& album : albums) {
    const std::string folder = ALAssetsLibrary::libraryRoot() + "/" + album.name;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      *error = "cannot make " + folder + ": " + ec.message();
      return false;
    }
    for (const char* file : album.files) {
      const std::string name = file;
      Data bytes;
      if (name.ends_with(".MOV")) {
        bytes = ISOMediaMovie(4, CGSizeMake(320, 240));
      } else if (std::optional<Data> picture = DemoPicture(static_cast<int>(hour))) {
        bytes = std::move(*picture);
      }
      if (!DemoWrite(folder + "/" + name, bytes, hour, error)) return false;
      // The movie also takes an hour, so IMG_0005 gets seed and hour 4, and the Trips files get 5
      // to 7.
      ++hour;
    }
  }
  return true;
}

}  // namespace lumra
