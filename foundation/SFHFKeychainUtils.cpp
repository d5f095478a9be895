/*
 * Reads, stores and deletes generic-password items through the SecItem calls, each item named by
 * class, account and service as itemQuery builds them. storeUsername first reads through
 * getPasswordForUsername and deletes an item reported unreadable, then updates or adds.
 * applyChanges instead edits the whole item list inside one KeychainStore::modify call. Each
 * operation clears the optional Error out-parameter once its argument checks pass.
 */
#include "foundation/SFHFKeychainUtils.h"

#include <algorithm>
#include <cstdint>

#include "platform/Security/KeychainStore.h"
#include "platform/Security/SecItem.h"

namespace lumra {

namespace {

// Every failure reported here uses SFHFKeychainUtilsErrorDomain, with either one of the class's
// own codes or a raw OSStatus as the code.
Error keychainError(long code) { return Error(SFHFKeychainUtilsErrorDomain, code); }

// The query that names one item: class, account and service.
Value::Dictionary itemQuery(const std::string& username, const std::string& serviceName) {
  return Value::Dictionary{{kSecClass, kSecClassGenericPassword},
                           {kSecAttrAccount, username},
                           {kSecAttrService, serviceName}};
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(const Data& bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    std::uint8_t b = bytes[i];
    std::size_t extra;
    std::uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // Lead bytes C0 and C1 fall into the refusal branch because they could only encode values
      // below 0x80.
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    // Needs extra bytes after the lead at i, so n - i == extra means the sequence is cut short:
    // lead E2 as the second-to-last byte gives n - i = 2 with extra = 2.
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      std::uint8_t c = bytes[i + k];
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Two-byte forms need no check because a lead of C2 or higher already yields at least 0x80. F4
    // 90 80 80 decodes to 0x110000 and is refused.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> SFHFKeychainUtils::getPasswordForUsername(
    const std::optional<std::string>& username, const std::optional<std::string>& serviceName,
    Error* error) {
  if (!username || !serviceName) {
    SetError(error, keychainError(kMissingArgument));
    return std::nullopt;
  }
  // Cleared only after the argument check. A missing argument keeps kMissingArgument, while a
  // missing item returns nullopt with a cleared error.
  SetError(error, Error());

  Value::Dictionary query = itemQuery(*username, *serviceName);
  query.set(kSecReturnAttributes, true);
  // The first lookup asks only for attributes, to learn whether the item exists;
  // errSecItemNotFound here means absence, not an error.
  OSStatus status = SecItemCopyMatching(query, nullptr);
  if (status == errSecItemNotFound) return std::nullopt;
  if (status != errSecSuccess) {
    SetError(error, keychainError(status));
    return std::nullopt;
  }

  query.erase(kSecReturnAttributes);
  query.set(kSecReturnData, true);
  Value result;
  status = SecItemCopyMatching(query, &result);
  if (status != errSecSuccess) {
    // Not found on the second lookup, after the first one found the item, is reported as
    // kUnreadableItem, so storeUsername deletes the item and adds it again.
    SetError(error, keychainError(status == errSecItemNotFound ? kUnreadableItem : status));
    return std::nullopt;
  }
  // Data that is not UTF-8 cannot be the text that was stored: the item is as unreadable as one
  // without data, and the next store replaces it.
  const Data* data = result.data();
  if (!data || !isValidUTF8(*data)) {
    SetError(error, keychainError(kUnreadableItem));
    return std::nullopt;
  }
  return StringFromData(*data);
}

bool SFHFKeychainUtils::storeUsername(const std::optional<std::string>& username,
                                      const std::optional<std::string>& password,
                                      const std::optional<std::string>& serviceName,
                                      bool updateExisting, Error* error) {
  if (!username || !password || !serviceName) {
    SetError(error, keychainError(kMissingArgument));
    return false;
  }

  // The read error is kept local: an unreadable item is deleted first, and if that delete fails,
  // the delete's error is the one reported.
  Error readError;
  std::optional<std::string> existing = getPasswordForUsername(username, serviceName, &readError);
  if (readError.code == kUnreadableItem) {
    if (!deleteItemForUsername(username, serviceName, error)) return false;
  } else if (readError.code != 0) {
    SetError(error, std::move(readError));
    return false;
  }
  SetError(error, Error());

  OSStatus status;
  if (existing) {
    // An equal value returns true without writing. With updateExisting false, a different existing
    // value is also left alone and true returned.
    if (*existing == *password || !updateExisting) return true;
    // The query matches on the label too; SecItemAdd below sets the label to the service name.
    Value::Dictionary query{{kSecClass, kSecClassGenericPassword},
                            {kSecAttrService, *serviceName},
                            {kSecAttrLabel, *serviceName},
                            {kSecAttrAccount, *username}};
    status = SecItemUpdate(query, Value::Dictionary{{kSecValueData, DataFromString(*password)}});
  } else {
    status = SecItemAdd(Value::Dictionary{{kSecClass, kSecClassGenericPassword},
                                          {kSecAttrService, *serviceName},
                                          {kSecAttrLabel, *serviceName},
                                          {kSecAttrAccount, *username},
                                          {kSecValueData, DataFromString(*password)}});
  }
  if (status != errSecSuccess) {
    SetError(error, keychainError(status));
    return false;
  }
  return true;
}

bool SFHFKeychainUtils::deleteItemForUsername(const std::optional<std::string>& username,
                                              const std::optional<std::string>& serviceName,
                                              Error* error) {
  if (!username || !serviceName) {
    SetError(error, keychainError(kMissingArgument));
    return false;
  }
  SetError(error, Error());
  Value::Dictionary query = itemQuery(*username, *serviceName);
  query.set(kSecReturnAttributes, true);
  // errSecItemNotFound is returned as a failure here, unlike in applyChanges, where an absent item
  // is skipped.
  OSStatus status = SecItemDelete(query);
  if (status != errSecSuccess) {
    SetError(error, keychainError(status));
    return false;
  }
  return true;
}

bool SFHFKeychainUtils::applyChanges(const std::vector<Change>& changes, Error* error) {
  SetError(error, Error());
  // All edits run on the in-memory item list inside KeychainStore::modify; *changed reports
  // whether anything needs writing.
  OSStatus status =
      KeychainStore::modify([&changes](std::vector<KeychainItem>& items, bool* changed) {
        for (const Change& change : changes) {
          // Uses the same three attributes as itemQuery. Later changes see the results of earlier
          // ones, so two changes for one pair leave the last one's outcome.
          auto item = std::find_if(items.begin(), items.end(), [&change](const KeychainItem& i) {
            return i.itemClass == kSecClassGenericPassword && i.service == change.serviceName &&
                   i.account == change.username;
          });
          if (!change.password) {
            if (item == items.end()) continue;
            items.erase(item);
            *changed = true;
            continue;
          }
          KeychainItem stored{kSecClassGenericPassword, change.serviceName, change.username,
                              change.serviceName, DataFromString(*change.password)};
          // An existing item is replaced only when its data or label differs, so storing an
          // identical value leaves *changed false.
          if (item == items.end()) {
            items.push_back(std::move(stored));
            *changed = true;
          } else if (item->data != stored.data || item->label != stored.label) {
            *item = std::move(stored);
            *changed = true;
          }
        }
        // The closure itself always succeeds; any other status comes back from
        // KeychainStore::modify.
        return errSecSuccess;
      });
  if (status != errSecSuccess) {
    SetError(error, keychainError(status));
    return false;
  }
  return true;
}

}  // namespace lumra
