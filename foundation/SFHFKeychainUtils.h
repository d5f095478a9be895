#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Error.h"

namespace lumra {

inline constexpr const char* SFHFKeychainUtilsErrorDomain = "SFHFKeychainUtilsErrorDomain";

// Small secrets kept as keychain generic-password items, one per (user name, service name): the
// class, the service and the account (the user name) identify an item, its label repeats the
// service name and its data is the value as UTF-8.
//
// A missing argument (std::nullopt) is refused with SFHFKeychainUtilsErrorDomain -2000; an empty
// text is a valid argument. An item whose data cannot be read gives -1999. Any other failure
// carries the keychain's status as the code. Every error out-parameter is optional; the
// operations clear it when they get past their argument checks.
class SFHFKeychainUtils {
 public:
  static constexpr long kMissingArgument = -2000;
  static constexpr long kUnreadableItem = -1999;

  // The stored value, or nullopt. Absence is not an error: *error is left cleared.
  static std::optional<std::string> getPasswordForUsername(
      const std::optional<std::string>& username, const std::optional<std::string>& serviceName,
      Error* error = nullptr);

  // Stores password unless the item already holds it or exists and updateExisting is false;
  // either way true means the item is as the rule leaves it. An unreadable item is deleted and
  // added anew. False with *error when the keychain refuses.
  static bool storeUsername(const std::optional<std::string>& username,
                            const std::optional<std::string>& password,
                            const std::optional<std::string>& serviceName, bool updateExisting,
                            Error* error = nullptr);

  // Deletes the item; deleting an absent one fails with errSecItemNotFound (-25300).
  static bool deleteItemForUsername(const std::optional<std::string>& username,
                                    const std::optional<std::string>& serviceName,
                                    Error* error = nullptr);

  // One change of applyChanges: the value to store for (username, serviceName), or none to
  // delete the item.
  struct Change {
    std::string username;
    std::string serviceName;
    std::optional<std::string> password;
  };
  // Makes every change in one write of the store, so that a kill or a failure leaves all of them
  // made or none: an account and its lock never part. Deleting an absent item is no error, and a
  // batch that changes nothing writes nothing. False with *error (the keychain's status as the
  // code) when the keychain refuses; then nothing changed.
  static bool applyChanges(const std::vector<Change>& changes, Error* error = nullptr);
};

}  // namespace lumra
