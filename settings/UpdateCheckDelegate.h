#pragma once

#include <string>

namespace lumra {

// What a version check tells its owner, on the main thread. Every call is optional.
class UpdateCheckDelegate {
 public:
  virtual ~UpdateCheckDelegate() = default;
  // The service knows no newer version, or its answer was not usable.
  virtual void noNewVersion() {}
  // A newer version exists; the check shows its own alert right after.
  virtual void hasNewVersion() {}
  // The service could not be reached; `message` is the transport error's text.
  virtual void checkFailed(const std::string& message) {}
};

}  // namespace lumra
