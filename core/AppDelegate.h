#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Foundation/Value.h"

namespace lumra {

// The application's delegate: one per process, reached through sharedAppDelegate(). It holds the
// signed-in account for the whole run; LumraEngine fills, saves and clears it.
//
// The account values are written on the main thread but read from any thread (report uploads,
// the reply cache), so every accessor holds the account lock.
class AppDelegate {
 public:
  // The eight account values together, as one consistent reading.
  struct Account {
    std::optional<std::string> userID;
    std::optional<std::string> accessToken;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> murmoUserID;
    std::optional<std::string> murmoToken;
    std::optional<Date> murmoTokenExpirationDate;
    std::optional<std::string> refreshMurmoToken;
  };

  // The process's delegate, made on first use.
  static AppDelegate& sharedAppDelegate();
  // Test hook: drops the shared delegate so that the next sharedAppDelegate() makes a fresh one.
  // No other thread may be using the delegate meanwhile.
  static void resetSharedAppDelegateForTesting();

  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Every value of the account, read at once.
  Account account() const;
  // Replaces every value of the account at once, so no reader sees half of two accounts.
  void setAccount(Account account);

  std::optional<std::string> userID() const;
  void setUserID(std::optional<std::string> v);
  std::optional<std::string> accessToken() const;
  void setAccessToken(std::optional<std::string> v);
  std::optional<std::string> username() const;
  void setUsername(std::optional<std::string> v);
  std::optional<std::string> password() const;
  void setPassword(std::optional<std::string> v);
  std::optional<std::string> murmoUserID() const;
  void setMurmoUserID(std::optional<std::string> v);
  std::optional<std::string> murmoToken() const;
  void setMurmoToken(std::optional<std::string> v);
  std::optional<Date> murmoTokenExpirationDate() const;
  void setMurmoTokenExpirationDate(std::optional<Date> v);
  std::optional<std::string> refreshMurmoToken() const;
  void setRefreshMurmoToken(std::optional<std::string> v);

 private:
  AppDelegate() = default;

  template <typename T>
  T get(T Account::*field) const {
    std::lock_guard lock(accountMutex_);
    return account_.*field;
  }
  template <typename T>
  void set(T Account::*field, T v) {
    std::lock_guard lock(accountMutex_);
    account_.*field = std::move(v);
  }

  mutable std::mutex accountMutex_;
  Account account_;  // guarded by accountMutex_
};

}  // namespace lumra
