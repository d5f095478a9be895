#include "core/LumraEngine.h"

#include <array>
#include <memory>

#include "core/AppDelegate.h"
#include "foundation/SFHFKeychainUtils.h"
#include "platform/Foundation/NSDateFormatter.h"

namespace lumra {
namespace {

// Keychain account names of the eight values.
constexpr const char* kUserIDAccount = "LumraUserID";
constexpr const char* kAccessTokenAccount = "LumraAccessToken";
constexpr const char* kUsernameAccount = "LumraUsername";
constexpr const char* kPasswordAccount = "LumraPassword";
constexpr const char* kMurmoUserIDAccount = "LumraMurmoUserID";
constexpr const char* kMurmoTokenAccount = "LumraMurmoToken";
constexpr const char* kMurmoTokenExpirationDateAccount = "LumraMurmoTokenExpirationDate";
constexpr const char* kMurmoRefreshTokenAccount = "LumraMurmoRefreshToken";

constexpr std::array<const char*, 8> kAllAccounts = {
    kUserIDAccount,
    kAccessTokenAccount,
    kUsernameAccount,
    kPasswordAccount,
    kMurmoUserIDAccount,
    kMurmoTokenAccount,
    kMurmoTokenExpirationDateAccount,
    kMurmoRefreshTokenAccount,
};

// The expiry is kept as local wall-clock text. The POSIX locale keeps the text in Western digits
// and the Gregorian calendar whatever the user's locale, so it always reads back.
const NSDateFormatter& expirationDateFormatter() {
  static const std::unique_ptr<NSDateFormatter> formatter = [] {
    auto f = std::make_unique<NSDateFormatter>();
    f->setLocale("en_US_POSIX");
    f->setDateFormat("yyyy-MM-dd HH:mm:ss");
    return f;
  }();
  return *formatter;
}

void store(const char* account, const std::optional<std::string>& value) {
  if (!value) return;
  SFHFKeychainUtils::storeUsername(account, value, kLumraKeychainServiceName, true);
}

std::optional<std::string> load(const char* account) {
  return SFHFKeychainUtils::getPasswordForUsername(account, kLumraKeychainServiceName);
}

}  // namespace

LumraEngine::LumraEngine() { readAuthorizeDataFromKeychain(); }

bool LumraEngine::isLoggedIn() const {
  AppDelegate::Account a = AppDelegate::sharedAppDelegate().account();
  return a.userID && a.accessToken && a.murmoUserID &&
         ((a.username && a.password) || (a.murmoToken && a.murmoTokenExpirationDate));
}

void LumraEngine::saveAuthorizeDataToKeychain() {
  AppDelegate::Account a = AppDelegate::sharedAppDelegate().account();
  store(kUserIDAccount, a.userID);
  store(kAccessTokenAccount, a.accessToken);
  store(kUsernameAccount, a.username);
  store(kPasswordAccount, a.password);
  store(kMurmoUserIDAccount, a.murmoUserID);
  store(kMurmoTokenAccount, a.murmoToken);
  if (a.murmoTokenExpirationDate) {
    store(kMurmoTokenExpirationDateAccount,
          expirationDateFormatter().stringFromDate(*a.murmoTokenExpirationDate));
  }
  store(kMurmoRefreshTokenAccount, a.refreshMurmoToken);
}

void LumraEngine::readAuthorizeDataFromKeychain() {
  AppDelegate::Account a;
  a.userID = load(kUserIDAccount);
  a.accessToken = load(kAccessTokenAccount);
  a.username = load(kUsernameAccount);
  a.password = load(kPasswordAccount);
  a.murmoUserID = load(kMurmoUserIDAccount);
  a.murmoToken = load(kMurmoTokenAccount);
  if (std::optional<std::string> expiry = load(kMurmoTokenExpirationDateAccount)) {
    a.murmoTokenExpirationDate = expirationDateFormatter().dateFromString(*expiry);
  }
  a.refreshMurmoToken = load(kMurmoRefreshTokenAccount);
  AppDelegate::sharedAppDelegate().setAccount(std::move(a));
}

void LumraEngine::deleteAuthorizeDataInKeychain() {
  AppDelegate::sharedAppDelegate().setAccount({});
  for (const char* account : kAllAccounts) {
    SFHFKeychainUtils::deleteItemForUsername(account, kLumraKeychainServiceName);
  }
}

Value::Dictionary LumraEngine::accountInfo() {
  AppDelegate::Account a = AppDelegate::sharedAppDelegate().account();
  Value::Dictionary info;
  auto put = [&info](const char* key, const auto& value) {
    if (value) info.set(key, Value(*value));
  };
  put("userID", a.userID);
  put("accessToken", a.accessToken);
  put("username", a.username);
  put("password", a.password);
  put("murmoUserID", a.murmoUserID);
  put("murmoToken", a.murmoToken);
  put("murmoTokenExpirationDate", a.murmoTokenExpirationDate);
  put("refreshMurmoToken", a.refreshMurmoToken);
  return info;
}

std::optional<Value> LumraEngine::accountInfoOfKey(const std::string& key) {
  Value::Dictionary info = accountInfo();
  if (const Value* value = info.find(key)) return *value;
  return std::nullopt;
}

std::optional<std::string> LumraEngine::userID() const {
  return AppDelegate::sharedAppDelegate().userID();
}
std::optional<std::string> LumraEngine::accessToken() const {
  return AppDelegate::sharedAppDelegate().accessToken();
}
std::optional<std::string> LumraEngine::username() const {
  return AppDelegate::sharedAppDelegate().username();
}
std::optional<std::string> LumraEngine::password() const {
  return AppDelegate::sharedAppDelegate().password();
}
std::optional<std::string> LumraEngine::murmoUserID() const {
  return AppDelegate::sharedAppDelegate().murmoUserID();
}

}  // namespace lumra
