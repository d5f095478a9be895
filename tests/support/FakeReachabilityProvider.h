#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/SystemConfiguration/SCNetworkReachabilityProvider.h"

namespace lumra::test {

// Reachability flags set by a test (see FakeReachability for installing it).
class FakeReachabilityProvider final : public SCNetworkReachabilityProvider {
 public:
  // Flags for every target without flags of its own.
  void setFlags(SCNetworkReachabilityFlags flags);
  // Flags for the target with this description ("0.0.0.0", "169.254.0.0", a host name).
  void setFlagsForTarget(const std::string& description, SCNetworkReachabilityFlags flags);
  // While false, flags cannot be read.
  void setReadable(bool readable);
  // Tells every observer that flags may have changed, on the calling thread.
  void fireChange();
  // How many observers are registered.
  std::size_t observerCount() const;

  bool flagsForTarget(const SCNetworkReachabilityTarget& target,
                      SCNetworkReachabilityFlags* flags) override;
  int addChangeObserver(std::function<void()> onChange) override;
  void removeChangeObserver(int token) override;

 private:
  mutable std::mutex mutex_;
  SCNetworkReachabilityFlags flags_ = 0;
  std::map<std::string, SCNetworkReachabilityFlags> targetFlags_;
  bool readable_ = true;
  std::map<int, std::function<void()>> observers_;
  int nextToken_ = 1;
};

// Installs a FakeReachabilityProvider for the targets made during its life; the system's provider
// comes back when it goes.
class FakeReachability {
 public:
  FakeReachability();
  ~FakeReachability();
  FakeReachability(const FakeReachability&) = delete;
  FakeReachability& operator=(const FakeReachability&) = delete;

  FakeReachabilityProvider* operator->() const { return provider_.get(); }

 private:
  std::shared_ptr<FakeReachabilityProvider> provider_;
};

}  // namespace lumra::test
