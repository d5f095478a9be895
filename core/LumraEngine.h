#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/Value.h"

namespace lumra {

// The keychain service of the eight account items.
inline constexpr const char* kLumraKeychainServiceName = "LumraServiceNameUserInfo";

// The disk service's engine. So far it carries the account: it saves, restores and clears the
// values held by the application delegate, tells whether someone is signed in, and hands single
// values to the rest of the system.
class LumraEngine {
 public:
  // Reads the stored account into the application delegate, so the values are present from the
  // first engine on.
  LumraEngine();

  // True when the user id, the access token and the microblog user id are present, together with
  // either the account name and password or the microblog token and its expiry.
  bool isLoggedIn() const;

  // Stores the application delegate's values in the keychain, each replacing its item; an absent
  // value leaves its item as it was.
  void saveAuthorizeDataToKeychain();
  // Loads the eight keychain items into the application delegate; an absent or unreadable item
  // gives an absent value.
  void readAuthorizeDataFromKeychain();
  // Clears the eight values in the application delegate, then deletes their keychain items.
  void deleteAuthorizeDataInKeychain();

  // The signed-in account: the keys "userID", "accessToken", "username", "password",
  // "murmoUserID", "murmoToken", "murmoTokenExpirationDate" (a date) and "refreshMurmoToken",
  // each present when its value is set. Safe from any thread.
  static Value::Dictionary accountInfo();
  // One value of accountInfo(); nothing when it is not set or key is none of the eight.
  static std::optional<Value> accountInfoOfKey(const std::string& key);

  // The application delegate's values; the engine keeps no copy.
  std::optional<std::string> userID() const;
  std::optional<std::string> accessToken() const;
  std::optional<std::string> username() const;
  std::optional<std::string> password() const;
  std::optional<std::string> murmoUserID() const;
};

}  // namespace lumra
