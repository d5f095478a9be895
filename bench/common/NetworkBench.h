// Start-up shared by the benchmark programs that talk to the loopback devservice.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/common/BenchSupport.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/PlatformInit.h"

namespace lumra::bench {

// Sets up the platform with the scratch folder as its home and returns that folder. Proxies
// from the environment are dropped: both our client and its peer talk to loopback directly.
inline std::string StartNetworkBench() {
  PlatformInit();
  for (const char* name :
       {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  std::string home = Scratch().path();
  NSSetHomeDirectory(home);
  std::filesystem::create_directories(NSTemporaryDirectory());
  return home;
}

}  // namespace lumra::bench
