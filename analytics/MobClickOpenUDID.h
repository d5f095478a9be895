#pragma once

#include <string>

#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class UIPasteboard;

// A device identifier shared by cooperating apps: 40 lower-case hexadecimal digits, kept in the
// user default "OpenUDID" and copied into one of a hundred named pasteboards
// ("org.OpenUDID.slot.0" to "...99"), where every app finds the identifier most of them hold.
// An app may opt out; it then answers forty zeros. Computed once per process.
class MobClickOpenUDID {
 public:
  static constexpr const char* kErrorDomain = "org.OpenUDID";
  static constexpr const char* kSlotPrefix = "org.OpenUDID.slot.";
  static constexpr const char* kPasteboardType = "org.OpenUDID";
  static constexpr int kSlotCount = 100;
  // The error codes.
  static constexpr long kRetrieved = 0;
  static constexpr long kOptedOut = 1;
  static constexpr long kDiscrepancy = 2;

  static std::string value() { return valueWithError(nullptr); }
  // The identifier; `error` tells how it was found (its message under "description").
  static std::string valueWithError(Error* error);
  // Opts this app out (or back in); the next value() computes again.
  static void setOptOut(bool optOut);

  // A new identifier: the MD5 of a new UUID's text in lower-case hex, then eight hex digits of
  // a random number.
  static std::string generateFreshOpenUDID();
  // The dictionary archived in the pasteboard under kPasteboardType; empty when there is none or
  // it does not decode to a dictionary.
  static Value::Dictionary getDictFromPasteboard(const UIPasteboard& pasteboard);
  static void setDictForPasteboard(const Value::Dictionary& dict, UIPasteboard& pasteboard);

  // Test hook: forgets the value computed in this process.
  static void resetForTesting();
};

}  // namespace lumra
