/*
 * Implements the generic-password keychain calls on top of KeychainStore. Each call first unpacks
 * its dictionaries into an ItemSpec, refusing unknown keys or wrong value types with errSecParam,
 * then reads the store or runs a KeychainStore::modify callback that edits the item list. Items
 * are identified by class, service and account; add and update keep that triple unique, while
 * queries match on whichever of class, service, account and label they name.
 */
#include "platform/Security/SecItem.h"

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Security/KeychainStore.h"

namespace lumra {

namespace {

// A query or attribute dictionary, checked and unpacked.
struct ItemSpec {
  std::optional<std::string> itemClass;
  std::optional<std::string> service;
  std::optional<std::string> account;
  std::optional<std::string> label;
  std::optional<Data> data;
  bool returnData = false;
  bool returnAttributes = false;
  bool matchAll = false;
  // Any return or match-limit key was present.
  bool asksForResult = false;
};

// A key outside the recognised set leaves ok false, so a dictionary with kSecClass plus one
// unknown key answers errSecParam; spec may then be partly filled.
OSStatus unpack(const Value::Dictionary& dictionary, ItemSpec* spec) {
  for (const auto& entry : dictionary) {
    const std::string& key = entry.key;
    const Value& value = entry.value;
    auto text = [&value](std::optional<std::string>* field) {
      if (!value.isString()) return false;
      *field = *value.string();
      return true;
    };
    auto flag = [&value, spec](bool* field) {
      if (!value.isBool()) return false;
      *field = value.boolValue();
      spec->asksForResult = true;
      return true;
    };
    bool ok = false;
    if (key == kSecClass) {
      // Any class other than generic password is refused, so every stored item carries this one
      // class.
      ok = text(&spec->itemClass) && *spec->itemClass == kSecClassGenericPassword;
    } else if (key == kSecAttrService) {
      ok = text(&spec->service);
    } else if (key == kSecAttrAccount) {
      ok = text(&spec->account);
    } else if (key == kSecAttrLabel) {
      ok = text(&spec->label);
    } else if (key == kSecValueData) {
      ok = value.isData();
      if (ok) spec->data = *value.data();
    } else if (key == kSecReturnData) {
      ok = flag(&spec->returnData);
    } else if (key == kSecReturnAttributes) {
      ok = flag(&spec->returnAttributes);
    } else if (key == kSecMatchLimit) {
      const std::string* limit = value.string();
      ok = limit && (*limit == kSecMatchLimitOne || *limit == kSecMatchLimitAll);
      // kSecMatchLimitOne leaves matchAll false, the same as giving no limit.
      if (ok) spec->matchAll = *limit == kSecMatchLimitAll;
      spec->asksForResult = true;
    }
    if (!ok) return errSecParam;
  }
  return errSecSuccess;
}

// Unpacks a query that selects items: it names the class and does not match on data.
OSStatus unpackQuery(const Value::Dictionary& dictionary, ItemSpec* spec) {
  OSStatus status = unpack(dictionary, spec);
  if (status != errSecSuccess) return status;
  return spec->itemClass && !spec->data ? errSecSuccess : errSecParam;
}

bool matches(const ItemSpec& query, const KeychainItem& item) {
  return (!query.itemClass || *query.itemClass == item.itemClass) &&
         (!query.service || *query.service == item.service) &&
         (!query.account || *query.account == item.account) &&
         (!query.label || query.label == item.label);
}

Value resultFor(const ItemSpec& query, const KeychainItem& item) {
  // With attributes requested the result is a dictionary, holding the data only when also
  // requested and present; otherwise the bare data, or an empty Value when neither applies.
  if (query.returnAttributes) {
    Value::Dictionary attributes;
    attributes.set(kSecClass, item.itemClass);
    attributes.set(kSecAttrService, item.service);
    attributes.set(kSecAttrAccount, item.account);
    if (item.label) attributes.set(kSecAttrLabel, *item.label);
    if (query.returnData && item.data) attributes.set(kSecValueData, *item.data);
    return attributes;
  }
  if (query.returnData && item.data) return *item.data;
  return Value();
}

// True when no two items share class, service and account.
bool identitiesUnique(const std::vector<KeychainItem>& items) {
  // The tuples refer into items, which is not changed while the set is alive.
  std::set<std::tuple<const std::string&, const std::string&, const std::string&>> seen;
  for (const KeychainItem& item : items) {
    if (!seen.emplace(item.itemClass, item.service, item.account).second) return false;
  }
  return true;
}

}  // namespace

OSStatus SecItemCopyMatching(const Value::Dictionary& query, Value* result) {
  if (result) *result = Value();
  ItemSpec spec;
  OSStatus status = unpackQuery(query, &spec);
  if (status != errSecSuccess) return status;
  std::vector<KeychainItem> items;
  status = KeychainStore::read(&items);
  if (status != errSecSuccess) return status;
  Value::Array found;
  for (const KeychainItem& item : items) {
    if (!matches(spec, item)) continue;
    found.push_back(resultFor(spec, item));
    // Without kSecMatchLimitAll only the first match in store order is returned.
    if (!spec.matchAll) break;
  }
  if (found.empty()) return errSecItemNotFound;
  // result may be null to test for existence only; matchAll yields an array, otherwise the single
  // value.
  if (result) *result = spec.matchAll ? Value(std::move(found)) : std::move(found.front());
  return errSecSuccess;
}

OSStatus SecItemAdd(const Value::Dictionary& attributes) {
  ItemSpec spec;
  OSStatus status = unpack(attributes, &spec);
  if (status != errSecSuccess) return status;
  // There is no result to return, so a request for one is a malformed call.
  if (!spec.itemClass || spec.asksForResult) return errSecParam;
  // Missing service or account become empty strings, so two items added with one service and no
  // account are duplicates.
  KeychainItem added{*spec.itemClass, spec.service.value_or(""), spec.account.value_or(""),
                     spec.label, spec.data};
  // The duplicate check and the append run inside modify, under the store's lock, so two processes
  // adding one identity cannot both succeed.
  return KeychainStore::modify([&added](std::vector<KeychainItem>& items, bool* changed) {
    for (const KeychainItem& item : items) {
      if (item.itemClass == added.itemClass && item.service == added.service &&
          item.account == added.account) {
        return errSecDuplicateItem;
      }
    }
    items.push_back(std::move(added));
    *changed = true;
    return errSecSuccess;
  });
}

OSStatus SecItemUpdate(const Value::Dictionary& query,
                       const Value::Dictionary& attributesToUpdate) {
  ItemSpec match;
  OSStatus status = unpackQuery(query, &match);
  if (status != errSecSuccess) return status;
  if (match.asksForResult) return errSecParam;
  ItemSpec update;
  status = unpack(attributesToUpdate, &update);
  if (status != errSecSuccess) return status;
  if (update.itemClass || update.asksForResult ||
      !(update.service || update.account || update.label || update.data)) {
    return errSecParam;
  }
  return KeychainStore::modify([&](std::vector<KeychainItem>& items, bool* changed) {
    // Edits go to a copy, so a failed uniqueness check returns with items untouched and modify
    // writes nothing.
    std::vector<KeychainItem> updated = items;
    bool any = false;
    for (KeychainItem& item : updated) {
      if (!matches(match, item)) continue;
      any = true;
      if (update.service) item.service = *update.service;
      if (update.account) item.account = *update.account;
      if (update.label) item.label = update.label;
      if (update.data) item.data = update.data;
    }
    if (!any) return errSecItemNotFound;
    // Moving a matched item onto another item's identity, or several matches onto one identity,
    // answers errSecDuplicateItem.
    if (!identitiesUnique(updated)) return errSecDuplicateItem;
    items = std::move(updated);
    *changed = true;
    return errSecSuccess;
  });
}

OSStatus SecItemDelete(const Value::Dictionary& query) {
  ItemSpec spec;
  OSStatus status = unpackQuery(query, &spec);
  if (status != errSecSuccess) return status;
  return KeychainStore::modify([&spec](std::vector<KeychainItem>& items, bool* changed) {
    std::size_t before = items.size();
    // Every matching item is removed; a query naming only the class deletes every generic
    // password.
    std::erase_if(items, [&spec](const KeychainItem& item) { return matches(spec, item); });
    if (items.size() == before) return errSecItemNotFound;
    *changed = true;
    return errSecSuccess;
  });
}

}  // namespace lumra
