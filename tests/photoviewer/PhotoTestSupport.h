#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Foundation/Data.h"

namespace lumra {
class DevService;
class DiskService;
}  // namespace lumra

namespace lumra::test {

// A PNG of width x height pixels in one opaque colour.
Data SolidPNG(std::size_t width, std::size_t height, std::uint8_t r, std::uint8_t g,
              std::uint8_t b);
// The SHA-1 of data in lower-case hex, as the disk service names a file's body.
std::string Sha1Hex(const Data& data);
// Writes data to path, making the folders on the way.
void WriteFileMakingFolders(const std::string& path, const Data& data);

// Fresh picture cache and request queue, `service` started with `disk`, the disk API pointed
// at it and account 10001 signed in; false when the service does not start. StopSignedIn
// undoes all of it.
bool StartSignedIn(DevService& service, const std::shared_ptr<DiskService>& disk);
void StopSignedIn(DevService& service);

}  // namespace lumra::test
