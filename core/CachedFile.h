#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumra {

// The fields of a model file that the cache helpers of Static read and update: where its local
// copy lives, under which SHA-1 folder, which viewer it gets and the size of its scaled picture.
// The model object copies them in before a call and takes the updated ones back.
struct CachedFile {
  std::uint64_t fileId = 0;
  std::optional<std::string> fileName;
  std::optional<std::string> fileSHA1;
  // Documents/userdata/<user id>/cache/files/<SHA-1>/<file name>
  std::optional<std::string> fileCachePath;
  // The viewer kind; "image" files carry picture side files.
  std::optional<std::string> reader;
  std::uint32_t fileImageWidth = 0;
  std::uint32_t fileImageHeight = 0;
};

}  // namespace lumra
