#include "core/AppDelegate.h"

namespace lumra {
namespace {

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

std::unique_ptr<AppDelegate>& sharedSlot() {
  static std::unique_ptr<AppDelegate> slot;
  return slot;
}

}  // namespace

AppDelegate& AppDelegate::sharedAppDelegate() {
  std::lock_guard lock(sharedMutex());
  std::unique_ptr<AppDelegate>& slot = sharedSlot();
  if (!slot) slot.reset(new AppDelegate());
  return *slot;
}

void AppDelegate::resetSharedAppDelegateForTesting() {
  std::lock_guard lock(sharedMutex());
  sharedSlot().reset();
}

AppDelegate::Account AppDelegate::account() const {
  std::lock_guard lock(accountMutex_);
  return account_;
}

void AppDelegate::setAccount(Account account) {
  std::lock_guard lock(accountMutex_);
  account_ = std::move(account);
}

std::optional<std::string> AppDelegate::userID() const { return get(&Account::userID); }
void AppDelegate::setUserID(std::optional<std::string> v) { set(&Account::userID, std::move(v)); }

std::optional<std::string> AppDelegate::accessToken() const { return get(&Account::accessToken); }
void AppDelegate::setAccessToken(std::optional<std::string> v) {
  set(&Account::accessToken, std::move(v));
}

std::optional<std::string> AppDelegate::username() const { return get(&Account::username); }
void AppDelegate::setUsername(std::optional<std::string> v) {
  set(&Account::username, std::move(v));
}

std::optional<std::string> AppDelegate::password() const { return get(&Account::password); }
void AppDelegate::setPassword(std::optional<std::string> v) {
  set(&Account::password, std::move(v));
}

std::optional<std::string> AppDelegate::murmoUserID() const { return get(&Account::murmoUserID); }
void AppDelegate::setMurmoUserID(std::optional<std::string> v) {
  set(&Account::murmoUserID, std::move(v));
}

std::optional<std::string> AppDelegate::murmoToken() const { return get(&Account::murmoToken); }
void AppDelegate::setMurmoToken(std::optional<std::string> v) {
  set(&Account::murmoToken, std::move(v));
}

std::optional<Date> AppDelegate::murmoTokenExpirationDate() const {
  return get(&Account::murmoTokenExpirationDate);
}
void AppDelegate::setMurmoTokenExpirationDate(std::optional<Date> v) {
  set(&Account::murmoTokenExpirationDate, std::move(v));
}

std::optional<std::string> AppDelegate::refreshMurmoToken() const {
  return get(&Account::refreshMurmoToken);
}
void AppDelegate::setRefreshMurmoToken(std::optional<std::string> v) {
  set(&Account::refreshMurmoToken, std::move(v));
}

}  // namespace lumra
