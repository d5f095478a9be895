// Compressed reply bodies, inflated as they arrive in pieces of varying size. The output is
// bounded here so that a small bomb does not only measure memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/ASIDataDecompressor.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMaxOutput = std::size_t{16} << 20;
  lumra::fuzz::FuzzInput input(data, size);
  std::size_t piece = 1 + input.takeByte() * 4;
  std::unique_ptr<lumra::ASIDataDecompressor> decompressor =
      lumra::ASIDataDecompressor::decompressor();
  std::size_t produced = 0;
  while (input.size() > 0 && produced < kMaxOutput && !decompressor->streamEnded()) {
    std::size_t n = std::min(piece, input.size());
    lumra::Error error;
    std::optional<lumra::Data> out = decompressor->uncompressBytes(input.data(), n, &error);
    input.takeText(n);
    if (!out && !error.domain.empty()) break;
    if (out) produced += out->size();
  }
  decompressor->closeStream();
  return 0;
}
