// What a download left on disk, for the tests of the request's body roads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSFileManager.h"

namespace lumra::test {

// The entries of folder; 0 when it does not exist.
inline std::size_t FilesIn(const std::string& folder) {
  return NSFileManager::defaultManager()
      .contentsOfDirectoryAtPath(folder)
      .value_or(std::vector<std::string>())
      .size();
}

// The bytes of the file at path; empty when it cannot be read.
inline std::string FileText(const std::string& path) {
  std::optional<Data> data = DataWithContentsOfFile(path);
  return data ? std::string(data->begin(), data->end()) : std::string();
}

}  // namespace lumra::test
