// Pictures from the disk and from other apps (JPEG, PNG, GIF): the header, then the picture at
// its size and at a reduced one.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/FuzzInput.h"
#include "platform/CoreGraphics/CGImageSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::FuzzInput input(data, size);
  std::size_t reduced = 1 + input.takeByte();
  std::shared_ptr<const lumra::CGImageSource> source =
      lumra::CGImageSource::createWithData(lumra::Data(input.data(), input.data() + input.size()));
  if (!source) return 0;
  // Large pictures are the decoder's business, not the fuzzer's: they only cost time.
  if (source->width() * source->height() > 4096 * 4096) return 0;
  source->createImage();
  source->createImageAtLeast(reduced, reduced);
  return 0;
}
