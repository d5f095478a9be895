/*
 * A reachability provider whose answers a test sets: default flags, per-target flags and
 * readability are all kept under one mutex, and flagsForTarget answers from them. fireChange runs
 * the registered observers. FakeReachability installs a fake as the shared provider for its own
 * lifetime.
 */
#include "tests/support/FakeReachabilityProvider.h"

#include <vector>

namespace lumra::test {

FakeReachability::FakeReachability() : provider_(std::make_shared<FakeReachabilityProvider>()) {
  SCNetworkReachabilityProvider::setShared(provider_);
}

FakeReachability::~FakeReachability() { SCNetworkReachabilityProvider::setShared(nullptr); }

void FakeReachabilityProvider::setFlags(SCNetworkReachabilityFlags flags) {
  std::lock_guard lock(mutex_);
  flags_ = flags;
}

void FakeReachabilityProvider::setFlagsForTarget(const std::string& description,
                                                 SCNetworkReachabilityFlags flags) {
  std::lock_guard lock(mutex_);
  targetFlags_[description] = flags;
}

void FakeReachabilityProvider::setReadable(bool readable) {
  std::lock_guard lock(mutex_);
  readable_ = readable;
}

void FakeReachabilityProvider::fireChange() {
  // Copies under the lock and calls without it, so an observer may read flags or add or remove
  // observers without deadlocking on the non-recursive mutex.
  std::vector<std::function<void()>> observers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, onChange] : observers_) observers.push_back(onChange);
  }
  for (const auto& onChange : observers) onChange();
}

std::size_t FakeReachabilityProvider::observerCount() const {
  std::lock_guard lock(mutex_);
  return observers_.size();
}

bool FakeReachabilityProvider::flagsForTarget(const SCNetworkReachabilityTarget& target,
                                              SCNetworkReachabilityFlags* flags) {
  std::lock_guard lock(mutex_);
  if (!readable_) return false;
  // Flags set for the target's description win over the default flags.
  auto it = targetFlags_.find(target.description());
  *flags = it != targetFlags_.end() ? it->second : flags_;
  return true;
}

int FakeReachabilityProvider::addChangeObserver(std::function<void()> onChange) {
  std::lock_guard lock(mutex_);
  // Tokens start at 1 and only grow, so a removed token is never handed out again.
  int token = nextToken_++;
  observers_.emplace(token, std::move(onChange));
  return token;
}

void FakeReachabilityProvider::removeChangeObserver(int token) {
  std::lock_guard lock(mutex_);
  // An unknown token is ignored.
  observers_.erase(token);
}

}  // namespace lumra::test
