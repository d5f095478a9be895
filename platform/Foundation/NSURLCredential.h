#pragma once

#include <optional>
#include <string>
#include <utility>

namespace lumra {

// How long a credential is kept, with the platform's numbers.
enum NSURLCredentialPersistence {
  NSURLCredentialPersistenceNone = 0,        // used for one request, never stored
  NSURLCredentialPersistenceForSession = 1,  // kept until the process ends
  NSURLCredentialPersistencePermanent = 2,   // kept in the keychain
};

// A user name and password (NSURLCredential). The password is a secret: never log it.
class NSURLCredential {
 public:
  NSURLCredential(std::string user, std::string password, NSURLCredentialPersistence persistence)
      : user_(std::move(user)), password_(std::move(password)), persistence_(persistence) {}

  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  bool hasPassword() const { return !password_.empty(); }
  NSURLCredentialPersistence persistence() const { return persistence_; }

  friend bool operator==(const NSURLCredential&, const NSURLCredential&) = default;

 private:
  std::string user_;
  std::string password_;
  NSURLCredentialPersistence persistence_;
};

}  // namespace lumra
