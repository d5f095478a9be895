#include "tests/photoviewer/PhotoTestSupport.h"

#include <filesystem>
#include <stdexcept>

#include "platform/CoreGraphics/CGImage.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra::test {

Data SolidPNG(std::size_t width, std::size_t height, std::uint8_t r, std::uint8_t g,
              std::uint8_t b) {
  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t i = 0; i < width * height; ++i) {
    pixels[4 * i] = r;
    pixels[4 * i + 1] = g;
    pixels[4 * i + 2] = b;
    pixels[4 * i + 3] = 255;
  }
  auto contents =
      UIImageContents::imageWithCGImage(CGImage::create(width, height, std::move(pixels), true));
  auto png = contents ? UIImagePNGRepresentation(*contents) : std::nullopt;
  if (!png) throw std::runtime_error("cannot encode the test picture");
  return *png;
}

void WriteFileMakingFolders(const std::string& path, const Data& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (!DataWriteToFile(data, path, false)) throw std::runtime_error("cannot write " + path);
}

}  // namespace lumra::test
