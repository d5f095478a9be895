#pragma once

#include <cstdint>
#include <string>

#include "platform/Foundation/Data.h"

namespace lumra::test {

// A PNG of width x height pixels in one opaque colour.
Data SolidPNG(std::size_t width, std::size_t height, std::uint8_t r, std::uint8_t g,
              std::uint8_t b);
// Writes data to path, making the folders on the way.
void WriteFileMakingFolders(const std::string& path, const Data& data);

}  // namespace lumra::test
