#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/NSURLCredential.h"
#include "platform/Foundation/NSURLProtectionSpace.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

// The process's credential store (NSURLCredentialStorage): credentials per protection space,
// one per user name, and for each space an optional default credential. Session credentials
// live in memory until the process ends; permanent ones are keychain items of the sandbox, so
// they survive restarts and are never kept in the clear. Credentials of persistence None are
// not stored. Thread-safe.
class NSURLCredentialStorage {
 public:
  static NSURLCredentialStorage& sharedCredentialStorage();

  // Every stored credential of space: the session ones, then the permanent ones.
  std::vector<NSURLCredential> credentialsForProtectionSpace(const NSURLProtectionSpace& space);
  // The credential last made the default of space, if it is still stored.
  std::optional<NSURLCredential> defaultCredentialForProtectionSpace(
      const NSURLProtectionSpace& space);
  // Stores credential for space, replacing one of the same user name.
  void setCredential(const NSURLCredential& credential, const NSURLProtectionSpace& space);
  // Stores credential and makes it the default of space.
  void setDefaultCredential(const NSURLCredential& credential, const NSURLProtectionSpace& space);
  // Removes the credential of that user name from space (from memory and from the keychain).
  void removeCredential(const NSURLCredential& credential, const NSURLProtectionSpace& space);

  // Test hook: forgets the session credentials.
  void resetForTesting();

 private:
  friend class NoDestructor<NSURLCredentialStorage>;
  NSURLCredentialStorage() = default;

  struct SessionSpace {
    std::vector<NSURLCredential> credentials;
    std::optional<std::string> defaultUser;
  };

  void storeLocked(const NSURLCredential& credential, const NSURLProtectionSpace& space,
                   bool makeDefault);

  std::mutex mutex_;
  std::map<std::string, SessionSpace> session_;
};

}  // namespace lumra
