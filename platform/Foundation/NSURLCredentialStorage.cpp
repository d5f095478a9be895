/*
 * Keeps credentials per protection space in two tiers: session credentials in the in-memory map
 * session_, keyed by NSURLProtectionSpace::key(), and permanent ones as keychain generic-password
 * items whose account is that key, a newline and the user. Readers merge both tiers, session
 * first, and keychainItems fetches every item of the service and keeps those whose account starts
 * with the space's prefix. Every write goes through storeLocked under mutex_, which keeps one
 * credential per user across the two tiers by erasing the other tier's copy. When a default is
 * set, it clears the defaults of both tiers before marking the new one.
 */
#include "platform/Foundation/NSURLCredentialStorage.h"

#include <algorithm>

#include "platform/Security/SecItem.h"

namespace lumra {

namespace {

// Permanent credentials are generic-password items of this service. The account names the
// protection space and the user; the label marks the default credential of its space.
constexpr const char* kKeychainService = "NSURLCredentialStorage";
constexpr const char* kDefaultLabel = "default";

std::string accountFor(const NSURLProtectionSpace& space, const std::string& user) {
  return space.key() + "\n" + user;
}

// One keychain item of a space as read back: the full account, needed to address the item in later
// updates; the user after the space prefix; the password bytes as text; and whether its label
// marks the default.
struct StoredItem {
  std::string account;
  std::string user;
  std::string password;
  bool isDefault;
};

// The permanent credentials of space, read from the keychain.
std::vector<StoredItem> keychainItems(const NSURLProtectionSpace& space) {
  std::vector<StoredItem> items;
  Value result;
  Value::Dictionary query{{kSecClass, kSecClassGenericPassword},
                          {kSecAttrService, kKeychainService},
                          {kSecReturnAttributes, true},
                          {kSecReturnData, true},
                          {kSecMatchLimit, kSecMatchLimitAll}};
  // A failed query, including one that matches no items, or a result that is not an array gives an
  // empty list.
  if (SecItemCopyMatching(query, &result) != errSecSuccess || !result.array()) return items;
  const std::string prefix = space.key() + "\n";
  for (const Value& item : *result.array()) {
    const std::string* account = item[kSecAttrAccount].string();
    // The query matches every item of the service, so items of other spaces are dropped here by
    // the account prefix.
    if (!account || !account->starts_with(prefix)) continue;
    const Data* data = item[kSecValueData].data();
    const std::string* label = item[kSecAttrLabel].string();
    // An item without data reads as an empty password.
    items.push_back({*account, account->substr(prefix.size()),
                     data ? std::string(data->begin(), data->end()) : std::string(),
                     label && *label == kDefaultLabel});
  }
  return items;
}

// Strips the default mark from each default item of space by setting its label to empty text; the
// items and their passwords stay.
void clearKeychainDefault(const NSURLProtectionSpace& space) {
  for (const StoredItem& item : keychainItems(space)) {
    if (!item.isDefault) continue;
    SecItemUpdate({{kSecClass, kSecClassGenericPassword},
                   {kSecAttrService, kKeychainService},
                   {kSecAttrAccount, item.account}},
                  {{kSecAttrLabel, ""}});
  }
}

// Update comes first and add runs only when no item exists for the account, so storing a known
// user replaces its password in place. With makeDefault false the item's current label is left as
// it is. Update errors other than not-found are not retried with add.
void storeInKeychain(const NSURLCredential& credential, const NSURLProtectionSpace& space,
                     bool makeDefault) {
  const std::string account = accountFor(space, credential.user());
  Data password(credential.password().begin(), credential.password().end());
  Value::Dictionary query{{kSecClass, kSecClassGenericPassword},
                          {kSecAttrService, kKeychainService},
                          {kSecAttrAccount, account}};
  Value::Dictionary update{{kSecValueData, password}};
  if (makeDefault) update.set(kSecAttrLabel, kDefaultLabel);
  if (SecItemUpdate(query, update) == errSecItemNotFound) {
    Value::Dictionary attributes = query;
    attributes.set(kSecValueData, password);
    if (makeDefault) attributes.set(kSecAttrLabel, kDefaultLabel);
    SecItemAdd(attributes);
  }
}

}  // namespace

// Built on first call and never destroyed.
NSURLCredentialStorage& NSURLCredentialStorage::sharedCredentialStorage() {
  static NoDestructor<NSURLCredentialStorage> storage;
  return *storage;
}

std::vector<NSURLCredential> NSURLCredentialStorage::credentialsForProtectionSpace(
    const NSURLProtectionSpace& space) {
  std::lock_guard lock(mutex_);
  std::vector<NSURLCredential> credentials;
  if (auto it = session_.find(space.key()); it != session_.end()) {
    credentials = it->second.credentials;
  }
  for (const StoredItem& item : keychainItems(space)) {
    credentials.emplace_back(item.user, item.password, NSURLCredentialPersistencePermanent);
  }
  return credentials;
}

std::optional<NSURLCredential> NSURLCredentialStorage::defaultCredentialForProtectionSpace(
    const NSURLProtectionSpace& space) {
  std::lock_guard lock(mutex_);
  // The session default wins. If no session credential matches defaultUser, the keychain's
  // labelled item is tried next.
  if (auto it = session_.find(space.key()); it != session_.end() && it->second.defaultUser) {
    for (const NSURLCredential& credential : it->second.credentials) {
      if (credential.user() == *it->second.defaultUser) return credential;
    }
  }
  // The first keychain item labelled default is returned.
  for (const StoredItem& item : keychainItems(space)) {
    if (item.isDefault) {
      return NSURLCredential(item.user, item.password, NSURLCredentialPersistencePermanent);
    }
  }
  return std::nullopt;
}

// Callers hold mutex_. Persistence None returns before anything changes, so such a credential
// neither stores anything nor clears an existing default.
void NSURLCredentialStorage::storeLocked(const NSURLCredential& credential,
                                         const NSURLProtectionSpace& space, bool makeDefault) {
  if (credential.persistence() == NSURLCredentialPersistenceNone) return;
  const std::string key = space.key();
  // Both tiers' defaults are cleared before the new one is marked, whichever tier the credential
  // goes to.
  if (makeDefault) {
    if (auto it = session_.find(key); it != session_.end()) it->second.defaultUser.reset();
    clearKeychainDefault(space);
  }
  if (credential.persistence() == NSURLCredentialPersistencePermanent) {
    // A user has one credential per space: a permanent one replaces a session one.
    if (auto it = session_.find(key); it != session_.end()) {
      std::erase_if(it->second.credentials,
                    [&](const NSURLCredential& c) { return c.user() == credential.user(); });
    }
    storeInKeychain(credential, space, makeDefault);
    return;
  }
  // A session credential replaces a permanent one of the same user, so that user's keychain item
  // is deleted before the in-memory copy is stored.
  SecItemDelete({{kSecClass, kSecClassGenericPassword},
                 {kSecAttrService, kKeychainService},
                 {kSecAttrAccount, accountFor(space, credential.user())}});
  // operator[] creates the space's entry on its first session store.
  SessionSpace& entry = session_[key];
  auto it = std::find_if(entry.credentials.begin(), entry.credentials.end(),
                         [&](const NSURLCredential& c) { return c.user() == credential.user(); });
  // A stored user is overwritten where it stands, so the list keeps its order.
  if (it != entry.credentials.end()) {
    *it = credential;
  } else {
    entry.credentials.push_back(credential);
  }
  // Without makeDefault, defaultUser is left unchanged, even when it names this user.
  if (makeDefault) entry.defaultUser = credential.user();
}

void NSURLCredentialStorage::setCredential(const NSURLCredential& credential,
                                           const NSURLProtectionSpace& space) {
  std::lock_guard lock(mutex_);
  storeLocked(credential, space, false);
}

void NSURLCredentialStorage::setDefaultCredential(const NSURLCredential& credential,
                                                  const NSURLProtectionSpace& space) {
  std::lock_guard lock(mutex_);
  storeLocked(credential, space, true);
}

// Matches by user name only; the argument's password and persistence play no part. Both tiers are
// cleared, so the call works whichever tier held the user.
void NSURLCredentialStorage::removeCredential(const NSURLCredential& credential,
                                              const NSURLProtectionSpace& space) {
  std::lock_guard lock(mutex_);
  if (auto it = session_.find(space.key()); it != session_.end()) {
    std::erase_if(it->second.credentials,
                  [&](const NSURLCredential& c) { return c.user() == credential.user(); });
    if (it->second.defaultUser == credential.user()) it->second.defaultUser.reset();
  }
  // Runs whether or not a keychain item exists; the result is not checked.
  SecItemDelete({{kSecClass, kSecClassGenericPassword},
                 {kSecAttrService, kKeychainService},
                 {kSecAttrAccount, accountFor(space, credential.user())}});
}

// Keychain items are untouched, so permanent credentials are still returned after this call.
void NSURLCredentialStorage::resetForTesting() {
  std::lock_guard lock(mutex_);
  session_.clear();
}

}  // namespace lumra
