/*
 * Works out the shared device identifier once per process, under one mutex, and caches it. The
 * app's own record is the "OpenUDID" user default; copies of it sit in a hundred named pasteboards
 * that other apps also write. On a first run the identifier is the one most of those copies hold,
 * or a new one when none has any. This app's record is written into the first empty slot, and the
 * result is checked against the slots and the app's opt-out mark. setOptOut changes that mark and
 * drops the cache, so the next call reads everything again.
 */
#include "analytics/MobClickOpenUDID.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/LumraEncode.h"
#include "platform/Foundation/NSKeyedArchiver.h"
#include "platform/Foundation/NSKeyedUnarchiver.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSUUID.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/UIKit/UIPasteboard.h"

namespace lumra {

namespace {

// Keys inside the stored dictionary and each slot's dictionary; kOpenUDIDKey also names the user
// default that holds this app's dictionary.
constexpr const char* kOpenUDIDKey = "OpenUDID";
constexpr const char* kAppUIDKey = "OpenUDID_appUID";
constexpr const char* kCreatedKey = "OpenUDID_createdTS";
constexpr const char* kSlotKey = "OpenUDID_slot";
constexpr const char* kOptOutKey = "OpenUDID_optOutTS";

std::mutex& openUDIDMutex() {
  static std::mutex mutex;
  return mutex;
}

// Holds the computed identifier for the rest of the process; read and written only with
// openUDIDMutex held.
std::optional<std::string>& openUDIDCache() {
  static std::optional<std::string> cached;
  return cached;
}

Error openUDIDError(long code, std::string message) {
  return Error(MobClickOpenUDID::kErrorDomain, code,
               Value::Dictionary{{"description", Value(std::move(message))}});
}

// Gives an opt-out mark as whole seconds since 1970 when it is a date, and otherwise as the
// value's own text, for the error message.
std::string openUDIDDateText(const Value& date) {
  if (const Date* d = date.date()) {
    return std::to_string(static_cast<long long>(d->secondsSince1970));
  }
  return date.stringValue();
}

// The computation; the caller holds the lock.
std::string openUDIDCompute(Error* error) {
  std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
  // Uses this app's stored id, or a new UUID's text when none is stored; the new one is kept only
  // if this call saves a fresh dictionary.
  std::string appUID = defaults->stringForKey(kAppUIDKey).value_or(NSUUID().UUIDString());

  std::optional<Value::Dictionary> local;
  if (const Value stored = defaults->objectForKey(kOpenUDIDKey); stored.isDictionary()) {
    local = *stored.dictionary();
  }
  std::optional<std::string> storedId;
  std::optional<std::string> ownSlot;
  Value optOutDate;
  if (local) {
    if (const std::string* id = (*local)[kOpenUDIDKey].string()) storedId = *id;
    if (const std::string* slot = (*local)[kSlotKey].string()) ownSlot = *slot;
    optOutDate = (*local)[kOptOutKey];
  }
  bool optedOut = !optOutDate.isNull();

  std::optional<std::string> availableSlot;
  std::map<std::string, int> counts;
  std::vector<std::string> seenOrder;
  // Reads every slot without creating it. The first slot with no identifier is remembered as the
  // one to write into, and each identifier's copies are counted in first-seen order.
  for (int index = 0; index < MobClickOpenUDID::kSlotCount; ++index) {
    const std::string name = MobClickOpenUDID::kSlotPrefix + std::to_string(index);
    std::shared_ptr<UIPasteboard> slot = UIPasteboard::pasteboardWithNameCreate(name, false);
    Value::Dictionary dict =
        slot ? MobClickOpenUDID::getDictFromPasteboard(*slot) : Value::Dictionary{};
    const std::string* id = dict[kOpenUDIDKey].string();
    if (!id) {
      if (!availableSlot) availableSlot = name;
    } else {
      if (counts[*id]++ == 0) seenOrder.push_back(*id);
    }
    // A slot carrying this app's id becomes its own slot. An opt-out mark in that slot then
    // replaces the stored one, and a slot without a mark lifts the opt-out.
    if (const std::string* uid = dict[kAppUIDKey].string(); uid && *uid == appUID) {
      ownSlot = name;
      if (optedOut) {
        optOutDate = dict[kOptOutKey];
        optedOut = !optOutDate.isNull();
      }
    }
  }
  std::optional<std::string> mostReliable;
  // Orders by count with ties kept in first-seen order, so the last entry is the most common.
  // Example: slots holding A, B, A give counts A=2 and B=1, so the order becomes [B, A] and A
  // wins. With A and B once each, the order stays [A, B] and B wins.
  std::stable_sort(
      seenOrder.begin(), seenOrder.end(),
      [&counts](const std::string& a, const std::string& b) { return counts[a] < counts[b]; });
  if (!seenOrder.empty()) mostReliable = seenOrder.back();

  std::string result;
  bool discrepancy = false;
  bool save = false;
  // An identifier already stored always wins and is only flagged when the majority of the slots
  // disagree. Without one, a dictionary is built and saved only if none was stored at all.
  if (storedId) {
    result = *storedId;
    discrepancy = mostReliable && *mostReliable != *storedId;
  } else {
    result = mostReliable ? *mostReliable : MobClickOpenUDID::generateFreshOpenUDID();
    if (!local) {
      local = Value::Dictionary{{kOpenUDIDKey, Value(result)},
                                {kAppUIDKey, Value(appUID)},
                                {kCreatedKey, Value(Date::now())}};
      save = true;
    }
  }
  // Writes this app's dictionary, now naming its slot, into the first empty slot. This happens
  // only when the app has no slot yet or its slot is that same empty one.
  if (availableSlot && (!ownSlot || *ownSlot == *availableSlot) && local) {
    if (std::shared_ptr<UIPasteboard> slot =
            UIPasteboard::pasteboardWithNameCreate(*availableSlot, true)) {
      slot->setPersistent(true);
      local->set(kSlotKey, Value(*availableSlot));
      MobClickOpenUDID::setDictForPasteboard(*local, *slot);
      save = true;
    }
  }
  if (save && local) {
    defaults->setObject(Value(*local), kOpenUDIDKey);
    defaults->synchronize();
  }

  // When opted out, the answer is forty zeros. The user default and pasteboard writes above still
  // happen.
  if (optedOut) {
    result = std::string(40, '0');
    SetError(error,
             openUDIDError(MobClickOpenUDID::kOptedOut, "Application with unique id " + appUID +
                                                            " is opted-out from OpenUDID as of " +
                                                            openUDIDDateText(optOutDate)));
  } else if (discrepancy) {
    SetError(error, openUDIDError(MobClickOpenUDID::kDiscrepancy,
                                  "Found a discrepancy between stored OpenUDID (reliable) and "
                                  "redundant copies; one of the apps on the device is most "
                                  "likely corrupting the OpenUDID protocol"));
  } else {
    SetError(error, openUDIDError(MobClickOpenUDID::kRetrieved, "OpenUDID succesfully retrieved"));
  }
  return result;
}

}  // namespace

std::string MobClickOpenUDID::valueWithError(Error* error) {
  std::lock_guard lock(openUDIDMutex());
  // A later call within the process returns the cached value with a "retrieved" error, without
  // touching the defaults or the pasteboards.
  if (openUDIDCache()) {
    SetError(error, openUDIDError(kRetrieved, "OpenUDID in cache from first call"));
    return *openUDIDCache();
  }
  openUDIDCache() = openUDIDCompute(error);
  return *openUDIDCache();
}

void MobClickOpenUDID::setOptOut(bool optOut) {
  // Computes first, outside the lock, because value() takes the same non-recursive mutex. This
  // also leaves a stored dictionary to mark.
  value();
  std::lock_guard lock(openUDIDMutex());
  std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
  Value::Dictionary local;
  if (const Value stored = defaults->objectForKey(kOpenUDIDKey); stored.isDictionary()) {
    local = *stored.dictionary();
  }
  if (optOut) {
    local.set(kOptOutKey, Value(Date::now()));
  } else {
    local.erase(kOptOutKey);
  }
  defaults->setObject(Value(local), kOpenUDIDKey);
  defaults->synchronize();
  openUDIDCache().reset();
}

std::string MobClickOpenUDID::generateFreshOpenUDID() {
  std::string fresh = ASCIILowercase(LumraEncode::MD5EncodedString(NSUUID().UUIDString()));
  std::uint32_t random = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random);
  char tail[9];
  // Eight hex digits after the 32-digit MD5 text give the 40-digit identifier; nine bytes leave
  // room for the terminating zero.
  std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(random % 4294967295u));
  return fresh + tail;
}

Value::Dictionary MobClickOpenUDID::getDictFromPasteboard(const UIPasteboard& pasteboard) {
  std::optional<Data> data = pasteboard.dataForPasteboardType(kPasteboardType);
  // A slot with no data under kPasteboardType, or data that is not an archived dictionary, reads
  // as empty, and so counts as free.
  if (!data) return {};
  std::optional<Value> dict = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
  if (!dict || !dict->isDictionary()) return {};
  return *dict->dictionary();
}

void MobClickOpenUDID::setDictForPasteboard(const Value::Dictionary& dict,
                                            UIPasteboard& pasteboard) {
  // When archiving fails, the pasteboard keeps its old contents.
  if (std::optional<Data> data = NSKeyedArchiver::archivedDataWithRootObject(Value(dict))) {
    pasteboard.setDataForPasteboardType(*data, kPasteboardType);
  }
}

void MobClickOpenUDID::resetForTesting() {
  std::lock_guard lock(openUDIDMutex());
  openUDIDCache().reset();
}

}  // namespace lumra
