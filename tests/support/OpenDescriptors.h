#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace lumra::test {

// This process's open descriptors, as /proc lists them now.
inline std::vector<int> OpenDescriptors() {
  std::vector<int> open;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    open.push_back(std::atoi(entry.path().filename().c_str()));
  }
  return open;
}

// How many of this process's open descriptors refer to what `refersTo` accepts, given the
// target /proc shows for each ("/dev/null", "/path/file (deleted)", "socket:[...]").
template <typename Predicate>
int CountOpenDescriptors(Predicate refersTo) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && refersTo(target)) ++count;
  }
  return count;
}

}  // namespace lumra::test
