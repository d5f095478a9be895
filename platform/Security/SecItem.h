#pragma once

#include "platform/Foundation/Value.h"
#include "platform/Security/SecBase.h"

namespace lumra {

// The keychain's item functions, in the platform's shape: queries and attributes are
// dictionaries keyed by the constants below, results come back as Values, and every call answers
// an OSStatus. Only generic-password items are kept; an item is identified by its class, service
// and account. Items live in the sandbox's store (see KeychainStore), so they survive restarts,
// and each call is atomic with respect to other threads and processes using the same sandbox.

// Dictionary keys and their values (the platform's CFString constants).
inline constexpr const char* kSecClass = "class";
inline constexpr const char* kSecClassGenericPassword = "genp";
inline constexpr const char* kSecAttrService = "svce";
inline constexpr const char* kSecAttrAccount = "acct";
inline constexpr const char* kSecAttrLabel = "labl";
inline constexpr const char* kSecValueData = "v_Data";
inline constexpr const char* kSecReturnData = "r_Data";
inline constexpr const char* kSecReturnAttributes = "r_Attributes";
inline constexpr const char* kSecMatchLimit = "m_Limit";
inline constexpr const char* kSecMatchLimitOne = "m_LimitOne";
inline constexpr const char* kSecMatchLimitAll = "m_LimitAll";

// A query carries kSecClass (required) and any of kSecAttrService, kSecAttrAccount and
// kSecAttrLabel (text); an item matches when every attribute given equals the item's. Return and
// match-limit keys take a bool and kSecMatchLimitOne/All. Any other key, a value of the wrong type
// or a class other than kSecClassGenericPassword answers errSecParam.

// Finds the items matching query (kSecValueData is not allowed in it). errSecItemNotFound when
// none matches. When result is given it receives, per item (one item unless kSecMatchLimit is
// kSecMatchLimitAll, which gives an array):
//   - with kSecReturnAttributes: a dictionary of kSecClass, kSecAttrService, kSecAttrAccount,
//     kSecAttrLabel (when set) and, with kSecReturnData too, kSecValueData (when the item has
//     data);
//   - with kSecReturnData only: the item's data, or null for an item stored without data;
//   - with neither: null.
OSStatus SecItemCopyMatching(const Value::Dictionary& query, Value* result);

// Adds one item from kSecClass, kSecAttrService and kSecAttrAccount (absent ones are empty text),
// kSecAttrLabel and kSecValueData (both optional: an item may have no data). errSecDuplicateItem
// when an item of the same class, service and account exists.
OSStatus SecItemAdd(const Value::Dictionary& attributes);

// Sets, on every item matching query, the attributes given in attributesToUpdate
// (kSecAttrService, kSecAttrAccount, kSecAttrLabel, kSecValueData; at least one).
// errSecItemNotFound when nothing matches; errSecDuplicateItem, with nothing changed, when the
// change would give two items the same class, service and account.
OSStatus SecItemUpdate(const Value::Dictionary& query, const Value::Dictionary& attributesToUpdate);

// Deletes every item matching query; return and match-limit keys are accepted and ignored.
// errSecItemNotFound when nothing matches.
OSStatus SecItemDelete(const Value::Dictionary& query);

}  // namespace lumra
